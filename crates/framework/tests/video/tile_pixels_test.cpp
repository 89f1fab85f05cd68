// Remote video through the whole path on lavapipe: a producer thread
// publishes a known BGRA pattern into a track's slot at 30 frames per
// second, first at 640 x 360 and then at 1280 x 720; two video views show
// the track, one mirrored and covering its box, one containing the picture
// in a letterbox. Offscreen captures must equal CPU references of both
// within 2/255 at every sampled pixel away from the pattern's block edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../world/gpu_scene_app.hpp"
#include "../world/scene_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "event_loop_bridge/external.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/image_textures.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "support/validated_gpu.hpp"
#include "../media/test_support.hpp"
#include "video_frames.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/video/bridge/upload.hpp"
#include "vorla_framework/widgets/video/video.hpp"
#include "vorla_framework/world/image/picture.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"

namespace vorla_framework::video {
namespace {

namespace rr = reactive_render;
namespace sp = ecs::std_plugins;
using widgets::video::VideoFit;
using widgets::video::VideoView;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;
using testing::Rgb;

constexpr std::uint32_t W = 320, H = 180;  // the target; each tile is 160 x 180

// The source pixel a target pixel shows, or nothing for the letterbox.
// Tile A (x < 160): the 16:9 picture scaled to 320 x 180, centred (80 px
// cut on each side) and mirrored. Tile B: scaled to 160 x 90, centred
// vertically.
std::optional<std::array<double, 2>> source_uv(std::uint32_t x, std::uint32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  if (x < 160) {
    const double u = (px + 80.0) / 320.0, v = py / 180.0;
    return std::array<double, 2>{1.0 - u, v};
  }
  const double vx = px - 160.0, vy = py - 45.0;
  if (vy < 0 || vy >= 90.0) return std::nullopt;
  return std::array<double, 2>{vx / 160.0, vy / 90.0};
}

sp::WindowPlugin windowless() {
  sp::WindowPlugin plugin;
  plugin.primary_window.reset();
  return plugin;
}

// One video view of a row: its size in target pixels and how it shows the
// picture.
struct Tile {
  float width = 160, height = 180;
  VideoFit fit = VideoFit::Cover;
  bool mirrored = false;
};

struct Canvas : world::testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::shared_ptr<bridge::VideoFrameSlot> slot = bridge::VideoFrameSlot::make();
  ecs::Entity track;
  std::vector<ecs::Entity> views;  // the tiles' roots, left to right

  // By default two tiles of 160 x 180 on a W x H target: the first
  // mirrored and covering, the second containing the picture.
  explicit Canvas(std::uint32_t width = W, std::uint32_t height = H,
                  std::vector<Tile> tiles = {{160, 180, VideoFit::Cover, true}, {160, 180, VideoFit::Contain, false}}) {
    app.insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
    app.insert_resource(sp::ClearColor{sp::Color{0, 0, 0, 1}});
    app.add_plugins(sp::AssetPlugin{})
        .add_plugins(windowless())
        .add_plugins(rr::ReactiveCameraPlugin{})
        .add_plugins(world::image::PicturePlugin{})
        .add_plugins(widgets::video::VideoPlugin{})
        .add_plugins(bridge::VideoBridgePlugin{})
        .add_plugins(world::testing::offscreen_gpu_plugin(width, height, validation));
    // One world unit per target pixel.
    sp::Camera camera;
    camera.target.kind = sp::RenderTarget::Kind::None;
    camera.target.size = {width, height};
    world().spawn(sp::Camera3d{}, camera, sp::Projection{sp::OrthographicProjection{}},
                  sp::Transform::from_xyz(0, 0, 10));
    track = world().spawn(bridge::VideoSlot{slot});
    update();  // the track receives its image
    const bridge::ImageHandle image = get<bridge::VideoImage>(track).handle;
    with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface = world::surface::spawn_world_surface(
          c, sp::Transform{}, world::surface::Surface{width, height, float(width), float(height)});
      const ecs::Entity row = c.spawn(world::node::LayoutNode{}, UiFlow::row(), ecs::ChildOf(surface)).id();
      for (const Tile& t : tiles) {
        UiFlow flow;
        flow.width = FlowLength::px(t.width);
        flow.height = FlowLength::px(t.height);
        views.push_back(VideoView(image).set_flow(flow).set_fit(t.fit).set_mirrored(t.mirrored).spawn(c));
        c.entity(row).add_child(views.back());
      }
      return 0;
    });
  }
  // Gives the tile `index` another size.
  void resize(std::size_t index, float width, float height) {
    UiFlow& flow = edit<UiFlow>(views.at(index));
    flow.width = FlowLength::px(width);
    flow.height = FlowLength::px(height);
  }
  ~Canvas() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  std::optional<rr::gpu::CapturedFrame> capture() { return world::testing::try_capture_offscreen(app); }
  // Whether the canvas can capture, after one more update when it cannot
  // yet: false without a lavapipe device to draw with.
  bool ready() {
    if (capture()) return true;
    update();
    return capture().has_value();
  }
  // The track's image as the renderer registered it, or null.
  const rr::external::ExternalImage* registered() {
    const auto& images =
        app.sub_app(rr::ReactiveRenderApp)->world().resource<rr::external::ReactiveExternalImages>().images;
    const auto it = images.find(get<bridge::VideoImage>(track).handle.id().untyped());
    return it == images.end() ? nullptr : &it->second;
  }
};

