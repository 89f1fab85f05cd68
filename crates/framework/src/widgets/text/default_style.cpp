/*
 * Builds a label from the given text with a fixed plain style: white, 16 units, weight 400 and no
 * practical width limit.
 */
#include "vorla_framework/widgets/text/default_style.hpp"

#include <limits>
#include <string>

namespace vorla_framework::widgets::text {

world::text::NativeLabel default_text_style(std::string_view text, world::flow::SourceLocation at) {
  world::text::NativeLabel label(std::string(text), at);
  world::text::LabelStyle& s = label.style;
  s.family = "sans-serif";
  s.font_size = 16.0F;
  s.line_height = 1.0F;
  s.letter_spacing = 0.0F;
  s.max_width = std::numeric_limits<float>::max();
  s.color = world::text::Color{1.0F, 1.0F, 1.0F, 1.0F};
  s.weight = 400;
  s.world_scale.reset();
  label.depth = 0.0F;
  // Left false until a step such as `apply_typography_step` has settled the family.
  label.family_resolved = false;
  return label;
}

}  // namespace vorla_framework::widgets::text
