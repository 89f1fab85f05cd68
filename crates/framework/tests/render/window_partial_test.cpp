// Pictures that change alone redraw only their part of a real window (SDL on
// Xvfb, lavapipe with validation, under scripts/test-env): two video tracks
// shown by two picture surfaces, a translucent veil over one picture's edge
// and the gap beside it. New frames of one track are drawn as partial
// redraws, and what the window then shows equals, pixel for pixel, the
// same state drawn whole afterwards: nothing outside the changed part is
// left stale, nothing inside is blended twice. A picture drawn as an opaque
// mesh in a rounded clip, over a background and under a veil and a badge,
// redraws what it hides from itself onward and still matches.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "reactive_render/clip.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"
#include "vorla_framework/world/image/picture.hpp"

#include "../video/video_frames.hpp"
#include "gpu_window.hpp"

namespace vorla_framework::render {
namespace {

using namespace vorla_framework::testing::gpu_window;
using namespace std::chrono_literals;
namespace bridge = vorla_framework::video::bridge;
namespace frames = vorla_framework::video::testing;

// Asks the app to draw the whole window again.
struct RedrawAll {};

void redraw_all(ecs::MessageReader<RedrawAll> in, ecs::ResMut<event_loop_bridge::WindowRedrawRequests> requests,
                ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>> windows) {
  bool asked = false;
  for (const RedrawAll* r : in.read()) asked = asked || r != nullptr;
  if (!asked) return;
  for (ecs::Entity w : windows) requests->add(w);
}

// Moves the badge over the mesh picture to `to`.
struct MoveBadge {
  sp::Vec3 to;
};
struct Badge {};

void move_badges(ecs::MessageReader<MoveBadge> in, ecs::Query<ecs::Mut<sp::Transform>, ecs::With<Badge>> badges) {
  for (const MoveBadge* m : in.read()) {
    for (ecs::Mut<sp::Transform> t : badges) t.get_mut().translation = m->to;
  }
}

// Where a track's picture stands (its centre's x in the window's units).
struct PictureAt {
  float x = 0;
};

// A picture surface for each track once it has its image.
void show_pictures(ecs::Commands commands,
                   ecs::Query<const bridge::VideoImage&, const PictureAt&, ecs::Added<bridge::VideoImage>> tracks) {
  for (auto [image, at] : tracks) {
    rr::surface::ReactiveSurface picture;
    picture.size = {128, 96};
    picture.fills.push_back(rr::surface::paint::ImageFill{image.handle});
    commands.spawn(std::move(picture), sp::Transform::from_translation({at.x, 10, 0}));
  }
}

// The whole window as the X server shows it, one RGB value per pixel.
std::vector<Rgb> grab(event_loop_bridge::testing::Display* dpy, unsigned long window, int width, int height) {
  std::vector<Rgb> out;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.push_back(rgb_of(XGetPixel(image, x, y)));
  }
  XDestroyImage(image);
  return out;
}

// Two grabs of the 320 x 240 window are equal pixel for pixel.
void expect_same_pixels(const std::vector<Rgb>& partly, const std::vector<Rgb>& whole) {
  ASSERT_EQ(partly.size(), whole.size());
  size_t differ = 0;
  std::string first_difference;
  for (size_t i = 0; i < partly.size(); ++i) {
    if (partly[i] == whole[i]) continue;
    if (differ++ == 0) {
      first_difference = "(" + std::to_string(i % 320) + ", " + std::to_string(i / 320) + "): " +
                         text(partly[i]) + " drawn in part, " + text(whole[i]) + " drawn whole";
    }
  }
  EXPECT_EQ(differ, 0u) << first_difference;
}

// `opaque`: the frame says its alpha is full, as a camera's does.
void publish(bridge::VideoFrameSlot& slot, const frames::Pattern& pattern, uint64_t sequence, bool opaque) {
  slot.set_size(64, 48);
  auto frame = frames::bgra_frame(64, 48, pattern.bgra(64, 48));
  frame.opaque = opaque;
  slot.publish({sequence, std::move(frame)});
}

// Where a track's picture is a mesh: an opaque picture of 160 x 120 at the
// window's centre in a clip with rounded corners.
struct MeshPictureAt {};

constexpr float MESH_PICTURE_CORNER = 12;

// The mesh picture's clip: its own box with rounded corners, written after
// the clip propagation as the framework's rounded clips are.
struct MeshPicture {};

rr::clip::ComputedReactiveClips mesh_picture_clip() {
  rr::clip::ReactiveClipRegion region;
  region.half_size = {80, 60};
  region.corners = {MESH_PICTURE_CORNER, MESH_PICTURE_CORNER, MESH_PICTURE_CORNER, MESH_PICTURE_CORNER};
  return rr::clip::ComputedReactiveClips({region});
}

void round_mesh_picture_clip(ecs::Query<ecs::Mut<rr::clip::ComputedReactiveClips>, ecs::With<MeshPicture>> pictures) {
  for (ecs::Mut<rr::clip::ComputedReactiveClips> clips : pictures) {
    if (clips.get().size() != 1) clips.get_mut() = mesh_picture_clip();
  }
}

void show_mesh_pictures(
    ecs::Commands commands,
    ecs::Query<const bridge::VideoImage&, ecs::With<MeshPictureAt>, ecs::Added<bridge::VideoImage>> tracks) {
  for (auto [handle] : tracks) {
    rr::plan::ReactiveMaterial material;
    material.base_color_texture = handle;
    material.alpha_mode = rr::plan::ReactiveAlphaMode::Blend;
    sp::Transform at = sp::Transform::from_translation({0, 0, 0.5F});
    at.scale = {160, 120, 1};
    commands.spawn(sp::Mesh3d{world::image::picture_plane()}, std::move(material), at,
                   mesh_picture_clip(), MeshPicture{});
  }
}

rr::surface::ReactiveSurface solid(float width, float height, sp::Color color) {
  rr::surface::ReactiveSurface s;
  s.size = {width, height};
  s.fills.push_back(rr::surface::paint::Solid{{color.r, color.g, color.b, color.a}});
  return s;
}

class WindowPartial : public event_loop_bridge::testing::RealWindowTest<Seen> {
 protected:
  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::shared_ptr<bridge::VideoFrameSlot> slots[2] = {bridge::VideoFrameSlot::make(), bridge::VideoFrameSlot::make()};
  bool opaque = false;
  const frames::Pattern patterns[4] = {frames::Pattern::blocks(0), frames::Pattern::blocks(1),
                                       frames::Pattern::blocks(2), frames::Pattern::blocks(3)};

