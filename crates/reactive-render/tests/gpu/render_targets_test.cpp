// The offscreen target on lavapipe: scene clear, bloom and present values
// against the shader formulas computed on the CPU, capture layout for odd
// widths, and the attachments kept per sample count.

#include <gmock/gmock.h>

#include <cmath>

#include "gpu/recording.hpp"
#include "reactive_render/gpu/frame.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"

namespace reactive_render::gpu {
namespace {

// Checks the offscreen path in two ways. On lavapipe, OffscreenTest::draw clears, encodes, submits
// and captures a frame, and its pixels are compared with a CPU chain of bloom_of, present_of and
// srgb_byte. On a recording device, the remaining tests look at pass counts, texture descriptions
// and error texts without reading pixels. The pixel comparison depends on the scene being one
// uniform colour, because the CPU side does not model the blur.
uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(s * 255.0f));
}

// The bloom of a uniform colour: extraction with threshold 1.4 and knee
// 0.2 (a uniform field stays uniform through the blur).
std::array<float, 3> bloom_of(std::array<float, 3> c) {
  // The brightest channel alone decides the amount, and all channels are scaled by the same
  // factor, so the hue is kept. The soft term rises from 0 at 1.2 to 1 at 1.6. For (1.6, 0.8, 0)
  // the contribution is 0.2 + 0.2 = 0.4, giving a bloom of (0.4, 0.2, 0).
  const float b = std::max({c[0], c[1], c[2]});
  const float soft = std::clamp((b - 1.4f + 0.2f) / 0.4f, 0.0f, 1.0f);
  const float contribution = std::max(b - 1.4f, 0.0f) + soft * soft * 0.2f;
  // The lower bound on the divisor keeps black from dividing zero by zero.
  for (float& v : c) v = v * contribution / std::max(b, 0.0001f);
  return c;
}

// Up to 1 the divisor is 1 and the value passes unchanged; above 1 the value is divided by itself,
// so the result stops at 1. A scene of 0.8 with bloom 0.2 gives 0.8 + 0.076 = 0.876.
float present_of(float scene, float bloom) {
  const float hdr = scene + bloom * 0.38f;
  return hdr / (1.0f + std::max(hdr - 1.0f, 0.0f));
}

class OffscreenTest : public ::testing::Test {
 protected:
  // Returns null when the GPU cannot be started. The failure is recorded with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, so callers have to check the pointer before
  // drawing.
  std::unique_ptr<GpuRuntime> start(uint32_t width, uint32_t height) {
    ReactiveGpuSettings settings;
    settings.width = width;
    settings.height = height;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = 0;
    auto rt = initialize_gpu(settings, metrics_, testing::validated_lavapipe(validation_));
    EXPECT_TRUE(rt) << rt.error().message;
    return rt ? std::make_unique<GpuRuntime>(std::move(*rt)) : nullptr;
  }

  // One camera clearing to `color`, drawn and captured.
  CapturedFrame draw(GpuRuntime& rt, plan::Vec4 color, uint32_t samples = 1) {
    // The camera tables are filled in by hand, so no world is needed. The plan has one view and no
    // draws, which leaves the clear colour as the whole scene.
    CameraTables tables;
    const ecs::Entity camera{1, 0};
    tables.clears[camera] = {true, color};
    tables.sample_counts[camera] = samples;
    tables.targets[camera] = {};
    plan::RetainedFramePlan frame_plan;
    frame_plan.views = {camera};
    ::gpu::CommandEncoder encoder = rt.gpu.device->create_command_encoder("test");
    auto drawn = encode_offscreen_frame(rt, encoder, frame_plan, {}, tables);
    // Two things can go wrong: encoding may return an error, or it may succeed and report that
    // nothing was drawn. Both count as failures here.
    EXPECT_TRUE(drawn && *drawn);
    EXPECT_TRUE(rt.gpu.device->submit(encoder.finish()));
    auto frame = capture_offscreen_frame(rt);
    EXPECT_TRUE(frame) << frame.error();
    // After a failed capture the frame is empty, so the callers' checks on the pixel count stop
    // them before they index into it.
    return frame ? *frame : CapturedFrame{};
  }

