#include "vorla_framework/media/runtime/core/video/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/expect_panic.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"

namespace vorla_framework::media::runtime::core::video {
namespace {

using input::PixelFormat;
using input::VideoFrame;
using Vec = std::vector<std::uint8_t>;

VideoFrame frame(PixelFormat f, std::uint32_t w, std::uint32_t h, std::vector<Vec> planes,
                 std::vector<std::size_t> strides = {}) {
  VideoFrame v;
  v.width = w;
  v.height = h;
  v.format = f;
  v.data = input::cpu_frame_data(std::move(planes), std::move(strides));
  return v;
}

TEST(YuvToRgba, Bt601LimitedRangeColours) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
  };
  const Case cases[] = {{16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {128, 128, 128, 130, 130, 130},
                        {81, 90, 240, 255, 0, 0},    {145, 54, 34, 0, 255, 1},       {41, 240, 110, 0, 0, 255},
                        {0, 128, 128, 0, 0, 0},      {255, 128, 128, 255, 255, 255}};
  for (const auto& c : cases) {
    const Vec y = {c.y}, u = {c.u}, v = {c.v}, uv = {c.u, c.v};
    Vec rgba(4), bgra(4);
    ASSERT_TRUE(i420_to_rgba({y, 1}, {u, 1}, {v, 1}, 1, 1, false, rgba));
    EXPECT_EQ(rgba, (Vec{c.r, c.g, c.b, 255})) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    ASSERT_TRUE(nv12_to_rgba({y, 1}, {uv, 2}, 1, 1, true, bgra));
    EXPECT_EQ(bgra, (Vec{c.b, c.g, c.r, 255}));
  }
}

// The formulas written out once, pixel by pixel, to check the fast paths.
Vec reference_rgba(const Vec& y, const Vec& u, const Vec& v, std::size_t w, std::size_t h, std::size_t cw) {
  Vec out(w * h * 4);
  for (std::size_t i = 0; i < h; ++i) {
    for (std::size_t j = 0; j < w; ++j) {
      const int c = 298 * y[i * w + j];
      const int U = u[(i / 2) * cw + j / 2], V = v[(i / 2) * cw + j / 2];
      auto cl = [](int x) { return std::uint8_t(std::clamp(x, 0, 255)); };
      std::uint8_t* p = &out[(i * w + j) * 4];
      p[0] = cl((409 * (V - 128) + c - 4640) >> 8);
      p[1] = cl((c - 208 * (V - 128) - 100 * U + 8160) >> 8);
      p[2] = cl((516 * U + c - 70688) >> 8);
      p[3] = 255;
    }
  }
  return out;
}

TEST(YuvToRgba, FastPathsMatchTheFormulas) {
  constexpr std::size_t W = 37, H = 5, CW = 19, CH = 3;
  std::uint32_t seed = 7;
  auto rnd = [&] { return std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
  Vec y(W * H), u(CW * CH), v(CW * CH), uv(2 * CW * CH);
  for (auto& b : y) b = rnd();
  for (std::size_t i = 0; i < u.size(); ++i) {
    u[i] = rnd();
    v[i] = rnd();
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  const Vec expected = reference_rgba(y, u, v, W, H, CW);
  Vec out(W * H * 4);
  ASSERT_TRUE(i420_to_rgba({y, W}, {u, CW}, {v, CW}, W, H, false, out));
  EXPECT_EQ(out, expected);
  ASSERT_TRUE(nv12_to_rgba({y, W}, {uv, 2 * CW}, W, H, false, out));
  EXPECT_EQ(out, expected);
  ASSERT_TRUE(i420_to_rgba({y, W}, {u, CW}, {v, CW}, W, H, true, out));
  for (std::size_t i = 0; i < W * H; ++i) {
    ASSERT_EQ(out[i * 4], expected[i * 4 + 2]);
    ASSERT_EQ(out[i * 4 + 2], expected[i * 4]);
  }
}

TEST(YuvToRgba, WideRowsInPairsMatchTheFormulas) {
  // Widths past the 32-pixel blocks with 8-pixel and single-pixel tails, and
  // an odd last row that shares no chroma row with another.
  struct Size {
    std::size_t w, h;
  };
  for (const Size sz : {Size{64, 2}, Size{77, 5}, Size{130, 3}, Size{33, 4}}) {
    const std::size_t cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2;
    std::uint32_t seed = std::uint32_t(sz.w * 31 + sz.h);
    auto rnd = [&] { return std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
    Vec y(sz.w * sz.h), u(cw * ch), v(cw * ch), uv(2 * cw * ch);
    for (auto& b : y) b = rnd();
    for (std::size_t i = 0; i < u.size(); ++i) {
      uv[2 * i] = u[i] = rnd();
      uv[2 * i + 1] = v[i] = rnd();
    }
    const Vec expected = reference_rgba(y, u, v, sz.w, sz.h, cw);
    Vec out(sz.w * sz.h * 4);
    ASSERT_TRUE(i420_to_rgba({y, sz.w}, {u, cw}, {v, cw}, sz.w, sz.h, false, out));
    EXPECT_EQ(out, expected) << sz.w << "x" << sz.h;
    ASSERT_TRUE(nv12_to_rgba({y, sz.w}, {uv, 2 * cw}, sz.w, sz.h, true, out));
    for (std::size_t i = 0; i < sz.w * sz.h; ++i) {
      ASSERT_EQ(out[i * 4], expected[i * 4 + 2]) << sz.w << "x" << sz.h << " pixel " << i;
      ASSERT_EQ(out[i * 4 + 1], expected[i * 4 + 1]);
      ASSERT_EQ(out[i * 4 + 2], expected[i * 4]);
    }
  }
}

TEST(YuvToRgba, EveryColourMatchesTheFormulas) {
  // All 2^24 (Y, U, V) triples: one row of every luma value per chroma pair.
  Vec y(256), u(128), v(128), uv(256), out(256 * 4);
  for (int i = 0; i < 256; ++i) y[std::size_t(i)] = std::uint8_t(i);
  for (int U = 0; U < 256; ++U) {
    for (int V = 0; V < 256; ++V) {
      std::fill(u.begin(), u.end(), std::uint8_t(U));
      std::fill(v.begin(), v.end(), std::uint8_t(V));
      for (std::size_t k = 0; k < 128; ++k) uv[2 * k] = std::uint8_t(U), uv[2 * k + 1] = std::uint8_t(V);
      const Vec expected = reference_rgba(y, u, v, 256, 1, 128);
      ASSERT_TRUE(i420_to_rgba({y, 256}, {u, 128}, {v, 128}, 256, 1, false, out));
      ASSERT_EQ(out, expected) << U << "," << V;
      ASSERT_TRUE(nv12_to_rgba({y, 256}, {uv, 256}, 256, 1, false, out));
      ASSERT_EQ(out, expected) << U << "," << V;
    }
  }
}

TEST(YuvToRgba, OddSizesStridesAndShortPlanes) {
  // 3 x 3 NV12 with padded rows (stride 8): the last column uses the pair at 2.
  Vec y(8 * 3, 16), uv(8 * 2, 128);
  y[2] = 235;                 // top-right pixel white
  uv[2] = 90, uv[3] = 240;    // second chroma pair: red
  VideoFrame f = frame(PixelFormat::NV12, 3, 3, {y, uv}, {8, 8});
  const auto img = frame_to_rgba(f);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->size(), 3u * 3 * 4);
  EXPECT_EQ((*img)[2 * 4 + 0], 255);  // red channel saturated on the white+red pixel
  EXPECT_EQ((*img)[0 * 4 + 0], 0);    // black with neutral chroma
  // One stride given: Y uses it, chroma planes take width / 2.
  VideoFrame i420 = frame(PixelFormat::I420, 4, 2, {Vec(16, 81), Vec(2, 90), Vec(2, 240)}, {8});
  const auto red = frame_to_rgba(i420);
  ASSERT_TRUE(red);
  EXPECT_EQ((*red)[0], 255);
  // Planes too short for their strides are refused, not overrun.
  EXPECT_FALSE(frame_to_rgba(frame(PixelFormat::I420, 4, 2, {Vec(5, 0), Vec(2, 0), Vec(2, 0)})));
  EXPECT_FALSE(frame_to_rgba(frame(PixelFormat::NV12, 4, 4, {Vec(16, 0), Vec(4, 0)})));
  EXPECT_FALSE(frame_to_rgba(frame(PixelFormat::Rgb, 1, 1, {Vec(3, 0)})));
  EXPECT_FALSE(frame_to_rgba(frame(PixelFormat::NV12, 1, 1, {Vec(1, 0)})));
}

TEST(YuvToRgba, ShortDestinationIsAContractPanic) {
  const Vec y(4, 16), c(1, 128), uv(2, 128);
  Vec dst(2 * 2 * 4 - 1);
  QUON_EXPECT_PANIC((void)i420_to_rgba({y, 2}, {c, 1}, {c, 1}, 2, 2, false, dst), "dst too small for I420 output");
  QUON_EXPECT_PANIC((void)nv12_to_rgba({y, 2}, {uv, 2}, 2, 2, false, dst), "dst too small for NV12 output");
}

TEST(FrameToRgba, PackedFormatsHonourStrides) {
  // 2 x 2 BGRA with rows padded to 12 bytes.
  Vec px = {10, 20, 30, 40, 1, 2, 3, 4, 99, 99, 99, 99, 5, 6, 7, 8, 9, 10, 11, 12, 99, 99, 99, 99};
  const auto img = frame_to_rgba(frame(PixelFormat::Bgra, 2, 2, {px}, {12}));
  ASSERT_TRUE(img);
  EXPECT_EQ(*img, (Vec{30, 20, 10, 255, 3, 2, 1, 255, 7, 6, 5, 255, 11, 10, 9, 255}));
  const auto copy = frame_to_rgba(frame(PixelFormat::Rgba, 2, 2, {px}, {12}));
  EXPECT_EQ(*copy, (Vec{10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // A short plane converts what it holds; the rest stays zero.
  const auto part = frame_to_rgba(frame(PixelFormat::Rgba, 2, 2, {Vec(6, 7)}));
  EXPECT_EQ(*part, (Vec{7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(OpaqueBgra, CopiesEveryWidthThroughItsStrideWithAlphaSet) {
  // Widths around the vector groups (8 and 16 pixels) and their tails; rows
  // padded by 12 bytes, whose contents must not leak into the output.
  for (const std::uint32_t w : {1u, 7u, 8u, 9u, 16u, 17u, 31u, 40u}) {
    SCOPED_TRACE(w);
    const std::uint32_t h = 3;
    const std::size_t stride = std::size_t(w) * 4 + 12;
    Vec src(stride * h, 0xEE);
    Vec want;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w * 4; ++x) src[y * stride + x] = std::uint8_t(x * 7 + y * 13);
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = &src[y * stride + x * 4];
        want.insert(want.end(), {p[0], p[1], p[2], 255});
      }
    }
    Vec out(want.size() + 4, 0x11);
    ASSERT_TRUE(opaque_bgra({src, stride}, w, h, out));
    EXPECT_EQ(Vec(out.begin(), out.end() - 4), want);
    EXPECT_EQ(Vec(out.end() - 4, out.end()), Vec(4, 0x11));  // nothing past the picture
  }
  // The last row needs only its pixels, not a whole stride.
  const Vec tight(8 + 4, 0);
  Vec out(2 * 4, 0);
  EXPECT_TRUE(opaque_bgra({tight, 8}, 1, 2, out));
  EXPECT_EQ(out, (Vec{0, 0, 0, 255, 0, 0, 0, 255}));
  // A plane too short is refused and nothing is written.
  Vec dst(16, 0x11);
  EXPECT_FALSE(opaque_bgra({tight, 8}, 2, 2, dst));
  EXPECT_EQ(dst, Vec(16, 0x11));
  QUON_EXPECT_PANIC((void)opaque_bgra({tight, 8}, 1, 2, std::span(dst).first(7)), "dst too small for the opaque copy");
}

// Every output byte is the rounded mean of its 2 x 2 block, for widths on
// both sides of the four-pixel vector step and odd sizes (the last column
// and row left out), read through a padded stride.
TEST(HalfSize32Bit, EachPixelIsTheRoundedMeanOfItsBlock) {
  for (const auto& [w, h] : {std::pair{2u, 2u}, {3u, 5u}, {8u, 2u}, {9u, 3u}, {17u, 4u}, {33u, 7u}, {64u, 6u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const std::size_t stride = std::size_t(w) * 4 + 12;
    Vec src(stride * h, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t((i * 2654435761u) >> 13);
    const std::uint32_t hw = w / 2, hh = h / 2;
    Vec want;
    for (std::uint32_t y = 0; y < hh; ++y) {
      for (std::uint32_t x = 0; x < hw * 4; ++x) {
        const std::size_t at = 2 * y * stride + (x / 4) * 8 + x % 4;
        want.push_back(std::uint8_t((src[at] + src[at + 4] + src[at + stride] + src[at + stride + 4] + 2) / 4));
      }
    }
    Vec out(want.size() + 4, 0x11);
    ASSERT_TRUE(half_size_32bit({src, stride}, w, h, out));
    EXPECT_EQ(Vec(out.begin(), out.end() - 4), want);
    EXPECT_EQ(Vec(out.end() - 4, out.end()), Vec(4, 0x11));  // nothing past the picture
  }
  // A plane too short for the rows the half picture reads is refused.
  const Vec tight(8 * 2 - 1, 0);
  Vec dst(4, 0x11);
  EXPECT_FALSE(half_size_32bit({tight, 8}, 2, 2, dst));
  EXPECT_EQ(dst, Vec(4, 0x11));
  QUON_EXPECT_PANIC((void)half_size_32bit({tight, 8}, 4, 2, std::span(dst).first(7)),
                    "dst too small for the half-size picture");
}

// ---------------------------------------------------------------------------
// Encoder input to NV12.

TEST(Nv12FromFrame, Bt601FullRangeBlocks) {
  std::vector<std::uint8_t> staging;
  // Pure red as BGRA: Y 77 everywhere, U 85, V 255.
  Vec red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {0, 0, 255, 255});
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::Bgra, 2, 2, {red})));
  EXPECT_EQ(staging, (Vec{77, 77, 77, 77, 85, 255}));
  // Top-left red, others black: Rgb samples chroma from that pixel, Bgra averages.
  const Vec rgb = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::Rgb, 2, 2, {rgb})));
  EXPECT_EQ(staging[4], 85);
  EXPECT_EQ(staging[5], 255);
  const Vec bgra = {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::Bgra, 2, 2, {bgra})));
  EXPECT_EQ(staging[4], 117);
  EXPECT_EQ(staging[5], 160);
  // RGBA byte order gives the same picture.
  const Vec rgba = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::vector<std::uint8_t> other;
  ASSERT_TRUE(nv12_from_frame(other, frame(PixelFormat::Rgba, 2, 2, {rgba})));
  EXPECT_EQ(other, staging);
}

TEST(Nv12FromFrame, FastPathMatchesTheFormulas) {
  // 26 columns: one sixteen-pixel step, one eight-pixel step, one pair;
  // 58: three sixteen-pixel steps before the same tail.
  for (const std::size_t W : {std::size_t{26}, std::size_t{58}}) {
    constexpr std::size_t H = 4;
    const std::size_t S = W * 4 + 8;  // padded rows
    std::uint32_t seed = 11;
    Vec px(S * H);
    for (auto& b : px) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (const bool rgba : {false, true}) {
      const int ri = rgba ? 0 : 2, bi = rgba ? 2 : 0;
      std::vector<std::uint8_t> staging;
      ASSERT_TRUE(nv12_from_frame(staging, frame(rgba ? PixelFormat::Rgba : PixelFormat::Bgra, W, H, {px}, {S})));
      for (std::size_t r = 0; r < H; ++r) {
        for (std::size_t c = 0; c < W; ++c) {
          const std::uint8_t* p = &px[r * S + c * 4];
          ASSERT_EQ(staging[r * W + c], rgb_to_y(p[ri], p[1], p[bi])) << r << "," << c;
        }
      }
      for (std::size_t i = 0; i < H / 2; ++i) {
        for (std::size_t j = 0; j < W; j += 2) {
          int sum[3] = {0, 0, 0};
          for (std::size_t dr = 0; dr < 2; ++dr) {
            for (std::size_t dc = 0; dc < 2; ++dc) {
              const std::uint8_t* p = &px[(2 * i + dr) * S + (j + dc) * 4];
              sum[0] += p[ri];
              sum[1] += p[1];
              sum[2] += p[bi];
            }
          }
          const int R = (sum[0] + 2) >> 2, G = (sum[1] + 2) >> 2, B = (sum[2] + 2) >> 2;
          ASSERT_EQ(staging[W * H + i * W + j], rgb_to_u(R, G, B)) << i << "," << j << " rgba=" << rgba;
          ASSERT_EQ(staging[W * H + i * W + j + 1], rgb_to_v(R, G, B)) << i << "," << j << " rgba=" << rgba;
        }
      }
    }
  }
}

TEST(Nv12FromFrame, PlanesStridesAndOddSizes) {
  std::vector<std::uint8_t> staging;
  EXPECT_EQ(nv12_from_frame(staging, frame(PixelFormat::I420, 2, 2, {{1}, {2}})).error().text, "Missing V plane for I420");
  EXPECT_EQ(nv12_from_frame(staging, frame(PixelFormat::NV12, 2, 2, {{1}})).error().text, "Missing UV plane for NV12");
  EXPECT_EQ(nv12_from_frame(staging, frame(PixelFormat::Bgra, 2, 2, {})).error().text, "Missing pixel data for BGRA/RGBA");
  EXPECT_EQ(nv12_from_frame(staging, frame(PixelFormat::Rgb, 2, 2, {})).error().text, "Missing pixel data for RGB");
  // An empty U plane reads as 128; V comes from its plane.
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::I420, 2, 2, {Vec(4, 50), {}, {200}})));
  EXPECT_EQ(staging, (Vec{50, 50, 50, 50, 128, 200}));
  // NV12 4 x 2 with a UV stride of 8: the first 4 chroma bytes.
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::NV12, 4, 2, {Vec(8, 9), {1, 2, 3, 4, 5, 6, 7, 8}}, {4, 8})));
  EXPECT_EQ(Vec(staging.begin() + 8, staging.end()), (Vec{1, 2, 3, 4}));
  // Height 0: nothing.
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::I420, 4, 0, {{}, {}, {}})));
  EXPECT_TRUE(staging.empty());
  // 3 x 3 BGRA: every byte written, including the bottom-right pixel.
  Vec white(3 * 3 * 4, 255);
  staging.assign(15, 1);
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::Bgra, 3, 3, {white})));
  ASSERT_EQ(staging.size(), 3u * 5);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(staging[i], 255) << i;
  EXPECT_EQ(staging[9 + 2], 128);   // odd column: U only
  EXPECT_EQ(staging[12 + 2], 128);  // bottom-right U
  // A short BGRA plane reads as black instead of past its end.
  ASSERT_TRUE(nv12_from_frame(staging, frame(PixelFormat::Bgra, 4, 4, {Vec(20, 255)}, {16})));
  EXPECT_EQ(staging[0], 255);
  EXPECT_EQ(staging[4 * 3], 0);
}

