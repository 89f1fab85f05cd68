#pragma once
// What the device menus read from the call's device list: the devices of one
// kind, the device in effect, and a fingerprint that tells a menu when it
// must be rebuilt.
//
// Not here yet: the CallSettingsUpdate command, whose edits are the
// engine's call-setting edits (not built yet).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenk_protocol/entity/state.hpp"

namespace quon_call_engine::state::setting {

namespace st = ::fenk_protocol::entity::state;
using st::app::call::devices::DeviceKind;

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

}  // namespace quon_call_engine::state::setting
