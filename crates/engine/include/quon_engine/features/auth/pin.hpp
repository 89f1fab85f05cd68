#pragma once
// PIN set-up: after sign-up or a QR sign-in the user picks a six-digit PIN;
// easy PINs are refused; the device's keys are sealed under the PIN into
// the keyring as Base64 texts ("keyset." and, on the device that created
// the account, "account_keyset." plus the account in decimal); the account
// is recorded and selected, the key material is wiped and the flow goes on
// to EnableBiometric.
//
// The seals derive their key with Argon2id and so run on the passphrase
// worker, never in the observer: the submit queues them, SetupPinState stays
// Saving, and the keystore writes start when both sealed values are in.
//
// Plaintext keysets and PIN copies live in wiped buffers and are dropped as
// soon as they are handed to the worker; only the sealed texts are kept
// until written. The view keeps the PIN for biometric enrolment, which
// clears it when it ends.
//
// Thread: main thread, inside observers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_transport/request_id.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/account/session.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/auth/account.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/crypto/secret.hpp"

namespace quon_engine::features::auth::pin {

namespace st = ::fenk_protocol::entity::state;
using resources::crypto::SecretBytes;

// Raised by route entry at SetupPin; the PIN feature resets its records.
struct SetupPinEntered : ecs::Event {};

// Empty entry: mismatch 0, ready 0. Different entries (bytes or length):
// mismatch 1, ready 0. Equal: mismatch 0, ready = length is 6.
void recompute_setup_pin_view(st::view::auth::pin::SetupPinView& view);

enum class SetupPinStatus : std::uint8_t { Idle = 0, Saving = 1, Saved = 2, Failed = 3 };
constexpr std::string_view name(SetupPinStatus status) noexcept {
  switch (status) {
    case SetupPinStatus::Idle: return "Idle";
    case SetupPinStatus::Saving: return "Saving";
    case SetupPinStatus::Saved: return "Saved";
    case SetupPinStatus::Failed: return "Failed";
  }
  return "Unknown";
}

// True for six ASCII digits that are all equal, or rise or fall by one from
// digit to digit (no wrap between 9 and 0); false for every other text.
bool is_weak_pin(std::string_view pin);

// The sealed records. Keyset (187 bytes): version 1, tag 0x7ab224f3,
// account u64 at 6, session u64 at 14, device signing seed (32) at 22,
// device ML-KEM seed (64) at 54, account encryption seed (64) at 118, u32 0
// at 182, u8 1 at 186. AccountKeyset (78 bytes): version 1, tag
// 0xcb6fe73a, account u64 at 6, identity seed (32) at 14, auxiliary seed
// (32) at 46. Both little-endian.
namespace keyset {
inline constexpr std::uint32_t KEYSET_TAG = 0x7ab224f3;
inline constexpr std::size_t KEYSET_SIZE = 187;
inline constexpr std::uint32_t ACCOUNT_KEYSET_TAG = 0xcb6fe73a;
inline constexpr std::size_t ACCOUNT_KEYSET_SIZE = 78;
inline constexpr std::size_t ACCOUNT = 6, SESSION = 14, SIGNING_SEED = 22, KEM_SEED = 54, ENCRYPTION_SEED = 118;
inline constexpr std::size_t IDENTITY_SEED = 14, AUXILIARY_SEED = 46;

// A read view of an opened keyset: version 1, its tag and at least 187
// bytes, else absent. The view points into `bytes`.
struct KeysetView {
  std::span<const std::uint8_t> bytes;
  std::uint64_t account_id() const;
  std::uint64_t session_id() const;
  std::span<const std::uint8_t, 32> device_signing_seed() const { return bytes.subspan<SIGNING_SEED, 32>(); }
  std::span<const std::uint8_t, 64> device_kem_seed() const { return bytes.subspan<KEM_SEED, 64>(); }
  std::span<const std::uint8_t, 64> account_encryption_seed() const { return bytes.subspan<ENCRYPTION_SEED, 64>(); }
};
std::optional<KeysetView> parse_keyset(std::span<const std::uint8_t> bytes);
// An opened account keyset, same rules (78 bytes, its tag).
std::optional<std::span<const std::uint8_t>> parse_account_keyset(std::span<const std::uint8_t> bytes);
}  // namespace keyset

struct Keysets {
  SecretBytes keyset;
  std::optional<SecretBytes> account_keyset;
};
// The Keyset always; the AccountKeyset when the identity seed is set.
// Absent when the identity seed is set but the auxiliary seed is all zero.
std::optional<Keysets> build_keysets(const st::app::signup::SignupState& state,
                                     std::span<const std::uint8_t, 32> auxiliary_seed);

enum class PinStage : std::uint8_t { WritingKeyset = 0, WritingAccountKeyset = 1, RecordingAccount = 2, Sealing = 3 };

struct PendingSetupPin {
  std::optional<std::string> keyset_text;          // sealed, Base64; until written
  std::optional<std::string> account_keyset_text;  // sealed, Base64; until written
  std::uint64_t keyset_seal = 0;                   // worker jobs while Sealing (0 once in)
  std::uint64_t account_keyset_seal = 0;
  std::uint64_t request_id = 0;  // storage operation awaited (0 once the storage steps are over)
  std::uint64_t account_id = 0;
  PinStage stage = PinStage::Sealing;
};

using Shell = ecs::With<common::shell::AppShell>;
using policy::SetupPinValidation;

void handle_setup_pin_changed(ecs::On<common::event::SetupPinChanged> changed,
                              ecs::Single<ecs::Mut<st::view::auth::pin::SetupPinView>,
                                          ecs::Mut<st::app::pin::SetupPinState>, ecs::Mut<SetupPinValidation>,
                                          const st::app::nav::NavState&, Shell>
                                  shell);
void handle_setup_pin(
    ecs::On<common::event::SetupPinIntent>,
    ecs::Single<ecs::Entity, const st::view::auth::pin::SetupPinView&, const st::app::signup::SignupState&,
                const signup::SignupSecrets&, const st::app::nav::NavState&, ecs::Mut<st::app::pin::SetupPinState>,
                ecs::Mut<SetupPinValidation>, Shell>
        shell,
    ecs::Query<const ::fenk_protocol::entity::account::session::AccountSessionState&,
               ecs::With<common::account::Account>>
        sessions,
    ecs::ResMut<resources::crypto::PassphraseWorker> worker, ecs::ResMut<client_transport::RequestId> ids,
    ecs::Commands commands);
void reset_setup_pin(ecs::On<SetupPinEntered>,
                     ecs::Single<ecs::Mut<st::app::pin::SetupPinState>, ecs::Mut<st::view::auth::pin::SetupPinView>,
                                 ecs::Mut<SetupPinValidation>, Shell>
                         shell);
void resolve_setup_pin_seal(ecs::On<pump::PassphraseCompleted> done,
                            ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingSetupPin>>,
                                        ecs::Mut<st::app::pin::SetupPinState>, Shell>
                                shell,
                            ecs::ResMut<resources::storage::StorageService> storage,
                            ecs::ResMut<client_transport::RequestId> ids, ecs::Commands commands);
void resolve_setup_pin(ecs::On<pump::StorageCompleted> done,
                       ecs::Single<ecs::Entity, ecs::Opt<ecs::Mut<PendingSetupPin>>,
                                   ecs::Mut<st::app::pin::SetupPinState>, Shell>
                           shell,
                       ecs::ResMut<resources::storage::StorageService> storage,
                       ecs::ResMut<client_transport::RequestId> ids, ecs::Commands commands);
void finish_setup_pin(ecs::On<account::AccountRecordCompleted> done,
                      ecs::Single<ecs::Entity, ecs::Opt<const PendingSetupPin&>, ecs::Mut<st::app::pin::SetupPinState>,
                                  ecs::Mut<st::app::signup::SignupState>, ecs::Mut<signup::SignupSecrets>,
                                  ecs::Mut<st::app::loader::LoaderState>, ecs::Mut<st::app::nav::NavState>, Shell>
                          shell,
                      ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands);

class SetupPinPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::auth::pin::SetupPinPlugin"; }
};

}  // namespace quon_engine::features::auth::pin
