#pragma once
// The call settings record and its edits.
//
// `CallSettingState` holds the user's call settings on the app-shell entity.
// `CallSettingApplyIntent` writes a list of edits into it (stored as given:
// no range check here) and may ask for the live session to take them up;
// `CallSessionSettingUpdateIntent` retires every live local pipeline, so the
// capture attachment opens it again with the current settings.
//
// Readers of the video groups go through `capture_resolution` and
// `video_codec`, which clamp a stored byte outside its vocabulary (an old or
// hostile store) to the default, so no table lookup can go out of range.
//
// Thread: main thread (observers and plain functions over a record).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::call::settings {

namespace st = ::fenk_protocol::entity::state;
using CallSettingState = st::app::call::setting::CallSettingState;
using DeviceText = ::fenk_protocol::entity::primitives::string::FixedString<128>;

// One edit of one field. Tags 0-14 in declaration order of `Value`.
struct CallSettingEdit {
  struct CameraId { DeviceText id; };
  struct MicId { DeviceText id; };
  struct OutputId { DeviceText id; };
  struct Resolution { bool screen = false; std::uint8_t value = 0; };
  struct FrameRate { bool screen = false; std::uint16_t value = 0; };
  struct Codec { bool screen = false; std::uint8_t value = 0; };
  struct RateControl { bool screen = false; std::uint8_t value = 0; };
  struct Bitrate { bool screen = false; std::uint16_t value = 0; };
  struct SendCap { bool screen = false; std::uint16_t value = 0; };
  struct InputVolume { std::uint8_t value = 0; };
  struct AudioBitrate { std::uint16_t value = 0; };
  struct DspBackend { std::uint8_t value = 0; };
  struct BackgroundMode { std::uint8_t value = 0; };
  struct BackgroundName { DeviceText name; };
  struct BlurStrength { std::uint8_t value = 0; };
  using Value = std::variant<CameraId, MicId, OutputId, Resolution, FrameRate, Codec, RateControl, Bitrate, SendCap,
                             InputVolume, AudioBitrate, DspBackend, BackgroundMode, BackgroundName, BlurStrength>;
  Value value;

  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(value.index()); }
};

namespace apply {
struct CallSettingApplyIntent : ecs::Event {
  std::vector<CallSettingEdit> edits;
  bool apply = false;
};

// Writes the edits in order (a later edit of a field wins), marking the
// record changed even when a value is restated; with `apply`, triggers
// CallSessionSettingUpdateIntent after the edits. No edits: nothing at all.
void apply_call_setting_fields(ecs::On<CallSettingApplyIntent> intent, ecs::Commands commands,
                               ecs::Query<ecs::Mut<CallSettingState>, ecs::With<common::shell::AppShell>> settings);
}  // namespace apply

// Writes one edit into the record (copy-on-write), unchanged.
void apply_setting_field(CallSettingState& record, const CallSettingEdit& edit);
// Overwrites camera_id (kind 0), mic_id (1) or output_id (2); other kinds
// leave the record as it is.
void set_device_choice(CallSettingState& record, std::uint8_t kind, const DeviceText& id);
// The chosen id of a device kind as text; empty for another kind or for
// content that is not UTF-8.
std::string_view device_choice(const CallSettingState& record, std::uint8_t kind);

// One video group (camera or screen) as stored.
struct VideoGroup {
  std::uint8_t resolution = 0;
  std::uint16_t frame_rate = 0;
  std::uint16_t bitrate_kbps = 0;
  std::uint8_t codec = 0;
  std::uint8_t rate_control = 0;
  std::uint16_t send_cap = 0;  // longer side, 0 = none
};
VideoGroup video_group(const CallSettingState& record, bool screen);

// Clamped readers of a video group (screen = the screen group).
st::app::call::setting::CaptureResolution capture_resolution(const CallSettingState& record, bool screen);
st::app::call::setting::SettingVideoCodec video_codec(const CallSettingState& record, bool screen);
st::app::call::setting::SettingRateControl rate_control(const CallSettingState& record, bool screen);
// The capture size of a resolution: Auto and 720p 1280x720, 480p 854x480,
// 1080p 1920x1080, 2160p 3840x2160.
struct CaptureSize {
  std::uint32_t width = 0, height = 0;
};
CaptureSize capture_size(st::app::call::setting::CaptureResolution r);

}  // namespace quon_engine::features::call::settings
