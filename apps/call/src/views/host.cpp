/*
 * Keeps one screen mounted under each host panel and swaps it when the connection or call state
 * asks for another. A parent carrying PendingCallRoot gets a panel whose ScreenHost component
 * records the spawned root and the screen it shows. Later state changes are compared with that
 * record, and a difference spawns the new root, despawns the old one and rewrites the record. The
 * rewrite also counts as a change, which makes the painting step recompute the panel's background.
 */
#include "call/views/host.hpp"

#include <array>
#include <utility>

#include "screens/connect/view.hpp"
#include "screens/precall/view.hpp"
#include "quon_call_engine/state/session.hpp"
#include "screens/incall/root.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace call::views {

namespace {

using ::fenk_protocol::entity::state::app::call::CallStatus;
using ::fenk_protocol::entity::state::app::connection::ConnectionStatus;
using vorla_framework::world::ui_layout::flow::FlowLength;

}  // namespace

// The connection outranks the call: a call still marked InCall while the connection is not
// Connected gives Connect. A null call gives Precall once connected; a null connection is passed
// on for connection_status to judge.
HostedScreen choose_screen(const ConnectionState* connection, const CallSessionState* call) {
  if (quon_call_engine::state::session::connection_status(connection) != ConnectionStatus::Connected) {
    return HostedScreen::Connect;
  }
  if (call != nullptr && call->status() == CallStatus::InCall) return HostedScreen::InCall;
  return HostedScreen::Precall;
}

ecs::Entity spawn_screen_root(ecs::Commands& commands, HostedScreen screen) {
  switch (screen) {
    case HostedScreen::Connect: return connect::spawn_connect_root(commands);
    case HostedScreen::Precall: return precall::spawn_precall_root(commands);
    // InCall leaves the switch so that the function ends in a return on every path.
    case HostedScreen::InCall: break;
  }
  return quon_call_ui::active::spawn_incall_root(commands);
}

void mount_call_roots(ecs::Query<ecs::Entity, ecs::Added<PendingCallRoot>> pending,
                      ecs::Query<ecs::Opt<const ConnectionState&>, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>>
                          shell,
                      ecs::Res<vorla_framework::widgets::theme::Theme> theme, ecs::Commands commands) {
  if (pending.is_empty()) return;
  // Without an AppShell entity there is no state to read, so the host starts on Connect.
  HostedScreen choice = HostedScreen::Connect;
  if (auto first = shell.begin(); first != shell.end()) {
    auto [connection, call] = *first;
    choice = choose_screen(connection ? &*connection : nullptr, call ? &*call : nullptr);
  }
  namespace panel = vorla_framework::world::panel;
  for (const ecs::Entity parent : pending) {
    const ecs::Entity root = spawn_screen_root(commands, choice);
    panel::NativePanel host = panel::new_panel();
    // Filled here with the same function the painting step uses, so the panel is spawned with the
    // background that step would compute.
    host.surface.fills = host_fills(choice, *theme);
    host.flow.width = FlowLength::percent(1.0F);
    host.flow.height = FlowLength::percent(1.0F);
    const ecs::Entity panel_entity = std::move(host).set_child(root).spawn(commands);
    // The root is kept beside the screen because a later switch needs it to despawn the old tree.
    commands.entity(panel_entity).insert(ScreenHost{root, choice});
    commands.entity(parent).add_child(panel_entity);
    commands.entity(parent).remove<PendingCallRoot>();
  }
}

void sync_screen_host(ecs::Query<ecs::Opt<ecs::Ref<ConnectionState>>, ecs::Opt<ecs::Ref<CallSessionState>>,
                                 ecs::With<AppShell>>
                          shell,
                      ecs::Query<ecs::Entity, const ScreenHost&> hosts, ecs::Commands commands) {
  auto first = shell.begin();
  if (first == shell.end()) return;
  auto [connection, call] = *first;
  // The choice depends on these two components alone, so an update in which neither changed cannot
  // call for another screen.
  const bool changed = (connection && connection->is_changed()) || (call && call->is_changed());
  if (!changed) return;
  const HostedScreen choice =
      choose_screen(connection ? &connection->get() : nullptr, call ? &call->get() : nullptr);
  for (auto [entity, host] : hosts) {
    // Most state changes keep the same screen; skipping them leaves the mounted tree, and what it
    // holds, in place.
    if (host.screen == choice) continue;
    const ecs::Entity root = spawn_screen_root(commands, choice);
    commands.entity(host.root).despawn();
    const std::array<ecs::Entity, 1> children{root};
    commands.entity(entity).replace_children(children);
    // Must name the new root: with the old record left, the next switch would despawn the wrong
    // entity and this one would be rebuilt on the next state change.
    commands.entity(entity).insert(ScreenHost{root, choice});
  }
}

std::vector<reactive_render::surface::ReactivePaint> host_fills(HostedScreen screen,
                                                                 const vorla_framework::widgets::theme::Theme& theme) {
  // The in-call background is the theme's screen surface variant; one that
  // lets anything through still needs the host's.
  if (screen == HostedScreen::InCall && theme.screens.surface_variant.a >= 1.0F) return {};
  // A temporary panel serves only to turn the theme's background colour into a fill list.
  return vorla_framework::world::panel::set_fill_color(vorla_framework::world::panel::new_panel(),
                                                       vorla_framework::world::panel::linear_color(theme.background))
      .surface.fills;
}

void paint_screen_host(ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                       ecs::Query<ecs::Ref<ScreenHost>, ecs::Mut<reactive_render::surface::ReactiveSurface>> hosts) {
  for (auto [host, surface] : hosts) {
    // The fills depend on the theme and the hosted screen only, so either change is enough to
    // recompute them.
    if (!theme.is_changed() && !host.is_changed()) continue;
    std::vector<reactive_render::surface::ReactivePaint> fills = host_fills(host->screen, *theme);
    // Compared through the bypass so that looking does not mark the surface changed; it is marked
    // only when the fills differ.
    if (!(surface.bypass_change_detection().fills == fills)) surface.get_mut().fills = std::move(fills);
  }
}

}  // namespace call::views
