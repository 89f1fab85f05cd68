#include "quon_call_ui/theme_menu/quon.hpp"

#include <cstdint>

namespace quon_call_ui::theme_menu {

namespace {

namespace th = vorla_framework::widgets::theme;

// An sRGB colour from its 0xRRGGBB value.
th::ThemeColor hex(std::uint32_t rgb, float alpha = 1.0F) {
  const auto channel = [rgb](int shift) { return static_cast<float>((rgb >> shift) & 0xFFU) / 255.0F; };
  return th::ThemeColor::srgb(channel(16), channel(8), channel(0), alpha);
}

}  // namespace

th::Theme quon_theme() {
  // The theme's own type scale: the start preset and the default theme share it.
  th::Theme t = th::apply_type_scale(th::Theme{}, th::default_type_scale());
  // The text facility resolves one family name per slot.
  t.font_families = {std::string("Sofia Sans"), std::string("Sofia Sans"), std::string("Space Grotesk"),
                     std::string("Plus Jakarta Sans")};
  t.background = hex(0x0A0A0A);
  t.accent = hex(0x00FF22);
  t.primary_container = hex(0x00FF22);
  t.primary_content = hex(0x000000);
  t.error = hex(0xFF3B4A);
  t.danger = hex(0xFF3B4A);
  t.success = hex(0x00FF22);
  t.warning = hex(0xFFAA00);
  t.muted = hex(0x949494);
  t.content = hex(0xD9D9D9);
  t.surface_container = hex(0x1A1A1A);
  t.raised_surface = hex(0x262626);
  t.secondary_container = hex(0x262626);
  t.secondary_content = hex(0xFFFFFF);
  t.outline = hex(0x686868);
  t.corner_smoothing = 1;
  t.panel_radius = 12;
  t.control_radius = 8;
  t.progress_radius = 3;
  return t;
}

}  // namespace quon_call_ui::theme_menu