// The largest channel difference from the CPU reference of `pattern`, over
// target pixels whose source lies at least 3 source pixels from a block
// edge; the letterbox must be the clear colour (black).
int worst_difference(const rr::gpu::CapturedFrame& f, const testing::Pattern& pattern, std::string& where) {
  if (f.width != W || f.height != H) return 255;
  int worst = 0;
  for (std::uint32_t y = 1; y < H - 1; y += 2) {
    for (std::uint32_t x = 1; x < W - 1; x += 2) {
      if (x >= 158 && x <= 162) continue;  // the seam between the tiles
      const auto uv = source_uv(x, y);
      Rgb expected{0, 0, 0};
      if (uv) {
        const auto block = pattern.block_at((*uv)[0], (*uv)[1], 0.025);
        if (!block) continue;  // too near an edge of the pattern's blocks
        expected = *block;
      } else if (y >= 43 && y <= 137) {
        continue;  // the letterbox edge
      }
      const std::uint8_t* p = &f.pixels[(std::size_t{y} * f.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int{p[c]} - int{expected[static_cast<std::size_t>(c)]});
        if (d > worst) {
          worst = d;
          where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " + std::to_string(p[0]) + "," +
                  std::to_string(p[1]) + "," + std::to_string(p[2]) + " for " + std::to_string(expected[0]) + "," +
                  std::to_string(expected[1]) + "," + std::to_string(expected[2]);
        }
      }
    }
  }
  return worst;
}

TEST(VideoTilePixels, MirroredCoverAndContainMatchCpuReferencesAcrossASizeChange) {
  Canvas canvas;
  if (!canvas.ready()) GTEST_SKIP() << "no lavapipe device";
  const testing::Pattern first = testing::Pattern::blocks(0);
  const testing::Pattern second = testing::Pattern::blocks(1);
  testing::Producer producer(canvas.slot, {{640, 360, &first}, {1280, 720, &second}});

  for (int phase = 0; phase < 2; ++phase) {
    const testing::Pattern& pattern = phase == 0 ? first : second;
    producer.set_phase(phase);
    SCOPED_TRACE(phase == 0 ? "640 x 360" : "1280 x 720");
    const std::uint32_t width = phase == 0 ? 640u : 1280u;
    const auto placeholder_width = [&] {
      const auto* image = canvas.world().resource<sp::Assets<sp::Image>>().get(
          canvas.get<bridge::VideoImage>(canvas.track).handle.id());
      return image ? image->width() : 0u;
    };
    int worst = 255;
    std::string where;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      canvas.update();
      const auto frame = canvas.capture();
      ASSERT_TRUE(frame);
      worst = worst_difference(*frame, pattern, where);
      if (worst <= 2 && placeholder_width() == width) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(worst, 2) << where;
    EXPECT_EQ(placeholder_width(), width) << "the placeholder follows the stream's size";
  }
}

