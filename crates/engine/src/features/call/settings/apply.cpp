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

std::size_t group(bool screen, std::size_t offset) { return field::VIDEO_GROUP[screen ? 1 : 0] + offset; }
}  // namespace

void apply_setting_field(CallSettingState& r, const CallSettingEdit& edit) {
  std::visit(Overload{
                 [&](const CallSettingEdit::CameraId& e) { r.set_str<128>(field::CAMERA_ID, e.id); },
                 [&](const CallSettingEdit::MicId& e) { r.set_str<128>(field::MIC_ID, e.id); },
                 [&](const CallSettingEdit::OutputId& e) { r.set_str<128>(field::OUTPUT_ID, e.id); },
                 [&](const CallSettingEdit::Resolution& e) {
                   r.set<std::uint8_t>(group(e.screen, field::RESOLUTION), e.value);
                 },
                 [&](const CallSettingEdit::FrameRate& e) {
                   r.set<std::uint16_t>(group(e.screen, field::FRAME_RATE), e.value);
                 },
                 [&](const CallSettingEdit::Codec& e) { r.set<std::uint8_t>(group(e.screen, field::CODEC), e.value); },
                 [&](const CallSettingEdit::RateControl& e) {
                   r.set<std::uint8_t>(group(e.screen, field::RATE_CONTROL), e.value);
                 },
                 [&](const CallSettingEdit::Bitrate& e) {
                   r.set<std::uint16_t>(group(e.screen, field::BITRATE), e.value);
                 },
                 [&](const CallSettingEdit::SendCap& e) {
                   r.set<std::uint16_t>(group(e.screen, field::SEND_CAP), e.value);
                 },
                 [&](const CallSettingEdit::InputVolume& e) { r.set<std::uint8_t>(field::INPUT_VOLUME, e.value); },
                 [&](const CallSettingEdit::AudioBitrate& e) { r.set<std::uint16_t>(field::AUDIO_BITRATE, e.value); },
                 [&](const CallSettingEdit::DspBackend& e) { r.set<std::uint8_t>(field::DSP_BACKEND, e.value); },
                 [&](const CallSettingEdit::BackgroundMode& e) {
                   r.set<std::uint8_t>(field::BACKGROUND_MODE, e.value);
                 },
                 [&](const CallSettingEdit::BackgroundName& e) { r.set_str<128>(field::BACKGROUND_IMAGE, e.name); },
                 [&](const CallSettingEdit::BlurStrength& e) { r.set<std::uint8_t>(field::BLUR_STRENGTH, e.value); },
             },
             edit.value);
}

void set_device_choice(CallSettingState& record, std::uint8_t kind, const DeviceText& id) {
  if (kind > 2) return;
  record.set_str<128>(setting::DEVICE_ID[kind], id);
}

std::string_view device_choice(const CallSettingState& record, std::uint8_t kind) {
  if (kind > 2) return {};
  std::string_view text = record.str<128>(setting::DEVICE_ID[kind]);
  return base::utf8::valid(text) ? text : std::string_view();
}

setting::CaptureResolution capture_resolution(const CallSettingState& record, bool screen) {
  const std::uint8_t v = record.u8(group(screen, field::RESOLUTION));
  return v <= 4 ? static_cast<setting::CaptureResolution>(v) : setting::CaptureResolution::P2160;
}

setting::SettingVideoCodec video_codec(const CallSettingState& record, bool screen) {
  const std::uint8_t v = record.u8(group(screen, field::CODEC));
  return v <= 5 ? static_cast<setting::SettingVideoCodec>(v) : setting::SettingVideoCodec::Auto;
}

setting::SettingRateControl rate_control(const CallSettingState& record, bool screen) {
  const std::uint8_t v = record.u8(group(screen, field::RATE_CONTROL));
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
  return {1280, 720};
}

namespace apply {

void apply_call_setting_fields(ecs::On<CallSettingApplyIntent> intent, ecs::Commands commands,
                               ecs::Query<ecs::Mut<CallSettingState>, ecs::With<common::shell::AppShell>> settings) {
  if (intent->edits.empty()) return;
  std::optional<ecs::Mut<CallSettingState>> only;
  std::size_t n = 0;
  for (ecs::Mut<CallSettingState> s : settings) {
    if (n++ == 0) only.emplace(std::move(s));
  }
  if (n == 1) {
    for (const CallSettingEdit& edit : intent->edits) apply_setting_field(only->get_mut(), edit);
  }
  if (intent->apply) commands.trigger(common::event::CallSessionSettingUpdateIntent{});
}

}  // namespace apply

}  // namespace quon_engine::features::call::settings
