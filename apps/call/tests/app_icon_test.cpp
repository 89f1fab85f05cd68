// The window icon's picture: the Lanczos-3 resampler and the icon made from
// the built-in picture.

#include "call/app_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace call::app_icon {
namespace {

RgbaImage filled(std::uint32_t w, std::uint32_t h, auto pixel) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = pixel(x, y);
      std::copy(p.begin(), p.end(), img.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * 4);
    }
  }
  return img;
}

TEST(Lanczos3, FlatStaysFlatAndEdgesStayPut) {
  const auto flat = resize_lanczos3(filled(64, 40, [](auto, auto) { return std::array<std::uint8_t, 4>{10, 200, 30, 255}; }), 16, 10);
  ASSERT_EQ(flat.width, 16u);
  ASSERT_EQ(flat.height, 10u);
  for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
    ASSERT_EQ(flat.rgba[i], 10);
    ASSERT_EQ(flat.rgba[i + 1], 200);
    ASSERT_EQ(flat.rgba[i + 3], 255);
  }
  // A black-to-white step at the middle: far from it the sides keep their
  // values, and the step stays between the two middle pixels.
  const auto step = resize_lanczos3(
      filled(64, 8, [](auto x, auto) { return x < 32 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255}; }),
      16, 2);
  const auto at = [&](std::uint32_t x) { return step.rgba[x * 4]; };
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(15), 255);
  EXPECT_LT(at(7), 128);
  EXPECT_GT(at(8), 128);
}

TEST(AppIcon, OpaqueSquareOfTheThemeColours) {
  const RgbaImage icon = make_icon();
  ASSERT_EQ(icon.width, ICON_SIDE);
  ASSERT_EQ(icon.height, ICON_SIDE);
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255);
  // The corner is the background, the ring's left edge the accent.
  EXPECT_EQ(icon.rgba[0], 0x0A);
  const std::size_t ring = (128 * 256 + 64) * 4;
  EXPECT_EQ(icon.rgba[ring + 1], 0xFF);
}

}  // namespace
}  // namespace call::app_icon
