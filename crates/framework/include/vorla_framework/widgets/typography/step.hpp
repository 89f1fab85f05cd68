#pragma once
// Shaping a label with one step of the theme's type scale.
//
// `apply_typography_step` sets the size, letter spacing and weight, the
// line-height multiple (step line height / size, when the step has one) and
// the family: the theme's slot of the step, else slot 0, else the label's
// own; the family is resolved afterwards in every case. A step whose size is
// not finite and positive stops the program with "native typography steps
// require a finite, positive size".

#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::typography {

using TypographyStep = theme::TypeStep;

world::text::NativeLabel apply_typography_step(world::text::NativeLabel label, const TypographyStep& step,
                                               const theme::Theme& theme);

}  // namespace vorla_framework::widgets::typography
