// The upload side: reading frames as BGRA without reading past a plane,
// and the fetch and upload rules of the render world on lavapipe.

#include "vorla_framework/video/bridge/upload.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "ecs/one_shot.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/world/image/picture.hpp"

namespace vorla_framework::video::bridge::upload {
namespace {

namespace in = media::runtime::input;
namespace sp = ecs::std_plugins;

// Builds a frame from any planes and strides without checking that they fit the size, which is how
// the tests make short planes. The YUV encoding is left untagged; tests that need one set it
// afterwards.
in::VideoFrame cpu_frame(in::PixelFormat format, std::uint32_t w, std::uint32_t h,
                         std::vector<std::vector<std::uint8_t>> planes, std::vector<std::size_t> strides) {
  in::VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = format;
  f.data = in::cpu_frame_data(std::move(planes), std::move(strides));
  return f;
}

// A tight frame, its stride being exactly one row: 3 x 2 gives 24 bytes at stride 12. The product
// is computed in size_t, so it does not wrap at 32 bits.
in::VideoFrame bgra(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x40) {
  return cpu_frame(in::PixelFormat::Bgra, w, h, {std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill)}, {w * 4});
}

TEST(BgraPixels, RefusesFramesItWouldReadPast) {
  // Half the range of size_t, plus one. Times a height of 4 this wraps to 0, so a length check on
  // the wrapped product would accept the 64-byte plane.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 + 1;
  struct Row {
    const char* what;
    in::VideoFrame frame;
    const char* error;  // empty: accepted
  };
  // Holds a texture instead of planes. A default one is enough, because the frame must be refused
  // before anything is read from it.
  in::VideoFrame gpu;
  gpu.width = gpu.height = 2;
  gpu.data = in::GpuTexture{};
  // The rule is the full stride x height, padding of the last row included: for 2 x 2 at stride 16
  // that is 32 bytes, so 31 are refused although the pixels end at byte 24. A stride of 8 is
  // refused for a row of 4 x 4 = 16 bytes even when the plane is long enough. Chroma planes are
  // checked on their own: 4 x 4 in I420 needs 2 x 2 = 4 bytes in each.
  const std::vector<Row> rows = {
      {"tight BGRA", bgra(3, 2), ""},
      {"padded BGRA", cpu_frame(in::PixelFormat::Bgra, 2, 2, {std::vector<std::uint8_t>(32)}, {16}), ""},
      {"BGRA one byte short of stride x height",
       cpu_frame(in::PixelFormat::Bgra, 2, 2, {std::vector<std::uint8_t>(31)}, {16}),
       "plane of 31 bytes is shorter than stride 16 x height 2"},
      {"stride below the row", cpu_frame(in::PixelFormat::Bgra, 4, 1, {std::vector<std::uint8_t>(64)}, {8}),
       "stride 8 is below the row of 16 bytes"},
      {"stride x height overflows", cpu_frame(in::PixelFormat::Bgra, 2, 4, {std::vector<std::uint8_t>(64)}, {huge}),
       ""},  // message checked below: the numbers differ by platform width
      {"I420", cpu_frame(in::PixelFormat::I420, 4, 2, {std::vector<std::uint8_t>(8, 128),
                                                        std::vector<std::uint8_t>(2, 128),
                                                        std::vector<std::uint8_t>(2, 128)},
                         {4, 2, 2}),
       ""},
      {"I420 short chroma",
       cpu_frame(in::PixelFormat::I420, 4, 4, {std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(3),
                                               std::vector<std::uint8_t>(4)},
                 {4, 2, 2}),
       "plane 1 of 3 bytes is shorter than stride 2 x 2 rows"},
      {"NV12", cpu_frame(in::PixelFormat::NV12, 4, 2, {std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(4)},
                         {4, 4}),
       ""},
      {"GPU frame", gpu, "the frame carries no CPU pixels"},
      {"RGB", cpu_frame(in::PixelFormat::Rgb, 1, 1, {std::vector<std::uint8_t>(3)}, {3}), "frames in Rgb are not shown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto out = bgra_pixels(row.frame);
    // This row has an empty error text but must fail, so it is handled before the branch below
    // that takes an empty text as accepted.
    if (std::string(row.what) == "stride x height overflows") {
      ASSERT_FALSE(out);
      EXPECT_NE(out.error().find("overflows"), std::string::npos) << out.error();
      continue;
    }
    if (*row.error == '\0') {
      // The last row needs only its pixels and not its padding. For the tight 3 x 2 frame the
      // bound is 12 x 1 + 12 = 24 bytes.
      ASSERT_TRUE(out) << out.error();
      // Every row of the picture lies inside the bytes handed to the GPU.
      EXPECT_GE(out->bytes.size(), std::size_t{out->bytes_per_row} * (row.frame.height - 1) + row.frame.width * 4);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), row.error);
    }
  }
}

