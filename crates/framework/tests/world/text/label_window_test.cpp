// Labels in a real window through the bridge's runner with the real GPU
// plugin (SDL on Xvfb, lavapipe with validation, under scripts/test-env).
// The labels are spawned by an update the window wakes for once it has shown
// its first frame, as a screen is mounted in the application: two labels in
// the same update, each meshed into its own asset and carried to the renderer
// by that update alone. Each label's ink must show inside its box (pixels
// there differ from the clear colour, read back with XGetImage), and the
// wide text must ink far more of its box than the dot: a label drawn with
// the other's mesh shows the same ink in both. Then the window rests
// without updates.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ecs/app/app.hpp"
#include "vorla_framework/world/text/label.hpp"

#include "../../render/gpu_window.hpp"

namespace vorla_framework::world::text {
namespace {

using namespace vorla_framework::testing::gpu_window;
using namespace std::chrono_literals;

// Asks the app to spawn the labels.
struct Mount {};

// Each label's text and where it stands, in world units (one per pixel, y
// up, the window's centre at the origin).
struct Placed {
  const char* text;
  float x, y;
};
constexpr std::array<Placed, 2> LABELS{{{"WWW", -80.0F, 50.0F}, {".", 80.0F, -50.0F}}};
// Half the box searched for ink around a label's place, in pixels: wider
// than the text whatever its anchor.
constexpr int HALF_W = 60, HALF_H = 40;

void mount(ecs::MessageReader<Mount> in, ecs::Commands commands) {
  if (in.is_empty()) return;
  in.clear();
  for (const Placed& at : LABELS) {
    const ecs::Entity e = NativeLabel(at.text)
                              .set_family("DejaVu Sans")
                              .set_font_size(36.0F)
                              .set_color(sp::Color::rgb(1, 1, 1))
                              .spawn(commands);
    commands.entity(e).insert(sp::Transform::from_xyz(at.x, at.y, 0));
  }
}

// The pixels of the window's box centred on (cx, cy) that differ from
// `background` by more than a quarter in some channel; -1 when the box
// cannot be read.
int ink(event_loop_bridge::testing::Display* dpy, unsigned long window, int cx, int cy,
        const Rgb& background) {
  XImage* image = XGetImage(dpy, window, cx - HALF_W, cy - HALF_H, 2 * HALF_W, 2 * HALF_H, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  int inked = 0;
  for (int y = 0; y < 2 * HALF_H; ++y) {
    for (int x = 0; x < 2 * HALF_W; ++x) {
      const Rgb c = rgb_of(XGetPixel(image, x, y));
      int most = 0;
      for (size_t i = 0; i < 3; ++i) most = std::max(most, std::abs(c[i] - background[i]));
      if (most > 64) ++inked;
    }
  }
  XDestroyImage(image);
  return inked;
}

class LabelWindow : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(LabelWindow, LabelsSpawnedByOneWokenUpdateShowTheirInk) {
  open_window("label window");
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  add_rendering(app, seen, validation);
  add_quit();
  event_loop_bridge::external::add_external_message<Mount>(app, 4);
  app.add_systems(ecs::Update, ecs::system<&mount>().after(ecs::ExternalMessageSystems::Import));
  ecs::ExternalMessageWriter<Mount> mount_writer = app.world().resource<ecs::ExternalMessageWriter<Mount>>();

  const sp::Color clear{0.0F, 0.0F, 0.2F, 1.0F};
  spawn_camera(app.world(), clear);
  const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();

  const Rgb background = srgb(clear);
  bool presented = false;
  std::array<int, 2> found{-1, -1};
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        const auto first_end = std::chrono::steady_clock::now() + 20s;
        while (!presented && std::chrono::steady_clock::now() < first_end) {
          presented = rr::gpu::snapshot(metrics).presented_frames >= 1;
          if (!presented) std::this_thread::sleep_for(10ms);
        }
        if (!presented) return;
        mount_writer.write(Mount{});
        // The one update the message wakes must carry both labels to the
        // screen; each frame is read as the X server has it.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
          for (size_t i = 0; i < LABELS.size(); ++i) {
            found[i] = ink(dpy, window, 160 + static_cast<int>(LABELS[i].x), 120 - static_cast<int>(LABELS[i].y),
                           background);
          }
          if (found[0] > 0 && found[1] > 0) break;
          std::this_thread::sleep_for(10ms);
        }
      },
      [] {}, [] {});
  ASSERT_TRUE(presented) << "no window frame was presented";
  for (size_t i = 0; i < LABELS.size(); ++i) {
    EXPECT_GT(found[i], 0) << "\"" << LABELS[i].text << "\": no ink in its box";
  }
  EXPECT_GT(found[0], 3 * found[1]) << "\"" << LABELS[0].text << "\" inked " << found[0] << " pixels, \""
                                    << LABELS[1].text << "\" " << found[1];
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::world::text
