/*
 * Derives text shadows from a theme's description, so that their offset follows the font size and
 * their colour can follow the text. `sync_themed_shadows` recomputes a shadow when its font or
 * text colour changes, using `themed_text_shadow` for the values. The plugin runs it in the
 * projection set of `PostUpdate`.
 */
#include "vorla_framework/widgets/typography/shadow.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::widgets::typography {

namespace {

// Inverse of `Color::to_linear` for one channel.
float encode_srgb(float v) {
  const float a = std::fabs(v);
  const float e = a <= 0.0031308F ? a * 12.92F : 1.055F * std::pow(a, 1.0F / 2.4F) - 0.055F;
  // The curve works on the magnitude and the sign is put back, because `pow` of a negative base
  // with this exponent would give NaN.
  return std::copysign(e, v);
}

sp::Color to_srgb(sp::Color c) {
  if (c.space == sp::ColorSpace::Srgb) return c;
  return sp::Color::srgb(encode_srgb(c.r), encode_srgb(c.g), encode_srgb(c.b), c.a);
}

float shade(float channel, float factor) {
  // Rounds down to a whole 8-bit level: 0.5 with factor 0.5 gives 63.75, so 63, and returns about
  // 0.247.
  return std::clamp(std::floor(channel * 255.0F * factor), 0.0F, 255.0F) / 255.0F;
}

}  // namespace

sp::TextShadow themed_text_shadow(const ThemedShadow& shadow, float font_size, sp::Color text_color) {
  sp::TextShadow out;
  // Offsets are multiples of the font size: 0.05 at 16 pixels moves the shadow by 0.8.
  out.offset = sp::Vec2{font_size * shadow.offset.x, font_size * shadow.offset.y};
  if (const auto* fixed = std::get_if<ThemedShadowColor::Fixed>(&shadow.color.source)) {
    out.color = fixed->color;
  } else {
    const float f = std::get<ThemedShadowColor::TextShade>(shadow.color.source).factor;
    const sp::Color c = to_srgb(text_color);
    // The factor darkens or lightens the colour only; the text's alpha carries over.
    out.color = sp::Color::srgb(shade(c.r, f), shade(c.g, f), shade(c.b, f), c.a);
  }
  return out;
}

void sync_themed_shadows(ecs::Query<const ThemedShadow&, const sp::TextFont&, const sp::TextColor&,
                                    ecs::Mut<sp::TextShadow>,
                                    ecs::Or<ecs::Changed<sp::TextFont>, ecs::Changed<sp::TextColor>>>
                             texts) {
  for (auto [themed, font, color, shadow] : texts) {
    // The offset needs a size in pixels, so text sized in another unit keeps the shadow it has.
    if (font.font_size_unit != sp::FontSizeUnit::Px) continue;
    const sp::TextShadow next = themed_text_shadow(themed, font.font_size, color.color);
    // Float comparison: a NaN offset is rewritten every time, as it differs.
    shadow.set_if_neq(next);
  }
}

void TypographyPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&sync_themed_shadows>().in_set(plugin::core::VorlaUiProjection::Systems));
}

void TypographyPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("TypographyPlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::typography
