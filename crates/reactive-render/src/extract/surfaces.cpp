/*
 * Keeps the ExtractedReactiveSurface on each render twin in step with its main entity. Changed
 * surfaces are visited first, then those that lost a shader effect or presented shape, all through
 * the same function. A record that exists is edited in place, while a new one is queued through
 * commands.
 */
#include "reactive_render/extract/surfaces.hpp"

namespace reactive_render::extract {

using namespace plan;

namespace {

template <class Item>
void visit(ecs::Query<ecs::Mut<ExtractedReactiveSurface>>& records, ecs::Commands& commands, const Item& item) {
  const auto& [twin, surface, shape_, transform_, order_, opacity_, visibility_, clips_, effect_] = item;
  // Named references stand in for the structured bindings, which lambdas cannot capture before
  // C++20.
  const auto write_small = [&shape = shape_, &transform = transform_, &order = order_, &opacity = opacity_,
                            &visibility = visibility_, &clips = clips_, &effect = effect_](ExtractedReactiveSurface& r) {
    r.world_from_local = transform.affine.to_mat4();
    r.render_order = order.value;
    r.opacity = opacity.value;
    r.visible = visibility.get();
    // An absent shape is written as empty, which is how a removed one gets cleared.
    r.presented_shape = shape ? std::optional<shape::ReactivePresentedShape>(*shape) : std::nullopt;
    r.clips = clips;
    r.shader_effect = effect ? std::optional<ReactiveShaderEffect>(*effect) : std::nullopt;
  };
  // A new surface replaces whatever record the twin still holds.
  auto record = records.get(twin.id);
  if (surface.is_added() || !record) {
    ExtractedReactiveSurface whole;
    whole.surface = surface.get();
    write_small(whole);
    // The insert is queued, so a second visit in the same run may find no record and queue the
    // same data again.
    commands.entity(twin.id).insert(std::move(whole));
    return;
  }
  ExtractedReactiveSurface& r = record->get_mut();
  // The surface itself is copied only when it changed; the smaller fields are rewritten on every
  // visit.
  if (surface.is_changed()) r.surface = surface.get();
  write_small(r);
}

}  // namespace

void extract_surfaces(ecs::Query<ecs::Mut<ExtractedReactiveSurface>> records, ecs::Extract<ChangedSurfaces> changed,
                      ecs::Extract<AllSurfaces> all,
                      ecs::Extract<ecs::RemovedComponents<ReactiveShaderEffect>> removed_effects,
                      ecs::Extract<ecs::RemovedComponents<shape::ReactivePresentedShape>> removed_shapes,
                      ecs::Commands commands) {
  changed->for_each([&](auto&&... terms) { visit(records, commands, std::forward_as_tuple(terms...)); });
  // Losing an optional input is no change a filter sees.
  for (ecs::Entity e : removed_effects->read()) {
    if (auto item = all->get(e)) visit(records, commands, *item);
  }
  // An entity that lost both inputs is visited twice and ends with the same values, since each
  // visit reads the current state.
  for (ecs::Entity e : removed_shapes->read()) {
    if (auto item = all->get(e)) visit(records, commands, *item);
  }
}

}  // namespace reactive_render::extract
