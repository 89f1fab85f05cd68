#pragma once
// The share picker's and control bar's commands: each becomes one engine
// intent, unconditionally (the engine decides whether it fits the call).
// Also the picker's list of screen sources.

#include <cstdint>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace quon_call_engine::state::share {

struct ScreenSourceEntry {
  std::uint64_t id = 0;
  fenk_protocol::entity::primitives::string::FixedString<64> name;
  std::uint64_t extra = 0;
  float aspect_ratio = 16.0f / 9.0f;
  std::uint8_t kind = 0;  // 0 screen, 1 window
};

struct ShareCommand {
  struct Pick {
    ScreenSourceEntry entry;
  };
  struct SetPickerVisible {
    bool visible = false;
  };
  std::variant<Pick, SetPickerVisible> value;
};

void apply_share_command(ecs::On<ShareCommand> command, ecs::Commands commands);

// One entry per slot, in slot order; an empty title reads "Display" for a
// screen and "Window" for a window; a zero side gives the ratio 16/9.
std::vector<ScreenSourceEntry> screen_sources(const fenk_protocol::entity::state::app::call::screen::ScreenSourcesState& sources);

}  // namespace quon_call_engine::state::share
