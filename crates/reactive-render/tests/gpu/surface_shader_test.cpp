// The decorated-surface shader drawn through its pipeline on lavapipe into
// rgba16float, every pixel read back and checked against the C++ mirror of
// its maths (flat pixels to 1/255, anti-aliased edges to 0.05), plus a few
// values worked out by hand so that a fault shared by shader and mirror
// still shows.

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "reactive_render/gpu/records.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/gpu/shaders.hpp"
#include "reactive_render/gpu/surface_effects.hpp"
#include "reactive_render/gpu/surface_pipeline.hpp"
#include "support/surface_shader_mirror.hpp"

namespace reactive_render::gpu {
namespace {

namespace m = test::mirror;
using ::gpu::BufferHandle;
using ::gpu::TextureFormat;
namespace buffer_usage = ::gpu::buffer_usage;
namespace texture_usage = ::gpu::texture_usage;

// World space in these tests has its origin at the target's centre, y up and one unit per pixel,
// so world coordinates run from -32 to 32 while pixel coordinates run from 0 to 64 with y down.
constexpr uint32_t W = 64;
constexpr uint32_t H = 64;

// Decodes an IEEE binary16 value: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3800 has
// exponent 14 and mantissa 0, which gives 1024 × 2^(14 - 25) = 0.5.
float half_to_float(uint16_t h) {
  uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0) {
    // Zero and the subnormals have no implied leading bit, so the mantissa is scaled directly: the
    // smallest nonzero value is 2^-24.
    v = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa ? NAN : INFINITY;
  } else {
    // The implied leading bit is put back as 1024. The bias of 15 and the 10 mantissa bits
    // together make the 25 taken from the exponent.
    v = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  }
  return sign ? -v : v;
}

// One surface placed with its top-left corner at pixel (x, y).
struct Scene {
  // The header holds its own counts of fills, shadows and cutouts, and these must be kept in step
  // with the vectors below. Clips are the exception: draw() takes their number from the vector's
  // size.
  SurfaceHeader header;
  std::vector<SurfacePaint> paints;  // fills, then the border paint
  std::vector<GradientStop> stops;
  std::vector<SurfaceShadow> shadows;
  std::vector<SurfaceCutout> cutouts;
  std::vector<ClipRegion> clips;
  float x = 8, y = 8;
  // Passed as the alpha of the instance colour, so it scales the shadows as well as the fills.
  float opacity = 1;
};

SurfacePaint solid(F32x4 color) {
  SurfacePaint p;
  p.metadata = {GPU_PAINT_SOLID, 0, 0, 0};
  p.color = color;
  return p;
}

// The kind decides how the parameters are read. A linear gradient takes its start and end points,
// so {0, 0, 48, 0} runs across 48 units in x. The stops are a range in Scene::stops, which the
// caller has to fill.
SurfacePaint gradient(uint32_t kind, F32x4 parameters, uint32_t first_stop, uint32_t stop_count) {
  SurfacePaint p;
  p.metadata = {kind, first_stop, stop_count, 0};
  p.parameters_0 = parameters;
  return p;
}

constexpr F32x4 RED{1, 0, 0, 1};
constexpr F32x4 BLUE{0, 0, 1, 1};
constexpr F32x4 WHITE{1, 1, 1, 1};
constexpr F32x4 TRANSPARENT{0, 0, 0, 0};

// A w × h surface with one fill and the border paint, anti-aliased.
Scene surface(float w, float h, std::vector<SurfacePaint> fills, F32x4 radii = {}, SurfacePaint border = solid(TRANSPARENT)) {
  // The third value switches anti-aliasing on and the fourth is the pointer length, zero for a
  // surface without one.
  Scene s;
  s.header.size_antialias = {w, h, 1, 0};
  // Every corner stores two radii. Both get the same value here, so the corners are circular
  // before any smoothing.
  s.header.corners_top = {radii[0], radii[0], radii[1], radii[1]};
  s.header.corners_bottom = {radii[2], radii[2], radii[3], radii[3]};
  // Read before the move on the next line, which leaves `fills` without a dependable size.
  uint32_t fill_count = static_cast<uint32_t>(fills.size());
  s.paints = std::move(fills);
  s.paints.push_back(border);
  // The border paint is pushed last, so its index equals the number of fills. One fill gives {0,
  // 1, 1, 0} with the border at paints[1]; no fills gives all zeros with the border at paints[0].
  s.header.ranges = {0, fill_count, fill_count, 0};
  return s;
}

// Replaces the scene's shadows together with the two header fields that depend on them, the count
// and the outer margins. Margins set earlier, such as those for a pointer, are overwritten.
void set_shadows(Scene& s, std::vector<SurfaceShadow> shadows) {
  s.shadows = std::move(shadows);
  s.header.counts[0] = static_cast<uint32_t>(s.shadows.size());
  F32x4 outer{};
  for (const SurfaceShadow& sh : s.shadows) {
    // An inset shadow paints inside the body, so it needs no room around it.
    if (sh.metadata[0] != 0) continue;
    // A shadow reaches three times its blur plus its spread beyond the body, then moves by its
    // offset. {3, 4, 4, 0} reaches 12, which makes margins of 9 left, 8 top, 15 right and 16
    // bottom. With blur 2 and spread -40 the sum is -34 and is held at 0.
    float e = std::max(3 * sh.geometry[2] + sh.geometry[3], 0.0f);
    outer = {std::max(outer[0], e - sh.geometry[0]), std::max(outer[1], e - sh.geometry[1]),
             std::max(outer[2], e + sh.geometry[0]), std::max(outer[3], e + sh.geometry[1])};
  }
  s.header.outer = outer;
}

// A rectangular clip region of the given pixel rectangle.
ClipRegion clip_rect(float x, float y, float w, float h) {
  // The translation takes the rectangle's centre, converted from pixels to world units, to the
  // local origin. For clip_rect(0, 0, 64, 30) the centre is (0, 17) in the world, so the
  // translation is (0, -17) and the half size (32, 15), which keeps pixel rows 0 to 29.
  ClipRegion c;
  c.world_to_local = {F32x4{1, 0, 0, 0}, F32x4{0, 1, 0, 0}, F32x4{0, 0, 1, 0},
                      F32x4{-(x + w / 2 - W / 2.0f), -(H / 2.0f - y - h / 2), 0, 1}};
  c.half_size = {w / 2, h / 2};
  return c;
}

// Two rows of two RGBA texels: red and green, then blue and white. Four distinct colours make a
// swapped axis or a flipped row visible.
constexpr uint8_t IMAGE_TEXELS[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

// Stands in for the GPU sampler in the mirror: repeat addressing with the nearest texel. A uv of
// (-0.25, 0.75) wraps to (0.75, 0.75) and picks the white texel.
F32x4 sample_image(m::V2 uv) {
  float fx = uv.x - std::floor(uv.x), fy = uv.y - std::floor(uv.y);
  // The limit of 1 matters for tiny negative coordinates: subtracting the floor can round to
  // exactly 1.0, which would otherwise index a third texel.
  int tx = std::min(static_cast<int>(fx * 2), 1), ty = std::min(static_cast<int>(fy * 2), 1);
  const uint8_t* t = IMAGE_TEXELS + (ty * 2 + tx) * 4;
  return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
}

class SurfaceShaderTest : public ::gpu::test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would go on without a usable device.
    if (HasFatalFailure()) return;
    auto layouts = create_decorated_surface_layouts(device());
    ASSERT_TRUE(layouts) << layouts.error();
    layouts_ = *layouts;
    auto shader = create_shader_module_set(device(), DECORATED_SURFACE_SHADER);
    ASSERT_TRUE(shader) << shader.error();
    shader_ = std::move(*shader);
    // The key leaves its features at the default, which gives the pipeline that handles every
    // feature. draw() uses it unless told otherwise.
    auto pipeline = get_surface_pipeline(cache_, device(), layouts_, shader_, {TextureFormat::Rgba16Float, 1, 0});
    ASSERT_TRUE(pipeline) << pipeline.error();
    pipeline_ = *pipeline;
  }

