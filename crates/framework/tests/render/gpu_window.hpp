#pragma once
// The real-window render tests' set-up: what the world saw (the update
// count and the X window), the plugins of a rendered window (the renderer's
// GPU start-up on its own thread, as in the application, over lavapipe with
// validation), an orthographic camera of one world unit per pixel, and
// pixels read back as the X server shows them.
//
// Includes Xlib last: its macros (None, Bool, ...) clash with ordinary
// names, so include this header after every other.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
#include "support/validated_gpu.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorla_framework::testing::gpu_window {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using Rgb = std::array<int, 3>;

struct Seen {
  std::mutex mutex;
  std::atomic<uint64_t> updates{0};
  std::atomic<unsigned long> x_window{0};
  // Runs of the main world's RenderOnly schedule: once in every full update
  // and once in every render-only pass.
  std::atomic<uint64_t> render_only_runs{0};
  // The render-only passes before the first full update.
  std::atomic<uint64_t> passes_before_first_update{0};
  // Render-only passes so far: the schedule's runs outside full updates.
  uint64_t render_only_passes() const { return render_only_runs.load() - updates.load(); }
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

inline void observe(ecs::Res<SeenRes> res,
                    ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  // Update runs before RenderOnly: every run so far was a render-only pass.
  if (s.updates.fetch_add(1) == 0) s.passes_before_first_update.store(s.render_only_runs.load());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
}

inline void count_render_only(ecs::Res<SeenRes> res) { res->seen->render_only_runs.fetch_add(1); }

// The plugins a rendered window needs, the renderer's validation messages
// kept in `validation`, and `observe` writing into `seen`.
inline void add_rendering(ecs::App& app, const std::shared_ptr<Seen>& seen,
                          const std::shared_ptr<rr::testing::ValidationMessages>& validation) {
  app.add_plugins(sp::TimePlugin{}).add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{});
  app.add_plugins(sp::VisibilityPlugin{}).add_plugins(sp::AssetPlugin{}).add_plugins(sp::ImagePlugin{});
  app.add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{}).add_plugins(sp::PickingPlugin{});
  app.add_plugins(rr::ReactiveRenderPlugins{{}, rr::gpu::vulkan_gpu_startup(rr::testing::validated_lavapipe(validation))});
  app.add_plugins(plugin::core::CorePlugin{});
  app.insert_resource(SeenRes{seen});
  app.add_systems(ecs::Update, ecs::system<&observe>());
  app.add_systems(ecs::RenderOnly, ecs::system<&count_render_only>().unchanged_skip(ecs::UnchangedSkip::Never));
}

// An orthographic camera of one world unit per pixel (y up, the window's
// centre at the origin), cleared to `clear`.
inline void spawn_camera(ecs::World& world, const sp::Color& clear, bool multisampled = true) {
  sp::Camera camera;
  camera.clear_color.kind = sp::ClearColorConfig::Kind::Custom;
  camera.clear_color.color = clear;
  const ecs::Entity e = world.spawn(sp::Camera3d{}, std::move(camera), sp::Projection{sp::OrthographicProjection{}},
                                    sp::Transform::from_xyz(0, 0, 10));
  if (!multisampled) world.insert(e, sp::Msaa::off());
}

inline int srgb_byte(float linear) {
  const float s = linear <= 0.0031308F ? linear * 12.92F : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
  return static_cast<int>(std::lround(s * 255.0F));
}

// The sRGB bytes a linear colour shows as.
inline Rgb srgb(const sp::Color& c) { return Rgb{srgb_byte(c.r), srgb_byte(c.g), srgb_byte(c.b)}; }

// The pixel `p` of an image read from the X server, as RGB bytes.
inline Rgb rgb_of(unsigned long p) {
  return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

// The window's pixel at (x, y), as the X server shows it.
inline std::optional<Rgb> pixel(event_loop_bridge::testing::Display* dpy, unsigned long window, int x, int y) {
  XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return rgb_of(p);
}

// Whether a pixel was read and each channel lies within `tolerance` of `want`.
inline bool near(const std::optional<Rgb>& got, const Rgb& want, int tolerance) {
  if (!got) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs((*got)[i] - want[i]) > tolerance) return false;
  }
  return true;
}

inline std::string text(const std::optional<Rgb>& c) {
  if (!c) return "no image";
  return "(" + std::to_string((*c)[0]) + ", " + std::to_string((*c)[1]) + ", " + std::to_string((*c)[2]) + ")";
}

}  // namespace vorla_framework::testing::gpu_window