// ---------------------------------------------------------------------------
// Decoded pictures.

TEST(ExtractCpuPicture, CopiesAndConversions) {
  using codec::video::convert_to_bgra;
  using codec::video::extract_cpu_picture;
  // 5 x 3 I420: chroma planes of 3 x 2.
  Vec i420(15 + 6 + 6, 0);
  auto pic = extract_cpu_picture(i420, 5, 3, PixelFormat::I420, std::nullopt);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->data.planes[1]->size(), 6u);
  EXPECT_EQ(pic->data.strides, (std::vector<std::size_t>{5, 3, 3}));
  // NV12 without conversion: two planes in the NV12 layout.
  Vec nv12(15 + 10, 0);
  pic = extract_cpu_picture(nv12, 5, 3, PixelFormat::NV12, std::nullopt);
  EXPECT_EQ(pic->format, PixelFormat::NV12);
  EXPECT_EQ(pic->data.planes[1]->size(), 10u);
  // A buffer shorter than the luma: short Y, empty chroma.
  pic = extract_cpu_picture(Vec(7, 1), 5, 3, PixelFormat::I420, std::nullopt);
  EXPECT_EQ(pic->data.planes[0]->size(), 7u);
  EXPECT_TRUE(pic->data.planes[1]->empty());
  // Y 235 neutral converts to 235 grey; Y 0 with Cr +127 gives R 178.
  EXPECT_EQ(convert_to_bgra(Vec{235, 128, 128}, 1, 1, PixelFormat::NV12), (Vec{235, 235, 235, 255}));
  EXPECT_EQ(convert_to_bgra(Vec{0, 0, 128, 255}, 2, 1, PixelFormat::NV12)[2], 178);
  // Padded NV12 (stride inferred from the length): 1920 x 1080 at 2048.
  Vec padded(2048 * 1080 * 3 / 2, 128);
  std::fill(padded.begin(), padded.begin() + 2048 * 1080, 0);
  padded[2048 * 1080] = 255;  // U of the first pair
  padded[1919] = 200;         // last pixel of the first row
  const auto bgra = convert_to_bgra(padded, 1920, 1080, PixelFormat::NV12);
  ASSERT_EQ(bgra.size(), 1920u * 1080 * 4);
  EXPECT_EQ(bgra[0], 225);           // B = 0 + 1.772 x 127
  EXPECT_EQ(bgra[1919 * 4 + 1], 200);  // row read at the padded stride
  // Both paths (whole buffer, even width; odd width) give what the formula
  // gives, pixel by pixel.
  for (const std::size_t W : {std::size_t{14}, std::size_t{13}}) {
    std::uint32_t seed = 3;
    Vec noisy(W * 6 + W * 3);
    for (auto& b : noisy) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const auto fast = convert_to_bgra(noisy, std::uint32_t(W), 6, PixelFormat::NV12);
    for (std::size_t yy = 0; yy < 6; ++yy) {
      for (std::size_t xx = 0; xx < W; ++xx) {
        const float lum = noisy[yy * W + xx];
        const std::size_t k = W * 6 + W * (yy / 2) + (xx & ~std::size_t{1});
        const float cb = float(noisy[k]) - 128.0f;
        const float cr = k + 1 < noisy.size() ? float(noisy[k + 1]) - 128.0f : 0.0f;
        auto t = [](float f) { return std::uint8_t(std::clamp(f, 0.0f, 255.0f)); };
        const std::uint8_t* p = &fast[(yy * W + xx) * 4];
        ASSERT_EQ(p[0], t(lum + 1.772f * cb)) << W << ":" << xx << "," << yy;
        ASSERT_EQ(p[1], t(lum - 0.344136f * cb - 0.714136f * cr)) << W << ":" << xx << "," << yy;
        ASSERT_EQ(p[2], t(lum + 1.402f * cr)) << W << ":" << xx << "," << yy;
        ASSERT_EQ(p[3], 255);
      }
    }
  }
  // A picture size beyond the limits is an error, with nothing allocated.
  auto big = extract_cpu_picture(Vec(16), 8193, 2, PixelFormat::NV12, PixelFormat::Bgra);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, MediaErrorKind::DecoderError);
  // BGRA asked for while the transform produces NV12: one BGRA plane.
  pic = extract_cpu_picture(Vec(6, 16), 2, 2, PixelFormat::NV12, PixelFormat::Bgra);
  EXPECT_EQ(pic->format, PixelFormat::Bgra);
  EXPECT_EQ(pic->data.strides, (std::vector<std::size_t>{8}));
  EXPECT_EQ(pic->data.planes[0]->size(), 16u);
}

