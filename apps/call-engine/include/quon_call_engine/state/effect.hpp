#pragma once
// The effect rows of the settings dialog: each command edits one processor
// entry of AudioProcessorsState or CameraProcessorsState on the app shell,
// and writes (and marks) nothing when the entry already holds the value.

#include <cstdint>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_call_engine::state::effect {

namespace procs = ::fenk_protocol::entity::state::app::call::processors;

struct EffectEdit {
  struct Enabled {
    bool on = false;
  };
  struct Strength {
    std::uint16_t percent = 0;
  };
  struct Mode {
    std::uint8_t mode = 0;
  };
  std::variant<Enabled, Strength, Mode> value;
};

struct CallEffectUpdate {
  EffectEdit edit;
  std::uint8_t processor = 0;
  bool audio = false;
};

struct ProcessorEntry {
  std::uint16_t strength = 0;
  std::uint8_t id = 0;
  std::uint8_t mode = 0;
  bool enabled = false;
};

template <class Record>
std::vector<ProcessorEntry> processor_entries(const Record& processors) {
  std::vector<ProcessorEntry> out;
  for (const auto& slot : processors.entries()) {
    out.push_back({slot.strength(), slot.processor_id(), slot.mode(), slot.enabled() != 0});
  }
  return out;
}

void apply_update(ecs::On<CallEffectUpdate> update,
                  ecs::Query<ecs::Mut<procs::CameraProcessorsState>, ecs::With<quon_engine::features::common::shell::AppShell>> camera,
                  ecs::Query<ecs::Mut<procs::AudioProcessorsState>, ecs::With<quon_engine::features::common::shell::AppShell>> audio);

}  // namespace quon_call_engine::state::effect
