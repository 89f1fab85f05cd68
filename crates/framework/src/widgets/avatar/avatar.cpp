/*
 * Builds an avatar tile as a small tree of UI entities: a square panel showing either a picture or
 * a coloured background with an initial, plus an optional badge dot and tap handling. The chained
 * setters collect options, and spawn consumes the tile, resolves unset values from the theme and
 * creates the entities. The background hue is derived from the identity key and the letter from
 * the display text, so the two vary independently.
 */
#include "vorla_framework/widgets/avatar/avatar.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

#include "base/check.hpp"
#include "base/utf8.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/identity/identity.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::avatar {

namespace {

namespace rs = reactive_render::surface;
using theme::ThemeColor;

// ASCII is settled by ranges without calling ICU. Beyond it, alphabetic characters and the three
// number categories count, so U+00BD (one half) qualifies while an emoji such as U+1F600 does not.
bool counts_as_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Returns a string because one character can upper-case to several: U+00DF becomes "SS".
std::string full_upper(char32_t c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  // The longest full upper-case mapping is three code points, each at most
  // two UTF-16 units.
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules.
  const int32_t out_len = u_strToUpper(out, 8, in, in_len, "", &status);
  std::string result;
  // If ICU reports an error, the character is returned unchanged, so the tile still has something
  // to show.
  if (U_FAILURE(status)) {
    base::utf8::append(result, c);
    return result;
  }
  // U16_NEXT advances i itself, by two units for a surrogate pair, which is why the loop header
  // has no increment.
  for (int32_t i = 0; i < out_len;) {
    UChar32 cp = 0;
    U16_NEXT(out, i, out_len, cp);
    base::utf8::append(result, static_cast<char32_t>(cp));
  }
  return result;
}

// SplitMix64: the golden-gamma increment, then the finaliser.
uint64_t splitmix64(uint64_t seed) {
  // The arithmetic must stay unsigned: it is meant to wrap modulo 2^64, whereas signed overflow
  // would be undefined.
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// HSLA components interpolated toward opaque black (hue 0, saturation 0,
// lightness 0, alpha 1).
ThemeColor hsl_toward_black(const ThemeColor& c, float t) {
  // Here r, g and b hold hue, saturation and lightness. With t = 0.25, hue 200 becomes 150,
  // lightness 0.5 becomes 0.375, and alpha 1 stays 1.
  auto f = [t](float p, float q) { return p + (q - p) * t; };
  return ThemeColor{theme::ColorSpace::Hsl, f(c.r, 0), f(c.g, 0), f(c.b, 0), f(c.a, 1)};
}

// HSL colours are blended in their own components; every other space is converted to linear RGB
// first, so the result may be in a different space from the input.
ThemeColor toward_black(const ThemeColor& c, float t) {
  if (c.space == theme::ColorSpace::Hsl) return hsl_toward_black(c, t);
  const ThemeColor l = theme::to_linear_rgb(c);
  auto f = [t](float p, float q) { return p + (q - p) * t; };
  return ThemeColor::linear(f(l.r, 0), f(l.g, 0), f(l.b, 0), f(l.a, 1));
}

// Zero and unknown kinds give no colour, and spawn then leaves out both the notch and the dot.
std::optional<ThemeColor> badge_color(const theme::Theme& theme, uint8_t badge) {
  switch (badge) {
    case 1:
      return theme.screens.avatar_badge_positive;
    case 2:
      return theme.screens.avatar_badge_caution;
    case 3:
      return theme.error;
    case 4:
      return theme.muted;
    default:
      return std::nullopt;
  }
}

rs::ReactiveCornerRadii all_corners(float r) { return rs::ReactiveCornerRadii{{r, r, r, r}, {r, r, r, r}}; }

}  // namespace

// Picks the first alphanumeric character, so "@-ana" gives "A". If there is none, the very first
// character is used, so "!?" gives "!".
std::string avatar_initial(std::string_view name) {
  if (name.empty()) return "?";
  std::optional<char32_t> first;
  std::string_view rest = name;
  while (!rest.empty()) {
    // An undecodable byte stands in as U+FFFD and is skipped singly, so the loop always advances
    // and can pick up again at the next valid character.
    char32_t c = U'\uFFFD';
    size_t length = 1;
    if (const auto d = base::utf8::decode_first(rest)) {
      c = d->code_point;
      length = d->length;
    }
    if (!first) first = c;
    if (counts_as_alphanumeric(c)) return full_upper(c);
    rest.remove_prefix(length);
  }
  // first is set by now, because a non-empty name runs the loop at least once.
  return full_upper(*first);
}

// Mixing the key before the modulo spreads neighbouring keys over unrelated hues. The result is 0
// to 359 and is the same for a given key every time.
uint32_t avatar_hue(uint64_t identity_key) { return static_cast<uint32_t>(splitmix64(identity_key) % 360); }

AvatarTile::AvatarTile(std::string display_text, world::flow::SourceLocation at)
    : text(std::move(display_text)), created_at(at) {}

// The setters are rvalue-qualified: they chain on a temporary, and a named tile has to be passed
// through std::move and reassigned.
AvatarTile AvatarTile::set_size(float side) && {
  size = side;
  return std::move(*this);
}
AvatarTile AvatarTile::set_corner_radius(float radius) && {
  corner_radius = radius;
  return std::move(*this);
}
AvatarTile AvatarTile::set_picture(ImageHandle image) && {
  picture = std::move(image);
  return std::move(*this);
}
AvatarTile AvatarTile::set_identity(uint64_t key) && {
  identity_key = key;
  return std::move(*this);
}
AvatarTile AvatarTile::set_fallback_icon(uint32_t glyph) && {
  fallback_icon = glyph;
  return std::move(*this);
}
AvatarTile AvatarTile::set_dim(float amount) && {
  dim = amount;
  return std::move(*this);
}
AvatarTile AvatarTile::set_tappable(bool on) && {
  tappable = on;
  return std::move(*this);
}
AvatarTile AvatarTile::set_badge(uint8_t kind) && {
  badge = kind;
  return std::move(*this);
}

// Returns the root entity, which is the panel itself without a badge and an overlay host with one.
// A tile that has a fallback icon set ends in a fatal error here.
ecs::Entity AvatarTile::spawn(ecs::Commands& commands, const theme::Theme& theme) && {
  if (fallback_icon) base::fatal("avatar tiles configured with a fallback icon require spawn_with_icons");
  const theme::ScreenTokens& tokens = theme.screens;
  const float extent = tokens.avatar_extent;
  const float t = size.value_or(extent);
  // The theme radius scales with the tile to keep its proportions: radius 8 at extent 40 becomes
  // 12 at size 60. An extent of zero would divide by zero, so the radius is then used unscaled.
  const float r = corner_radius ? *corner_radius
                                : (extent > 0 ? tokens.avatar_corner_radius * t / extent : tokens.avatar_corner_radius);

  ThemeColor background{theme::ColorSpace::Hsl, static_cast<float>(avatar_hue(identity_key)),
                        tokens.avatar_saturation, tokens.avatar_lightness, 1.0F};
  ThemeColor initial_color = tokens.avatar_initial_color;
  if (dim > 0) {
    background = hsl_toward_black(background, dim);
    initial_color = toward_black(initial_color, dim);
  }

  const std::optional<ThemeColor> badge_fill = badge_color(theme, badge);
  const float b = tokens.avatar_badge_size;
  // The notch is a square of side b set in the far corner and shifted by the theme offset. With t
  // = 40, b = 12 and an offset of 2 it starts at 30.
  const float notch_x = t - b + tokens.avatar_badge_offset[0];
  const float notch_y = t - b + tokens.avatar_badge_offset[1];

  world::panel::NativePanel panel = world::panel::new_panel(created_at).set_width(t).set_height(t);
  panel = std::move(panel).set_corner_radius(r);
  // Stays empty when a picture is shown; otherwise it names the label entity, and the parts
  // component records it at the end.
  std::optional<ecs::Entity> initial;
  if (picture) {
    panel.surface.fills = {rs::ReactivePaint(rs::paint::Image{*picture, {t, t}, {0, 0}, {1, 1, 1, 1}})};
  } else {
    world::text::NativeLabel label = text::default_text_style(avatar_initial(text), created_at);
    label.style.font_size = std::round(tokens.avatar_initial_ratio * t);
    label.style.weight = 700;
    label.style.color = world::panel::linear_color(initial_color);
    initial = world::text::apply_theme_font_family(std::move(label), theme).spawn(commands);
    panel = world::panel::set_fill_color(std::move(panel), world::panel::linear_color(background));
    panel.flow.align_items = world::ui_layout::flow::FlowAlign::Center;
    panel.flow.justify_content = world::ui_layout::flow::FlowJustify::Center;
    panel = std::move(panel).set_child(*initial);
  }
  // The cutout has to be added before the panel is moved into spawn, and it applies to picture and
  // initial tiles alike.
  if (badge_fill) {
    panel.surface.cutouts.push_back(rs::ReactiveCutout{all_corners(r), {notch_x, notch_y}, {b, b}});
  }
  const ecs::Entity tile_panel = std::move(panel).spawn(commands);

  ecs::Entity root = tile_panel;
  if (badge_fill) {
    const float g = tokens.avatar_badge_gap;
    world::panel::NativePanel dot = world::panel::new_panel(created_at).set_width(b - g).set_height(b - g);
    dot = std::move(dot).set_corner_radius(r);
    dot = world::panel::set_fill_color(std::move(dot), world::panel::linear_color(*badge_fill));
    const ecs::Entity dot_entity = std::move(dot).spawn(commands);
    world::overlay::OverlayLayer layer(dot_entity);
    // The dot is g smaller than the notch and shifted by g / 2, which centres it. With b = 12 and
    // g = 4, an 8-wide dot leaves a gap of 2 on each side.
    layer.left(notch_x + g / 2).top(notch_y + g / 2);
    layer.spawn(commands, direction::LayoutDirection::LeftToRight);
    world::overlay::OverlayNode host = world::overlay::OverlayNode::new_node();
    host.width(t).height(t);
    // From here root means the host, so the button and parts components below land on the entity
    // that holds both tile and dot.
    root = world::overlay::spawn_overlay_node(std::move(host), commands);
    commands.entity(root).add_child(tile_panel).add_child(dot_entity);
  }

  if (tappable) {
    const ecs::std_plugins::Color clear{0, 0, 0, 0};
    world::button::WorldButton button;
    // All four state colours are transparent, so the button adds tapping without tinting the tile
    // in any state.
    button.idle_color = button.hovered_color = button.pressed_color = button.disabled_color = clear;
    world::button::attach_world_button(commands, root, std::move(button));
    commands.entity(root).insert(button::ButtonAction{root}, identity::IdentityTarget{identity_key});
  }
  commands.entity(root).insert(AvatarTileParts{initial});
  return root;
}

}  // namespace vorla_framework::widgets::avatar
