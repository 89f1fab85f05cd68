#pragma once
// Markers of sign-in operations in flight on the app-shell entity. Removing
// one abandons that operation's pending answer.

#include <cstdint>

#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/wiped.hpp"

namespace quon_engine::features::auth::unlock {
// An account chosen in the account list: its biometric marker is brought up
// to date, then it is stored as the selection. `stage` names the operation
// awaited (0 the selection write, 1 to 7 the marker steps).
struct PendingAccountSelection {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
  std::uint8_t biometric = 0;  // what LoaderState.biometric_enabled becomes
  std::uint8_t stage = 1;
};
// The authentication request sent for an opened keyset.
struct PendingAuthenticate {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
  std::uint64_t session_id = 0;
};
// The keyset being read (`opening` 0), then opened on the passphrase worker
// (`opening` 1); `request_id` is the operation awaited.
struct PendingUnlock {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
  std::uint8_t opening = 0;
};
}  // namespace quon_engine::features::auth::unlock

namespace quon_engine::features::auth::biometric {
// The gated PIN being read for an unlock.
struct PendingBiometricUnlock {
  std::uint64_t request_id = 0;
  std::uint64_t account_id = 0;
};
}  // namespace quon_engine::features::auth::biometric

namespace quon_engine::features::auth::session::create {
// A device session waiting for approval by QR code: the one-time keys of
// this device (the seeds in buffers zeroed when the component goes) and the
// session request's identifier.
struct PendingQrSession {
  vorla_framework::crypto::Wiped<64> kem_seed;
  vorla_framework::crypto::Wiped<32> signing_seed;
  vorla_framework::crypto::MlKem768EncapsulationKey kem_public{};  // what the QR text carries
  std::uint64_t request_id = 0;
};
}  // namespace quon_engine::features::auth::session::create