// A 1280 x 720 picture of noise in two covering tiles side by side: the
// first at 0.6 of its size, the second whole, then at a quarter of its
// size, then whole again. The first tile is the same to the byte whether
// the picture came with both levels (while the second is drawn whole) or as
// its half-size copy alone, and the second, drawn whole again, shows every
// picture pixel. Then the first at 0.8 of the picture's size is the same to
// the byte with both levels (while the second is drawn at a quarter) and
// with the whole level alone (the second at 0.8 too).
TEST(VideoTilePixels, APictureSentAsOneLevelLooksTheSameAsWithBoth) {
  constexpr std::uint32_t PW = 1280, PH = 720, SW = 768, SH = 432;
  Canvas canvas(SW + PW, PH, {{float(SW), float(SH)}, {float(PW), float(PH)}});
  if (!canvas.ready()) GTEST_SKIP() << "no lavapipe device";
  std::vector<std::uint8_t> picture(std::size_t{PW} * PH * 4);
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    picture[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
  }
  const media::runtime::input::VideoFrame frame = testing::bgra_frame(PW, PH, picture);
  canvas.slot->set_size(PW, PH);
  // The registered texture's width and level count.
  const auto registered = [&] {
    const rr::external::ExternalImage* image = canvas.registered();
    return image == nullptr ? std::pair{0u, 0u}
                            : std::pair{image->texture_desc.size.width, image->texture_desc.mip_level_count};
  };
  // Publishes the picture anew until it is registered at `width` with
  // `levels`; the capture of that frame.
  std::uint64_t n = 0;
  const auto shown_at = [&](std::uint32_t width, std::uint32_t levels) {
    std::optional<rr::gpu::CapturedFrame> shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      canvas.slot->publish({++n, frame});
      canvas.update();
      shot = canvas.capture();
      if (shot && registered() == std::pair{width, levels}) return shot;
    }
    ADD_FAILURE() << "never registered at width " << width << " with " << levels << " levels, last "
                  << registered().first << " with " << registered().second;
    return shot;
  };
  // The first tile's pixels, `w` x `h` at the frame's top left.
  const auto first_tile = [](const rr::gpu::CapturedFrame& f, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto row = f.pixels.begin() + std::ptrdiff_t{y} * f.width * 4;
      out.insert(out.end(), row, row + std::ptrdiff_t{w} * 4);
    }
    return out;
  };

  const auto both = shown_at(PW, 2);
  ASSERT_TRUE(both);
  canvas.resize(1, PW / 4.0F, PH / 4.0F);
  const auto half = shown_at(PW / 2, 1);
  ASSERT_TRUE(half);
  EXPECT_TRUE(first_tile(*half, SW, SH) == first_tile(*both, SW, SH))
      << "the tile drawn at 0.6 read the half-size level before";

  canvas.resize(1, float(PW), float(PH));
  const auto whole = shown_at(PW, 2);
  ASSERT_TRUE(whole);
  int worst = 0;
  std::string where;
  for (std::uint32_t y = 1; y + 1 < PH; ++y) {
    for (std::uint32_t x = 1; x + 1 < PW; ++x) {
      const std::uint8_t* p = &whole->pixels[(std::size_t{y} * whole->width + SW + x) * 4];
      const std::uint8_t* q = &picture[(std::size_t{y} * PW + x) * 4];
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int{p[k]} - int{q[2 - k]});
        if (d > worst) {
          worst = d;
          where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(k);
        }
      }
    }
  }
  EXPECT_LE(worst, 2) << where;

  constexpr std::uint32_t LW = PW * 4 / 5, LH = PH * 4 / 5;
  canvas.resize(0, float(LW), float(LH));
  canvas.resize(1, PW / 4.0F, PH / 4.0F);
  const auto beside_small = shown_at(PW, 2);
  ASSERT_TRUE(beside_small);
  canvas.resize(1, float(LW), float(LH));
  const auto alone = shown_at(PW, 1);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(first_tile(*alone, LW, LH) == first_tile(*beside_small, LW, LH))
      << "the tile drawn at 0.8 read the whole level before";
}