  template <class T>
  BufferHandle storage(const std::vector<T>& records, uint32_t usage = buffer_usage::STORAGE) {
    std::vector<T> data = records;
    // Vulkan has no zero-sized buffers, so an empty list is uploaded as one default record. The
    // shader is told the real count separately, and it stays zero.
    if (data.empty()) data.emplace_back();
    BufferHandle b = buffer(data.size() * sizeof(T), usage | buffer_usage::COPY_DST);
    EXPECT_TRUE(device().write_buffer(b, 0, std::as_bytes(std::span(data))));
    return b;
  }

  // Draws the scene and returns the target as floats (premultiplied by the
  // blend: rgb × a, a).
  std::vector<F32x4> draw(const Scene& scene, ::gpu::RenderPipelineHandle pipeline = {},
                          ::gpu::BindGroupHandle effect_resources = {}) {
    InstanceProperties instance;
    float w = scene.header.size_antialias[0], h = scene.header.size_antialias[1];
    // Moves the surface's centre from pixels to world units. A 40 × 30 surface at (8, 8) is
    // centred at (8 + 20 - 32, 32 - 8 - 15) = (-4, 9).
    instance.world_from_local = {F32x4{1, 0, 0, 0}, F32x4{0, 1, 0, 0}, F32x4{0, 0, 1, 0},
                                 F32x4{scene.x + w / 2 - W / 2.0f, H / 2.0f - scene.y - h / 2, 0, 1}};
    instance.color = {1, 1, 1, scene.opacity};
    instance.metadata = {0, 0, static_cast<uint32_t>(scene.clips.size()), 0};
    // Sixteen vectors of 16 bytes make up the 256 bytes that the globals bind group exposes at
    // binding 0. Only the first four, the columns of the projection, are set to anything but zero.
    std::vector<std::array<F32x4, 16>> uniform(1);
    // An orthographic projection: world ±32 lands on ±1 in clip space, and the depth is 0.5
    // whatever the world z.
    uniform[0][0] = {2.0f / W, 0, 0, 0};
    uniform[0][1] = {0, 2.0f / H, 0, 0};
    uniform[0][2] = {0, 0, 0, 0};
    uniform[0][3] = {0, 0, 0.5f, 1};

    // The bind groups below pick these buffers by index, so the order matters: uniform, instance,
    // clips, header, paints, stops, shadows, cutouts.
    std::vector<BufferHandle> buffers = {
        storage(uniform, buffer_usage::UNIFORM),     storage(std::vector{instance}), storage(scene.clips),
        storage(std::vector{scene.header}),       storage(scene.paints),          storage(scene.stops),
        storage(scene.shadows),                   storage(scene.cutouts)};
    ::gpu::TextureHandle image = texture(2, 2, TextureFormat::Rgba8Unorm,
                                         texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST);
    EXPECT_TRUE(device().write_texture({image}, std::as_bytes(std::span(IMAGE_TEXELS)), {0, 8, 2}, {2, 2, 1}));
    ::gpu::SamplerDesc sd;
    sd.label = "surface-test-sampler";
    // Must agree with sample_image, which wraps coordinates the same way; otherwise image tiles
    // differ from the mirror.
    sd.address_mode_u = sd.address_mode_v = ::gpu::AddressMode::Repeat;
    auto sampler = device().create_sampler(sd);
    EXPECT_TRUE(sampler);

    auto globals = device().create_bind_group(
        {"globals", layouts_.globals, {{0, {buffers[0], 0, 256}, {}, {}}, {1, {buffers[1]}, {}, {}}, {7, {buffers[2]}, {}, {}}}});
    EXPECT_TRUE(globals) << globals.error().message;
    auto group = device().create_bind_group({"surface",
                                             layouts_.surface,
                                             {{0, {buffers[3]}, {}, {}},
                                              {1, {buffers[4]}, {}, {}},
                                              {2, {buffers[5]}, {}, {}},
                                              {3, {buffers[6]}, {}, {}},
                                              {4, {buffers[7]}, {}, {}},
                                              {5, {}, {}, view(image)},
                                              {6, {}, *sampler, {}}}});
    EXPECT_TRUE(group) << group.error().message;

    ::gpu::TextureHandle target = texture(W, H, TextureFormat::Rgba16Float,
                                          texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
    ::gpu::TextureHandle depth = texture(W, H, TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT);
    ::gpu::CommandEncoder encoder = device().create_command_encoder("surface-test");
    {
      ::gpu::RenderPassDesc pass;
      pass.label = "surface-test-pass";
      ::gpu::ColorAttachment color;
      color.view = view(target);
      // Clearing to transparent black means a discarded pixel reads back as all zeros, which is
      // what expected() returns for one.
      color.clear_value = {0, 0, 0, 0};
      pass.color_attachments = {color};
      ::gpu::DepthAttachment d;
      d.view = view(depth);
      pass.depth_stencil_attachment = d;
      ::gpu::RenderPassEncoder rp = encoder.begin_render_pass(pass);
      // An empty handle selects the full pipeline made in SetUp.
      rp.set_pipeline(pipeline ? pipeline : pipeline_);
      uint32_t offset = 0;
      rp.set_bind_group(0, *globals, std::span(&offset, 1));
      rp.set_bind_group(1, *group);
      // Only effect pipelines bring a third group, so it is left unbound for the ordinary ones.
      if (effect_resources) rp.set_bind_group(2, effect_resources);
      // Six vertices for the two triangles of the quad. No vertex buffer is bound, so the vertex
      // shader has to build the corners from its index and the surface header.
      rp.draw(6, 1, 0, 0);
      rp.end();
    }
    auto submitted = device().submit(encoder.finish());
    EXPECT_TRUE(submitted) << submitted.error().message;
    std::vector<uint8_t> bytes = read_texture(target);
    std::vector<F32x4> out(W * H);
    // The size test guards the copy below: 64 × 64 pixels of 8 bytes must come back as 32768
    // bytes. With any other size the loop does not run and the result stays all zeros.
    for (size_t i = 0; i < out.size() && bytes.size() == out.size() * 8; ++i) {
      for (int k = 0; k < 4; ++k) {
        uint16_t h16;
        std::memcpy(&h16, bytes.data() + i * 8 + k * 2, 2);
        out[i][k] = half_to_float(h16);
      }
    }
    return out;
  }

  static m::SurfaceData mirror_data(const Scene& s) {
    return {s.header, s.paints, s.stops, s.shadows, s.cutouts, s.clips, s.opacity, sample_image};
  }

  // The mirror's pixel as the blend leaves it, for anti-aliasing width `w`.
  static F32x4 expected(const m::SurfaceData& d, m::V2 p, std::array<float, 3> world, float w) {
    std::optional<F32x4> c = m::shade(d, p, world, w);
    // The mirror returns no colour where the shader would discard, and there the clear colour
    // remains.
    if (!c) return {0, 0, 0, 0};
    // The mirror's colour is not premultiplied, so red at alpha 0.5 becomes (0.5, 0, 0, 0.5), as
    // blending over the transparent target leaves it.
    float a = (*c)[3];
    return {(*c)[0] * a, (*c)[1] * a, (*c)[2] * a, a};
  }

  // Checks every pixel against the mirror and returns the number that
  // differ; the first few go to the test log.
  int compare_with_mirror(const Scene& scene, const std::vector<F32x4>& pixels) {
    m::SurfaceData d = mirror_data(scene);
    int bad = 0;
    for (uint32_t py = 0; py < H; ++py) {
      for (uint32_t px = 0; px < W; ++px) {
        // The pixel centre in surface coordinates, measured from the top-left corner with y down.
        // With the surface at x = 8, pixel 20 is at 12.5.
        m::V2 p{static_cast<float>(px) + 0.5f - scene.x, static_cast<float>(py) + 0.5f - scene.y};
        std::array<float, 3> world{static_cast<float>(px) + 0.5f - W / 2.0f, H / 2.0f - static_cast<float>(py) - 0.5f, 0};
        // fwidth as the GPU takes it: fine differences inside the 2 × 2 quad.
        auto distance_at = [&](uint32_t x, uint32_t y) {
          return m::body_distance({static_cast<float>(x) + 0.5f - scene.x, static_cast<float>(y) + 0.5f - scene.y},
                                  d.header);
        };
        // Clearing the low bit finds the first column and row of the pixel's quad. Pixels 12 and
        // 13 both use the difference between 12 and 13, just as the GPU gives both the same
        // horizontal derivative.
        uint32_t qx = px & ~1u, qy = py & ~1u;
        // The sum of the absolute x and y differences is the definition of fwidth. The lower bound
        // keeps the width above zero where the distance is flat.
        float w = std::max(std::abs(distance_at(qx + 1, py) - distance_at(qx, py)) +
                               std::abs(distance_at(px, qy + 1) - distance_at(px, qy)),
                           0.0001f);
        // Only the quad (the surface and its outer margins) is rasterised.
        const F32x4& o = d.header.outer;
        // Outer margins are ordered left, top, right, bottom. A pixel outside them is expected to
        // be empty, so anything drawn there counts as a mismatch.
        bool in_quad = p.x > -o[0] && p.y > -o[1] && p.x < d.header.size_antialias[0] + o[2] &&
                       p.y < d.header.size_antialias[1] + o[3];
        F32x4 e = in_quad ? expected(d, p, world, w) : F32x4{};
        // Shading again with a narrower and a wider anti-aliasing width finds the pixels that
        // depend on it. If either result moves a channel by more than 1/255, the pixel lies on an
        // edge and gets the looser tolerance; flat areas keep the strict one.
        F32x4 lo = in_quad ? expected(d, p, world, w * 0.6f) : F32x4{};
        F32x4 hi = in_quad ? expected(d, p, world, w * 1.6f) : F32x4{};
        bool edge = false;
        for (int k = 0; k < 4; ++k) edge = edge || std::abs(lo[k] - e[k]) > 1 / 255.0f || std::abs(hi[k] - e[k]) > 1 / 255.0f;
        float tolerance = edge ? 0.05f : 1 / 255.0f;
        const F32x4& got = pixels[py * W + px];
        for (int k = 0; k < 4; ++k) {
          if (std::abs(got[k] - e[k]) > tolerance) {
            // Every bad pixel is counted but only the first five are logged, so a wholly wrong
            // image does not flood the output.
            if (++bad <= 5) {
              ADD_FAILURE() << "pixel (" << px << ", " << py << ") channel " << k << ": got " << got[k]
                            << ", mirror " << e[k] << (edge ? " (edge)" : "");
            }
            // Leaves after the first bad channel, so the result counts pixels and not channels.
            break;
          }
        }
      }
    }
    return bad;
  }

  F32x4 at(const std::vector<F32x4>& pixels, uint32_t x, uint32_t y) { return pixels[y * W + x]; }

  DecoratedSurfaceLayouts layouts_;
  ShaderModuleSet shader_;
  // The fixture is built anew for each test, so every test body starts with exactly the one
  // pipeline that SetUp put here.
  SurfacePipelineCache cache_;
  ::gpu::RenderPipelineHandle pipeline_;
};

// Passes when all four channels lie within the tolerance, bounds included, and names the first
// channel that does not.
MATCHER_P2(RgbaNear, expected, tolerance, "") {
  for (int k = 0; k < 4; ++k) {
    if (std::abs(arg[k] - expected[k]) > tolerance) {
      *result_listener << "channel " << k << " is " << arg[k];
      return false;
    }
  }
  return true;
}

TEST_F(SurfaceShaderTest, ShapesMatchTheMirror) {
  struct Case {
    const char* name;
    Scene scene;
  };
  auto smoothing = [](Scene s, float profile) {
    // The corner smoothing profile: zero leaves corners circular, and the tests use +1 and -1 to
    // bend them either way.
    s.header.reserved[0] = profile;
    return s;
  };
  auto no_antialias = [](Scene s) {
    s.header.size_antialias[2] = 0;
    return s;
  };
  auto with_border = [](Scene s, F32x4 widths) {
    s.header.border = widths;
    return s;
  };
  auto with_cutout = [](Scene s, F32x4 geometry, float radius) {
    SurfaceCutout c;
    c.geometry = geometry;
    c.corners_top = {radius, radius, radius, radius};
    c.corners_bottom = c.corners_top;
    s.cutouts.push_back(c);
    s.header.counts[1] = 0;
    // The shader learns of cutouts through this count, so a record that is only pushed to the
    // vector would not be drawn.
    s.header.counts[2] = static_cast<uint32_t>(s.cutouts.size());
    return s;
  };
  // Some cases sit on limits. Radii of 20 on a 40-unit square already form a circle, so the
  // profile must not change it. Radii of 30 need 60 units along sides of 40 and 20, so they have
  // to be reduced to fit.
  std::vector<Case> cases = {
      {"rectangle", surface(40, 30, {solid(RED)})},
      {"rounded rectangle", surface(44, 36, {solid(RED)}, {4, 10, 0, 16})},
      {"circle whatever the profile", smoothing(surface(40, 40, {solid(BLUE)}, {20, 20, 20, 20}), 1)},
      {"oversized radii fitted", surface(40, 20, {solid(BLUE)}, {30, 30, 30, 30})},
      {"smoothing +1", smoothing(surface(44, 44, {solid(RED)}, {16, 16, 16, 16}), 1)},
      {"smoothing -1", smoothing(surface(44, 44, {solid(RED)}, {16, 16, 16, 16}), -1)},
      {"hard edges", no_antialias(surface(40.25f, 30.25f, {solid(RED)}, {8, 8, 8, 8}))},
      {"border", with_border(surface(44, 40, {solid(WHITE)}, {12, 12, 12, 12}, solid(BLUE)), {2, 4, 6, 8})},
      {"cutout", with_cutout(surface(44, 40, {solid(RED)}, {6, 6, 6, 6}), {10, 10, 20, 16}, 5)},
      {"zero-width cutout", with_cutout(surface(44, 40, {solid(RED)}), {10, 10, 0, 16}, 0)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<F32x4> pixels = draw(c.scene);
    EXPECT_EQ(compare_with_mirror(c.scene, pixels), 0);
  }
}

TEST_F(SurfaceShaderTest, PaintsMatchTheMirror) {
  auto with_stops = [](Scene s, std::vector<GradientStop> stops) {
    s.stops = std::move(stops);
    return s;
  };
  // A stop's position is the first component of its second vector; the other three are unused
  // here.
  std::vector<GradientStop> two = {{RED, {0, 0, 0, 0}}, {BLUE, {1, 0, 0, 0}}};
  std::vector<GradientStop> three = {{RED, {0, 0, 0, 0}}, {WHITE, {0.5f, 0, 0, 0}}, {BLUE, {1, 0, 0, 0}}};
  SurfacePaint image;
  image.metadata = {GPU_PAINT_IMAGE, 0, 0, 0};
  image.parameters_0 = {10, 6, 3, 1};
  image.color = {1, 1, 1, 0.75f};
  struct Case {
    const char* name;
    Scene scene;
  } cases[] = {
      {"linear", with_stops(surface(48, 32, {gradient(GPU_PAINT_LINEAR, {0, 0, 48, 0}, 0, 2)}), two)},
      {"radial", with_stops(surface(48, 40, {gradient(GPU_PAINT_RADIAL, {24, 20, 20, 16}, 0, 3)}), three)},
      {"conic", with_stops(surface(48, 48, {gradient(GPU_PAINT_CONIC, {24, 24, 0.5f, 0}, 0, 3)}), three)},
      {"image tile", surface(45, 33, {image})},
      {"stacked fills", surface(40, 30, {solid(RED), solid({0, 0, 1, 0.5f})})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<F32x4> pixels = draw(c.scene);
    EXPECT_EQ(compare_with_mirror(c.scene, pixels), 0);
  }

  // Worked by hand: a linear gradient red → blue across 48 units at a
  // quarter of the way is (0.75, 0, 0.25); pixel centre x = 12 lies at t = 0.25.
  Scene linear = cases[0].scene;
  std::vector<F32x4> pixels = draw(linear);
  // Pixel 12 has its centre at 12.5, so t is 12.5 / 48, about 0.2604, and not exactly 0.25. The
  // 0.5 / 48 terms make up that half pixel: red is about 0.7396 and blue about 0.2604.
  EXPECT_THAT(at(pixels, 8 + 12, 20), RgbaNear(F32x4{0.75f - 0.5f / 48, 0, 0.25f + 0.5f / 48, 1}, 1 / 255.0f));
}

TEST_F(SurfaceShaderTest, PointersMatchTheMirrorOnEverySide) {
  // Sides are numbered 1 top, 2 right, 3 bottom and 4 left; zero means no pointer.
  for (uint32_t side = 1; side <= 4; ++side) {
    SCOPED_TRACE("side " + std::to_string(side));
    Scene s = surface(32, 28, {solid(RED)}, {4, 4, 4, 4});
    // Starting at 16 leaves room for the 8-unit pointer on each side: on the right it ends at 16 +
    // 32 + 8 = 56, within the 64 pixels.
    s.x = 16;
    s.y = 16;
    float length = 8;
    s.header.size_antialias[3] = length;
    s.header.counts[3] = side;
    // The third value is the pointer's centre along its side: 16 is half the width for top and
    // bottom, 14 half the height for left and right.
    s.header.reserved = {0, 2, side % 2 == 1 ? 16.0f : 14.0f, 10};
    float outer[4] = {0, 0, 0, 0};
    // Turns the side number into the margin order left, top, right, bottom. Without this margin
    // the quad would end at the body and cut the pointer off.
    outer[side == 4 ? 0 : side == 1 ? 1 : side == 2 ? 2 : 3] = length;
    s.header.outer = {outer[0], outer[1], outer[2], outer[3]};
    std::vector<F32x4> pixels = draw(s);
    EXPECT_EQ(compare_with_mirror(s, pixels), 0);
    // The tip region, 5 units out from the side's middle, is covered.
    uint32_t tx = side == 2 ? 16 + 32 + 4 : side == 4 ? 16 - 5 : 16 + 16;
    // The offsets are -5 towards the left and top but +4 towards the right and bottom because a
    // pixel's centre lies half a unit past its index. Either way the sample is 4.5 units out from
    // the side.
    uint32_t ty = side == 1 ? 16 - 5 : side == 3 ? 16 + 28 + 4 : 16 + 14;
    EXPECT_GT(at(pixels, tx, ty)[3], 0.5f);
  }
}

TEST_F(SurfaceShaderTest, ShadowsMatchTheMirror) {
  auto shadow = [](F32x4 geometry, F32x4 color, uint32_t inset) {
    SurfaceShadow s;
    s.geometry = geometry;
    s.color = color;
    s.metadata = {inset, 0, 0, 0};
    return s;
  };
  struct Case {
    const char* name;
    std::vector<SurfaceShadow> shadows;
  } cases[] = {
      {"drop", {shadow({3, 4, 4, 0}, {0, 0, 0, 0.6f}, 0)}},
      {"drop with spread", {shadow({0, 0, 2, 3}, {0.2f, 0.4f, 1, 0.8f}, 0)}},
      {"spread too negative", {shadow({0, 0, 2, -40}, {0, 0, 0, 1}, 0)}},
      {"inset", {shadow({2, 2, 6, 1}, {0, 0, 0, 0.7f}, 1)}},
      {"drop and inset", {shadow({-2, 3, 3, 0}, {0, 0, 0, 0.5f}, 0), shadow({0, 0, 4, 0}, {1, 1, 0, 0.5f}, 1)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s = surface(32, 28, {solid({0.9f, 0.9f, 0.9f, 1})}, {6, 6, 6, 6});
    // Placed so that the widest margins still fit the target: the first drop shadow reaches 16 +
    // 32 + 15 = 63 in x and 18 + 28 + 16 = 62 in y.
    s.x = 16;
    s.y = 18;
    set_shadows(s, c.shadows);
    std::vector<F32x4> pixels = draw(s);
    EXPECT_EQ(compare_with_mirror(s, pixels), 0);
  }
}

TEST_F(SurfaceShaderTest, ClipDiscardsOutsideUnlessShadowsIgnoreIt) {
  SurfaceShadow drop;
  drop.geometry = {0, 6, 3, 0};
  drop.color = {0, 0, 0, 0.8f};
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "shadows ignore the clip" : "shadows follow the clip");
    // The body covers rows 12 to 35 and the clip below keeps rows 0 to 29, so rows 30 to 35 are
    // body that the clip removes.
    Scene s = surface(32, 24, {solid(RED)});
    s.x = 16;
    s.y = 12;
    s.opacity = 0.5f;
    set_shadows(s, {drop});
    s.clips = {clip_rect(0, 0, 64, 30)};
    // Combined with OR because the same field also holds the pointer side in its low bits.
    if (ignore) s.header.counts[3] |= SHADOWS_IGNORE_CLIP;
    std::vector<F32x4> pixels = draw(s);
    EXPECT_EQ(compare_with_mirror(s, pixels), 0);
    // Inside the clip: the fill at half opacity.
    EXPECT_THAT(at(pixels, 32, 20), RgbaNear(F32x4{0.5f, 0, 0, 0.5f}, 1 / 255.0f));
    // Below the clip, inside the body: never the fill; the shadow alone
    // (with the instance opacity) when shadows ignore the clip.
    F32x4 below = at(pixels, 32, 33);
    // The shadow is black, so any red at all in this pixel would have to come from the fill. That
    // is why the comparison is exact.
    EXPECT_EQ(below[0], 0.0f);
    if (ignore) {
      EXPECT_GT(below[3], 0.0f);
    } else {
      EXPECT_EQ(below[3], 0.0f);
    }
  }
}

TEST_F(SurfaceShaderTest, CircleIsExactAndHardEdgesAreAllOrNothing) {
  // Radii of half the side with smoothing 1 are still a circle: a pixel just
  // outside the circle at 45° (inside a squircle) stays empty.
  Scene circle = surface(40, 40, {solid(BLUE)}, {20, 20, 20, 20});
  circle.header.reserved[0] = 1;
  std::vector<F32x4> pixels = draw(circle);
  // Centre (28, 28); (28 + 16.5, 28 - 16.5) lies 23.3 from the centre.
  EXPECT_EQ(at(pixels, 44, 11)[3], 0.0f);
  EXPECT_THAT(at(pixels, 28, 28), RgbaNear(F32x4{0, 0, 1, 1}, 1 / 255.0f));

  // Without anti-aliasing, coverage is all or nothing: every pixel is the
  // fill or empty, also along the rounded corners.
  Scene hard = surface(20.25f, 16.25f, {solid(RED)}, {6, 6, 6, 6});
  hard.header.size_antialias[2] = 0;
  pixels = draw(hard);
  int covered = 0;
  for (const F32x4& px : pixels) {
    // Exact comparison works because the fill is opaque and both 0 and 1 have exact half-float
    // forms.
    EXPECT_TRUE(px[3] == 0.0f || px[3] == 1.0f) << px[3];
    covered += px[3] == 1.0f ? 1 : 0;
  }
  // Loose bounds around the expected area: 20.25 × 16.25 less the four rounded corners is about
  // 298 pixels, between 192 and 357.
  EXPECT_GT(covered, 16 * 12);
  EXPECT_LT(covered, 21 * 17);
}

// A pipeline built for only the features a surface uses draws it as the
// pipeline with every feature does; each case needs a different feature.
TEST_F(SurfaceShaderTest, PipelinesForTheSurfaceFeaturesDrawAsTheFullPipeline) {
  namespace f = surface_feature;
  const auto shadow = [](F32x4 geometry, uint32_t inset) {
    SurfaceShadow sh;
    sh.geometry = geometry;
    sh.color = {0, 0, 0, 0.6f};
    sh.metadata = {inset, 0, 0, 0};
    return sh;
  };
  struct Case {
    const char* name;
    Scene scene;
    uint32_t features;
  };
  std::vector<Case> cases;
  cases.push_back({"plain rounded", surface(40, 30, {solid(RED)}, {6, 6, 6, 6}), 0});
  cases.push_back({"two fills", surface(40, 30, {solid(RED), solid({0, 0, 1, 0.5f})}, {6, 6, 6, 6}),
                   f::MULTIPLE_FILLS});
  Scene unfilled = surface(40, 30, {}, {6, 6, 6, 6});
  unfilled.x = 16;
  unfilled.y = 18;
  // With no fills the paint list holds only the transparent border paint, so the drop shadow is
  // the one feature the surface should report.
  set_shadows(unfilled, {shadow({3, 4, 4, 0}, 0)});
  cases.push_back({"a shadow without fills", unfilled, f::DROP_SHADOWS});
  Scene smoothed = surface(44, 44, {solid(RED)}, {16, 16, 16, 16});
  smoothed.header.reserved[0] = -1;
  cases.push_back({"smoothed corners", smoothed, f::SMOOTHED_CORNERS});
  Scene bordered = surface(44, 40, {solid(WHITE)}, {12, 12, 12, 12}, solid(BLUE));
  bordered.header.border = {2, 4, 6, 8};
  cases.push_back({"border", bordered, f::EDGES});
  Scene pointer = surface(32, 28, {solid(RED)}, {4, 4, 4, 4});
  pointer.x = pointer.y = 16;
  pointer.header.size_antialias[3] = 8;
  // The pointer side shares this field with the clip flag. The flag is set to show that it neither
  // hides the side nor adds a feature by itself.
  pointer.header.counts[3] = 3 | SHADOWS_IGNORE_CLIP;
  pointer.header.reserved = {0, 2, 16, 10};
  pointer.header.outer = {0, 0, 0, 8};
  cases.push_back({"pointer", pointer, f::EDGES});
  Scene cutout = surface(44, 40, {solid(RED)}, {6, 6, 6, 6});
  SurfaceCutout hole;
  hole.geometry = {10, 10, 20, 16};
  hole.corners_top = hole.corners_bottom = {5, 5, 5, 5};
  cutout.cutouts = {hole};
  cutout.header.counts[2] = 1;
  cases.push_back({"cutout", cutout, f::CUTOUTS});
  Scene linear = surface(48, 32, {gradient(GPU_PAINT_LINEAR, {0, 0, 48, 0}, 0, 2)});
  linear.stops = {{RED, {0, 0, 0, 0}}, {BLUE, {1, 0, 0, 0}}};
  cases.push_back({"gradient fill", linear, f::PATTERN_PAINTS});
  SurfacePaint image;
  image.metadata = {GPU_PAINT_IMAGE, 0, 0, 0};
  image.parameters_0 = {10, 6, 3, 1};
  image.color = {1, 1, 1, 0.75f};
  // The pattern is in the border paint and the fill is solid, so PATTERN_PAINTS is reported only
  // if the border paint is examined too.
  Scene image_border = surface(45, 33, {solid(WHITE)}, {}, image);
  image_border.header.border = {3, 3, 3, 3};
  cases.push_back({"image border", image_border, f::EDGES | f::PATTERN_PAINTS});
  Scene drop = surface(32, 28, {solid({0.9f, 0.9f, 0.9f, 1})}, {6, 6, 6, 6});
  drop.x = 16;
  drop.y = 18;
  set_shadows(drop, {shadow({3, 4, 4, 0}, 0)});
  cases.push_back({"drop shadow", drop, f::DROP_SHADOWS});
  Scene inset = drop;
  // The scene is a copy of the drop shadow case. set_shadows replaces its list and brings the
  // outer margins back to zero, so no trace of the drop shadow remains.
  set_shadows(inset, {shadow({2, 2, 6, 1}, 1)});
  cases.push_back({"inset shadow", inset, f::INSET_SHADOWS});
  Scene clipped = surface(32, 24, {solid(RED)});
  clipped.x = 16;
  clipped.y = 12;
  clipped.clips = {clip_rect(0, 0, 64, 30)};
  cases.push_back({"clip", clipped, f::CLIPS});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene& scene = c.scene;
    const uint32_t features = surface_features(scene.header, scene.paints, scene.shadows, scene.clips.size());
    // Equality catches errors both ways: a missing feature would leave part of the surface
    // undrawn, and an extra one would select a broader pipeline than needed without changing any
    // pixel.
    EXPECT_EQ(features, c.features);
    auto pipeline =
        get_surface_pipeline(cache_, device(), layouts_, shader_, {TextureFormat::Rgba16Float, 1, 0, features});
    ASSERT_TRUE(pipeline) << pipeline.error();
    std::vector<F32x4> full = draw(scene);
    std::vector<F32x4> narrow = draw(scene, *pipeline);
    int different = 0;
    for (size_t i = 0; i < full.size(); ++i) {
      // The counter goes up only when the match fails, because && stops early otherwise. All
      // differing pixels are counted and the first three reported.
      if (!testing::Value(narrow[i], RgbaNear(full[i], 1 / 255.0f)) && ++different <= 3) {
        ADD_FAILURE() << "pixel " << i % W << ", " << i / W;
      }
    }
    EXPECT_EQ(different, 0);
  }
}

TEST_F(SurfaceShaderTest, PipelinesAreCachedByKey) {
  auto again = get_surface_pipeline(cache_, device(), layouts_, shader_, {TextureFormat::Rgba16Float, 1, 0});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, pipeline_);
  auto biased = get_surface_pipeline(cache_, device(), layouts_, shader_, {TextureFormat::Rgba16Float, 1, 7});
  ASSERT_TRUE(biased) << biased.error();
  EXPECT_NE(*biased, pipeline_);
  // One entry from SetUp and one for the changed key; the repeated request added nothing.
  EXPECT_EQ(cache_.size(), 2u);
}

// Expected conversion: NaN becomes 0, values beyond the int32 range stop at its ends, and
// fractions are cut towards zero, so -4.5 gives -4 and not -5. A plain cast would be undefined
// behaviour for NaN and for 3e9.
TEST(SurfacePipelineKeyTest, DepthBiasFromFloat) {
  struct Case {
    float bias;
    int32_t expected;
  } cases[] = {{0, 0}, {NAN, 0}, {3e9f, 2147483647}, {-3e9f, -2147483647 - 1}, {12.9f, 12}, {-4.5f, -4}};
  for (const Case& c : cases) EXPECT_EQ(depth_bias_from_float(c.bias), c.expected) << c.bias;
}

// An effect program: the surface's shape with the program's own paint, and
// the inherited clip.
constexpr std::string_view GREEN_EFFECT = R"glsl(
layout(location = 0) out vec4 effect_color;
void green_fragment() {
  vec4 shaded = shade_surface_with_paint_override(1.0, vec4(0.0, 1.0, 0.0, 1.0));
  if (shaded.a <= 0.0 || outside_shader_clip(in_instance_index, in_world_position)) discard;
  effect_color = shaded;
}
)glsl";

