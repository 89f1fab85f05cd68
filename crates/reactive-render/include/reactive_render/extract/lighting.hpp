#pragma once
// Lighting extraction (ninth of the extraction chain): the scene-wide
// `ExtractedLighting` from the main world's lights and ambient resource.
//
// A light takes part unless its `ViewVisibility` says hidden (no component
// counts as visible). Directional lights are ordered by entity bits and the
// first four kept; point and spot lights together are ordered by entity
// bits, without a limit. The record is rebuilt every run and written only
// when it differs from the stored one (floats compared as numbers, so a
// non-finite value is a change on every run); then `revision` rises by one,
// `local_light_revision` too when the local list differed, and a new local
// list is published. An unchanged scene leaves the resource unmarked.
//
// Shadow extraction (tenth and eleventh) is not built yet: those systems
// hold their places and leave `ExtractedLocalShadows` and
// `ExtractedDirectionalShadows` at their defaults.

#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::extract {

// The f32 nearest to π/2 - 0.0001: the widest outer cone a spot light gets.
inline constexpr float MAX_SPOT_OUTER_ANGLE = 1.5706964f;

template <class Light>
using LightQuery = ecs::Query<ecs::Entity, const Light&, const ecs::std_plugins::GlobalTransform&,
                              ecs::Opt<const ecs::std_plugins::ViewVisibility&>>;

void extract_lighting(ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::AmbientLight>>> ambient,
                      ecs::Extract<LightQuery<ecs::std_plugins::DirectionalLight>> directional,
                      ecs::Extract<LightQuery<ecs::std_plugins::PointLight>> point,
                      ecs::Extract<LightQuery<ecs::std_plugins::SpotLight>> spot,
                      ecs::ResMut<plan::ExtractedLighting> lighting);

// The local record of a spot light (exposed for the shading mirrors).
plan::ExtractedLighting::Local spot_light_record(uint64_t entity, const ecs::std_plugins::SpotLight& light,
                                                 const ecs::std_plugins::GlobalTransform& transform);

void extract_local_shadows();
void extract_directional_shadows();

}  // namespace reactive_render::extract
