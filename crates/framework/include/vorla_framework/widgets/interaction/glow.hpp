#pragma once
// Focus glow, elevation and shade: pure builders shared by the controls,
// plus the two setters that let a control's own box shadows and its focus
// glow share one box-shadow list.
//
// A glow is one or two soft shadows around the shape, without offset or
// spread, scaled by an intensity in [0, 1] (clamped) that the caller
// animates. `FocusGlow` counts the glow entries at the end of an entity's
// `BoxShadow` list; the entries before them are the control's own. Both
// setters compare before they write, remove the list when it becomes empty
// and preserve each other's entries, so they may run in either order.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/world.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::interaction {

using ecs::std_plugins::Color;
using ecs::std_plugins::ShadowStyle;
using reactive_render::surface::ReactivePaint;
using reactive_render::surface::ReactiveShadow;
using theme::FocusGlowStyle;
using theme::ThemeColor;

// Component: the number of trailing glow entries of the entity's box-shadow
// list. Absent: none.
struct FocusGlow {
  size_t count = 0;
  friend constexpr bool operator==(FocusGlow, FocusGlow) = default;
};

// A shadow before it is given a drawing form.
struct ElevationShadow {
  ThemeColor color;
  float offset_x = 0, offset_y = 0, spread = 0, blur = 0;
  friend constexpr bool operator==(const ElevationShadow&, const ElevationShadow&) = default;
};

// A theme colour as linear RGBA.
reactive_render::surface::ReactiveColor to_linear(const ThemeColor& c);
// Linear interpolation of every component, alpha included, with `b` taken
// into `a`'s colour space.
ThemeColor mix(const ThemeColor& a, const ThemeColor& b, float t);

std::vector<ReactiveShadow> focus_glow_layers(const FocusGlowStyle& look, const ThemeColor& default_color,
                                              float intensity);
// Colours stay in their own space (converted to the engine's colour as given).
std::vector<ShadowStyle> focus_glow_box_shadows(const FocusGlowStyle& look, const ThemeColor& default_color,
                                                float intensity);

// Replaces the glow entries of `entity`'s box-shadow list (none when the
// intensity is 0); nothing without a glow description.
void set_focus_glow_shadows(ecs::World& world, ecs::Entity entity, const std::optional<FocusGlowStyle>& look,
                            const ThemeColor& default_color, float intensity);
// Replaces the entity's own entries, each colour's alpha multiplied by
// `opacity` (clamped to [0, 1]); the glow entries stay.
void set_base_shadows(ecs::World& world, ecs::Entity entity, const std::optional<std::vector<ShadowStyle>>& entries,
                      float opacity);

// Level 0 gives none; levels above 5 count as 5. Without a colour three
// black shadows per level; with one, a two-layer coloured glow.
std::vector<ElevationShadow> elevation_shadows(const std::optional<ThemeColor>& color, unsigned level);
std::vector<ReactiveShadow> to_surface_shadows(const std::vector<ElevationShadow>& shadows);

// Vertical gradient: transparent at the top, black of `alpha` at the bottom.
ReactivePaint shade_gradient(float alpha);

// The keyboard-focus ring of buttons, tabs and switches: an inset shadow of
// the theme's content colour, as wide as a focused field's outline, with no
// blur, so it reads as a solid ring on any fill (or none).
ReactiveShadow focus_ring_shadow(const theme::Theme& theme);

// Rest, hovered, pressed and disabled colours of a tab-bar item. Under the
// filled style the current item rests on the theme's filled colour and
// blends toward its content colour; otherwise it rests transparent and
// blends toward the state tint. Disabled keeps 38 % of the rest alpha.
std::array<ThemeColor, 4> tab_item_colours(const theme::Theme& theme, bool filled_style, bool current);

}  // namespace vorla_framework::widgets::interaction
