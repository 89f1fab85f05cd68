#include "reactive_render/backdrop.hpp"

#include <algorithm>
#include <utility>

namespace reactive_render::backdrop {

namespace {
bool same_handle(const ImageHandle& a, const ImageHandle& b) {
  return a.is_strong() == b.is_strong() && a.id() == b.id();
}

// Up to this many requests are sorted by insertion; more by a general sort.
constexpr size_t INSERTION_SORT_LIMIT = 20;
}  // namespace

bool operator==(const ReactiveBackdropBlur& a, const ReactiveBackdropBlur& b) {
  return same_handle(a.source, b.source) && same_handle(a.target, b.target) && a.radius_bits == b.radius_bits &&
         a.srgb == b.srgb && a.level == b.level;
}

void extract_backdrop_blurs(ecs::Extract<ecs::Query<ecs::Entity, const ReactiveBackdropBlur&>> blurs,
                            ecs::ResMut<ExtractedBackdropBlurs> out) {
  std::vector<std::pair<ecs::Entity, const ReactiveBackdropBlur*>> found;
  for (auto [e, blur] : *blurs) found.emplace_back(e, &blur);
  const auto by_entity = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (found.size() <= INSERTION_SORT_LIMIT) {
    for (size_t i = 1; i < found.size(); ++i) {
      for (size_t j = i; j > 0 && by_entity(found[j], found[j - 1]); --j) std::swap(found[j], found[j - 1]);
    }
  } else {
    std::sort(found.begin(), found.end(), by_entity);
  }
  std::vector<ReactiveBackdropBlur> next;
  next.reserve(found.size());
  for (const auto& [e, blur] : found) next.push_back(*blur);
  // Leave the resource unmarked when nothing differs, so its change tick
  // means "the glass changed".
  if (next == out.get().blurs) return;
  out->blurs = std::move(next);
}

}  // namespace reactive_render::backdrop
