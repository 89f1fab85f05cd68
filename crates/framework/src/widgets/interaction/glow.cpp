/*
 * Computes the shadows, tints and gradients of interactive widgets and keeps an entity's BoxShadow
 * up to date. The list on an entity has two owners: base shadows come first and the focus glow
 * sits at the end, with FocusGlow storing how many entries belong to it. Each setter replaces its
 * own part and carries the other over, so they can be called in either order. Glow layers are
 * computed once in a neutral form and then converted for the engine or for reactive surfaces.
 */
#include "vorla_framework/widgets/interaction/glow.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ecs/world.hpp"

namespace vorla_framework::widgets::interaction {
namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;

namespace {

// std::clamp would pass a NaN through, so it is turned into 0 first.
float clamp01(float x) { return std::isnan(x) ? 0.0F : std::clamp(x, 0.0F, 1.0F); }

ThemeColor with_alpha(ThemeColor c, float a) {
  c.a = a;
  return c;
}

// The engine's colour value of a theme colour (the engine paints in linear).
Color engine_color(const ThemeColor& c) {
  const rs::ReactiveColor l = to_linear(c);
  return Color{l.r, l.g, l.b, l.a};
}

struct Layer {
  ThemeColor color;
  float blur;
};

// Intensity scales both alpha and blur, and the colour's own alpha counts too: first_alpha 0.5,
// colour alpha 0.8 and intensity 0.5 give 0.2. At intensity 0 the layers still exist but are
// transparent.
std::vector<Layer> glow(const FocusGlowStyle& look, const ThemeColor& default_color, float intensity) {
  const float x = clamp01(intensity);
  const ThemeColor c = look.color.value_or(default_color);
  std::vector<Layer> out;
  out.push_back({with_alpha(c, look.first_alpha * c.a * x), look.first_blur * x});
  if (look.second_layer) out.push_back({with_alpha(c, look.second_alpha * c.a * x), look.second_blur * x});
  return out;
}

size_t glow_count(ecs::World& world, ecs::Entity e) {
  const FocusGlow* g = world.get<FocusGlow>(e);
  return g != nullptr ? g->count : 0;
}

// An equal list is not written again, and an empty one removes the component instead of storing an
// empty list.
void write_list(ecs::World& world, ecs::Entity e, std::vector<ShadowStyle> list) {
  if (const sp::BoxShadow* current = world.get<sp::BoxShadow>(e)) {
    if (current->shadows == list) return;
    if (list.empty()) {
      world.remove<sp::BoxShadow>(e);
    } else {
      world.insert(e, sp::BoxShadow{std::move(list)});
    }
  } else if (!list.empty()) {
    world.insert(e, sp::BoxShadow{std::move(list)});
  }
}

}  // namespace

rs::ReactiveColor to_linear(const ThemeColor& c) {
  const ThemeColor l = theme::to_linear_rgb(c);
  return {l.r, l.g, l.b, l.a};
}

// The result is in the space of the first colour if that is sRGB or linear, or if both colours
// share a space; otherwise it is linear. The factor is not clamped, so values outside 0 to 1
// extrapolate.
ThemeColor mix(const ThemeColor& a, const ThemeColor& b, float t) {
  auto lerp = [t](const ThemeColor& x, const ThemeColor& y) {
    auto f = [t](float p, float q) { return p + (q - p) * t; };
    return ThemeColor{x.space, f(x.r, y.r), f(x.g, y.g), f(x.b, y.b), f(x.a, y.a)};
  };
  if (a.space == b.space) return lerp(a, b);
  const ThemeColor lb = theme::to_linear_rgb(b);
  if (a.space == theme::ColorSpace::LinearRgb) return lerp(a, lb);
  if (a.space == theme::ColorSpace::Srgb) {
    // The second colour is brought into sRGB through linear, so both ends are encoded alike before
    // they are blended.
    return lerp(a, ThemeColor::srgb(theme::srgb_encode(lb.r), theme::srgb_encode(lb.g), theme::srgb_encode(lb.b), lb.a));
  }
  // Cylindrical and perceptual spaces have no inverse here: mix in linear.
  return lerp(theme::to_linear_rgb(a), lb);
}

std::vector<ReactiveShadow> focus_glow_layers(const FocusGlowStyle& look, const ThemeColor& default_color,
                                              float intensity) {
  std::vector<ReactiveShadow> out;
  for (const Layer& l : glow(look, default_color, intensity)) {
    ReactiveShadow s;
    s.blur = l.blur;
    s.color = to_linear(l.color);
    out.push_back(s);
  }
  return out;
}

std::vector<ShadowStyle> focus_glow_box_shadows(const FocusGlowStyle& look, const ThemeColor& default_color,
                                                float intensity) {
  std::vector<ShadowStyle> out;
  for (const Layer& l : glow(look, default_color, intensity)) {
    // Offsets and spread are zero, so only the blur carries the glow beyond the box.
    out.push_back(ShadowStyle{engine_color(l.color), sp::Val::px(0), sp::Val::px(0), sp::Val::px(0),
                              sp::Val::px(l.blur)});
  }
  return out;
}

void set_focus_glow_shadows(ecs::World& world, ecs::Entity entity, const std::optional<FocusGlowStyle>& look,
                            const ThemeColor& default_color, float intensity) {
  if (!look || !world.contains(entity)) return;
  const size_t g = glow_count(world, entity);
  std::vector<ShadowStyle> fresh;
  // An intensity of zero or less, or NaN, leaves this empty, which takes an existing glow off the
  // entity.
  if (intensity > 0.0F) fresh = focus_glow_box_shadows(*look, default_color, intensity);
  std::vector<ShadowStyle> list;
  // Copies all but the last g entries: five shadows with a count of 2 keep the first three. If the
  // count covers the whole list, no base shadows remain.
  if (const sp::BoxShadow* current = world.get<sp::BoxShadow>(entity); current && g < current->shadows.size()) {
    list.assign(current->shadows.begin(), current->shadows.end() - static_cast<std::ptrdiff_t>(g));
  }
  list.insert(list.end(), fresh.begin(), fresh.end());
  write_list(world, entity, std::move(list));
  // The stored count must match the tail just written, or the next call would cut into the base
  // shadows or leave old glow behind.
  if (fresh.size() != g) world.insert(entity, FocusGlow{fresh.size()});
}

void set_base_shadows(ecs::World& world, ecs::Entity entity, const std::optional<std::vector<ShadowStyle>>& entries,
                      float opacity) {
  if (!world.contains(entity)) return;
  const size_t g = glow_count(world, entity);
  std::vector<ShadowStyle> list;
  // Without entries the base part becomes empty and only the glow stays.
  if (entries) {
    const float o = clamp01(opacity);
    // Each entry is copied, so the opacity does not alter the caller's list.
    for (ShadowStyle s : *entries) {
      s.color.a *= o;
      list.push_back(s);
    }
  }
  if (const sp::BoxShadow* current = world.get<sp::BoxShadow>(entity)) {
    // Limits the count to the list's length, so the iterator below cannot move before its
    // beginning.
    const size_t keep = std::min(g, current->shadows.size());
    list.insert(list.end(), current->shadows.end() - static_cast<std::ptrdiff_t>(keep), current->shadows.end());
  }
  write_list(world, entity, std::move(list));
}

std::vector<ElevationShadow> elevation_shadows(const std::optional<ThemeColor>& color, unsigned level) {
  if (level == 0) return {};
  // Levels 1 to 5 map to rows 0 to 4, and higher levels use the last row. Level 0 has returned
  // already, so the subtraction cannot wrap.
  const unsigned l = std::min(level, 5u) - 1;
  std::vector<ElevationShadow> out;
  if (!color) {
    // y, spread, blur of three layers per level; blurs are 1 + 2b/sqrt(3)
    // of the classic table's b.
    struct Row {
      float y, spread, blur;
    };
    static constexpr std::array<std::array<Row, 3>, 5> TABLE = {{
        {{{2, -1, 2.1547F}, {1, 0, 2.1547F}, {1, 0, 4.4641F}}},
        {{{3, -2, 4.4641F}, {3, 0, 5.6188F}, {1, 0, 10.2376F}}},
        {{{3, -1, 6.7735F}, {6, 0, 12.5470F}, {1, 0, 21.7846F}}},
        {{{5, -3, 6.7735F}, {8, 1, 12.5470F}, {3, 2, 17.1658F}}},
        {{{7, -4, 10.2376F}, {12, 2, 20.6299F}, {5, 4, 26.4034F}}},
    }};
    static constexpr std::array<float, 3> ALPHA = {0.2F, 0.14F, 0.12F};
    for (size_t i = 0; i < 3; ++i) {
      const Row& r = TABLE[l][i];
      out.push_back({ThemeColor::srgb(0, 0, 0, ALPHA[i]), 0, r.y, r.spread, r.blur});
    }
    return out;
  }
  struct Pair {
    float blur, factor;
  };
  static constexpr std::array<std::array<Pair, 2>, 5> GLOW = {{
      {{{16, 0.55F}, {4, 0.8F}}},
      {{{24, 0.48F}, {6, 0.72F}}},
      {{{32, 0.41F}, {9, 0.66F}}},
      {{{40, 0.35F}, {12, 0.6F}}},
      {{{52, 0.29F}, {16, 0.54F}}},
  }};
  // A given colour makes two centred layers instead of black offset shadows. At level 1, a colour
  // with alpha 0.5 gives 0.275 at blur 16 and 0.4 at blur 4.
  for (const Pair& p : GLOW[l]) out.push_back({with_alpha(*color, color->a * p.factor), 0, 0, 0, p.blur});
  return out;
}

std::vector<ReactiveShadow> to_surface_shadows(const std::vector<ElevationShadow>& shadows) {
  std::vector<ReactiveShadow> out;
  out.reserve(shadows.size());
  for (const ElevationShadow& s : shadows) {
    ReactiveShadow r;
    r.offset = {s.offset_x, s.offset_y};
    r.spread = s.spread;
    r.blur = s.blur;
    r.color = to_linear(s.color);
    out.push_back(r);
  }
  return out;
}

// Callers depend on the order of the result: base, hover tint, pressed tint, then the base at 38
// percent of its alpha. For a tab that is not both filled and current the base is transparent, so
// the tints appear only as strongly as their opacities and the last colour stays invisible.
std::array<ThemeColor, 4> tab_item_colours(const theme::Theme& theme, bool filled_style, bool current) {
  ThemeColor base = ThemeColor::linear(0, 0, 0, 0);
  ThemeColor content = theme.state_tint;
  if (filled_style && current) {
    base = theme.tab_filled_color;
    content = theme.tab_filled_content;
  }
  return {base, mix(base, content, theme.hover_opacity), mix(base, content, theme.pressed_opacity),
          with_alpha(base, base.a * 0.38F)};
}

ReactiveShadow focus_ring_shadow(const theme::Theme& theme) {
  ReactiveShadow ring;
  // The ring's width comes from the spread alone; offset and blur keep their defaults.
  ring.spread = theme.field.focused_outline;
  ring.color = to_linear(theme.content);
  ring.inset = 1;
  return ring;
}

// Runs down the vertical centre line in relative coordinates, from fully transparent black at the
// start to black with the given alpha at the end, so it stretches with the area it fills.
ReactivePaint shade_gradient(float alpha) {
  rs::paint::LinearRelative g;
  g.start = {0.5F, 0.0F};
  g.end = {0.5F, 1.0F};
  g.stops = {rs::ReactiveGradientStop{{0, 0, 0, 0}, 0.0F}, rs::ReactiveGradientStop{{0, 0, 0, alpha}, 1.0F}};
  return g;
}

}  // namespace vorla_framework::widgets::interaction
