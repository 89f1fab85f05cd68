#include "vorla_framework/plugin/core/core_plugin.hpp"

#include "ecs/multi_threaded_executor.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/core/seams.hpp"
#include "vorla_framework/render/animation.hpp"
#include "vorla_framework/render/presentation.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "vorla_framework/world/ui_layout/plugin.hpp"
#include "vorla_framework/world/ui_layout/systems.hpp"
#include "reactive_render/plan/components.hpp"

namespace vorla_framework::plugin::core {

void CorePlugin::build(ecs::App& app) {
  app.configure_sets(ecs::PostUpdate, ecs::Configs(VorlaUiProjection::Systems)
                                          .before(VorlaUiStructure::Systems)
                                          .before(ecs::std_plugins::VisibilitySystems::Propagate));

  namespace layout = vorla_framework::world::ui_layout;
  using layout::UiLayoutSystems;
  app.configure_sets(ecs::PostUpdate, ecs::Configs(VorlaUiStructure::Systems)
                                          .before(UiLayoutSystems::Invalidate)
                                          .before(UiLayoutSystems::PreCompute));
  app.add_plugins(layout::UiLayoutPlugin{});
  app.add_plugins(layout::UiLayoutWorldPlugin{});
  app.add_plugins(layout::UiLayoutPickingPlugin{});
  app.add_plugins(layout::UiLayoutIndexPlugin<0>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<1>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<2>{});
  app.add_plugins(layout::UiLayoutIndexPlugin<3>{});
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&project_ui_render_order<layout::ComputedUiDepth, reactive_render::plan::ReactiveRenderOrder>>()
                      .in_set(UiLayoutSystems::PostCompute)
                      .after<&layout::propagate_ui_depth>());

  ecs::World& w = app.world();
  if (!w.contains_resource<vorla_framework::core::UpdatePacerHandle>()) {
    app.insert_resource(vorla_framework::core::UpdatePacerHandle{vorla_framework::core::unavailable_pacer()});
  }

  ecs::SubApp* render = app.sub_app(REACTIVE_RENDER_APP);
  if (render && app.is_plugin_added(vorla_framework::core::EVENT_LOOP_BRIDGE_PLUGIN)) {
    auto writer = ecs::add_external_render_message<render::presentation::PresentationPending>(app, 1);
    if (writer) render->world().insert_resource(*writer);
  }
  if (render) {
    render->world().insert_resource(render::presentation::ForwardedRedraws{});
    render->world().insert_resource(render::animation::ActiveRenderAnimations{});
  }
}

void CorePlugin::finish(ecs::App& app) {
  const ecs::ScheduleLabel labels[] = {ecs::First,      ecs::PreUpdate,      ecs::PostUpdate,
                                       ecs::Last,       ecs::FixedFirst,     ecs::FixedPreUpdate,
                                       ecs::FixedUpdate, ecs::FixedPostUpdate, ecs::FixedLast,
                                       ecs::Update};
  for (const ecs::ScheduleLabel& l : labels) {
    app.schedule(l).set_executor(
        std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset, true));
  }
}

}  // namespace vorla_framework::plugin::core
