#pragma once
// Themed text shadows: a UI text entity's shadow that follows its font size
// and, optionally, its text colour.
//
// `ThemedShadow` gives the offset in multiples of the font size and the
// colour, fixed or a shade of the text colour. `sync_themed_shadows`
// (PostUpdate, in `VorlaUiProjection`) visits only texts whose font or
// colour was added or changed, skips sizes in relative units and entities
// without a `TextShadow` (it never adds one), and writes the shadow only
// when its offset or colour differs. Changing `ThemedShadow` alone does not
// refresh the shadow; the next font or colour change does.

#include <variant>

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/ui.hpp"

namespace vorla_framework::widgets::typography {

namespace sp = ecs::std_plugins;

struct ThemedShadowColor {
  struct Fixed {
    sp::Color color;
  };
  // The text colour with red, green and blue scaled by the factor,
  // quantised to 8 bits, alpha kept.
  struct TextShade {
    float factor = 1;
  };
  std::variant<Fixed, TextShade> source;
};

struct ThemedShadow {
  ThemedShadowColor color;
  sp::Vec2 offset;  // multiples of the font size
};

// The shadow `shadow` gives on a text of `font_size` in `text_color`.
sp::TextShadow themed_text_shadow(const ThemedShadow& shadow, float font_size, sp::Color text_color);

void sync_themed_shadows(ecs::Query<const ThemedShadow&, const sp::TextFont&, const sp::TextColor&,
                                    ecs::Mut<sp::TextShadow>,
                                    ecs::Or<ecs::Changed<sp::TextFont>, ecs::Changed<sp::TextColor>>>
                             texts);

// Adds `sync_themed_shadows` to `VorlaUiProjection`. Finish:
// "TypographyPlugin requires CorePlugin".
struct TypographyPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::typography
