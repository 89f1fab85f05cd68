#pragma once

// The call application's screens in a real window (SDL under Xvfb): the
// window and bridge of `RealWindowTest`, the default plugins without their
// window plugin, the Quon theme, the renderer, the framework rows, the app's
// messages and the icon font, then the call UI on the call surface.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "call/messages.hpp"
#include "call/run.hpp"
#include "vorla_framework/plugin/group/framework_plugins.hpp"
#include "call/setup.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/theme_menu/quon.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"

namespace call::testing {

// Points every camera that still draws into a window at the offscreen target
// of `width` × `height` instead, which the tests read back.
inline void draw_offscreen(ecs::Query<ecs::Mut<ecs::std_plugins::Camera>>& cameras, std::uint32_t width,
                           std::uint32_t height) {
  for (auto camera : cameras) {
    if (camera.get().target.kind == ecs::std_plugins::RenderTarget::Kind::None) continue;
    camera.get_mut().target.kind = ecs::std_plugins::RenderTarget::Kind::None;
    camera.get_mut().target.size = {width, height};
  }
}

// One processor slot of the call settings, at half strength.
inline ::fenk_protocol::entity::state::app::call::processors::ProcessorSlot processor_slot(std::uint8_t id,
                                                                                           bool enabled) {
  auto s = ::fenk_protocol::entity::state::app::call::processors::ProcessorSlot::default_();
  s.set_processor_id(id);
  s.set_enabled(enabled ? 1 : 0);
  s.set_strength(50);
  return s;
}

// Hangs a node as large as the window under the first window host, for a
// test to mount its screen in; nothing while no host exists yet.
inline std::optional<ecs::Entity> hang_full_size_node(
    ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>>& hosts,
    ecs::Commands& commands) {
  namespace flow = vorla_framework::world::flow;
  using vorla_framework::world::ui_layout::flow::FlowLength;
  for (ecs::Entity host : hosts) {
    flow::FlowBuilder column = flow::new_column();
    column.flow.width = FlowLength::percent(1.0F);
    column.flow.height = FlowLength::percent(1.0F);
    const ecs::Entity node =
        flow::spawn_flow_node<vorla_framework::world::node::SceneComponents>(std::move(column), commands);
    commands.entity(host).add_child(node);
    return node;
  }
  return std::nullopt;
}

// Runs `ReadBack` at the end of every render pass, never skipped, with
// `resource` in the render world.
template <auto ReadBack, class Resource>
void add_render_read_back(ecs::App& app, Resource resource) {
  ecs::SubApp* render = app.sub_app(reactive_render::ReactiveRenderApp);
  render->world().insert_resource(std::move(resource));
  render->schedule(reactive_render::ReactiveRender)
      .add_systems(ecs::system<ReadBack>()
                       .in_set(reactive_render::ReactiveRenderSystems::Cleanup)
                       .unchanged_skip(ecs::UnchangedSkip::Never));
}

// The default plugins without the window plugin: the fixture adds its own.
struct WindowlessDefaults {
  ecs::PluginGroupBuilder build() {
    ecs::PluginGroupBuilder group = ecs::std_plugins::DefaultPlugins{}.build();
    group.disable<ecs::std_plugins::WindowPlugin>();
    return group;
  }
};

template <class Seen>
class CallWindowTest : public event_loop_bridge::testing::RealWindowTest<Seen> {
 protected:
  // Opens the undecorated window titled `title` with everything the call UI
  // needs below it. False when the test is skipped.
  bool open_call_window(const std::string& title) {
    ecs::App& app = this->app;
    app.insert_resource(quon_call_ui::theme_menu::quon_theme());
    app.add_plugins(WindowlessDefaults{});
    this->open_window(title, false);
    if (this->IsSkipped()) return false;
    app.add_plugins(reactive_render::ReactiveRenderPlugin{});
    app.add_plugins(vorla_framework::plugin::group::FrameworkPlugins{});
    app.add_plugins(messages::MessagesPlugin{});
    app.insert_resource(vorla_framework::widgets::icon::IconFamily{std::make_shared<const std::string>("Material Icons")});
    return true;
  }
  // The call UI on the call surface, sized with the window.
  void add_call_ui() {
    this->app.add_plugins(quon_call_ui::CallUiPlugin{});
    this->app.add_systems(ecs::Startup, ecs::system<&setup>());
    this->app.add_systems(ecs::Update, ecs::system<&resize_call_surface>());
  }
};

}  // namespace call::testing
