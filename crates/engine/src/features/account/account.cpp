#include "quon_engine/features/account/account.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.hpp"
#include "client_transport/catalogue.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "quon_engine/features/account/friends.hpp"
#include "quon_engine/features/account/media.hpp"
#include "quon_engine/features/account/op.hpp"
#include "quon_engine/features/account/ops.hpp"
#include "quon_engine/features/account/profile/fetch.hpp"
#include "quon_engine/features/sets.hpp"

namespace quon_engine::features::account {

namespace {

namespace fp = ::fenk_protocol::entity;
namespace rp = ::quon_engine::resources::protocol;
namespace ev = ::quon_engine::features::common::event;
using client_transport::catalogue::SessionWords;
using fp::account::session::AccountSessionState;
using resources::queue::EventQueue;

using SessionParam = ecs::Single<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>>;

}  // namespace

// ---- the row builders (ops.hpp)

namespace ops {

ProfileUpdate::Request ProfileUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, {}, {}, form.media_value());
  r.set_display_name_image(form.display_name_image());
  r.set_profile_text_image(form.profile_text_image());
  return r;
}
PresenceUpdate::Request PresenceUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.presence(), form.detail());
}
StatusUpdate::Request StatusUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, {});
  r.set_status_message_image(form.status_message_image());
  return r;
}
UsernameUpdate::Request UsernameUpdate::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, {});
  r.set_username_image(form.username_image());
  return r;
}
ThemeCreate::Request ThemeCreate::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  // The intent carries a record shaped like the request; its theme body is the tail.
  return Request::with_body(Request::new_(id, w.session, w.account), Request::wrap(intent.theme).body());
}
ThemeUpdate::Request ThemeUpdate::build(std::uint64_t id, SessionWords w, const Form&, const Intent& intent) {
  // The intent carries a record shaped like the request: its theme and body.
  const auto shaped = Request::wrap(intent.theme);
  return Request::with_body(Request::new_(id, w.session, w.account, shaped.theme_id()), shaped.body());
}
ThemeDelete::Request ThemeDelete::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  return Request::new_(id, w.session, w.account, form.theme_id());
}
ThemeList::Request ThemeList::build(std::uint64_t id, SessionWords w, const Form& form, const Intent&) {
  auto r = Request::new_(id, w.session, w.account, 0, 0, form.limit());
  r.set_position_image(form.position_image());
  return r;
}
StatsGet::Request StatsGet::build(std::uint64_t id, SessionWords w, const Form&, const Intent&) {
  return Request::new_(id, w.session, w.account);
}

}  // namespace ops

// ---- pushes that only announce

namespace pushes {

template <class Push, std::uint32_t Subject>
void announce(ecs::On<Push>, ecs::ResMut<EventQueue> queue) {
  queue->push_state_updated(Subject);
}

}  // namespace pushes

// ---- presence

namespace presence {

constexpr std::uint8_t ONLINE = 2;

void handle_presence_online(
    ecs::On<ev::PresenceOnlineIntent>,
    ecs::Single<ecs::Mut<fp::state::view::account::AccountPresenceFormState>, ecs::With<common::shell::AppShell>> form,
    ecs::Commands commands) {
  auto& held = form.get();
  if (held.get().presence() != ONLINE) held->set_presence(ONLINE);
  commands.trigger(ev::AccountPresenceUpdateIntent{});
}

void on_account_presence_updated(
    ecs::On<fp::events::account::presence::updated::AccountPresenceUpdated> push,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredAccountProfile&> profiles,
    ecs::Query<const rp::entity::StoredAccountPresence&> presences, ecs::ResMut<EventQueue> queue,
    ecs::Commands commands) {
  const auto entity = registry->find(rp::KIND_ACCOUNT_PROFILE, push->account_id());
  if (!entity) return;
  auto profile = profiles.get(*entity);
  if (!profile) return;
  std::uint8_t current = fp::account::profile::AccountProfile::wrap(profile->record).presence();
  if (auto kept = presences.get(*entity)) current = kept->presence;
  const std::uint8_t received = push->presence();
  if (received == current) return;
  commands.entity(*entity).insert(rp::entity::StoredAccountPresence{received});
  queue->push_state_updated(ops::ACCOUNT_PROFILE_SUBJECT);
}

}  // namespace presence

// ---- profile fetch and message authors

