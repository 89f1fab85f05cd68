/*
 * Turns one effect command into at most one write of a processor record. The audio flag picks the
 * record, its entries are copied into plain values, the edit is applied to the copy, and the whole
 * list is written back if the copy changed. A command is dropped when there is not exactly one app
 * shell with the record, or when no entry has the processor's id.
 */
#include "quon_call_engine/state/effect.hpp"

#include <algorithm>

namespace quon_call_engine::state::effect {

namespace {

// Applies the edit to the first entry of `id`; false when nothing changes.
bool edit_entries(std::vector<ProcessorEntry>& entries, std::uint8_t id, const EffectEdit& edit) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const ProcessorEntry& e) { return e.id == id; });
  if (it == entries.end()) return false;
  if (const auto* on = std::get_if<EffectEdit::Enabled>(&edit.value)) {
    if (it->enabled == on->on) return false;
    it->enabled = on->on;
  } else if (const auto* s = std::get_if<EffectEdit::Strength>(&edit.value)) {
    // Clamped before the comparison, so 150 on an entry already at 100 counts as no change.
    const std::uint16_t v = std::min<std::uint16_t>(s->percent, 100);
    if (it->strength == v) return false;
    it->strength = v;
  } else {
    const std::uint8_t m = std::get<EffectEdit::Mode>(edit.value).mode;
    if (it->mode == m) return false;
    it->mode = m;
  }
  return true;
}

template <class Record>
void edit_record(ecs::Query<ecs::Mut<Record>, ecs::With<quon_engine::features::common::shell::AppShell>>& query,
                 const CallEffectUpdate& update) {
  std::optional<ecs::Mut<Record>> only;
  std::size_t n = 0;
  for (ecs::Mut<Record> r : query) {
    if (n++ == 0) only.emplace(std::move(r));
  }
  if (n != 1) return;
  // Read through the bypass, since access through the Mut would mark the record before it is known
  // whether the edit changes it.
  auto entries = processor_entries(only->bypass_change_detection());
  if (!edit_entries(entries, update.processor, update.edit)) return;
  std::vector<procs::ProcessorSlot> slots;
  for (const ProcessorEntry& e : entries) {
    slots.push_back(procs::ProcessorSlot::new_(e.id, e.enabled ? 1 : 0, e.strength, e.mode));
  }
  (*only)->set_entries(slots);
}

}  // namespace

void apply_update(ecs::On<CallEffectUpdate> update,
                  ecs::Query<ecs::Mut<procs::CameraProcessorsState>, ecs::With<quon_engine::features::common::shell::AppShell>> camera,
                  ecs::Query<ecs::Mut<procs::AudioProcessorsState>, ecs::With<quon_engine::features::common::shell::AppShell>> audio) {
  if (update->audio) {
    edit_record(audio, update.event());
  } else {
    edit_record(camera, update.event());
  }
}

}  // namespace quon_call_engine::state::effect
