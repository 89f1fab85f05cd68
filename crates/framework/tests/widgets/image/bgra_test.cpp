/*
 * Checks that image_from_bgra rejects bad sizes with an exact message and passes good pixels
 * through unchanged into a 2D, single-layer sRGB image.
 */
#include "vorla_framework/widgets/image/bgra.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::widgets::image {
namespace {

namespace sp = ecs::std_plugins;

// The 0x5 row also has a wrong byte count, so it pins the order of the checks: the zero dimension
// is reported first. The 15 and 17 byte rows sit one below and one above 2 * 2 * 4 = 16.
TEST(ImageFromBgra, RefusesWrongSizes) {
  struct Row {
    uint32_t width, height;
    size_t bytes;
    const char* message;
  } rows[] = {
      {0, 0, 0, "BGRA image dimensions must be non-zero"},
      {0, 5, 20, "BGRA image dimensions must be non-zero"},
      {2, 2, 15, "BGRA image has 15 bytes; expected 16 for 2x2"},
      {2, 2, 17, "BGRA image has 17 bytes; expected 16 for 2x2"},
      // The product wraps 64 bits; a 64-bit check would compare against 4.
      {4294967295u, 4294967295u, 4,
       "BGRA image has 4 bytes; expected 73786976260478468100 for 4294967295x4294967295"},
  };
  for (const Row& r : rows) {
    auto result = image_from_bgra(r.width, r.height, std::vector<uint8_t>(r.bytes));
    ASSERT_FALSE(result.ok()) << r.message;
    EXPECT_EQ(result.error(), r.message);
  }
}

TEST(ImageFromBgra, KeepsThePixelsAsGiven) {
  std::vector<uint8_t> pixels(16);
  // Bytes 0 to 15 are all different, so a swapped channel or a moved row would show in the final
  // comparison of the data.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  auto result = image_from_bgra(2, 2, pixels);
  ASSERT_TRUE(result.ok());
  const sp::Image& image = result.value();
  EXPECT_EQ(image.width(), 2u);
  EXPECT_EQ(image.height(), 2u);
  EXPECT_EQ(image.texture.size.depth_or_array_layers, 1u);
  EXPECT_EQ(image.texture.format, sp::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(image.texture.dimension, sp::TextureDimension::D2);
  EXPECT_EQ(image.data, pixels);
}

}  // namespace
}  // namespace vorla_framework::widgets::image
