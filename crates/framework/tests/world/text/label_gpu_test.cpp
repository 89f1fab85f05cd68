// A native label's glyph mesh and atlas, made by the text facility, drawn by
// the renderer into the offscreen target on lavapipe: ink only inside the
// glyph quads, every visible glyph inked, the styled colour reaching the
// pixels (every inked pixel a blend of that colour over the clear colour),
// and an ink box the size of HarfBuzz's own rendering of the same text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../scene_app.hpp"
#include "image_codec/decode.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::world::text {
namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;

constexpr uint32_t W = 160, H = 48;
const rr::plan::AssetKey MESH = rr::plan::AssetKey(sp::AssetIndex{1, 0});
const rr::plan::AssetKey IMAGE = rr::plan::AssetKey(sp::AssetIndex{2, 0});

float linear_of(uint8_t byte) {
  const float s = byte / 255.0f;
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(s * 255.0f));
}

struct PixelBox {
  int x0, y0, x1, y1;  // inclusive-exclusive, in target pixels
  bool contains(int x, int y, int margin) const {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
  }
};

class LabelGpuTest : public ::testing::Test {
 protected:
  // A fresh runtime for each drawing: the renderer keeps uploaded assets by
  // key and revision, and every drawing here starts a new plan at revision 0.
  void start_gpu() {
    rt_.reset();
    rr::gpu::ReactiveGpuSettings settings;
    settings.width = W;
    settings.height = H;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = 0;
    auto rt = rr::gpu::initialize_gpu(settings, metrics_, rr::testing::validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error();
    rt_ = std::make_unique<rr::gpu::GpuRuntime>(std::move(*rt));
  }

  void TearDown() override {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  // Lays the label out and meshes it in a scene app, then draws its mesh
  // and atlas as one blended, unlit draw with the mesh's bounding box
  // centred on the target (one world unit per pixel, y up).
  rr::gpu::CapturedFrame draw_label(NativeLabel label, std::array<float, 3> clear) {
    start_gpu();
    if (!rt_) return {};
    testing::SceneApp app;
    const ecs::Entity e = app.with_commands([&](ecs::Commands& cmd) { return std::move(label).spawn(cmd); });
    app.update();
    const sp::Mesh* mesh = app.world().resource<sp::Assets<sp::Mesh>>().get(app.get<sp::Mesh3d>(e).mesh.id());
    const sp::Image* atlas = app.world().resource<sp::Assets<sp::Image>>().get(app.get<Text3dAtlas>(e).image.id());
    EXPECT_NE(mesh, nullptr);
    EXPECT_NE(atlas, nullptr);
    if (!mesh || !atlas) return {};

    rr::plan::ExtractedMesh extracted = rr::plan::ExtractedMesh::from_mesh(*mesh);
    float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (const auto& p : extracted.positions) {
      lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]);
      lo_y = std::min(lo_y, p[1]), hi_y = std::max(hi_y, p[1]);
    }
    // Whole-pixel offset so that texels land on pixels as the atlas has them.
    const float dx = std::round(-(lo_x + hi_x) / 2), dy = std::round(-(lo_y + hi_y) / 2);
    // Each quad (four vertices) as a box in target pixels, y down.
    quads_.clear();
    glyphs_.clear();
    for (size_t v = 0; v + 3 < extracted.positions.size(); v += 4) {
      float qx0 = INFINITY, qy0 = INFINITY, qx1 = -INFINITY, qy1 = -INFINITY;
      for (size_t k = v; k < v + 4; ++k) {
        const float px = extracted.positions[k][0] + dx + W / 2.0f;
        const float py = H / 2.0f - (extracted.positions[k][1] + dy);
        qx0 = std::min(qx0, px), qx1 = std::max(qx1, px), qy0 = std::min(qy0, py), qy1 = std::max(qy1, py);
      }
      quads_.push_back({static_cast<int>(std::floor(qx0)), static_cast<int>(std::floor(qy0)),
                        static_cast<int>(std::ceil(qx1)), static_cast<int>(std::ceil(qy1))});
      GlyphQuad g{qx0, qy0, qx1, qy1, 0, 0, 0, 0, extracted.colors[v]};
      for (size_t k = v; k < v + 4; ++k) {
        const float px = extracted.positions[k][0] + dx + W / 2.0f;
        const float py = H / 2.0f - (extracted.positions[k][1] + dy);
        (px == qx0 ? g.u0 : g.u1) = extracted.uv0[k][0];
        (py == qy0 ? g.v0 : g.v1) = extracted.uv0[k][1];
      }
      glyphs_.push_back(g);
    }
    atlas_ = *atlas;

    ecs::World world;
    world.init_resource<rr::plan::GpuWritePlan>();
    world.init_resource<rr::plan::RetainedFramePlan>();
    world.init_resource<rr::external::ReactiveExternalImages>();
    rr::plan::PreparedView view;
    view.clear_color = rr::plan::Vec4{clear[0], clear[1], clear[2], 1};
    view.msaa_samples = 1;
    rr::plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {rr::plan::Vec4{2.0f / W, 0, 0, 0}, rr::plan::Vec4{0, 2.0f / H, 0, 0},
                                    rr::plan::Vec4{0, 0, 0, 0}, rr::plan::Vec4{0, 0, 0.5f, 1}};
    const ecs::Entity v = world.spawn(std::move(view), std::move(uniform));
    auto writes = world.resource_mut<rr::plan::GpuWritePlan>();
    writes->view_slots[v] = {0, 1};
    writes->next_view_slot = 1;
    writes->view_uniform_writes.push_back({v, 0, 112});
    world.resource_mut<rr::plan::RetainedFramePlan>()->views = {v};

    rr::plan::ExtractedMeshAssets meshes;
    meshes.meshes[MESH] = std::move(extracted);
    world.insert_resource(std::move(meshes));
    writes->mesh_geometry_uploads.push_back({MESH, 0});
    rr::plan::ExtractedImageAssets images;
    EXPECT_TRUE(images.update(IMAGE, *atlas));
    world.insert_resource(std::move(images));
    writes->image_uploads.push_back({IMAGE, 0});

    rr::plan::PreparedInstanceProperties p;
    p.color = {1, 1, 1, 1};
    p.world_from_local.cols[3] = {dx, dy, 0, 1};
    rr::plan::PreparedSurfaceInstanceProperties s;
    s.alpha_mode = 2;
    const ecs::Entity inst = world.spawn(std::move(p), std::move(s));
    writes->instance_slots[inst] = {0, 1};
    writes->next_instance_slot = 1;
    writes->instance_writes.push_back({inst, 0, 176});
    writes->surface_instance_writes.push_back({inst, 0, 64});
    rr::plan::RetainedDraw draw;
    draw.view = v;
    draw.instance = inst;
    draw.mesh = rr::plan::MeshId(MESH);
    draw.textures[0] = rr::plan::ImageId(IMAGE);
    draw.alpha_mode = 2;
    world.resource_mut<rr::plan::RetainedFramePlan>()->draws.push_back(draw);

    rr::gpu::encode_frame(*rt_, world, metrics_);
    auto captured = rr::gpu::capture_offscreen_frame(*rt_);
    EXPECT_TRUE(captured) << captured.error();
    return captured ? *captured : rr::gpu::CapturedFrame{};
  }

