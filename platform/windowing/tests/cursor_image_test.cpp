/*
 * Checks the conversion of engine images to RGBA bytes for cursors, whole or cut to a region, and
 * the cache that keeps finished cursors. The image tests use small pictures whose pixels hold
 * their own index, so an expected result is a list of indices and shows at once which pixels were
 * taken and in what order.
 */
#include "windowing/cursor_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace windowing {
namespace {

namespace engine = ecs::std_plugins;

// Ids run row by row, so pixel (1, 1) of a 4x3 image has id 1 * 4 + 1 = 5. They fit a byte and
// stay distinct up to 256 pixels.
engine::Image rgba8(uint32_t w, uint32_t h) {
  engine::Image image;
  image.texture.size = {w, h, 1};
  image.texture.format = engine::TextureFormat::Rgba8UnormSrgb;
  image.data.emplace();
  // Pixel i holds (i, i, i, i) so positions are easy to read back.
  for (uint32_t i = 0; i < w * h; ++i)
    for (int c = 0; c < 4; ++c) image.data->push_back(static_cast<uint8_t>(i));
  return image;
}

// Reads the first byte of each pixel, which is enough because all four channels hold the same id.
std::vector<uint8_t> pixel_ids(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> ids;
  for (size_t i = 0; i < rgba.size(); i += 4) ids.push_back(rgba[i]);
  return ids;
}

TEST(CursorImage, FormatsTakenAndRefused) {
  EXPECT_EQ(cursor_image_rgba(rgba8(2, 1)), rgba8(2, 1).data);
  engine::Image no_data = rgba8(2, 1);
  no_data.data.reset();
  EXPECT_FALSE(cursor_image_rgba(no_data));
  for (auto f : {engine::TextureFormat::Bgra8Unorm, engine::TextureFormat::Rgba16Float}) {
    engine::Image other = rgba8(2, 1);
    other.texture.format = f;
    EXPECT_FALSE(cursor_image_rgba(other));
  }
}

TEST(CursorImage, Rgba32FloatChannelsClampAndRoundHalfAway) {
  engine::Image image;
  image.texture.format = engine::TextureFormat::Rgba32Float;
  image.data.emplace();
  // 0.5 * 255 = 127.5 becomes 128, and the last value, about 2.5 after scaling, becomes 3, where
  // rounding half to even would give 2. NaN becomes 0.
  for (float v : {-0.5f, 0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f / 255.0f * 2.5f}) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    image.data->insert(image.data->end(), b, b + 4);
  }
  image.data->push_back(0x3F);  // a trailing partial float is ignored
  EXPECT_EQ(cursor_image_rgba(image), (std::vector<uint8_t>{0, 128, 255, 0, 3}));
}

TEST(CursorImage, RegionsWithMirroring) {
  const engine::Image image = rgba8(4, 3);  // ids 0..11, row-major
  struct Row {
    bool fx, fy;
    CursorRect rect;
    std::vector<uint8_t> ids;
  };
  // The third row shows that the region is cut first and mirrored after: rows 1 and 2 change
  // places, giving 9, 10, 5, 6. Mirroring the whole image first would give 5, 6, 1, 2.
  const Row rows[] = {
      {false, false, {1, 1, 3, 3}, {5, 6, 9, 10}},
      {true, false, {1, 1, 3, 3}, {6, 5, 10, 9}},
      {false, true, {1, 1, 3, 3}, {9, 10, 5, 6}},
      {true, true, {0, 0, 4, 3}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {false, false, {2, 2, 2, 3}, {}},   // max not above min: empty, not nothing
      {false, false, {3, 1, 1, 2}, {}},
  };
  for (const Row& r : rows) {
    auto out = cursor_image_rgba_region(image, r.fx, r.fy, r.rect);
    ASSERT_TRUE(out);
    EXPECT_EQ(pixel_ids(*out), r.ids);
  }
}

TEST(CursorImage, RegionOutsideTheImageGivesNothing) {
  const engine::Image image = rgba8(4, 3);
  // In turn: max x 5 beyond the width of 4, max y 4 beyond the height of 3, a maximum too large
  // for 32 bits, and a region that starts on the right edge.
  for (CursorRect rect : {CursorRect{3, 0, 5, 1}, CursorRect{0, 2, 1, 4}, CursorRect{0, 0, 1e12f, 1},
                          CursorRect{4, 0, 5, 1}}) {
    EXPECT_FALSE(cursor_image_rgba_region(image, false, false, rect));
  }
  engine::Image short_data = rgba8(4, 3);
  // Leaves 32 of 48 bytes. Rows 1 and 2 need all 48 and are refused, while rows 0 and 1 end
  // exactly at byte 32, so the data present counts and not only the declared size.
  short_data.data->resize(4 * 4 * 2);  // only two rows of pixels present
  EXPECT_FALSE(cursor_image_rgba_region(short_data, false, false, {0, 1, 4, 3}));
  EXPECT_TRUE(cursor_image_rgba_region(short_data, false, false, {0, 0, 4, 2}));
}

TEST(CustomCursorCache, EvictsTheLeastRecentlyUsed) {
  auto cursor = [](uint64_t id) {
    auto impl = std::make_shared<CustomCursor::Impl>();
    impl->id = id;
    return CustomCursor(impl);
  };
  CustomCursorCache<int> cache(3);
  cache.insert(1, cursor(1));
  cache.insert(2, cursor(2));
  cache.insert(3, cursor(3));
  // The lookup itself refreshes the entry: the order from oldest is now 2, 3, 1, which makes 2 the
  // next to go.
  ASSERT_TRUE(cache.find(1));  // 1 is now the most recent
  cache.insert(4, cursor(4));  // evicts 2
  EXPECT_FALSE(cache.contains(2));
  EXPECT_TRUE(cache.contains(1) && cache.contains(3) && cache.contains(4));
  cache.insert(3, cursor(33));  // replace keeps the size
  EXPECT_EQ(cache.size(), 3u);
  // The id differs from the key, which tells the replacement from the cursor first stored under 3.
  EXPECT_EQ(cache.find(3)->id(), 33u);
  EXPECT_EQ(CustomCursorCache<int>().capacity(), 64u);
}

}  // namespace
}  // namespace windowing
