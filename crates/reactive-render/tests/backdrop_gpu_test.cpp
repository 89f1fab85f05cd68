// The glass blur: level sizes and tap tables (including radii whose kernel
// would overrun the uniform, underflowing pairs and negative zero), the
// uniform's layout, and the chain on lavapipe against a CPU Gaussian.

#include "reactive_render/backdrop_gpu.hpp"

#include <gmock/gmock.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "base/log.hpp"
#include "gpu_fixture.hpp"

namespace reactive_render::backdrop_gpu {
namespace {

TEST(GlassBlurLevels, HalvesRoundingUpDownToOneTexel) {
  struct Case {
    Extent source;
    std::array<Extent, 5> levels;
  };
  const Case cases[] = {
      {{1, 1}, {{{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}}},
      {{5, 3}, {{{3, 2}, {2, 1}, {1, 1}, {1, 1}, {1, 1}}}},
      {{1280, 720}, {{{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 23}}}},
      {{0xFFFFFFFFu, 2}, {{{0x80000000u, 1}, {0x40000000u, 1}, {0x20000000u, 1}, {0x10000000u, 1}, {0x8000000u, 1}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blur_level_sizes(c.source), c.levels) << c.source.width << "x" << c.source.height;
  }
}

// The centre weight plus twice every pair weight: the kernel's total.
float kernel_total(const TapTable& t) {
  float total = t.taps[0].weight;
  for (uint32_t i = 1; i < t.count; ++i) total += 2 * t.taps[i].weight;
  return total;
}

TEST(GlassBlurTaps, CountsFollowTheRadiusAndStayWithinTheUniform) {
  struct Case {
    float radius, scale;
    uint32_t count;
  };
  const Case cases[] = {
      {0.0f, 2, 2},   {-0.0f, 1, 2},  // zero of either sign: the folded binomial
      {1.0f, 1, 3},   {1.0f, 2, 4},   // σ 1, n 3; σ 2, n 6
      {4.0f, 2, 13},                  // σ 8, n 24: the widest that fits
      {5.0f, 2, 13},  {100.0f, 1, 13}, {std::numeric_limits<float>::infinity(), 2, 13},
      {-1.0f, 2, 1},  {std::nanf(""), 1, 1},
      {1e-30f, 1, 2},  // n = 1: one pair of weights that underflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " scale " << c.scale);
    const TapTable t = blur_taps(c.radius, c.scale);
    ASSERT_EQ(t.count, c.count);
    EXPECT_NEAR(kernel_total(t), 1.0f, 1e-5f);
    for (uint32_t i = 0; i < MAX_BLUR_TAPS; ++i) {
      EXPECT_TRUE(std::isfinite(t.taps[i].offset) && std::isfinite(t.taps[i].weight)) << "tap " << i;
      if (i >= t.count) {
        EXPECT_EQ(t.taps[i], Tap{}) << "tap " << i;
      }
    }
  }
}

TEST(GlassBlurTaps, ZeroAndDegenerateRadiiGiveFixedTables) {
  for (float zero : {0.0f, -0.0f}) {
    const TapTable t = blur_taps(zero, 2);
    EXPECT_EQ(t.taps[0], (Tap{0.0f, 0.375f}));
    EXPECT_EQ(t.taps[1], (Tap{1.2f, 0.3125f}));
  }
  EXPECT_EQ(blur_taps(-3.0f, 1).taps[0], (Tap{0.0f, 1.0f}));
  const TapTable tiny = blur_taps(1e-30f, 1);
  EXPECT_EQ(tiny.taps[0], (Tap{0.0f, 1.0f}));
  EXPECT_EQ(tiny.taps[1], (Tap{0.0f, 0.0f}));
}

// Each pair is one bilinear read that stands for two neighbouring Gaussian
// weights: its weight is their sum and its offset their weighted centre.
TEST(GlassBlurTaps, PairsReproduceTheGaussian) {
  for (auto [radius, scale] : {std::pair{1.0f, 1.0f}, {1.0f, 2.0f}, {2.5f, 2.0f}, {100.0f, 2.0f}}) {
    SCOPED_TRACE(testing::Message() << "radius " << radius << " scale " << scale);
    const double sigma = std::min(double{radius} * scale, 8.0);
    const int n = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> w(n + 2, 0.0);
    double total = 0;
    for (int i = 0; i <= n; ++i) {
      w[i] = std::exp(-0.5 * (i / sigma) * (i / sigma));
      total += i == 0 ? w[i] : 2 * w[i];
    }
    const TapTable t = blur_taps(radius, scale);
    ASSERT_EQ(t.count, 1 + static_cast<uint32_t>((n + 1) / 2));
    EXPECT_NEAR(t.taps[0].weight, w[0] / total, 1e-6);
    for (uint32_t k = 1; k < t.count; ++k) {
      const int i = 2 * static_cast<int>(k) - 1;
      EXPECT_NEAR(t.taps[k].weight, (w[i] + w[i + 1]) / total, 1e-6) << "tap " << k;
      EXPECT_NEAR(t.taps[k].offset, i + w[i + 1] / (w[i] + w[i + 1]), 1e-5) << "tap " << k;
    }
  }
}

TEST(GlassBlurSampling, UniformLayout) {
  const TapTable taps = blur_taps(1.0f, 1);
  const auto bytes = sampling_uniform({5, 3, 8, 6}, true, 1.0f, taps);
  std::array<float, 60> f;
  std::memcpy(f.data(), bytes.data(), sizeof f);
  EXPECT_THAT(std::vector<float>(f.begin(), f.begin() + 8), testing::ElementsAre(5, 3, 8, 6, 1, 3, 1, 0));
  for (uint32_t i = 0; i < MAX_BLUR_TAPS; ++i) {
    const float* tap = &f[8 + 4 * i];
    EXPECT_EQ(tap[0], i < 3 ? taps.taps[i].offset : 0.0f);
    EXPECT_EQ(tap[1], i < 3 ? taps.taps[i].weight : 0.0f);
    EXPECT_EQ(tap[2], 0.0f);
    EXPECT_EQ(tap[3], 0.0f);
  }
  const auto zero = sampling_uniform({1, 1, 1, 1}, false, -0.0f, blur_taps(-0.0f, 2));
  float options[4];
  std::memcpy(options, zero.data() + 16, sizeof options);
  EXPECT_THAT(options, testing::ElementsAre(0, 2, 0, 0));
}

// ---- on lavapipe -------------------------------------------------------------

class GlassBlurGpu : public ::gpu::test::VulkanTest {
 protected:
  static constexpr uint32_t SW = 64, SH = 32;

  // Red is a slow horizontal wave (the horizontal pass's paired reads are
  // exact only where the source is locally linear), green a hard step the
  // vertical pass must smear, blue a ramp.
  static std::array<uint8_t, 4> source_texel(uint32_t x, uint32_t y) {
    const double r = 128 + 100 * std::sin(2 * M_PI * x / 32.0);
    return {static_cast<uint8_t>(std::lround(r)), static_cast<uint8_t>(y < 13 ? 30 : 220),
            static_cast<uint8_t>(x * 4), 255};
  }

  ::gpu::TextureHandle upload_source() {
    std::vector<uint8_t> rgba(SW * SH * 4);
    for (uint32_t y = 0; y < SH; ++y) {
      for (uint32_t x = 0; x < SW; ++x) {
        const auto t = source_texel(x, y);
        std::memcpy(&rgba[(y * SW + x) * 4], t.data(), 4);
      }
    }
    ::gpu::TextureHandle t = texture(SW, SH, ::gpu::TextureFormat::Rgba8Unorm,
                                     ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST);
    EXPECT_TRUE(device().write_texture({t}, std::as_bytes(std::span(rgba)), {0, SW * 4, SH}, {SW, SH, 1}));
    return t;
  }

  void run(BlurChain& chain, ::gpu::TextureViewHandle input) {
    ::gpu::CommandEncoder encoder = device().create_command_encoder("test");
    auto recorded = record_blur_chain(chain, device(), encoder, input);
    ASSERT_TRUE(recorded) << recorded.error();
    ASSERT_TRUE(device().submit(encoder.finish()));
  }
};

// Bilinear read of one channel at a pixel position (texel centres at .5),
// clamped to the edge texels' centres.
double bilinear(const std::vector<double>& img, uint32_t w, uint32_t h, double px, double py) {
  px = std::clamp(px, 0.5, w - 0.5) - 0.5;
  py = std::clamp(py, 0.5, h - 0.5) - 0.5;
  const auto x0 = static_cast<uint32_t>(px), y0 = static_cast<uint32_t>(py);
  const uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = px - x0, fy = py - y0;
  auto at = [&](uint32_t x, uint32_t y) { return img[y * w + x]; };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

std::vector<double> gaussian(double sigma) {
  const int n = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> w(2 * n + 1);
  double total = 0;
  for (int j = -n; j <= n; ++j) total += w[j + n] = std::exp(-0.5 * (j / sigma) * (j / sigma));
  for (double& v : w) v /= total;
  return w;
}

TEST_F(GlassBlurGpu, FirstLevelMatchesACpuGaussian) {
  struct Case {
    float radius;
    double sigma_horizontal, sigma_vertical;  // in source and level texels
  };
  // 100 is far beyond what 13 taps hold: both passes blur with σ 8.
  for (const Case& c : {Case{1.0f, 2, 1}, Case{100.0f, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius);
    const ::gpu::TextureHandle source = upload_source();
    const ::gpu::TextureViewHandle source_view = view(source);
    auto chain = build_blur_chain(device(), {SW, SH}, 1, false, std::bit_cast<uint32_t>(c.radius));
    ASSERT_TRUE(chain) << chain.error();
    run(*chain, source_view);
    const Extent level = chain->levels[0].size;
    ASSERT_EQ(level, (Extent{SW / 2, SH / 2}));
    const std::vector<uint8_t> got = read_texture(chain->levels[0].texture);

    const std::vector<double> wh = gaussian(c.sigma_horizontal), wv = gaussian(c.sigma_vertical);
    const int nh = static_cast<int>(wh.size() / 2), nv = static_cast<int>(wv.size() / 2);
    for (int channel = 0; channel < 3; ++channel) {
      std::vector<double> src(SW * SH);
      for (uint32_t y = 0; y < SH; ++y) {
        for (uint32_t x = 0; x < SW; ++x) src[y * SW + x] = source_texel(x, y)[channel];
      }
      // Horizontal: full-size reads around each half-size texel's centre,
      // stored as 8 bits in the intermediate texture.
      std::vector<double> mid(level.width * level.height);
      for (uint32_t y = 0; y < level.height; ++y) {
        for (uint32_t x = 0; x < level.width; ++x) {
          const double px = (x + 0.5) * SW / level.width, py = (y + 0.5) * SH / level.height;
          double sum = 0;
          for (int j = -nh; j <= nh; ++j) sum += wh[j + nh] * bilinear(src, SW, SH, px + j, py);
          mid[y * level.width + x] = std::round(sum);
        }
      }
      int worst = 0;
      for (uint32_t y = 0; y < level.height; ++y) {
        for (uint32_t x = 0; x < level.width; ++x) {
          double sum = 0;
          for (int j = -nv; j <= nv; ++j) {
            sum += wv[j + nv] * bilinear(mid, level.width, level.height, x + 0.5, y + 0.5 + j);
          }
          const int diff = std::abs(got[(y * level.width + x) * 4 + channel] - static_cast<int>(std::lround(sum)));
          worst = std::max(worst, diff);
        }
      }
      EXPECT_LE(worst, 2) << "channel " << channel;
    }
    destroy_blur_chain(device(), *chain);
  }
}

// With the sRGB flag the blur runs on encoded values: an sRGB chain over an
// sRGB source yields the bytes a plain chain yields over the same bytes
// stored as linear.
TEST_F(GlassBlurGpu, SrgbChainBlursTheEncodedBytes) {
  std::vector<uint8_t> rgba(SW * SH * 4);
  for (uint32_t y = 0; y < SH; ++y) {
    for (uint32_t x = 0; x < SW; ++x) std::memcpy(&rgba[(y * SW + x) * 4], source_texel(x, y).data(), 4);
  }
  std::array<std::vector<uint8_t>, 2> levels;
  for (bool srgb : {false, true}) {
    const ::gpu::TextureHandle source =
        texture(SW, SH, srgb ? ::gpu::TextureFormat::Rgba8UnormSrgb : ::gpu::TextureFormat::Rgba8Unorm,
                ::gpu::texture_usage::TEXTURE_BINDING | ::gpu::texture_usage::COPY_DST);
    ASSERT_TRUE(device().write_texture({source}, std::as_bytes(std::span(rgba)), {0, SW * 4, SH}, {SW, SH, 1}));
    auto chain = build_blur_chain(device(), {SW, SH}, 1, srgb, std::bit_cast<uint32_t>(1.0f));
    ASSERT_TRUE(chain) << chain.error();
    run(*chain, view(source));
    levels[srgb] = read_texture(chain->levels[0].texture);
    destroy_blur_chain(device(), *chain);
  }
  ASSERT_EQ(levels[0].size(), levels[1].size());
  int worst = 0;
  for (size_t i = 0; i < levels[0].size(); ++i) worst = std::max(worst, std::abs(levels[0][i] - levels[1][i]));
  EXPECT_LE(worst, 2);
}

TEST_F(GlassBlurGpu, DeeperLevelsKeepHalvingAndRecordingReusesBindGroups) {
  const ::gpu::TextureHandle source = upload_source();
  const ::gpu::TextureViewHandle first = view(source), second = view(source);
  auto chain = build_blur_chain(device(), {SW, SH}, 3, false, std::bit_cast<uint32_t>(1.5f));
  ASSERT_TRUE(chain) << chain.error();
  ASSERT_EQ(chain->levels.size(), 3u);
  run(*chain, first);
  EXPECT_EQ(chain->bind_groups_built, 6u);
  run(*chain, first);
  EXPECT_EQ(chain->bind_groups_built, 6u);
  run(*chain, second);
  EXPECT_EQ(chain->bind_groups_built, 7u);

  // The green step survives every level as a rise from dark top rows to
  // bright bottom rows.
  for (size_t k = 0; k < 3; ++k) {
    const Extent size = chain->levels[k].size;
    EXPECT_EQ(size, blur_level_sizes({SW, SH})[k]);
    const std::vector<uint8_t> got = read_texture(chain->levels[k].texture);
    const uint8_t top = got[1], bottom = got[((size.height - 1) * size.width) * 4 + 1];
    EXPECT_LT(top + 60, bottom) << "level " << k;
  }
  destroy_blur_chain(device(), *chain);
}

TEST_F(GlassBlurGpu, LevelsBeyondTheChainAreClampedWithOneWarning) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto& sinks = base::log::get("reactive_render::backdrop").impl().sinks();
  sinks.push_back(sink);
  auto chain = build_blur_chain(device(), {3, 1}, 8, true, std::bit_cast<uint32_t>(100.0f));
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->levels.size(), MAX_BLUR_LEVELS);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, testing::HasSubstr("level 7"));

  // An sRGB chain over a 3 × 1 source at the capped radius records cleanly.
  const ::gpu::TextureHandle source = texture(3, 1, ::gpu::TextureFormat::Rgba8UnormSrgb,
                                              ::gpu::texture_usage::TEXTURE_BINDING);
  run(*chain, view(source));
  destroy_blur_chain(device(), *chain);
}

}  // namespace
}  // namespace reactive_render::backdrop_gpu
