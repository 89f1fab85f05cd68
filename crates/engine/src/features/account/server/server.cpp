#include "quon_engine/features/account/server/server.hpp"

#include <optional>

#include "base/check.hpp"
#include "base/log.hpp"
#include "quon_engine/features/account/media.hpp"
#include "client_transport/catalogue.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/account/server/ops.hpp"
#include "quon_engine/features/account/server/member.hpp"
#include "quon_engine/features/account/server/message.hpp"
#include "quon_engine/features/account/server/role.hpp"
#include "quon_engine/features/account/server/settings.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::account::server {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
namespace ce = ::quon_engine::features::common::event;
using client_transport::catalogue::SessionWords;
using resources::queue::EventQueue;

base::log::Logger& log_at(std::string_view module) { return base::log::get(module); }

constexpr std::string_view JOIN_MODULE = "quon_engine::features::account::server::join";

// The server identifiers of the stored server profiles, in the registry's
// order; entities of the list without a profile are skipped.
std::vector<std::uint64_t> stored_servers(const rp::ProtocolRegistry& registry,
                                          const ecs::Query<const rp::entity::StoredServerProfile&>& profiles) {
  std::vector<std::uint64_t> out;
  for (ecs::Entity e : registry.kind_list(rp::KIND_SERVER_PROFILE)) {
    if (auto p = profiles.get(e)) out.push_back(fp::server::profile::ServerProfile::wrap(p->record).server_id());
  }
  return out;
}

}  // namespace

// ---- join by invite

namespace join {

void handle_server_join_by_invite(
    ecs::On<ce::ServerJoinByInviteIntent>,
    ecs::Single<ecs::Ref<fp::state::view::server::invite::ServerJoinByInviteFormState>,
                ecs::With<common::shell::AppShell>>
        form,
    SessionParam session, ecs::Res<rp::ProtocolRegistry> registry,
    ecs::Query<const rp::entity::StoredServerProfile&> profiles, ecs::ResMut<PendingInviteServerSelection> pending,
    client_transport::Outbound out) {
  using Request = fp::events::server::join_by_invite::ServerJoinByInviteRequest;
  const SessionWords words = SessionWords::of(*session.get());
  const std::uint64_t invite = form.get()->invite_id();
  if (!words.signed_in() || invite == 0) {
    log_at(JOIN_MODULE).warn("server join-by-invite with no identity/code; ignored");
    return;
  }
  const auto servers = stored_servers(*registry, profiles);
  PendingInviteServerSelection next;
  next.known.insert(servers.begin(), servers.end());
  next.request_id = out.send([&](std::uint64_t id) { return Request::new_(id, words.session, words.account, invite); });
  *pending = std::move(next);
}

void handle_server_join_by_invite_response(
    ecs::On<fp::events::server::join_by_invite::ServerJoinByInviteRequest> reply,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredServerProfile&> profiles,
    ecs::ResMut<PendingInviteServerSelection> pending, ecs::ResMut<EventQueue> queue, ecs::Commands commands) {
  const std::uint16_t code = reply->view().raw_error_code();
  if (code != 0) log_at(JOIN_MODULE).warn("server join-by-invite failed: {}", op::error_name(code));
  const PendingInviteServerSelection& held = pending.bypass_change_detection();
  if (held.request_id == 0 || reply->view().request_id() != held.request_id) {
    queue->push_state_updated(ops::SERVER_SUBJECT);
    return;
  }
  if (code == 0 && !held.selected) {
    const auto servers = stored_servers(*registry, profiles);
    std::optional<std::uint64_t> chosen;
    if (held.known.empty()) {
      // With nothing known the new server cannot be told from earlier ones
      // whose listing had not arrived: only a lone profile is taken.
      if (servers.size() == 1) chosen = servers.front();
    } else {
      for (std::uint64_t s : servers) {
        if (!held.known.contains(s)) {
          chosen = s;
          break;
        }
      }
    }
    if (chosen) {
      commands.trigger(ce::ServerSelected{{}, *chosen});
    } else {
      log_at(JOIN_MODULE).warn("invite join succeeded but its ordered server profile was not available");
    }
  }
  pending->reset();
  queue->push_state_updated(ops::SERVER_SUBJECT);
}

void handle_server_member_joined(ecs::On<fp::events::server::member_joined::ServerMemberJoined> push,
                                 SessionParam session, ecs::ResMut<PendingInviteServerSelection> pending,
                                 ecs::Commands commands) {
  const PendingInviteServerSelection& held = pending.bypass_change_detection();
  if (held.request_id == 0 || held.selected) return;
  if (push->account_id() != SessionWords::of(*session.get()).account) return;
  pending->selected = true;
  commands.trigger(ce::ServerSelected{{}, push->server_id()});
}

}  // namespace join

