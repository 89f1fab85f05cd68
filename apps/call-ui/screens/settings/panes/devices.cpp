// The device and enum pickers: their option tables, the shown and stored
// values and the row builders. The edits a pick sends, the projection that
// keeps shown values current and the plugin are in device_picks.cpp.

#include "screens/settings/panes/devices.hpp"

#include "base/utf8.hpp"
#include "quon_call_engine/state/setting.hpp"

namespace quon_call_ui::settings {

namespace {

namespace setting = quon_call_engine::state::setting;
namespace overlay = vorla_framework::widgets::overlay;
namespace row = vorla_framework::widgets::settings::row;

// Passed as a callback to `collect_device_options`, which uses it to get the text of a device's
// option.
void device_label(const setting::Device& device, LabelSink& sink) { sink.push(device.label); }

// Text that is the same in every language, such as "720p" or "VP9". `keyed` is the counterpart for
// words that must come from the language catalog.
template <class T>
OptionSource<T> literal(T value, std::string text) {
  return OptionSource<T>{value, LiteralText{std::move(text)}};
}
template <class T>
OptionSource<T> keyed(T value, std::string key) {
  return OptionSource<T>{value, CatalogKey{std::move(key)}};
}

}  // namespace

std::vector<OptionSource<CaptureResolution>> resolution_options() {
  return {keyed(CaptureResolution::Auto, "settings.option.auto"), literal(CaptureResolution::P480, "480p"),
          literal(CaptureResolution::P720, "720p"), literal(CaptureResolution::P1080, "1080p"),
          literal(CaptureResolution::P2160, "2160p")};
}

// Block 0, the camera, offers H264 alone; any other block gets the full list. The numbers are the
// stored codec values, so they must not be renumbered to match the display order: automatic choice
// is 5 yet stands first.
std::vector<OptionSource<SettingVideoCodec>> codec_options(std::uint8_t block) {
  const auto codec = [](std::uint8_t v, const char* text) { return literal(static_cast<SettingVideoCodec>(v), text); };
  if (block == 0) return {codec(0, "H264")};
  return {keyed(static_cast<SettingVideoCodec>(5), "settings.option.auto"),
          codec(0, "H264"), codec(1, "H265"), codec(2, "VP8"), codec(3, "VP9"), codec(4, "AV1")};
}

std::vector<OptionSource<SettingRateControl>> rate_control_options() {
  return {literal(SettingRateControl::Vbr, "VBR"), literal(SettingRateControl::Cbr, "CBR")};
}

// Each value is the number sent in the edit, with 0 standing for no cap and "4K" for 2160. The
// explicit `std::uint16_t` is needed because a bare 240 would deduce `int` and give a different
// option type.
std::vector<OptionSource<std::uint16_t>> send_cap_options() {
  return {keyed<std::uint16_t>(0, "settings.encode.no_cap"), literal<std::uint16_t>(240, "240p"),
          literal<std::uint16_t>(360, "360p"),                literal<std::uint16_t>(480, "480p"),
          literal<std::uint16_t>(720, "720p"),                literal<std::uint16_t>(1080, "1080p"),
          literal<std::uint16_t>(1440, "1440p"),              literal<std::uint16_t>(2160, "4K")};
}

std::vector<OptionSource<AudioDspBackend>> dsp_backend_options() {
  return {keyed(AudioDspBackend::Native, "settings.dsp.native"), keyed(AudioDspBackend::Custom, "settings.dsp.custom")};
}

// The shown id is worked out once and given to both the value entity and the row, so they start
// out equal. The binding sits on the value entity because `device_picked` looks it up on the
// event's target and `sync` queries it beside the dropdown value.
ecs::Entity device_picker_row(ecs::Commands& commands, const SettingsPageEnv& env, const std::string& label_key,
                              std::uint8_t kind, const SettingsSnapshot& snapshot) {
  const std::string shown = devices::shown_device_id(snapshot.setting, snapshot.devices, snapshot.live_devices, kind);
  const ecs::Entity value =
      commands.spawn(overlay::DropdownValue<DeviceSelection>{DeviceSelection{shown}}, devices::DevicePickerBinding{kind})
          .id();
  // Only devices of the requested kind become options, so a microphone picker lists no speakers.
  auto options = collect_device_options(
      setting::devices_of_kind(snapshot.devices, static_cast<setting::DeviceKind>(kind)), kind, &device_label);
  return row::spawn_dropdown_row<DeviceSelection>(commands, env.theme, env.dropdown<DeviceSelection>(),
                                                  env.text(label_key), DeviceSelection{shown}, std::move(options),
                                                  value);
}

// The binding's type decides which `enum_picked` instance handles the pick, and its block decides
// which half of the settings is edited. The first value comes from the same reader that `sync`
// uses later.
ecs::Entity spawn_resolution_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t block,
                                 const SettingsSnapshot& snapshot) {
  return spawn_localized_row(commands, env, "settings.field.resolution", resolution_options(),
                             devices::stored_resolution(snapshot.setting, block),
                             EnumPickerBinding<CaptureResolution>{block});
}

