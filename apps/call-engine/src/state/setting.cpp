/*
 * Applies edits to the call settings record and works out which listed device id stands for the
 * current one. Edits are folded into a copy of the record, which is stored only if it differs. The
 * device functions share one path: entries are copied out with checked text and narrowed to one
 * kind, then either matched against the live or chosen device or hashed into a number for the
 * list.
 */
#include "quon_call_engine/state/setting.hpp"

#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "quon_engine/features/common/event.hpp"

namespace quon_call_engine::state::setting {

namespace {
// Invalid UTF-8 becomes empty text, so listed ids and labels never hold the byte 0xff that
// separates them in the fingerprint.
std::string text_or_empty(std::string_view t) { return base::utf8::valid(t) ? std::string(t) : std::string(); }

std::vector<Device> of_kind(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind) {
  std::vector<Device> out;
  for (const Device& d : devices_of_kind(devices, kind)) {
    // The kind is tested here because the list from devices_of_kind carries entries of every kind.
    if (d.kind == static_cast<std::uint8_t>(kind)) out.push_back(d);
  }
  return out;
}
}  // namespace

void apply_update(ecs::On<CallSettingsUpdate> update, ecs::Commands commands,
                  ecs::Query<ecs::Mut<CallSettingState>, ecs::With<quon_engine::features::common::shell::AppShell>> settings) {
  if (update->edits.empty()) return;
  std::optional<ecs::Mut<CallSettingState>> only;
  std::size_t n = 0;
  for (ecs::Mut<CallSettingState> s : settings) {
    if (n++ == 0) only.emplace(std::move(s));
  }
  // With no shell, or several, there is no single target and the whole update is dropped.
  if (n != 1) return;
  // Reading this way leaves the record unmarked; only get_mut below, reached after a real
  // difference, flags a change.
  const CallSettingState before = only->bypass_change_detection();
  CallSettingState edited = before;
  for (const CallSettingEdit& edit : update->edits) quon_engine::features::call::settings::apply_setting_field(edited, edit);
  if (edited == before) return;
  only->get_mut() = std::move(edited);
  if (update->apply) commands.trigger(quon_engine::features::common::event::CallSessionSettingUpdateIntent{});
}

CallSettingEdit device_id_edit(std::uint8_t kind, std::string_view id) {
  using Text = quon_engine::features::call::settings::DeviceText;
  const Text text = Text::from_str_truncated(id);
  switch (kind) {
    case 0: return CallSettingEdit{CallSettingEdit::CameraId{text}};
    case 1: return CallSettingEdit{CallSettingEdit::MicId{text}};
    default: return CallSettingEdit{CallSettingEdit::OutputId{text}};
  }
}

std::vector<Device> devices_of_kind(const st::app::call::devices::CallDevicesState& devices, DeviceKind) {
  std::vector<Device> out;
  for (const auto& e : devices.entries()) {
    out.push_back({e.kind(), text_or_empty(e.device_id()), text_or_empty(e.label())});
  }
  return out;
}

std::string device_choices(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind,
                           const std::optional<LiveDevice>& live, std::string_view chosen) {
  const std::vector<Device> listed = of_kind(devices, kind);
  if (live) {
    for (const Device& d : listed) {
      if (d.id == live->id) return live->id;
    }
    const Device* by_label = nullptr;
    std::size_t matches = 0;
    for (const Device& d : listed) {
      if (d.label == live->label && !d.id.empty()) {
        by_label = &d;
        ++matches;
      }
    }
    // A label decides only when it is unique: two devices labelled "USB" give matches 2, and the
    // choice falls to the chosen id, then the first listed device.
    if (matches == 1) return by_label->id;
  }
  for (const Device& d : listed) {
    if (d.id == chosen) return std::string(chosen);
  }
  return listed.empty() ? std::string() : listed.front().id;
}

std::uint64_t device_list_fingerprint(const st::app::call::devices::CallDevicesState& devices, DeviceKind kind,
                                      std::string_view extra) {
  std::string fed;
  for (const Device& d : of_kind(devices, kind)) {
    fed += d.id;
    // The separator keeps id "ab" with label "c" apart from id "a" with label "bc". List order
    // counts too.
    fed.push_back('\xff');
    fed += d.label;
    fed.push_back('\xff');
  }
  fed += extra;
  fed.push_back('\xff');
  return base::siphash13(fed.data(), fed.size());
}

std::uint64_t text_fingerprint(std::string_view text) {
  std::string fed(text);
  fed.push_back('\xff');
  return base::siphash13(fed.data(), fed.size());
}

}  // namespace quon_call_engine::state::setting
