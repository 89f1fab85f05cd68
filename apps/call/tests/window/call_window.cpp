/*
 * Assembles the app that the window tests run in, in stages: the theme with the default plugins,
 * then the renderer, framework, messages and icon family, and last the call UI with its setup and
 * resize systems. `CallWindowTest` opens its window between the first two stages and stops there
 * when the test is skipped. The other functions serve a test's own systems, which redirect the
 * cameras, hang a node to mount a screen in, or fill in a processor slot.
 */
#include "call_window.hpp"

#include <memory>

#include "call/messages.hpp"
#include "call/run.hpp"
#include "call/setup.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "ecs/std_plugins/window.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/theme_menu/quon.hpp"
#include "vorla_framework/plugin/group/framework_plugins.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace call::testing {

namespace {

// The default plugins without the window plugin: the fixture adds its own.
struct WindowlessDefaults {
  ecs::PluginGroupBuilder build() {
    ecs::PluginGroupBuilder group = ecs::std_plugins::DefaultPlugins{}.build();
    group.disable<ecs::std_plugins::WindowPlugin>();
    return group;
  }
};

}  // namespace

void draw_offscreen(ecs::Query<ecs::Mut<ecs::std_plugins::Camera>>& cameras, std::uint32_t width,
                    std::uint32_t height) {
  for (auto camera : cameras) {
    // A camera already redirected is passed over, so a system may call this on every run and write
    // to each camera just once. A different size given later therefore does not reach it.
    if (camera.get().target.kind == ecs::std_plugins::RenderTarget::Kind::None) continue;
    camera.get_mut().target.kind = ecs::std_plugins::RenderTarget::Kind::None;
    camera.get_mut().target.size = {width, height};
  }
}

::fenk_protocol::entity::state::app::call::processors::ProcessorSlot processor_slot(std::uint8_t id, bool enabled) {
  auto s = ::fenk_protocol::entity::state::app::call::processors::ProcessorSlot::default_();
  s.set_processor_id(id);
  s.set_enabled(enabled ? 1 : 0);
  s.set_strength(50);
  return s;
}

std::optional<ecs::Entity> hang_full_size_node(
    ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>>& hosts,
    ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  // Returning from the first pass leaves further hosts alone. No record is kept of the node, so
  // another call hangs another one; the caller has to stop once it gets an entity.
  for (ecs::Entity host : hosts) {
    flow::FlowBuilder column = flow::new_column();
    // `percent` takes a fraction here: 1.0F is the full width, not one hundredth of it.
    column.flow.width = FlowLength::percent(1.0F);
    column.flow.height = FlowLength::percent(1.0F);
    const ecs::Entity node =
        flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
    commands.entity(host).add_child(node);
    return node;
  }
  // Nothing was queued, so the caller can simply try again in a later update.
  return std::nullopt;
}

void add_windowless_defaults(ecs::App& app) {
  app.insert_resource(quon_call_ui::theme_menu::quon_theme());
  app.add_plugins(WindowlessDefaults{});
}

void add_call_window_plugins(ecs::App& app) {
  app.add_plugins(reactive_render::ReactiveRenderPlugin{});
  app.add_plugins(vorla_framework::plugin::group::FrameworkPlugins{});
  app.add_plugins(messages::MessagesPlugin{});
  app.insert_resource(vorla_framework::widgets::icon::IconFamily{std::make_shared<const std::string>("Material Icons")});
}

void add_call_ui_plugins(ecs::App& app) {
  app.add_plugins(quon_call_ui::CallUiPlugin{});
  // Startup systems run once, at the app's first update, so this has to be called before that.
  app.add_systems(ecs::Startup, ecs::system<&setup>());
  app.add_systems(ecs::Update, ecs::system<&resize_call_surface>());
}

}  // namespace call::testing
