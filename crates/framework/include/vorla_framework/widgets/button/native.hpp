#pragma once
// Native buttons: the world buttons every screen uses. A rounded, painted
// world rectangle (the hit target) holding a one-cell grid in which a content
// row (leading entity, icon, label) and a loading spinner share one place.
//
//   const ecs::Entity join = button::NativeButton("Join")
//                                .set_variant(button::NativeButtonVariant::Primary)
//                                .set_action_target(screen)
//                                .spawn(commands, theme, icon_family, clock);
//
// The look is resolved from the theme at build time (`resolve_native_style`);
// the button plugin then projects `NativeButtonEnabled` and
// `NativeButtonLoading` onto the world button and the parts, and, for a
// button built with `set_themed`, re-resolves the style on theme changes.
// Activation follows the button contract (action.hpp): the root is the hit
// target and its `ButtonAction` names the action target (the root itself
// unless one is given).
//
// Validating setters stop the program with "native button {} must be finite
// and positive" (extent, width, icon size) or "... must be finite and
// non-negative" (horizontal padding, radius, corner radius, border width).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::button {

using reactive_render::surface::ReactiveBorder;
using reactive_render::surface::ReactivePaint;
using reactive_render::surface::ReactiveShadow;
using theme::ThemeColor;
using SourceLocation = world::flow::SourceLocation;

enum class NativeButtonElevation : uint8_t { Flat = 0, Raised = 1, ThemeDefault = 2 };
enum class NativeButtonVariant : uint8_t { Primary = 0, Secondary = 1, Plain = 2, Danger = 3 };

struct ButtonBorder {
  ThemeColor color;
  float width = 0;
  friend constexpr bool operator==(const ButtonBorder&, const ButtonBorder&) = default;
};

// What the style resolution reads of a builder.
struct NativeButtonStyleInputs {
  std::optional<float> icon_size;
  std::optional<float> horizontal_padding;
  std::optional<float> width;
  std::optional<float> height;
  std::optional<float> radius;
  std::optional<std::array<float, 4>> corner_radii;  // top-left, top-right, bottom-right, bottom-left
  std::optional<ThemeColor> container_color;
  std::optional<ThemeColor> content_color;
  std::optional<ButtonBorder> border;
  bool compact = false;
  bool auto_height = false;
  bool square = false;
  bool pill = false;
  NativeButtonElevation elevation = NativeButtonElevation::ThemeDefault;
  NativeButtonVariant variant = NativeButtonVariant::Primary;
  bool has_label = false;
  bool has_leading = false;
  bool has_icon = false;
  friend constexpr bool operator==(const NativeButtonStyleInputs&, const NativeButtonStyleInputs&) = default;
};

struct NativeButtonStyle {
  std::vector<ReactiveShadow> shadows;
  std::vector<ReactiveShadow> disabled_shadows;
  ReactiveBorder border;
  ReactiveBorder disabled_border;
  // Fixed height when present; otherwise the content decides.
  std::optional<float> height;
  std::optional<float> min_height;
  std::optional<ReactivePaint> overlay;
  std::array<ThemeColor, 4> states;  // rest, hovered, pressed, disabled
  std::array<float, 4> radii{};      // top-left, top-right, bottom-right, bottom-left
  ThemeColor content;
  ThemeColor icon;
  float label_size = 0;
  float icon_size = 0;
  float gap = 0;
  float padding_x = 0;
  float padding_y = 0;
  float corner_smoothing = 0;
  uint16_t weight = 600;
};

NativeButtonStyle resolve_native_style(const NativeButtonStyleInputs& in, const theme::Theme& theme);
// The side of a square button: its width, else its height, else the theme's
// default extent.
float square_extent(const NativeButtonStyleInputs& in, const theme::Theme& theme);

// Root components.
struct NativeButtonVisual {
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  ecs::Entity spinner = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> label;
  // The world button's label follows `SetButtonLabel` (no accessible label
  // was given).
  bool mirrors_label = true;
};
struct NativeButtonEnabled {
  static constexpr bool tracks_column_changes = true;
  bool value = true;
  friend constexpr bool operator==(NativeButtonEnabled, NativeButtonEnabled) = default;
};
struct NativeButtonLoading {
  static constexpr bool tracks_column_changes = true;
  bool value = false;
  friend constexpr bool operator==(NativeButtonLoading, NativeButtonLoading) = default;
};
// Only on buttons built with `set_themed`.
struct ThemedNativeButton {
  static constexpr bool tracks_column_changes = true;
  NativeButtonStyleInputs inputs;
  std::optional<ecs::Entity> label;  // none for a content entity
  std::optional<ecs::Entity> icon;
};

