// The start preset's dissolve program: its record, then compiled at run
// time and drawn over a solid surface on lavapipe (rgba16float), alone and
// through the renderer's frame with its particle pass. Its field is a sine
// hash whose last bits differ between devices, so the pixels are held to
// what a burn must look like rather than to a CPU copy of the field.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../widgets/common/offscreen_canvas.hpp"
#include "gpu_fixture.hpp"
#include "image_codec/decode.hpp"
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

// The theme's dissolve parameters as the GPU record's vectors.
std::array<F32x4, 4> theme_parameters() {
  const auto dissolve = widgets::theme::default_dissolve();
  const auto& effect = dissolve.effect;
  std::array<F32x4, 4> parameters{};
  for (size_t i = 0; i < 4; ++i) {
    parameters[i] = {effect.parameters[i].x, effect.parameters[i].y, effect.parameters[i].z, effect.parameters[i].w};
  }
  return parameters;
}

// What each pixel of a drawing shows.
std::vector<Seen> classify(const std::vector<F32x4>& px) {
  std::vector<Seen> out(px.size(), Seen::Other);
  const float body = SURFACE[0] + SURFACE[1] + SURFACE[2];
  for (size_t i = 0; i < px.size(); ++i) {
    const F32x4& p = px[i];
    if (p[3] == 0) {
      out[i] = Seen::Gone;
    } else if (p[0] + p[1] + p[2] > body + 0.5F) {
      out[i] = Seen::Rim;
    } else if (p[3] > 0.99F && std::abs(p[0] - SURFACE[0]) < 0.01F && std::abs(p[1] - SURFACE[1]) < 0.01F &&
               std::abs(p[2] - SURFACE[2]) < 0.01F) {
      out[i] = Seen::Surface;
    }
  }
  return out;
}

size_t count(const std::vector<Seen>& seen, Seen what) { return size_t(std::count(seen.begin(), seen.end(), what)); }

TEST(DissolveProgram, RecordCarriesItsKeyParticlePassAndWispTexture) {
  const auto& program = dissolve_program();
  std::string key;
  for (int shift = 56; shift >= 0; shift -= 8) key += char((program.id >> shift) & 0xff);
  EXPECT_EQ(key, "QUONDISS");
  EXPECT_EQ(program.surface_fragment_entry, "quon_dissolve_surface_fragment");
  ASSERT_EQ(program.passes.size(), 1u);
  EXPECT_EQ(program.passes[0].vertex_entry, "quon_dissolve_particle_vertex");
  EXPECT_EQ(program.passes[0].fragment_entry, "quon_dissolve_particle_fragment");
  EXPECT_EQ(program.passes[0].vertex_count, 12288u);
  EXPECT_EQ(program.passes[0].additive_blend, 1);
  EXPECT_EQ(program.passes[0].clip_opt_out, 1);

  ASSERT_EQ(program.textures.size(), 1u);
  const auto& texture = program.textures[0];
  EXPECT_EQ(texture.extension, "png");
  // An 8-bit RGB PNG picture (IHDR: depth at byte 24, colour type at 25).
  ASSERT_GT(texture.encoded.size(), 26u);
  EXPECT_EQ(texture.encoded[24], 8);
  EXPECT_EQ(texture.encoded[25], 2) << "colour type RGB";
  auto decoded = image_codec::decode_pixels(texture.encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 512u);
  ASSERT_EQ(decoded->height, 512u);
  // A wisp on black: bright in the middle, black along every border, so a
  // turned particle quad shows no edge.
  const auto energy = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &decoded->rgba[(size_t{y} * 512 + x) * 4];
    return std::max({p[0], p[1], p[2]});
  };
  EXPECT_GT(energy(256, 256), 128);
  int border = 0;
  for (uint32_t i = 0; i < 512; ++i) {
    border = std::max({border, int{energy(i, 0)}, int{energy(i, 511)}, int{energy(0, i)}, int{energy(511, i)}});
  }
  EXPECT_LE(border, 1);
}

// At progress 0 the whole surface stands as it is; at 1 none of it.
TEST_F(DissolvePixels, WholeAtTheStartAndGoneAtTheEnd) {
  const std::array<F32x4, 4> parameters = theme_parameters();
  for (const float seed : {0.0F, 1234.0F, 4000.5F}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Seen> start = classify(draw(dissolve_program(), 0.0F, seed, parameters));
    ASSERT_EQ(start.size(), size_t{W} * H);
    EXPECT_EQ(count(start, Seen::Surface), start.size());
    const std::vector<Seen> end = classify(draw(dissolve_program(), 1.0F, seed, parameters));
    EXPECT_EQ(count(end, Seen::Gone), end.size());
  }
}