  // Each test's runtime is a local of the test body and is gone by now, so messages raised while
  // it was destroyed are reported too.
  void TearDown() override {
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  std::shared_ptr<testing::ValidationMessages> validation_ = std::make_shared<testing::ValidationMessages>();
  ReactiveGpuMetrics metrics_;
};

TEST_F(OffscreenTest, BloomAndPresentFollowTheirFormulas) {
  auto rt = start(8, 6);
  ASSERT_TRUE(rt);
  struct Case {
    plan::Vec4 scene;
    const char* why;
  };
  // The values sit on both sides of the formula's turning points: 1.2 where bloom sets in, 1.4 the
  // threshold, 1.6 the end of the knee. For (2, 0.5, 0) the bloom green is 0.5 × 0.8 / 2 = 0.2, so
  // the presented green is 0.5 + 0.2 × 0.38 = 0.576.
  const Case cases[] = {
      {{0.25f, 0.5f, 0.0f, 1.0f}, "below 1 passes unchanged"},
      {{1.2f, 0.6f, 0.3f, 1.0f}, "brightest 1.2 gives no bloom"},
      {{1.4f, 1.4f, 1.4f, 1.0f}, "1.4 saturates"},
      {{1.6f, 0.8f, 0.0f, 1.0f}, "bloom (0.4, 0.2, 0) lifts green"},
      {{2.0f, 0.5f, 0.0f, 0.5f}, "bloom is the colour times 0.8 / 2; alpha kept"},
      {{3.0f, 3.0f, 3.0f, 0.25f}, "3.0 maps to 1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const CapturedFrame frame = draw(*rt, c.scene);
    ASSERT_EQ(frame.pixels.size(), 8u * 6 * 4);
    const std::array<float, 3> bloom = bloom_of({c.scene.x, c.scene.y, c.scene.z});
    // Colour runs through bloom, present and sRGB encoding, while alpha skips all three and is
    // just scaled: 0.25 becomes 64.
    const std::array<uint8_t, 4> expected = {srgb_byte(present_of(c.scene.x, bloom[0])),
                                             srgb_byte(present_of(c.scene.y, bloom[1])),
                                             srgb_byte(present_of(c.scene.z, bloom[2])),
                                             static_cast<uint8_t>(std::lround(c.scene.w * 255))};
    for (size_t p = 0; p < frame.pixels.size(); p += 4) {
      for (size_t ch = 0; ch < 4; ++ch) {
        // ASSERT ends the test at the first mismatch; a wrong uniform colour would otherwise be
        // reported for every pixel.
        ASSERT_NEAR(frame.pixels[p + ch], expected[ch], 2) << "pixel " << p / 4 << " channel " << ch;
      }
    }
  }
  // The formula's own checkpoints.
  EXPECT_NEAR(bloom_of({1.4f, 1.4f, 1.4f})[0], 0.05f, 1e-6);
  EXPECT_NEAR(present_of(0.9f, 0.2f), 0.976f, 1e-6);
}

TEST_F(OffscreenTest, CaptureDropsTheRowPadding) {
  // Rows take 4 bytes per pixel, rounded up to a multiple of 256. Width 64 fills 256 bytes
  // exactly, while width 65 needs 260 and goes up to 512. So widths 1 and 65 leave 252 bytes of
  // padding per row and 64 leaves none.
  EXPECT_EQ(padded_row_pitch(1), 256u);
  EXPECT_EQ(padded_row_pitch(64), 256u);
  EXPECT_EQ(padded_row_pitch(65), 512u);
  for (uint32_t width : {1u, 64u, 65u}) {
    SCOPED_TRACE(width);
    auto rt = start(width, 3);
    ASSERT_TRUE(rt);
    // The brightest channel is 1.0, too low for bloom, so the clear colour reaches the capture
    // changed by sRGB encoding alone. Four samples take the capture through the multisampled path
    // as well.
    const CapturedFrame frame = draw(*rt, {0.0f, 0.5f, 1.0f, 1.0f}, 4);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, 3u);
    ASSERT_EQ(frame.pixels.size(), size_t{width} * 4 * 3);
    // The last pixel of every row is the clear colour: no padding slipped in.
    for (uint32_t row = 0; row < 3; ++row) {
      // Rows are tightly packed, so the index uses the width and not the padded pitch.
      const uint8_t* last = &frame.pixels[(size_t{row} * width + width - 1) * 4];
      const std::array<int, 4> expected = {0, srgb_byte(0.5f), 255, 255};
      for (size_t ch = 0; ch < 4; ++ch) EXPECT_NEAR(last[ch], expected[ch], 2) << "row " << row;
    }
  }
}

TEST(OffscreenTargetsTest, AttachmentsAreMadeOncePerSampleCountAndConflictsDrawNothing) {
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  auto made = create_gpu_resources(16, 8, GpuHandles{nullptr, nullptr, device}, false);
  ASSERT_TRUE(made) << made.error().message;
  GpuRuntime& rt = *made;
  const ecs::Entity a{1, 0}, b{2, 0};
  // Encodes one frame for the given cameras and sample counts and returns whether it drew, with
  // the number of passes recorded. Nothing is submitted. A refused combination is not an error:
  // the result holds a value, and that value is false.
  auto frame = [&](std::vector<std::pair<ecs::Entity, uint32_t>> cameras) {
    CameraTables tables;
    plan::RetainedFramePlan frame_plan;
    for (auto [e, samples] : cameras) {
      tables.sample_counts[e] = samples;
      tables.clears[e] = {true, {0, 0, 0, 1}};
      frame_plan.views.push_back(e);
    }
    ::gpu::CommandEncoder encoder = device->create_command_encoder("test");
    auto drawn = encode_offscreen_frame(rt, encoder, frame_plan, {}, tables);
    EXPECT_TRUE(drawn);
    return std::pair{drawn && *drawn, encoder.list().passes.size()};
  };

  EXPECT_EQ(frame({{a, 4}}), std::pair(true, size_t{5}));  // scene, three bloom passes, present
  EXPECT_THAT(rt.offscreen.depth, ::testing::SizeIs(1));
  EXPECT_TRUE(rt.offscreen.multisample.contains(4));
  // The colour target also needs COPY_SRC, because capturing copies out of it; depth is used as an
  // attachment and nothing more.
  EXPECT_EQ(device->texture_desc(rt.offscreen.color->color.texture).usage,
            ::gpu::texture_usage::RENDER_ATTACHMENT | ::gpu::texture_usage::COPY_SRC);
  EXPECT_EQ(device->texture_desc(rt.offscreen.depth.at(4).texture).usage, ::gpu::texture_usage::RENDER_ATTACHMENT);

  // One sample gets a depth target of its own beside the 4× one, but no multisample colour entry,
  // as there is nothing to resolve.
  EXPECT_EQ(frame({{a, 1}}), std::pair(true, size_t{5}));
  EXPECT_TRUE(rt.offscreen.depth.contains(1));
  EXPECT_FALSE(rt.offscreen.multisample.contains(1));

  // 4× beside 1×, and 2× which the device lacks: nothing recorded, targets kept.
  EXPECT_EQ(frame({{a, 4}, {b, 1}}), std::pair(false, size_t{0}));
  EXPECT_EQ(frame({{b, 2}}), std::pair(false, size_t{0}));
  // Still the two made for 4× and 1×: the refused frames neither added a target nor dropped one.
  EXPECT_THAT(rt.offscreen.depth, ::testing::SizeIs(2));
}

TEST(OffscreenTargetsTest, SampleCountErrorsNameTheCamera) {
  CameraTables tables;
  const ecs::Entity a{3, 0}, b{7, 1};
  tables.sample_counts = {{a, 4}, {b, 1}};
  tables.targets = {{a, {}}, {b, {}}};
  struct Case {
    std::vector<ecs::Entity> cameras;
    ::gpu::SampleCountMask device;
    std::string expected;
  };
  // The device mask has one bit per supported count, so 1 | 4 means 1× and 4×. With no cameras the
  // answer is 1. Success and failure are compared as text, a count being written as its decimal
  // number.
  const Case cases[] = {
      {{}, 1 | 4, "1"},
      {{a}, 1 | 4, "4"},
      {{a, b}, 1 | 4, "one render target contains cameras with both 4x and 1x MSAA"},
      {{a}, 1, "camera 3v0 requested unsupported 4x MSAA"},
  };
  for (const Case& c : cases) {
    auto r = target_sample_count(c.cameras, tables, std::nullopt, c.device);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.expected);
  }
  // The bits of 3 and 16 are all set in 0xff, so testing the mask alone would let them through;
  // these counts have to be refused for what they are.
  for (uint32_t count : {0u, 3u, 16u}) {
    tables.sample_counts[a] = count;
    auto odd = target_sample_count({a}, tables, std::nullopt, 0xff);
    EXPECT_EQ(odd ? "" : odd.error(), fmt::format("camera 3v0 requested unsupported {}x MSAA", count));
  }
}

