// Pictures that change alone redraw only their part of a real window (SDL on
// Xvfb, lavapipe with validation, under scripts/test-env): two video tracks
// shown by two picture surfaces, a translucent veil over one picture's edge
// and the gap beside it. New frames of one track are drawn as partial
// redraws, and what the window then shows equals, pixel for pixel, the
// same state drawn whole afterwards: nothing outside the changed part is
// left stale, nothing inside is blended twice.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/video/bridge/bridge.hpp"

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

void publish(bridge::VideoFrameSlot& slot, const frames::Pattern& pattern, uint64_t sequence) {
  slot.set_size(64, 48);
  slot.publish({sequence, frames::bgra_frame(64, 48, pattern.bgra(64, 48))});
}

class WindowPartial : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowPartial, ChangedPicturesRedrawOnlyTheirPartAndMatchAWholeRedraw) {
  open_window("window partial");
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  add_rendering(app, seen, validation);
  add_quit();
  app.add_plugins(bridge::VideoBridgePlugin{});
  event_loop_bridge::external::add_external_message<RedrawAll>(app, 4);
  app.add_systems(ecs::Update, ecs::system<&redraw_all>().after(ecs::ExternalMessageSystems::Import));
  ecs::ExternalMessageWriter<RedrawAll> redraw = app.world().resource<ecs::ExternalMessageWriter<RedrawAll>>();
  ecs::ExternalMessageWriter<bridge::VideoReady> ready =
      app.world().resource<ecs::ExternalMessageWriter<bridge::VideoReady>>();

  spawn_camera(app.world(), sp::Color{0.02F, 0.02F, 0.1F, 1.0F}, false);  // one sample, as the call window draws
  const std::shared_ptr<bridge::VideoFrameSlot> slots[2] = {bridge::VideoFrameSlot::make(),
                                                            bridge::VideoFrameSlot::make()};
  for (int i = 0; i < 2; ++i) app.world().spawn(bridge::VideoSlot{slots[i]}, PictureAt{i == 0 ? -75.0F : 75.0F});
  app.add_systems(ecs::Update, ecs::system<&show_pictures>());
  const frames::Pattern patterns[] = {frames::Pattern::blocks(0), frames::Pattern::blocks(1),
                                      frames::Pattern::blocks(2), frames::Pattern::blocks(3)};
  publish(*slots[0], patterns[0], 1);
  publish(*slots[1], patterns[1], 1);
  // In the 320 x 240 window: the pictures side by side, a veil over the
  // first one's right edge, and a small opaque badge on the second.
  rr::surface::ReactiveSurface veil;
  veil.size = {60, 60};
  veil.fills.push_back(rr::surface::paint::Solid{{1, 1, 1, 0.5F}});
  app.world().spawn(std::move(veil), sp::Transform::from_translation({-20, 0, 1}));
  rr::surface::ReactiveSurface badge;
  badge.size = {20, 20};
  badge.fills.push_back(rr::surface::paint::Solid{{0.9F, 0.4F, 0.1F, 1}});
  app.world().spawn(std::move(badge), sp::Transform::from_translation({100, -20, 1}));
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
  // The top-left block of a pattern: each picture's is read at its
  // centre, (37, 74) and (187, 74).
  const auto block = [](const frames::Pattern& p) { return Rgb{p.colors[0][0], p.colors[0][1], p.colors[0][2]}; };
  uint64_t partial_before = 0, partial_after = 0;
  std::vector<Rgb> partly, whole;
  std::optional<Rgb> first_centre, second_centre;
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        // Both pictures up (the tracks get their images, then their
        // pictures, in updates the first frames ask for).
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end &&
               !(near(pixel(dpy, window, 37, 74), block(patterns[0]), 2) &&
                 near(pixel(dpy, window, 187, 74), block(patterns[1]), 2))) {
          ready.write(bridge::VideoReady{});
          redraw.write(RedrawAll{});
          std::this_thread::sleep_for(200ms);
        }
        presents_settle();
        partial_before = rr::gpu::snapshot(metrics).partial_redraws;
        // New frames of the first track alone, each woken as a pipeline
        // wakes the loop.
        for (uint64_t k = 0; k < 6; ++k) {
          publish(*slots[0], patterns[2 + k % 2], 2 + k);
          ready.write(bridge::VideoReady{});
          std::this_thread::sleep_for(50ms);
        }
        presents_settle();
        partial_after = rr::gpu::snapshot(metrics).partial_redraws;
        partly = grab(dpy, window, 320, 240);
        first_centre = pixel(dpy, window, 37, 74);
        second_centre = pixel(dpy, window, 187, 74);
        const uint64_t presented = rr::gpu::snapshot(metrics).presented_frames;
        redraw.write(RedrawAll{});
        const auto drawn_by = std::chrono::steady_clock::now() + 20s;
        while (rr::gpu::snapshot(metrics).presented_frames == presented && std::chrono::steady_clock::now() < drawn_by) {
          std::this_thread::sleep_for(1ms);
        }
        presents_settle();
        whole = grab(dpy, window, 320, 240);
      },
      [] {}, [] {});
  EXPECT_GT(partial_after, partial_before) << "the first track's frames were drawn as partial redraws";
  // The last frame of each track is shown: the top-left block of the
  // pattern each was last given.
  EXPECT_TRUE(near(first_centre, block(patterns[3]), 2)) << text(first_centre);
  EXPECT_TRUE(near(second_centre, block(patterns[1]), 2)) << text(second_centre);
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
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::render
