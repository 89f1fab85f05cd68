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
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

// Xlib last: its macros (None, Bool, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorla_framework::render {
namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

struct Seen {
  std::mutex mutex;
  std::atomic<uint64_t> updates{0};
  std::atomic<unsigned long> x_window{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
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

void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
}

void recolour(ecs::MessageReader<Recolour> in, ecs::Query<ecs::Mut<rr::surface::ReactiveSurface>, ecs::With<Panel>> panels) {
  for (const Recolour* r : in.read()) {
    const Rgb& c = COLOURS[r->index];
    for (ecs::Mut<rr::surface::ReactiveSurface> s : panels) {
      s->fills.assign(1, rr::surface::paint::Solid{{c[0] / 255.0F, c[1] / 255.0F, c[2] / 255.0F, 1}});
    }
  }
}

// The window's pixel at (x, y), as the X server shows it.
std::optional<Rgb> pixel(event_loop_bridge::testing::Display* dpy, unsigned long window, int x, int y) {
  XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

std::string text(const std::optional<Rgb>& c) {
  if (!c) return "no image";
  return "(" + std::to_string((*c)[0]) + ", " + std::to_string((*c)[1]) + ", " + std::to_string((*c)[2]) + ")";
}

class WindowChange : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowChange, EachChangeShowsOnTheScreenOnceTheWindowRests) {
  open_window("window change", true, 1280, 800);
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
  app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{});
  app.add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
  app.add_plugins(rr::ReactiveRenderPlugins{{}, rr::gpu::vulkan_gpu_startup(rr::testing::validated_lavapipe(validation))});
  app.add_plugins(plugin::core::CorePlugin{});
  app.insert_resource(SeenRes{seen});
  app.add_systems(ecs::Update, ecs::system<&observe>());
  add_quit();
  event_loop_bridge::external::add_external_message<Recolour>(app, 4);
  app.add_systems(ecs::Update, ecs::system<&recolour>().after(ecs::ExternalMessageSystems::Import));
  ecs::ExternalMessageWriter<Recolour> recolour_writer = app.world().resource<ecs::ExternalMessageWriter<Recolour>>();

  // An orthographic camera of one world unit per pixel over a panel that
  // fills the 320 x 240 window but for a margin.
  sp::Camera camera;
  camera.clear_color.kind = sp::ClearColorConfig::Kind::Custom;
  camera.clear_color.color = sp::Color{0.0F, 0.0F, 0.0F, 1.0F};
  app.world().spawn(sp::Camera3d{}, std::move(camera), sp::Projection{sp::OrthographicProjection{}},
                    sp::Transform::from_xyz(0, 0, 10));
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