  // The window with the video bridge and a camera, both tracks given their
  // first frames.
  void set_up(const char* title, bool opaque_frames) {
    opaque = opaque_frames;
    open_window(title);
    if (IsSkipped()) return;
    add_rendering(app, seen, validation);
    add_quit();
    app.add_plugins(bridge::VideoBridgePlugin{});
    event_loop_bridge::external::add_external_message<RedrawAll>(app, 4);
    event_loop_bridge::external::add_external_message<MoveBadge>(app, 4);
    app.add_systems(ecs::Update, ecs::system<&redraw_all>().after(ecs::ExternalMessageSystems::Import));
    app.add_systems(ecs::Update, ecs::system<&move_badges>().after(ecs::ExternalMessageSystems::Import));
    spawn_camera(app.world(), sp::Color{0.02F, 0.02F, 0.1F, 1.0F}, false);  // one sample, as the call window draws
    publish(*slots[0], patterns[0], 1, opaque);
    publish(*slots[1], patterns[1], 1, opaque);
  }

  // The top-left block of a pattern.
  static Rgb block(const frames::Pattern& p) { return Rgb{p.colors[0][0], p.colors[0][1], p.colors[0][2]}; }

  struct Drawn {
    rr::gpu::ReactiveGpuMetricsSnapshot before, after;  // around the first track's new frames
    std::vector<Rgb> partly, whole;
    std::optional<Rgb> first, second;  // at the points given
  };

