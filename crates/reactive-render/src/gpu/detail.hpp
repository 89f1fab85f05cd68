#pragma once
// Internal to the GPU stage: small helpers its resources share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gpu/types.hpp"

namespace reactive_render::gpu::detail {

// `r`, its error message prefixed with `label` (the resource that failed).
template <class T>
base::Result<T, std::string> named(base::Result<T, ::gpu::Error> r, std::string_view label) {
  if (!r) return base::Err{std::string(label) + ": " + r.error().message};
  return *r;
}

// Folds `value` into the running hash `seed`.
inline void hash_mix(std::size_t& seed, std::uint64_t value) {
  seed ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace reactive_render::gpu::detail