TEST(BgraPixels, ConvertsRgbaAndYuvToBgraBytes) {
  auto rgba = bgra_pixels(cpu_frame(in::PixelFormat::Rgba, 1, 1, {{10, 20, 30, 40}}, {4}));
  ASSERT_TRUE(rgba);
  // Red and blue change places, while green and alpha stay: 10, 20, 30, 40 becomes 30, 20, 10, 40.
  EXPECT_EQ(std::vector<std::uint8_t>(rgba->bytes.begin(), rgba->bytes.end()), (std::vector<std::uint8_t>{30, 20, 10, 40}));
  // Limited-range white and black luma with neutral chroma.
  auto yuv = bgra_pixels(cpu_frame(in::PixelFormat::I420, 2, 2, {{235, 16, 235, 16}, {128}, {128}}, {2, 1, 1}));
  ASSERT_TRUE(yuv);
  ASSERT_EQ(yuv->bytes.size(), 16u);
  // Four bytes a pixel: byte 0 is the blue of the first pixel, where luma 235 stretches to 255.
  // Byte 4 is the blue of the second, where luma 16 drops to 0. Byte 3 is the alpha, which YUV
  // frames do not carry and which must come out opaque.
  EXPECT_EQ(yuv->bytes[0], 255);
  EXPECT_EQ(yuv->bytes[4], 0);
  EXPECT_EQ(yuv->bytes[3], 255);
}

