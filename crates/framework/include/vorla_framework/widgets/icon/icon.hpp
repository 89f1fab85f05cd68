#pragma once
// Icon labels: one code point of the icon font drawn as a native label.
//
// `spawn_icon_label` builds (does not spawn) the label: the code point as
// UTF-8 text in the default label style, at the description's size, in its
// family or the application's `IconFamily`, in its colour (a given one, one
// computed from the theme, or the default text colour). The caller spawns
// it and inserts `IconGlyph`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::icon {

using ecs::std_plugins::Color;
using SharedFamily = std::shared_ptr<const std::string>;

// Resource: the family name of the application's icon font.
struct IconFamily {
  SharedFamily family;
};

// Resource: the strong handle of the icon font; holding it keeps the font
// loaded. The application inserts it with `IconFamily` at start-up.
struct IconFont {
  ecs::std_plugins::Handle<font::FontAsset> handle;
};

// Marker of every spawned icon label.
struct IconGlyph {};

using ThemeColorFn = std::function<Color(const theme::Theme&)>;

struct IconDescription {
  // None: the default text colour.
  std::variant<std::monostate, Color, ThemeColorFn> color;
  world::flow::SourceLocation created_at = world::flow::SourceLocation::current();
  // None: `IconFamily`.
  std::optional<SharedFamily> family;
  uint32_t code_point = 0;
  float size = 24.0F;
};

// The code point as UTF-8 (one to four bytes); a surrogate or a value past
// U+10FFFF becomes U+FFFD.
std::string encode_utf8(uint32_t code_point);

struct IconLabel {
  world::text::NativeLabel label;
  world::flow::SourceLocation created_at;
};

IconLabel spawn_icon_label(const IconDescription& icon, const theme::Theme& theme, const IconFamily& family);

}  // namespace vorla_framework::widgets::icon