ecs::Entity spawn_send_cap_row(ecs::Commands& commands, const SettingsPageEnv& env, std::uint8_t block,
                               const SettingsSnapshot& snapshot) {
  return spawn_localized_row(commands, env, "settings.field.send_cap", send_cap_options(),
                             devices::stored_send_cap(snapshot.setting, block), EnumPickerBinding<std::uint16_t>{block});
}

namespace devices {

// Settles which device id a picker shows from the known devices, the one open now and the stored
// choice. The row builder, the projection and the fingerprint all go through it, so they can't
// disagree for the same records.
std::string shown_device_id(const CallSettingState& s, const CallDevicesState& devices, const CallLiveDevices& live,
                            std::uint8_t kind) {
  std::optional<setting::LiveDevice> open;
  const auto& source = kind == 0 ? live.camera : kind == 1 ? live.mic : live.speaker;
  // `source` falls back to the speaker for any kind above 1, so the `kind <= 2` test keeps an
  // unknown kind from reporting the speaker as its open device. With kind 1 and an open
  // microphone, `open` holds that microphone's id and label.
  if (kind <= 2 && source) open = setting::LiveDevice{source->id, source->label};
  // A stored id that isn't valid UTF-8 is passed on as an empty one, so broken bytes never reach
  // the device choice or the shown text through this path.
  const std::string_view stored = kind == 0 ? s.camera_id() : kind == 1 ? s.microphone_id() : s.output_id();
  return setting::device_choices(devices, static_cast<setting::DeviceKind>(kind), open,
                                 base::utf8::valid(stored) ? stored : std::string_view());
}

// The shown id goes in together with the device list, so the fingerprint takes account of the
// selection as well as of the devices present.
std::uint64_t device_fingerprint(const CallSettingState& s, const CallDevicesState& devices, const CallLiveDevices& live,
                                 std::uint8_t kind) {
  return setting::device_list_fingerprint(devices, static_cast<setting::DeviceKind>(kind),
                                          shown_device_id(s, devices, live, kind));
}

// The cast doesn't check the stored number against the enumerators, so an unlisted value passes
// through unchanged. Block 0 reads the camera and every other block reads screen sharing, for
// example 1.
CaptureResolution stored_resolution(const CallSettingState& s, std::uint8_t block) {
  return static_cast<CaptureResolution>(block == 0 ? s.camera_resolution() : s.screen_resolution());
}
SettingVideoCodec stored_codec(const CallSettingState& s, std::uint8_t block) {
  return static_cast<SettingVideoCodec>(block == 0 ? s.camera_codec() : s.screen_codec());
}
SettingRateControl stored_rate_control(const CallSettingState& s, std::uint8_t block) {
  return static_cast<SettingRateControl>(block == 0 ? s.camera_rate_control() : s.screen_rate_control());
}
// Needs no cast, as the cap is stored as the same plain number the options carry; 0 comes back as
// 0 and selects the "no cap" entry.
std::uint16_t stored_send_cap(const CallSettingState& s, std::uint8_t block) {
  return block == 0 ? s.camera_send_cap() : s.screen_send_cap();
}

}  // namespace devices

}  // namespace quon_call_ui::settings