// A blue 1280 x 720 picture sent with both levels (a first tile draws it
// whole, a second at 0.6), its half-size level then painted red behind the
// upload's back, and the second tile, mirrored and covering as the own
// camera's is, drawn at each scale of the table: where the sampler switches
// levels. Nearest selection switches at 1/sqrt(2) (0.707); the scales keep
// at least 0.08 of a level clear of it, room for a driver's approximate
// level of detail, and the upload sends the half level alone only below
// them (0.62) and the whole level alone only above them (0.76).
TEST(VideoTilePixels, EachTileReadsTheLevelNearestItsDrawnSize) {
  constexpr std::uint32_t PW = 1280, PH = 720;
  const Tile whole_tile{float(PW), float(PH)};
  Canvas canvas(2 * PW, PH, {whole_tile, {float(PW) * 0.6F, float(PH) * 0.6F, VideoFit::Cover, true}});
  if (!canvas.ready()) GTEST_SKIP() << "no lavapipe device";
  const auto solid = [](std::uint32_t w, std::uint32_t h, std::size_t channel) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i + channel] = 255;
      out[i + 3] = 255;
    }
    return out;
  };
  const media::runtime::input::VideoFrame frame = testing::bgra_frame(PW, PH, solid(PW, PH, 0));
  canvas.slot->set_size(PW, PH);
  ecs::World& render = canvas.app.sub_app(rr::ReactiveRenderApp)->world();
  const auto registered = [&]() -> const rr::external::ExternalImage* {
    const rr::external::ExternalImage* image = canvas.registered();
    return image == nullptr || image->texture_desc.mip_level_count != 2 ? nullptr : image;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::uint64_t n = 1; registered() == nullptr && std::chrono::steady_clock::now() < deadline; ++n) {
    canvas.slot->publish({n, frame});
    canvas.update();
  }
  ASSERT_NE(registered(), nullptr) << "never registered with two levels";
  {
    const std::vector<std::uint8_t> red = solid(PW / 2, PH / 2, 2);
    std::lock_guard lock(*render.resource<rr::gpu::ReactiveGpuState>().lock);
    ASSERT_TRUE(render.resource<rr::gpu::RenderDevice>().device->write_texture(
        {registered()->texture, 1, {0, 0, 0}}, std::as_bytes(std::span(red)), {0, PW / 2 * 4, PH / 2},
        {PW / 2, PH / 2, 1}));
  }

  using world::testing::pixel_at;
  const std::array<int, 3> blue{0, 0, 255}, red{255, 0, 0}, black{0, 0, 0};
  struct Row {
    float scale;
    bool whole;
  };
  for (const Row row : {Row{1.0F, true}, {0.9F, true}, {0.8F, true}, {0.75F, true}, {0.66F, false}, {0.6F, false}}) {
    SCOPED_TRACE(row.scale);
    const auto w = static_cast<std::uint32_t>(float(PW) * row.scale);
    const auto h = static_cast<std::uint32_t>(float(PH) * row.scale);
    canvas.resize(1, float(w), float(h));
    // Drawn at this size once the tile ends where it must: the clear colour
    // just past its right and bottom edges.
    const auto laid_out = [&](const rr::gpu::CapturedFrame& f) {
      return (w == PW || pixel_at(f, f.width, PW + w + 2, h / 2) == black) &&
             (h == PH || pixel_at(f, f.width, PW + w / 2, h + 2) == black) &&
             pixel_at(f, f.width, PW + w - 4, h / 2) != black;
    };
    std::optional<rr::gpu::CapturedFrame> shot;
    const auto drawn_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      canvas.update();
      shot = canvas.capture();
    } while ((!shot || !laid_out(*shot)) && std::chrono::steady_clock::now() < drawn_by);
    ASSERT_TRUE(shot && laid_out(*shot)) << "the tile was never drawn at " << w << " x " << h;
    EXPECT_LE(world::testing::channel_distance(pixel_at(*shot, shot->width, PW / 2, PH / 2), blue), 2)
        << "the tile drawn whole";
    for (const std::uint32_t fx : {1u, 2u, 3u}) {
      for (const std::uint32_t fy : {1u, 2u, 3u}) {
        const auto seen = pixel_at(*shot, shot->width, PW + w * fx / 4, h * fy / 4);
        EXPECT_LE(world::testing::channel_distance(seen, row.whole ? blue : red), 2)
            << "at " << fx << "/4, " << fy << "/4 it shows " << seen[0] << "," << seen[1] << "," << seen[2]
            << " (blue: the whole level, red: the half-size one)";
      }
    }
  }
}