// ---------------------------------------------------------------------------
// Empty pictures: 0 x N and N x 0 convert to nothing, whatever the planes hold
// (empty spans included, whose data pointer is null) and whatever the strides
// say.

TEST(ZeroSizedPictures, EveryConversionProducesNothing) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 6}, {6, 0}, {0, 0}};
  const PixelFormat formats[] = {PixelFormat::I420, PixelFormat::NV12, PixelFormat::Bgra, PixelFormat::Rgba,
                                 PixelFormat::Rgb};
  for (const auto& [w, h] : sizes) {
    for (const bool empty_planes : {true, false}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << (empty_planes ? " empty planes" : " filled planes"));
      const Vec filled(64, 77);
      const Vec& plane = empty_planes ? Vec{} : filled;
      const std::span<const std::uint8_t> p(plane.data(), plane.size());
      Vec dst(16, 0xAB);  // larger than needed: nothing may be written
      EXPECT_TRUE(i420_to_rgba({p, 16}, {p, 8}, {p, 8}, w, h, false, dst));
      EXPECT_TRUE(nv12_to_rgba({p, 16}, {p, 16}, w, h, true, dst));
      EXPECT_TRUE(nv12_to_rgba({p, 16}, {p, 16}, w, h, false, std::span<std::uint8_t>{}));
      EXPECT_EQ(dst, Vec(16, 0xAB));
      for (const PixelFormat f : formats) {
        SCOPED_TRACE(input::to_string(f));
        const VideoFrame v = frame(f, w, h, {plane, plane, plane}, {16, 8, 8});
        if (f != PixelFormat::Rgb) {
          const auto rgba = frame_to_rgba(v);
          ASSERT_TRUE(rgba);
          EXPECT_TRUE(rgba->empty());
        }
        Vec staging;
        ASSERT_TRUE(nv12_from_frame(staging, v));
        EXPECT_EQ(staging.size(), std::size_t{w} * (h + (h + 1) / 2));
        EXPECT_TRUE(codec::video::convert_to_bgra(plane, w, h, f).empty());
      }
    }
  }
}

}  // namespace
}  // namespace vorla_framework::media::runtime::core::video
