#pragma once
// The screen host: the node that holds the current screen's root and swaps
// it when the screen chosen from the app shell's records changes.
//
//   connection status not Connected (or no ConnectionState)  -> Connect
//   Connected and the call status InCall                       -> InCall
//   Connected otherwise (or no CallSessionState)               -> Precall
//
// A swap despawns the old root with everything below and builds a new one;
// nothing is kept for later. `ViewsPlugin` registers the host and the
// connect and pre-call screens: five global observers, and seven systems in
// Update after the engine's Sync set (the three projections carry the
// skip-when-unchanged mark).

#include <cstdint>
#include <string>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace call::views {

// On the entity the host is to be mounted under; removed once it is.
struct PendingCallRoot {};

enum class HostedScreen : std::uint8_t { Connect = 0, Precall = 1, InCall = 2 };

// On the host panel: its only child, the current screen root, and what it
// shows. Written only whole.
struct ScreenHost {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  HostedScreen screen = HostedScreen::Connect;
};

using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;
using CallSessionState = ::fenk_protocol::entity::state::app::call::session::CallSessionState;
using AppShell = ::quon_engine::features::common::shell::AppShell;

HostedScreen choose_screen(const ConnectionState* connection, const CallSessionState* call);

// Queues the root of `screen` and returns it (reserved at once).
ecs::Entity spawn_screen_root(ecs::Commands& commands, HostedScreen screen);

void mount_call_roots(ecs::Query<ecs::Entity, ecs::Added<PendingCallRoot>> pending,
                      ecs::Query<ecs::Opt<const ConnectionState&>, ecs::Opt<const CallSessionState&>, ecs::With<AppShell>>
                          shell,
                      ecs::Res<vorla_framework::widgets::theme::Theme> theme, ecs::Commands commands);

void sync_screen_host(ecs::Query<ecs::Opt<ecs::Ref<ConnectionState>>, ecs::Opt<ecs::Ref<CallSessionState>>,
                                 ecs::With<AppShell>>
                          shell,
                      ecs::Query<ecs::Entity, const ScreenHost&> hosts, ecs::Commands commands);

// What the host panel paints behind its screen: the theme's background
// behind the connect and pre-call screens, and nothing behind the in-call
// screen while that paints its own opaque background over the whole window
// (a hidden full-window layer is a whole extra window of pixels per frame on
// a software GPU).
std::vector<reactive_render::surface::ReactivePaint> host_fills(HostedScreen screen,
                                                                 const vorla_framework::widgets::theme::Theme& theme);

// Keeps each host panel's paint to `host_fills` when its screen or the
// theme changes.
void paint_screen_host(ecs::Res<vorla_framework::widgets::theme::Theme> theme,
                       ecs::Query<ecs::Ref<ScreenHost>, ecs::Mut<reactive_render::surface::ReactiveSurface>> hosts);

class ViewsPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "call::views::ViewsPlugin"; }
};

}  // namespace call::views
