#pragma once
// PIN unlock: the account's sealed keyset is read from the keyring, opened
// with the PIN typed on Unlock (on the passphrase worker: the Argon2id
// derivation never runs in an observer), and the device proves it holds
// the session's signing key by signing the session and the current time in
// an AuthenticateRequest. When the service accepts, the account session
// starts and the flow moves to Dashboard; every failure leaves the user on
// Unlock with UnlockState Failed, error_code 1, and the typed PIN kept.
// Nothing reaches the service unless the keyset opened with the PIN and
// names the account being unlocked.
//
// There is no limit on attempts: one would not help, since the sealed
// keyset sits ungated in the keyring, where an attacker who can read it
// tries PINs offline; 10^6 six-digit PINs at about 0.4 s of Argon2id each
// cost about 4.6 core-days. The PIN guards against a casual user, not
// against one who holds the keyring.
//
// The account choice (AccountSelected on AccountList) brings the account's
// biometric enrolment marker up to date and stores the selection before
// moving to Unlock.
//
// Opened bytes, decoded texts and PIN copies live in wiped buffers; the view's
// PIN is cleared on success and when leaving Unlock.
//
// Thread: main thread, inside observers.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "client_transport/request_id.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/markers.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace quon_engine::features::auth::unlock {

namespace st = ::fenk_protocol::entity::state;
using Authenticate = ::fenk_protocol::entity::events::account::authenticate::AuthenticateRequest;

enum class UnlockStatus : std::uint8_t { Idle = 0, Reading = 1, Authenticating = 2, Unlocked = 3, Failed = 4 };
constexpr std::string_view name(UnlockStatus status) noexcept {
  switch (status) {
    case UnlockStatus::Idle: return "Idle";
    case UnlockStatus::Reading: return "Reading";
    case UnlockStatus::Authenticating: return "Authenticating";
    case UnlockStatus::Unlocked: return "Unlocked";
    case UnlockStatus::Failed: return "Failed";
  }
  return "Unknown";
}

// Milliseconds since 1970 of `now`; 0 for a time before 1970.
std::uint64_t timestamp_ms(std::chrono::system_clock::time_point now);

using Shell = ecs::With<common::shell::AppShell>;
using Storage = ecs::ResMut<resources::storage::StorageService>;
using Ids = ecs::ResMut<client_transport::RequestId>;
using Queue = ecs::ResMut<resources::queue::EventQueue>;

void handle_unlock_account_selected(ecs::On<common::event::AccountSelected> selected,
                                    ecs::Single<ecs::Entity, ecs::Mut<st::app::unlock::UnlockState>,
                                                const st::app::nav::NavState&, ecs::Has<PendingAccountSelection>, Shell>
                                        shell,
                                    Storage storage, Ids ids, ecs::Commands commands);
void resolve_account_selected(ecs::On<pump::StorageCompleted> done,
                              ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingAccountSelection>>,
                                          ecs::Mut<st::view::auth::unlock::UnlockView>,
                                          ecs::Mut<st::app::loader::LoaderState>, ecs::Mut<st::app::nav::NavState>, Shell>
                                  shell,
                              Storage storage, Ids ids, Queue queue, ecs::Commands commands);
void handle_unlock(ecs::On<common::event::UnlockIntent>,
                   ecs::Single<ecs::Entity, const st::view::auth::unlock::UnlockView&, const st::app::nav::NavState&,
                               ecs::Mut<st::app::unlock::UnlockState>, ecs::Has<PendingUnlock>, Shell>
                       shell,
                   Storage storage, Ids ids, ecs::Commands commands);
void resolve_read(ecs::On<pump::StorageCompleted> done,
                  ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingUnlock>>, const st::view::auth::unlock::UnlockView&,
                              ecs::Mut<st::app::unlock::UnlockState>, Shell>
                      shell,
                  ecs::ResMut<resources::crypto::PassphraseWorker> worker, Ids ids, ecs::Commands commands);
void resolve_open(ecs::On<pump::PassphraseCompleted> done,
                  ecs::Single<ecs::Entity, ecs::Opt<const PendingUnlock&>, ecs::Mut<st::app::unlock::UnlockState>, Shell>
                      shell,
                  ecs::Res<resources::crypto::CryptoService> crypto,
                  ecs::Res<vorla_framework::transport::TransportService> transport, Ids ids, ecs::Commands commands);
void handle_authenticate_response(ecs::On<Authenticate> answer,
                                  ecs::Single<ecs::Entity, ecs::Opt<const PendingAuthenticate&>,
                                              ecs::Mut<st::app::unlock::UnlockState>,
                                              ecs::Mut<st::view::auth::unlock::UnlockView>,
                                              ecs::Mut<st::app::nav::NavState>, Shell>
                                      shell,
                                  Queue queue, ecs::Commands commands);

class UnlockPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::auth::unlock::UnlockPlugin"; }
};

}  // namespace quon_engine::features::auth::unlock
