/*
 * Tests background replacement for camera frames, from pixel arithmetic up to the per-frame
 * effect. The blur, blend and thumbnail functions are checked against values worked out by hand or
 * by a slow reference loop. The segmenter model is checked with a tiny ONNX file that a Python
 * script writes, so those tests skip when the script cannot run. The effect tests then join both
 * halves through a shared in-memory asset store: weights arrive in the store, a builder turns them
 * into a model, and a later frame picks the result up, so the order of provide and process calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "test_support.hpp"
#include "vorla_framework/media/processing/processor/video/segmentation/composite.hpp"
#include "vorla_framework/media/processing/processor/video/segmentation/mask.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace mp = vorla_framework::media::processing;
namespace seg = mp::processor::video::segmentation;
using vorla_framework::media::processing::InMemoryModelAssets;
using namespace test_support;

// The script's tiny model, or (`damaged`) the same model with the raw data of
// its initializer "two" cut to 2 of 4 bytes; empty without python3-onnx.
std::vector<std::uint8_t> tiny_model(bool damaged = false) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/seg.onnx", damaged_path = dir + "/damaged.onnx";
  // Both files are written by one script run, whichever is wanted. A failed run returns an empty
  // vector, which callers must treat as a skip and not as a model.
  if (!run_script("make_segmenter.py", path + " " + damaged_path + " 2>/dev/null")) return {};
  std::ifstream f(damaged ? damaged_path : path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

rt::input::VideoFrame rgba_frame(std::uint32_t w, std::uint32_t h, std::uint8_t value,
                                 rt::input::PixelFormat format = rt::input::PixelFormat::Rgba) {
  // Rgb packs 3 bytes per pixel and anything else is taken as 4. The single plane has no row
  // padding, and `value` fills alpha too, so a frame made with 0 is also fully transparent.
  const std::size_t bpp = format == rt::input::PixelFormat::Rgb ? 3 : 4;
  rt::input::VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = format;
  f.data = rt::input::cpu_frame_data({std::vector<std::uint8_t>(w * h * bpp, value)}, {w * bpp});
  return f;
}

TEST(SegmentationCompositing, BoxBlurMatchesADirectWindow) {
  const std::uint32_t w = 9, h = 5, r = 2;
  std::vector<std::uint8_t> img(w * h * 4);
  // 251 is prime and the image has 180 bytes, so no two bytes are equal and a sample taken from
  // the wrong pixel or channel shows up.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 37) % 251);
  auto blurred = img;
  seg::composite::box_blur_rgba(blurred, w, h, r);
  // Reference: horizontal then vertical window averages with edge repeat and floor division.
  auto clampi = [](int v, int hi) { return std::clamp(v, 0, hi); };
  std::vector<std::uint8_t> tmp(img.size());
  for (int y = 0; y < int(h); ++y)
    for (int x = 0; x < int(w); ++x)
      for (int c = 0; c < 3; ++c) {
        unsigned s = 0;
        // With r = 2 the window is 5 wide. At x = 0 the clamp reads columns 0, 0, 0, 1, 2, so the
        // divisor stays 5 at the edges.
        for (int k = -int(r); k <= int(r); ++k) s += img[(y * w + clampi(x + k, w - 1)) * 4 + c];
        tmp[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(s / (2 * r + 1));
      }
  for (int y = 0; y < int(h); ++y)
    for (int x = 0; x < int(w); ++x) {
      for (int c = 0; c < 3; ++c) {
        unsigned s = 0;
        // The second pass reads the already floored `tmp`, not `img`. Summing the full 5 x 5
        // square and dividing once by 25 would round differently.
        for (int k = -int(r); k <= int(r); ++k) s += tmp[(clampi(y + k, h - 1) * w + x) * 4 + c];
        EXPECT_EQ(blurred[(y * w + x) * 4 + c], s / (2 * r + 1)) << x << "," << y;
      }
      EXPECT_EQ(blurred[(y * w + x) * 4 + 3], img[(y * w + x) * 4 + 3]);  // alpha untouched
    }
  // The radius exceeds the image, so all seven samples in each pass are the same pixel: 7 * 10 / 7
  // = 10.
  std::vector<std::uint8_t> one = {10, 20, 30, 40};
  seg::composite::box_blur_rgba(one, 1, 1, 3);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(SegmentationCompositing, BlendAndThumbnail) {
  const std::uint32_t w = 256, h = 144;
  std::vector<std::uint8_t> src(w * h * 4, 200), bg(w * h * 4, 10);
  std::vector<float> ones(seg::mask::MASK_SIZE, 1.0f), zeros(seg::mask::MASK_SIZE, 0.0f);
  auto a = bg;
  seg::composite::blend_with_mask(a, src, ones, w, h);
  EXPECT_EQ(a[0], 200);
  // Neither input has alpha 255 (200 and 10), so the blend itself must write an opaque alpha.
  EXPECT_EQ(a[3], 255);
  auto b = bg;
  seg::composite::blend_with_mask(b, src, zeros, w, h);
  EXPECT_EQ(b[5], 10);
  // At exactly 256 x 144 each pixel takes its own mask cell.
  std::vector<float> stripe(seg::mask::MASK_SIZE, 0.0f);
  stripe[7 * 256 + 11] = 0.5f;
  auto c = bg;
  seg::composite::blend_with_mask(c, src, stripe, w, h);
  EXPECT_EQ(c[(7 * w + 11) * 4], 105);  // 10 * 0.5 + 200 * 0.5
  EXPECT_EQ(c[(7 * w + 12) * 4], 10);

  std::vector<std::uint8_t> img(512 * 288 * 4);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i / 4 % 256);
  auto t = seg::composite::sample_model_input(img, 512, 288);
  ASSERT_EQ(t.size(), seg::mask::THUMBNAIL_BYTES);
  // Halving maps thumbnail pixel (5, 3) to source pixel (10, 6). That is pixel 6 * 512 + 10 =
  // 3082, whose bytes are 3082 % 256 = 10.
  EXPECT_EQ(t[(3 * 256 + 5) * 4], img[((6 * 512) + 10) * 4]);
}

TEST(SegmenterModel, InferenceSmoothingAndErrors) {
  const auto onnx = tiny_model();
  if (onnx.empty()) GTEST_SKIP() << "python3-onnx is not installed";
  auto model = seg::mask::build_segmenter_model(onnx);
  ASSERT_TRUE(model) << model.error().message;
  // One pixel more than needed: longer input is accepted, while the input one byte short further
  // down is refused.
  std::vector<std::uint8_t> thumb(seg::mask::THUMBNAIL_BYTES + 4, 0);
  for (std::size_t i = 0; i < thumb.size(); ++i) thumb[i] = static_cast<std::uint8_t>((i * 7) % 256);
  auto first = model->infer(thumb);
  ASSERT_TRUE(first) << first.error();
  // The network's output is 2x - 0.25 over the NHWC input, read flat.
  auto expected = [&](std::size_t i) {
    // The mask index counts RGB values with alpha dropped. Index 100 is pixel 33, channel 1,
    // thumbnail byte 133, which holds 931 % 256 = 163; 2 * 163 / 255 - 0.25 is about 1.03 and
    // clamps to 1.
    const std::size_t pixel = i / 3, channel = i % 3;
    return std::clamp(2.0f * (static_cast<float>(thumb[pixel * 4 + channel]) / 255.0f) - 0.25f, 0.0f, 1.0f);
  };
  for (std::size_t i : {0u, 1u, 2u, 100u, 36863u}) EXPECT_FLOAT_EQ((*first)[i], expected(i)) << i;
  std::vector<std::uint8_t> black(seg::mask::THUMBNAIL_BYTES, 0);
  auto second = model->infer(black);
  ASSERT_TRUE(second);
  // The model remembers the previous mask, so this depends on the call above. Black gives -0.25,
  // clamped to 0 before averaging: (1 + 0) / 2 = 0.5. Averaging the unclamped values would give
  // about 0.39.
  EXPECT_FLOAT_EQ((*second)[100], expected(100) * 0.5f);  // mean with a clamped 0
  auto shortest = model->infer(std::vector<std::uint8_t>(seg::mask::THUMBNAIL_BYTES - 1));
  ASSERT_FALSE(shortest);
  EXPECT_EQ(shortest.error(), "segmenter input: 147455 bytes < 147456");
  auto junk = seg::mask::build_segmenter_model(std::vector<std::uint8_t>{1, 2, 3, 4});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, mp::ModelError::Kind::malformed);
  // rfind with position 0 matches a prefix only, leaving the parser's own wording free to vary.
  EXPECT_EQ(junk.error().message.rfind("segmenter parse: ", 0), 0u);
}

TEST(SegmenterModel, DamagedTensorDataIsRefusedBeforeTheEngine) {
  const auto damaged = tiny_model(true);
  if (damaged.empty()) GTEST_SKIP() << "python3-onnx is not installed";
  // The engine would copy 4 bytes out of the 2 the file holds; the check's
  // own text shows the file never got there.
  auto model = seg::mask::build_segmenter_model(damaged);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, mp::ModelError::Kind::malformed);
  // Compared in full because other parse failures share the kind and the "segmenter parse: "
  // prefix.
  EXPECT_EQ(model.error().message, "segmenter parse: initializer 'two': raw_data is 2 bytes, dims [1] of FLOAT need 4");
}

TEST(BackgroundSegmenter, LoadsCadenceAndPassThrough) {
  const auto onnx = tiny_model();
  if (onnx.empty()) GTEST_SKIP() << "python3-onnx is not installed";
  auto store = std::make_shared<InMemoryModelAssets>();
  seg::composite::BackgroundSegmenter fx(seg::mask::SegmenterSlot(store, run_here));
  mp::CameraEffectParams fill;
  fill.mode = 2;
  fill.fill[0] = 0.1f;
  fill.fill[1] = 0.11f;
  fill.fill[2] = 0.13f;
  auto frame = rgba_frame(64, 36, 0);
  fx.process(frame, fill);  // asset pending: untouched
  EXPECT_EQ(frame.plane(0)[0], 0);
  EXPECT_EQ(fx.frames(), 0u);
  mp::CameraEffectParams none;
  fx.process(frame, none);
  store->provide(seg::mask::SEGMENTER_PATH, onnx);
  fx.process(frame, fill);  // the builder ran; its result is taken on the next frame
  fx.process(frame, fill);
  // Four calls so far but one counted: the pending frame, the one with default parameters and the
  // one that ran the builder do not add to the count.
  EXPECT_EQ(fx.frames(), 1u);
  EXPECT_FALSE(store->holds(seg::mask::SEGMENTER_PATH));
  // A black frame scores 0 everywhere: the whole picture becomes the fill colour.
  EXPECT_EQ(frame.format, rt::input::PixelFormat::Rgba);
  ASSERT_EQ(frame.cpu()->strides.size(), 1u);
  EXPECT_EQ(frame.cpu()->strides[0], 64u * 4);
  // Colours are scaled by 255 and truncated: 0.1 gives 25.5, stored as 25. Alpha becomes 255
  // although the input held 0.
  EXPECT_EQ((std::vector<std::uint8_t>(frame.plane(0).begin(), frame.plane(0).begin() + 4)),
            (std::vector<std::uint8_t>{25, 28, 33, 255}));
  for (int i = 0; i < 9; ++i) {
    // A fresh frame each time, since process writes its result into the frame it is given.
    auto f = rgba_frame(64, 36, 0);
    fx.process(f, fill);
  }
  EXPECT_EQ(fx.frames(), 10u);
  auto rgb = rgba_frame(8, 8, 0, rt::input::PixelFormat::Rgb);
  // The model is ready here, yet a 3-byte format is passed through and not counted.
  fx.process(rgb, fill);
  EXPECT_EQ(rgb.format, rt::input::PixelFormat::Rgb);
  EXPECT_EQ(fx.frames(), 10u);
}

TEST(BackgroundSegmenter, FailuresDisableTheEffect) {
  LogCapture mask_logs("vorla_framework::media::runtime::processor::video::segmentation::mask");
  auto store = std::make_shared<InMemoryModelAssets>();
  seg::composite::BackgroundSegmenter bad(seg::mask::SegmenterSlot(store, run_here));
  store->provide(seg::mask::SEGMENTER_PATH, {1, 2, 3});
  mp::CameraEffectParams blur;
  blur.mode = 1;
  blur.blur_radius = 3.0f;
  // The first frame runs the builder and a later one takes its failure. The extra frame shows that
  // the warning is logged once, not per frame.
  for (int i = 0; i < 3; ++i) {
    auto f = rgba_frame(16, 16, 90);
    bad.process(f, blur);
    EXPECT_EQ(f.format, rt::input::PixelFormat::Rgba);  // untouched input format
  }
  EXPECT_TRUE(bad.disabled());
  EXPECT_EQ(mask_logs.count("vorla: segmenter model failed to build: segmenter parse: "), 1u);

  auto failing = std::make_shared<InMemoryModelAssets>();
  seg::composite::BackgroundSegmenter gone(seg::mask::SegmenterSlot(failing, run_here));
  // A failed asset needs no builder, so a single frame is enough to disable the effect.
  failing->fail(seg::mask::SEGMENTER_PATH);
  auto f = rgba_frame(16, 16, 90);
  gone.process(f, blur);
  EXPECT_TRUE(gone.disabled());
}

}  // namespace
