// The image loader: KTX2 files read level by level into mip-major data,
// compressed formats gated by the device's set, malformed or oversized files
// refused before any allocation, and PNG bytes handed to the decoder.

#include "reactive_render/image_loader.hpp"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "support/ktx2_file.hpp"

namespace reactive_render {
namespace {

using ::testing::HasSubstr;
using ecs::std_plugins::TextureFormat;

using testing::Ktx2;
using testing::VK_ASTC_4X4;
using testing::VK_BC1_RGBA;
using testing::VK_ETC2_RGB8;
using testing::VK_RGBA16_FLOAT;

// Bytes counting up from first and wrapping after 255: filled(8, 100) is 100 to 107. Different
// starting values let a test see which level a byte came from.
std::vector<uint8_t> filled(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Level sizes follow from halving each side down to 1. At 4 bytes a texel, 4 x 2, 2 x 1 and 1 x 1
// take 32, 8 and 4 bytes, and the loaded data must hold them in that order without gaps.
TEST(ImageLoaderKtx2, LevelsInMipOrderAndCubes) {
  Ktx2 file;
  file.width = 4;
  file.height = 2;
  file.levels = {filled(32, 0), filled(8, 100), filled(4, 200)};
  // No compressed family is enabled; uncompressed formats load without one.
  auto image = load_ktx2(file.bytes(), 0);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->texture.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image->texture.size, (ecs::std_plugins::Extent3d{4, 2, 1}));
  EXPECT_EQ(image->texture.mip_level_count, 3u);
  EXPECT_EQ(image->data_order, ecs::std_plugins::ImageDataOrder::MipMajor);
  std::vector<uint8_t> expected = filled(32, 0);
  for (uint8_t b : filled(8, 100)) expected.push_back(b);
  for (uint8_t b : filled(4, 200)) expected.push_back(b);
  EXPECT_EQ(image->data, expected);
  // A plain 2D image leaves the view unset. The cube below needs one, since its six layers alone
  // do not say that they form a cube.
  EXPECT_FALSE(image->view);

  Ktx2 cube;
  cube.vk = VK_RGBA16_FLOAT;
  cube.width = cube.height = 2;
  cube.faces = 6;
  // Each texel takes 8 bytes, so a face is 32 bytes at 2 x 2 and 8 at 1 x 1. With six faces the
  // levels hold 192 and 48 bytes, together the 240 expected below.
  cube.levels = {filled(6 * 32, 0), filled(6 * 8, 7)};
  auto c = load_ktx2(cube.bytes(), 0);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->texture.size.depth_or_array_layers, 6u);
  ASSERT_TRUE(c->view && c->view->dimension);
  EXPECT_EQ(*c->view->dimension, ecs::std_plugins::TextureViewDimension::Cube);
  EXPECT_EQ(c->data->size(), 6u * 40);
}

// A compressed format loads only if the bit of its own family is set; having the other families
// does not help.
TEST(ImageLoaderKtx2, CompressedFormatsNeedTheirBit) {
  struct Case {
    uint32_t vk;
    uint32_t bits;
    bool loads;
  } cases[] = {
      {VK_BC1_RGBA, 0, false},
      {VK_BC1_RGBA, COMPRESSED_ETC2 | COMPRESSED_ASTC, false},
      {VK_BC1_RGBA, COMPRESSED_BC, true},
      {VK_ETC2_RGB8, COMPRESSED_BC, false},
      {VK_ETC2_RGB8, COMPRESSED_ETC2, true},
      {VK_ASTC_4X4, COMPRESSED_BC | COMPRESSED_ETC2, false},
      {VK_ASTC_4X4, COMPRESSED_ASTC, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vk " << c.vk << " bits " << c.bits);
    Ktx2 file;
    file.vk = c.vk;
    // 5 x 5 texels: 2 x 2 blocks at level 0, one block at levels 1 and 2.
    file.width = file.height = 5;
    // Bytes per 4 x 4 block: 16 for ASTC, 8 for BC1 and ETC2 RGB8. Level 0 has four blocks, so 64
    // or 32 bytes.
    const size_t block = c.vk == VK_ASTC_4X4 ? 16 : 8;
    file.levels = {filled(4 * block, 0), filled(block, 0), filled(block, 0)};
    auto image = load_ktx2(file.bytes(), c.bits);
    // The error is read only when loading failed, because a loaded image has none.
    EXPECT_EQ(image.ok(), c.loads) << (image ? "" : image.error());
    if (!image) {
      EXPECT_THAT(image.error(), HasSubstr("cannot be sampled by this device"));
    }
  }
}

TEST(ImageLoaderKtx2, MalformedAndOversizedFilesAreRefused) {
  // A valid 2 x 2 file with its full two levels. A fresh copy is made for each case, so the one
  // change applied to it is the only reason for the refusal.
  auto base = [] {
    Ktx2 f;
    f.width = f.height = 2;
    f.levels = {filled(16, 0), filled(4, 0)};
    return f;
  };
  struct Case {
    const char* name;
    // Edits the description before it is turned into bytes, so the file written carries the
    // changed field or level.
    std::function<void(Ktx2&)> change;
    const char* text;
  } cases[] = {
      {"supercompressed", [](Ktx2& f) { f.supercompression = 2; }, "supercompression scheme 2"},
      {"basis (undefined format)", [](Ktx2& f) { f.vk = 0; }, "format 0 is not supported"},
      {"depth", [](Ktx2& f) { f.depth = 2; }, "three-dimensional"},
      {"array", [](Ktx2& f) { f.layers = 2; }, "array images"},
      {"faces", [](Ktx2& f) { f.faces = 3; }, "face count 3"},
      {"non-square cube", [](Ktx2& f) { f.faces = 6; f.width = 4; }, "not square"},
      {"one-dimensional", [](Ktx2& f) { f.height = 0; }, "only two-dimensional"},
      {"too wide", [](Ktx2& f) { f.width = 16'385; }, "exceeds 16384 texels a side"},
      {"too many levels", [](Ktx2& f) { f.levels.push_back(filled(4, 0)); }, "3 levels where 2x2 has at most 2"},
      {"short level", [](Ktx2& f) { f.levels[0].pop_back(); }, "level 0 holds 15 bytes where 16 are expected"},
      {"level past the end", [](Ktx2& f) { f.index_override = {{}, {1000, 0}}; }, "level 1 lies outside the file"},
      {"offset wraps", [](Ktx2& f) { f.index_override = {{~uint64_t{0} - 4, 0}}; }, "level 0 lies outside"},
      // 16384 x 16384 rgba16float claims 2 GiB: refused before reading on.
      {"over the byte cap",
       [](Ktx2& f) {
         f.vk = VK_RGBA16_FLOAT;
         f.width = f.height = 16'384;
         // Leaves one level of 16 bytes, far fewer than the size claims. The expected text shows
         // that the cap of 512 MiB is checked before the length of the level.
         f.levels.resize(1);
       },
       "exceed the limit of 536870912"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ktx2 f = base();
    c.change(f);
    // All compressed families are enabled, so a refusal cannot come from a missing device feature.
    auto image = load_ktx2(f.bytes(), ~0u);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr(c.text));
  }
  const std::vector<uint8_t> whole = base().bytes();
  // The cuts fall at different stages: 12 bytes hold only the file identifier, 79 stop one byte
  // short of the 80-byte header, and 104 hold the first of the two 24-byte level entries.
  for (size_t cut : {size_t(12), size_t(79), size_t(80 + 24)}) {
    SCOPED_TRACE(cut);
    auto image = load_ktx2(std::span(whole.data(), cut), 0);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("truncated"));
  }
}

TEST(ImageLoader, ChoosesTheReaderFromTheContent) {
  // 1 x 2 RGBA: a red pixel over a blue one.
  const std::vector<uint8_t> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x99, 0x81, 0xb6, 0x27, 0x00, 0x00, 0x00, 0x11, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x0c, 0xff, 0xff, 0x03, 0x00, 0x11, 0xf8, 0x03,
      0xfd, 0x75, 0x02, 0x2e, 0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto image = load_image(png, 0);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->texture.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image->texture.size, (ecs::std_plugins::Extent3d{1, 2, 1}));
  // The size is asserted first because the next check reads eight bytes from the start of the
  // data.
  ASSERT_GE(image->data->size(), 8u);
  // Red comes before blue, so rows are stored from the top down.
  EXPECT_EQ(std::vector<uint8_t>(image->data->begin(), image->data->begin() + 8),
            (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

  Ktx2 ktx;
  // One level of 4 bytes is a single RGBA texel, which fits the remaining defaults of Ktx2.
  ktx.levels = {filled(4, 1)};
  EXPECT_TRUE(load_image(ktx.bytes(), 0));

  for (std::string_view other : {std::string_view("GIF89a\x01\x00\x01\x00"), std::string_view("")}) {
    // Enabling every compressed family makes no difference here, because the content has to be
    // recognised before formats matter.
    auto r = load_image({reinterpret_cast<const uint8_t*>(other.data()), other.size()}, ~0u);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("neither PNG, JPEG nor KTX2"));
  }
  // Forty bytes keep the start by which PNG is recognised, so the failure comes from the decoder
  // and not from the check of the content.
  auto broken = load_image(std::span(png.data(), 40), 0);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("decode failed"));
}

}  // namespace
}  // namespace reactive_render
