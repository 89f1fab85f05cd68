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
// Local shadow extraction (tenth): for every shadowed, visible light of the
// local list, six cube-face views of a point light (placed at its position;
// its rotation and scale do not matter) or one view of a spot light, each
// with an infinite reverse-depth projection and the render twins of the
// meshes the light's visible-entity component lists. Written, with its
// revision raised, only when it differs.
//
// Directional shadow extraction (eleventh): for every shadowed directional
// light among the four that lighting keeps (same order, same index, lights
// without shadows counted), and every camera with a render twin, the first
// four cascades the engine computed for that camera with the render twins
// of the meshes each sees and the configured far bound (the largest float
// past the configured bounds). Records are ordered by (view, light index)
// and written, with the revision raised, only when they differ.

#include <array>

#include "ecs/app/sub_app.hpp"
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

// clip_from_world of face 0..5 of a point light at `position`.
std::array<plan::Mat4, 6> point_shadow_face_matrices(plan::Vec3 position, float near);
// clip_from_world of a spot light's shadow view (outer angle clamped).
plan::Mat4 spot_shadow_matrix(const ecs::std_plugins::GlobalTransform& transform, float outer_angle, float near);

using PointShadowQuery =
    ecs::Query<const ecs::std_plugins::PointLight&, const ecs::std_plugins::GlobalTransform&,
               ecs::Opt<const ecs::std_plugins::CubemapVisibleEntities&>,
               ecs::Opt<const ecs::std_plugins::ViewVisibility&>>;
using SpotShadowQuery =
    ecs::Query<const ecs::std_plugins::SpotLight&, const ecs::std_plugins::GlobalTransform&,
               ecs::Opt<const ecs::std_plugins::VisibleMeshEntities&>,
               ecs::Opt<const ecs::std_plugins::ViewVisibility&>>;

void extract_local_shadows(
    ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::PointLightShadowMap>>> point_map,
    ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::DirectionalLightShadowMap>>> directional_map,
    ecs::Res<plan::ExtractedLighting> lighting, ecs::Extract<PointShadowQuery> points,
    ecs::Extract<SpotShadowQuery> spots, ecs::Extract<ecs::Query<const ecs::RenderEntity&>> twins,
    ecs::ResMut<plan::ExtractedLocalShadows> out);
using DirectionalShadowQuery =
    ecs::Query<ecs::Entity, const ecs::std_plugins::DirectionalLight&, const ecs::std_plugins::CascadeShadowConfig&,
               const ecs::std_plugins::Cascades&, const ecs::std_plugins::CascadesVisibleEntities&,
               ecs::Opt<const ecs::std_plugins::ViewVisibility&>>;

void extract_directional_shadows(
    ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::DirectionalLightShadowMap>>> map,
    ecs::Extract<DirectionalShadowQuery> lights, ecs::Extract<ecs::Query<const ecs::RenderEntity&>> camera_twins,
    ecs::Extract<ecs::Query<const ecs::RenderEntity&>> mesh_twins,
    ecs::ResMut<plan::ExtractedDirectionalShadows> out);

}  // namespace reactive_render::extract
