#pragma once
// The share picker's and control bar's commands: each becomes one engine
// intent, unconditionally (the engine decides whether it fits the call).
// Also the picker's two reads: the list of screen sources, and the
// thumbnails of the last finished preview pass, taken over from the engine.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/settings/thumbs.hpp"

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

// One thumbnail taken over from the engine: tightly packed BGRA rows, now
// shared and immutable.
struct ScreenPreview {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0, height = 0;
};
struct ScreenPreviews {
  std::uint64_t generation = 0;
  std::vector<ScreenPreview> previews;  // in the component's order
};

// Moves the thumbnail list out of the component (its pixels are not
// copied), leaving an empty list and the generation behind; a second call
// returns an empty list with the same generation.
ScreenPreviews collect_previews(quon_engine::features::call::settings::screen::sources::thumbs::ScreenThumbnails& thumbnails);

}  // namespace quon_call_engine::state::share
