// The in-call screen with two enabled cameras whose video tracks have a
// slot but no frame yet, drawn at 1280 x 720: each tile shows its avatar,
// a square in the colour of its participant's identifier, and no white;
// a camera's first frame then replaces its avatar with the picture; a
// theme switch repaints the tiles built under the start theme.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "screens/incall/view.hpp"
#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/quon.hpp"
#include "../stage_capture.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/widgets/avatar/avatar.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"
#include "call/setup.hpp"

namespace call {
namespace {

namespace cs = ::fenk_protocol::entity::state::app::call::session;
namespace active = ::quon_call_ui::active;
namespace bridge = ::vorla_framework::video::bridge;
using ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using testing::H;
using testing::W;

struct FramelessCameras : testing::StageCapture {
  FramelessCameras()
      : StageCapture(
            quon_call_ui::theme_menu::quon_theme(),
            [](ecs::World& world, ecs::Entity shell) {
              testing::insert_in_call_with_two_cameras(world, shell);
              for (const auto& [key, participant] : {std::pair{20u, 2u}, std::pair{21u, 3u}}) {
                world.spawn(CallSessionTrack::new_(key, 7, 1, 0, participant, 1),
                            bridge::VideoSlot{bridge::VideoFrameSlot::make()});
              }
            },
            [](ecs::Commands& commands, ecs::World&) {
              const ecs::Entity node = testing::full_size_node(commands);
              commands.entity(node).add_child(active::spawn_incall_root(commands));
              return node;
            }) {}
};

testing::Rgb square_colour(const testing::th::Theme& theme, std::uint64_t participant) {
  const testing::th::ThemeColor hue{testing::th::ColorSpace::Hsl,
                                    static_cast<float>(vorla_framework::widgets::avatar::avatar_hue(participant)),
                                    theme.screens.avatar_saturation, theme.screens.avatar_lightness, 1.0F};
  const testing::th::ThemeColor l = testing::th::to_linear_rgb(hue);
  return {testing::srgb_byte(l.r), testing::srgb_byte(l.g), testing::srgb_byte(l.b)};
}

struct Found {
  int count = 0;
  std::array<int, 4> box{W, H, -1, -1};  // x0, y0, x1, y1 inclusive
};
Found pixels_of(const testing::Frame& frame, const testing::Rgb& colour) {
  Found out;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (testing::distance(frame.at(x, y), colour) > 3) continue;
      ++out.count;
      out.box = {std::min(out.box[0], x), std::min(out.box[1], y), std::max(out.box[2], x), std::max(out.box[3], y)};
    }
  }
  return out;
}

// White pixels across the stage in rows `from` to `to` (exclusive).
int white_in_rows(const testing::Frame& frame, int from, int to) {
  int white = 0;
  for (int y = std::max(from, 0); y < std::min(to, H); ++y) {
    for (int x = 0; x < W; ++x) {
      const testing::Rgb p = frame.at(x, y);
      if (p[0] > 245 && p[1] > 245 && p[2] > 245) ++white;
    }
  }
  return white;
}

// Frames of the stage until two in a row are equal (its tiles settle on
// the clock) or 10 s pass; `each` sees every frame. The last frame.
testing::Frame settle(testing::StageCapture& stage, const std::function<void(const testing::Frame&, int)>& each) {
  testing::Frame last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int frames = 1;; ++frames) {
    testing::Frame frame = stage.capture();
    EXPECT_EQ(frame.f.pixels.size(), std::size_t{W} * H * 4);
    if (frame.f.pixels.size() != std::size_t{W} * H * 4) return frame;
    each(frame, frames);
    const bool settled = frames > 1 && frame.f.pixels == last.f.pixels;
    last = std::move(frame);
    if (settled || std::chrono::steady_clock::now() > deadline) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stage.update();
  }
}

// A 64 x 64 square less its rounded corners and its initial.
constexpr int WHOLE = 2500;

// Each tile's square is found by its colour, which differs per
// in any frame (the name chips, light text on the start theme, move with the tiles but stay
// in any frame (the name chips, white text, move with the tiles but stay
// below the squares); once settled, the band across the tiles between the
// top bar and the name chips shows none either.
TEST(InCallTilePixels, ACameraWithoutAFrameShowsItsAvatarAndNoWhite) {
  FramelessCameras stage;
  const auto& theme = stage.world().resource<testing::th::Theme>();
  const std::array<testing::Rgb, 2> squares{square_colour(theme, 2), square_colour(theme, 3)};
  std::array<Found, 2> found;
  const testing::Frame last = settle(stage, [&](const testing::Frame& frame, int n) {
    found = {pixels_of(frame, squares[0]), pixels_of(frame, squares[1])};
    for (const Found& f : found) {
      if (f.count == 0) continue;
      EXPECT_EQ(white_in_rows(frame, f.box[1], f.box[3] + 1), 0) << "white beside a square in frame " << n;
    }
  });
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("participant " + std::to_string(i + 2));
    EXPECT_GT(found[i].count, WHOLE) << "pixels in " << squares[i][0] << "," << squares[i][1] << ","
                                     << squares[i][2];
    EXPECT_LE(found[i].box[2] - found[i].box[0], 64) << "one square";
    EXPECT_LE(found[i].box[3] - found[i].box[1], 64) << "one square";
  }
  EXPECT_EQ(white_in_rows(last, H / 4, H * 5 / 8), 0) << "white across the settled tiles";
}

