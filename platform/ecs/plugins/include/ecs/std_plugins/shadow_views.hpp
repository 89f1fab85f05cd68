#pragma once
// Shadow views: the cascades of every shadow-casting directional light per
// active 3D camera (`Camera3d`), and the meshes each cascade, point-light
// cube face and spot-light cone sees. A deliberately small computation that
// serves the renderer's shadow passes:
//
// - Cascade i of a camera covers view depths [start, bounds[i]], where the
//   first starts at `minimum_distance` and every later one at
//   (1 - overlap_proportion) x the previous bound. The slice of the
//   camera's view volume is wrapped in a sphere (centre: the mean of its
//   eight corners; radius: the farthest corner), seen by an orthographic
//   projection along the light over a square one texel wider than the
//   sphere on each side, whose centre is snapped to whole texels so that
//   moving the camera does not make the shadow edges crawl. Depth is 1 on
//   the light side of the square's cube and 0 on the far side; casters
//   between the light and the cube land beyond 1 and need depth clamping.
//   `texel_size` is the square's side over the directional shadow map size.
// - A mesh is a caster when it has a loaded mesh asset, is not hidden by
//   its `ViewVisibility` and has no `NotShadowCaster`. It is wrapped in a
//   sphere (its position bounds, scaled by its transform's largest axis)
//   and listed for a cascade whose box (extended towards the light) it
//   touches, for a cube face whose 90-degree pyramid within the light's
//   range it touches, and for a spot light whose cone within range it
//   touches. Lists are ascending without repeats.
//
// Lights without shadows get empty lists. Components are written only when
// they differ. Runs in PostUpdate in `ShadowViewSystems::Update`, after the
// camera frusta and visibility.

#include <cstdint>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace ecs::std_plugins {

// The cascades of one light for one camera; `map_size` is the directional
// shadow map's size in texels. Empty when the projection or the transforms
// are degenerate or the map is smaller than 3 texels.
std::vector<Cascades::Cascade> compute_cascades(const CascadeShadowConfig& config, const Projection& projection,
                                                const GlobalTransform& camera, const GlobalTransform& light,
                                                uint32_t map_size);

ECS_LABEL_ENUM(ShadowViewSystems, Update)

struct ShadowViewsPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
