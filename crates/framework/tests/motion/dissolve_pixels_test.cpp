// The start preset's dissolve program compiled at run time and drawn over a
// solid surface on lavapipe (rgba16float): each pixel is gone, rim or the
// surface, and agrees with a CPU mirror of the noise field; at progress 0
// the whole surface shows, at 1 none of it, and at the midpoint about half.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../widgets/common/offscreen_canvas.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/records.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/gpu/surface_effects.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"
#include "vorla_framework/motion/dissolve.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::motion {
namespace {

namespace rg = reactive_render::gpu;
using ::gpu::BufferHandle;
using ::gpu::TextureFormat;
using rg::F32x4;
namespace buffer_usage = ::gpu::buffer_usage;
namespace texture_usage = ::gpu::texture_usage;

constexpr uint32_t W = 96, H = 64;
constexpr F32x4 SURFACE{0.2F, 0.4F, 0.6F, 1.0F};

// The noise field as the program computes it.
uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
float lattice(int32_t x, int32_t y, uint32_t seed) { return float(hash(x, y, seed) >> 8) * (1.0F / 16777216.0F); }
float noise(float px, float py, uint32_t seed) {
  const float ix = std::floor(px), iy = std::floor(py);
  const float fx = px - ix, fy = py - iy;
  const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  const int32_t qx = int32_t(ix), qy = int32_t(iy);
  const auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  return mix(mix(lattice(qx, qy, seed), lattice(qx + 1, qy, seed), ux),
             mix(lattice(qx, qy + 1, seed), lattice(qx + 1, qy + 1, seed), ux), uy);
}
float field(float x, float y, uint32_t seed) {
  return (2 * noise(x, y, seed) + noise(2 * x + 17, 2 * y + 17, seed + 1)) / 3;
}

enum class Seen { Gone, Rim, Surface, Other };

class DissolvePixels : public ::gpu::test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    auto layouts = rg::create_decorated_surface_layouts(device());
    ASSERT_TRUE(layouts) << layouts.error();
    layouts_ = *layouts;
    auto shader = rg::create_shader_module_set(device(), rg::DECORATED_SURFACE_SHADER);
    ASSERT_TRUE(shader) << shader.error();
    shader_ = std::move(*shader);
  }

  template <class T>
  BufferHandle storage(std::vector<T> data, uint32_t usage = buffer_usage::STORAGE) {
    if (data.empty()) data.emplace_back();
    BufferHandle b = buffer(data.size() * sizeof(T), usage | buffer_usage::COPY_DST);
    EXPECT_TRUE(device().write_buffer(b, 0, std::as_bytes(std::span(data))));
    return b;
  }

  // Draws a W x H solid surface filling the target through the program, with
  // the effect's progress, seed and parameters; returns straight colours.
  std::vector<F32x4> draw(const reactive_render::plan::ReactiveShaderProgram& program, float progress, float seed,
                          const std::array<F32x4, 4>& parameters) {
    auto pipeline = rg::prepare_surface_effect(cache_, device(), layouts_, shader_, program,
                                               {TextureFormat::Rgba16Float, 1, 0});
    EXPECT_TRUE(pipeline) << pipeline.error();
    if (!pipeline) return {};

    rg::InstanceProperties instance;
    instance.world_from_local = {F32x4{1, 0, 0, 0}, F32x4{0, 1, 0, 0}, F32x4{0, 0, 1, 0}, F32x4{0, 0, 0, 1}};
    instance.color = {1, 1, 1, 1};
    instance.shader_effect = {progress, 1.0F, seed, 0};
    instance.shader_parameters = parameters;
    rg::SurfaceHeader header;
    header.size_antialias = {float(W), float(H), 0, 0};  // hard edges: every pixel inside
    header.ranges = {0, 1, 1, 0};
    rg::SurfacePaint fill;
    fill.metadata = {rg::GPU_PAINT_SOLID, 0, 0, 0};
    fill.color = SURFACE;
    rg::SurfacePaint border = fill;
    border.color = {0, 0, 0, 0};
    std::vector<std::array<F32x4, 16>> uniform(1);
    uniform[0][0] = {2.0F / W, 0, 0, 0};
    uniform[0][1] = {0, 2.0F / H, 0, 0};
    uniform[0][3] = {0, 0, 0.5F, 1};

    const BufferHandle view_buffer = storage(uniform, buffer_usage::UNIFORM);
    const BufferHandle instances = storage(std::vector{instance});
    const BufferHandle clips = storage(std::vector<rg::ClipRegion>{});
    const BufferHandle headers = storage(std::vector{header});
    const BufferHandle paints = storage(std::vector{fill, border});
    const BufferHandle stops = storage(std::vector<rg::GradientStop>{});
    const BufferHandle shadows = storage(std::vector<rg::SurfaceShadow>{});
    const BufferHandle cutouts = storage(std::vector<rg::SurfaceCutout>{});
    const ::gpu::TextureHandle image =
        texture(1, 1, TextureFormat::Rgba8Unorm, texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST);
    const uint8_t texel[4] = {255, 255, 255, 255};
    EXPECT_TRUE(device().write_texture({image}, std::as_bytes(std::span(texel)), {0, 4, 1}, {1, 1, 1}));
    ::gpu::SamplerDesc sd;
    sd.label = "dissolve-test-sampler";
    auto sampler = device().create_sampler(sd);
    EXPECT_TRUE(sampler);
    auto globals = device().create_bind_group(
        {"globals", layouts_.globals, {{0, {view_buffer, 0, 256}, {}, {}}, {1, {instances}, {}, {}}, {7, {clips}, {}, {}}}});
    EXPECT_TRUE(globals) << globals.error().message;
    auto group = device().create_bind_group({"surface",
                                             layouts_.surface,
                                             {{0, {headers}, {}, {}},
                                              {1, {paints}, {}, {}},
                                              {2, {stops}, {}, {}},
                                              {3, {shadows}, {}, {}},
                                              {4, {cutouts}, {}, {}},
                                              {5, {}, {}, view(image)},
                                              {6, {}, *sampler, {}}}});
    EXPECT_TRUE(group) << group.error().message;

    const ::gpu::TextureHandle target =
        texture(W, H, TextureFormat::Rgba16Float, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
    const ::gpu::TextureHandle depth = texture(W, H, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("dissolve-test");
    {
      ::gpu::RenderPassDesc pass;
      pass.label = "dissolve-test-pass";
      ::gpu::ColorAttachment color;
      color.view = view(target);
      color.clear_value = {0, 0, 0, 0};
      pass.color_attachments = {color};
      ::gpu::DepthAttachment d;
      d.view = view(depth);
      pass.depth_stencil_attachment = d;
      ::gpu::RenderPassEncoder rp = encoder.begin_render_pass(pass);
      rp.set_pipeline(*pipeline);
      uint32_t offset = 0;
      rp.set_bind_group(0, *globals, std::span(&offset, 1));
      rp.set_bind_group(1, *group);
      rp.set_bind_group(2, cache_.resources.at(program.id).group);
      rp.draw(6, 1, 0, 0);
      rp.end();
    }
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted) << submitted.error().message;
    const std::vector<uint8_t> bytes = read_texture(target);
    std::vector<F32x4> out(size_t{W} * H);
    if (bytes.size() != out.size() * 8) {
      ADD_FAILURE() << "the target did not read back";
      return {};
    }
    for (size_t i = 0; i < out.size(); ++i) {
      for (int k = 0; k < 4; ++k) {
        uint16_t h16;
        std::memcpy(&h16, bytes.data() + i * 8 + k * 2, 2);
        out[i][k] = half_to_float(h16);
      }
      // The blend left rgb × a over a transparent clear: back to straight.
      if (out[i][3] > 0) {
        for (int k = 0; k < 3; ++k) out[i][k] /= out[i][3];
      }
    }
    return out;
  }

  static float half_to_float(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v = exponent == 0 ? std::ldexp(float(mantissa), -24)
                            : std::ldexp(float(mantissa | 1024), int(exponent) - 25);
    return sign ? -v : v;
  }

  static bool near(const F32x4& a, const F32x4& b, float tolerance) {
    for (int k = 0; k < 4; ++k) {
      if (std::abs(a[k] - b[k]) > tolerance * std::max(1.0F, std::abs(b[k]))) return false;
    }
    return true;
  }

  rg::DecoratedSurfaceLayouts layouts_;
  rg::ShaderModuleSet shader_;
  rg::SurfaceEffectCache cache_;
};

