#include "vorla_framework/widgets/typography/step.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::widgets::typography {

world::text::NativeLabel apply_typography_step(world::text::NativeLabel label, const TypographyStep& step,
                                               const theme::Theme& theme) {
  if (!(std::isfinite(step.size) && step.size > 0.0F)) {
    base::fatal("native typography steps require a finite, positive size");
  }
  label = world::text::apply_theme_font_family(std::move(label), theme);
  label.style.font_size = step.size;
  // The step gives its spacing in logical units, the label counts it in
  // multiples of the font size: 0.4 copied as is would put 4.8 units
  // between the letters of a 12 unit label, as wide as a word space.
  label.style.letter_spacing = step.letter_spacing / step.size;
  label.style.weight = step.weight;
  if (step.line_height > 0.0F) label.style.line_height = step.line_height / step.size;
  const auto& slots = theme.font_families;
  const std::optional<std::string>* family = nullptr;
  if (step.family_slot < slots.size() && slots[step.family_slot]) {
    family = &slots[step.family_slot];
  } else if (slots[0]) {
    family = &slots[0];
  }
  if (family != nullptr) label.style.family = **family;
  label.family_resolved = true;
  return label;
}

}  // namespace vorla_framework::widgets::typography