// The pattern encoded by libx264 (lossless in YUV, through the ffmpeg tool),
// decoded by the codecs' H.264 decoder into NV12 pictures and published
// frame by frame: the last picture reaches both views. Two colour
// conversions (the tool's to YUV, the upload's back) allow 6/255.
TEST(VideoTilePixels, H264DecodedFramesReachTheViews) {
  namespace codec = media::runtime::codec::video;
  const testing::Pattern pattern = testing::Pattern::blocks(2);
  constexpr std::uint32_t FW = 640, FH = 360;
  if (!media_test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
  const std::string raw = media_test::temp_dir() + "/video_tile_pattern.bgra";
  std::vector<std::uint8_t> frames;
  for (int i = 0; i < 5; ++i) {
    const auto one = pattern.bgra(FW, FH);
    frames.insert(frames.end(), one.begin(), one.end());
  }
  media_test::write_file(raw, frames);
  const std::string out = media_test::temp_dir() + "/video_tile_pattern.h264";
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 640x360 -r 30 -i '" + raw +
                          "' -c:v libx264 -qp 0 -pix_fmt yuv420p -bf 0 -x264-params aud=1 -f h264 '" + out +
                          "' </dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the ffmpeg tool has no libx264";
  codec::VideoDecoderConfig config;
  config.output_format = media::runtime::input::PixelFormat::NV12;
  codec::h264::libavcodec::decoder::H264Decoder decoder(config);
  std::vector<media::runtime::input::VideoFrame> decoded;
  std::int64_t pts = 0;
  for (auto& unit : media_test::split_access_units(media_test::read_file(out), false)) {
    codec::EncodedVideoFrame packet;
    packet.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(unit));
    packet.pts = pts++;
    auto got = decoder.decode(packet);
    ASSERT_TRUE(got);
    for (auto& f : *got) decoded.push_back(std::move(f));
  }
  auto tail = decoder.flush();
  ASSERT_TRUE(tail);
  for (auto& f : *tail) decoded.push_back(std::move(f));
  ASSERT_EQ(decoded.size(), 5u);
  ASSERT_EQ(decoded.back().format, media::runtime::input::PixelFormat::NV12);

  Canvas canvas;
  std::uint64_t sequence = 0;
  for (const auto& f : decoded) {
    canvas.slot->set_size(f.width, f.height);
    canvas.slot->publish({++sequence, f});
    canvas.update();
  }
  int worst = 255;
  std::string where;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    canvas.update();
    const auto frame = canvas.capture();
    if (!frame) continue;
    worst = worst_difference(*frame, pattern, where);
    if (worst <= 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!canvas.capture()) GTEST_SKIP() << "no lavapipe device";
  EXPECT_LE(worst, 6) << where;
}

// Shows `frame` in the canvas's track at its own size, once the canvas can
// capture; false when it has no lavapipe device to draw with.
bool publish_one_to_one(Canvas& canvas, const media::runtime::input::VideoFrame& frame) {
  if (!canvas.ready()) return false;
  canvas.slot->set_size(frame.width, frame.height);
  canvas.slot->publish({1, frame});
  return true;
}

