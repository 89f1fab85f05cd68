#include "quon_engine/features/auth/unlock.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/blocks.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/auth/account.hpp"
#include "quon_engine/features/auth/loader.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/resources/crypto/secret.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"
#include "vorla_framework/crypto/wiped.hpp"

namespace quon_engine::features::auth::unlock {

namespace {

namespace le = ::fenk_protocol::entity::primitives::le;
using nav::NavScreen;
using resources::crypto::SecretBytes;
using resources::storage::Bytes;
using resources::storage::StorageOutcome;
using resources::storage::StorageService;
using AccountSessionState = ::fenk_protocol::entity::account::session::AccountSessionState;
using LoaderState = st::app::loader::LoaderState;
using NavState = st::app::nav::NavState;
using UnlockState = st::app::unlock::UnlockState;
using UnlockView = st::view::auth::unlock::UnlockView;

UnlockStatus status_of(const UnlockState& s) { return static_cast<UnlockStatus>(s.status()); }
void set_status(UnlockState& s, UnlockStatus v) { s.set_status(static_cast<std::uint8_t>(v)); }
void fail_unlock(UnlockState& s) {
  set_status(s, UnlockStatus::Failed);
  s.set_error_code(1);
}

void clear_pin(UnlockView& view) {
  const std::array<std::uint8_t, 24> zero{};
  view.set_pin_image(zero);
}

// The selection write that ends a choice.
void write_selection(PendingAccountSelection& marker, std::uint8_t biometric, StorageService& storage,
                     client_transport::RequestId& ids) {
  marker.request_id = ids.next();
  marker.biometric = biometric;
  marker.stage = 0;
  Bytes value(8);
  le::store<std::uint64_t>(value.data(), marker.account_id);
  storage.write(marker.request_id, std::string(account::SELECTED_ACCOUNT_KEY), std::move(value));
}
}  // namespace

std::uint64_t timestamp_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void handle_unlock_account_selected(
    ecs::On<common::event::AccountSelected> selected,
    ecs::Single<ecs::Entity, ecs::Mut<UnlockState>, const NavState&, ecs::Has<PendingAccountSelection>, Shell> shell,
    Storage storage, Ids ids, ecs::Commands commands) {
  auto& [entity, state, nav_state, choosing] = shell.get();
  if (nav::screen_of(nav_state) != NavScreen::AccountList || choosing) return;
  set_status(*state, UnlockStatus::Idle);
  PendingAccountSelection marker;
  marker.request_id = ids->next();
  marker.account_id = selected->account_id;
  marker.biometric = 0;
  marker.stage = 1;
  storage->read(marker.request_id, resources::storage::biometric_enrollment_key(marker.account_id));
  commands.entity(entity).insert(marker);
}

void resolve_account_selected(ecs::On<pump::StorageCompleted> done,
                              ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingAccountSelection>>,
                                          ecs::Mut<UnlockView>, ecs::Mut<LoaderState>, ecs::Mut<NavState>, Shell>
                                  shell,
                              Storage storage, Ids ids, Queue queue, ecs::Commands commands) {
  auto& [entity, pending, view, loader, nav_state] = shell.get();
  if (!pending || pending->get().request_id != done->id) return;
  const ecs::Entity shell_entity = entity;  // structured bindings are not captured
  auto drop = [&] { commands.entity(shell_entity).remove<PendingAccountSelection>(); };
  if (nav::screen_of(nav_state.get()) != NavScreen::AccountList) return drop();
  PendingAccountSelection& marker = pending->get_mut();
  const auto* value = std::get_if<StorageOutcome::Value>(&done->outcome.value);
  const bool written = std::holds_alternative<StorageOutcome::Written>(done->outcome.value);
  const bool reads = marker.stage == 1 || marker.stage == 2;
  if (reads ? !value : !written) return drop();
  const std::string marker_key = resources::storage::biometric_enrollment_key(marker.account_id);
  auto next = [&](std::uint8_t stage) {
    marker.request_id = ids->next();
    marker.stage = stage;
    return marker.request_id;
  };
  auto one_byte = [&](std::uint8_t b) { return value && value->bytes && value->bytes->size() == 1 && (*value->bytes)[0] == b; };
  switch (marker.stage) {
    case 1:
      if (one_byte(2)) return write_selection(marker, 1, *storage, *ids);
      if (one_byte(1)) {
        storage->keystore_delete(next(6), resources::storage::biometric_pin_key(marker.account_id));
        return;
      }
      storage->read(next(2), std::string(loader::BIOMETRIC_FLAG_KEY));
      return;
    case 2:
      if (one_byte(1)) {
        storage->write(next(3), marker_key, Bytes{2});
        return;
      }
      return write_selection(marker, 0, *storage, *ids);
    case 3: storage->write(next(4), std::string(loader::BIOMETRIC_FLAG_KEY), Bytes{0}); return;
    case 4: return write_selection(marker, 1, *storage, *ids);
    case 5: return write_selection(marker, 0, *storage, *ids);
    case 6: storage->remove(next(7), marker_key); return;
    case 7: storage->write(next(5), std::string(loader::BIOMETRIC_FLAG_KEY), Bytes{0}); return;
    default: break;
  }
  view->set_account_id(marker.account_id);
  loader->set_selected_account_id(marker.account_id);
  loader->set_biometric_enabled(marker.biometric);
  drop();
  nav::navigate(NavScreen::Unlock, false, *nav_state, *queue);
  nav::enter_screen(NavScreen::Unlock, commands);
}

void handle_unlock(ecs::On<common::event::UnlockIntent>,
                   ecs::Single<ecs::Entity, const UnlockView&, const NavState&, ecs::Mut<UnlockState>,
                               ecs::Has<PendingUnlock>, Shell>
                       shell,
                   Storage storage, Ids ids, ecs::Commands commands) {
  auto& [entity, view, nav_state, state, unlocking] = shell.get();
  const UnlockStatus s = status_of(state.get());
  if (nav::screen_of(nav_state) != NavScreen::Unlock || unlocking) return;
  if (s != UnlockStatus::Idle && s != UnlockStatus::Failed) return;
  PendingUnlock marker;
  marker.request_id = ids->next();
  marker.account_id = view.account_id();
  commands.entity(entity).insert(marker);
  set_status(*state, UnlockStatus::Reading);
  storage->keystore_read(marker.request_id, resources::storage::keyset_key(marker.account_id), false);
}

void resolve_read(ecs::On<pump::StorageCompleted> done,
                  ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingUnlock>>, const UnlockView&, ecs::Mut<UnlockState>,
                              Shell>
                      shell,
                  ecs::ResMut<resources::crypto::PassphraseWorker> worker, Ids ids, ecs::Commands commands) {
  auto& [entity, pending, view, state] = shell.get();
  if (!pending || pending->get().opening != 0 || pending->get().request_id != done->id) return;
  const auto* value = std::get_if<StorageOutcome::Value>(&done->outcome.value);
  std::optional<SecretBytes> sealed;
  if (value && value->bytes) {
    sealed = resources::crypto::base64_decode(
        std::string_view(reinterpret_cast<const char*>(value->bytes->data()), value->bytes->size()));
  }
  // A PIN longer than 16 bytes, or not UTF-8, reads as the empty text: it
  // opens nothing.
  const std::string_view pin = view.pin();
  if (!sealed || pin.empty()) {
    commands.entity(entity).remove<PendingUnlock>();
    return fail_unlock(*state);
  }
  PendingUnlock& marker = pending->get_mut();
  marker.request_id = ids->next();
  marker.opening = 1;
  worker->open(marker.request_id,
               resources::crypto::secret_copy(std::span(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size())),
               std::move(*sealed));
}

void resolve_open(ecs::On<pump::PassphraseCompleted> done,
                  ecs::Single<ecs::Entity, ecs::Opt<const PendingUnlock&>, ecs::Mut<UnlockState>, Shell> shell,
                  ecs::Res<resources::crypto::CryptoService> crypto,
                  ecs::Res<vorla_framework::transport::TransportService> transport, Ids ids, ecs::Commands commands) {
  auto& [entity, pending, state] = shell.get();
  if (!pending || pending->opening != 1 || pending->request_id != done->id) return;
  const std::uint64_t account = pending->account_id;
  commands.entity(entity).remove<PendingUnlock>();
  if (!done->output) return fail_unlock(*state);
  const auto keyset = pin::keyset::parse_keyset(*done->output);
  if (!keyset || keyset->account_id() != account) return fail_unlock(*state);
  const std::uint64_t session = keyset->session_id();
  const std::uint64_t now = timestamp_ms(std::chrono::system_clock::now());
  const auto message = ::fenk_protocol::entity::events::account::authenticate::signed_message(session, now);
  vorla_framework::crypto::Wiped<32> seed;
  std::memcpy(seed.data(), keyset->device_signing_seed().data(), 32);
  const auto signature = crypto->ed25519_sign(seed.array(), message);
  PendingAuthenticate marker;
  marker.request_id = ids->next();
  marker.account_id = account;
  marker.session_id = session;
  const auto request = Authenticate::new_(marker.request_id, session, account, now, signature);
  transport->send_control(vorla_framework::transport::SharedBytes::copy_of(request.bytes()));
  commands.entity(entity).insert(marker);
  set_status(*state, UnlockStatus::Authenticating);
}

void handle_authenticate_response(
    ecs::On<Authenticate> answer,
    ecs::Single<ecs::Entity, ecs::Opt<const PendingAuthenticate&>, ecs::Mut<UnlockState>, ecs::Mut<UnlockView>,
                ecs::Mut<NavState>, Shell>
        shell,
    Queue queue, ecs::Commands commands) {
  auto& [entity, pending, state, view, nav_state] = shell.get();
  const Authenticate& reply = answer.event();
  if (status_of(state.get()) != UnlockStatus::Authenticating || !pending) return;
  if (reply.view().request_id() != pending->request_id || reply.account_id() != pending->account_id ||
      reply.session_id() != pending->session_id) {
    return;
  }
  commands.entity(entity).remove<PendingAuthenticate>();
  if (reply.accepted() != 1) return fail_unlock(*state);
  commands.trigger(AccountSessionState::new_(reply.account_id(), reply.session_id()));
  clear_pin(*view);
  set_status(*state, UnlockStatus::Unlocked);
  nav::navigate(NavScreen::Dashboard, false, *nav_state, *queue);
  nav::enter_screen(NavScreen::Dashboard, commands);
}

namespace {
bool any_byte(std::span<const std::uint8_t> image) {
  for (auto b : image) {
    if (b != 0) return true;
  }
  return false;
}

// The typed PINs leave the views with their screens: the unlock PIN when
// the screen moves off Unlock, the set-up PIN when it moves off
// EnableBiometric to anything but SetupPin.
struct SeenScreen {
  std::optional<NavScreen> screen;
};
void clear_left_pins(ecs::Query<const NavState&, ecs::Mut<UnlockView>, ecs::Mut<st::view::auth::pin::SetupPinView>,
                                Shell>
                         shell,
                     ecs::Local<SeenScreen> seen) {
  for (auto&& [nav_state, unlock_view, setup_view] : shell) {
    const NavScreen screen = nav::screen_of(nav_state);
    const std::optional<NavScreen> before = std::exchange(seen->screen, screen);
    if (!before || *before == screen) continue;
    if (*before == NavScreen::Unlock && any_byte(unlock_view.get().pin_image())) clear_pin(*unlock_view);
    if (*before == NavScreen::EnableBiometric && screen != NavScreen::SetupPin &&
        (any_byte(setup_view.get().pin_image()) || any_byte(setup_view.get().confirm_image()))) {
      *setup_view = st::view::auth::pin::SetupPinView::default_();
    }
  }
}
}  // namespace

void UnlockPlugin::build(ecs::App& app) {
  app.add_observer<&handle_unlock_account_selected>();
  app.add_observer<&resolve_account_selected>();
  app.add_observer<&handle_unlock>();
  app.add_observer<&resolve_read>();
  app.add_observer<&resolve_open>();
  app.add_observer<&handle_authenticate_response>();
  app.add_systems(ecs::Update, ecs::system<&clear_left_pins>().unchanged_skip(ecs::UnchangedSkip::Allow));
}

}  // namespace quon_engine::features::auth::unlock
