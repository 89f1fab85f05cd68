#pragma once
// The connect screen: a card with a title, host, port and certificate hash
// fields, a connect button and two message lines (invalid endpoint,
// connection failure).
//
// A press checks the entry (host not blank, port 1..65535 after trimming;
// the hash is optional), writes it to the app shell's `ConnectView` and
// triggers `ConnectRequest`; a bad entry logs "connect: no endpoint entered
// — nothing to dial" and shows the invalid-endpoint line. The button and the
// failure line follow `ConnectionState`'s status:
//   Idle       "CONNECT"          enabled   failure hidden
//   Connecting "CONNECTING…"      disabled  failure hidden
//   Connected  "CONNECTED"        enabled   failure hidden
//   Failed     "CONNECT"          enabled   "Connection failed — host:port"
// (a status byte past Failed reads as Idle: `session::connection_status`).
// Texts come from the catalogue resolved when the screen was mounted.
//
// build.cpp mounts the screen, actions.cpp holds the press, project.cpp
// follows the status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace call::views::connect {

using ConnectView = ::fenk_protocol::entity::state::view::connect::ConnectView;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;
using ConnectionStatus = ::fenk_protocol::entity::state::app::connection::ConnectionStatus;
using AppShell = ::quon_engine::features::common::shell::AppShell;

// The port the screen shows when the stored one is 0.
inline constexpr std::uint16_t SHOWN_DEFAULT_PORT = 9433;
// The warning's log target.
inline constexpr std::string_view LOG_TARGET = "call::views::connect";

struct ConnectRoot {};

struct ConnectScreen {
  vorla_framework::l10n::Catalog texts;
  ecs::Entity host_field = ecs::Entity::PLACEHOLDER;
  ecs::Entity port_field = ecs::Entity::PLACEHOLDER;
  ecs::Entity cert_hash_field = ecs::Entity::PLACEHOLDER;
  ecs::Entity connect_button = ecs::Entity::PLACEHOLDER;
  ecs::Entity invalid_endpoint_label = ecs::Entity::PLACEHOLDER;
  ecs::Entity failure_label = ecs::Entity::PLACEHOLDER;
};

// Digits with one optional leading "+", 1..65535, after trimming white
// space; anything else gives 0.
std::uint16_t parse_port_text(std::string_view text);
// "host:port" of what the form holds; empty when the host is empty or not
// UTF-8.
std::string endpoint_text(const ConnectView* view);
// The hash as stored: 64 hex digits lower-cased (the pin is compared in
// lower case), anything else unchanged.
std::string pin_text(std::string_view hash);
// The button label's key for a connection status.
std::string_view button_key(ConnectionStatus status);
// The failure line: "connect.failure" naming `endpoint` while the status is
// Failed, empty otherwise.
std::string failure_text(const vorla_framework::l10n::Catalog& texts, ConnectionStatus status,
                         const std::string& endpoint);

ecs::Entity spawn_connect_root(ecs::Commands& commands);

void mount_connect_views(
    ecs::Query<ecs::Entity, ecs::With<ConnectRoot>, ecs::Without<ConnectScreen>> roots,
    ecs::Query<ecs::Opt<const ConnectView&>, ecs::Opt<const ConnectionState&>, ecs::With<AppShell>> shell,
    ecs::Res<vorla_framework::l10n::Localizations> localizations,
    ecs::Res<vorla_framework::l10n::LocalizationsConfig> config, ecs::Res<vorla_framework::widgets::theme::Theme> theme,
    ecs::Res<vorla_framework::widgets::icon::IconFamily> icons,
    ecs::ResMut<ecs::std_plugins::Assets<ecs::std_plugins::Mesh>> meshes, ecs::Commands commands);

void project_connection(
    ecs::Query<const ConnectionState&, ecs::With<AppShell>, ecs::Changed<ConnectionState>> changed,
    ecs::Query<const ConnectView&, ecs::With<AppShell>> views, ecs::Query<const ConnectScreen&> screens,
    ecs::Query<ecs::Mut<vorla_framework::world::text::LabelValue>> labels,
    ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays, ecs::Commands commands);

void connect_requested(ecs::On<vorla_framework::widgets::button::ButtonActivated> event,
                       ecs::Query<const ConnectScreen&> screens,
                       ecs::Query<const vorla_framework::widgets::field::TextValue&> values,
                       ecs::Query<ecs::Mut<ConnectView>, ecs::With<AppShell>> views,
                       ecs::Query<ecs::Mut<vorla_framework::world::display::DisplayValue>> displays,
                       ecs::Commands commands);

}  // namespace call::views::connect
