/*
 * Assembles the reactive renderer from a main-world half and a render sub-application half.
 * ReactiveRenderPlugin::build sets up asset types, component defaults, resources, observers and
 * propagation systems in the main app, then fills the sub-application, which has to exist before
 * its world and schedules can be touched. At run time data passes from the main world through the
 * extraction schedule into the render world, where the chained stages of ReactiveRender work on
 * it. ReactiveCameraPlugin adds camera defaults and the system that computes camera targets, and
 * ReactiveRenderPlugins bundles both with the material and GPU plugins.
 */
#include "reactive_render/plugin.hpp"

#include <array>

#include "ecs/app/app.hpp"
#include "plugin_stages.hpp"
#include "reactive_render/shape.hpp"

#include "base/check.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/render_assets.hpp"
#include "ecs/std_plugins/scene.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/clip/propagate.hpp"
#include "reactive_render/extract/asset_extraction.hpp"
#include "reactive_render/extract/camera_targets.hpp"
#include "reactive_render/extract/lighting.hpp"
#include "reactive_render/extract/meshes.hpp"
#include "reactive_render/extract/mirror.hpp"
#include "reactive_render/extract/removals.hpp"
#include "reactive_render/extract/surfaces.hpp"
#include "reactive_render/extract/views.hpp"
#include "reactive_render/extract/windows.hpp"
#include "reactive_render/opacity.hpp"
#include "reactive_render/plan/systems.hpp"
#include "reactive_render/shader_loader.hpp"
#include "reactive_render/standard_material.hpp"

namespace reactive_render {

namespace sp = ecs::std_plugins;
using S = ReactiveRenderSystems;

// The enum value is the index into NAMES, so the names must stand in the order of the enumerators.
// A name too many does not compile, but one too few leaves a null pointer in the last slot, so
// extend both together.
std::string label_name(ReactiveRenderSystems v) {
  static constexpr std::array<const char*, REACTIVE_RENDER_STAGE_COUNT> NAMES{
      "ExtractCommands", "PrepareAssets", "PrepareInstances", "PrepareViews", "Queue",
      "PrepareLights",   "WriteBuffers",  "Submit",           "Cleanup",      "PostCleanup"};
  return std::string("reactive_render::ReactiveRenderSystems::") + NAMES[static_cast<size_t>(v)];
}

namespace {

// Registers T -> R unless the pair is already in place (the engine's own
// declarations may already require R with the same default); a failing
// registration stops start-up.
template <class T, class R>
void require(ecs::App& app, std::function<R()> ctor) {
  ecs::World& w = app.world();
  // Both types are registered before the lookup because the list of requirements is compared by
  // component id.
  const ecs::ComponentId t = w.register_component<T>();
  const ecs::ComponentId r = w.register_component<R>();
  // The first declaration of a pair wins: when R is already listed for T, the function returns and
  // the ctor given here is dropped, even if it would build a different default.
  for (const auto& req : w.component_info(t).required) {
    if (req.id == r) return;
  }
  app.register_required_components<T, R>(std::move(ctor));
}

void add_render_schedule(ecs::SubApp& sub) {
  ecs::Schedule& render = sub.schedule(ReactiveRender);
  // The chain runs each set after the one before it, so a system only has to name its stage to be
  // ordered against the systems of the other stages.
  render.configure_sets(ecs::chain(S::ExtractCommands, S::PrepareAssets, S::PrepareInstances, S::PrepareViews,
                                   S::Queue, S::PrepareLights, S::WriteBuffers, S::Submit, S::Cleanup,
                                   S::PostCleanup));
  // Reactive mode: after its first run, a system whose inputs did not change
  // is skipped. Deferred commands are applied at the end of the run.
  render.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::On, true));
}

// Called with the render sub-application's world, not the main one, and before the extraction and
// plan systems are added, so that the state they hand to each other exists by their first run.
void init_render_resources(ecs::World& w) {
  w.init_resource<backdrop::ExtractedBackdropBlurs>();
  w.init_resource<plan::ExtractedMeshAssets>();
  w.init_resource<plan::ExtractedImageAssets>();
  w.init_resource<plan::ExtractedLighting>();
  w.init_resource<plan::ExtractedDirectionalShadows>();
  w.init_resource<plan::ExtractedLocalShadows>();
  w.init_resource<extract::ExtractedFrameCount>();
  w.init_resource<plan::PreparedMeshAssets>();
  w.init_resource<plan::PreparedTransmissionInstances>();
  w.init_resource<plan::PreparedMaterialTextureSets>();
  w.init_resource<plan::RetainedFramePlan>();
  w.init_resource<plan::GpuWritePlan>();
  w.init_resource<plan::SubmissionState>();
  w.init_resource<plan::ReactiveStageCounters>();
  w.init_resource<plan::ReactiveKeyedWorkCounters>();
  w.init_resource<plan::InstancePropertyChanges>();
  w.init_resource<plan::LitInstancePropertyChanges>();
  w.init_resource<plan::SurfaceInstancePropertyChanges>();
  w.init_resource<plan::ViewUniformChanges>();
  w.init_resource<plan::ViewRenderPropertyChanges>();
  w.init_resource<plan::ViewLightingChanges>();
  w.init_resource<plan::TransparentSortData>();
  w.init_resource<ecs::ReactiveExecutorDiagnostics>();
}

}  // namespace