// Tagged YUV frames: full-range BT.601 gives the decoder's own BGRA bytes,
// and each encoding's black, white and a saturated red land where its
// matrix and range put them.
TEST(BgraPixels, FollowsTheFramesYuvEncoding) {
  // Three luma rows of seven bytes, then two chroma rows, since a height of 3 rounds up to two
  // rows of chroma. Seven bytes a row for six pixels leaves one byte of padding.
  std::vector<std::uint8_t> packed(7 * 3 + 7 * 2);
  std::uint32_t seed = 3;
  // A generator with a fixed seed, taking the top byte of each step, so the noise is the same in
  // every run.
  for (auto& b : packed) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  // Six pixels across rows of seven bytes.
  const auto chroma_start = packed.begin() + 21;
  // The packed bytes are split at 21, the end of the luma, into two planes that both keep the
  // stride of 7.
  in::VideoFrame noisy =
      cpu_frame(in::PixelFormat::NV12, 6, 3, {{packed.begin(), chroma_start}, {chroma_start, packed.end()}}, {7, 7});
  noisy.yuv = in::YuvEncoding{in::YuvMatrix::Bt601, true};
  auto ours = bgra_pixels(noisy);
  ASSERT_TRUE(ours) << ours.error();
  // The decoder's conversion is given rows without padding, so the seventh byte of each row is
  // left out, making 5 x 6 = 30 bytes.
  std::vector<std::uint8_t> tight;
  for (std::size_t row = 0; row < 5; ++row) {  // three luma rows, then two chroma rows
    tight.insert(tight.end(), packed.begin() + 7 * row, packed.begin() + 7 * row + 6);
  }
  // Compared byte for byte, without the tolerance of the table below. A padding byte read as a
  // pixel would show here.
  EXPECT_EQ(std::vector<std::uint8_t>(ours->bytes.begin(), ours->bytes.end()),
            media::runtime::codec::video::convert_to_bgra(tight, 6, 3, in::PixelFormat::NV12));

  // One pixel for each encoding. The input is in the order Y, U, V and the expected bytes in the
  // order B, G, R, so red is the last of the three.
  struct Row {
    const char* what;
    in::YuvEncoding encoding;
    std::array<std::uint8_t, 3> yuv;
    std::array<std::uint8_t, 3> bgr;
  };
  const Row rows[] = {
      {"BT.709 limited black", {in::YuvMatrix::Bt709, false}, {16, 128, 128}, {0, 0, 0}},
      {"BT.709 limited white", {in::YuvMatrix::Bt709, false}, {235, 128, 128}, {255, 255, 255}},
      {"BT.709 limited red", {in::YuvMatrix::Bt709, false}, {63, 102, 240}, {0, 0, 255}},
      {"BT.709 full red", {in::YuvMatrix::Bt709, true}, {54, 99, 255}, {0, 0, 254}},
      {"BT.601 full grey", {in::YuvMatrix::Bt601, true}, {100, 128, 128}, {100, 100, 100}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // In a 1 x 1 frame the halved chroma size still rounds up to one sample, so each of the three
    // planes holds one byte.
    in::VideoFrame f = cpu_frame(in::PixelFormat::I420, 1, 1, {{row.yuv[0]}, {row.yuv[1]}, {row.yuv[2]}}, {1, 1, 1});
    f.yuv = row.encoding;
    auto out = bgra_pixels(f);
    ASSERT_TRUE(out) << out.error();
    // One step of difference is allowed for rounding. The full-range red, for example, comes out
    // near 54 + 1.5748 x 127 = 254.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(out->bytes[c], row.bgr[c], 1) << c;
  }
}

// Draws of a 1920 x 1080 picture and the scale they show it at.
struct ScaleRow {
  const char* name;
  std::vector<DrawnQuad> draws;
  // Drawn pixels for each pixel of the picture: 1 shows it at its own size, and 0.5 at half.
  // Infinity is a possible value.
  float scale;
};
// The first two numbers are the drawn edge lengths in pixels, and the pairs are how far the
// texture coordinates move along each edge. The -1 mirrors the picture; its sign must not affect
// the scale.
const DrawnQuad TILE{1030, 580, {-1, 0}, {0, 1}};  // mirrored, about 0.54 of the picture
const DrawnQuad WHOLE{1920, 1080, {1, 0}, {0, 1}};

// Takes the measuring function as a parameter, so the largest and the smallest scale are checked
// with the same kind of rows and the same picture size.
void expect_scales(float (*measure)(std::span<const DrawnQuad>, std::uint32_t, std::uint32_t),
                   std::span<const ScaleRow> rows) {
  for (const ScaleRow& row : rows) {
    const float scale = measure(row.draws, 1920, 1080);
    // The difference of two infinities is NaN, so infinite rows are tested with isinf instead of a
    // tolerance.
    if (std::isinf(row.scale)) {
      EXPECT_TRUE(std::isinf(scale)) << row.name << ": " << scale;
    } else {
      EXPECT_NEAR(scale, row.scale, 1e-4) << row.name;
    }
  }
}

// The drawn scale of a 1920 x 1080 picture and the levels chosen from it.
TEST(PictureLevels, ChosenFromTheLargestDrawnScale) {
  const float inf = std::numeric_limits<float>::infinity();
  const DrawnQuad tile = TILE, whole = WHOLE;
  // Each edge is divided by the picture pixels it spans, and the largest quotient wins. The tile
  // gives 1030 / 1920 = 0.5365 and 580 / 1080 = 0.5370, so its height decides. The crop spans half
  // of 1920 over 960 drawn pixels, giving 1.0. An edge that spans nothing, and a draw that could
  // not be measured, count as infinite, which rules out the half-size level alone.
  const ScaleRow scales[] = {
      {"no draw", {}, 0.0F},
      {"one mirrored tile, by its taller edge", {tile}, 580.0F / 1080.0F},
      {"the largest of two draws", {tile, whole}, 1.0F},
      {"the larger of the two edges", {{960, 1080, {1, 0}, {0, 1}}}, 1.0F},
      {"a crop to half the width shows each pixel twice as wide", {{960, 540, {0.5F, 0}, {0, 1}}}, 1.0F},
      {"a quarter turn of the texture coordinates", {{540, 960, {0, 1}, {1, 0}}}, 0.5F},
      {"an edge spanning no picture pixel", {{10, 10, {0, 0}, {0, 1}}}, inf},
      {"an unmeasured draw beside a small one", {tile, UNMEASURED_DRAW}, inf},
  };
  expect_scales(&drawn_scale, scales);

  // The choice depends on the scale and on the choice before it. A missing scale means that no
  // measurement exists and gives both levels, unlike a measured 0, which gives the half level
  // alone.
  struct LevelRow {
    std::optional<float> scale;
    bool was_half_only, half_only;
  };
  // Up to and including HALF_ONLY_AT_MOST the half level goes alone, and above WHOLE_ABOVE both
  // are sent. Between them the last choice stands, so 0.64 appears twice with different results. A
  // picture whose drawn size wavers inside the band does not switch textures back and forth.
  const LevelRow levels[] = {
      {std::nullopt, false, false}, {std::nullopt, true, false},  // not drawn (yet): both levels
      {0.0F, false, true},          {0.54F, false, true},         {HALF_ONLY_AT_MOST, false, true},
      {0.64F, false, false},        {0.64F, true, true},          // the band keeps the last choice
      {WHOLE_ABOVE, true, true},    {0.67F, true, false},         {0.71F, false, false},
      {inf, true, false},
  };
  for (const LevelRow& row : levels) {
    EXPECT_EQ(half_level_only(row.scale, row.was_half_only), row.half_only)
        << (row.scale ? std::to_string(*row.scale) : "none") << " after " << (row.was_half_only ? "half" : "both");
  }
  EXPECT_LT(WHOLE_ABOVE, 0.7071F) << "never half alone where the renderer would read the whole picture";
}

// The smallest drawn scale of a 1920 x 1080 picture and whether it is sent
// as its whole level alone.
TEST(PictureLevels, TheWholeLevelAloneWhereEveryDrawIsLarge) {
  const float inf = std::numeric_limits<float>::infinity();
  const DrawnQuad tile = TILE, whole = WHOLE;
  // Here the smallest quotient counts: 1030 / 1920 for the tile, and 972 / 1080 = 0.9 for the
  // flattened draw. The cropped draw has 1920 / 960 = 2 and 1080 / 1080 = 1, so it gives 1. An
  // unmeasured draw counts as 0 here and as infinity in the largest scale; in both cases that is
  // the value which prevents sending a single level.
  const ScaleRow scales[] = {
      {"no draw", {}, 0.0F},
      {"the smaller of two draws", {tile, whole}, 1030.0F / 1920.0F},
      {"the smaller of the two edges", {{1920, 972, {1, 0}, {0, 1}}}, 0.9F},
      {"a crop to half the width", {{1920, 1080, {0.5F, 0}, {0, 1}}}, 1.0F},
      {"an unmeasured draw beside a large one", {whole, UNMEASURED_DRAW}, 0.0F},
      {"every edge spanning no picture pixel", {{10, 10, {0, 0}, {0, 0}}}, inf},
  };
  expect_scales(&smallest_drawn_scale, scales);

  struct LevelRow {
    std::optional<float> smallest;
    bool was_whole_only, whole_only;
  };
  // The mirror image of the half-only rule: below BOTH_BELOW both levels are sent, and from
  // WHOLE_ONLY_AT_LEAST on the whole one goes alone. In between, 0.78 and BOTH_BELOW itself keep
  // the last choice. Both a missing scale and a 0 lead to both levels.
  const LevelRow levels[] = {
      {std::nullopt, true, false}, {0.0F, true, false},  {0.75F, true, false},
      {0.78F, false, false},       {0.78F, true, true},  // the band keeps the last choice
      {BOTH_BELOW, true, true},    {WHOLE_ONLY_AT_LEAST, false, true},
      {1.0F, false, true},         {inf, false, true},
  };
  for (const LevelRow& row : levels) {
    EXPECT_EQ(whole_level_only(row.smallest, row.was_whole_only), row.whole_only)
        << (row.smallest ? std::to_string(*row.smallest) : "none") << " after "
        << (row.was_whole_only ? "whole" : "both");
  }
  EXPECT_GT(BOTH_BELOW, 0.7071F) << "never the whole level alone where the renderer would read the half-size one";
}

TEST(ImportFailureReport, LogsOnlyOncePerProcess) {
  const bool first = report_import_failure_once("step", "first");
  // The second call has to return false whatever the first returned, and a different message does
  // not make it a new report.
  EXPECT_FALSE(report_import_failure_once("step", "second"));
  (void)first;  // another test of this process may have logged already
}

// A render world with the upload side's resources and a lavapipe device.
class RenderWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a device the test is skipped here, before the resources are inserted. TearDown still
    // runs, so it has to cope with a world that holds none of them.
    auto handles = reactive_render::testing::validated_lavapipe(validation_)(0);
    if (!handles) GTEST_SKIP() << "no lavapipe device: " << handles.error().message;
    handles_ = *handles;
    w_.insert_resource(reactive_render::gpu::RenderDevice{handles_.device});
    w_.init_resource<RenderVideoTracks>();
    w_.init_resource<PendingFrames>();
    w_.init_resource<FrameConsumers>();
    w_.init_resource<FrameState>();
    w_.init_resource<reactive_render::external::ReactiveExternalImages>();
    w_.init_resource<ExternalVideoTextures>();
    w_.init_resource<VideoTexturePool>();
  }
  void TearDown() override {
    // The order matters: the world goes first, so its textures are released while the device is
    // still held, then the handles go. The validation messages are read last, so that complaints
    // raised during the release fail the test too. w_ must not be used after this.
    world_.reset();
    handles_ = {};
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

  // One render frame of the two systems, or with the drawn sizes' record
  // between them.
  void frame() {
    // Collecting claims slots and puts their new frames into PendingFrames; importing uploads what
    // it finds there. In the other order a frame would reach the screen one render frame late.
    ASSERT_TRUE(ecs::run_system_cached<&collect_frames>(w_));
    ASSERT_TRUE(ecs::run_system_cached<&import_frames>(w_));
  }
  void measured_frame() {
    ASSERT_TRUE(ecs::run_system_cached<&collect_frames>(w_));
    // The sizes must be recorded before the import, which picks the levels to send from them. The
    // system needs DrawnVideoSizes, which SetUp does not insert.
    ASSERT_TRUE(ecs::run_system_cached<&record_drawn_sizes>(w_));
    ASSERT_TRUE(ecs::run_system_cached<&import_frames>(w_));
  }
  // Looks at PendingFrames between the two systems, while the fetched frames are still there. The
  // import runs as well, so each call is a whole render frame that uploads the picture or counts a
  // failure.
  bool collect_only_fetches() {
    EXPECT_TRUE(ecs::run_system_cached<&collect_frames>(w_));
    const bool fetched = !w_.resource<PendingFrames>().frames.empty();
    EXPECT_TRUE(ecs::run_system_cached<&import_frames>(w_));
    return fetched;
  }
  // Writes the record that extraction would make. Calling it again with the same entity and index
  // keeps the image and changes its slot. The handle is weak because this world has no asset store
  // to own the image.
  ImageHandle track(ecs::Entity e, std::uint32_t asset_index, std::shared_ptr<VideoFrameSlot> slot) {
    const ImageHandle image = ImageHandle::weak(sp::AssetId<sp::Image>(sp::AssetIndex{asset_index, 0}));
    w_.resource_mut<RenderVideoTracks>()->tracks[e] = RenderVideoTrack{image, std::move(slot), std::nullopt};
    return image;
  }
  // Null once the image has no upload state left, as after its track is gone.
  const auto* entry(const ImageHandle& image) { return w_.resource<FrameState>().table.find(image.id().untyped()); }
  bool registered(const ImageHandle& image) {
    return w_.resource<reactive_render::external::ReactiveExternalImages>().images.contains(image.id().untyped());
  }

  std::shared_ptr<reactive_render::testing::ValidationMessages> validation_ =
      std::make_shared<reactive_render::testing::ValidationMessages>();
  reactive_render::gpu::GpuHandles handles_;
  std::unique_ptr<ecs::World> world_ = std::make_unique<ecs::World>();
  // Bound to *world_, so it has to be declared after world_, because members are initialized in
  // the order of their declaration.
  ecs::World& w_ = *world_;
};