TEST(BloomChainTest, BloomTexturesAreHalfSizeRoundedUp) {
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  auto pipelines = create_bloom_pipelines(*device);
  ASSERT_TRUE(pipelines) << pipelines.error();
  auto present = create_present_pipeline(*device, pipelines->present_texture_layout, ::gpu::TextureFormat::Bgra8UnormSrgb);
  ASSERT_TRUE(present) << present.error();
  struct Case {
    uint32_t w, h, bw, bh;
  };
  // Odd sizes round up, as in 1921 to 961, and rounding up is also what keeps a 1 × 1 target from
  // getting a bloom texture of size zero.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{1920, 1080, 960, 540}, Case{1921, 1081, 961, 541}}) {
    auto chain = create_bloom_resources(*device, *pipelines, *present, c.w, c.h, ::gpu::TextureFormat::Bgra8UnormSrgb);
    ASSERT_TRUE(chain) << chain.error();
    const ::gpu::TextureDesc& a = device->texture_desc(chain->bloom_a.texture);
    EXPECT_EQ(a.size, (::gpu::Extent3d{c.bw, c.bh, 1}));
    // The resolved scene texture keeps the full size; halving applies to the bloom textures.
    EXPECT_EQ(device->texture_desc(chain->resolved.texture).size, (::gpu::Extent3d{c.w, c.h, 1}));
    destroy_bloom_resources(*device, *chain);
  }
}

TEST(OffscreenFrameTest, TheOffscreenPathSubmitsEveryFrame) {
  std::shared_ptr<::gpu::recording::RecordingDevice> device = ::gpu::recording::create_device();
  auto made = create_gpu_resources(4, 4, GpuHandles{nullptr, nullptr, device}, false);
  ASSERT_TRUE(made) << made.error().message;
  ecs::World world;
  world.init_resource<plan::GpuWritePlan>();
  world.init_resource<plan::RetainedFramePlan>();
  ReactiveGpuMetrics metrics;
  // The plan has no views and nothing changes between the two calls, yet both must draw and
  // submit. Window targets differ, being drawn just when something asks for them.
  for (int i = 0; i < 2; ++i) {
    const FrameReport report = encode_frame(*made, world, metrics);
    EXPECT_TRUE(report.submitted);
    EXPECT_TRUE(report.offscreen_drawn);
  }
}

}  // namespace
}  // namespace reactive_render::gpu