TEST_F(DissolvePixels, StartPresetDissolveAgreesWithTheNoiseFieldAtEachProgress) {
  // The theme's default transition carries the program and its parameters.
  const widgets::theme::Theme theme;
  const auto& effect = theme.default_transition.effect;
  ASSERT_TRUE(effect.effect);
  ASSERT_EQ(effect.effect->program, &dissolve_program());
  std::array<F32x4, 4> parameters{};
  for (size_t i = 0; i < 4; ++i) {
    parameters[i] = {effect.parameters[i].x, effect.parameters[i].y, effect.parameters[i].z, effect.parameters[i].w};
  }
  const F32x4 edge = parameters[0];
  const float w = parameters[1][0], glow = parameters[1][1];
  const F32x4 rim{edge[0] * glow, edge[1] * glow, edge[2] * glow, edge[3]};

  struct Case {
    float progress;
    float seed;
    float gone_min, gone_max;  // share of the pixels
  };
  const Case cases[] = {{0.0F, 1234.0F, 0, 0}, {0.5F, 1234.0F, 0.25F, 0.75F}, {0.5F, 77.0F, 0.25F, 0.75F},
                        {1.0F, 1234.0F, 1, 1}};
  std::vector<Seen> midpoint;
  for (const Case& c : cases) {
    SCOPED_TRACE("progress " + std::to_string(c.progress) + ", seed " + std::to_string(c.seed));
    const std::vector<F32x4> px = draw(dissolve_program(), c.progress, c.seed, parameters);
    ASSERT_EQ(px.size(), size_t{W} * H);
    const float cut = c.progress * (1 + w);
    size_t gone = 0, rims = 0, disagree = 0;
    std::vector<Seen> seen(px.size());
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const F32x4& p = px[size_t{y} * W + x];
        Seen s = Seen::Other;
        if (p[3] == 0) {
          s = Seen::Gone;
        } else if (near(p, rim, 0.01F)) {
          s = Seen::Rim;
        } else if (near(p, SURFACE, 0.01F)) {
          s = Seen::Surface;
        }
        ASSERT_NE(s, Seen::Other) << "pixel " << x << "," << y << " is neither gone, rim nor surface";
        seen[size_t{y} * W + x] = s;
        gone += s == Seen::Gone;
        rims += s == Seen::Rim;
        const float n = field((x + 0.5F) / 16.0F, (y + 0.5F) / 16.0F, uint32_t(c.seed));
        const Seen want = n < cut - w ? Seen::Gone : n < cut ? Seen::Rim : Seen::Surface;
        // Pixels within float rounding of a threshold may fall either way.
        const bool on_threshold = std::abs(n - (cut - w)) < 1e-4F || std::abs(n - cut) < 1e-4F;
        if (s != want && !on_threshold) ++disagree;
      }
    }
    const float share = float(gone) / float(px.size());
    EXPECT_GE(share, c.gone_min);
    EXPECT_LE(share, c.gone_max);
    EXPECT_EQ(disagree, 0u) << "pixels where the drawing and the noise field disagree";
    if (c.progress == 0.5F) {
      EXPECT_GT(rims, 0u) << "a glowing rim at the midpoint";
      if (!midpoint.empty()) {
        size_t differ = 0;
        for (size_t i = 0; i < seen.size(); ++i) differ += seen[i] != midpoint[i];
        EXPECT_GT(differ, seen.size() / 10) << "another seed, another pattern";
      }
      midpoint = seen;
    }
  }
}

