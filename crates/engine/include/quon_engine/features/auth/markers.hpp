#pragma once
// Markers of sign-in operations in flight on the app-shell entity. Removing
// one abandons that operation's pending answer.

#include <cstdint>

#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/wiped.hpp"

namespace quon_engine::features::auth::unlock {
struct PendingAccountSelection {};
struct PendingAuthenticate {};
struct PendingUnlock {};
}  // namespace quon_engine::features::auth::unlock

namespace quon_engine::features::auth::biometric {
struct PendingBiometricUnlock {};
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
