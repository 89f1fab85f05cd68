#pragma once
// The call application's embedded fonts: Sofia Sans Regular, Medium,
// SemiBold and Bold, then Material Icons, built into the program (see
// tools/app-fonts) so the screens never depend on installed fonts.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "vorla_framework/font/embedded_font_registry.hpp"

namespace call::assets {

// One embedded TrueType file and its relative asset path.
struct EmbeddedFont {
  std::string_view path;
  std::span<const uint8_t> bytes;
};

// The five fonts in registration order: the four Sofia Sans weights
// (400, 500, 600, 700), then the icon font. The bytes live for the program.
std::span<const EmbeddedFont> embedded_fonts();

// The four text font handles, Regular, Medium, SemiBold, Bold. Nothing reads
// it; holding it keeps the fonts loaded for the life of the application.
struct AppFonts {
  std::vector<ecs::std_plugins::Handle<vorla_framework::font::FontAsset>> fonts;
};

// The family name the icon font declares.
inline constexpr std::string_view ICON_FAMILY = "Material Icons";

// Registers the five fonts in order with `registry` (at once), then queues
// the insertion of `AppFonts`, of `widgets::icon::IconFont` and of
// `widgets::icon::IconFamily` ("Material Icons"), in that order.
void register_app_fonts(ecs::Commands& commands, vorla_framework::font::EmbeddedFontRegistry& registry);

}  // namespace call::assets
