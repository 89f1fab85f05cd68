#pragma once
// Feature components of the app-shell entity whose contents belong to the
// features that fill them (sign-up, PIN set-up, platform invites, call
// recording and transcription, live devices, layout, voice rooms, GIF
// results). Each starts in its default state; a feature extends its own type
// when it is built, and the app-shell entity carries it from the start so
// the component set and order never change.

#include <cstdint>
#include <optional>
#include <string>

#include "quon_engine/features/call/transcribe/state.hpp"

namespace quon_engine::features::signup {
// The account creation request being assembled.
struct SignupCreateRequest {};
// What the sign-up flow holds only in memory (never logged, never stored
// in the file store).
struct SignupSecrets {};
}  // namespace quon_engine::features::signup

namespace quon_engine::features::signup::policy {
struct SignupOtpPolicy {};
}  // namespace quon_engine::features::signup::policy

namespace quon_engine::features::signup::invite {
struct SignupPlatformInvite {};
}  // namespace quon_engine::features::signup::invite

namespace quon_engine::features::account::platform_invite {
struct UserPlatformInviteState {};
}  // namespace quon_engine::features::account::platform_invite

namespace quon_engine::features::auth::pin::policy {
struct SetupPinValidation {};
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
// The devices the open camera and microphone captures use (absent: none).
struct CallLiveDevices {
  std::optional<LiveDevice> camera;
  std::optional<LiveDevice> mic;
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

namespace quon_engine::features::dashboard::voice {
struct VoiceRoom {};
}  // namespace quon_engine::features::dashboard::voice

namespace quon_engine::features::gif {
struct GifResults {};
}  // namespace quon_engine::features::gif