// The slot's size is taken from the frame, so the two agree in each test of this file.
void publish(VideoFrameSlot& slot, std::uint64_t sequence, in::VideoFrame frame) {
  slot.set_size(frame.width, frame.height);
  slot.publish({sequence, std::move(frame)});
}

TEST_F(RenderWorld, UploadsTheNewestFrameAndKeepsThreeTextures) {
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  frame();
  EXPECT_FALSE(registered(image)) << "nothing published yet";
  // The claim comes with the track record and not with the first frame.
  EXPECT_EQ(slot->flags.load() & 1u, 1u) << "the image claimed the slot";

  for (std::uint64_t n = 1; n <= 5; ++n) {
    publish(*slot, n, bgra(64, 36, static_cast<std::uint8_t>(n)));
    // The counter is raised inside the loop: the fourth pass publishes 4 and 5, renders once and
    // ends the loop. Five frames are published and four uploaded, and last_published must jump
    // from 3 to 5.
    if (n == 4) publish(*slot, ++n, bgra(64, 36));  // two frames between render frames: only the newest
    frame();
    ASSERT_TRUE(registered(image));
    const auto& ext = w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped());
    EXPECT_EQ(ext.label, std::string(TEXTURE_LABEL));
    EXPECT_EQ(ext.texture_desc.format, ::gpu::TextureFormat::Bgra8UnormSrgb);
    EXPECT_EQ(ext.texture_desc.size.width, 64u);
    EXPECT_EQ(entry(image)->last_published, n);
  }
  // Four uploads for three places, so the oldest texture has already left the list. New textures
  // are added at the back.
  EXPECT_EQ(entry(image)->shared_frames.size(), MAX_SHARED_TEXTURES);
  EXPECT_EQ(w_.resource<ExternalVideoTextures>().owners.at(image.id().untyped()),
            entry(image)->shared_frames.back()) << "the registered texture is the newest";
  // Frame 5 is still in the slot, but its sequence is not above last_published, so it is left
  // there.
  EXPECT_FALSE(collect_only_fetches()) << "nothing newer to fetch";

  // A steady stream writes into recycled textures: the three kept and the
  // one being written.
  std::set<std::uint64_t> textures;
  // Ten more frames of one size. Without recycling the set would hold ten textures.
  for (std::uint64_t n = 6; n < 16; ++n) {
    publish(*slot, n, bgra(64, 36));
    frame();
    textures.insert(
        w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped()).texture.bits());
  }
  EXPECT_LE(textures.size(), 4u);
  // Another size never gets a recycled texture of the old one.
  publish(*slot, 16, bgra(32, 18));
  // The pool holds spare 64 x 36 textures at this point, so a reuse that ignored the size would
  // show up as a width of 64.
  frame();
  EXPECT_EQ(w_.resource<reactive_render::external::ReactiveExternalImages>()
                .images.at(image.id().untyped())
                .texture_desc.size.width,
            32u);
}

