/*
 * Checks how an icon's code point becomes UTF-8 label text and how its font family and colour are
 * chosen.
 */
#include "vorla_framework/widgets/icon/icon.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::widgets::icon {
namespace {

TEST(IconLabel, CodePointsEncodeAsUtf8) {
  // 0xE9 is 11101001 in binary: the top two bits go into 0xC3, the low six into 0xA9. 0xD800 is a
  // surrogate and 0x110000 lies past the last code point, so both encode as U+FFFD, bytes EF BF
  // BD.
  struct Row {
    uint32_t code_point;
    std::string bytes;
  } rows[] = {{0x41, "A"},
              {0xE9, "\xC3\xA9"},
              {0xE5CA, "\xEE\x97\x8A"},
              {0x1F600, "\xF0\x9F\x98\x80"},
              {0xD800, "\xEF\xBF\xBD"},
              {0x110000, "\xEF\xBF\xBD"}};
  for (const Row& r : rows) EXPECT_EQ(encode_utf8(r.code_point), r.bytes) << std::hex << r.code_point;
}

TEST(IconLabel, FamilyAndColour) {
  const theme::Theme theme;
  const IconFamily app{std::make_shared<const std::string>("Material Icons")};
  IconDescription d;
  d.code_point = 0xE5CE;
  d.size = 20.0F;
  // The description names no family yet, so the one passed in applies; once d.family is set, it
  // takes precedence.
  IconLabel plain = spawn_icon_label(d, theme, app);
  EXPECT_EQ(plain.label.text, "\xEE\x97\x8E");
  EXPECT_EQ(plain.label.style.family, "Material Icons");
  EXPECT_TRUE(plain.label.family_resolved);
  EXPECT_EQ(plain.label.style.font_size, 20.0F);
  EXPECT_EQ(plain.label.style.color, Color::white()) << "no colour keeps the default text colour";

  d.family = std::make_shared<const std::string>("Symbols");
  d.color = Color{1, 0, 0, 1};
  IconLabel given = spawn_icon_label(d, theme, app);
  EXPECT_EQ(given.label.style.family, "Symbols");
  EXPECT_EQ(given.label.style.color, (Color{1, 0, 0, 1}));

  // A colour given as a function is evaluated with the theme passed to spawn_icon_label.
  d.color = ThemeColorFn([](const theme::Theme& t) { return Color{t.hover_opacity, 0, 0, 1}; });
  EXPECT_EQ(spawn_icon_label(d, theme, app).label.style.color, (Color{theme.hover_opacity, 0, 0, 1}));
}

}  // namespace
}  // namespace vorla_framework::widgets::icon
