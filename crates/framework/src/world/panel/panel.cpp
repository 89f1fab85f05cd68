/*
 * Builds panel entities: setters collect layout, surface and behaviour in a NativePanel value, and
 * spawn turns it into one entity through the command queue. The setters work on rvalues and pass
 * the panel on by move, so a panel kept in a variable needs std::move before the next setter or
 * spawn. Lengths and fractions are checked as they are set, so a bad number fails at the call that
 * gave it. Helpers beside the builder make fills from the theme, convert theme colours to linear
 * RGB and mark surfaces for skinning.
 */
#include "vorla_framework/world/panel/panel.hpp"

#include <cmath>
#include <string>

#include "base/check.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::panel {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowPosition;

namespace {

// Accepts zero and rejects negatives, infinities and NaN. The isfinite test is what catches NaN,
// because !(v < 0) alone is true for it.
void require_length(float v, const char* field) {
  QUON_CHECK(std::isfinite(v) && !(v < 0.0F), "native panel {} must be finite and non-negative", field);
}
void require_finite(float v, const char* field) {
  QUON_CHECK(std::isfinite(v), "native panel {} must be finite", field);
}
// Fractions run from 0 to 1, not 0 to 100: half the width is 0.5.
void require_fraction(float v, const char* field) {
  QUON_CHECK(std::isfinite(v) && !(v < 0.0F) && v <= 1.0F,
             "native panel {} fraction must be finite and between zero and one", field);
}

rs::ReactiveColor linear(Color c) { return rs::ReactiveColor{c.r, c.g, c.b, c.a}; }

}  // namespace

// Starting surface for panels, shared with the skin slices. The border paint is transparent, so a
// border width written without a colour draws nothing.
ReactiveSurface NativePanel::default_surface() {
  ReactiveSurface s;
  s.border.paint = rs::paint::Solid{rs::ReactiveColor{0, 0, 0, 0}};
  s.pointer.side = rs::ReactivePointer::SIDE_NONE;
  s.style_scale = 1.0F;
  s.clip_shadows = 1;
  s.disable_antialias = 0;
  return s;
}

NativePanel NativePanel::set_width(float w) && {
  require_length(w, "width");
  flow.width = FlowLength::px(w);
  return std::move(*this);
}
// Writes the same field as set_width, so whichever of the two is called last decides the width.
NativePanel NativePanel::set_width_fraction(float f) && {
  require_fraction(f, "width");
  flow.width = FlowLength::percent(f);
  return std::move(*this);
}
NativePanel NativePanel::set_height(float h) && {
  require_length(h, "height");
  flow.height = FlowLength::px(h);
  return std::move(*this);
}
NativePanel NativePanel::set_min_height(float h) && {
  require_length(h, "minimum height");
  flow.min_height = FlowLength::px(h);
  return std::move(*this);
}
NativePanel NativePanel::set_padding(float p) && {
  require_length(p, "padding");
  flow.padding_left = flow.padding_right = flow.padding_top = flow.padding_bottom = FlowLength::px(p);
  return std::move(*this);
}
NativePanel NativePanel::set_axis_padding(float h, float v) && {
  require_length(h, "horizontal padding");
  require_length(v, "vertical padding");
  flow.padding_left = flow.padding_right = FlowLength::px(h);
  flow.padding_top = flow.padding_bottom = FlowLength::px(v);
  return std::move(*this);
}
NativePanel NativePanel::set_edge_padding(float left, float right, float top, float bottom) && {
  require_length(left, "left padding");
  require_length(right, "right padding");
  require_length(top, "top padding");
  require_length(bottom, "bottom padding");
  flow.padding_left = FlowLength::px(left);
  flow.padding_right = FlowLength::px(right);
  flow.padding_top = FlowLength::px(top);
  flow.padding_bottom = FlowLength::px(bottom);
  return std::move(*this);
}
// Only finiteness is checked here, so a negative margin is allowed; the same holds for the offsets
// of set_absolute.
NativePanel NativePanel::set_left_margin(float m) && {
  require_finite(m, "left margin");
  flow.margin_left = FlowLength::px(m);
  return std::move(*this);
}
NativePanel NativePanel::set_absolute(float left, float top) && {
  require_finite(left, "absolute left");
  require_finite(top, "absolute top");
  flow.position = FlowPosition::Absolute;
  flow.left = FlowLength::px(left);
  flow.top = FlowLength::px(top);
  return std::move(*this);
}
NativePanel NativePanel::set_corner_radius(float r) && {
  require_length(r, "corner radius");
  surface.corners.top = {r, r, r, r};
  surface.corners.bottom = {r, r, r, r};
  return std::move(*this);
}
// Arguments go clockwise from the top left, and each radius is stored twice, as a pair for its
// corner. Radii 1, 2, 3, 4 give top {1, 1, 2, 2} and bottom {3, 3, 4, 4}, so the bottom row runs
// from right to left.
NativePanel NativePanel::set_corner_radii(float top_left, float top_right, float bottom_right, float bottom_left) && {
  require_length(top_left, "top-left corner radius");
  require_length(top_right, "top-right corner radius");
  require_length(bottom_right, "bottom-right corner radius");
  require_length(bottom_left, "bottom-left corner radius");
  surface.corners.top = {top_left, top_left, top_right, top_right};
  surface.corners.bottom = {bottom_right, bottom_right, bottom_left, bottom_left};
  return std::move(*this);
}
// Kept apart from the surface until spawn, which has to tell an explicit value, 0 included, from
// none at all.
NativePanel NativePanel::set_corner_smoothing(float s) && {
  QUON_CHECK(std::isfinite(s) && s >= -1.0F && s <= 1.0F,
             "native panel corner smoothing must be finite and between -1 and 1");
  corner_smoothing = s;
  return std::move(*this);
}
NativePanel NativePanel::set_border(float width, Color color) && {
  require_length(width, "border width");
  surface.border.paint = rs::paint::Solid{linear(color)};
  surface.border.top = surface.border.right = surface.border.bottom = surface.border.left = width;
  return std::move(*this);
}
NativePanel NativePanel::set_depth(float d) && {
  depth = d;
  return std::move(*this);
}
// Sets both picking flags together: a panel that is on blocks what lies below it and can be
// hovered, one that is off does neither.
NativePanel NativePanel::set_pickable(bool on) && {
  picking = PanelPicking{on, on};
  return std::move(*this);
}
NativePanel NativePanel::set_clip(bool on) && {
  clip = on;
  return std::move(*this);
}
NativePanel NativePanel::set_child(ecs::Entity c) && {
  child = c;
  return std::move(*this);
}

