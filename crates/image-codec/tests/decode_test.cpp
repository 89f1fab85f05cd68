#include "image_codec/decode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "address_space.hpp"

namespace image_codec {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG with its IHDR size replaced (and the IHDR CRC, which libpng checks,
// fixed up).
std::vector<uint8_t> png_sized(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  const uint8_t dims[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                           uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
  std::memcpy(png.data() + 16, dims, 8);
  uint32_t crc = 0xffffffffu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  const uint8_t crc_be[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  std::memcpy(png.data() + 29, crc_be, 4);
  return png;
}

// A 1 x 1 grey PNG (value 0x80), written by hand.
const std::vector<uint8_t> GREY_PIXEL_PNG = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b,
    0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x00, 0x00, 0x00,
    0x82, 0x00, 0x81, 0x77, 0xcd, 0x72, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82};

// A grey JPEG of w x h written by hand: unit quantisation, one one-bit
// Huffman code in each table (DC difference 0, end of block), and
// `scan_bytes` zero bytes of scan data. Baseline: two bits a block, every
// block mid-grey, whole with at least w * h / 256 bytes. Progressive: one DC
// scan of one bit a block, whole with at least w * h / 512 bytes.
std::vector<uint8_t> grey_jpeg(uint16_t w, uint16_t h, size_t scan_bytes, bool progressive = false) {
  std::vector<uint8_t> b = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
  b.insert(b.end(), 64, 1);
  const uint8_t sof[] = {0xff, uint8_t(progressive ? 0xc2 : 0xc0), 0x00, 0x0b, 8, uint8_t(h >> 8), uint8_t(h),
                         uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0};
  b.insert(b.end(), std::begin(sof), std::end(sof));
  for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
    const uint8_t dht[] = {0xff, 0xc4, 0x00, 0x14, table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    b.insert(b.end(), std::begin(dht), std::end(dht));
  }
  const uint8_t sos[] = {0xff, 0xda, 0x00, 0x08, 1, 1, 0x00, 0, uint8_t(progressive ? 0 : 63), 0};
  b.insert(b.end(), std::begin(sos), std::end(sos));
  b.insert(b.end(), scan_bytes, 0);
  b.push_back(0xff);
  b.push_back(0xd9);
  return b;
}

// A grey PNG of w x h, every row zero, deflated at zlib's best.
std::vector<uint8_t> black_png(uint32_t w, uint32_t h) {
  std::vector<uint8_t> png = png_sized(GREY_PIXEL_PNG, w, h);
  png.resize(33);
  const std::vector<uint8_t> rows(size_t(w + 1) * h, 0);
  std::vector<uint8_t> idat(compressBound(rows.size()) + 8);
  uLongf packed = idat.size() - 8;
  EXPECT_EQ(compress2(idat.data() + 8, &packed, rows.data(), rows.size(), 9), Z_OK);
  idat.resize(packed + 8);
  const uint8_t head[8] = {uint8_t(packed >> 24), uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed),
                           'I', 'D', 'A', 'T'};
  std::memcpy(idat.data(), head, 8);
  const uLong crc = crc32(0, idat.data() + 4, uInt(idat.size() - 4));
  const uint8_t crc_be[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  png.insert(png.end(), idat.begin(), idat.end());
  png.insert(png.end(), std::begin(crc_be), std::end(crc_be));
  const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  png.insert(png.end(), std::begin(iend), std::end(iend));
  return png;
}

// Pictures whose data cannot hold their declared size are refused before
// their buffers exist, or as soon as the data runs out; whole ones of the
// same making decode.
TEST(DecodeBombs, DataThatCannotHoldItsSizeIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;  // nullptr: decodes
  } cases[] = {
      {"jpeg of 180 bytes declaring 16384x8192", grey_jpeg(16'384, 8'192, 40),
       "decode failed (image data of 42 bytes cannot hold 16384x8192 pixels)"},
      {"jpeg whose scan data ends halfway", grey_jpeg(256, 256, 160), "decode failed (Corrupt JPEG data"},
      {"whole jpeg", grey_jpeg(256, 256, 264), nullptr},
      {"png of 69 bytes declaring 16384x8192", png_sized(GREY_PIXEL_PNG, 16'384, 8'192),
       "decode failed (image data of 10 bytes cannot hold 16384x8192 pixels)"},
      {"png whose rows outrun its data", png_sized(GREY_PIXEL_PNG, 4'000, 4),
       "decode failed (image data of 10 bytes cannot hold 4000x4 pixels)"},
      {"png cut inside its data declaring 8192x8192",
       [] {
         auto b = png_sized(GREY_PIXEL_PNG, 8'192, 8'192);
         b.resize(45);
         return b;
       }(),
       "decode failed (image data of 4 bytes cannot hold 8192x8192 pixels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 1000u);
    auto r = decode_image(c.bytes);
    if (!c.text) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->texture.size.width, 256u);
      EXPECT_EQ((*r->data)[0], 128);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
    // Refused with 64 MiB of address space to spare, an eighth of what the
    // largest of them claims.
    EXPECT_TRUE(testing::within_address_space(64ull << 20, [&] { return !decode_pixels(c.bytes); }));
  }
}

// Whole pictures whose data is far smaller than their decoded size: a
// local picture may take 128 pixels a byte of image data beyond 4096 x 4096
// pixels, a picture from the network the same beyond 2048 x 2048 and at most
// 4096 x 4096 in all. Each is refused before its buffer exists.
TEST(DecodeBombs, DecodedSizeIsBudgetedByTheImageData) {
  const std::vector<uint8_t> black = black_png(16'383, 8'191);
  const std::vector<uint8_t> dc_only = grey_jpeg(16'383, 8'191, 262'144, true);
  ASSERT_LT(black.size(), 140'000u);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const DecodeBudget& budget;
    const char* text;  // nullptr: decodes
  };
  const std::vector<uint8_t> screenshot = black_png(3'840, 2'160);
  const std::vector<uint8_t> square = black_png(2'048, 2'048);
  // Four bits an 8 x 8 block, for eight times fewer than the least a real
  // encoder spends on a flat picture.
  const std::vector<uint8_t> wide = grey_jpeg(8'192, 4'096, 262'144);
  const std::vector<uint8_t> flat = grey_jpeg(4'096, 2'048, 32'768);
  const Case cases[] = {
      {"png of 16383x8191 black rows", black, LOCAL_DECODE_BUDGET, "decode failed (16383x8191 pixels from "},
      {"progressive jpeg of 16383x8191 with one DC scan", dc_only, LOCAL_DECODE_BUDGET,
       "decode failed (16383x8191 pixels from 262146 bytes of image data exceed 128 a byte above 16777216)"},
      {"black 3840x2160, local", screenshot, LOCAL_DECODE_BUDGET, nullptr},
      {"black 2048x2048 from the network", square, NETWORK_DECODE_BUDGET, nullptr},
      {"black 3840x2160 from the network", screenshot, NETWORK_DECODE_BUDGET,
       "decode failed (3840x2160 pixels from "},
      {"8192x4096 jpeg of 256 KiB, local", wide, LOCAL_DECODE_BUDGET, nullptr},
      {"8192x4096 jpeg of 256 KiB from the network", wide, NETWORK_DECODE_BUDGET,
       "decode failed (image of 8192x4096 exceeds the decode limits (8192 a side, 67108864 bytes))"},
      {"4096x2048 jpeg of 32 KiB from the network", flat, NETWORK_DECODE_BUDGET,
       "decode failed (4096x2048 pixels from 32770 bytes of image data exceed 128 a byte above 4194304)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text) {
      auto r = decode_pixels(c.bytes, c.budget);
      ASSERT_TRUE(r) << r.error();
      continue;
    }
    auto r = decode_image(c.bytes, c.budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
    EXPECT_TRUE(testing::within_address_space(64ull << 20, [&] { return !decode_pixels(c.bytes, c.budget); }));
  }
}

// Pictures and Pillow's decode of them, written once per test run.
class PillowOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("quon-image-oracle-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cmd = std::string(QUON_SYSTEM_PYTHON) + " " QUON_IMAGE_TEST_DIR "/image_oracle.py " +
                            dir_.string();
    ok_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
  static bool ok_;
};
fs::path PillowOracle::dir_;
bool PillowOracle::ok_ = false;

TEST_F(PillowOracle, DecodesLikePillowWithinOne) {
  ASSERT_TRUE(ok_) << "the Pillow oracle script failed";
  const char* cases[] = {"png_rgb8.png",      "png_rgba8.png",      "png_grey8.png",
                         "png_grey_alpha8.png", "png_palette.png",  "png_palette_trns.png",
                         "png_rgb16.png",     "png_rgba16.png",     "png_rgb8_interlaced.png",
                         "png_grey_alpha8_interlaced.png", "jpeg_baseline.jpg", "jpeg_progressive.jpg",
                         "jpeg_grey.jpg"};
  for (const char* name : cases) {
    const fs::path file = dir_ / name;
    const std::vector<uint8_t> encoded = read_file(file);
    const std::vector<uint8_t> oracle = read_file(fs::path(file).replace_extension(".rgba"));
    ASSERT_GE(oracle.size(), 8u) << name;
    uint32_t w, h;
    std::memcpy(&w, oracle.data(), 4);
    std::memcpy(&h, oracle.data() + 4, 4);
    auto decoded = decode_pixels(encoded);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    ASSERT_EQ(decoded->width, w) << name;
    ASSERT_EQ(decoded->height, h) << name;
    ASSERT_EQ(decoded->rgba.size(), oracle.size() - 8) << name;
    int worst = 0;
    for (size_t i = 0; i < decoded->rgba.size(); ++i) {
      worst = std::max(worst, std::abs(int(decoded->rgba[i]) - int(oracle[8 + i])));
    }
    EXPECT_LE(worst, 1) << name;
  }
  auto cmyk = decode_image(read_file(dir_ / "jpeg_cmyk.jpg"));
  ASSERT_FALSE(cmyk);
  EXPECT_EQ(cmyk.error(), "unsupported decoded image format Cmyk8");
}

TEST_F(PillowOracle, HostileFilesFailWithTheirText) {
  ASSERT_TRUE(ok_);
  const std::vector<uint8_t> png = read_file(dir_ / "png_rgb8.png");
  const std::vector<uint8_t> jpg = read_file(dir_ / "jpeg_progressive.jpg");

  // Every truncation fails, a JPEG's too (its missing data is not made up).
  for (size_t cut : {size_t(8), size_t(20), size_t(33), png.size() / 2, png.size() - 13}) {
    auto r = decode_image(std::span(png.data(), cut));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().rfind("decode failed (", 0), 0u) << r.error();
  }
  for (size_t cut : {size_t(3), size_t(40), jpg.size() / 2, jpg.size() - 3}) {
    auto r = decode_image(std::span(jpg.data(), cut));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().rfind("decode failed (", 0), 0u) << r.error();
  }

  // A header claiming 100000 x 100000: refused before allocating.
  auto r = decode_image(png_sized(png, 100'000, 100'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "decode failed (image of 100000x100000 exceeds the decode limits (16384 a side, 536870912 bytes))");

  auto gif = decode_image(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'});
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error().rfind("decode failed (", 0), 0u);
  EXPECT_FALSE(decode_image(std::vector<uint8_t>{}));
}

std::vector<uint8_t> chain(uint32_t w, uint32_t h, std::vector<uint8_t> px) { return build_mip_chain(w, h, px); }

TEST(MipChain, LevelsAndLinearLight) {
  EXPECT_EQ(mip_level_count(1, 1), 1u);
  EXPECT_EQ(mip_level_count(4, 2), 3u);
  EXPECT_EQ(mip_level_count(1920, 1080), 11u);

  EXPECT_EQ(chain(1, 1, {1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(chain(4, 2, std::vector<uint8_t>(32, 200)).size(), 32u + 8u + 4u);

  // One black and three white opaque pixels: about 225 in linear light (not 191).
  const auto bw = chain(2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
  ASSERT_EQ(bw.size(), 20u);
  EXPECT_EQ(bw[16], 225);
  EXPECT_EQ(bw[19], 255);

  // 3 x 1 to 1 x 1: the linear-light mean of all three.
  const auto three = chain(3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255});
  ASSERT_EQ(three.size(), 16u);
  EXPECT_EQ(three[12], 156);  // 1/3 linear is 156 in sRGB
  EXPECT_EQ(three[13], 156);
  EXPECT_EQ(three[14], 156);

  // A fully transparent red pixel still pulls the colour towards red.
  const auto tr = chain(2, 1, {255, 0, 0, 0, 0, 0, 0, 255});
  EXPECT_GT(tr[8], 100);
  EXPECT_EQ(tr[11], 128);

  // Width 5 to 2: each target takes two whole columns and half the middle one.
  const auto five = chain(5, 1, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
  // Left: (0 + 0 + 0.5 * 1) / 2.5 = 0.2 linear -> 124; right: (0.5 + 2) / 2.5 = 1 -> 255.
  EXPECT_EQ(five[20], 124);
  EXPECT_EQ(five[24], 255);
}

// The formula written out with pow(), for a 2 x 2 box: the chain's
// table-driven encoding must give the same bytes.
TEST(MipChain, MatchesTheFormulaOnRandomPixels) {
  std::vector<uint8_t> px(64 * 64 * 4);
  uint32_t seed = 1;
  for (auto& p : px) {
    seed = seed * 1664525u + 1013904223u;
    p = uint8_t(seed >> 24);
  }
  const auto out = chain(64, 64, px);
  auto lin = [](uint8_t c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  auto enc = [](double v) {
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return uint8_t(std::clamp(std::round(s * 255), 0.0, 255.0));
  };
  const size_t base = 64 * 64 * 4;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) sum += lin(px[((2 * y + dy) * 64 + 2 * x + dx) * 4 + c]);
        }
        ASSERT_EQ(out[base + (y * 32 + x) * 4 + c], enc(sum / 4)) << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST(DecodeImage, GreyPngBecomesOpaqueRgbaWithSampler) {
  auto img = decode_image(GREY_PIXEL_PNG);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->texture.mip_level_count, 1u);
  EXPECT_EQ(img->texture.format, ecs::std_plugins::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(*img->data, (std::vector<uint8_t>{0x80, 0x80, 0x80, 0xff}));
  const auto& s = *img->sampler.descriptor;
  EXPECT_EQ(s.address_mode_u, ecs::std_plugins::AddressMode::Repeat);
  EXPECT_EQ(s.address_mode_w, ecs::std_plugins::AddressMode::ClampToEdge);
  EXPECT_EQ(s.mipmap_filter, ecs::std_plugins::FilterMode::Linear);
}

}  // namespace
}  // namespace image_codec
