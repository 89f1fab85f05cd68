// Backdrop blurs in the frame: which blurs register their targets (chained
// and shared targets, unusable and missing sources, levels beyond the
// chain), when chains are rebuilt and recorded and when the
// "reactive-backdrop-blur" encoder is submitted, on the recording backend;
// then a glass surface over a sharp pattern on lavapipe.

#include <gmock/gmock.h>

#include <algorithm>
#include <bit>

#include "gpu/recording.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plan/surface_pack.hpp"
#include "support/validated_gpu.hpp"
#include "support/decorated_surface.hpp"

namespace reactive_render::gpu {
namespace {

using ImageFormat = ecs::std_plugins::TextureFormat;
using backdrop::ReactiveBackdropBlur;

plan::AssetKey key(uint32_t n) { return plan::AssetKey(ecs::std_plugins::AssetIndex{n, 1}); }
backdrop::ImageHandle handle(uint32_t n) { return backdrop::ImageHandle::weak(ecs::std_plugins::AssetIndex{n, 1}); }

ReactiveBackdropBlur blur(uint32_t source, uint32_t target, uint8_t level = 0, float radius = 1.0f) {
  return {handle(source), handle(target), std::bit_cast<uint32_t>(radius), 0, level};
}

class BackdropBlurFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device_}, false);
    ASSERT_TRUE(made) << made.error().message;
    rt_ = std::make_unique<GpuRuntime>(std::move(*made));
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();
    world_.init_resource<plan::ExtractedImageAssets>();
    world_.init_resource<external::ReactiveExternalImages>();
    world_.init_resource<backdrop::ExtractedBackdropBlurs>();
  }

  // An RGBA8 image asset of w × h, uploaded by the next frame.
  void upload(uint32_t id, uint32_t w, uint32_t h) {
    plan::ExtractedImage image;
    image.format = ImageFormat::Rgba8Unorm;
    image.width = w;
    image.height = h;
    image.data.assign(size_t{w} * h * 4, 0x40);
    world_.resource_mut<plan::ExtractedImageAssets>()->images[key(id)] = std::move(image);
    world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key(id), 0});
  }

  void set_blurs(std::vector<ReactiveBackdropBlur> list) {
    world_.resource_mut<backdrop::ExtractedBackdropBlurs>()->blurs = std::move(list);
  }

  struct Frame {
    FrameReport report;
    size_t submissions = 0;
  };
  Frame frame() {
    device_->clear_calls();
    Frame f{encode_frame(*rt_, world_, metrics_), 0};
    for (const std::string& call : device_->calls()) f.submissions += call.starts_with("submit ");
    world_.increment_change_tick();
    if (!world_.get_resource<plan::GpuWritePlan>()->image_uploads.empty()) {
      world_.resource_mut<plan::GpuWritePlan>()->image_uploads.clear();
      world_.increment_change_tick();
    }
    return f;
  }

  // The view a registered target samples, or none.
  std::optional<::gpu::TextureViewHandle> target_view(uint32_t id) const {
    auto it = rt_->images.image_textures.find(key(id));
    if (it == rt_->images.image_textures.end()) return std::nullopt;
    return it->second.view;
  }

  bool invalidated(uint32_t id) const {
    return std::any_of(rt_->images.invalidations.begin(), rt_->images.invalidations.end(),
                       [&](const ImageInvalidation& inv) { return inv.id == key(id); });
  }

  std::shared_ptr<::gpu::recording::RecordingDevice> device_ = ::gpu::recording::create_device();
  std::unique_ptr<GpuRuntime> rt_;
  ecs::World world_;
  ReactiveGpuMetrics metrics_;
};