namespace profile {

void handle_account_profile_fetch(
    ecs::On<ev::AccountProfileFetchIntent>,
    ecs::Single<ecs::Ref<fp::state::view::account::AccountProfileFetchFormState>, ecs::With<common::shell::AppShell>>
        form,
    client_transport::Outbound out) {
  const auto& held = *form.get();
  const std::size_t count = std::min<std::size_t>(held.count(), fetch::PROFILE_BATCH);
  if (count == 0) return;
  // The slots are little-endian u64 one after another, copied as they are
  // (records are read with native little-endian loads).
  std::array<std::uint64_t, fetch::PROFILE_BATCH> ids{};
  const auto slots = held.slots();
  const std::size_t filled = std::min(count, slots.size() / sizeof(std::uint64_t));
  if (filled > 0) std::memcpy(ids.data(), slots.data(), filled * sizeof(std::uint64_t));
  out.send([&](std::uint64_t id) {
    return client_transport::catalogue::profile_batch(id, std::span<const std::uint64_t>(ids.data(), count));
  });
}

void fetch_message_authors(
    ecs::Query<const rp::entity::StoredMessage&, ecs::Added<rp::entity::StoredMessage>> added,
    ecs::Res<rp::ProtocolRegistry> registry, client_transport::Outbound out) {
  std::vector<std::uint64_t> authors;
  for (const auto& message : added) authors.push_back(fp::message::Message::author_id_of(message.record));
  if (authors.empty()) return;
  fetch::request_profiles(authors, *registry, out);
}

}  // namespace profile

// ---- platform invite

namespace platform_invite {

using fp::events::account::platform_invite::create::PlatformInviteCreateRequest;
using InviteParam = ecs::Single<ecs::Mut<UserPlatformInviteState>, ecs::With<common::shell::AppShell>>;

void create(ecs::On<ev::PlatformInviteCreateIntent>, InviteParam invite, SessionParam session,
            client_transport::Outbound out) {
  auto& state = invite.get();
  if (state.get().status == 1) return;
  const SessionWords words = SessionWords::of(*session.get());
  if (!words.signed_in()) return;
  state->status = 1;
  state->code.clear();
  state->error = UserPlatformInviteState::NO_ERROR;
  out.send([&](std::uint64_t id) { return PlatformInviteCreateRequest::new_(id, words.session, words.account); });
}

void created(ecs::On<PlatformInviteCreateRequest> reply, InviteParam invite) {
  auto& state = invite.get();
  const std::uint16_t code = reply->view().raw_error_code();
  if (code != 0) {
    state->status = 3;
    state->code.clear();
    state->error = fenk_protocol::ServiceErrorCode::from_u16(code).to_u16();
    return;
  }
  const auto bytes = reply->invite_code();
  std::array<std::uint8_t, 16> code_bytes{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), code_bytes.size()), code_bytes.begin());
  state->status = 2;
  state->code = fp::primitives::snowflake::id128_to_base32(code_bytes);
  state->value = reply->value();
  state->error = UserPlatformInviteState::NO_ERROR;
}

}  // namespace platform_invite

// ---- the session store

namespace session {

void store_account_session(
    ecs::On<AccountSessionState> session, ecs::Query<ecs::Entity, ecs::With<common::account::Account>> accounts,
    ecs::Query<const AccountSessionState&> held, ecs::ResMut<rp::ProtocolRegistry> registry,
    ecs::Query<ecs::Mut<fp::state::app::dashboard::DashboardView>, ecs::With<common::shell::AppShell>> dashboard,
    ecs::ResMut<notification::PendingLiveMessages> pending, ecs::Commands commands) {
  const std::uint64_t incoming = SessionWords::of(session.event()).session;
  std::optional<ecs::Entity> account;
  for (ecs::Entity e : accounts) {
    account = e;
    break;
  }
  bool changed = false;
  if (account) {
    if (auto before = held.get(*account)) changed = SessionWords::of(*before).session != incoming;
  }
  const bool marker_taken = registry.bypass_change_detection().take_reset_marker(incoming);
  if (changed && !marker_taken) registry->clear(commands);
  if (changed) {
    for (auto view : dashboard) {
      if (view.get().selected_server_id() != 0) view->set_selected_server_id(0);
      if (view.get().selected_channel_id() != 0) view->set_selected_channel_id(0);
    }
    // The registry that held their messages belongs to the earlier account.
    if (!pending.get().ids.empty()) pending->ids.clear();
  }
  if (account) {
    commands.entity(*account).insert(AccountSessionState(session.event()));
  } else {
    commands.spawn(common::account::Account{}, AccountSessionState(session.event()));
  }
}

}  // namespace session