// Part way through: holes burnt through the surface, a bright edge in the
// edge colour hugging them, the left side burning ahead of the right, and
// every pixel gone earlier still gone later.
TEST_F(DissolvePixels, BurnsHolesWithAGlowingEdgeThatOnlyGrow) {
  const std::array<F32x4, 4> parameters = theme_parameters();
  std::vector<Seen> other_seed;
  for (const float seed : {1234.0F, 77.0F}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Seen> earlier;
    for (const float progress : {0.3F, 0.5F, 0.7F}) {
      SCOPED_TRACE("progress " + std::to_string(progress));
      const std::vector<F32x4> px = draw(dissolve_program(), progress, seed, parameters);
      const std::vector<Seen> seen = classify(px);
      ASSERT_EQ(seen.size(), size_t{W} * H);
      const size_t gone = count(seen, Seen::Gone), rim = count(seen, Seen::Rim);
      EXPECT_GT(gone, 0u);
      EXPECT_GT(rim, 0u);
      EXPECT_LT(gone + rim, seen.size());
      size_t gone_left = 0, gone_right = 0;
      size_t dark_border = 0, not_green = 0;
      for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
          const size_t i = size_t{y} * W + x;
          if (seen[i] == Seen::Gone) {
            gone_left += x < W / 3;
            gone_right += x >= W - W / 3;
            continue;
          }
          // What the edge adds to the surface is the green edge colour.
          const float red = px[i][0] - SURFACE[0], green = px[i][1] - SURFACE[1], blue = px[i][2] - SURFACE[2];
          if (seen[i] == Seen::Rim && !(green > red && green > blue)) ++not_green;
          // A standing pixel beside a hole is on the burning front: it glows
          // with the hot core's whiter light (red as well as green).
          const bool border = (x > 0 && seen[i - 1] == Seen::Gone) || (x + 1 < W && seen[i + 1] == Seen::Gone) ||
                              (y > 0 && seen[i - W] == Seen::Gone) || (y + 1 < H && seen[i + W] == Seen::Gone);
          if (border && (green < 0.5F || red < 0.3F)) ++dark_border;
        }
      }
      EXPECT_EQ(not_green, 0u);
      EXPECT_EQ(dark_border, 0u) << "pixels beside a hole that do not glow hot";
      EXPECT_GT(gone_left, gone_right) << "the left side burns first";
      if (!earlier.empty()) {
        size_t returned = 0;
        for (size_t i = 0; i < seen.size(); ++i) returned += earlier[i] == Seen::Gone && seen[i] != Seen::Gone;
        EXPECT_EQ(returned, 0u) << "pixels burnt earlier and standing again";
      }
      earlier = seen;
      if (progress == 0.5F) {
        if (!other_seed.empty()) {
          size_t differ = 0;
          for (size_t i = 0; i < seen.size(); ++i) differ += (seen[i] == Seen::Gone) != (other_seed[i] == Seen::Gone);
          EXPECT_GT(differ, seen.size() / 20) << "another seed, another pattern";
        }
        other_seed = seen;
      }
    }
  }
}

// Through the renderer's frame: a surface carrying the dissolve effect at its
// midpoint, drawn into the offscreen target, shows the clear colour where it
// has burnt away, its own colour where it stands, and an edge brighter than
// both and green, the edge colour, in between.
TEST(DissolveFrame, ASurfaceUnderTheDissolveAtItsMidpoint) {
  namespace wt = widgets::testing;
  std::string error;
  wt::OffscreenCanvas canvas;
  if (!canvas.open(error)) GTEST_SKIP() << "no lavapipe device: " << error;
  const auto dissolve = widgets::theme::default_dissolve();
  const auto& effect = dissolve.effect;
  wt::OffscreenCanvas::Placed placed;
  placed.surface.size = {128, 48};
  placed.surface.fills = {reactive_render::surface::paint::Solid{{0.1F, 0.2F, 0.6F, 1.0F}}};
  placed.effect = effect.effect->program;
  placed.progress = 0.5F;
  placed.seed = 1234.0F;
  placed.parameters = effect.parameters;
  const rg::CapturedFrame f = canvas.draw(std::vector<wt::OffscreenCanvas::Placed>{placed});
  ASSERT_EQ(f.pixels.size(), size_t{wt::W} * wt::H * 4);

  const std::array<uint8_t, 3> clear{wt::srgb_byte(wt::kClear[0]), wt::srgb_byte(wt::kClear[1]),
                                     wt::srgb_byte(wt::kClear[2])};
  const std::array<uint8_t, 3> body = wt::cpu_composite(placed.surface);
  constexpr int SW = 128, SH = 48;
  const int left = int(wt::W) / 2 - SW / 2, top = int(wt::H) / 2 - SH / 2;
  size_t holes = 0, standing = 0, glowing = 0;
  for (int y = 1; y < SH - 1; ++y) {
    for (int x = 1; x < SW - 1; ++x) {
      const auto px = wt::at(f, float(left + x), float(top + y));
      holes += wt::distance(px, clear) <= 8;
      standing += wt::distance(px, body) <= 8;
      glowing += px[1] > body[1] + 60 && px[1] > px[0] && px[1] > px[2];
    }
  }
  EXPECT_GT(holes, 100u);
  EXPECT_GT(standing, 100u);
  EXPECT_GT(glowing, 20u);
  // Outside the surface only the clear colour.
  EXPECT_LE(wt::distance(wt::at(f, 2, 2), clear), 2);
}