// Consumes the panel: surface, flow and button are moved into the entity, so the builder must not
// be used again. The returned id is usable in further commands at once, but the components exist
// only when the queue is applied.
ecs::Entity NativePanel::spawn(ecs::Commands& commands) && {
  // Has to come before the surface is moved into the spawn call below.
  if (corner_smoothing) surface.corner_smoothing = *corner_smoothing;
  ecs::EntityCommands entity =
      commands.spawn(sp::Name{"vorla_world_rect"}, paint::Rect{}, std::move(surface), ui_layout::UiDepth::relative(depth),
                     sp::Pickable{picking.blocks_lower, picking.hoverable}, std::move(flow));
  // Without an explicit value the entity carries this marker instead, leaving the smoothing to the
  // theme.
  if (!corner_smoothing) entity.insert(paint::ThemeCornerSmoothing{});
  if (clip) entity.insert(clip::ClipRect{});
  if (child) entity.add_child(*child);
  if (skin) entity.insert(*skin);
  const ecs::Entity id = entity.id();
  // The button is attached by id, after the entity's own components and child have been queued.
  if (button) button::attach_world_button(commands, id, std::move(*button));
  return id;
}

NativePanel NativePanel::set_button(button::WorldButton b) && {
  button = std::move(b);
  return std::move(*this);
}

NativePanel new_panel(SourceLocation at) {
  NativePanel panel;
  panel.created_at = at;
  return panel;
}

// Spawns a layer stretched over its parent that carries the focus ring for `of`. The layer is not
// made a child of anything here; the caller places it using the returned id.
ecs::Entity spawn_focus_ring_layer(ecs::Commands& commands, ecs::Entity of, const ReactiveShadow& ring,
                                   float corner_radius, float depth) {
  NativePanel layer = new_panel().set_absolute(0.0F, 0.0F).set_corner_radius(corner_radius).set_depth(depth);
  layer.flow.width = FlowLength::percent(1.0F);
  layer.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity e = std::move(layer).spawn(commands);
  commands.entity(e).insert(button::FocusRing{ring, of});
  return e;
}

// Replaces the whole list of fills, so a pattern layer added by surface_paint is dropped too.
NativePanel set_fill_color(NativePanel panel, Color color) {
  panel.surface.fills.assign(1, rs::paint::Solid{linear(color)});
  return panel;
}