  std::shared_ptr<rr::testing::ValidationMessages> validation_ =
      std::make_shared<rr::testing::ValidationMessages>();
  rr::gpu::ReactiveGpuMetrics metrics_;
  std::unique_ptr<rr::gpu::GpuRuntime> rt_;
  std::vector<PixelBox> quads_;

  // The last label's quads in target pixels (y down) with their texture
  // corners and vertex colour, and its atlas: enough to composite it on the CPU.
  struct GlyphQuad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    std::array<float, 4> colour;
  };
  std::vector<GlyphQuad> glyphs_;
  sp::Image atlas_;

  // Every quad blended in draw order over `clear`, sampling the atlas texel
  // under each pixel centre.
  std::array<float, 3> composite(uint32_t x, uint32_t y, std::array<float, 3> clear) const {
    std::array<float, 3> out = clear;
    const float cx = x + 0.5f, cy = y + 0.5f;
    const uint32_t aw = atlas_.texture.size.width, ah = atlas_.texture.size.height;
    for (const GlyphQuad& g : glyphs_) {
      if (cx < g.x0 || cx >= g.x1 || cy < g.y0 || cy >= g.y1) continue;
      const float u = g.u0 + (cx - g.x0) / (g.x1 - g.x0) * (g.u1 - g.u0);
      const float v = g.v0 + (cy - g.y0) / (g.y1 - g.y0) * (g.v1 - g.v0);
      const uint32_t tx = std::min(aw - 1, static_cast<uint32_t>(std::floor(u * aw)));
      const uint32_t ty = std::min(ah - 1, static_cast<uint32_t>(std::floor(v * ah)));
      const uint8_t* t = &(*atlas_.data)[(size_t{ty} * aw + tx) * 4];
      const float a = t[3] / 255.0f * g.colour[3];
      for (size_t ch = 0; ch < 3; ++ch) out[ch] = linear_of(t[ch]) * g.colour[ch] * a + out[ch] * (1 - a);
    }
    return out;
  }
};

