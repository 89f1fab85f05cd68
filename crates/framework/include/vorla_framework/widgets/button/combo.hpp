#pragma once
// Combo buttons: an icon button joined to a narrow disclosure button, drawn
// as one rounded control with a thin divider; each half has its own action
// target. The main half carries a `CommandTooltip` with the label.
//
// Validating setters stop the program with "combo button extent must be
// finite and greater than its divider", "combo button disclosure width must
// be finite and positive", "combo button radius must be finite and
// non-negative" or "combo button icon size must be finite and positive".

#include <optional>
#include <string>

#include "vorla_framework/widgets/button/native.hpp"

namespace vorla_framework::widgets::button {

// The disclosure glyph of the icon font.
inline constexpr uint32_t DISCLOSURE_GLYPH = 0xE5CE;

struct ComboButton {
  std::string label;
  std::optional<std::string> disclosure_label;  // none: "<label> menu"
  std::optional<float> icon_size;
  std::optional<float> radius;  // none: the theme's button radius
  std::optional<ecs::Entity> action_target;
  std::optional<ecs::Entity> disclosure_action_target;
  std::optional<ThemeColor> main_color;        // none: the theme's surface container
  std::optional<ThemeColor> disclosure_color;  // none: the main colour
  std::optional<ThemeColor> content_color;     // both halves' icons; none: the buttons' own
  uint32_t icon = 0;
  float extent = 40.0F;
  float disclosure_width = 28.0F;
  SourceLocation created_at;

  ComboButton(std::string text, uint32_t glyph, SourceLocation at = SourceLocation::current());

  [[nodiscard]] ComboButton set_combo_extent(float x) &&;
  [[nodiscard]] ComboButton set_disclosure_width(float x) &&;
  [[nodiscard]] ComboButton set_combo_radius(float x) &&;
  [[nodiscard]] ComboButton set_combo_icon_size(float x) &&;
  [[nodiscard]] ComboButton set_disclosure_label(std::string text) &&;
  [[nodiscard]] ComboButton set_action_target(ecs::Entity e) &&;
  [[nodiscard]] ComboButton set_disclosure_action_target(ecs::Entity e) &&;
  [[nodiscard]] ComboButton set_main_color(ThemeColor c) &&;
  [[nodiscard]] ComboButton set_disclosure_color(ThemeColor c) &&;
  [[nodiscard]] ComboButton set_content_color(ThemeColor c) &&;
};

struct ComboButtonParts {
  ecs::Entity root;
  ecs::Entity main;
  ecs::Entity disclosure;
};

ComboButtonParts build_combo_button(ComboButton combo, ecs::Commands& commands, const NativeButtonContext& context);

}  // namespace vorla_framework::widgets::button
