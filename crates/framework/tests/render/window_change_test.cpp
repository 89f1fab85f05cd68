// A change shown in a real window through the bridge's runner with the real
// GPU plugin (SDL on Xvfb, lavapipe with validation, under
// scripts/test-env): a panel filling most of a 1280 x 800 window changes
// colour by an update the window wakes for, and the window then goes idle.
// The X server must show the new colour, read back with XGetImage: a
// picture from before the change would stay on the screen for as long as
// the window rests. The colour changes again and again, each change
// followed by a rest; then the window rests without updates.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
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

// Asks the app to paint the panel with colour `index` of `COLOURS`.
struct Recolour {
  size_t index = 0;
};
// Marks the panel.
struct Panel {};

// Fully saturated channels, so the sRGB bytes on screen are exact.
constexpr std::array<Rgb, 4> COLOURS{{{255, 0, 0}, {0, 255, 0}, {255, 255, 255}, {0, 0, 255}}};
// Each colour but the first is painted this many times round.
constexpr size_t ROUNDS = 4;

void recolour(ecs::MessageReader<Recolour> in, ecs::Query<ecs::Mut<rr::surface::ReactiveSurface>, ecs::With<Panel>> panels) {
  for (const Recolour* r : in.read()) {
    const Rgb& c = COLOURS[r->index];
    for (ecs::Mut<rr::surface::ReactiveSurface> s : panels) {
      s->fills.assign(1, rr::surface::paint::Solid{{c[0] / 255.0F, c[1] / 255.0F, c[2] / 255.0F, 1}});
    }
  }
}

class WindowChange : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowChange, EachChangeShowsOnTheScreenOnceTheWindowRests) {
  open_window("window change", true, 1280, 800);
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  add_rendering(app, seen, validation);
  add_quit();
  event_loop_bridge::external::add_external_message<Recolour>(app, 4);
  app.add_systems(ecs::Update, ecs::system<&recolour>().after(ecs::ExternalMessageSystems::Import));
  ecs::ExternalMessageWriter<Recolour> recolour_writer = app.world().resource<ecs::ExternalMessageWriter<Recolour>>();

  // A black camera over a panel that fills the window but for a margin.
  spawn_camera(app.world(), sp::Color{0.0F, 0.0F, 0.0F, 1.0F});
  rr::surface::ReactiveSurface panel;
  panel.size = {1240, 760};
  const Rgb& first = COLOURS[0];
  panel.fills.push_back(rr::surface::paint::Solid{{first[0] / 255.0F, first[1] / 255.0F, first[2] / 255.0F, 1}});
  app.world().spawn(std::move(panel), Panel{}, sp::Transform{});
  const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();

  std::string stale;
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        // Waits until the panel's centre shows `want` (each frame read as
        // the X server has it), up to `limit`.
        const auto shows = [&](const Rgb& want, std::chrono::seconds limit, std::optional<Rgb>& got) {
          const auto end = std::chrono::steady_clock::now() + limit;
          while (std::chrono::steady_clock::now() < end) {
            got = pixel(dpy, window, 640, 400);
            if (got == want) return true;
            std::this_thread::sleep_for(10ms);
          }
          return false;
        };
        std::optional<Rgb> got;
        if (!shows(COLOURS[0], 20s, got)) {
          stale = "first frame: " + text(got);
          return;
        }
        for (size_t round = 0; round < ROUNDS && stale.empty(); ++round) {
          for (size_t i = 1; i < COLOURS.size() && stale.empty(); ++i) {
            const uint64_t presented = rr::gpu::snapshot(metrics).presented_frames;
            recolour_writer.write(Recolour{i});
            // Presented, then the window rests: the screen shows the change
            // at once, or it stays off the screen while nothing is drawn.
            const auto drawn_by = std::chrono::steady_clock::now() + 20s;
            while (rr::gpu::snapshot(metrics).presented_frames == presented &&
                   std::chrono::steady_clock::now() < drawn_by) {
              std::this_thread::sleep_for(1ms);
            }
            settle();
            if (!shows(COLOURS[i], 5s, got)) {
              stale = "round " + std::to_string(round) + ", colour " + text(COLOURS[i]) + ": the screen shows " +
                      text(got) + " after " + std::to_string(rr::gpu::snapshot(metrics).presented_frames) +
                      " frames";
            }
          }
        }
      },
      [] {}, [] {});
  EXPECT_EQ(stale, "");
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::render