TEST_F(BackdropBlurFrameTest, OnlyValidBlursWithUsableSourcesRegisterTheirTargets) {
  upload(1, 16, 8);
  upload(2, 16, 8);
  // An external image in a format that cannot be filtered.
  external::ExternalImage depthlike;
  depthlike.texture_desc = {"r32", {4, 4, 1}, 1, 1, ::gpu::TextureDimension::D2, ::gpu::TextureFormat::R32Float,
                            ::gpu::texture_usage::TEXTURE_BINDING};
  depthlike.texture = *device_->create_texture(depthlike.texture_desc);
  depthlike.view = *device_->create_texture_view(depthlike.texture, {});
  depthlike.sampler = *device_->create_sampler({});
  depthlike.texture_id = 1;
  world_.resource_mut<external::ReactiveExternalImages>()->insert(key(3), depthlike);
  // No blur at all: nothing is built or recorded, the frame submits once.
  const Frame quiet = frame();
  EXPECT_EQ(quiet.report.backdrop.chains_built, 0u);
  EXPECT_FALSE(quiet.report.backdrop.submitted);
  EXPECT_EQ(quiet.submissions, 1u);
  EXPECT_TRUE(rt_->backdrop_blurs.chains.empty());

  struct Shown {
    uint32_t target;
    size_t level;  // of the chain of source 1 or 2 it shows
  };
  struct Case {
    const char* what;
    std::vector<ReactiveBackdropBlur> blurs;
    std::vector<Shown> registered;
    std::vector<size_t> chain_levels;  // per chain, in key order
  };
  const Case cases[] = {
      {"one blur", {blur(1, 10)}, {{10, 0}}, {1}},
      {"two blurs with one target", {blur(1, 10), blur(2, 10)}, {}, {}},
      {"a source that is another blur's target", {blur(1, 10), blur(10, 11)}, {}, {}},
      {"levels 0 and 2 of one source", {blur(1, 10, 0), blur(1, 11, 2)}, {{10, 0}, {11, 2}}, {3}},
      {"two settings of one source", {blur(1, 10, 0, 1.0f), blur(1, 11, 0, 2.0f)}, {{10, 0}, {11, 0}}, {1, 1}},
      {"a source that cannot be filtered", {blur(3, 12), blur(2, 13)}, {{13, 0}}, {1}},
      {"a missing source", {blur(9, 12)}, {}, {}},
      {"a level beyond the chain", {blur(1, 14, 7)}, {{14, 4}}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_blurs(c.blurs);
    const Frame f = frame();
    std::vector<size_t> levels;
    for (const auto& [k, chain] : rt_->backdrop_blurs.chains) levels.push_back(chain.levels.size());
    EXPECT_EQ(levels, c.chain_levels);
    EXPECT_EQ(rt_->backdrop_blurs.targets.size(), c.registered.size());
    for (const Shown& s : c.registered) {
      const auto& blurs = world_.get_resource<backdrop::ExtractedBackdropBlurs>()->blurs;
      auto it = std::find_if(blurs.begin(), blurs.end(), [&](const auto& b) { return b.target.id() == handle(s.target).id(); });
      ASSERT_NE(it, blurs.end());
      const auto& chain = rt_->backdrop_blurs.chains.at({it->source.id().untyped(), it->srgb, it->radius_bits});
      EXPECT_EQ(target_view(s.target), chain.levels.at(s.level).view) << "target " << s.target;
      EXPECT_THAT(f.report.images.changed_external, ::testing::Contains(key(s.target)));
    }
    for (uint32_t t : {10u, 11u, 12u, 13u, 14u}) {
      const bool shown = std::any_of(c.registered.begin(), c.registered.end(), [&](const Shown& s) { return s.target == t; });
      if (!shown) {
        EXPECT_FALSE(target_view(t)) << "target " << t;
      }
    }
    EXPECT_EQ(f.report.backdrop.submitted, !c.chain_levels.empty());
    EXPECT_EQ(f.submissions, c.chain_levels.empty() ? 1u : 2u);

    // Emptied again: every target and chain goes.
    set_blurs({});
    const Frame cleared = frame();
    EXPECT_TRUE(rt_->backdrop_blurs.chains.empty());
    EXPECT_TRUE(rt_->backdrop_blurs.targets.empty());
    for (const Shown& s : c.registered) {
      EXPECT_FALSE(target_view(s.target));
      EXPECT_THAT(cleared.report.images.changed_external, ::testing::Contains(key(s.target)));
    }
    EXPECT_FALSE(cleared.report.backdrop.submitted);
  }
}

TEST_F(BackdropBlurFrameTest, ChainsAreRebuiltAndRecordedOnlyWhenTheirSourceChanges) {
  upload(1, 16, 8);
  set_blurs({blur(1, 10, 0), blur(1, 11, 1)});
  const Frame first = frame();
  EXPECT_EQ(first.report.backdrop.chains_built, 1u);
  EXPECT_EQ(first.report.backdrop.chains_recorded, 1u);  // once for both targets
  EXPECT_TRUE(first.report.backdrop.submitted);
  EXPECT_EQ(first.submissions, 2u);
  const auto level0 = target_view(10), level1 = target_view(11);
  ASSERT_TRUE(level0 && level1);

  // Steady: no GPU work, no new registration, nothing to redraw.
  const Frame steady = frame();
  EXPECT_EQ(steady.report.backdrop.chains_built, 0u);
  EXPECT_EQ(steady.report.backdrop.chains_recorded, 0u);
  EXPECT_FALSE(steady.report.backdrop.submitted);
  EXPECT_EQ(steady.submissions, 1u);
  EXPECT_TRUE(steady.report.images.changed_external.empty());

  // New pixels of the same size: recorded again, the registrations stay
  // but what samples the targets is drawn again.
  upload(1, 16, 8);
  const Frame repainted = frame();
  EXPECT_EQ(repainted.report.backdrop.chains_built, 0u);
  EXPECT_EQ(repainted.report.backdrop.chains_recorded, 1u);
  EXPECT_THAT(repainted.report.images.changed_external, ::testing::IsSupersetOf({key(10), key(11)}));
  EXPECT_FALSE(invalidated(10) || invalidated(11));
  EXPECT_EQ(target_view(10), level0);

  // Resized: a new chain, both targets registered from it.
  upload(1, 32, 8);
  const Frame resized = frame();
  EXPECT_EQ(resized.report.backdrop.chains_built, 1u);
  EXPECT_EQ(resized.report.backdrop.chains_recorded, 1u);
  EXPECT_TRUE(invalidated(10) && invalidated(11));
  const auto& chain = rt_->backdrop_blurs.chains.begin()->second;
  EXPECT_EQ(chain.source, (backdrop_gpu::Extent{32, 8}));
  EXPECT_EQ(target_view(10), chain.levels[0].view);
  EXPECT_EQ(target_view(11), chain.levels[1].view);

  // A shallower request rebuilds the chain one level deep.
  set_blurs({blur(1, 10, 0), blur(1, 11, 0)});
  const Frame shallower = frame();
  EXPECT_EQ(shallower.report.backdrop.chains_built, 1u);
  const auto& rebuilt = rt_->backdrop_blurs.chains.begin()->second;
  ASSERT_EQ(rebuilt.levels.size(), 1u);
  EXPECT_EQ(target_view(10), rebuilt.levels[0].view);
  EXPECT_EQ(target_view(11), rebuilt.levels[0].view);
}

// On the window path a frame that would repeat a quiet one is skipped; a
// new blur list alone must still reach the GPU.
TEST_F(BackdropBlurFrameTest, ANewBlurListEndsAQuietWindowPathRun) {
  auto made = create_gpu_resources(8, 8, GpuHandles{nullptr, nullptr, device_}, true);
  ASSERT_TRUE(made) << made.error().message;
  rt_ = std::make_unique<GpuRuntime>(std::move(*made));
  upload(1, 16, 8);
  frame();
  EXPECT_EQ(frame().submissions, 0u);  // no window: nothing to submit
  ASSERT_TRUE(rt_->quiet_frame);
  set_blurs({blur(1, 10)});
  const Frame f = frame();
  EXPECT_EQ(f.report.backdrop.chains_built, 1u);
  EXPECT_TRUE(f.report.backdrop.submitted);
  EXPECT_TRUE(target_view(10));
}

// ---- on lavapipe -------------------------------------------------------------

class GlassFrameTest : public testing::OffscreenGpuTest {
 protected:
  static constexpr uint32_t W = 64, H = 48;

  void SetUp() override {
    start(W, H);
    if (HasFatalFailure()) return;
    world_.init_resource<plan::ExtractedImageAssets>();
    world_.init_resource<backdrop::ExtractedBackdropBlurs>();
    plan::PreparedView view;
    view.clear_color = plan::Vec4{0, 0, 0, 1};
    view.msaa_samples = 1;
    plan::PreparedViewUniform uniform;
    uniform.clip_from_world.cols = {plan::Vec4{2.0f / W, 0, 0, 0}, plan::Vec4{0, 2.0f / H, 0, 0},
                                    plan::Vec4{0, 0, 0, 0}, plan::Vec4{0, 0, 0.5f, 1}};
    view_ = world_.spawn(std::move(view), std::move(uniform));
    auto plan = world_.resource_mut<plan::GpuWritePlan>();
    plan->view_slots[view_] = {0, 1};
    plan->next_view_slot = 1;
    plan->view_uniform_writes.push_back({view_, 0, 112});
    world_.resource_mut<plan::RetainedFramePlan>()->views = {view_};
  }

  // A w × h surface whose top-left corner sits at (x, y) pixels, filled
  // with `paint` of image `image`.
  void surface(uint32_t slot, float x, float y, float w, float h, uint32_t image, surface::ReactivePaint paint) {
    surface::ReactiveSurface s;
    s.size = {w, h};
    s.fills = {std::move(paint)};
    plan::PreparedInstanceProperties p;
    p.kind = 1;
    p.world_from_local.cols[3] = {x + w / 2 - W / 2.0f, H / 2.0f - (y + h / 2), 0, 1};
    ecs::Entity e = testing::spawn_decorated_surface(world_, s, std::move(p), slot);
    plan::RetainedDraw draw;
    draw.view = view_;
    draw.instance = e;
    draw.surface = 1;
    draw.textures[0] = plan::ImageId(ecs::std_plugins::AssetIndex{image, 1});
    world_.resource_mut<plan::RetainedFramePlan>()->draws.push_back(draw);
  }

  uint8_t red(const CapturedFrame& f, uint32_t x, uint32_t y) { return f.pixels[(size_t{y} * f.width + x) * 4]; }

  ecs::Entity view_;
};

TEST_F(GlassFrameTest, GlassOverASharpPatternShowsItBlurred) {
  // Vertical stripes eight pixels wide, black then white.
  plan::ExtractedImage stripes;
  stripes.format = ImageFormat::Rgba8Unorm;
  stripes.width = W;
  stripes.height = H;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const uint8_t v = (x / 8) % 2 == 1 ? 255 : 0;
      stripes.data.insert(stripes.data.end(), {v, v, v, 255});
    }
  }
  world_.resource_mut<plan::ExtractedImageAssets>()->images[key(1)] = std::move(stripes);
  world_.resource_mut<plan::GpuWritePlan>()->image_uploads.push_back({key(1), 0});
  // The pattern over the whole view; glass over its right half shows the
  // same half of the blurred pattern.
  surface(0, 0, 0, W, H, 1, surface::paint::ImageFill{handle(1), {1, 1, 1, 1}});
  surface(1, W / 2.0f, 0, W / 2.0f, H, 2, surface::paint::ImageRegion{handle(2), {0.5f, 0}, {0.5f, 1}, {1, 1, 1, 1}});
  world_.resource_mut<backdrop::ExtractedBackdropBlurs>()->blurs = {blur(1, 2, 0, 1.5f)};

  const FrameReport report = encode_frame(*rt_, world_, metrics_);
  EXPECT_TRUE(report.backdrop.submitted);
  auto captured = capture_offscreen_frame(*rt_);
  ASSERT_TRUE(captured) << captured.error();
  const CapturedFrame& f = *captured;
  ASSERT_EQ(f.pixels.size(), size_t{W} * H * 4);
  const uint32_t row = H / 2;
  // Outside the glass the edge between x = 23 and 24 stays sharp.
  EXPECT_LE(red(f, 23, row), 2);
  EXPECT_GE(red(f, 24, row), 253);
  // Under it the edge between 39 and 40 is mixed, and the stripes still
  // show where they lie: the middle of a white stripe is brighter than the
  // middle of a black one.
  const int before = red(f, 39, row), after = red(f, 40, row);
  EXPECT_GT(before, 20);
  EXPECT_LT(after, 235);
  EXPECT_LT(std::abs(after - before), 120);
  EXPECT_GT(red(f, 44, row), red(f, 36, row) + 20);
}

}  // namespace
}  // namespace reactive_render::gpu
