/*
 * Sets up biometric unlock at the end of onboarding, lets the user skip it, and later unlocks with
 * the PIN kept in the keystore. Enabling is a chain of storage steps tracked by a
 * PendingBiometricEnable marker: a begun marker, the PIN, then an enrolled marker, each started by
 * the completion of the one before. When the PIN or the enrolled step fails, the PIN and the
 * stored marker are deleted again, and BiometricCleanupRequired stays on the shell until that
 * succeeds. Unlocking reads the PIN back, puts it in the unlock view and triggers UnlockIntent.
 */
#include "quon_engine/features/auth/biometric.hpp"

#include <array>
#include <cstring>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/storage/enrollment.hpp"

namespace quon_engine::features::auth::biometric {

namespace {
QUON_LOG_TARGET("quon_engine::features::auth::biometric")

using nav::NavScreen;
using pin::SetupPinStatus;
using resources::storage::Bytes;
using resources::storage::StorageOutcome;
using resources::storage::StorageService;
using SetupPinState = st::app::pin::SetupPinState;
using SetupPinView = st::view::auth::pin::SetupPinView;

void set_status(SetupPinState& s, SetupPinStatus v) { s.set_status(static_cast<std::uint8_t>(v)); }
// Failed is one of the two statuses may_start accepts, so the user can try again or skip from
// here.
void fail(SetupPinState& s) {
  set_status(s, SetupPinStatus::Failed);
  s.set_error_code(1);
}

// Enable and skip share this gate: the right screen, no chain in progress, and a status of Saved
// or Failed. A running chain sets Saving, so a second tap is refused until it ends.
bool may_start(EnableShell& shell) {
  auto& [entity, pending, cleanup, state, view, signup_state, secrets, loader, nav_state] = shell.get();
  const auto s = static_cast<SetupPinStatus>(state.get().status());
  return nav::screen_of(nav_state.get()) == NavScreen::EnableBiometric && !pending &&
         (s == SetupPinStatus::Saved || s == SetupPinStatus::Failed);
}

// Writes 1 under the account's enrollment key before the PIN goes anywhere. If the process stops
// midway, that 1 tells the loader at the next start that a PIN may have been left in the keystore.
void start_enrollment(ecs::Entity shell, std::uint64_t account, StorageService& storage,
                      client_transport::RequestId& ids, SetupPinState& state, ecs::Commands& commands) {
  PendingBiometricEnable marker;
  marker.request_id = ids.next();
  marker.account_id = account;
  marker.stage = EnableStage::WritingBegunMarker;
  marker.after_cleanup = AfterCleanup::Enroll;
  storage.write(marker.request_id, resources::storage::biometric_enrollment_key(account), Bytes{1});
  commands.entity(shell).insert(marker);
  set_status(state, SetupPinStatus::Saving);
}

// Deletes the PIN first and the stored marker second, so the marker outlives the PIN and an
// interrupted cleanup can still be noticed. The after value decides what follows once both are
// gone: a new enrollment, onboarding without biometrics, or a reported failure.
void start_cleanup(ecs::Entity shell, std::uint64_t account, AfterCleanup after, StorageService& storage,
                   client_transport::RequestId& ids, SetupPinState& state, ecs::Commands& commands) {
  PendingBiometricEnable marker;
  marker.request_id = ids.next();
  marker.account_id = account;
  marker.stage = EnableStage::DeletingGatedPin;
  marker.after_cleanup = after;
  storage.keystore_delete(marker.request_id, resources::storage::biometric_pin_key(account));
  // Put on the shell at the start of the cleanup, not on its failure. If a delete fails, the
  // component is still there and the next enable or skip begins with the cleanup again.
  commands.entity(shell).insert(BiometricCleanupRequired{account});
  commands.entity(shell).insert(marker);
  set_status(state, SetupPinStatus::Saving);
}

// The PIN leaves memory with the set-up records, then Dashboard.
void finish_onboarding(SetupPinView& view, st::app::signup::SignupState& signup_state, signup::SignupSecrets& secrets,
                       st::app::nav::NavState& nav_state, resources::queue::EventQueue& queue, ecs::Commands& commands) {
  view = SetupPinView::default_();
  signup::wipe_key_material(signup_state, secrets);
  nav::navigate(NavScreen::Dashboard, false, nav_state, queue);
  nav::enter_screen(NavScreen::Dashboard, commands);
}
}  // namespace

void handle_biometric_enable(ecs::On<common::event::BiometricEnableIntent>, EnableShell shell, Storage storage, Ids ids,
                             ecs::Commands commands) {
  if (!may_start(shell)) return;
  auto& [entity, pending, cleanup, state, view, signup_state, secrets, loader, nav_state] = shell.get();
  // Leftovers of an earlier attempt go first. Enrollment then follows from the DeletingMarker
  // stage, for the account id held in the cleanup component.
  if (cleanup) {
    start_cleanup(entity, cleanup->account_id, AfterCleanup::Enroll, *storage, *ids, *state, commands);
    return;
  }
  start_enrollment(entity, signup_state.get().account_id(), *storage, *ids, *state, commands);
}

void handle_biometric_skip(ecs::On<common::event::BiometricSkipIntent>, EnableShell shell, Storage storage, Ids ids,
                           Queue queue, ecs::Commands commands) {
  if (!may_start(shell)) return;
  auto& [entity, pending, cleanup, state, view, signup_state, secrets, loader, nav_state] = shell.get();
  // Skipping has to clean up as well, or a PIN from a failed attempt would stay in the keystore
  // after the user chose to go without.
  if (cleanup) {
    start_cleanup(entity, cleanup->account_id, AfterCleanup::FinishWithout, *storage, *ids, *state, commands);
    return;
  }
  // With nothing to clean up, no storage is touched and onboarding ends within this call.
  loader->set_selected_account_id(signup_state.get().account_id());
  loader->set_biometric_enabled(0);
  finish_onboarding(*view, *signup_state, *secrets, *nav_state, *queue, commands);
}

namespace enable {

void resolve(ecs::On<pump::StorageCompleted> done, EnableShell shell, Storage storage, Ids ids, Queue queue,
             ecs::Commands commands) {
  auto& [entity, pending, cleanup, state, view, signup_state, secrets, loader, nav_state] = shell.get();
  if (!pending || pending->get().request_id != done->id) return;
  PendingBiometricEnable& marker = pending->get_mut();
  const std::uint64_t account = marker.account_id;
  const StorageOutcome& outcome = done->outcome;
  // Moves the marker on and returns the new id, which is passed straight to the storage call, so
  // the marker already expects that operation's completion.
  auto next = [&](EnableStage stage) {
    marker.request_id = ids->next();
    marker.stage = stage;
    return marker.request_id;
  };
  // Written reports success for deletes and removals as well as for writes, so the cleanup stages
  // advance in this switch too.
  if (std::holds_alternative<StorageOutcome::Written>(outcome.value)) {
    switch (marker.stage) {
      case EnableStage::WritingBegunMarker: {
        // The PIN is taken from the view only now, so the view must keep it until this stage;
        // finish_onboarding is what clears it.
        const std::string_view pin = view.get().pin();
        storage->keystore_write(next(EnableStage::WritingGatedPin), resources::storage::biometric_pin_key(account),
                                Bytes(pin.begin(), pin.end()), true);
        return;
      }
      case EnableStage::WritingGatedPin:
        // Overwrites the 1 with 2 under the same key. Since this waits for the keystore write, a 2
        // means the PIN had been stored.
        storage->write(next(EnableStage::WritingEnrolledMarker), resources::storage::biometric_enrollment_key(account),
                       Bytes{2});
        return;
      case EnableStage::WritingEnrolledMarker:
        commands.entity(entity).remove<PendingBiometricEnable>();
        commands.entity(entity).remove<BiometricCleanupRequired>();
        set_status(*state, SetupPinStatus::Saved);
        loader->set_selected_account_id(account);
        loader->set_biometric_enabled(1);
        finish_onboarding(*view, *signup_state, *secrets, *nav_state, *queue, commands);
        return;
      case EnableStage::DeletingGatedPin:
        storage->remove(next(EnableStage::DeletingMarker), resources::storage::biometric_enrollment_key(account));
        return;
      case EnableStage::DeletingMarker: {
        const AfterCleanup after = marker.after_cleanup;
        // These removals are queued before start_enrollment queues its own insert. In the reverse
        // order the new marker would be removed and its completion ignored.
        commands.entity(entity).remove<PendingBiometricEnable>();
        commands.entity(entity).remove<BiometricCleanupRequired>();
        // The leftovers are gone at this point, so a retry from Failed enrolls directly, without
        // another cleanup.
        if (after == AfterCleanup::FailEnrollment) return fail(*state);
        if (after == AfterCleanup::Enroll) {
          return start_enrollment(entity, account, *storage, *ids, *state, commands);
        }
        set_status(*state, SetupPinStatus::Saved);
        loader->set_selected_account_id(account);
        loader->set_biometric_enabled(0);
        finish_onboarding(*view, *signup_state, *secrets, *nav_state, *queue, commands);
        return;
      }
    }
  }
  if (const auto* failed = std::get_if<StorageOutcome::Failed>(&outcome.value)) {
    log().warn("biometric enable failed: {}", failed->text);
  }
  // From these two stages on, a PIN may be in the keystore, so failure means cleaning up. An
  // outcome that is neither Written nor Failed takes the same way, without a log line.
  if (marker.stage == EnableStage::WritingGatedPin || marker.stage == EnableStage::WritingEnrolledMarker) {
    start_cleanup(entity, account, AfterCleanup::FailEnrollment, *storage, *ids, *state, commands);
    return;
  }
  // A failed begun marker has stored no PIN, so there is nothing to undo. A failed delete also
  // ends here, with BiometricCleanupRequired left in place for the next try.
  commands.entity(entity).remove<PendingBiometricEnable>();
  fail(*state);
}

}  // namespace enable

void handle_biometric_unlock(ecs::On<common::event::BiometricUnlockIntent>,
                             ecs::Single<ecs::Entity, const st::app::nav::NavState&,
                                         const st::view::auth::unlock::UnlockView&, const st::app::loader::LoaderState&,
                                         ecs::Has<PendingBiometricUnlock>, Shell>
                                 shell,
                             Storage storage, Ids ids, ecs::Commands commands) {
  auto& [entity, nav_state, view, loader, reading] = shell.get();
  // The check for a pending read keeps a second tap from starting another keystore read while the
  // first is unanswered.
  if (nav::screen_of(nav_state) != NavScreen::Unlock || reading || loader.biometric_enabled() == 0) return;
  log().info("biometric unlock: prompting user verification for account {}", view.account_id());
  PendingBiometricUnlock marker;
  marker.request_id = ids->next();
  // The account is kept with the request, so the PIN that comes back is paired with the account it
  // was read for even if the view changes meanwhile.
  marker.account_id = view.account_id();
  storage->keystore_read(marker.request_id, resources::storage::biometric_pin_key(marker.account_id), true);
  commands.entity(entity).insert(marker);
}

void resolve_biometric_unlock(ecs::On<pump::StorageCompleted> done,
                              ecs::Single<ecs::Entity, ecs::Opt<const PendingBiometricUnlock&>,
                                          const st::app::nav::NavState&, ecs::Mut<st::view::auth::unlock::UnlockView>,
                                          Shell>
                                  shell,
                              ecs::Commands commands) {
  auto& [entity, pending, nav_state, view] = shell.get();
  if (!pending || pending->request_id != done->id) return;
  const std::uint64_t account = pending->account_id;
  // Removed before the screen is checked: an answer that arrives after the user has left Unlock is
  // used up, and a later attempt is not blocked.
  commands.entity(entity).remove<PendingBiometricUnlock>();
  if (nav::screen_of(nav_state) != NavScreen::Unlock) return;
  const auto* value = std::get_if<StorageOutcome::Value>(&done->outcome.value);
  // A failed read and an absent PIN are treated alike. The view stays unchanged and the user can
  // type the PIN.
  if (!value || !value->bytes) {
    log().info("biometric unlock: no gated PIN (declined / not enrolled) → PIN field");
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(value->bytes->data()), value->bytes->size());
  if (!base::utf8::valid(text)) return;
  log().info("biometric unlock: gated PIN read → auto-unlocking");
  view->set_account_id(account);
  // A text past 16 bytes never reaches the view: the PIN stays empty and the
  // unlock that follows fails. The field's image (text, then its u64 length)
  // is built in a buffer that is wiped after use, not in a FixedString.
  std::array<std::uint8_t, 24> image{};
  if (text.size() <= 16) {
    std::memcpy(image.data(), text.data(), text.size());
    namespace le = ::fenk_protocol::entity::primitives::le;
    // A 6-byte text fills bytes 0 to 5, leaves 6 to 15 zero and stores 6 at byte 16. A longer text
    // skips this block, so the image stays all zero with length 0.
    le::store<std::uint64_t>(image.data() + 16, text.size());  // record-offset-ok: wiped PIN image
  }
  view->set_pin_image(image);
  vorla_framework::crypto::wipe_bytes(image);
  // Comes last, because the account and the PIN must already be in the view when the intent is
  // handled.
  commands.trigger(common::event::UnlockIntent{});
}

void BiometricPlugin::build(ecs::App& app) {
  app.add_observer<&handle_biometric_enable>();
  // This observer and resolve_biometric_unlock both receive every StorageCompleted. Each compares
  // the id with its own marker, so neither takes the other's completion.
  app.add_observer<&enable::resolve>();
  app.add_observer<&handle_biometric_skip>();
  app.add_observer<&handle_biometric_unlock>();
  app.add_observer<&resolve_biometric_unlock>();
}

}  // namespace quon_engine::features::auth::biometric