TEST_F(SurfaceShaderTest, EffectProgramCompiledAtRunTimePaintsTheSurface) {
  plan::ReactiveShaderProgram program;
  program.id = 41;
  program.surface_code = GREEN_EFFECT;
  program.surface_fragment_entry = "green_fragment";
  SurfaceEffectCache cache;
  auto pipeline = prepare_surface_effect(cache, device(), layouts_, shader_, program, {TextureFormat::Rgba16Float, 1, 0});
  ASSERT_TRUE(pipeline) << pipeline.error();
  auto again = prepare_surface_effect(cache, device(), layouts_, shader_, program, {TextureFormat::Rgba16Float, 1, 0});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *pipeline);
  // The second request reused the compiled module as well as the pipeline.
  EXPECT_EQ(cache.modules.size(), 1u);

  // The surface's own fill is red; the effect paints it green, keeping its
  // rounded shape, its border and its clip.
  Scene s = surface(40, 30, {solid(RED)}, {8, 8, 8, 8}, solid(BLUE));
  s.header.border = {4, 4, 4, 4};
  s.clips = {clip_rect(0, 0, 64, 30)};
  // The program's resources are stored under its id, 41, and their bind group goes to slot 2 of
  // the draw.
  std::vector<F32x4> pixels = draw(s, *pipeline, cache.resources.at(41).group);
  EXPECT_THAT(at(pixels, 28, 20), RgbaNear(F32x4{0, 1, 0, 1}, 1 / 255.0f));
  // Row 9 has its centre 1.5 units below the top edge, inside the 4-unit border, so the blue
  // border paint must survive the override.
  EXPECT_THAT(at(pixels, 28, 9), RgbaNear(F32x4{0, 0, 1, 1}, 1 / 255.0f));  // border
  // This pixel's centre is 7.5 units in each axis from the corner's centre, about 10.6 away, which
  // is well beyond the radius of 8.
  EXPECT_EQ(at(pixels, 8, 8)[3], 0.0f);                                     // rounded corner
  EXPECT_EQ(at(pixels, 28, 33)[3], 0.0f);                                   // clipped
}