// ---- channel watch reply and deletions

namespace channel::watch {

void handle_server_channel_watch_response(
    ecs::On<fp::events::server::channel::watch::request::ServerChannelWatchRequest> reply,
    ecs::Single<ecs::Mut<fp::state::app::dashboard::DashboardView>,
                ecs::Mut<fp::state::view::server::query::ServerQueryFormState>, ecs::With<common::shell::AppShell>>
        shell) {
  if (reply->view().raw_error_code() == 0) return;
  const std::uint64_t channel = reply->channel_id();
  auto& [view, query] = shell.get();
  if (view.get().selected_channel_id() == channel) view->set_selected_channel_id(0);
  if (query.get().channel_id() == channel) query->set_channel_id(0);
}

}  // namespace channel::watch


namespace pushes {

template <class Push, std::uint32_t Subject>
void announce(ecs::On<Push>, ecs::ResMut<EventQueue> queue) {
  queue->push_state_updated(Subject);
}

void on_server_channel_deleted(ecs::On<fp::events::server::channel::deleted::ServerChannelDeleted> push,
                               ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                               ecs::Commands commands) {
  // Removes the entry, its channel index and despawns the entity.
  registry->remove_server_channel(commands, push->channel_id());
  queue->push_state_updated(ops::CHANNEL_SUBJECT);
}

void on_server_category_deleted(ecs::On<fp::events::server::category::deleted::ServerCategoryDeleted> push,
                                ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                                ecs::Commands commands) {
  registry->remove_and_despawn(commands, rp::KIND_SERVER_CATEGORY, push->category_id());
  queue->push_state_updated(ops::CATEGORY_SUBJECT);
}

void on_server_theme_deleted(ecs::On<fp::events::server::theme::deleted::ServerThemeDeleted> push,
                             ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue,
                             ecs::Commands commands) {
  registry->remove_and_despawn(commands, rp::KIND_SERVER_THEME, push->theme_id());
  queue->push_state_updated(ops::THEME_SUBJECT);
}

}  // namespace pushes

// ---- pins and reactions

namespace channel::message {

constexpr std::string_view REACTION_GET_MODULE = "quon_engine::features::account::server::channel::message::reaction::get";

void on_server_message_pin_created(
    ecs::On<fp::events::server::message::pin::created::ServerMessagePinCreated> push,
    ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<resources::pin::list::PinListRequests> pins,
    ecs::Commands commands) {
  using fp::server::message::pin::ServerMessagePin;
  const std::uint64_t channel = push->channel_id();
  const std::uint64_t message = push->message_id();
  auto pin = ServerMessagePin::parse(ServerMessagePin::new_(message, channel, push->first(), push->second()).bytes());
  QUON_CHECK(pin.ok(), "locally constructed pin is valid");
  registry->store<rp::entity::StoredServerPinnedMessage>(commands, pin.value().view());
  pins->note_pin(channel, message);
}

void on_server_message_pin_deleted(ecs::On<fp::events::server::message::pin::deleted::ServerMessagePinDeleted> push,
                                   ecs::ResMut<rp::ProtocolRegistry> registry, ecs::Commands commands) {
  registry->remove_server_pinned_message(commands, push->message_id());
}

void handle_message_reaction_get_response(
    ecs::On<fp::events::server::message::reaction::get::MessageReactionGetRequest> reply,
    ecs::ResMut<rp::ProtocolRegistry> registry, ecs::ResMut<EventQueue> queue, ecs::Commands commands) {
  using Reply = fp::events::server::message::reaction::get::MessageReactionGetRequest;
  const std::uint16_t code = reply->view().raw_error_code();
  if (code != 0) {
    log_at(REACTION_GET_MODULE).warn("message reaction get failed: {}", op::error_name(code));
    return;
  }
  auto checked = Reply::parse(reply->view().shared());
  QUON_CHECK(checked.ok(), "validated reaction response remains valid");
  registry->store<rp::entity::StoredMessageReaction>(commands, checked.value().view());
  queue->push_state_updated(ops::REACTION_SUBJECT);
}

void handle_message_reaction_event(
    ecs::On<fp::messaging::message::reaction::event::MessageReactionEvent> event,
    ecs::Single<ecs::Ref<fp::state::app::dashboard::DashboardView>, ecs::With<common::shell::AppShell>> dashboard,
    SessionParam session, client_transport::Outbound out) {
  using Request = fp::events::server::message::reaction::get::MessageReactionGetRequest;
  const SessionWords words = SessionWords::of(*session.get());
  const std::uint64_t message = event->message_id();
  if (!words.signed_in() || message == 0) return;
  const auto& view = *dashboard.get();
  const std::uint64_t channel = event->channel_id();
  if (channel != view.selected_channel_id()) return;
  out.send([&](std::uint64_t id) {
    return Request::new_(id, words.session, words.account, view.selected_server_id(), channel, message);
  });
}

}  // namespace channel::message

