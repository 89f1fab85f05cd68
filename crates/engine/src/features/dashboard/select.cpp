/*
 * Handles server and channel selection on the dashboard and wires up the observers of the whole
 * feature. Selecting a server clears the channel and asks for the server's channels and roles. The
 * channel list answer then leads to an automatic channel selection, and the role list answer to
 * one member request per role. Selecting a channel moves the watch over, requests its pins and
 * asks for its messages. The selected ids live in the dashboard view and are mirrored in the query
 * form, so both are written together.
 */
#include "quon_engine/features/dashboard/select.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

#include <optional>
#include <vector>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/dashboard/collapse.hpp"
#include "quon_engine/features/dashboard/fetch.hpp"
#include "quon_engine/features/dashboard/prompt.hpp"

namespace quon_engine::features::dashboard::select {

QUON_LOG_TARGET("quon_engine::features::dashboard::select")

using client_transport::catalogue::SessionWords;

void cascade_role_members(
    ecs::On<fenk_protocol::entity::events::server::role::list::ServerRoleListRequest>,
    ecs::Single<const DashboardView&, const ServerQueryFormState&, ecs::With<common::shell::AppShell>> shell,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session, ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerRole&> roles, client_transport::Outbound out) {
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  const auto& [view, query] = shell.get();
  const std::uint64_t server = view.selected_server_id();
  // A server id of 0 means that nothing is selected, so there are no roles to follow up.
  if (server == 0) return;
  const std::uint32_t limit = query.list_limit();
  std::vector<std::uint64_t> role_ids;
  for (ecs::Entity e : registry->group(resources::protocol::Group::RolesByServer, server)) {
    if (auto role = roles.get(e)) {
      role_ids.push_back(fenk_protocol::entity::server::role::ServerRole::wrap(role->record).role_id());
    }
  }
  // One request goes out per stored role, all with the same limit from the query form. Four roles
  // mean four requests.
  for (std::uint64_t role : role_ids) {
    out.send([&](std::uint64_t id) {
      return client_transport::catalogue::role_members_list(id, words, server, role, limit);
    });
  }
}

void handle_dashboard_server_selected(
    ecs::On<common::event::ServerSelected> selected,
    ecs::Single<ecs::Mut<DashboardView>, ecs::Mut<ServerQueryFormState>, ecs::With<common::shell::AppShell>> state,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session,
    client_transport::Outbound out, ecs::Commands commands) {
  const SessionWords words = SessionWords::of(*session.get());
  auto& [view, query] = state.get();
  // The old ids are copied before the view is overwritten below, because the unwatch request must
  // name the channel being left.
  const std::uint64_t shown_server = view.get().selected_server_id();
  const std::uint64_t shown_channel = view.get().selected_channel_id();
  if (words.signed_in() && shown_server != 0 && shown_channel != 0) {
    out.send([&](std::uint64_t id) {
      return client_transport::catalogue::channel_unwatch(id, words, shown_server, shown_channel);
    });
  }
  view->set_selected_server_id(selected->server_id);
  // The channel belongs to the previous server, so it is cleared. The 0 is also what lets
  // select_first_channel pick one when the channel list arrives.
  view->set_selected_channel_id(0);
  query->set_server_id(selected->server_id);
  query->set_channel_id(0);
  // Triggered after the query form holds the new server id, since these intents carry no id
  // themselves.
  commands.trigger(common::event::ServerChannelListIntent{});
  commands.trigger(common::event::ServerRoleListIntent{});
}

void select_first_server(
    ecs::On<fenk_protocol::entity::events::account::server::list::AccountServersListRequest> answer,
    ecs::Single<ecs::Ref<DashboardView>, ecs::With<common::shell::AppShell>> view,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerProfile&> profiles, ecs::Commands commands) {
  // An existing selection wins, so a repeated server list does not move the user elsewhere. A
  // failed answer selects nothing.
  if (answer->view().raw_error_code() != 0 || view.get()->selected_server_id() != 0) return;
  for (ecs::Entity e : registry->kind_list(resources::protocol::KIND_SERVER_PROFILE)) {
    if (auto p = profiles.get(e)) {
      const std::uint64_t server = fenk_protocol::entity::server::profile::ServerProfile::wrap(p->record).server_id();
      // Goes through the same event as a user's choice, so the view, the query form and the
      // follow-up lists are handled in one place. The return stops at the first profile that can
      // be read.
      commands.trigger(common::event::ServerSelected{{}, server});
      return;
    }
  }
}

void select_first_channel(
    ecs::On<fenk_protocol::entity::events::server::channel::list::ServerChannelListRequest> answer,
    ecs::Single<ecs::Ref<DashboardView>, ecs::With<common::shell::AppShell>> view,
    ecs::Res<resources::protocol::ProtocolRegistry> registry,
    ecs::Query<const resources::protocol::entity::StoredServerChannel&> channels, ecs::Commands commands) {
  // A channel flagged 0x01 is never chosen first; one flagged 0x40 only when
  // every candidate is.
  constexpr std::uint64_t NEVER_FIRST = 0x01;
  constexpr std::uint64_t FLAGGED = 0x40;
  const auto& shown = *view.get();
  const std::uint64_t server = shown.selected_server_id();
  // A channel already selected is left alone when the list arrives again.
  if (server == 0 || answer->view().raw_error_code() != 0 || shown.selected_channel_id() != 0) return;
  // With flags 0x01, 0x40 and 0x00 in list order, the first channel is skipped, the second becomes
  // the fallback, and the third is taken and ends the loop. With only 0x01 and 0x40 the fallback
  // is chosen, and with 0x01 alone no event is triggered.
  std::optional<std::uint64_t> first, unflagged;
  for (ecs::Entity e : registry->channels_of(server)) {
    auto c = channels.get(e);
    if (!c) continue;
    const auto channel = fenk_protocol::entity::server::channel::ServerChannel::wrap(c->record);
    if ((channel.flags() & NEVER_FIRST) != 0) continue;
    if (!first) first = channel.channel_id();
    if ((channel.flags() & FLAGGED) == 0) {
      unflagged = channel.channel_id();
      break;
    }
  }
  if (const auto chosen = unflagged ? unflagged : first) commands.trigger(common::event::ChannelSelected{{}, *chosen});
}

void handle_dashboard_channel_selected(
    ecs::On<common::event::ChannelSelected> selected,
    ecs::Single<ecs::Mut<DashboardView>, ecs::Mut<ServerQueryFormState>, ecs::With<common::shell::AppShell>> state,
    ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> session,
    client_transport::Outbound out,
    ecs::Res<resources::protocol::ProtocolRegistry> registry, ecs::ResMut<resources::pin::list::PinListRequests> pins,
    ecs::Commands commands) {
  namespace catalogue = client_transport::catalogue;
  const SessionWords words = SessionWords::of(*session.get());
  const std::uint64_t channel = selected->channel_id;
  // Returns before any state is touched, so the view keeps its earlier channel while signed out.
  // Server selection differs: it updates the view even then and only skips the unwatch.
  if (!words.signed_in()) {
    // Requests with zero session words would go out under nobody's name.
    log().info("channel selection ignored: no signed-in account (channel {})", channel);
    return;
  }
  auto& [view, query] = state.get();
  const std::uint64_t server = view.get().selected_server_id();
  const std::uint64_t previous = view.get().selected_channel_id();
  // Choosing the channel that is already shown sends no unwatch, but the watch, the pin listing
  // and the message listing are still requested again.
  if (previous != 0 && previous != channel) {
    out.send([&](std::uint64_t id) { return catalogue::channel_unwatch(id, words, server, previous); });
  }
  out.send([&](std::uint64_t id) { return catalogue::channel_watch(id, words, server, channel); });
  // The value returned by send identifies this listing to the pin tracker, so begin can only
  // follow it. The tracker also receives the pinned ids stored at this moment, next to the
  // channel.
  const std::uint64_t listing =
      out.send([&](std::uint64_t id) { return catalogue::pinned_message_list(id, words, server, channel); });
  pins->begin(listing, channel, registry->pinned_message_ids(channel));
  view->set_selected_channel_id(channel);
  query->set_channel_id(channel);
  commands.trigger(common::event::ServerChannelMessageListIntent{});
}

template <class Connection>
void forget_pin_listings(ecs::On<Connection>, ecs::ResMut<resources::pin::list::PinListRequests> pins) {
  // Looks at the map without marking the resource as changed, so observers of changes are not
  // woken when there is nothing to clear.
  if (pins.bypass_change_detection().by_channel.empty()) return;
  pins->clear();
}

}  // namespace quon_engine::features::dashboard::select

namespace quon_engine::features::dashboard {

// Observers run only if they are registered here or in the two helpers called below.
// forget_pin_listings is added once per connection event type, so pending pin listings are dropped
// both when a connection is established and when it fails.
void DashboardPlugin::build(ecs::App& app) {
  app.add_observer<&select::handle_dashboard_server_selected>();
  app.add_observer<&select::handle_dashboard_channel_selected>();
  app.add_observer<&fetch::handle_global_topics_list>();
  app.add_observer<&select::cascade_role_members>();
  prompt::add_observers(app);
  app.add_observer<&collapse::handle_category_collapse_toggled>();
  app.add_observer<&fetch::fetch_on_messages_listed>();
  app.add_observer<&fetch::fetch_on_members_listed>();
  app.add_observer<&select::select_first_server>();
  app.add_observer<&select::select_first_channel>();
  app.add_observer<&select::forget_pin_listings<common::event::ConnectionEstablished>>();
  app.add_observer<&select::forget_pin_listings<common::event::ConnectionFailed>>();
  voice::add_voice_rooms(app);
}

}  // namespace quon_engine::features::dashboard
