#pragma once
// View extraction: one `ExtractedView` on the render twin of every camera.
//
// Each run resolves every camera's target (see camera_targets.hpp); a
// camera whose target resolves to nothing has its stored view deactivated
// (a copy with `is_active` false is queued while the stored one is active).
// A view is derived again only when something it depends on changed since
// the previous run: the camera, its transform or projection; one of its
// optional settings (present and changed, or removed); the image store when
// the camera has an environment map or skybox; the clear colour; or its
// normalised target. An empty viewport deactivates the view. A derived view
// is queued only when it differs from the stored one (floats as numbers, so
// a NaN makes every derivation a write); an unchanged camera writes nothing.

#include "ecs/app/sub_app.hpp"
#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/removed.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "reactive_render/extract/camera_targets.hpp"
#include "reactive_render/plan/records.hpp"

namespace reactive_render::extract {

// The nine removal streams that derive a view again.
struct RemovedViewInputs {
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::Msaa>> msaa;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::Camera3d>> camera_3d;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::AmbientLight>> ambient;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::Exposure>> exposure;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::ShadowFilteringMethod>> filtering;
  ecs::Extract<ecs::RemovedComponents<plan::ReactiveScreenSpaceTransmission>> transmission;
  ecs::Extract<ecs::RemovedComponents<plan::ReactiveDistanceFog>> fog;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::EnvironmentMapLight>> environment;
  ecs::Extract<ecs::RemovedComponents<ecs::std_plugins::Skybox>> skybox;
  ECS_PARAM_BUNDLE(msaa, camera_3d, ambient, exposure, filtering, transmission, fog, environment, skybox)
};

using ViewCameras =
    ecs::Query<const ecs::RenderEntity&, ecs::Entity, ecs::Ref<ecs::std_plugins::Camera>,
               ecs::Ref<ecs::std_plugins::GlobalTransform>, ecs::Ref<ecs::std_plugins::Projection>,
               ecs::Opt<ecs::Ref<ecs::std_plugins::Msaa>>, ecs::Opt<ecs::Ref<ecs::std_plugins::Camera3d>>,
               ecs::Opt<ecs::Ref<ecs::std_plugins::AmbientLight>>, ecs::Opt<ecs::Ref<ecs::std_plugins::Exposure>>,
               ecs::Opt<ecs::Ref<ecs::std_plugins::ShadowFilteringMethod>>,
               ecs::Opt<ecs::Ref<plan::ReactiveScreenSpaceTransmission>>,
               ecs::Opt<ecs::Ref<plan::ReactiveDistanceFog>>,
               ecs::Opt<ecs::Ref<ecs::std_plugins::EnvironmentMapLight>>,
               ecs::Opt<ecs::Ref<ecs::std_plugins::Skybox>>>;

// 2^(-EV100) / 1.2.
float exposure_factor(float ev100);

void extract_views(ecs::Commands commands, ecs::Query<const plan::ExtractedView&> stored,
                   ecs::Extract<ViewCameras> cameras, ecs::Extract<PrimaryWindowQuery> primary,
                   ecs::Extract<WindowQuery> windows,
                   ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::Assets<ecs::std_plugins::Image>>>> images,
                   ecs::Extract<ecs::Option<ecs::Res<ecs::std_plugins::ClearColor>>> clear_color,
                   RemovedViewInputs removed);

}  // namespace reactive_render::extract
