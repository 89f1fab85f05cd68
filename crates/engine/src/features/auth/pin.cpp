/*
 * Turns a chosen six-digit PIN into sealed key records in the keystore, then moves the app on to
 * the biometric screen. Edits update the view; a submit builds keysets from the signup state and
 * hands them to the passphrase worker. From there each completion starts the next step: sealing,
 * writing the keyset, writing the account keyset if there is one, recording the account.
 * PendingSetupPin on the shell entity carries the stage and the ids of the running work, and
 * completions that do not match it are ignored. The seeds stay in the signup state until the
 * account record is persisted, so a failed attempt can be submitted again.
 */
#include "quon_engine/features/auth/pin.hpp"

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::auth::pin {

namespace fp = ::fenk_protocol::entity;

namespace {
QUON_LOG_TARGET("quon_engine::features::auth::pin")

namespace le = ::fenk_protocol::entity::primitives::le;
using nav::NavScreen;
using policy::Validation;
using resources::storage::StorageOutcome;
using SetupPinState = st::app::pin::SetupPinState;
using SetupPinView = st::view::auth::pin::SetupPinView;
using SignupState = st::app::signup::SignupState;
using NavState = st::app::nav::NavState;
using LoaderState = st::app::loader::LoaderState;
// The PIN texts' images (the view's fields and the changed event's).
using PinText = ::fenk_protocol::entity::primitives::string::FixedString<16>;

SetupPinStatus status_of(const SetupPinState& s) { return static_cast<SetupPinStatus>(s.status()); }
void set_status(SetupPinState& s, SetupPinStatus v) { s.set_status(static_cast<std::uint8_t>(v)); }
// Saved counts as busy too, so edits and submits stay refused after a successful save until the
// state is replaced. Failed does not count, which leaves the way open for a retry.
bool busy(const SetupPinState& s) {
  const SetupPinStatus v = status_of(s);
  return v == SetupPinStatus::Saving || v == SetupPinStatus::Saved;
}
// Ends an attempt from its asynchronous steps. With the marker gone, later completions of the same
// attempt are dropped: if one of two seals fails, the other finds no marker when it arrives.
void fail(SetupPinState& s, ecs::Commands& commands, ecs::Entity shell) {
  set_status(s, SetupPinStatus::Failed);
  s.set_error_code(1);
  commands.entity(shell).remove<PendingSetupPin>();
}

std::string account_keyset_key(std::uint64_t account) { return "account_keyset." + std::to_string(account); }

// An empty span also counts as all zero, since all_of holds when there is nothing to test.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Six ASCII digits, equal in both texts.
bool six_digits(std::span<const std::uint8_t> text) {
  // The size test is needed beside the digit test, because all_of alone would accept an empty
  // text.
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

bool image_fits(std::span<const std::uint8_t, 24> image) { return PinText::length_fits_at(image.data()); }

// Starts the keystore write of one sealed text.
void write_text(resources::storage::StorageService& storage, client_transport::RequestId& ids,
                PendingSetupPin& marker, std::string key, std::string text, PinStage stage) {
  // Each write gets its own id. resolve_setup_pin acts only on the completion that carries it, so
  // id and stage are set before the write is handed to storage.
  marker.request_id = ids.next();
  marker.stage = stage;
  storage.keystore_write(marker.request_id, std::move(key), resources::storage::Bytes(text.begin(), text.end()),
                         false);
}

// The account record follows the last keystore write.
void record_account(PendingSetupPin& marker, ecs::Commands& commands) {
  // Zero stands for no outstanding storage request, so resolve_setup_pin drops whatever storage
  // completion still arrives. From here the attempt is matched by stage and account id in
  // finish_setup_pin.
  marker.request_id = 0;
  marker.stage = PinStage::RecordingAccount;
  account::AccountRecordIntent intent;
  intent.account_id = marker.account_id;
  commands.trigger(std::move(intent));
}
}  // namespace

// A text that is not six digits gives false, so false alone does not make a PIN acceptable.
// handle_setup_pin checks the digits before it asks.
bool is_weak_pin(std::string_view pin) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(pin.data());
  if (!six_digits(std::span<const std::uint8_t>(p, pin.size()))) return false;
  // All three patterns start as possible and each neighbouring pair can rule them out. 222222
  // stays same, 345678 stays rising, 987654 stays falling. There is no wrap from 9 to 0, so 890123
  // is not weak.
  bool same = true, rising = true, falling = true;
  for (std::size_t i = 1; i < 6; ++i) {
    same = same && pin[i] == pin[0];
    rising = rising && pin[i] == pin[i - 1] + 1;
    falling = falling && pin[i] == pin[i - 1] - 1;
  }
  return same || rising || falling;
}

// The keysets are built and read in place in wiped secret memory (their
// offsets are named in pin.hpp): a record type would copy the seeds into a
// shared buffer that nobody wipes, so these lines keep their offsets.
namespace keyset {
// The accessors read at fixed offsets without a size check of their own, so the view has to come
// from parse_keyset, which checks the bytes before it makes one.
std::uint64_t KeysetView::account_id() const {
  return le::load<std::uint64_t>(bytes.data() + ACCOUNT);  // record-offset-ok: secret keyset
}
std::uint64_t KeysetView::session_id() const {
  return le::load<std::uint64_t>(bytes.data() + SESSION);  // record-offset-ok: secret keyset
}

namespace {
constexpr fp::primitives::view::ReaderSpec ACCOUNT_KEYSET_SPEC{"AccountKeyset", ACCOUNT_KEYSET_TAG, ACCOUNT_KEYSET_SIZE};

// Writes in place and does not grow the buffer, so out must already have its full record size.
void write_head(SecretBytes& out, std::uint32_t tag) {
  le::store<std::uint16_t>(out.data(), 1);
  le::store<std::uint32_t>(out.data() + fp::primitives::TAG_OFFSET, tag);  // record-offset-ok: secret keyset
}
}  // namespace

std::optional<KeysetView> parse_keyset(std::span<const std::uint8_t> bytes) {
  if (!fp::primitives::view::accepts(bytes, fp::account::keyset::Keyset::reader_spec())) return std::nullopt;
  return KeysetView{bytes};
}
// The returned span points into the caller's memory. No second copy of the seeds is made, but the
// caller must keep the bytes alive while it uses the result.
std::optional<std::span<const std::uint8_t>> parse_account_keyset(std::span<const std::uint8_t> bytes) {
  if (!fp::primitives::view::accepts(bytes, ACCOUNT_KEYSET_SPEC)) return std::nullopt;
  return bytes;
}
}  // namespace keyset

// Builds one or two records. An all-zero identity image means there is no identity, and then only
// the device keyset is made. An identity with an all-zero auxiliary seed gives nullopt before any
// seed is copied.
std::optional<Keysets> build_keysets(const SignupState& state, std::span<const std::uint8_t, 32> auxiliary_seed) {
  using namespace keyset;
  const auto identity = state.identity_seed_image();
  const bool has_identity = !all_zero(identity);
  if (has_identity && all_zero(auxiliary_seed)) return std::nullopt;
  Keysets out;
  // The zero fill comes first, so every byte not written below is a defined 0 rather than leftover
  // memory.
  out.keyset.assign(KEYSET_SIZE, 0);
  write_head(out.keyset, KEYSET_TAG);
  le::store<std::uint64_t>(out.keyset.data() + ACCOUNT, state.account_id());  // record-offset-ok: secret keyset
  le::store<std::uint64_t>(out.keyset.data() + SESSION, state.session_id());  // record-offset-ok: secret keyset
  std::memcpy(out.keyset.data() + SIGNING_SEED, state.device_signing_seed_image().data(), 32);
  // This seed and the encryption seed take 64 bytes each, while the signing seed takes 32; the
  // offsets must leave that room.
  std::memcpy(out.keyset.data() + KEM_SEED, state.device_kem_seed_image().data(), 64);
  std::memcpy(out.keyset.data() + ENCRYPTION_SEED, state.account_encryption_seed_image().data(), 64);
  out.keyset[186] = 1;  // the u32 at 182 stays 0
  if (has_identity) {
    SecretBytes account(ACCOUNT_KEYSET_SIZE, 0);
    write_head(account, ACCOUNT_KEYSET_TAG);
    le::store<std::uint64_t>(account.data() + ACCOUNT, state.account_id());  // record-offset-ok: secret keyset
    std::memcpy(account.data() + IDENTITY_SEED, identity.data(), 32);
    std::memcpy(account.data() + AUXILIARY_SEED, auxiliary_seed.data(), 32);
    // account_keyset is set only on this path, and handle_setup_pin tests its presence to decide
    // whether to queue a second seal.
    out.account_keyset = std::move(account);
  }
  return out;
}

void handle_setup_pin_changed(
    ecs::On<common::event::SetupPinChanged> changed,
    ecs::Single<ecs::Mut<SetupPinView>, ecs::Mut<SetupPinState>, ecs::Mut<SetupPinValidation>, const NavState&, Shell> shell) {
  auto& [view, state, validation, nav_state] = shell.get();
  // While a save runs, the view must not drift away from the PIN already being sealed, so edits
  // are dropped when busy.
  if (nav::screen_of(nav_state) != NavScreen::SetupPin || busy(state.get())) return;
  const auto& pin = changed->pin;
  const auto& confirmation = changed->confirmation;
  // A length past the 16-byte capacity breaks the text's rule: the edit is
  // refused before it reaches the view.
  if (!image_fits(pin.span()) || !image_fits(confirmation.span())) return;
  view->set_pin_image(pin.span());
  view->set_confirm_image(confirmation.span());
  recompute_setup_pin_view(*view);
  // A mismatch is reported only once both texts have length 6. 123456 against 1234 stays Clear
  // because the second is still being typed; 123456 against 123457 gives Mismatch.
  const bool both_six =
      PinText::stored_length_at(pin.data()) == 6 && PinText::stored_length_at(confirmation.data()) == 6;
  const bool differ = std::memcmp(pin.data(), confirmation.data(), 16) != 0;
  validation->value = both_six && differ ? Validation::Mismatch : Validation::Clear;
  // The first accepted edit after a failure clears the error, so the old message does not stay
  // beside new input.
  if (status_of(state.get()) == SetupPinStatus::Failed) {
    set_status(*state, SetupPinStatus::Idle);
    state->set_error_code(0);
  }
}

void handle_setup_pin(
    ecs::On<common::event::SetupPinIntent>,
    ecs::Single<ecs::Entity, const SetupPinView&, const SignupState&, const signup::SignupSecrets&, const NavState&,
                ecs::Mut<SetupPinState>, ecs::Mut<SetupPinValidation>, Shell>
        shell,
    ecs::Query<const ::fenk_protocol::entity::account::session::AccountSessionState&,
               ecs::With<common::account::Account>>
        sessions,
    ecs::ResMut<resources::crypto::PassphraseWorker> worker, ecs::ResMut<client_transport::RequestId> ids,
    ecs::Commands commands) {
  auto& [entity, view, signup_state, secrets, nav_state, state, validation] = shell.get();
  // The ready flag is only a first filter. The digits and the equality of both texts are tested
  // again below, so sealing does not depend on the view having been computed correctly.
  if (busy(state.get()) || view.ready() != 1) return;
  const std::string_view pin = view.pin();
  const std::string_view confirmation = view.confirm();
  const auto pin_bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
  if (!six_digits(pin_bytes) || pin != confirmation) return;
  if (nav::screen_of(nav_state) != NavScreen::SetupPin) return;
  if (signup_state.account_id() == 0 || signup_state.session_id() == 0) return;
  auto session = sessions.begin();
  if (session == sessions.end()) return;
  // The live session must be the one the signup state describes; otherwise seeds would be stored
  // under ids that do not belong to the current session.
  if ((*session).session_id() != signup_state.session_id() || (*session).account_id() != signup_state.account_id()) {
    return;
  }
  // Marks the validation as changed once, even if its value stays the same. Submitting the same
  // weak PIN twice is therefore signalled twice, while the bypassing writes add no extra mark.
  validation.set_changed();
  if (is_weak_pin(pin)) {
    validation.bypass_change_detection().value = Validation::Weak;
    return;
  }
  validation.bypass_change_detection().value = Validation::Clear;
  // Building comes before the marker and the status change, so a refusal here leaves no
  // half-started attempt.
  auto keysets = build_keysets(signup_state, secrets.auxiliary_seed.span());
  if (!keysets) return;

  PendingSetupPin marker;
  marker.account_id = signup_state.account_id();
  marker.stage = PinStage::Sealing;
  marker.keyset_seal = ids->next();
  worker->seal(marker.keyset_seal, resources::crypto::secret_copy(pin_bytes), std::move(keysets->keyset));
  // Without an account keyset no second id is drawn. resolve_setup_pin_seal reads a seal id of 0
  // as nothing left to wait for.
  if (keysets->account_keyset) {
    marker.account_keyset_seal = ids->next();
    worker->seal(marker.account_keyset_seal, resources::crypto::secret_copy(pin_bytes),
                 std::move(*keysets->account_keyset));
  }
  commands.entity(entity).insert(std::move(marker));
  // Saving makes busy() true, which blocks a second submit and further edits until the attempt
  // ends.
  set_status(*state, SetupPinStatus::Saving);
}

// Replaces state, view and validation together on entry, so neither typed digits nor an old error
// carry over from an earlier visit.
void reset_setup_pin(ecs::On<SetupPinEntered>,
                     ecs::Single<ecs::Mut<SetupPinState>, ecs::Mut<SetupPinView>, ecs::Mut<SetupPinValidation>, Shell> shell) {
  auto& [state, view, validation] = shell.get();
  *state = SetupPinState::default_();
  *view = SetupPinView::default_();
  validation->value = Validation::Clear;
}

// Collects the sealed texts, which may finish in either order. With ids 7 and 8, the completion of
// 8 stores its text and returns because 7 is still set; the completion of 7 then clears the last
// id and starts the first write.
void resolve_setup_pin_seal(
    ecs::On<pump::PassphraseCompleted> done,
    ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingSetupPin>>, ecs::Mut<SetupPinState>, Shell> shell,
    ecs::ResMut<resources::storage::StorageService> storage, ecs::ResMut<client_transport::RequestId> ids,
    ecs::Commands commands) {
  auto& [entity, pending, state] = shell.get();
  // An id of 0 must be refused here: account_keyset_seal is 0 when there is no second seal, and
  // the comparison below would match it.
  if (!pending || pending->get().stage != PinStage::Sealing || done->id == 0) return;
  // Reads through the const view first, so completions meant for other work do not mark the
  // component as changed.
  const PendingSetupPin& seen = pending->get();
  if (done->id != seen.keyset_seal && done->id != seen.account_keyset_seal) return;
  PendingSetupPin& marker = pending->get_mut();
  if (!done->output) {
    log().warn("setup_pin seal failed");
    return fail(*state, commands, entity);
  }
  std::string text = resources::crypto::base64_encode(*done->output);
  if (done->id == marker.keyset_seal) {
    marker.keyset_text = std::move(text);
    marker.keyset_seal = 0;
  } else {
    marker.account_keyset_text = std::move(text);
    marker.account_keyset_seal = 0;
  }
  if (marker.keyset_seal != 0 || marker.account_keyset_seal != 0) return;
  // Moving alone would leave the optional engaged with an unspecified string, so it is also reset.
  std::string keyset_text = std::move(*marker.keyset_text);
  marker.keyset_text.reset();
  write_text(*storage, *ids, marker, resources::storage::keyset_key(marker.account_id), std::move(keyset_text),
             PinStage::WritingKeyset);
}

// Drives the keystore writes one after another. The id and stage must both match, which filters
// out storage requests made by other features.
void resolve_setup_pin(
    ecs::On<pump::StorageCompleted> done,
    ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingSetupPin>>, ecs::Mut<SetupPinState>, Shell> shell,
    ecs::ResMut<resources::storage::StorageService> storage, ecs::ResMut<client_transport::RequestId> ids,
    ecs::Commands commands) {
  auto& [entity, pending, state] = shell.get();
  if (!pending) return;
  const PendingSetupPin& seen = pending->get();
  if (seen.request_id == 0 || seen.request_id != done->id) return;
  if (seen.stage != PinStage::WritingKeyset && seen.stage != PinStage::WritingAccountKeyset) return;
  PendingSetupPin& marker = pending->get_mut();
  const StorageOutcome& outcome = done->outcome;
  // A write is expected to finish without a value, so a value here is handled as a failure and not
  // as success.
  if (std::holds_alternative<StorageOutcome::Value>(outcome.value)) {
    log().warn("setup_pin keystore write returned a value");
    return fail(*state, commands, entity);
  }
  if (const auto* failed = std::get_if<StorageOutcome::Failed>(&outcome.value)) {
    log().warn("setup_pin keystore write failed: {}", failed->text);
    return fail(*state, commands, entity);
  }
  // The second write starts only after the first has succeeded, so a failed keyset write leaves no
  // new account keyset behind. Taking the text out here sends the next completion on to
  // record_account.
  if (marker.stage == PinStage::WritingKeyset && marker.account_keyset_text) {
    std::string text = std::move(*marker.account_keyset_text);
    marker.account_keyset_text.reset();
    write_text(*storage, *ids, marker, account_keyset_key(marker.account_id), std::move(text),
               PinStage::WritingAccountKeyset);
    return;
  }
  record_account(marker, commands);
}

void finish_setup_pin(ecs::On<account::AccountRecordCompleted> done,
                      ecs::Single<ecs::Entity, ecs::Opt<const PendingSetupPin&>, ecs::Mut<SetupPinState>,
                                  ecs::Mut<SignupState>, ecs::Mut<signup::SignupSecrets>, ecs::Mut<LoaderState>,
                                  ecs::Mut<NavState>, Shell>
                          shell,
                      ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands) {
  auto& [entity, pending, state, signup_state, secrets, loader, nav_state] = shell.get();
  // The record may complete for another account or after the user has left the screen, so status,
  // stage, account id and screen must all agree before anything changes.
  if (status_of(state.get()) != SetupPinStatus::Saving || !pending || pending->stage != PinStage::RecordingAccount ||
      pending->account_id != done->account_id || nav::screen_of(nav_state.get()) != NavScreen::SetupPin) {
    return;
  }
  // Removed before the outcome is tested, so success and failure both end the attempt.
  commands.entity(entity).remove<PendingSetupPin>();
  if (done->persisted == 0) {
    set_status(*state, SetupPinStatus::Failed);
    state->set_error_code(1);
    return;
  }
  set_status(*state, SetupPinStatus::Saved);
  loader->set_selected_account_id(done->account_id);
  loader->set_biometric_enabled(0);
  // Wiping must wait until the record is persisted: build_keysets reads these seeds, and after an
  // earlier wipe a retry would have nothing to seal.
  signup::wipe_key_material(*signup_state, *secrets);
  nav::navigate(NavScreen::EnableBiometric, false, *nav_state, *queue);
  nav::enter_screen(NavScreen::EnableBiometric, commands);
}

void SetupPinPlugin::build(ecs::App& app) {
  app.add_observer<&handle_setup_pin_changed>();
  app.add_observer<&handle_setup_pin>();
  app.add_observer<&reset_setup_pin>();
  app.add_observer<&resolve_setup_pin_seal>();
  app.add_observer<&resolve_setup_pin>();
  app.add_observer<&finish_setup_pin>();
}

}  // namespace quon_engine::features::auth::pin