  // Waits until `first_at` and `second_at` (when given) show the tracks'
  // first frames,
  // gives the first track six more frames, each woken as a pipeline wakes
  // the loop (`badge_to`, when given: the badge moved there after the
  // third), grabs the window, then draws it whole and grabs it again.
  Drawn drive(std::array<int, 2> first_at, std::optional<std::array<int, 2>> second_at,
              std::optional<sp::Vec3> badge_to = std::nullopt) {
    ecs::ExternalMessageWriter<RedrawAll> redraw = app.world().resource<ecs::ExternalMessageWriter<RedrawAll>>();
    ecs::ExternalMessageWriter<MoveBadge> move = app.world().resource<ecs::ExternalMessageWriter<MoveBadge>>();
    ecs::ExternalMessageWriter<bridge::VideoReady> ready =
        app.world().resource<ecs::ExternalMessageWriter<bridge::VideoReady>>();
    const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();
    // Waits until no frame was presented for 300 ms; returns the count.
    const auto presents_settle = [&] {
      uint64_t last = rr::gpu::snapshot(metrics).presented_frames;
      for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(300ms);
        const uint64_t now = rr::gpu::snapshot(metrics).presented_frames;
        if (now == last && now > 0) break;
        last = now;
      }
      return last;
    };
    Drawn out;
    run_driven(
        [&](event_loop_bridge::testing::Display* dpy, int, int) {
          const unsigned long window = seen->x_window.load();
          const auto pixel_at = [&](std::array<int, 2> p) { return pixel(dpy, window, p[0], p[1]); };
          // Both pictures up (the tracks get their images, then their
          // pictures, in updates the first frames ask for).
          const auto end = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < end &&
                 !(near(pixel_at(first_at), block(patterns[0]), 2) &&
                   (!second_at || near(pixel_at(*second_at), block(patterns[1]), 2)))) {
            ready.write(bridge::VideoReady{});
            redraw.write(RedrawAll{});
            std::this_thread::sleep_for(200ms);
          }
          presents_settle();
          out.before = rr::gpu::snapshot(metrics);
          for (uint64_t k = 0; k < 6; ++k) {
            publish(*slots[0], patterns[2 + k % 2], 2 + k, opaque);
            ready.write(bridge::VideoReady{});
            std::this_thread::sleep_for(50ms);
            if (k == 2 && badge_to) {
              presents_settle();
              move.write(MoveBadge{*badge_to});
              presents_settle();
            }
          }
          presents_settle();
          out.after = rr::gpu::snapshot(metrics);
          out.partly = grab(dpy, window, 320, 240);
          out.first = pixel_at(first_at);
          if (second_at) out.second = pixel_at(*second_at);
          const uint64_t presented = rr::gpu::snapshot(metrics).presented_frames;
          redraw.write(RedrawAll{});
          const auto drawn_by = std::chrono::steady_clock::now() + 20s;
          while (rr::gpu::snapshot(metrics).presented_frames == presented &&
                 std::chrono::steady_clock::now() < drawn_by) {
            std::this_thread::sleep_for(1ms);
          }
          presents_settle();
          out.whole = grab(dpy, window, 320, 240);
        },
        [] {}, [] {});
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
    return out;
  }

  // The mesh picture (pixels 80-240 x 60-180) of the first track; beneath
  // it a background and a veil over its left edge; above it a veil over
  // its right edge and an opaque badge at `badge_at`.
  void spawn_mesh_picture_scene(sp::Vec3 badge_at) {
    app.world().resource<sp::Assets<sp::Mesh>>().insert(world::image::picture_plane().id(),
                                                          world::image::unit_plane_mesh());
    app.world().spawn(bridge::VideoSlot{slots[0]}, MeshPictureAt{});
    app.add_systems(ecs::Update, ecs::system<&show_mesh_pictures>());
    app.add_systems(ecs::PostUpdate, ecs::system<&round_mesh_picture_clip>().after(rr::clip::ReactiveClipSystems));
    app.world().spawn(solid(300, 220, {0.2F, 0.6F, 0.3F, 1}), sp::Transform::from_translation({0, 0, 0}));
    app.world().spawn(solid(40, 40, {1, 1, 1, 0.5F}), sp::Transform::from_translation({-80, 0, 0.25F}));
    app.world().spawn(solid(40, 40, {1, 0.2F, 0.2F, 0.5F}), sp::Transform::from_translation({80, 20, 1}));
    app.world().spawn(solid(20, 20, {0.9F, 0.4F, 0.1F, 1}), sp::Transform::from_translation(badge_at), Badge{});
  }
};