// A picture of noise in every luma and chroma sample, at an odd size (so
// that a stride, a rounded-up chroma size or a chroma sample taken from the
// neighbouring block shows), drawn one to one through the planar path, must
// match the CPU conversion of the same frame within 2/255 at every pixel:
// the integer limited-range BT.601 converter, the float BT.709 one, and for
// full-range BT.601 the decoder's own BGRA conversion.
TEST(VideoTilePixels, PlanarPicturesMatchTheirCpuConversion) {
  namespace in = media::runtime::input;
  constexpr std::uint32_t PW = 638, PH = 358, CW = PW / 2, CH = (PH + 1) / 2;
  struct Case {
    const char* name;
    in::PixelFormat format;
    std::optional<in::YuvEncoding> yuv;
  };
  const Case cases[] = {
      {"I420, BT.601 limited (untagged)", in::PixelFormat::I420, std::nullopt},
      {"NV12, BT.709 limited", in::PixelFormat::NV12, in::YuvEncoding{in::YuvMatrix::Bt709, false}},
      {"I420, BT.709 full", in::PixelFormat::I420, in::YuvEncoding{in::YuvMatrix::Bt709, true}},
      {"NV12, BT.601 full (the decoder's)", in::PixelFormat::NV12, in::YuvEncoding{in::YuvMatrix::Bt601, true}},
  };
  std::uint32_t seed = 7;
  const auto noise = [&](std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in::VideoFrame frame;
    frame.width = PW;
    frame.height = PH;
    frame.format = c.format;
    frame.yuv = c.yuv;
    // Rows padded beyond the picture: the padding must never be drawn.
    const std::size_t ys = PW + 10, cs = c.format == in::PixelFormat::NV12 ? 2 * CW + 6 : CW + 3;
    if (c.format == in::PixelFormat::NV12) {
      frame.data = in::cpu_frame_data({noise(ys * PH), noise(cs * CH)}, {ys, cs});
    } else {
      frame.data = in::cpu_frame_data({noise(ys * PH), noise(cs * CH), noise(cs * CH)}, {ys, cs, cs});
    }
    std::vector<std::uint8_t> expected;
    if (c.yuv && c.yuv->full_range && c.yuv->matrix == in::YuvMatrix::Bt601) {
      // The decoder's conversion reads one tightly packed buffer.
      std::vector<std::uint8_t> packed;
      for (std::uint32_t y = 0; y < PH; ++y) {
        const auto row = frame.plane(0).subspan(y * ys, PW);
        packed.insert(packed.end(), row.begin(), row.end());
      }
      for (std::uint32_t y = 0; y < CH; ++y) {
        const auto row = frame.plane(1).subspan(y * cs, PW);
        packed.insert(packed.end(), row.begin(), row.end());
      }
      expected = media::runtime::codec::video::convert_to_bgra(packed, PW, PH, c.format);
    } else {
      auto cpu = bridge::upload::bgra_pixels(frame);
      ASSERT_TRUE(cpu) << cpu.error();
      expected.assign(cpu->bytes.begin(), cpu->bytes.end());
    }

    Canvas canvas(PW, PH, {{float(PW), float(PH)}});
    if (!publish_one_to_one(canvas, frame)) GTEST_SKIP() << "no lavapipe device";
    int worst = 255;
    std::string where;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worst > 2 && std::chrono::steady_clock::now() < deadline) {
      canvas.update();
      const auto shot = canvas.capture();
      ASSERT_TRUE(shot);
      ASSERT_EQ(shot->width, PW);
      worst = 0;
      for (std::size_t i = 0; i < std::size_t{PW} * PH && worst <= 2; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
          const int d = std::abs(int{shot->pixels[i * 4 + k]} - int{expected[i * 4 + 2 - k]});
          if (d > worst) {
            worst = d;
            where = "pixel (" + std::to_string(i % PW) + ", " + std::to_string(i / PW) + ") channel " +
                    std::to_string(k) + " off by " + std::to_string(d);
          }
        }
      }
    }
    EXPECT_LE(worst, 2) << where;
    const rr::external::ExternalImage* registered = canvas.registered();
    ASSERT_NE(registered, nullptr);
    EXPECT_TRUE(registered->planar) << "drawn from its planes, not converted on the CPU";
  }
}

// The 8-bit level the planar path gives one channel of a YUV sample,
// worked out in double: none when the value lies within 1/1000 of the
// rounding point (float arithmetic may fall either side of it there).
std::optional<int> ideal_level(double value, bool full_range) {
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  const double v = value + (full_range ? 0.0 : 0.5);
  const double fraction = v - std::floor(v);
  if (fraction < 1e-3 || fraction > 1 - 1e-3) return std::nullopt;
  return static_cast<int>(std::floor(v));
}

