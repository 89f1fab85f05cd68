#pragma once
// Camera targets: what a camera draws into, by size and identity.
//
// `resolve_camera_target` gives a target's physical size (each axis at
// least 1), scale factor (at least f32 epsilon, never NaN) and whether it
// changed since the caller's last run:
//  - window (a named one, or the primary window): its physical size and its
//    scale-factor override or scale factor; a missing window (no primary
//    window, several, or an entity without a window) resolves to 1x1 at 1.0,
//    unchanged;
//  - image: the image's size and the target's scale factor; an image not in
//    the store resolves to nothing; changed is the caller's images flag;
//  - texture view: nothing;
//  - none with a size: that size, scale 1.0, unchanged.
// `normalize_camera_target` gives the target's identity (window targets name
// the window entity; absent for the primary window when there is none).
//
// `update_camera_targets` (main world, PostUpdate, `CameraSystems::Update`)
// keeps each camera's computed target information, clip-from-view matrix
// and remembered viewport and sub-view current, and gives its projection the
// logical viewport size. A camera whose inputs did not change and whose
// target, viewport and sub-view match what it remembers is not touched, so
// an idle app stays idle. `ReactiveCameraPlugin` adds it and turns the
// engine's own camera target update off: one writer of the computed fields.

#include <cstdint>
#include <optional>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::extract {

struct TargetResolution {
  ecs::std_plugins::UVec2 physical_size;
  float scale_factor = 1;
  bool changed = false;
};

using PrimaryWindowQuery = ecs::Query<ecs::Entity, ecs::With<ecs::std_plugins::PrimaryWindow>>;
using WindowQuery = ecs::Query<ecs::Entity, ecs::Ref<ecs::std_plugins::Window>>;

// The single primary window; none when there are zero or several.
std::optional<ecs::Entity> primary_window(const PrimaryWindowQuery& primary);

std::optional<TargetResolution> resolve_camera_target(const ecs::std_plugins::RenderTarget& target,
                                                      std::optional<ecs::Entity> primary, const WindowQuery& windows,
                                                      const ecs::std_plugins::Assets<ecs::std_plugins::Image>* images,
                                                      bool images_changed);

// The clip-from-view matrix of the part of the projection that `sub_view`
// selects (an off-centre frustum or area); the plain matrix without one.
ecs::std_plugins::Mat4 clip_from_view(const ecs::std_plugins::Projection& projection,
                                      const std::optional<ecs::std_plugins::SubCameraView>& sub_view);

// A normalised target; kind `None` stands for "absent".
using NormalizedRenderTarget = plan::ExtractedView::Target;

NormalizedRenderTarget normalize_camera_target(const ecs::std_plugins::RenderTarget& target,
                                               std::optional<ecs::Entity> primary);

// Equality of normalised targets: image targets compare the image id and
// the scale factor, two NaN scale factors counting as equal.
bool same_target(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b);

void update_camera_targets(PrimaryWindowQuery primary, WindowQuery windows,
                           ecs::Option<ecs::Res<ecs::std_plugins::Assets<ecs::std_plugins::Image>>> images,
                           ecs::Query<ecs::Mut<ecs::std_plugins::Camera>, ecs::Mut<ecs::std_plugins::Projection>> cameras);

}  // namespace reactive_render::extract
