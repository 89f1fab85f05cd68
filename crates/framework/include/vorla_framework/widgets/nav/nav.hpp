#pragma once
// Navigation tiles: one row of a side navigation list, a leading icon (or a
// short text glyph) in a fixed box, a label, an optional trailing icon, a
// selected look and a world button that reports activation.
//
//   const ecs::Entity tile = nav::NavTileBuilder("Audio", 0xE050)
//                                .set_selected(true)
//                                .set_target(page)
//                                .spawn(commands, theme, icons);
//
// A tile is built in its final look; nothing changes it afterwards. The
// metrics (icon box, icon size, gap, label step) are the theme's regular or
// compact navigation ones; a selected tile is filled with the accent colour
// and its icon takes the accent colour only when the theme says so. Bad
// theme numbers stop the program with the panel and flow builders' messages
// ("native panel width ...", "... corner radius ...", "... border width
// ...", "native flow gap ...").

#include <cstdint>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"

namespace vorla_framework::widgets::nav {

using ecs::std_plugins::Color;

struct NavTileBuilder {
  std::string text;
  uint32_t icon = 0;
  std::optional<std::string> glyph_text;
  std::optional<uint32_t> trailing_icon;
  std::optional<ecs::Entity> extra;
  std::optional<ecs::Entity> target;
  bool selected = false;
  bool compact = false;
  world::flow::SourceLocation created_at;

  NavTileBuilder(std::string label, uint32_t icon_glyph,
                 world::flow::SourceLocation at = world::flow::SourceLocation::current());

  // Shown in the icon's place (the icon is then not drawn).
  [[nodiscard]] NavTileBuilder set_glyph_text(std::string glyph) &&;
  [[nodiscard]] NavTileBuilder set_trailing_icon(uint32_t glyph) &&;
  // A caller-made element between the icon box and the label.
  [[nodiscard]] NavTileBuilder set_extra(ecs::Entity e) &&;
  // The entity the tile's world button names as its target.
  [[nodiscard]] NavTileBuilder set_target(ecs::Entity e) &&;
  [[nodiscard]] NavTileBuilder set_selected(bool on) &&;
  [[nodiscard]] NavTileBuilder set_compact(bool on) &&;

  // Queues the tile and returns its root.
  ecs::Entity spawn(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons) &&;
};

struct NavTile {};
struct NavTileSelected {
  bool value = false;
};
struct NavTileVisual {
  ecs::Entity glyph = ecs::Entity::PLACEHOLDER;
  theme::ThemeColor icon_color;
  theme::ThemeColor selected_icon_color;
  reactive_render::surface::ReactivePaint fill;
  reactive_render::surface::ReactivePaint hovered;
  reactive_render::surface::ReactivePaint pressed;
};

}  // namespace vorla_framework::widgets::nav
