#pragma once
// List tiles: one row of a list with a title, an optional subtitle under
// it, optional leading and trailing elements made by the caller, three
// densities, an optional filled and rounded background, a selected look and,
// when interactive, a world button.
//
//   const ecs::Entity row = list::tile::ListTileBuilder("Round trip")
//                               .set_trailing(value_label)
//                               .set_dense(true)
//                               .spawn(commands, theme);
//
// Densities (regular, compact, dense; `dense` wins): the theme's minimum
// heights, vertical padding 8, 4, 2, gaps 16, 12, 8, and title sizes of the
// field text size +1, -1, -2. The subtitle is 11 units in a compact tile and
// 12 otherwise. A tile is built in its final look; nothing changes it
// afterwards. Bad theme numbers stop the program with the panel builder's
// messages ("native panel minimum height ...", "... horizontal padding
// ...", "... corner radius ...", "native panel corner smoothing ...").

#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::widgets::list::tile {

struct ListTileBuilder {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<ecs::Entity> leading;
  std::optional<ecs::Entity> trailing;
  std::optional<ecs::Entity> target;
  bool interactive = false;
  bool selected = false;
  bool compact = false;
  bool dense = false;
  bool filled = false;
  world::flow::SourceLocation created_at;

  explicit ListTileBuilder(std::string title_text,
                           world::flow::SourceLocation at = world::flow::SourceLocation::current());

  [[nodiscard]] ListTileBuilder set_subtitle(std::string text) &&;
  [[nodiscard]] ListTileBuilder set_leading(ecs::Entity e) &&;
  [[nodiscard]] ListTileBuilder set_trailing(ecs::Entity e) &&;
  [[nodiscard]] ListTileBuilder set_target(ecs::Entity e) &&;
  [[nodiscard]] ListTileBuilder set_interactive(bool on) &&;
  [[nodiscard]] ListTileBuilder set_selected(bool on) &&;
  [[nodiscard]] ListTileBuilder set_compact(bool on) &&;
  [[nodiscard]] ListTileBuilder set_dense(bool on) &&;
  [[nodiscard]] ListTileBuilder set_filled(bool on) &&;

  // Queues the tile and returns its root.
  ecs::Entity spawn(ecs::Commands& commands, const theme::Theme& theme) &&;
};

struct ListTile {};
struct ListTileSelected {
  bool value = false;
};
struct ListTileVisual {
  ecs::Entity title = ecs::Entity::PLACEHOLDER;
  theme::ThemeColor background;
  theme::ThemeColor selected_container;
  theme::ThemeColor primary_text;
  theme::ThemeColor selected_content;
};

}  // namespace vorla_framework::widgets::list::tile