// Through the renderer's frame: a surface carrying the dissolve effect at its
// midpoint, drawn into the offscreen target, shows the clear colour where the
// field has burnt it away, its own colour where it stands, and a rim brighter
// than both in between, as the field says. The frame's bloom spreads the
// rim's glow, so gone and standing pixels are held to their colours only
// away from the rim, and within the glow's faint tail.
TEST(DissolveFrame, ASurfaceUnderTheDissolveAtItsMidpoint) {
  namespace wt = widgets::testing;
  std::string error;
  wt::OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  const widgets::theme::Theme theme;
  const auto& effect = theme.default_transition.effect;
  wt::OffscreenCanvas::Placed placed;
  placed.surface.size = {128, 48};
  placed.surface.fills = {reactive_render::surface::paint::Solid{{0.1F, 0.6F, 0.3F, 1.0F}}};
  placed.effect = effect.effect->program;
  placed.progress = 0.5F;
  placed.seed = 1234.0F;
  placed.parameters = effect.parameters;
  const rg::CapturedFrame f = canvas.draw(std::vector<wt::OffscreenCanvas::Placed>{placed});
  ASSERT_EQ(f.pixels.size(), size_t{wt::W} * wt::H * 4);

  const std::array<uint8_t, 3> clear{wt::srgb_byte(wt::kClear[0]), wt::srgb_byte(wt::kClear[1]),
                                     wt::srgb_byte(wt::kClear[2])};
  const std::array<uint8_t, 3> body = wt::cpu_composite(placed.surface);
  constexpr int SW = 128, SH = 48, GLOW = 6;
  const int left = int(wt::W) / 2 - SW / 2, top = int(wt::H) / 2 - SH / 2;
  const float w = effect.parameters[1].x, cut = 0.5F * (1 + w);
  // What the field says of each pixel of the surface.
  std::vector<Seen> want(size_t{SW} * SH);
  std::vector<bool> undecided(want.size());
  for (int y = 0; y < SH; ++y) {
    for (int x = 0; x < SW; ++x) {
      const float n = field((x + 0.5F) / 16.0F, (y + 0.5F) / 16.0F, 1234u);
      want[size_t(y) * SW + x] = n < cut - w ? Seen::Gone : n < cut ? Seen::Rim : Seen::Surface;
      undecided[size_t(y) * SW + x] = std::abs(n - (cut - w)) < 1e-4F || std::abs(n - cut) < 1e-4F;
    }
  }
  const auto near_rim = [&](int x, int y) {
    for (int v = std::max(0, y - GLOW); v <= std::min(SH - 1, y + GLOW); ++v) {
      for (int u = std::max(0, x - GLOW); u <= std::min(SW - 1, x + GLOW); ++u) {
        if (want[size_t(v) * SW + u] == Seen::Rim) return true;
      }
    }
    return false;
  };
  const auto brightness = [](const std::array<uint8_t, 3>& c) { return int{c[0]} + c[1] + c[2]; };
  size_t checked = 0, disagree = 0;
  std::array<size_t, 3> seen_classes{};
  // Inside the surface, a pixel from its edges (the anti-aliased border).
  for (int y = 1; y < SH - 1; ++y) {
    for (int x = 1; x < SW - 1; ++x) {
      const size_t i = size_t(y) * SW + x;
      if (undecided[i]) continue;
      const auto px = wt::at(f, float(left + x), float(top + y));
      bool ok = true;
      if (want[i] == Seen::Rim) {
        ok = brightness(px) > brightness(body) + 60;
      } else if (!near_rim(x, y)) {
        // The glow's faint tail reaches further; it stays far below the
        // difference between the clear and the surface colours.
        ok = wt::distance(px, want[i] == Seen::Gone ? clear : body) <= 16;
      } else {
        continue;
      }
      ++checked;
      ++seen_classes[size_t(want[i])];
      if (!ok) ++disagree;
    }
  }
  EXPECT_EQ(disagree, 0u) << "of " << checked << " pixels";
  for (size_t c = 0; c < 3; ++c) EXPECT_GT(seen_classes[c], 20u) << "class " << c;
  // Outside the surface only the clear colour.
  EXPECT_LE(wt::distance(wt::at(f, 2, 2), clear), 2);
}

