/*
 * Assembles the framework's UI core: it orders the PostUpdate stages from UI projection through
 * structure and text layout to the computed results, adds the layout and text plugins, and
 * connects the main world to the render sub-app for redraws and UV animations. The render half is
 * set up when a render sub-app exists, and its presentation wake-up also needs the event loop
 * bridge. The event loop is left to sleep until something asks for an update. finish gives the
 * listed schedules a multi-threaded executor.
 */
#include "vorla_framework/plugin/core/core_plugin.hpp"

#include "ecs/inputs_changed.hpp"
#include "ecs/multi_threaded_executor.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/types.hpp"
#include "vorla_framework/render/animation.hpp"
#include "vorla_framework/render/presentation.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"
#include "vorla_framework/world/ui_layout/systems.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/plan/components.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::plugin::core {

namespace {
namespace bridge = ::event_loop_bridge;
namespace presentation = render::presentation;

// Moving a window never wakes an update by itself.
bool window_move_never_wakes(ecs::In<ecs::std_plugins::WindowMoved>) { return false; }
}  // namespace

void CorePlugin::build(ecs::App& app) {
  // Projection runs ahead of structure and of visibility propagation, so what it changes is picked
  // up in the same update.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(VorlaUiProjection::Systems)
                                          .before(VorlaUiStructure::Systems)
                                          .before(ecs::std_plugins::VisibilitySystems::Propagate));

  namespace layout = vorla_framework::world::ui_layout;
  namespace text = vorla_framework::world::text;
  using layout::UiLayoutSystems;
  // Structure changes have to be in place before text layout, invalidation and pre-compute read
  // the tree; otherwise they would show one update late.
  app.configure_sets(ecs::PostUpdate, ecs::Configs(VorlaUiStructure::Systems)
                                          .before(text::Text3dSystems::Layout)
                                          .before(UiLayoutSystems::Invalidate)
                                          .before(UiLayoutSystems::PreCompute));
  app.add_plugins(layout::UiLayoutPlugin{});
  app.add_plugins(layout::UiLayoutWorldPlugin{});
  // Its raster settings default to a 24 px smallest raster size and
  // glyph-origin snapping on.
  app.add_plugins(text::Text3dPlugin{});
  app.add_plugins(layout::UiLayoutPickingPlugin{});
  app.add_plugins(layout::UiLayoutRetainedInputPlugin{});
  app.add_plugins(layout::UiLayoutIndexPlugin<0>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<1>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<2>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<3>{});
  // The render order is derived from the computed depth, so this has to follow propagate_ui_depth;
  // ahead of it, the order would lag one update behind.
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&project_ui_render_order<layout::ComputedUiDepth, reactive_render::plan::ReactiveRenderOrder>>()
                      .in_set(UiLayoutSystems::PostCompute)
                      .after<&layout::propagate_ui_depth>());
  // The label values feed the text layout; the atlas materials follow it.
  app.add_systems(ecs::PostUpdate,
                  ecs::chain(ecs::system<&text::sync_label_values>(), ecs::system<&text::sync_rich_label_values>())
                      .before(text::Text3dSystems::Layout));
  // The label widths are a function of the labels, their parents' sizes
  // and the layout roots' scales: worked out only when one of them changed.
  app.add_systems(ecs::PostUpdate, ecs::system_if_inputs_changed<&text::sync_parent_text_width>()
                                       .after(UiLayoutSystems::TargetPolicy)
                                       .before(text::Text3dSystems::Layout));
  app.add_systems(ecs::PostUpdate, ecs::system<&text::sync_text_atlas_material>()
                                       .after(text::Text3dSystems::Layout)
                                       .before(UiLayoutSystems::PostCompute));

  // Null when the app has no render sub-app; the main world is then set up alone.
  ecs::SubApp* render = app.sub_app(reactive_render::ReactiveRenderApp);
  // This is asked during build, so the bridge plugin has to be added before this one for the block
  // to run.
  if (render && app.is_plugin_added(vorla_framework::core::EVENT_LOOP_BRIDGE_PLUGIN)) {
    // Only the arrival matters (it is what wakes the render-only update), so
    // one queued message is enough.
    bridge::external::add_external_render_message<presentation::PresentationPending>(app, 1,
                                                                                   ecs::FullQueuePolicy::Replace);
    // The render world gets the writer of the same channel, so that render systems can send the
    // message the main app receives.
    render->world().insert_resource(
        app.world().resource<ecs::ExternalMessageWriter<presentation::PresentationPending>>());
    // The window surfaces go before the platform windows and their display
    // connection, however the loop ends.
    app.init_resource<bridge::PlatformObjectReleasers>();
    // The callback keeps a raw pointer to the render world, so it must run while the render
    // sub-app still exists.
    app.world().resource<bridge::PlatformObjectReleasers>().callbacks.push_back(
        [world = &render->world()] { reactive_render::gpu::release_window_surfaces(*world); });
  }
  if (render) {
    render->world().insert_resource(presentation::ForwardedRedraws{});
    render->schedule(ecs::ExtractSchedule).add_systems(ecs::system<&presentation::extract_redraws>());
    // The metrics block changes without a change mark: never skipped.
    render->schedule(reactive_render::ReactiveRender)
        .add_systems(ecs::system<&presentation::wake_pending>()
                         .after(reactive_render::ReactiveRenderSystems::Submit)
                         .before(reactive_render::ReactiveRenderSystems::Cleanup)
                         .unchanged_skip(ecs::UnchangedSkip::Never));
    app.insert_resource(ecs::RenderOnlyUpdate{false, &presentation::render_only_update});

    // Render animations advance inside the render world; the shared clock
    // lets the main world keep their render-only wake-up.
    namespace animation = render::animation;
    render->world().insert_resource(animation::ActiveRenderAnimations{});
    // One clock is copied into both worlds; two separately made clocks would not share their
    // state.
    const animation::RenderAnimationClock clock;
    app.insert_resource(clock);
    render->world().insert_resource(clock);
    render->schedule(ecs::ExtractSchedule).add_systems(ecs::system<&animation::extract_uv_animations>());
    // Runs after the extraction commands and before instances are prepared, so newly extracted
    // animations take part and the advanced values are drawn in the same frame.
    render->schedule(reactive_render::ReactiveRender)
        .add_systems(ecs::system<&animation::advance_uv_animations>()
                         .after(reactive_render::ReactiveRenderSystems::ExtractCommands)
                         .before(reactive_render::ReactiveRenderSystems::PrepareInstances)
                         .unchanged_skip(ecs::UnchangedSkip::Never));
    // Pacing has to be renewed even when no input of this system changed, hence no skipping.
    app.add_systems(ecs::Last,
                    ecs::system<&animation::pace_uv_animations>().unchanged_skip(ecs::UnchangedSkip::Never));
  }

  ecs::World& w = app.world();
  w.remove_resource<bridge::WindowMoveWakeFilter>();
  // The filter is stored as a registered system that the bridge can run for a WindowMoved message;
  // its false answer means no update.
  app.insert_resource(bridge::WindowMoveWakeFilter{ecs::register_system<&window_move_never_wakes>(w)});

  app.init_resource<ecs::ReactiveExecutorDiagnostics>();
  app.init_resource<bridge::config::ReactiveUpdatePacer>();
  // The longest possible wait means that time alone brings no update; timed work has to set its
  // own shorter wait in the pacer.
  const bridge::config::Reactive on_demand{bridge::config::WaitDuration::max(), false, true, true};
  app.insert_resource(bridge::config::BridgeSettings{on_demand, on_demand});
}

void CorePlugin::finish(ecs::App& app) {
  const ecs::ScheduleLabel labels[] = {ecs::First,      ecs::PreUpdate,      ecs::PostUpdate,
                                       ecs::Last,       ecs::FixedFirst,     ecs::FixedPreUpdate,
                                       ecs::FixedUpdate, ecs::FixedPostUpdate, ecs::FixedLast,
                                       ecs::Update};
  // Each schedule gets its own executor instance; a schedule missing from the list keeps the one
  // it had, and the order of the list has no effect.
  for (const ecs::ScheduleLabel& l : labels) {
    app.schedule(l).set_executor(
        std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset, true));
  }
}

}  // namespace vorla_framework::plugin::core
