#pragma once
// Sign-in of a new device by QR code (the account feature stores the
// signed-in session the flow ends with).
//
// On NewUser the device opens a pending session with fresh one-time keys
// (PendingQrSession) and shows the QR text
//   quon-signin:1:<session id>:<Base64url, no padding, of its ML-KEM key>
// A signed-in device of the account encapsulates a secret to the key read
// from that text (never to a key the service hands over, so the service
// cannot swap in its own) and seals the account-encryption seed with it. The
// approval push is opened here; SignupState then holds the account, the
// session, this device's seeds and the opened seed (identity seed zero), and
// the flow goes on to SetupPin.
//
// Still open: nothing proves that the approver belongs to the account the
// push names; the device takes the account and seed on the service's word.
//
// The shared secret and the opened seed live in buffers zeroed on every
// path; the log names only the opened seed's length.
//
// Thread: main thread, inside observers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/plugin.hpp"
#include "quon_engine/features/auth/markers.hpp"

namespace quon_engine::features::auth::session {

// QrLoginState's status byte.
enum class QrStatus : std::uint8_t { Idle = 0, Requested = 1, AwaitingApproval = 2, Recovering = 3, SignedIn = 4, Failed = 5 };
constexpr std::string_view name(QrStatus status) noexcept {
  switch (status) {
    case QrStatus::Idle: return "Idle";
    case QrStatus::Requested: return "Requested";
    case QrStatus::AwaitingApproval: return "AwaitingApproval";
    case QrStatus::Recovering: return "Recovering";
    case QrStatus::SignedIn: return "SignedIn";
    case QrStatus::Failed: return "Failed";
  }
  return "Unknown";
}

// The QR text of a pending session.
std::string qr_text(std::uint64_t session_id, const vorla_framework::crypto::MlKem768EncapsulationKey& kem_public);
// The session id and ML-KEM key of a QR text, for the approving device;
// absent for any other text.
struct QrContent {
  std::uint64_t session_id = 0;
  vorla_framework::crypto::MlKem768EncapsulationKey kem_public{};
};
std::optional<QrContent> parse_qr_text(std::string_view text);

// The authentication plugin: the QR sign-in observers.
class AuthPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::auth::session::AuthPlugin"; }
};

}  // namespace quon_engine::features::auth::session
