#pragma once
// Markers of sign-in operations in flight on the app-shell entity. Removing
// one abandons that operation's pending answer.

namespace quon_engine::features::auth::unlock {
struct PendingAccountSelection {};
struct PendingAuthenticate {};
struct PendingUnlock {};
}  // namespace quon_engine::features::auth::unlock

namespace quon_engine::features::auth::biometric {
struct PendingBiometricUnlock {};
}  // namespace quon_engine::features::auth::biometric

namespace quon_engine::features::auth::session::create {
struct PendingQrSession {};
}  // namespace quon_engine::features::auth::session::create
