#pragma once
// `CursorStyle`: how a theme paints its own pointer shapes.

#include "vorla_framework/widgets/theme/color.hpp"

namespace vorla_framework::cursor {

struct CursorStyle {
  widgets::theme::ThemeColor fill;
  widgets::theme::ThemeColor outline;  // also the shadow's colour
  float size = 24;                     // logical px; below 1 counts as 1
  float stroke_width = 0;              // centred on the outline; negative counts as 0
  float shadow_blur = 0;               // reach outside the shape; negative counts as 0
  float shadow_opacity = 0;            // times the outline's alpha
  friend constexpr bool operator==(const CursorStyle&, const CursorStyle&) = default;
};

}  // namespace vorla_framework::cursor
