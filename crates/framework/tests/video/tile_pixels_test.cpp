// Remote video through the whole path on lavapipe: a producer thread
// publishes a known BGRA pattern into a track's slot at 30 frames per
// second, first at 640 x 360 and then at 1280 x 720; two video views show
// the track, one mirrored and covering its box, one containing the picture
// in a letterbox. Offscreen captures must equal CPU references of both
// within 2/255 at every sampled pixel away from the pattern's block edges.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../world/gpu_scene_app.hpp"
#include "../world/scene_app.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "event_loop_bridge/external.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "support/validated_gpu.hpp"
#include "../media/test_support.hpp"
#include "video_frames.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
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

struct Canvas : world::testing::SceneApp {
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::shared_ptr<bridge::VideoFrameSlot> slot = bridge::VideoFrameSlot::make();
  ecs::Entity track;

  Canvas() {
    app.insert_resource(event_loop_bridge::external::RenderMessageWakeEdge{[] {}});
    app.insert_resource(sp::ClearColor{sp::Color{0, 0, 0, 1}});
    app.add_plugins(sp::AssetPlugin{})
        .add_plugins(windowless())
        .add_plugins(rr::ReactiveCameraPlugin{})
        .add_plugins(world::image::PicturePlugin{})
        .add_plugins(widgets::video::VideoPlugin{})
        .add_plugins(bridge::VideoBridgePlugin{})
        .add_plugins(world::testing::offscreen_gpu_plugin(W, H, validation));
    // One world unit per target pixel.
    sp::Camera camera;
    camera.target.kind = sp::RenderTarget::Kind::None;
    camera.target.size = {W, H};
    world().spawn(sp::Camera3d{}, camera, sp::Projection{sp::OrthographicProjection{}},
                  sp::Transform::from_xyz(0, 0, 10));
    track = world().spawn(bridge::VideoSlot{slot});
    update();  // the track receives its image
    const bridge::ImageHandle image = get<bridge::VideoImage>(track).handle;
    with_commands([&](ecs::Commands& c) {
      const ecs::Entity surface =
          world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{W, H, float(W), float(H)});
      const ecs::Entity row = c.spawn(world::node::LayoutNode{}, UiFlow::row(), ecs::ChildOf(surface)).id();
      UiFlow tile;
      tile.width = FlowLength::px(160.0F);
      tile.height = FlowLength::px(180.0F);
      const ecs::Entity a = VideoView(image).set_flow(tile).set_fit(VideoFit::Cover).set_mirrored(true).spawn(c);
      const ecs::Entity b = VideoView(image).set_flow(tile).set_fit(VideoFit::Contain).spawn(c);
      c.entity(row).add_child(a).add_child(b);
      return 0;
    });
  }
  ~Canvas() {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }

  std::optional<rr::gpu::CapturedFrame> capture() { return world::testing::try_capture_offscreen(app); }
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
  if (!canvas.capture()) {
    canvas.update();
    if (!canvas.capture()) GTEST_SKIP() << "no lavapipe device";
  }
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

}  // namespace
}  // namespace vorla_framework::video