// Noise in every luma and chroma sample, drawn one to one through the
// planar path, must show exactly the level each pixel converts to, at every
// one of the 256 levels of each channel: the converted level's sRGB decode
// has to survive the scene target and the present's encode unchanged.
TEST(VideoTilePixels, PlanarPicturesShowEveryLevelExactly) {
  namespace in = media::runtime::input;
  constexpr std::uint32_t PW = 640, PH = 360, CW = PW / 2, CH = PH / 2;
  struct Case {
    const char* name;
    in::PixelFormat format;
    in::YuvEncoding yuv;
  };
  const Case cases[] = {
      {"I420, BT.601 limited", in::PixelFormat::I420, in::YuvEncoding{in::YuvMatrix::Bt601, false}},
      {"NV12, BT.709 full", in::PixelFormat::NV12, in::YuvEncoding{in::YuvMatrix::Bt709, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool nv12 = c.format == in::PixelFormat::NV12;
    // Every sample drawn from one generator, so that each plane differs.
    std::minstd_rand generator(11);
    std::uniform_int_distribution<int> sample(0, 255);
    const auto noise = [&](std::size_t n) {
      std::vector<std::uint8_t> out(n);
      for (auto& b : out) b = static_cast<std::uint8_t>(sample(generator));
      return out;
    };
    const std::vector<std::uint8_t> luma = noise(std::size_t{PW} * PH), u = noise(std::size_t{CW} * CH),
                                    v = noise(std::size_t{CW} * CH);
    in::VideoFrame frame;
    frame.width = PW;
    frame.height = PH;
    frame.format = c.format;
    frame.yuv = c.yuv;
    if (nv12) {
      std::vector<std::uint8_t> uv(std::size_t{PW} * CH);
      for (std::size_t i = 0; i < u.size(); ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
      }
      frame.data = in::cpu_frame_data({luma, uv}, {PW, PW});
    } else {
      frame.data = in::cpu_frame_data({luma, u, v}, {PW, CW, CW});
    }
    const double kr = c.yuv.matrix == in::YuvMatrix::Bt709 ? 0.2126 : 0.299;
    const double kb = c.yuv.matrix == in::YuvMatrix::Bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const auto expected = [&](std::uint32_t x, std::uint32_t y) {
      const std::size_t block = std::size_t{y / 2} * CW + x / 2;
      double l = luma[std::size_t{y} * PW + x], cb = u[block] - 128.0, cr = v[block] - 128.0;
      if (!c.yuv.full_range) {
        l = (l - 16) * (255.0 / 219.0);
        cb *= 255.0 / 224.0;
        cr *= 255.0 / 224.0;
      }
      return std::array<std::optional<int>, 3>{
          ideal_level(l + 2 * (1 - kr) * cr, c.yuv.full_range),
          ideal_level(l - (2 * kb * (1 - kb) / kg) * cb - (2 * kr * (1 - kr) / kg) * cr, c.yuv.full_range),
          ideal_level(l + 2 * (1 - kb) * cb, c.yuv.full_range)};
    };

    Canvas canvas(PW, PH, {{float(PW), float(PH)}});
    if (!publish_one_to_one(canvas, frame)) GTEST_SKIP() << "no lavapipe device";
    std::size_t wrong = 1;
    std::string first;
    std::array<std::array<bool, 256>, 3> seen{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (wrong > 0 && std::chrono::steady_clock::now() < deadline) {
      canvas.update();
      const auto shot = canvas.capture();
      ASSERT_TRUE(shot);
      ASSERT_EQ(shot->width, PW);
      wrong = 0;
      seen = {};
      for (std::uint32_t y = 0; y < PH; ++y) {
        for (std::uint32_t x = 0; x < PW; ++x) {
          const auto want = expected(x, y);
          for (std::size_t k = 0; k < 3; ++k) {
            if (!want[k]) continue;
            const int got = shot->pixels[(std::size_t{y} * PW + x) * 4 + k];
            seen[k][static_cast<std::size_t>(*want[k])] = true;
            if (got != *want[k] && wrong++ == 0) {
              first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(k) +
                      " shows " + std::to_string(got) + " for " + std::to_string(*want[k]);
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << first;
    const rr::external::ExternalImage* registered = canvas.registered();
    ASSERT_NE(registered, nullptr);
    EXPECT_TRUE(registered->planar) << "drawn from its planes, not converted on the CPU";
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(std::count(seen[k].begin(), seen[k].end(), true), 256) << "channel " << k << " misses levels";
    }
  }
}

}  // namespace
}  // namespace vorla_framework::video