// A picture of 720p or more gets a second level for its half-size copy
// (whose write the validation layer checks against the level's extent); a
// smaller one has one level.
TEST_F(RenderWorld, ALargePictureCarriesAHalfSizeLevel) {
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  const auto levels = [&] {
    return w_.resource<reactive_render::external::ReactiveExternalImages>()
        .images.at(image.id().untyped())
        .texture_desc.mip_level_count;
  };
  std::uint64_t n = 0;
  // The two sizes alternate for three rounds, so that from the second round on recycled textures
  // of both kinds may be around. Picking one with the wrong number of levels would fail here.
  for (int round = 0; round < 3; ++round) {
    publish(*slot, ++n, bgra(1280, 720));
    frame();
    EXPECT_EQ(levels(), 2u);
    // One pixel below the limit on both edges, so the half-size level must be gone.
    publish(*slot, ++n, bgra(1279, 719));
    frame();
    EXPECT_EQ(levels(), 1u);
  }
}

// A 1920 x 1080 picture on the unit plane, seen by an orthographic view of
// 1920 x 1080 pixels (one world unit per pixel): drawn small it is sent as
// its half-size copy alone; drawn whole, hidden, on another mesh or also in
// a surface's paint it gets both levels from the next upload on.
TEST_F(RenderWorld, ThePictureDrawnSmallIsSentAtHalfSizeUntilDrawnLarger) {
  namespace plan = reactive_render::plan;
  // Inserted by this test alone. In the test above nothing is measured, and the large picture gets
  // both levels.
  w_.init_resource<DrawnVideoSizes>();
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  plan::ExtractedView view;
  // Clip space runs from -1 to 1, two units across the view. With 2 / 1920 a mesh 1030 units wide
  // covers 1030 pixels.
  view.clip_from_world.cols[0].x = 2.0F / 1920.0F;
  view.clip_from_world.cols[1].y = 2.0F / 1080.0F;
  view.viewport_size = plan::UVec2{1920, 1080};
  w_.spawn(view);
  // A unit plane scaled to the given pixels and moved off the centre. Each call returns a fresh
  // instance, so assigning the result also undoes what a test changed on the old one.
  const auto placed = [&](float width, float height) {
    plan::ExtractedMeshInstance m;
    m.world_from_local.cols[0].x = width;
    m.world_from_local.cols[1].y = height;
    m.world_from_local.cols[3] = {100, 50, 0, 1};
    m.material.base_color_texture = image;
    m.material.uv_transform.matrix = {-1, 0, 0, 1};  // mirrored
    // The drawn size is known for this plane. An instance with another mesh makes the picture
    // unmeasured.
    m.mesh = world::image::picture_plane().id();
    return m;
  };
  const ecs::Entity picture = w_.spawn(placed(1030, 580));
  const auto registered_desc = [&] {
    return w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped()).texture_desc;
  };
  std::uint64_t n = 0;
  // Publishes a new frame each time, since the levels are chosen at an upload and without a newer
  // frame the registered texture would stay as it is. Returns width, height and number of levels.
  const auto next = [&] {
    publish(*slot, ++n, bgra(1920, 1080));
    measured_frame();
    const ::gpu::TextureDesc desc = registered_desc();
    return std::array<std::uint32_t, 3>{desc.size.width, desc.size.height, desc.mip_level_count};
  };
  const std::array<std::uint32_t, 3> half{960, 540, 1}, both{1920, 1080, 2}, whole{1920, 1080, 1};
  // 1030 / 1920 and 580 / 1080 are both about 0.54, low enough for the half level alone from the
  // first upload.
  EXPECT_EQ(next(), half);
  EXPECT_EQ(next(), half) << "a steady small tile stays at half size";

  // 1900 / 1920 and 1069 / 1080 are both about 0.99, so the smallest scale is high enough for the
  // whole level alone.
  w_.get_mut<plan::ExtractedMeshInstance>(picture).get_mut() = placed(1900, 1069);
  EXPECT_EQ(next(), whole) << "drawn nearly whole: its half-size level is never read";
  w_.get_mut<plan::ExtractedMeshInstance>(picture).get_mut() = placed(1030, 580);
  EXPECT_EQ(next(), half);

  // Three ways to lose the measurement: hidden, without a mesh, or with a perspective term that
  // gives the edges no single scale.
  const std::function<void(plan::ExtractedMeshInstance&)> changes[] = {
      [](plan::ExtractedMeshInstance& m) { m.visible = false; },
      [](plan::ExtractedMeshInstance& m) { m.mesh = std::nullopt; },
      [](plan::ExtractedMeshInstance& m) { m.world_from_local.cols[0].w = 0.001F; },  // seen at a slant
  };
  for (const auto& change : changes) {
    change(w_.get_mut<plan::ExtractedMeshInstance>(picture).get_mut());
    EXPECT_EQ(next(), both);
    // Restored after each change, so that each case starts from the half-size state and the return
    // to it is checked as well.
    w_.get_mut<plan::ExtractedMeshInstance>(picture).get_mut() = placed(1030, 580);
    EXPECT_EQ(next(), half);
  }

  // The small tile is still drawn, but the same image now also fills a surface. One unmeasured use
  // is enough to require both levels.
  plan::ExtractedReactiveSurface preview;
  preview.surface.fills = {reactive_render::surface::paint::ImageFill{image, {1, 1, 1, 1}}};
  const ecs::Entity surface = w_.spawn(preview);
  EXPECT_EQ(next(), both) << "a surface's paint of the picture is not measured";
  w_.despawn(surface);
  EXPECT_EQ(next(), half);

  publish(*slot, ++n, bgra(1279, 719));
  measured_frame();
  EXPECT_EQ(registered_desc().size.width, 1279u) << "a picture without a half-size level is sent whole";
}

