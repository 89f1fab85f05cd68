/*
 * Writes call setting edits into the stored record and reads the record back as typed values. An
 * apply intent carries a list of edits, and each value is handed to its setter without a range
 * check here. The read side allows for that: video_group() picks the camera or screen half, and
 * the enum readers replace an out-of-range byte with a fixed choice. Device ids have their own
 * pair of functions, keyed by a number for the kind of device.
 */
#include "quon_engine/features/call/settings/apply.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quon_engine::features::call::settings {

namespace setting = st::app::call::setting;

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// The visit has no catch-all handler, so a new kind of edit needs its own handler here. For the
// video edits, the screen flag picks which half of the record is written.
void apply_setting_field(CallSettingState& r, const CallSettingEdit& edit) {
  std::visit(Overload{
                 [&](const CallSettingEdit::CameraId& e) { r.set_camera_id(e.id); },
                 [&](const CallSettingEdit::MicId& e) { r.set_microphone_id(e.id); },
                 [&](const CallSettingEdit::OutputId& e) { r.set_output_id(e.id); },
                 [&](const CallSettingEdit::Resolution& e) {
                   e.screen ? r.set_screen_resolution(e.value) : r.set_camera_resolution(e.value);
                 },
                 [&](const CallSettingEdit::FrameRate& e) {
                   e.screen ? r.set_screen_frame_rate(e.value) : r.set_camera_frame_rate(e.value);
                 },
                 [&](const CallSettingEdit::Codec& e) {
                   e.screen ? r.set_screen_codec(e.value) : r.set_camera_codec(e.value);
                 },
                 [&](const CallSettingEdit::RateControl& e) {
                   e.screen ? r.set_screen_rate_control(e.value) : r.set_camera_rate_control(e.value);
                 },
                 [&](const CallSettingEdit::Bitrate& e) {
                   e.screen ? r.set_screen_bitrate(e.value) : r.set_camera_bitrate(e.value);
                 },
                 [&](const CallSettingEdit::SendCap& e) {
                   e.screen ? r.set_screen_send_cap(e.value) : r.set_camera_send_cap(e.value);
                 },
                 [&](const CallSettingEdit::InputVolume& e) { r.set_input_volume(e.value); },
                 [&](const CallSettingEdit::AudioBitrate& e) { r.set_audio_bitrate(e.value); },
                 [&](const CallSettingEdit::DspBackend& e) { r.set_dsp_backend(e.value); },
                 [&](const CallSettingEdit::BackgroundMode& e) { r.set_background_mode(e.value); },
                 [&](const CallSettingEdit::BackgroundName& e) { r.set_background_image(e.name); },
                 [&](const CallSettingEdit::BlurStrength& e) { r.set_blur_strength(e.value); },
             },
             edit.value);
}

// Kinds are 0 for camera, 1 for microphone and 2 for output; any other kind changes nothing.
void set_device_choice(CallSettingState& record, std::uint8_t kind, const DeviceText& id) {
  if (kind == 0) record.set_camera_id(id);
  if (kind == 1) record.set_microphone_id(id);
  if (kind == 2) record.set_output_id(id);
}

std::string_view device_choice(const CallSettingState& record, std::uint8_t kind) {
  if (kind > 2) return {};
  const std::string_view text =
      kind == 0 ? record.camera_id() : kind == 1 ? record.microphone_id() : record.output_id();
  // Text that is not valid UTF-8 reads as no choice. The result is a view, not a copy, so it lasts
  // no longer than the text it points to.
  return base::utf8::valid(text) ? text : std::string_view();
}

// The values are listed in the field order of VideoGroup, with bitrate ahead of codec. Both
// branches have to keep that order, since nothing here names the fields.
VideoGroup video_group(const CallSettingState& r, bool screen) {
  if (screen) {
    return {r.screen_resolution(), r.screen_frame_rate(), r.screen_bitrate(),
            r.screen_codec(),      r.screen_rate_control(), r.screen_send_cap()};
  }
  return {r.camera_resolution(), r.camera_frame_rate(), r.camera_bitrate(),
          r.camera_codec(),      r.camera_rate_control(), r.camera_send_cap()};
}

setting::CaptureResolution capture_resolution(const CallSettingState& record, bool screen) {
  const std::uint8_t v = video_group(record, screen).resolution;
  // 4 is the highest byte cast to the enum. Anything above becomes P2160, so a stored 9 leads
  // capture_size() to 3840 by 2160.
  return v <= 4 ? static_cast<setting::CaptureResolution>(v) : setting::CaptureResolution::P2160;
}

setting::SettingVideoCodec video_codec(const CallSettingState& record, bool screen) {
  const std::uint8_t v = video_group(record, screen).codec;
  // Bytes above 5 fall back to Auto, unlike the resolution, which falls back to its largest size.
  return v <= 5 ? static_cast<setting::SettingVideoCodec>(v) : setting::SettingVideoCodec::Auto;
}

setting::SettingRateControl rate_control(const CallSettingState& record, bool screen) {
  const std::uint8_t v = video_group(record, screen).rate_control;
  return v <= 1 ? static_cast<setting::SettingRateControl>(v) : setting::SettingRateControl::Cbr;
}

CaptureSize capture_size(setting::CaptureResolution r) {
  switch (r) {
    case setting::CaptureResolution::P480: return {854, 480};
    case setting::CaptureResolution::P1080: return {1920, 1080};
    case setting::CaptureResolution::P2160: return {3840, 2160};
    case setting::CaptureResolution::Auto:
    case setting::CaptureResolution::P720: break;
  }
  // Auto, P720 and any value without a case end here. The sizes are 16:9: 480 * 16 / 9 is 853.3,
  // and P480 uses the even width 854.
  return {1280, 720};
}

namespace apply {

void apply_call_setting_fields(ecs::On<CallSettingApplyIntent> intent, ecs::Commands commands,
                               ecs::Query<ecs::Mut<CallSettingState>, ecs::With<common::shell::AppShell>> settings) {
  // An intent without edits stops here, so its apply flag has no effect.
  if (intent->edits.empty()) return;
  std::optional<ecs::Mut<CallSettingState>> only;
  std::size_t n = 0;
  for (ecs::Mut<CallSettingState> s : settings) {
    if (n++ == 0) only.emplace(std::move(s));
  }
  // Edits are written only when exactly one shell record exists. They run in list order, so of two
  // edits to the same field the last one stays.
  if (n == 1) {
    for (const CallSettingEdit& edit : intent->edits) apply_setting_field(only->get_mut(), edit);
  }
  // The trigger is a queued command, so its observers run after the edits are in the record.
  if (intent->apply) commands.trigger(common::event::CallSessionSettingUpdateIntent{});
}

}  // namespace apply

}  // namespace quon_engine::features::call::settings
