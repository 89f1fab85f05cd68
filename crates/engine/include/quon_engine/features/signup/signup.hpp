#pragma once
// Sign-up: the e-mail code, the platform invite gate and account creation.
//
// All state lives on the app-shell entity: SignupView (the form), SignupState
// (the flow's status and, after a creation, the account's identifiers and
// key seeds at bytes 34 to 226), SignupOtpPolicy, SignupPlatformInvite,
// SignupCreateRequest and SignupSecrets. Observers act only on their screen
// and status and on answers whose request identifier they stored; anything
// else is ignored without a log line.
//
// Key material is drawn fresh for each creation from RandomService. A
// refused creation zeroes it in the record's own buffer (every holder of the
// buffer sees the zeros), never through a copy. No code, seed or key is ever
// written to a log line.
//
// SignupPlugin needs the ReactiveUpdatePacer of the framework's core plugin
// for the resend countdown's wakes; its finish stops start-up without it.
//
// Thread: main thread, inside observers and Update systems.

#include <cstdint>
#include <string>
#include <string_view>

#include "client_transport/outbound.hpp"
#include "ecs/ecs.hpp"
#include "ecs/plugin.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/device.hpp"
#include "quon_engine/resources/random.hpp"

namespace quon_engine::features::signup {

namespace st = ::fenk_protocol::entity::state;
using SignupState = st::app::signup::SignupState;
using SignupView = st::view::signup::SignupView;

// SignupState's status byte.
enum class SignupStatus : std::uint8_t { Idle = 0, OtpRequested = 1, OtpSent = 2, Creating = 3, Created = 4, Failed = 5 };
constexpr std::string_view name(SignupStatus status) noexcept {
  switch (status) {
    case SignupStatus::Idle: return "Idle";
    case SignupStatus::OtpRequested: return "OtpRequested";
    case SignupStatus::OtpSent: return "OtpSent";
    case SignupStatus::Creating: return "Creating";
    case SignupStatus::Created: return "Created";
    case SignupStatus::Failed: return "Failed";
  }
  return "Unknown";
}

// The marker under which the resend countdown asks for wakes.
struct SignupOtpPacing {};

// The first server's name: "{name}'s server" for the display name trimmed of
// white space, when that is not empty and fits 64 bytes; "My server"
// otherwise (and for text that is not UTF-8).
std::string first_server_name(std::string_view display_name);

// Zeroes SignupState's key material in the buffer the record holds, so that
// every share of that buffer loses the seeds, and zeroes SignupSecrets. Call
// it before any other write to the record: a copy-on-write store would first
// leave the seeds behind in the shared buffer. The caller marks the record
// changed (a Mut write does).
void wipe_key_material(SignupState& state, SignupSecrets& secrets);

// The sign-up ports: the services one creation or code request uses.
struct Ports {
  client_transport::Outbound& out;
  const resources::crypto::CryptoService& crypto;
  resources::random::RandomService& random;
  const resources::device::DeviceInfoService& device;
};

// Sends the e-mail code request for the view's address: clears the typed
// code, stores the request identifier, status OtpRequested, a new countdown
// and three attempts.
void request_signup_otp(client_transport::Outbound& out, SignupView& view, SignupState& state,
                        policy::SignupOtpPolicy& policy);
// Logs "signup failed: error_code={name}" at WARN, status Failed, the code.
void fail_signup(SignupState& state, fenk_protocol::ServiceErrorCode code);
// Generates the account's keys, keeps the seeds, sends AccountCreateRequest
// and sets status Creating. Returns the request identifier.
std::uint64_t create_account_request(Ports ports, const SignupView& view, const invite::SignupPlatformInvite& gate,
                                     SignupState& state, SignupCreateRequest& request, SignupSecrets& secrets);

class SignupPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::signup::SignupPlugin"; }
};

}  // namespace quon_engine::features::signup
