/*
 * Turns an icon description into a text label: the code point is encoded as a UTF-8 string, and
 * the icon's size, font family and colour then override the default text style.
 */
#include "vorla_framework/widgets/icon/icon.hpp"

#include "base/utf8.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"

namespace vorla_framework::widgets::icon {

std::string encode_utf8(uint32_t c) {
  std::string out;
  base::utf8::append(out, static_cast<char32_t>(c));
  return out;
}

IconLabel spawn_icon_label(const IconDescription& icon, const theme::Theme& theme, const IconFamily& family) {
  world::text::NativeLabel label = text::default_text_style(encode_utf8(icon.code_point), icon.created_at);
  label.style.font_size = icon.size;
  // The icon's own family wins over the shared one. A null choice keeps the default style's
  // family.
  const SharedFamily& chosen = icon.family ? *icon.family : family.family;
  if (chosen) label.style.family = *chosen;
  label.family_resolved = true;
  // A fixed colour is copied and a theme function is evaluated now; an empty function leaves the
  // default colour.
  if (const Color* c = std::get_if<Color>(&icon.color)) {
    label.style.color = *c;
  } else if (const ThemeColorFn* f = std::get_if<ThemeColorFn>(&icon.color); f && *f) {
    label.style.color = (*f)(theme);
  }
  return IconLabel{std::move(label), icon.created_at};
}

}  // namespace vorla_framework::widgets::icon