// The particle pass through the frame: embers and ash rise from where the
// surface burns, beyond its edges, in the edge colour, but not beyond the
// surface's clip; none before anything burns. Each frame is held to the
// same frame drawn without the program's passes.
TEST(DissolveFrame, ParticlesRiseFromTheBurningSurface) {
  namespace wt = widgets::testing;
  const auto dissolve = widgets::theme::default_dissolve();
  const auto& effect = dissolve.effect;
  constexpr int SW = 96, SH = 64, FAR = 12;
  const int left = int(wt::W) / 2 - SW / 2, top = int(wt::H) / 2 - SH / 2;
  const auto draw = [&](float progress, bool passes,
                        bool clipped = false) -> std::optional<rg::CapturedFrame> {
    // A canvas of its own: a canvas replays the draws it recorded first.
    std::string error;
    wt::OffscreenCanvas canvas;
    if (!canvas.open(error)) return std::nullopt;
    wt::OffscreenCanvas::Placed placed;
    placed.surface.size = {SW, SH};
    placed.surface.fills = {reactive_render::surface::paint::Solid{{0.1F, 0.2F, 0.6F, 1.0F}}};
    placed.effect = effect.effect->program;
    placed.progress = progress;
    placed.seed = 1234.0F;
    placed.parameters = effect.parameters;
    placed.passes = passes;
    if (clipped) placed.clip_half_size = std::array<float, 2>{SW / 2.0F, SH / 2.0F};
    rg::CapturedFrame f = canvas.draw(std::vector<wt::OffscreenCanvas::Placed>{placed});
    EXPECT_EQ(f.pixels.size(), size_t{wt::W} * wt::H * 4);
    return f;
  };
  struct Case {
    float progress;
    bool clipped;  // to the surface's own rectangle
    bool particles, outside;
  };
  for (const Case c : {Case{0.75F, false, true, true}, Case{0.75F, true, true, false}, Case{0.0F, false, false, false}}) {
    SCOPED_TRACE("progress " + std::to_string(c.progress) + (c.clipped ? ", clipped" : ""));
    const std::optional<rg::CapturedFrame> with = draw(c.progress, true, c.clipped),
                                           without = draw(c.progress, false, c.clipped);
    if (!with || !without) GTEST_SKIP() << "no lavapipe device";
    ASSERT_EQ(with->pixels.size(), without->pixels.size());
    size_t lit_outside = 0, lit = 0, not_green = 0;
    for (int y = 0; y < int(wt::H); ++y) {
      for (int x = 0; x < int(wt::W); ++x) {
        const auto a = wt::at(*with, float(x), float(y)), b = wt::at(*without, float(x), float(y));
        if (wt::distance(a, b) <= 2) continue;
        ++lit;
        const int red = a[0] - b[0], green = a[1] - b[1], blue = a[2] - b[2];
        not_green += !(green >= red && green >= blue);
        // Further from the surface than the bloom of its edge and of the
        // particles on it reaches.
        lit_outside += x < left - FAR || x >= left + SW + FAR || y < top - FAR || y >= top + SH + FAR;
      }
    }
    if (c.particles) {
      EXPECT_GT(lit, 100u);
      EXPECT_LT(not_green, lit / 20) << "of " << lit;
    } else {
      EXPECT_EQ(lit, 0u);
    }
    if (c.outside) {
      EXPECT_GT(lit_outside, 0u) << "particles well beyond the surface";
    } else {
      EXPECT_EQ(lit_outside, 0u) << "particles well beyond the surface";
    }
  }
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
