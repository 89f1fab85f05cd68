/*
 * Checks how a batch of thumbnails becomes previews backed by image assets. A helper builds
 * thumbnails with predictable bytes, a table test compares the previews and stored images with
 * their sources, and a second test follows ownership of the pixel buffer. The asset store is
 * created locally, so no world or picker is needed.
 */
#include "screens/picker/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quon_call_ui::picker {
namespace {

namespace sp = ecs::std_plugins;

// Size and byte count are independent, so malformed thumbnails can be built too. The bytes depend
// on the key and wrap at 256: key 4 gives 4, 11, 18 and so on, with kind 4 % 3 = 1.
Thumbnail thumb(uint64_t key, uint32_t w, uint32_t h, size_t bytes) {
  std::vector<uint8_t> px(bytes);
  for (size_t i = 0; i < bytes; ++i) px[i] = static_cast<uint8_t>(i * 7 + key);
  return Thumbnail{key, static_cast<uint8_t>(key % 3), std::make_shared<const std::vector<uint8_t>>(std::move(px)), w, h};
}

TEST(PreviewImages, ConvertsTheWellFormedThumbnailsInOrder) {
  struct Row {
    const char* name;
    std::vector<Thumbnail> batch;
    std::vector<uint64_t> keys;
  };
  // A pixel takes four bytes, so 2 x 2 needs exactly 16 and 15 is refused. The zero-width row has
  // a matching count of 0 bytes and is still dropped, so the size is checked in its own right.
  const std::vector<Row> rows = {
      {"empty batch", {}, {}},
      {"second of three has height 0", {thumb(1, 2, 2, 16), thumb(2, 2, 0, 0), thumb(3, 1, 1, 4)}, {1, 3}},
      {"2 x 2 with 16 bytes", {thumb(4, 2, 2, 16)}, {4}},
      {"2 x 2 with 15 bytes", {thumb(5, 2, 2, 15)}, {}},
      {"zero width", {thumb(6, 0, 3, 0)}, {}},
  };
  for (const Row& r : rows) {
    sp::Assets<sp::Image> images;
    const std::vector<Thumbnail> batch = r.batch;
    const std::vector<Preview> previews = insert_preview_image(batch, images);
    // This must stop the test on a mismatch, because the loop below indexes `r.keys` by preview
    // position.
    ASSERT_EQ(previews.size(), r.keys.size()) << r.name;
    EXPECT_EQ(images.len(), r.keys.size()) << r.name << ": one image per preview";
    for (size_t i = 0; i < previews.size(); ++i) {
      EXPECT_EQ(previews[i].source_key, r.keys[i]) << r.name;
      EXPECT_EQ(previews[i].source_kind, r.keys[i] % 3) << r.name;
      EXPECT_TRUE(previews[i].image.is_strong());
      const sp::Image* img = images.get(previews[i].image.id());
      ASSERT_NE(img, nullptr);
      const Thumbnail& src = *std::find_if(batch.begin(), batch.end(),
                                           [&](const Thumbnail& t) { return t.source_key == r.keys[i]; });
      EXPECT_EQ(img->width(), src.width);
      EXPECT_EQ(img->height(), src.height);
      ASSERT_TRUE(img->data.has_value());
      EXPECT_EQ(*img->data, *src.pixels) << "the pixels as they are";
    }
  }
}

TEST(PreviewImages, ReleasesTheSharedBufferAndCopiesIt) {
  sp::Assets<sp::Image> images;
  Thumbnail t = thumb(9, 2, 2, 16);
  // A second owner beside `t`, kept so the count can be read after the call. It drops from two to
  // one only if neither the batch nor the image still holds the buffer.
  const std::shared_ptr<const std::vector<uint8_t>> shared = t.pixels;
  const auto previews = insert_preview_image({std::move(t)}, images);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(shared.use_count(), 1) << "the batch let go of the buffer";
  EXPECT_NE(images.get(previews[0].image.id())->data->data(), shared->data()) << "the image owns a copy";
}

}  // namespace
}  // namespace quon_call_ui::picker
