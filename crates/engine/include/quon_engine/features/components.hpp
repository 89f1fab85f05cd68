#pragma once
// Feature components of the app-shell entity whose contents belong to the
// features that fill them (sign-up, PIN set-up, platform invites, call
// recording and transcription, live devices, layout, voice rooms, GIF
// results). Each starts in its default state; a feature extends its own type
// when it is built, and the app-shell entity carries it from the start so
// the component set and order never change.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quon_engine/features/call/transcribe/state.hpp"
#include "vorla_framework/asset/bytes.hpp"
#include "quon_engine/features/dashboard/voice_room.hpp"
#include "vorla_framework/crypto/wiped.hpp"

namespace quon_engine::features::signup {
// The account creation request being answered: its request identifier.
struct SignupCreateRequest {
  std::uint64_t request_id = 0;
};
// What the sign-up flow holds only in memory (never logged, never stored
// in the file store): the auxiliary seed of the account being created. The
// buffer is zeroed when the component goes and by wipe_key_material.
struct SignupSecrets {
  vorla_framework::crypto::Wiped<32> auxiliary_seed;
};
}  // namespace quon_engine::features::signup

namespace quon_engine::features::signup::policy {
// The e-mail code's resend countdown and verification attempts.
struct SignupOtpPolicy {
  static constexpr double RESEND_AFTER_SECS = 24.0;
  static constexpr std::uint8_t ATTEMPTS = 3;
  // A one-shot countdown; absent when none runs.
  struct Timer {
    double elapsed_secs = 0.0;
    double duration_secs = RESEND_AFTER_SECS;
    bool finished = false;
  };
  std::optional<Timer> resend_timer;
  std::uint8_t attempts_left = ATTEMPTS;
};
}  // namespace quon_engine::features::signup::policy

namespace quon_engine::features::signup::invite {
// The platform invite gate of sign-up.
enum class InviteGate : std::uint8_t { Unprobed = 0, Probing = 1, NotRequired = 2, CodeNeeded = 3, Checking = 4, Accepted = 5 };
enum class InviteReason : std::uint8_t { None = 0, Invalid = 1, Expired = 2, AlreadyUsed = 3, Revoked = 4, Unavailable = 5 };
constexpr std::string_view name(InviteGate gate) noexcept {
  switch (gate) {
    case InviteGate::Unprobed: return "Unprobed";
    case InviteGate::Probing: return "Probing";
    case InviteGate::NotRequired: return "NotRequired";
    case InviteGate::CodeNeeded: return "CodeNeeded";
    case InviteGate::Checking: return "Checking";
    case InviteGate::Accepted: return "Accepted";
  }
  return "Unknown";
}
constexpr std::string_view name(InviteReason reason) noexcept {
  switch (reason) {
    case InviteReason::None: return "None";
    case InviteReason::Invalid: return "Invalid";
    case InviteReason::Expired: return "Expired";
    case InviteReason::AlreadyUsed: return "AlreadyUsed";
    case InviteReason::Revoked: return "Revoked";
    case InviteReason::Unavailable: return "Unavailable";
  }
  return "Unknown";
}
struct SignupPlatformInvite {
  std::string code_text;               // trimmed, ASCII letters in lower case
  std::array<std::uint8_t, 16> code{};  // the decoded code; zero when none
  std::uint64_t check_request_id = 0;
  bool active = false;  // a sign-up screen shows
  InviteGate gate = InviteGate::Unprobed;
  InviteReason reason = InviteReason::None;
};
}  // namespace quon_engine::features::signup::invite

namespace quon_engine::features::account::platform_invite {
// The platform invite the signed-in account asked for: status 0 before the
// first request, 1 pending, 2 created, 3 failed.
struct UserPlatformInviteState {
  static constexpr std::uint16_t NO_ERROR = 0xFFFF;
  std::string code;   // 26 characters once created, else empty
  std::uint64_t value = 0;  // the u64 at byte 61 of the last successful reply
  std::uint16_t error = NO_ERROR;  // the error code of the last failed reply
  std::uint8_t status = 0;
};
}  // namespace quon_engine::features::account::platform_invite

namespace quon_engine::features::auth::pin::policy {
enum class Validation : std::uint8_t { Clear = 0, Mismatch = 1, Weak = 2 };
constexpr std::string_view name(Validation value) noexcept {
  switch (value) {
    case Validation::Clear: return "Clear";
    case Validation::Mismatch: return "Mismatch";
    case Validation::Weak: return "Weak";
  }
  return "Unknown";
}
// Why the last edit or submit of the PIN form was not accepted: Mismatch
// when both texts are six bytes and differ, Weak when the submitted PIN was
// refused as easy to guess.
struct SetupPinValidation {
  Validation value = Validation::Clear;
};
}  // namespace quon_engine::features::auth::pin::policy

namespace quon_engine::features::call::record {
// The recorder's state as the in-call screen shows it.
struct CallRecordState {
  std::string error;       // why the last start or recording failed
  std::string saved_path;  // the last finished recording (display text)
  double elapsed_secs = 0.0;
  std::uint64_t bytes_written = 0;
  bool recording = false;  // running or still finishing
};
}  // namespace quon_engine::features::call::record


namespace quon_engine::features::call::settings::devices::live {
// A device as an open capture names it.
struct LiveDevice {
  std::string id;
  std::string label;
  friend bool operator==(const LiveDevice&, const LiveDevice&) = default;
};
// The devices the open camera and microphone captures use, and the output
// the call's playback plays on (absent: none).
struct CallLiveDevices {
  std::optional<LiveDevice> camera;
  std::optional<LiveDevice> mic;
  std::optional<LiveDevice> speaker;
};
}  // namespace quon_engine::features::call::settings::devices::live

namespace quon_engine::features::call::view::layout {
// The user's tile layout choice: the pinned track (0 none) and the layout
// (0 Auto, 1 Grid, 2 Focus). Survives the end of a call.
struct LayoutIntent {
  std::uint64_t pinned = 0;
  std::uint8_t mode = 0;
};
}  // namespace quon_engine::features::call::view::layout


namespace quon_engine::features::gif {
// The search or trending request in flight (GifPlugin).
struct GifLoading {
  bool loading = false;
  std::uint64_t request_id = 0;
};
// The last failed request's ServiceErrorCode value, 65535 for a lost
// connection during a request, 0 for none.
struct GifError {
  std::uint16_t code = 0;
};
inline constexpr std::uint16_t GIF_LINK_LOST = 65535;
struct GifResult {
  std::string id;
  std::string title;
  std::string preview_url;
  std::string media_url;
  std::uint32_t rank = 0;
  std::optional<vorla_framework::asset::SharedBytes> preview;  // once downloaded
};
// The results in arrival order, one per id.
struct GifResults {
  std::vector<GifResult> results;
};
}  // namespace quon_engine::features::gif