void ReactiveRenderPlugin::build(ecs::App& app) {
  ecs::World& main = app.world();

  // 1. Asset types, with the shader loader.
  sp::init_asset<sp::Shader>(app);
  // The loader is registered only if an AssetServer is already present at this point. Without one
  // the shader asset type is still set up, but no file loader is attached to it.
  if (auto* server = main.get_resource<sp::AssetServer>()) {
    server->register_loader<sp::Shader>(SHADER_EXTENSIONS, &load_shader);
  }
  sp::init_asset<sp::Image>(app);
  sp::init_asset<sp::Mesh>(app);

  // 2. Defaults of drawables and 3D cameras.
  require<sp::Camera3d, plan::ReactiveScreenSpaceTransmission>(app, [] {
    // One step, then the quality as an integer, the same two fields in the same order that
    // sync_screen_space_transmission writes.
    return plan::ReactiveScreenSpaceTransmission{1, 1};
  });
  // Meshes and surfaces receive the same three defaults. An opacity of 1 leaves a new drawable
  // unfaded until propagate_reactive_opacity has run for it.
  require<sp::Mesh3d, sp::ComputedUiOpacity>(app, [] { return sp::ComputedUiOpacity{1}; });
  require<sp::Mesh3d, clip::ComputedReactiveClips>(app, [] { return clip::ComputedReactiveClips{}; });
  require<sp::Mesh3d, plan::ReactiveRenderOrder>(app, [] { return plan::ReactiveRenderOrder{}; });
  require<surface::ReactiveSurface, sp::ComputedUiOpacity>(app, [] { return sp::ComputedUiOpacity{1}; });
  require<surface::ReactiveSurface, clip::ComputedReactiveClips>(app, [] { return clip::ComputedReactiveClips{}; });
  require<surface::ReactiveSurface, plan::ReactiveRenderOrder>(app, [] { return plan::ReactiveRenderOrder{}; });
  // sync_distance_fog only writes into an existing mirror and does not insert one, so a 3D camera
  // needs this component for its fog to reach the renderer.
  require<sp::Camera3d, plan::ReactiveDistanceFog>(app, [] { return plan::ReactiveDistanceFog{}; });

  // 3. Main-world resources.
  app.init_resource<extract::PendingRenderRoleRemovals>();
  app.init_resource<sp::ClearColor>();
  app.init_resource<sp::FrameCount>();
  app.init_resource<sp::AmbientLight>();
  app.init_resource<sp::DirectionalLightShadowMap>();
  app.init_resource<sp::PointLightShadowMap>();

  // 4. The render sub-application: the engine's sub-app support applies the
  // extraction's commands before `ReactiveRender` (`ExtractCommands`) and
  // despawns temporary render entities after it (`PostCleanup`).
  if (app.sub_app(ReactiveRenderApp) == nullptr) app.insert_sub_app(ReactiveRenderApp, ReactiveRender);
  // Applied to a sub-application that was already there as well as to one inserted just now, so
  // both end up with the same stage order and executor.
  add_render_schedule(*app.sub_app(ReactiveRenderApp));

  // 5. Mirroring observers.
  detail::add_mirroring_observers(app);

  // 6. Clip and opacity propagation, after transform propagation.
  app.add_systems(ecs::PostUpdate, ecs::system<&clip::propagate_reactive_clips>()
                                       .in_set(clip::ReactiveClipSystems)
                                       .after(sp::TransformSystems::Propagate));
  // Ordered after transform propagation only. No order is stated between this system and the clip
  // propagation, so neither may rely on the other's result from the same update.
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&opacity::propagate_reactive_opacity>().after(sp::TransformSystems::Propagate));
  // The presented-shape motion set, empty until shape motion lands there.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(shape::ShapeMotionSystems));

  // 7. Entities that had a role before this plugin was built.
  extract::sync_existing_render_entities(main);

  // 8.
  ecs::SubApp* sub = app.sub_app(ReactiveRenderApp);
  // The pointer is looked up again and checked here because the steps below dereference it.
  if (sub == nullptr) base::fatal("ReactiveRenderPlugin requires the extraction plugin to create ReactiveRenderApp");

  // 9-11.
  init_render_resources(sub->world());
  detail::add_extraction_chain(*sub);
  detail::add_plan_systems(*sub);
}

void ReactiveCameraPlugin::build(ecs::App& app) {
  // Multisampling is a default for every camera, exposure for 3D cameras only. Through require,
  // neither replaces a requirement that is already declared.
  require<sp::Camera, sp::Msaa>(app, [] { return sp::Msaa{4}; });
  require<sp::Camera3d, sp::Exposure>(app, [] { return sp::Exposure{9.7f}; });
  // `update_camera_targets` is the only writer of the computed camera fields.
  app.init_resource<sp::ExternalCameraTargets>();
  // This run gives cameras spawned during start-up their targets; the registration below repeats
  // the work in each PostUpdate.
  app.add_systems(ecs::PostStartup, ecs::system<&extract::update_camera_targets>().in_set(sp::CameraSystems::Update));
  // Placed before the frustum set so that frustums are derived from camera fields of the same
  // update.
  app.add_systems(ecs::PostUpdate, ecs::system<&extract::update_camera_targets>()
                                       .in_set(sp::CameraSystems::Update)
                                       .before(sp::AssetEventSystems::TrackAssets)
                                       .before(sp::CameraSystems::Frustum));
}

ecs::PluginGroupBuilder ReactiveRenderPlugins::build() {
  ecs::PluginGroupBuilder b;
  // In the last entry the gpu before the colons is the namespace, while the gpu inside the braces
  // is a member of this group, handed on together with startup.
  b.add(ReactiveRenderPlugin{})
      .add(ReactiveCameraPlugin{})
      .add(standard_material::ReactiveStandardMaterialPlugin{})
      .add(gpu::ReactiveGpuPlugin{gpu, startup, true});
  return b;
}

}  // namespace reactive_render
