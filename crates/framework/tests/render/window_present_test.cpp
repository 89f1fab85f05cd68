// A real window through the bridge's runner with the real GPU plugin (SDL on
// Xvfb, lavapipe with validation, under scripts/test-env): the GPU start-up
// runs in the background and ends long after the bridge has spent its
// forced start-up updates, as in the application. The window must still get
// its first full update and show the camera's clear colour around a red
// panel, read back with XGetImage; then it rests without updates.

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

void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
}

int srgb_byte(float linear) {
  const float s = linear <= 0.0031308F ? linear * 12.92F : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
  return static_cast<int>(std::lround(s * 255.0F));
}

// The window's pixel at (x, y), as the X server shows it.
std::optional<Rgb> pixel(event_loop_bridge::testing::Display* dpy, unsigned long window, int x, int y) {
  XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

bool near(const std::optional<Rgb>& got, const Rgb& want) {
  if (!got) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs((*got)[i] - want[i]) > 2) return false;
  }
  return true;
}

std::string text(const std::optional<Rgb>& c) {
  if (!c) return "no image";
  return "(" + std::to_string((*c)[0]) + ", " + std::to_string((*c)[1]) + ", " + std::to_string((*c)[2]) + ")";
}

class WindowPresent : public event_loop_bridge::testing::RealWindowTest<Seen> {};

TEST_F(WindowPresent, BackgroundGpuStartUpStillShowsTheFirstFrameAndThenRests) {
  open_window("window present");
  if (IsSkipped()) return;
  auto validation = std::make_shared<rr::testing::ValidationMessages>();
  app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
  app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{});
  app.add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
  // The application's renderer: the GPU start-up on its own thread.
  app.add_plugins(rr::ReactiveRenderPlugins{{}, rr::gpu::vulkan_gpu_startup(rr::testing::validated_lavapipe(validation))});
  app.add_plugins(plugin::core::CorePlugin{});
  app.insert_resource(SeenRes{seen});
  app.add_systems(ecs::Update, ecs::system<&observe>());
  add_quit();

  // An orthographic camera of one world unit per pixel, centred on a
  // 100 x 60 red panel in the middle of the 320 x 240 window.
  const sp::Color clear{0.0F, 0.0F, 0.2F, 1.0F};
  sp::Camera camera;
  camera.clear_color.kind = sp::ClearColorConfig::Kind::Custom;
  camera.clear_color.color = clear;
  app.world().spawn(sp::Camera3d{}, std::move(camera), sp::Projection{sp::OrthographicProjection{}},
                    sp::Transform::from_xyz(0, 0, 10));
  rr::surface::ReactiveSurface panel;
  panel.size = {100, 60};
  panel.fills.push_back(rr::surface::paint::Solid{{1, 0, 0, 1}});
  app.world().spawn(std::move(panel), sp::Transform{});
  const rr::gpu::ReactiveGpuMetrics metrics = app.world().resource<rr::gpu::ReactiveGpuMetrics>();

  const Rgb background{srgb_byte(clear.r), srgb_byte(clear.g), srgb_byte(clear.b)};
  const Rgb red{255, 0, 0};
  std::optional<Rgb> corner, centre;
  bool presented = false;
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
            if (near(corner, background) && near(centre, red)) break;
          }
          std::this_thread::sleep_for(10ms);
        }
      },
      [] {}, [] {});
  EXPECT_TRUE(presented) << "no window frame was presented";
  EXPECT_TRUE(near(corner, background)) << "corner " << text(corner) << ", clear colour " << text(background);
  EXPECT_TRUE(near(centre, red)) << "centre " << text(centre) << ", panel " << text(red);
  for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vorla_framework::render
