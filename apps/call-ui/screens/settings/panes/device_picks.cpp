// The device and enum pickers' picks: the edits a pick sends, the
// projection that keeps shown values current, and the plugin.

#include "screens/settings/panes/devices.hpp"

#include "ecs/app/app.hpp"
#include "quon_call_engine/state/setting.hpp"

namespace quon_call_ui::settings::devices {

namespace {

namespace setting = quon_call_engine::state::setting;
namespace overlay = vorla_framework::widgets::overlay;

// Reads through `get()` and takes `get_mut()` only when the values differ, so a projection run
// that finds nothing new makes no mutable access to the picker. `T` needs an equality operator.
template <class T>
void write_if_different(ecs::Mut<overlay::DropdownValue<T>>& value, const T& next) {
  if (value.get().value == next) return;
  value.get_mut().value = next;
}

}  // namespace

// The block number shrinks to a flag: 0 gives false for the camera, anything else true for screen
// sharing. The `stored_` readers in devices.cpp split blocks the same way, and both must agree or
// a pick would change one block while the picker shows the other.
CallSettingEdit enum_edit(CaptureResolution value, std::uint8_t block) {
  return CallSettingEdit{CallSettingEdit::Resolution{block != 0, static_cast<std::uint8_t>(value)}};
}
CallSettingEdit enum_edit(SettingVideoCodec value, std::uint8_t block) {
  return CallSettingEdit{CallSettingEdit::Codec{block != 0, static_cast<std::uint8_t>(value)}};
}
CallSettingEdit enum_edit(SettingRateControl value, std::uint8_t block) {
  return CallSettingEdit{CallSettingEdit::RateControl{block != 0, static_cast<std::uint8_t>(value)}};
}
// Overload choice rests on the type alone, so a plain 16-bit number always means a send cap here.
// The value is not narrowed to a byte like the enums, because caps such as 2160 exceed 255.
CallSettingEdit enum_edit(std::uint16_t send_cap, std::uint8_t block) {
  return CallSettingEdit{CallSettingEdit::SendCap{block != 0, send_cap}};
}
// Takes no block, as the settings hold a single backend for audio. `enum_picked` has a separate
// branch because of this.
CallSettingEdit enum_edit(AudioDspBackend value) {
  return CallSettingEdit{CallSettingEdit::DspBackend{static_cast<std::uint8_t>(value)}};
}

// The binding on the dropdown's value entity tells which kind of device was picked, and a pick on
// an entity without one is dropped. Nothing is written to the picker here; `sync` corrects the
// shown value once the records change.
void device_picked(ecs::On<overlay::SelectDropdown<DeviceSelection>> event, ecs::Query<const DevicePickerBinding&> bindings,
                   ecs::Commands commands) {
  auto binding = bindings.get(event->target);
  if (!binding) return;
  const DevicePickerBinding& b = *binding;
  send_row_edit(commands, SettingsEdit{{setting::device_id_edit(b.kind, event->value.id)}, true});
}

template <class T>
void enum_picked(ecs::On<overlay::SelectDropdown<T>> event, ecs::Query<const EnumPickerBinding<T>&> bindings,
                 ecs::Commands commands) {
  auto binding = bindings.get(event->target);
  if (!binding) return;
  const EnumPickerBinding<T>& b = *binding;
  // The branch must be `if constexpr`: the backend has only a one-argument `enum_edit` and the
  // other types only a two-argument one, so compiling both branches for one `T` would fail.
  if constexpr (std::is_same_v<T, AudioDspBackend>) {
    (void)b;
    send_row_edit(commands, SettingsEdit{{enum_edit(event->value)}, true});
  } else {
    send_row_edit(commands, SettingsEdit{{enum_edit(event->value, b.block)}, true});
  }
}

// The template's body lives in this source file, so these instantiations provide it to other
// translation units. A new picker type needs a line here, an `enum_edit` overload and an observer
// in `build`, plus a loop in `sync` to stay current.
template void enum_picked<CaptureResolution>(ecs::On<overlay::SelectDropdown<CaptureResolution>>,
                                             ecs::Query<const EnumPickerBinding<CaptureResolution>&>, ecs::Commands);
template void enum_picked<SettingVideoCodec>(ecs::On<overlay::SelectDropdown<SettingVideoCodec>>,
                                             ecs::Query<const EnumPickerBinding<SettingVideoCodec>&>, ecs::Commands);
template void enum_picked<SettingRateControl>(ecs::On<overlay::SelectDropdown<SettingRateControl>>,
                                              ecs::Query<const EnumPickerBinding<SettingRateControl>&>, ecs::Commands);
template void enum_picked<std::uint16_t>(ecs::On<overlay::SelectDropdown<std::uint16_t>>,
                                         ecs::Query<const EnumPickerBinding<std::uint16_t>&>, ecs::Commands);
template void enum_picked<AudioDspBackend>(ecs::On<overlay::SelectDropdown<AudioDspBackend>>,
                                           ecs::Query<const EnumPickerBinding<AudioDspBackend>&>, ecs::Commands);

// The shell query yields nothing unless one of the three records changed, so on other runs no
// picker is visited. A picker spawned between changes is therefore not filled in here, and the row
// builders must give it the current value at spawn.
void sync(ecs::Query<const CallSettingState&, const CallDevicesState&, const CallLiveDevices&,
                     ecs::With<quon_engine::features::common::shell::AppShell>,
                     ecs::Or<ecs::Changed<CallSettingState>, ecs::Changed<CallDevicesState>,
                             ecs::Changed<CallLiveDevices>>>
              shell,
          ecs::Query<const DevicePickerBinding&, ecs::Mut<overlay::DropdownValue<DeviceSelection>>> device_values,
          PickerValues<CaptureResolution> resolutions, PickerValues<SettingVideoCodec> codecs,
          PickerValues<SettingRateControl> rate_controls, PickerValues<std::uint16_t> send_caps,
          ecs::Query<const EnumPickerBinding<AudioDspBackend>&, ecs::Mut<overlay::DropdownValue<AudioDspBackend>>>
              backends) {
  for (auto [s, devices, live] : shell) {
    for (auto [binding, value] : device_values) {
      // The shown device depends on all three records, not just the stored id, which is why a
      // change to the device list or to the open devices also has to trigger this system.
      DeviceSelection next{shown_device_id(s, devices, live, binding.kind)};
      write_if_different(value, next);
    }
    // The binding's block selects the camera's or screen sharing's stored value, so both pickers
    // of one type are served by the same loop.
    for (auto [binding, value] : resolutions) write_if_different(value, stored_resolution(s, binding.block));
    for (auto [binding, value] : codecs) write_if_different(value, stored_codec(s, binding.block));
    for (auto [binding, value] : rate_controls) write_if_different(value, stored_rate_control(s, binding.block));
    for (auto [binding, value] : send_caps) write_if_different(value, stored_send_cap(s, binding.block));
    for (auto [binding, value] : backends) {
      (void)binding;
      write_if_different(value, static_cast<AudioDspBackend>(s.dsp_backend()));
    }
  }
}

// Each `T` has its own dropdown event type, so each needs its own observer; a type left out would
// have its picks ignored. The projection joins the `Project` set, so its order against other
// settings systems is governed by that set.
void DevicesPlugin::build(ecs::App& app) {
  app.add_observer<&device_picked>();
  app.add_observer<&enum_picked<CaptureResolution>>();
  app.add_observer<&enum_picked<SettingVideoCodec>>();
  app.add_observer<&enum_picked<SettingRateControl>>();
  app.add_observer<&enum_picked<std::uint16_t>>();
  app.add_observer<&enum_picked<AudioDspBackend>>();
  app.add_systems(ecs::Update, ecs::system<&sync>().in_set(SettingsProjection::Project));
}

}  // namespace quon_call_ui::settings::devices
