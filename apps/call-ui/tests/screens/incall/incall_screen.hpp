/*
 * Installs the call UI in a headless app for each test, mounts the screen and reads its entities
 * back. Three observers append what the screen triggers to one Calls resource, so a test acts and
 * then reads calls(). SetUp registers them before a test body can mount anything. Session state
 * goes the other way: set_session puts it on the shell entity, and a screen already mounted shows
 * it after the next app.update().
 */
#pragma once
// The in-call screen mounted by the screen host in a headless world, with
// the commands, device listings and panel requests it sent kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "../screens_app.hpp"
#include "screens/incall/view.hpp"
#include "screens/incall/menu.hpp"
#include "screens/incall/tile.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/theme_menu/presets.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/world/popover/popover.hpp"

// Shared by the in-call test files as one fixture: GoogleTest holds a
// suite's tests to one fixture class across the files.
namespace call::views {

namespace active = ::quon_call_ui::active;
using quon_call_engine::state::session::InCallCommand;
using testing::ScreensApp;
using vorla_framework::world::text::LabelValue;
namespace cs = ::fenk_protocol::entity::state::app::call::session;
using ImageHandle = active::ImageHandle;
using active::CallSessionParticipant;

// Nothing here clears these, so a test interested in one action compares with what was there
// before it.
struct Calls {
  std::vector<InCallCommand> commands;
  int device_listings = 0;
  std::vector<std::pair<ecs::Entity, bool>> panel_requests;
};
inline void keep_panel_request(ecs::On<vorla_framework::world::popover::SetAnchoredPanelOpen> e, ecs::ResMut<Calls> calls) {
  calls->panel_requests.emplace_back(e->target, e->open);
}
inline void keep_incall(ecs::On<InCallCommand> c, ecs::ResMut<Calls> calls) { calls->commands.push_back(c.event()); }
inline void count_listing(ecs::On<quon_engine::features::common::event::CallDevicesUpdateIntent>, ecs::ResMut<Calls> calls) {
  ++calls->device_listings;
}

namespace bridge = ::vorla_framework::video::bridge;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using ImageStore = ecs::std_plugins::Assets<ecs::std_plugins::Image>;

class InCallScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.app.add_plugins(quon_call_ui::CallUiPlugin{});
    // The observers take Calls as a mutable resource, so it must exist before the first event
    // reaches them.
    app.app.init_resource<Calls>();
    app.app.add_observer<&keep_incall>();
    app.app.add_observer<&count_listing>();
    app.app.add_observer<&keep_panel_request>();
  }
  // A second call adds another root beside the first, and with() then finds the entities of both.
  ecs::Entity mount() { return app.mount(HostedScreen::InCall); }
  const active::InCallParts& parts(ecs::Entity root) { return app.get<active::InCallParts>(root); }
  std::string label(ecs::Entity e) { return app.get<LabelValue>(e).text; }
  // Reads the entity's own display only: a child of a container set to None still counts as laid
  // out.
  bool laid_out(ecs::Entity e) {
    return app.get<vorla_framework::world::ui_layout::flow::UiFlow>(e).display !=
           vorla_framework::world::ui_layout::flow::FlowDisplay::None;
  }
  // Empty while nothing is mounted. A control bar rebuild despawns the old child, so ask again
  // after an update.
  std::optional<ecs::Entity> mounted(ecs::Entity host) { return app.get<active::MountedChild>(host).child; }
  template <class C>
  std::vector<ecs::Entity> with() {
    std::vector<ecs::Entity> out;
    for (ecs::Entity e : app.world().query<ecs::Entity, ecs::With<C>>()) out.push_back(e);
    return out;
  }
  const Calls& calls() { return app.world().resource<Calls>(); }
  // `code` is the raw id, not the text shown: 0 is displayed as 11111111, 1 as 11111112. Omitting
  // `tiles` leaves the session with none.
  void set_session(std::uint64_t code, std::vector<cs::CallSessionTile> tiles = {}) {
    auto s = cs::CallSessionState::default_();
    s.set_call_id(code);
    s.set_entries(tiles);
    app.world().insert(app.shell, s);
  }

  // Must stay declared above `app`: members initialise in declaration order, and the reference
  // binds to what this pointer holds.
  std::unique_ptr<ScreensApp> holder = std::make_unique<ScreensApp>();
  ScreensApp& app = *holder;
};

}  // namespace call::views
