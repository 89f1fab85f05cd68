#pragma once
// Internal to extraction: drains removal streams into one list of entities,
// ascending by their 64-bit value without repeats, for bisection.

#include <algorithm>
#include <vector>

#include "ecs/entity.hpp"

namespace reactive_render::extract::detail {

// Each reader is an `Extract<RemovedComponents<T>>`; every one is drained.
template <class... Readers>
std::vector<ecs::Entity> drain_removals(Readers&... readers) {
  std::vector<ecs::Entity> out;
  const auto drain = [&](auto& reader) {
    for (ecs::Entity e : reader->read()) out.push_back(e);
  };
  (drain(readers), ...);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace reactive_render::extract::detail
