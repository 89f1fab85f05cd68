/*
 * Checks the pixel sheets a BlockySkin paints against stored golden bytes, then against rules
 * about single pixels. The first test walks each listed kind through every tint in CASES, reads
 * the matching golden file and compares size, bytes, insets and flag. The second covers kinds
 * without a sheet, tinting and the transparent corners of kind 4.
 */
#include "screens/theme_menu/skin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quon_call_ui::theme_menu {
namespace {

namespace th = vorla_framework::widgets::theme;
namespace fs = std::filesystem;

const fs::path GOLDEN = fs::path(QUON_SOURCE_DIR) / "apps/call-ui/tests/screens/theme_menu/golden";

// The kind is written as a number, so kind 3 with "red" reads skin_3_red.rgba. A file that can't
// be opened gives an empty vector, not an error, which is why the caller asserts that the result
// isn't empty.
std::vector<uint8_t> read_golden(uint8_t kind, const std::string& name) {
  std::ifstream in(GOLDEN / ("skin_" + std::to_string(kind) + "_" + name + ".rgba"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference tool's cases (tools/theme-art/skin_reference.py).
struct Case {
  const char* name;
  std::optional<th::ThemeColor> tint;
};
const Case CASES[] = {
    {"plain", std::nullopt},
    {"red", th::ThemeColor::srgb(1, 0, 0)},
    {"grey111", th::ThemeColor::srgb(111 / 255.0F, 111 / 255.0F, 111 / 255.0F)},
    {"blue", th::ThemeColor::srgb(0x33 / 255.0F, 0x66 / 255.0F, 0xCC / 255.0F)},
    {"yellow", th::ThemeColor::srgb(1, 1, 0x55 / 255.0F)},
};

TEST(BlockySkin, SheetsAreByteEqualToTheReferencePainter) {
  const BlockySkin skin;
  for (const uint8_t kind : {0, 1, 3, 4}) {
    for (const Case& c : CASES) {
      const std::vector<uint8_t> golden = read_golden(kind, c.name);
      ASSERT_FALSE(golden.empty()) << "golden file of kind " << int{kind} << " " << c.name;
      const auto sheet = skin.sheet(kind, c.tint);
      ASSERT_TRUE(sheet.has_value());
      // Four bytes per pixel: 24 * 24 * 4 = 2304 for kind 4, 40 * 40 * 4 = 6400 for the others.
      const uint32_t side = kind == 4 ? 24 : 40;
      EXPECT_EQ(sheet->width, side);
      EXPECT_EQ(sheet->height, side);
      EXPECT_EQ(sheet->pixels.size(), size_t{side} * side * 4);
      EXPECT_TRUE(sheet->pixels == golden) << "kind " << int{kind} << " " << c.name;
      EXPECT_EQ(sheet->insets, (std::array<uint16_t, 4>{8, 8, 8, 8}));
      EXPECT_EQ(sheet->flag, kind == 4 ? 0 : 1);
    }
  }
}

TEST(BlockySkin, EdgeCases) {
  const BlockySkin skin;
  EXPECT_FALSE(skin.sheet(2, std::nullopt).has_value());
  EXPECT_FALSE(skin.sheet(2, th::ThemeColor::srgb(1, 0, 0)).has_value());
  EXPECT_FALSE(skin.sheet(5, std::nullopt).has_value());
  EXPECT_EQ(skin.sheet(3, th::ThemeColor::srgb(0.2F, 0.9F, 0.1F)), skin.sheet(3, std::nullopt)) << "kind 3 is never tinted";
  EXPECT_EQ(skin.identity(), BlockySkin{}.identity());

  // Kind 0 under its own base grey is itself, up to rounding.
  const auto plain = skin.sheet(0, std::nullopt);
  const auto same = skin.sheet(0, th::ThemeColor::srgb(111 / 255.0F, 111 / 255.0F, 111 / 255.0F));
  ASSERT_TRUE(plain && same);
  // The uint8_t operands are promoted to int before the subtraction, so a difference of -1 doesn't
  // wrap to 255.
  for (size_t i = 0; i < plain->pixels.size(); ++i) EXPECT_LE(std::abs(plain->pixels[i] - same->pixels[i]), 1) << i;

  // Under pure red every face pixel has no green and no blue.
  const auto red = skin.sheet(0, th::ThemeColor::srgb(1, 0, 0));
  ASSERT_TRUE(red);
  // The bounds stay clear of the sheet's border: rows 4 to 33 and columns 4 to 35 of the 40 by 40
  // pixels.
  for (uint32_t y = 4; y < 34; ++y) {
    for (uint32_t x = 4; x < 36; ++x) {
      const uint8_t* p = &red->pixels[(y * 40 + x) * 4];
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0);
      EXPECT_GT(p[0], 0);
      EXPECT_EQ(p[3], 255);
    }
  }

  // Button corners are transparent, the pixel inside them black.
  const auto button = skin.sheet(4, std::nullopt);
  ASSERT_TRUE(button);
  // Rows are packed without padding: (23, 23) starts at byte (23 * 24 + 23) * 4 = 2300, the last
  // pixel of 2304 bytes.
  const auto at = [&](uint32_t x, uint32_t y) { return &button->pixels[(y * 24 + x) * 4]; };
  for (const auto& [x, y] : {std::pair{0U, 0U}, {23U, 0U}, {0U, 23U}, {23U, 23U}}) {
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(at(x, y)[ch], 0) << x << "," << y;
  }
  EXPECT_EQ(at(2, 2)[0], 0);
  EXPECT_EQ(at(2, 2)[3], 255);
  EXPECT_EQ(at(12, 12)[0], 198) << "the face";
}

}  // namespace
}  // namespace quon_call_ui::theme_menu