// The first frame of one camera replaces that tile's avatar with the
// picture; the other tile keeps its avatar.
TEST(InCallTilePixels, TheFirstFrameReplacesTheAvatarWithTheVideo) {
  namespace input = ::vorla_framework::media::runtime::input;
  FramelessCameras stage;
  settle(stage, [](const testing::Frame&, int) {});
  std::shared_ptr<bridge::VideoFrameSlot> slot;
  for (auto [track, video] : stage.world().query<const CallSessionTrack&, const bridge::VideoSlot&>()) {
    if (track.track_id() == 20) slot = video.slot;
  }
  ASSERT_TRUE(slot);
  constexpr std::uint32_t FW = 64, FH = 36;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < FW * FH; ++i) pixels.insert(pixels.end(), {40, 180, 60, 255});  // B, G, R, A
  input::VideoFrame picture;
  picture.width = FW;
  picture.height = FH;
  picture.format = input::PixelFormat::Bgra;
  picture.data = input::cpu_frame_data({std::move(pixels)}, {std::size_t{FW} * 4});
  slot->publish(::vorla_framework::media::runtime::output::video::SlotFrame{1, std::move(picture)});
  stage.update();
  const testing::Frame frame = settle(stage, [](const testing::Frame&, int) {});
  const auto& theme = stage.world().resource<testing::th::Theme>();
  EXPECT_EQ(pixels_of(frame, square_colour(theme, 2)).count, 0) << "the first camera's avatar is gone";
  EXPECT_GT(pixels_of(frame, square_colour(theme, 3)).count, WHOLE) << "the second camera's avatar stays";
  // Most of a tile of about 570 x 320 shows the picture.
  EXPECT_GT(pixels_of(frame, {60, 180, 40}).count, 100000) << "the picture";
}

// A box of the stage in target pixels (x0, y0, x1, y1; right and bottom
// exclusive) from an entity's layout size and place.
std::array<int, 4> box_of(ecs::World& world, ecs::Entity e) {
  const auto* size = world.get<vorla_framework::world::ui_layout::Dimension>(e);
  const auto* at = world.get<ecs::std_plugins::GlobalTransform>(e);
  if (size == nullptr || at == nullptr) return {0, 0, 0, 0};
  const double w = size->width / WORLD_UNITS_PER_PIXEL, h = size->height / WORLD_UNITS_PER_PIXEL;
  const double cx = W / 2.0 + at->translation().x / WORLD_UNITS_PER_PIXEL;
  const double cy = H / 2.0 - at->translation().y / WORLD_UNITS_PER_PIXEL;
  return {static_cast<int>(std::lround(cx - w / 2)), static_cast<int>(std::lround(cy - h / 2)),
          static_cast<int>(std::lround(cx + w / 2)), static_cast<int>(std::lround(cy + h / 2))};
}

// Tiles built under the start theme, then each preset in turn: the avatar
// layer shows the preset's container colour beside the square, the name
// chip its surface colour with the name standing out from it, and the
// tile's corner is square under the blocky preset and rounded (showing the
// stage's background) under the others.
TEST(InCallTilePixels, ATilePaintsWithThePresetChosenAfterIt) {
  namespace pt = ::vorla_framework::widgets::participant_tile;
  FramelessCameras stage;
  settle(stage, [](const testing::Frame&, int) {});
  for (const quon_call_ui::theme_menu::Preset& preset : quon_call_ui::theme_menu::PRESETS) {
    SCOPED_TRACE(std::string(preset.name));
    const testing::th::Theme theme = preset.build();
    stage.world().insert_resource(theme);
    stage.update();
    const testing::Frame frame = settle(stage, [](const testing::Frame&, int) {});
    const testing::Rgb tile_fill = testing::opaque(theme.colors.field_fill);
    const testing::Rgb layer = testing::over(theme.surface_container, tile_fill);
    const testing::Rgb chip = testing::over(theme.raised_surface, layer);
    int tiles = 0;
    for (auto [root, chrome] :
         stage.world().query<ecs::Entity, const pt::TileChrome&, ecs::With<active::TileBinding>>()) {
      ++tiles;
      const auto [x0, y0, x1, y1] = box_of(stage.world(), root);
      ASSERT_GT(x1 - x0, 200) << "a laid-out tile";
      const testing::Rgb beside = frame.at(x0 + 12, (y0 + y1) / 2);
      EXPECT_LE(testing::distance(beside, layer), 2)
          << "avatar layer " << beside[0] << "," << beside[1] << "," << beside[2];
      const auto [cx0, cy0, cx1, cy1] = box_of(stage.world(), chrome.name_chip);
      (void)cx1;
      const testing::Rgb under_name = frame.at(cx0 + 3, (cy0 + cy1) / 2);
      EXPECT_LE(testing::distance(under_name, chip), 2)
          << "name chip " << under_name[0] << "," << under_name[1] << "," << under_name[2];
      // The strokes of the name: the pixel of its label least like the chip.
      const auto [nx0, ny0, nx1, ny1] = box_of(stage.world(), stage.world().get<pt::TileParts>(root)->name_label);
      ASSERT_GT(nx1 - nx0, 8) << "a laid-out name";
      int ink = 0;
      for (int y = ny0; y < ny1; ++y) {
        for (int x = nx0; x < nx1; ++x) ink = std::max(ink, testing::distance(frame.at(x, y), chip));
      }
      EXPECT_GT(ink, 100) << "the name is readable on its chip";
      const testing::Rgb corner = frame.at(x0 + 1, y0 + 1);
      if (theme.tile_corner_radius == 0) {
        EXPECT_LE(testing::distance(corner, layer), 2) << "square corner";
      } else if (theme.tile_corner_radius >= 8) {
        EXPECT_GT(testing::distance(corner, layer), 8) << "rounded corner";
      }
    }
    EXPECT_EQ(tiles, 2);
  }
}

}  // namespace
}  // namespace call
