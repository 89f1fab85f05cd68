#pragma once
// The settings dialog's device pickers (camera, microphone, speaker) and
// enum pickers (capture resolution, codec, rate control, send cap, audio
// processing backend).
//
// A picker never changes state: a pick becomes one `CallSettingsUpdate`
// with apply set, and the changed record flows back through `sync`, which
// rewrites a picker's `DropdownValue` only when it differs. Picks on an
// entity without the expected binding are ignored. Main thread.

#include <cstdint>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "screens/settings/view.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_call_ui::settings::devices {

// On a device picker's value entity: the device kind (0 camera, 1
// microphone, 2 speaker).
struct DevicePickerBinding {
  std::uint8_t kind = 0;
};

// The id the picker of `kind` shows: the device-choice rule over the list,
// the device of the kind in use (the open capture; the output the call's
// playback plays on) and the stored id (empty when not valid text).
std::string shown_device_id(const CallSettingState& setting, const CallDevicesState& devices,
                            const CallLiveDevices& live, std::uint8_t kind);
// The fingerprint of the kind's list together with the shown id.
std::uint64_t device_fingerprint(const CallSettingState& setting, const CallDevicesState& devices,
                                 const CallLiveDevices& live, std::uint8_t kind);

// The stored encoder settings of a video block: 0 the camera, 1 the screen.
CaptureResolution stored_resolution(const CallSettingState& setting, std::uint8_t block);
SettingVideoCodec stored_codec(const CallSettingState& setting, std::uint8_t block);
SettingRateControl stored_rate_control(const CallSettingState& setting, std::uint8_t block);
std::uint16_t stored_send_cap(const CallSettingState& setting, std::uint8_t block);

// The edit a pick of `value` sends for a binding.
CallSettingEdit enum_edit(CaptureResolution value, std::uint8_t block);
CallSettingEdit enum_edit(SettingVideoCodec value, std::uint8_t block);
CallSettingEdit enum_edit(SettingRateControl value, std::uint8_t block);
CallSettingEdit enum_edit(std::uint16_t send_cap, std::uint8_t block);
CallSettingEdit enum_edit(AudioDspBackend value);

class DevicesPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_call_ui::settings::devices::DevicesPlugin"; }
};

void device_picked(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<DeviceSelection>> event,
                   ecs::Query<const DevicePickerBinding&> bindings, ecs::Commands commands);
template <class T>
void enum_picked(ecs::On<vorla_framework::widgets::overlay::SelectDropdown<T>> event,
                 ecs::Query<const EnumPickerBinding<T>&> bindings, ecs::Commands commands);

template <class T>
using PickerValues =
    ecs::Query<const EnumPickerBinding<T>&, ecs::Mut<vorla_framework::widgets::overlay::DropdownValue<T>>>;

// Keeps every shown picker's value current, in updates in which the
// settings, the device list or the open devices changed.
void sync(ecs::Query<const CallSettingState&, const CallDevicesState&, const CallLiveDevices&,
                     ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CallDevicesState>,
                             ecs::Changed<CallLiveDevices>>>
              shell,
          ecs::Query<const DevicePickerBinding&, ecs::Mut<vorla_framework::widgets::overlay::DropdownValue<DeviceSelection>>>
              device_values,
          PickerValues<CaptureResolution> resolutions, PickerValues<SettingVideoCodec> codecs,
          PickerValues<SettingRateControl> rate_controls, PickerValues<std::uint16_t> send_caps,
          ecs::Query<const EnumPickerBinding<AudioDspBackend>&,
                     ecs::Mut<vorla_framework::widgets::overlay::DropdownValue<AudioDspBackend>>>
              backends);

}  // namespace quon_call_ui::settings::devices