// YUV frames keep their planes: the registered image is the R8 luma with
// its chroma planes and the frame's encoding, and a BGRA frame of the same
// size that follows never gets one of the recycled plane textures.
TEST_F(RenderWorld, YuvFramesAreRegisteredAsTheirPlanes) {
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  const auto registered_image = [&] {
    return w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped());
  };
  // Odd sizes round up: 5 x 3 pixels have 3 x 2 chroma samples. Interleaved that is 6 bytes x 2
  // rows = 12, and as separate planes 6 bytes each.
  in::VideoFrame nv12 = cpu_frame(in::PixelFormat::NV12, 5, 3, {std::vector<std::uint8_t>(15, 16),
                                                                std::vector<std::uint8_t>(12, 128)},
                                  {5, 6});
  nv12.yuv = in::YuvEncoding{in::YuvMatrix::Bt709, true};
  in::VideoFrame i420 = cpu_frame(in::PixelFormat::I420, 5, 3, {std::vector<std::uint8_t>(15, 16),
                                                                std::vector<std::uint8_t>(6, 128),
                                                                std::vector<std::uint8_t>(6, 128)},
                                  {5, 3, 3});
  std::uint64_t n = 0;
  // The two layouts alternate, so that the plane textures of one are free for recycling while the
  // other is uploaded.
  for (int round = 0; round < 3; ++round) {
    publish(*slot, ++n, nv12);
    frame();
    auto ext = registered_image();
    ASSERT_TRUE(ext.planar);
    EXPECT_EQ(ext.texture_desc.format, ::gpu::TextureFormat::R8Unorm);
    // NV12 has one chroma plane with both channels, so the second place must be empty. In I420
    // below both are filled.
    EXPECT_TRUE(ext.planar->interleaved && ext.planar->chroma[0] && !ext.planar->chroma[1]);
    EXPECT_TRUE(ext.planar->bt709 && ext.planar->full_range);

    publish(*slot, ++n, i420);
    frame();
    ext = registered_image();
    ASSERT_TRUE(ext.planar);
    EXPECT_TRUE(!ext.planar->interleaved && ext.planar->chroma[0] && ext.planar->chroma[1]);
    // The frame before this one was tagged BT.709 full range, so this also shows that the encoding
    // is taken from each frame and not kept from the last.
    EXPECT_FALSE(ext.planar->bt709 || ext.planar->full_range) << "an untagged frame is limited-range BT.601";
  }
  // The size is the same as that of the luma planes before, so only the format tells the textures
  // apart. Four rounds go past the three textures an image keeps, by which time the old planes may
  // be offered for reuse.
  for (int round = 0; round < 4; ++round) {
    publish(*slot, ++n, bgra(5, 3));
    frame();
    const auto ext = registered_image();
    EXPECT_FALSE(ext.planar);
    EXPECT_EQ(ext.texture_desc.format, ::gpu::TextureFormat::Bgra8UnormSrgb);
  }
}