TEST_F(LabelGpuTest, GlyphsAreInkedInsideTheirQuadsInTheStyledColour) {
  struct Case {
    const char* what;
    std::array<float, 3> colour;  // linear
    std::array<float, 3> clear;   // linear
  };
  const Case cases[] = {
      {"orange on black", {1.0f, 0.5f, 0.0f}, {0, 0, 0}},
      {"white on dark blue", {1, 1, 1}, {0, 0, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const rr::gpu::CapturedFrame f =
        draw_label(NativeLabel("Quon Call")
                       .set_family("DejaVu Sans")
                       .set_font_size(24.0F)
                       .set_color(sp::Color::rgb(c.colour[0], c.colour[1], c.colour[2])),
                   c.clear);
    ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
    ASSERT_EQ(quads_.size(), 8u) << "one quad per visible glyph";

    std::vector<uint32_t> ink_per_quad(quads_.size(), 0);
    uint32_t full = 0;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const uint8_t* px = &f.pixels[(size_t{y} * W + x) * 4];
        bool inked = false;
        for (size_t ch = 0; ch < 3; ++ch) inked |= std::abs(px[ch] - srgb_byte(c.clear[ch])) > 2;
        const bool in_a_quad = std::any_of(quads_.begin(), quads_.end(), [&](const PixelBox& q) {
          return q.contains(static_cast<int>(x), static_cast<int>(y), 1);
        });
        if (!inked) continue;
        ASSERT_TRUE(in_a_quad) << "ink outside every glyph quad at " << x << "," << y;
        for (size_t q = 0; q < quads_.size(); ++q) ink_per_quad[q] += quads_[q].contains(x, y, 0);

        // The pixel is the styled colour blended over the clear colour by
        // one coverage value: solve it from the channel that moves most.
        size_t k = 0;
        for (size_t ch = 1; ch < 3; ++ch) {
          if (std::abs(c.colour[ch] - c.clear[ch]) > std::abs(c.colour[k] - c.clear[k])) k = ch;
        }
        const float a = (linear_of(px[k]) - c.clear[k]) / (c.colour[k] - c.clear[k]);
        for (size_t ch = 0; ch < 3; ++ch) {
          const float expected = c.colour[ch] * a + c.clear[ch] * (1 - a);
          EXPECT_NEAR(px[ch], srgb_byte(expected), 3) << "at " << x << "," << y << " channel " << ch << " pixel " << int{px[0]} << ","
                                                << int{px[1]} << "," << int{px[2]};
        }
        full += a > 0.98f;
      }
    }
    for (size_t q = 0; q < quads_.size(); ++q) EXPECT_GT(ink_per_quad[q], 10u) << "glyph quad " << q;
    // Stems of 24 px glyphs are fully covered somewhere.
    EXPECT_GT(full, 20u);
  }
}

TEST_F(LabelGpuTest, MatchesACpuCompositeOfItsAtlasQuads) {
  const std::array<float, 3> clear = {0.05f, 0.1f, 0.3f};
  const rr::gpu::CapturedFrame f = draw_label(
      NativeLabel("Quon Call").set_family("DejaVu Sans").set_font_size(24.0F).set_color(sp::Color::rgb(1, 0.6f, 0.1f)),
      clear);
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  uint32_t mismatches = 0;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const std::array<float, 3> expected = composite(x, y, clear);
      for (size_t ch = 0; ch < 3; ++ch) {
        const int got = f.pixels[(size_t{y} * W + x) * 4 + ch];
        if (std::abs(got - srgb_byte(expected[ch])) > 2 && mismatches++ < 10) {
          ADD_FAILURE() << "at " << x << "," << y << " channel " << ch << ": " << got << " vs "
                        << int{srgb_byte(expected[ch])};
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Width and height of the box around every pixel whose brightest channel
// exceeds `threshold`; {0, 0} without ink.
std::pair<int, int> ink_size(const std::vector<uint8_t>& rgba, uint32_t width, uint8_t threshold) {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) <= threshold) continue;
    const int x = static_cast<int>((i / 4) % width), y = static_cast<int>((i / 4) / width);
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  if (x1 < 0) return {0, 0};
  return {x1 - x0 + 1, y1 - y0 + 1};
}

// The same text, font and size rendered by HarfBuzz's own viewer, white on
// black: the two ink boxes agree within a pixel.
TEST_F(LabelGpuTest, InkBoxMatchesHarfBuzzView) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(std::filesystem::exists(font));
  const std::filesystem::path png =
      std::filesystem::temp_directory_path() / ("label-gpu-hb-view-" + std::to_string(::getpid()) + ".png");
  const std::string command = "hb-view --font-file=" + font + " --font-size=24 --background=000000 " +
                              "--foreground=ffffff --output-format=png --output-file=" + png.string() +
                              " 'Quon Call'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(png, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(png);
  auto reference = image_codec::decode_pixels(bytes);
  ASSERT_TRUE(reference) << reference.error();

  const rr::gpu::CapturedFrame f = draw_label(
      NativeLabel("Quon Call").set_family("DejaVu Sans").set_font_size(24.0F).set_color(sp::Color::white()), {0, 0, 0});
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  for (uint8_t threshold : {uint8_t{32}, uint8_t{128}}) {
    SCOPED_TRACE(threshold);
    const auto [ref_w, ref_h] = ink_size(reference->rgba, reference->width, threshold);
    const auto [got_w, got_h] = ink_size(f.pixels, f.width, threshold);
    EXPECT_GT(ref_w, 60);
    EXPECT_NEAR(got_w, ref_w, 1);
    EXPECT_NEAR(got_h, ref_h, 1);
  }
}

}  // namespace
}  // namespace vorla_framework::world::text