TEST_F(SurfaceShaderTest, EffectProgramDefects) {
  plan::ReactiveShaderProgram overlapping;
  overlapping.id = 7;
  overlapping.surface_code = GREEN_EFFECT;
  overlapping.surface_fragment_entry = "green_fragment";
  // The two textures differ only in their third value, 0 against 2, and share the rest, so they
  // claim the same binding.
  overlapping.textures = {{{}, "png", 0, 1, 0}, {{}, "png", 2, 1, 0}};
  SurfaceEffectCache cache;
  // Overlapping bindings are a programming error and panic, while the source that does not compile
  // below comes back as an ordinary error the caller can handle.
  QUON_EXPECT_PANIC(
      (void)prepare_surface_effect(cache, device(), layouts_, shader_, overlapping, {TextureFormat::Rgba16Float, 1, 0}),
      "reactive shader program 7 has overlapping resource bindings");

  plan::ReactiveShaderProgram broken;
  broken.id = 8;
  broken.surface_code = "void broken_fragment() { undefined_call(); }";
  broken.surface_fragment_entry = "broken_fragment";
  auto r = prepare_surface_effect(cache, device(), layouts_, shader_, broken, {TextureFormat::Rgba16Float, 1, 0});
  ASSERT_FALSE(r);
  // The message must name the program's id, so that a failure can be traced to its shader when
  // several are in use.
  EXPECT_THAT(r.error(), ::testing::HasSubstr("reactive shader program 8"));
}

}  // namespace
}  // namespace reactive_render::gpu