TEST_F(RenderWorld, AFrameFailingThreeTimesIsNotFetchedAgain) {
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  publish(*slot, 1, bgra(8, 8));
  frame();
  // A copy, taken while frame 1 is shown, to compare with after the failures.
  const auto before = w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped());

  // Frame 2 has a plane one byte short of stride x height.
  publish(*slot, 2, cpu_frame(in::PixelFormat::Bgra, 8, 8, {std::vector<std::uint8_t>(8 * 8 * 4 - 1)}, {32}));
  // The failed frame stays newer than last_published, so each render frame fetches it again. The
  // pair holds its sequence and the failures so far: {2, 1}, {2, 2}, {2, 3}.
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(collect_only_fetches()) << attempt;
    ASSERT_TRUE(entry(image)->repeat);
    EXPECT_EQ(*entry(image)->repeat, (std::pair<std::uint64_t, std::uint32_t>{2, attempt}));
  }
  EXPECT_FALSE(collect_only_fetches()) << "given up after three failures";
  EXPECT_EQ(w_.resource<reactive_render::external::ReactiveExternalImages>().images.at(image.id().untyped()).texture,
            before.texture) << "the last good frame stays shown";

  // The limit belongs to sequence 2, so a newer frame is fetched at once.
  publish(*slot, 3, bgra(8, 8));
  EXPECT_TRUE(collect_only_fetches());
  EXPECT_EQ(entry(image)->last_published, 3u);
  EXPECT_FALSE(entry(image)->repeat) << "a success clears the failure";
}

