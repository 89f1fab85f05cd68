#pragma once
// The starting style of every widget label: 16 units, line-height multiple
// 1, no letter spacing, weight 400, opaque white, no wrap limit, and the
// placeholder family "sans-serif" not yet resolved, so a label cannot be
// spawned until a theme step, the theme's family or an explicit family
// resolved it. The caller's source location is recorded for diagnostics.

#include <string_view>

#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::text {

world::text::NativeLabel default_text_style(
    std::string_view text, world::flow::SourceLocation at = world::flow::SourceLocation::current());

}  // namespace vorla_framework::widgets::text