struct NativeButtonParts {
  ecs::Entity root;
  ecs::Entity content;
  ecs::Entity spinner;
  std::optional<ecs::Entity> label;
};

// Everything the build reads besides the builder.
struct NativeButtonContext {
  const theme::Theme& theme;
  const icon::IconFamily* icon_family = nullptr;
  std::optional<double> now;  // the engine clock's elapsed seconds
};

struct NativeButton {
  std::string label;
  std::optional<std::string> accessible_label;
  // What an assistive tool reads after the name ("Live caption model" for
  // a picker named by its choice).
  std::optional<std::string> accessible_description;
  NativeButtonStyleInputs style;
  std::optional<uint32_t> icon;
  bool trailing_icon = false;
  std::optional<ecs::Entity> content_entity;
  std::optional<ecs::Entity> action_target;
  std::optional<ecs::Entity> leading;
  bool disabled = false;
  bool loading = false;
  bool fill_width = false;
  bool align_start = false;
  bool spread = false;
  bool label_fills = false;
  bool themed = false;
  SourceLocation created_at;

  explicit NativeButton(std::string text, SourceLocation at = SourceLocation::current());

  [[nodiscard]] NativeButton set_extent(float x) &&;
  [[nodiscard]] NativeButton set_width(float x) &&;
  [[nodiscard]] NativeButton set_horizontal_padding(float x) &&;
  [[nodiscard]] NativeButton set_radius(float x) &&;
  [[nodiscard]] NativeButton set_corner_radii(float top_left, float top_right, float bottom_right,
                                              float bottom_left) &&;
  [[nodiscard]] NativeButton set_icon_size(float x) &&;
  [[nodiscard]] NativeButton set_border(ThemeColor color, float width) &&;
  [[nodiscard]] NativeButton set_accessible_label(std::string text) &&;
  [[nodiscard]] NativeButton set_accessible_description(std::string text) &&;
  [[nodiscard]] NativeButton set_container_color(ThemeColor c) &&;
  [[nodiscard]] NativeButton set_content_color(ThemeColor c) &&;
  [[nodiscard]] NativeButton set_compact(bool on) &&;
  [[nodiscard]] NativeButton set_auto_height(bool on) &&;
  [[nodiscard]] NativeButton set_square(bool on) &&;
  [[nodiscard]] NativeButton set_pill(bool on) &&;
  [[nodiscard]] NativeButton set_elevation(NativeButtonElevation e) &&;
  [[nodiscard]] NativeButton set_variant(NativeButtonVariant v) &&;
  [[nodiscard]] NativeButton set_icon(uint32_t code_point) &&;
  [[nodiscard]] NativeButton set_trailing_icon(bool on) &&;
  [[nodiscard]] NativeButton set_content_entity(ecs::Entity e) &&;
  [[nodiscard]] NativeButton set_action_target(ecs::Entity e) &&;
  [[nodiscard]] NativeButton set_leading(ecs::Entity e) &&;
  [[nodiscard]] NativeButton set_disabled(bool on) &&;
  [[nodiscard]] NativeButton set_loading(bool on) &&;
  [[nodiscard]] NativeButton set_fill_width(bool on) &&;
  [[nodiscard]] NativeButton set_align_start(bool on) &&;
  [[nodiscard]] NativeButton set_spread(bool on) &&;
  [[nodiscard]] NativeButton set_label_fills(bool on) &&;
  [[nodiscard]] NativeButton set_themed(bool on) &&;

  // The style inputs with the three facts of this builder filled in.
  NativeButtonStyleInputs style_inputs() const;
};

// A button of one icon glyph: empty label, square and pill.
NativeButton icon_button(uint32_t code_point, SourceLocation at = SourceLocation::current());
NativeButton new_icon_button(uint32_t code_point, SourceLocation at = SourceLocation::current());

NativeButtonParts build_native_button(NativeButton button, ecs::Commands& commands, const NativeButtonContext& context);
ecs::Entity spawn_native_button(NativeButton button, ecs::Commands& commands, const NativeButtonContext& context);

// The spinner of a button with this icon size: icon size plus the theme's
// adjustment, at least 12.
float spinner_size_for(float icon_size, const theme::Theme& theme);

// Marks a native label spawned as an icon (icon.hpp's `IconGlyph`).
using icon::IconGlyph;

}  // namespace vorla_framework::widgets::button