TEST_F(RenderWorld, ZeroSizedFramesAreFetchedAndDroppedUntilANewerOne) {
  auto slot = VideoFrameSlot::make();
  const ImageHandle image = track(ecs::Entity{1, 0}, 7, slot);
  in::VideoFrame empty = bgra(4, 4);
  // The plane still has its 64 bytes; the zero height alone makes the frame empty.
  empty.height = 0;
  publish(*slot, 1, empty);
  // An empty frame is neither shown nor counted as a failure, so the limit of three does not apply
  // and it is fetched again in each render frame.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(collect_only_fetches());
  EXPECT_FALSE(registered(image));
  EXPECT_FALSE(entry(image)->repeat) << "no failure is recorded";
  publish(*slot, 2, bgra(4, 4));
  EXPECT_TRUE(collect_only_fetches());
  EXPECT_TRUE(registered(image));
}

TEST_F(RenderWorld, OneImagePerSlotAndAReplacedSlotIsGivenBack) {
  auto shared = VideoFrameSlot::make();
  const ImageHandle first = track(ecs::Entity{1, 0}, 7, shared);
  // Two images want the same slot. The first keeps the claim, and the second has to wait until the
  // slot is given back.
  const ImageHandle second = track(ecs::Entity{2, 0}, 8, shared);
  publish(*shared, 1, bgra(4, 4));
  frame();
  EXPECT_TRUE(registered(first));
  EXPECT_FALSE(registered(second)) << "the slot's frames go to one image";

  // The first track's slot is replaced: the shared slot is given back and
  // the second image takes it over in the same frame.
  auto other = VideoFrameSlot::make();
  // The same entity and index, so the image stays the same and only its slot changes.
  track(ecs::Entity{1, 0}, 7, other);
  frame();
  // Both claims must be right after a single render frame, which requires the old claim to be
  // released before the new ones are made.
  EXPECT_EQ(w_.resource<FrameConsumers>().slots.at(first.id().untyped()), other);
  EXPECT_EQ(w_.resource<FrameConsumers>().slots.at(second.id().untyped()), shared);
  EXPECT_EQ(entry(first)->shared_frames.size(), 0u) << "the old slot's textures were released";
  // The second image starts with no texture of its own, so it needs a newer frame before it is
  // registered.
  publish(*shared, 2, bgra(4, 4));
  frame();
  EXPECT_TRUE(registered(second));

  // A track that disappears gives its slot back.
  w_.resource_mut<RenderVideoTracks>()->tracks.erase(ecs::Entity{2, 0});
  frame();
  EXPECT_EQ(shared->flags.load() & 1u, 0u);
  // The upload state goes together with the slot.
  EXPECT_EQ(entry(second), nullptr);
  // Releasing the second track must leave the first one's claim alone.
  EXPECT_EQ(other->flags.load() & 1u, 1u);
}

}  // namespace
}  // namespace vorla_framework::video::bridge::upload
