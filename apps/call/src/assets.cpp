/*
 * Turns the generated font table into typed spans and hands their bytes to the font registry.
 * Registration goes by table position, so the order of the table decides which entry becomes a
 * text handle and which one the icon font.
 */
#include "call/assets.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "assets_table.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"

namespace call::assets {

namespace {
// Also the index of the icon font: entries 0 to 3 are the text weights, entry 4 is the icons.
constexpr std::size_t TEXT_FONTS = 4;
}  // namespace

std::span<const EmbeddedFont> embedded_fonts() {
  // Filled on the first call only; being static, the array outlives every span returned over it.
  static const std::array<EmbeddedFont, detail::EMBEDDED_FONTS.size()> fonts = [] {
    std::array<EmbeddedFont, detail::EMBEDDED_FONTS.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const detail::EmbeddedFontData& d = detail::EMBEDDED_FONTS[i];
      out[i] = EmbeddedFont{d.path, std::span<const uint8_t>(d.bytes, d.size)};
    }
    return out;
  }();
  return fonts;
}

void register_app_fonts(ecs::Commands& commands, vorla_framework::font::EmbeddedFontRegistry& registry) {
  const std::span<const EmbeddedFont> fonts = embedded_fonts();
  AppFonts app;
  app.fonts.reserve(TEXT_FONTS);
  for (std::size_t i = 0; i < TEXT_FONTS; ++i) app.fonts.push_back(registry.register_font(fonts[i].bytes));
  auto icon = registry.register_font(fonts[TEXT_FONTS].bytes);

  namespace icons = vorla_framework::widgets::icon;
  commands.insert_resource(std::move(app));
  commands.insert_resource(icons::IconFont{std::move(icon)});
  commands.insert_resource(icons::IconFamily{std::make_shared<const std::string>(ICON_FAMILY)});
}

}  // namespace call::assets
