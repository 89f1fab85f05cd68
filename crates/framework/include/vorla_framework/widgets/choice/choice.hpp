#pragma once
// Preview choices: selectable chips showing a caller's preview (a small
// rendering of a background, a colour swatch) in a rounded, clipping frame
// with a caption below; the outline over the preview tells the selected
// chip (accent, 2 wide) from the others (outline colour, 1 wide). A chip is
// built for one selection state; the caller rebuilds the row when the
// selection changes and reacts to the chip's world-button activation.
//
//   const ecs::Entity chip = choice::spawn_preview_choice(
//       choice::PreviewChoiceBuilder{"Blur", preview}.set_selected(true), commands, theme);
//   const ecs::Entity row = choice::spawn_choice_row(commands, {chip, ...});
//
// A theme choice radius that is negative or not finite stops the program
// with "native panel corner radius must be finite and non-negative".

#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/color.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::widgets::choice {

// Marker of a chip's root.
struct PreviewChoice {};

struct PreviewChoiceBuilder {
  std::string label;
  ecs::Entity preview;
  world::flow::SourceLocation created_at;
  std::optional<ecs::Entity> owner;  // the world button's activation target
  bool selected = false;

  PreviewChoiceBuilder(std::string caption, ecs::Entity preview_content,
                world::flow::SourceLocation at = world::flow::SourceLocation::current());
  [[nodiscard]] PreviewChoiceBuilder set_owner(ecs::Entity e) &&;
  [[nodiscard]] PreviewChoiceBuilder set_selected(bool on) &&;

};

// Root (world button, `PreviewChoice`) > column > frame (clips) > one-cell
// grid of the preview and, over it, the outline; then the caption under the
// frame. The preview is given the relative depth 1 (what it asked for is
// replaced) and the outline 2, so both draw in front of the chip's holders.
// Returns the root.
ecs::Entity spawn_preview_choice(PreviewChoiceBuilder builder, ecs::Commands& commands, const theme::Theme& theme);

// A horizontal flow of the chips in order, 10 apart.
ecs::Entity spawn_choice_row(ecs::Commands& commands, const std::vector<ecs::Entity>& chips,
                             world::flow::SourceLocation at = world::flow::SourceLocation::current());

// A 72 × 44 swatch (layout units) with the theme's shape radius on every
// corner, painted with one linear gradient from the top-left (start) to the
// bottom-right (end) corner. The caller parents and places it.
ecs::Entity spawn_preview_swatch(ecs::Commands& commands, const theme::Theme& theme, const theme::ThemeColor& start,
                                 const theme::ThemeColor& end);

}  // namespace vorla_framework::widgets::choice
