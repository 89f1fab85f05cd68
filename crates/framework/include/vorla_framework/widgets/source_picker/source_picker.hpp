#pragma once
// The source picker: builders of a dialog in which the user picks one of
// many visual sources (screens, windows) by its live thumbnail.
//
// - `spawn_source_grid`: a vertical scroll area holding a masonry grid
//   (cells at most 280 wide, 12 apart both ways, mounted within 400 of the
//   visible part). The grid raises `MasonryCellRequested` on the returned
//   scroll area for each cell it needs; the dialog answers with
//   `spawn_source_cell` and `mount_masonry_cell` under the key.
//   Items come from capture, so a bad aspect ratio or extra height (a
//   minimised window may be 0 high) or a repeated key is left out with an
//   error log; the other items are laid out.
// - `spawn_source_cell`: a thumbnail frame (bordered in `accent` when
//   selected, else in the outline colour) over a one-line title bar; the
//   cell is a world button raising `ButtonActivated` on itself, a Tab stop
//   and a button of the accessibility tree named by the title.
// - `spawn_picker_chrome`: title, the caller's selector, the grid and a
//   row with a cancel button and the caller's confirm button, in a dialog
//   body.
// The selection is drawn at build time only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/masonry/masonry.hpp"

namespace vorla_framework::widgets::source_picker {

inline constexpr float GRID_MAX_CELL_WIDTH = 280.0F;
inline constexpr float GRID_GAP = 12.0F;
inline constexpr float GRID_OVERSCAN = 400.0F;

struct SourceCellParts {
  ecs::Entity cell;
  ecs::Entity preview;
};

ecs::Entity spawn_source_grid(ecs::Commands& commands, std::vector<world::masonry::MasonryItem> items);

SourceCellParts spawn_source_cell(ecs::Commands& commands, const theme::Theme& theme, const std::string& title,
                                  std::optional<ecs::std_plugins::Handle<ecs::std_plugins::Image>> thumbnail,
                                  bool selected);

ecs::Entity spawn_picker_chrome(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                                const std::string& title, const std::string& cancel_label, ecs::Entity selector,
                                ecs::Entity grid, std::optional<ecs::Entity> cancel_action, ecs::Entity confirm);

}  // namespace vorla_framework::widgets::source_picker
