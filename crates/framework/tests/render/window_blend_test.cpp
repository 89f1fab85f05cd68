// Translucent paint in a real window (SDL on Xvfb, lavapipe with
// validation, under scripts/test-env), one sample per pixel, shows the same
// on the screen whether the frame is drawn straight into the window's
// surface (nothing brighter than 1) or through the wide intermediate target
// and the presentation pass (a channel between 1 and the bloom threshold):
// half-transparent white over a dark blue clear is blended in linear light
// either way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ecs/app/app.hpp"
#include "reactive_render/surface.hpp"

#include "gpu_window.hpp"

namespace vorla_framework::render {
namespace {

using namespace vorla_framework::testing::gpu_window;
using namespace std::chrono_literals;

// Asks the app to paint the marker with this red channel.
struct Brighten {
  float red = 1.0F;
};
struct Marker {};

void brighten(ecs::MessageReader<Brighten> in, ecs::Query<ecs::Mut<rr::surface::ReactiveSurface>, ecs::With<Marker>> marks) {
  for (const Brighten* b : in.read()) {
    for (ecs::Mut<rr::surface::ReactiveSurface> s : marks) s->fills.assign(1, rr::surface::paint::Solid{{b->red, 0, 0, 1}});
  }
}

class WindowBlend : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowBlend, TranslucentPaintShowsAlikeDrawnDirectlyOrThroughTheWideTarget) {
  open_window("window blend");
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  add_rendering(app, seen, validation);
  add_quit();
  event_loop_bridge::external::add_external_message<Brighten>(app, 4);
  app.add_systems(ecs::Update, ecs::system<&brighten>().after(ecs::ExternalMessageSystems::Import));
  ecs::ExternalMessageWriter<Brighten> writer = app.world().resource<ecs::ExternalMessageWriter<Brighten>>();

  // In the 320 x 240 window: a 120 x 120 veil left of the centre, a 40 x 40
  // red marker right of it.
  const sp::Color clear{0.0F, 0.0F, 0.2F, 1.0F};
  spawn_camera(app.world(), clear, false);  // one sample, as the call window draws
  rr::surface::ReactiveSurface veil;
  veil.size = {120, 120};
  veil.fills.push_back(rr::surface::paint::Solid{{1, 1, 1, 0.5F}});
  app.world().spawn(std::move(veil), sp::Transform::from_translation({-80, 0, 0}));
  rr::surface::ReactiveSurface marker;
  marker.size = {40, 40};
  marker.fills.push_back(rr::surface::paint::Solid{{1, 0, 0, 1}});
  app.world().spawn(std::move(marker), Marker{}, sp::Transform::from_translation({100, 0, 0}));
  const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();

  const Rgb blended = srgb(sp::Color{0.5F, 0.5F, 0.6F, 1.0F});
  std::optional<Rgb> direct, wide, marker_seen;
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        const auto wait_for = [&](int x, const Rgb& want, std::optional<Rgb>& got) {
          const auto end = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < end) {
            got = pixel(dpy, window, x, 120);
            if (near(got, want, 1)) return;
            std::this_thread::sleep_for(10ms);
          }
        };
        wait_for(80, blended, direct);
        // A channel above 1 sends the frame through the wide target; the
        // marker's presented red stays 255 (the curve holds it at 1).
        const uint64_t presented = rr::gpu::snapshot(metrics).presented_frames;
        writer.write(Brighten{1.1F});
        const auto drawn_by = std::chrono::steady_clock::now() + 20s;
        while (rr::gpu::snapshot(metrics).presented_frames == presented && std::chrono::steady_clock::now() < drawn_by) {
          std::this_thread::sleep_for(1ms);
        }
        settle();
        wide = pixel(dpy, window, 80, 120);
        marker_seen = pixel(dpy, window, 260, 120);
      },
      [] {}, [] {});
  EXPECT_TRUE(near(direct, blended, 1)) << "drawn directly: " << text(direct) << ", want " << text(blended);
  EXPECT_TRUE(near(wide, blended, 1)) << "through the wide target: " << text(wide) << ", want " << text(blended);
  EXPECT_EQ(marker_seen, (Rgb{255, 0, 0}));
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::render