// ---- the plugin

namespace {

template <class Rows>
void add(ecs::App& app) {
  ops::add_rows<Rows>(app);
}

}  // namespace

void ServerPlugin::build(ecs::App& app) {
  namespace se = fp::events::server;
  app.init_resource<join::PendingInviteServerSelection>();
  app.init_resource<member::AccountTimeouts>();
  app.init_resource<settings::SettingsRequests>();
  ::quon_engine::features::account::media::add_server_media(app);
  ::quon_engine::features::account::media::add_channel_attachments(app);

  add<ops::MembershipRows>(app);
  add<ops::ProfileRows>(app);
  add<ops::CreateJoinRows>(app);
  app.add_observer<&join::handle_server_join_by_invite>();
  app.add_observer<&join::handle_server_join_by_invite_response>();
  app.add_observer<&join::handle_server_member_joined>();
  member::add_observers(app);
  app.add_systems(ecs::Update, ecs::system<&member::expire_timeouts>().run_if<&member::holds_timeouts>());
  add<ops::InviteRows>(app);
  add<ops::ChannelRows>(app);
  app.add_observer<&channel::watch::handle_server_channel_watch_response>();
  channel::message::add_observers(app);
  add<ops::PinRows>(app);
  add<ops::ReactionRows>(app);
  app.add_observer<&op::handle_intent<ops::ReactionGet>>();
  app.add_observer<&channel::message::handle_message_reaction_get_response>();
  app.add_observer<&channel::message::handle_message_reaction_event>();
  add<ops::CategoryRows>(app);
  role::add_observers(app);
  add<ops::ManifestRows>(app);
  add<ops::StatsRows>(app);
  add<ops::ThemeRows>(app);
  settings::add_observers(app);

  app.add_observer<&pushes::announce<se::created::ServerCreated, ops::SERVER_SUBJECT>>();
  app.add_observer<&pushes::announce<se::profile::updated::ServerProfileUpdated, ops::SERVER_SUBJECT>>();
  app.add_observer<&pushes::announce<se::channel::created::ServerChannelCreated, ops::CHANNEL_SUBJECT>>();
  app.add_observer<&pushes::announce<se::channel::updated::ServerChannelUpdated, ops::CHANNEL_SUBJECT>>();
  app.add_observer<&pushes::on_server_channel_deleted>();
  app.add_observer<&channel::message::on_server_message_pin_created>();
  app.add_observer<&channel::message::on_server_message_pin_deleted>();
  app.add_observer<&pushes::announce<se::category::created::ServerCategoryCreated, ops::CATEGORY_SUBJECT>>();
  app.add_observer<&pushes::announce<se::category::updated::ServerCategoryUpdated, ops::CATEGORY_SUBJECT>>();
  app.add_observer<&pushes::on_server_category_deleted>();
  role::add_push_observers(app);
  app.add_observer<&pushes::announce<se::theme::created::ServerThemeCreated, ops::THEME_SUBJECT>>();
  app.add_observer<&pushes::announce<se::theme::updated::ServerThemeUpdated, ops::THEME_SUBJECT>>();
  app.add_observer<&pushes::on_server_theme_deleted>();
  app.add_observer<&pushes::announce<se::invite::created::ServerInviteCreated, ops::INVITE_SUBJECT>>();
}

}  // namespace quon_engine::features::account::server
