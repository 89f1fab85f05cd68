// A real window through the bridge's runner with the real GPU plugin (SDL on
// Xvfb, lavapipe with validation, under scripts/test-env): the GPU start-up
// runs in the background and ends long after the bridge has spent its
// forced start-up updates, as in the application. While it runs the loop
// waits for its end: a few render-only passes at most come before the
// first full update. The window must still get that update and show the
// camera's clear colour around a red panel, read back with XGetImage; then
// it rests without updates or render-only passes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "reactive_render/surface.hpp"

#include "gpu_window.hpp"

namespace vorla_framework::render {
namespace {

using namespace vorla_framework::testing::gpu_window;
using namespace std::chrono_literals;

class WindowPresent : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowPresent, BackgroundGpuStartUpIsWaitedForThenShowsTheFirstFrameAndRests) {
  open_window("window present");
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  add_rendering(app, seen, validation);
  add_quit();

  // The camera centred on a 100 x 60 red panel in the middle of the
  // 320 x 240 window.
  const sp::Color clear{0.0F, 0.0F, 0.2F, 1.0F};
  spawn_camera(app.world(), clear);
  rr::surface::ReactiveSurface panel;
  panel.size = {100, 60};
  panel.fills.push_back(rr::surface::paint::Solid{{1, 0, 0, 1}});
  app.world().spawn(std::move(panel), sp::Transform{});
  const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();

  const Rgb background = srgb(clear);
  const Rgb red{255, 0, 0};
  std::optional<Rgb> corner, centre;
  bool presented = false;
  uint64_t passes_at_rest = 0;
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        // Presented, then shown by the X server: both are waited for, each
        // frame read as the server has it.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
          presented = rr::gpu::snapshot(metrics).presented_frames >= 1;
          if (presented) {
            corner = pixel(dpy, window, 8, 8);
            centre = pixel(dpy, window, 160, 120);
            if (near(corner, background, 2) && near(centre, red, 2)) break;
          }
          std::this_thread::sleep_for(10ms);
        }
      },
      [] {}, [&] { passes_at_rest = seen->render_only_passes(); });
  // A loop that looks at the start-up again and again runs thousands.
  EXPECT_LE(seen->passes_before_first_update.load(), 3u) << "render-only passes before the first full update";
  // The exit's full update runs the schedule once more, as every update does.
  EXPECT_EQ(seen->render_only_passes(), passes_at_rest) << "render-only passes while the window rested";
  EXPECT_TRUE(presented) << "no window frame was presented";
  EXPECT_TRUE(near(corner, background, 2)) << "corner " << text(corner) << ", clear colour " << text(background);
  EXPECT_TRUE(near(centre, red, 2)) << "centre " << text(centre) << ", panel " << text(red);
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::render