// Returns the solid colour first and, if there is one, the pattern image second. The image needs
// both a pattern and a theme whose pattern kind is Jpeg; otherwise the single solid layer is the
// result.
std::vector<ReactivePaint> surface_paint(const widgets::theme::Theme& theme,
                                         const widgets::theme::ThemeSurfacePattern* pattern, Color color) {
  std::vector<ReactivePaint> layers;
  layers.emplace_back(rs::paint::Solid{linear(color)});
  if (pattern && theme.surface_pattern.kind == widgets::theme::SurfacePattern::Kind::Jpeg) {
    layers.emplace_back(rs::paint::Image{pattern->image,
                                         {pattern->size[0], pattern->size[1]},
                                         {pattern->size[2], pattern->size[3]},
                                         {pattern->tint[0], pattern->tint[1], pattern->tint[2], pattern->tint[3]}});
  }
  return layers;
}

NativePanel new_surface_panel(const widgets::theme::Theme& theme, const widgets::theme::ThemeSurfacePattern* pattern,
                              Color color) {
  NativePanel panel = new_panel();
  panel.surface.fills = surface_paint(theme, pattern, color);
  // This marker is what sync_surface_skins looks for; the fills set above remain the look of the
  // panel when the theme has no skin.
  panel.skin = SkinnedSurface{0, std::nullopt};
  return panel;
}

// HSL takes the hue in degrees and saturation and lightness in [0, 1] (the
// CSS convention); Oklab takes L, a, b as published with the space.
Color linear_color(const widgets::theme::ThemeColor& c) {
  using widgets::theme::ColorSpace;
  // The sRGB transfer curve: a straight line near black and a power curve above it. An encoded 0.5
  // becomes about 0.214.
  const auto decode = [](float v) {
    return v <= 0.04045F ? v / 12.92F : static_cast<float>(std::pow((v + 0.055F) / 1.055F, 2.4F));
  };
  // Whatever the input space, the result is linear RGB and alpha is passed through untouched.
  switch (c.space) {
    case ColorSpace::LinearRgb: return Color{c.r, c.g, c.b, c.a};
    case ColorSpace::Hsl: {
      // fmod keeps the sign of its first argument, so a second round is needed to bring negative
      // hues into 0 to 360: -30 becomes 330, and 390 becomes 30.
      const float h = std::fmod(std::fmod(c.r, 360.0F) + 360.0F, 360.0F);
      // Standard HSL conversion: chroma is the spread between the strongest and weakest channel, x
      // the middle channel and m the amount added to each. Hue 30, saturation 1 and lightness 0.5
      // give chroma 1, x 0.5 and m 0, so the encoded colour is (1, 0.5, 0).
      const float chroma = (1.0F - std::fabs(2.0F * c.b - 1.0F)) * c.g;
      const float x = chroma * (1.0F - std::fabs(std::fmod(h / 60.0F, 2.0F) - 1.0F));
      const float m = c.b - chroma / 2.0F;
      float r = 0, g = 0, b = 0;
      if (h < 60) r = chroma, g = x;
      else if (h < 120) r = x, g = chroma;
      else if (h < 180) g = chroma, b = x;
      else if (h < 240) g = x, b = chroma;
      else if (h < 300) r = x, b = chroma;
      else r = chroma, b = x;
      // The HSL result is sRGB encoded and still has to be decoded.
      return Color{decode(r + m), decode(g + m), decode(b + m), c.a};
    }
    case ColorSpace::Oklab: {
      // The first matrix yields cube roots of the cone responses, cubing undoes that, and the
      // second matrix goes straight to linear RGB, so decode must not be applied. L = 1 with a = b
      // = 0 makes l, m and s all 1, and each row then sums to about 1, which is white.
      const float l_ = c.r + 0.3963377774F * c.g + 0.2158037573F * c.b;
      const float m_ = c.r - 0.1055613458F * c.g - 0.0638541728F * c.b;
      const float s_ = c.r - 0.0894841775F * c.g - 1.2914855480F * c.b;
      const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
      return Color{4.0767416621F * l - 3.3077115913F * m + 0.2309699292F * s,
                   -1.2684380046F * l + 2.6097574011F * m - 0.3413193965F * s,
                   -0.0041960863F * l - 0.7034186147F * m + 1.7076147010F * s, c.a};
    }
    // Leaves the switch for the plain sRGB decode after it.
    case ColorSpace::Srgb: break;
  }
  return Color{decode(c.r), decode(c.g), decode(c.b), c.a};
}

}  // namespace vorla_framework::world::panel