// A program whose code does not compile draws nothing, in every frame, and
// the frame goes on.
TEST(DissolveFrame, AProgramThatDoesNotCompileIsNotDrawn) {
  namespace wt = widgets::testing;
  std::string error;
  wt::OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  reactive_render::plan::ReactiveShaderProgram broken;
  broken.id = 0xbad;
  broken.surface_code = "void broken_fragment() { undefined_call(); }";
  broken.surface_fragment_entry = "broken_fragment";
  wt::OffscreenCanvas::Placed placed;
  placed.surface.size = {128, 48};
  placed.surface.fills = {reactive_render::surface::paint::Solid{{0.1F, 0.6F, 0.3F, 1.0F}}};
  placed.effect = &broken;
  wt::OffscreenCanvas::Placed plain;
  plain.surface = placed.surface;
  plain.y = 10;
  plain.surface.size = {16, 8};
  const std::array<uint8_t, 3> clear{wt::srgb_byte(wt::kClear[0]), wt::srgb_byte(wt::kClear[1]),
                                     wt::srgb_byte(wt::kClear[2])};
  for (int frame = 0; frame < 2; ++frame) {
    const rg::CapturedFrame f = canvas.draw(std::vector<wt::OffscreenCanvas::Placed>{placed, plain});
    ASSERT_EQ(f.pixels.size(), size_t{wt::W} * wt::H * 4);
    EXPECT_LE(wt::distance(wt::centre(f), clear), 2) << "frame " << frame;
    EXPECT_LE(wt::distance(wt::at(f, wt::W / 2.0F, 10), wt::cpu_composite(plain.surface)), 2)
        << "the other surfaces are drawn, frame " << frame;
  }
}

}  // namespace
}  // namespace vorla_framework::motion
