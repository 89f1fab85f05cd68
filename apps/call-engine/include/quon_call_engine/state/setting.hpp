#pragma once
// The screens' settings command and what the device menus read from the
// call's device list: the devices of one kind, the device in effect, and a
// fingerprint that tells a menu when it must be rebuilt.
//
// `CallSettingsUpdate` carries engine call-setting edits; `apply_update`
// writes them into the app shell's CallSettingState with the engine's own
// field writer and, only when the record's bytes really changed and `apply`
// is set, asks the engine to apply the settings to the live session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_call_engine::state::setting {

namespace st = ::fenk_protocol::entity::state;
using st::app::call::devices::DeviceKind;

using CallSettingEdit = ::quon_engine::features::call::settings::CallSettingEdit;
using CallSettingState = ::quon_engine::features::call::settings::CallSettingState;

struct CallSettingsUpdate {
  std::vector<CallSettingEdit> edits;  // applied in order: a later edit of a field wins
  bool apply = false;
};

// Observer: no edits, or not exactly one app shell with the record: nothing.
// Edits that restate the stored values leave the record unmarked and
// trigger nothing; otherwise the record is marked changed and, with
// `apply`, CallSessionSettingUpdateIntent is queued.
void apply_update(ecs::On<CallSettingsUpdate> update, ecs::Commands commands,
                  ecs::Query<ecs::Mut<CallSettingState>, ecs::With<quon_engine::features::common::shell::AppShell>> settings);

// The edit storing `id` in the slot of `kind`: 0 camera, 1 microphone, any
// other value the audio output. An id over 128 bytes is cut at the last
// character boundary at or below 128 bytes.
CallSettingEdit device_id_edit(std::uint8_t kind, std::string_view id);

struct Device {
  std::uint8_t kind = 0;
  std::string id;     // empty when the stored text is not UTF-8
  std::string label;  // likewise
};
// The device the open capture session uses (camera and microphone only).
struct LiveDevice {
  std::string id;
  std::string label;
};

// Every listed device in slot order, each with its kind byte (the caller
// keeps those of its kind).
std::vector<Device> devices_of_kind(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind);
// The id of the device of `kind` in effect: the live one when listed, else
// the one listed device carrying the live label, else `chosen` when listed,
// else the first of the kind, else the empty text.
std::string device_choices(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind,
                           const std::optional<LiveDevice>& live, std::string_view chosen);
// SipHash-1-3 (zero key) over, for each device of the kind in list order,
// its id, 0xFF, its label, 0xFF; then `extra` and 0xFF.
std::uint64_t device_list_fingerprint(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind,
                                      std::string_view extra);
// SipHash-1-3 (zero key) over the text's bytes and 0xFF: what a view keeps
// to tell that a shown text changed.
std::uint64_t text_fingerprint(std::string_view text);

}  // namespace quon_call_engine::state::setting
