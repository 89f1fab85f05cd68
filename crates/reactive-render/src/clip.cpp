/*
 * Holds a drawable's computed clip regions as a shared, immutable vector and defines the label
 * that names the clip systems for scheduling.
 */
#include "reactive_render/clip.hpp"

#include "ecs/type_id.hpp"

namespace reactive_render::clip {

namespace {
const std::shared_ptr<const std::vector<ReactiveClipRegion>>& shared_empty() {
  static const auto empty = std::make_shared<const std::vector<ReactiveClipRegion>>();
  return empty;
}
struct ReactiveClipSystemsTag {};
}  // namespace

ComputedReactiveClips::ComputedReactiveClips() : list_(shared_empty()) {}

// An empty list reuses the one static vector instead of allocating, so after either constructor
// list_ points to a vector and is not null.
ComputedReactiveClips::ComputedReactiveClips(std::vector<ReactiveClipRegion> regions)
    : list_(regions.empty() ? shared_empty()
                            : std::make_shared<const std::vector<ReactiveClipRegion>>(std::move(regions))) {}

ReactiveClipSystemsLabel::operator ecs::SetLabel() const {
  return ecs::SetLabel(ecs::TypeId::of<ReactiveClipSystemsTag>(), 0, "reactive_render::clip::ReactiveClipSystems");
}

}  // namespace reactive_render::clip