TEST_F(WindowPartial, ChangedPicturesRedrawOnlyTheirPartAndMatchAWholeRedraw) {
  set_up("window partial", false);
  if (IsSkipped()) return;
  for (int i = 0; i < 2; ++i) app.world().spawn(bridge::VideoSlot{slots[i]}, PictureAt{i == 0 ? -75.0F : 75.0F});
  app.add_systems(ecs::Update, ecs::system<&show_pictures>());
  // In the 320 x 240 window: the pictures side by side, a veil over the
  // first one's right edge, and a small opaque badge on the second.
  app.world().spawn(solid(60, 60, {1, 1, 1, 0.5F}), sp::Transform::from_translation({-20, 0, 1}));
  app.world().spawn(solid(20, 20, {0.9F, 0.4F, 0.1F, 1}), sp::Transform::from_translation({100, -20, 1}));
  // Each picture's top-left block is read at its centre.
  const Drawn d = drive({37, 74}, std::array<int, 2>{187, 74});
  EXPECT_GT(d.after.partial_redraws, d.before.partial_redraws) << "the first track's frames were drawn as partial redraws";
  // The last frame of each track is shown: the top-left block of the
  // pattern each was last given.
  EXPECT_TRUE(near(d.first, block(patterns[3]), 2)) << text(d.first);
  EXPECT_TRUE(near(d.second, block(patterns[1]), 2)) << text(d.second);
  expect_same_pixels(d.partly, d.whole);
}


// The badge (pixels 130-150 x 130-150) inside the mesh picture.
const sp::Vec3 BADGE_INSIDE{-20, -20, 1};
const Rgb BADGE_COLOR{srgb_byte(0.9F), srgb_byte(0.4F), srgb_byte(0.1F)};

std::optional<Rgb> at_pixel(const std::vector<Rgb>& shot, int x, int y) {
  return shot.empty() ? std::nullopt : std::optional<Rgb>(shot[static_cast<size_t>(y) * 320 + x]);
}

TEST_F(WindowPartial, AnOpaquePictureRedrawsWhatItHidesFromItselfOnward) {
  set_up("window partial hidden", true);
  if (IsSkipped()) return;
  spawn_mesh_picture_scene(BADGE_INSIDE);
  // The mesh picture's top-left block.
  const Drawn d = drive({100, 75}, std::nullopt);
  EXPECT_GT(d.after.hidden_parts_drawn, d.before.hidden_parts_drawn)
      << "the mesh picture's frames drew what it hides from itself onward";
  EXPECT_GT(d.after.partial_redraws, d.before.partial_redraws);
  EXPECT_TRUE(near(d.first, block(patterns[3]), 2)) << text(d.first);
  // What the picture hides is drawn from it onward: inside, its last
  // frame's blocks (40 x 30 pixels each) and the badge above it.
  const auto at = [&](int x, int y) { return at_pixel(d.partly, x, y); };
  for (auto [bx, by] : {std::array<int, 2>{1, 1}, std::array<int, 2>{2, 1}}) {
    const auto& c = patterns[3].colors[static_cast<size_t>(by) * 4 + static_cast<size_t>(bx)];
    const std::optional<Rgb> got = at(100 + 40 * bx, 75 + 30 * by);
    EXPECT_TRUE(near(got, Rgb{c[0], c[1], c[2]}, 2)) << "block " << bx << ", " << by << ": " << text(got);
  }
  EXPECT_TRUE(near(at(140, 140), BADGE_COLOR, 2)) << text(at(140, 140));
  // The clip's rounded corner shows the background.
  EXPECT_TRUE(near(at(81, 61), Rgb{srgb_byte(0.2F), srgb_byte(0.6F), srgb_byte(0.3F)}, 2)) << text(at(81, 61));
  expect_same_pixels(d.partly, d.whole);
}

TEST_F(WindowPartial, APartsDrawsFollowADrawThatMovesIntoIt) {
  set_up("window partial moved", true);
  if (IsSkipped()) return;
  // The badge starts outside the picture, below its left corner, and moves
  // inside after the picture's parts were drawn: the parts' kept draws
  // must take it in.
  spawn_mesh_picture_scene({-130, -100, 1});
  const Drawn d = drive({100, 75}, std::nullopt, BADGE_INSIDE);
  EXPECT_GT(d.after.hidden_parts_drawn, d.before.hidden_parts_drawn);
  EXPECT_TRUE(near(at_pixel(d.partly, 140, 140), BADGE_COLOR, 2)) << text(at_pixel(d.partly, 140, 140));
  expect_same_pixels(d.partly, d.whole);
}

}  // namespace
}  // namespace vorla_framework::render
