#pragma once

// The call application's screens in a real window (SDL under Xvfb): the
// window and bridge of `RealWindowTest`, the default plugins without their
// window plugin, the Quon theme, the renderer, the framework rows, the app's
// messages and the icon font, then the call UI on the call surface. The
// bodies that need the app's plugins live in call_window.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ecs/fwd.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "reactive_render/plugin.hpp"

namespace ecs::std_plugins {
struct Camera;
}  // namespace ecs::std_plugins
namespace vorla_framework::plugin::window {
struct DesktopWindowHost;
}  // namespace vorla_framework::plugin::window

namespace call::testing {

// Points every camera that still draws into a window at the offscreen target
// of `width` × `height` instead, which the tests read back.
void draw_offscreen(ecs::Query<ecs::Mut<ecs::std_plugins::Camera>>& cameras, std::uint32_t width,
                    std::uint32_t height);

// One processor slot of the call settings, at half strength.
::fenk_protocol::entity::state::app::call::processors::ProcessorSlot processor_slot(std::uint8_t id, bool enabled);

// Hangs a node as large as the window under the first window host, for a
// test to mount its screen in; nothing while no host exists yet.
std::optional<ecs::Entity> hang_full_size_node(
    ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>>& hosts,
    ecs::Commands& commands);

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

// The Quon theme and the default plugins without the window plugin, which
// the fixture adds itself.
void add_windowless_defaults(ecs::App& app);
// The renderer, the framework rows, the app's messages and the icon font.
void add_call_window_plugins(ecs::App& app);
// The call UI on the call surface, sized with the window.
void add_call_ui_plugins(ecs::App& app);

template <class Seen>
class CallWindowTest : public event_loop_bridge::testing::RealWindowTest<Seen> {
 protected:
  // Opens the undecorated window titled `title` with everything the call UI
  // needs below it. False when the test is skipped.
  bool open_call_window(const std::string& title) {
    add_windowless_defaults(this->app);
    this->open_window(title, false);
    if (this->IsSkipped()) return false;
    add_call_window_plugins(this->app);
    return true;
  }
  // The call UI on the call surface, sized with the window.
  void add_call_ui() { add_call_ui_plugins(this->app); }
};

}  // namespace call::testing