// ---- live-message notification

namespace notification {

bool has_pending_live_messages(ecs::Res<PendingLiveMessages> pending) { return !pending->ids.empty(); }

void notify_pending_live_messages(
    ecs::ResMut<PendingLiveMessages> pending,
    ecs::Query<ecs::Ref<AccountSessionState>, ecs::With<common::account::Account>> sessions,
    ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredMessage&> messages,
    ecs::Commands commands) {
  if (pending.bypass_change_detection().ids.empty()) return;
  std::optional<SessionWords> words;
  std::size_t count = 0;
  for (auto s : sessions) {
    words = SessionWords::of(*s);
    ++count;
  }
  if (count != 1) return;
  // The set's own order, looked up all at once; entities[i] is left set for
  // the stored messages alone.
  const auto& ids = pending.bypass_change_detection().ids;
  const std::vector<std::uint64_t> waiting(ids.begin(), ids.end());
  std::vector<std::optional<ecs::Entity>> entities(waiting.size());
  registry->find_all(rp::KIND_MESSAGE, waiting, entities);
  std::size_t settled = 0;
  std::size_t notices = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!entities[i]) continue;
    auto message = messages.get(*entities[i]);
    if (!message) {
      entities[i].reset();
      continue;
    }
    ++settled;
    if (fp::message::Message::author_id_of(message->record) != words->account) ++notices;
  }
  // One command for the lot: the triggers run one after another as their own
  // commands would (each flushes what its observers queued before the next),
  // without a queued record each.
  if (notices > 0) {
    commands.queue([notices](ecs::World& w) {
      for (std::size_t n = 0; n < notices; ++n) w.trigger(NewMessageReceived{});
    }, "trigger");
  }
  if (settled == 0) return;
  // Every pending message is usually stored by now: one clear, not an erase each.
  if (settled == waiting.size()) {
    pending->ids.clear();
    return;
  }
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (entities[i]) pending->ids.erase(waiting[i]);
  }
}

}  // namespace notification

// ---- the plugin

namespace {

template <class... Row>
void add_rows(ecs::App& app, std::tuple<Row...>*) {
  ((app.add_observer<&op::handle_intent<Row>>(), app.add_observer<&op::handle_response<Row>>()), ...);
}

}  // namespace

void AccountPlugin::build(ecs::App& app) {
  namespace acc = fp::events::account;
  app.init_resource<notification::PendingLiveMessages>();
  app.add_systems(ecs::Update,
                  ecs::system<&profile::fetch_message_authors>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(EngineSet::Route));
  app.add_systems(ecs::Update,
                  ecs::system<&notification::notify_pending_live_messages>()
                      .run_if<&notification::has_pending_live_messages>()
                      .in_set(EngineSet::Route));
  media::add_account_media(app);
  app.add_plugins(ServerPlugin{});
  app.add_plugins(ConversationPlugin{});
  app.add_plugins(friends::FriendsPlugin{});

  app.add_observer<&platform_invite::create>();
  app.add_observer<&platform_invite::created>();
  app.add_observer<&session::store_account_session>();
  add_rows(app, static_cast<ops::Rows*>(nullptr));
  app.add_observer<&profile::handle_account_profile_fetch>();
  app.add_observer<&presence::handle_presence_online>();
  app.add_observer<&pushes::announce<acc::profile::updated::AccountProfileUpdated, ops::ACCOUNT_PROFILE_SUBJECT>>();
  app.add_observer<&presence::on_account_presence_updated>();
  app.add_observer<
      &pushes::announce<acc::status_message::updated::AccountStatusMessageUpdated, ops::ACCOUNT_PROFILE_SUBJECT>>();
  app.add_observer<&pushes::announce<acc::username::updated::AccountUsernameUpdated, ops::ACCOUNT_PROFILE_SUBJECT>>();
  app.add_observer<
      &pushes::announce<acc::profile::theme::created::AccountProfileThemeCreated, ops::ACCOUNT_THEME_SUBJECT>>();
  app.add_observer<
      &pushes::announce<acc::profile::theme::updated::AccountProfileThemeUpdated, ops::ACCOUNT_THEME_SUBJECT>>();
  app.add_observer<
      &pushes::announce<acc::profile::theme::deleted::AccountProfileThemeDeleted, ops::ACCOUNT_THEME_SUBJECT>>();
}

}  // namespace quon_engine::features::account
