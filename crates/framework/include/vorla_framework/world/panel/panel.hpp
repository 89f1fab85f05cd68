#pragma once
// Native panels: the painted rectangles of the scene, each a flow node and
// a decorated surface of the renderer at once.
//
//   const ecs::Entity card = panel::new_panel()
//                                .set_width(320.0F)
//                                .set_padding(16.0F)
//                                .set_corner_radius(12.0F)
//                                .set_clip(true)
//                                .set_child(content)
//                                .spawn(commands);
//
// Setters validate at once; a failed check stops the program with
// "native panel {} must be finite and non-negative", "native panel {} must
// be finite", "native panel {} fraction must be finite and between zero and
// one" (the field in place of {}) or "native panel corner smoothing must be
// finite and between -1 and 1". Lengths are logical pixels of the surface
// the panel lies on; colours are linear RGBA.

#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::world::panel {

using ecs::std_plugins::Color;
using reactive_render::surface::ReactivePaint;
using reactive_render::surface::ReactiveShadow;
using reactive_render::surface::ReactiveSurface;
using SourceLocation = flow::SourceLocation;

struct PanelPicking {
  bool blocks_lower = false;
  bool hoverable = false;
};

struct NativePanel {
  ui_layout::flow::UiFlow flow;
  ReactiveSurface surface = default_surface();
  // None: the panel follows the theme's corner smoothing.
  std::optional<float> corner_smoothing;
  std::optional<ecs::Entity> child;
  float depth = 0.0F;
  PanelPicking picking;
  bool clip = false;
  // Makes the panel a pressable world button when spawned.
  std::optional<button::WorldButton> button;
  // The surface kind a theme's skin paints this panel as (none: never).
  std::optional<SkinnedSurface> skin;
  SourceLocation created_at;

  // No layers, no border, no pointer (side 255), shadows clipped with the
  // body, edges antialiased.
  static ReactiveSurface default_surface();

  [[nodiscard]] NativePanel set_width(float w) &&;
  [[nodiscard]] NativePanel set_width_fraction(float f) &&;
  [[nodiscard]] NativePanel set_height(float h) &&;
  [[nodiscard]] NativePanel set_min_height(float h) &&;
  [[nodiscard]] NativePanel set_padding(float p) &&;
  [[nodiscard]] NativePanel set_axis_padding(float h, float v) &&;
  [[nodiscard]] NativePanel set_edge_padding(float left, float right, float top, float bottom) &&;
  [[nodiscard]] NativePanel set_left_margin(float m) &&;
  [[nodiscard]] NativePanel set_absolute(float left, float top) &&;
  [[nodiscard]] NativePanel set_corner_radius(float r) &&;
  [[nodiscard]] NativePanel set_corner_radii(float top_left, float top_right, float bottom_right,
                                             float bottom_left) &&;
  [[nodiscard]] NativePanel set_corner_smoothing(float s) &&;
  [[nodiscard]] NativePanel set_border(float width, Color color) &&;
  [[nodiscard]] NativePanel set_depth(float d) &&;
  [[nodiscard]] NativePanel set_pickable(bool on) &&;
  [[nodiscard]] NativePanel set_clip(bool on) &&;
  [[nodiscard]] NativePanel set_child(ecs::Entity child) &&;
  [[nodiscard]] NativePanel set_button(button::WorldButton button) &&;

  // Queues the panel: "vorla_world_rect", `Rect`, the surface, the depth
  // (relative), the picking setting and the flow; then `ThemeCornerSmoothing`
  // when no smoothing was set, `ClipRect` when clipping, the child's
  // attachment and, last, `AttachWorldButton` with the button when set.
  // Returns the reserved entity.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

NativePanel new_panel(SourceLocation at = SourceLocation::current());

// A theme colour as the linear RGBA the renderer paints with.
Color linear_color(const widgets::theme::ThemeColor& color);
// Replaces the paint layers with one solid layer of `color`.
[[nodiscard]] NativePanel set_fill_color(NativePanel panel, Color color);

// One solid layer of `color`, then the theme's pattern when `pattern` is
// given and the theme defines one.
std::vector<ReactivePaint> surface_paint(const widgets::theme::Theme& theme,
                                         const widgets::theme::ThemeSurfacePattern* pattern, Color color);

// A clear panel over the whole of its parent that shows `ring` while `of`
// has the visible keyboard focus (`FocusRing`): for a control whose focused
// entity paints no surface (a tab bar, a slider) or whose parts would cover
// a ring of its own. It lies `depth` steps in front of its parent, takes no
// pointer and draws nothing while the ring is off. The caller parents it.
ecs::Entity spawn_focus_ring_layer(ecs::Commands& commands, ecs::Entity of, const ReactiveShadow& ring,
                                   float corner_radius, float depth);

// A panel of `surface_paint`, painted as skin kind 0 while the theme has a
// skin.
NativePanel new_surface_panel(const widgets::theme::Theme& theme, const widgets::theme::ThemeSurfacePattern* pattern,
                              Color color);

}  // namespace vorla_framework::world::panel
