#pragma once
// The real renderer's GPU plugin for scene tests: an offscreen target on
// validated lavapipe, and captures of its last frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "support/validated_gpu.hpp"

namespace vorla_framework::world::testing {

// The GPU plugin drawing into a `width` x `height` offscreen target on
// lavapipe, its validation messages collected into `validation`.
inline reactive_render::gpu::ReactiveGpuPlugin offscreen_gpu_plugin(
    uint32_t width, uint32_t height, const std::shared_ptr<reactive_render::testing::ValidationMessages>& validation) {
  reactive_render::gpu::ReactiveGpuSettings settings;
  settings.width = width;
  settings.height = height;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  return reactive_render::gpu::ReactiveGpuPlugin{
      settings, reactive_render::gpu::vulkan_gpu_startup(reactive_render::testing::validated_lavapipe(validation))};
}

// The last offscreen frame; nothing without a device or when the capture fails.
inline std::optional<reactive_render::gpu::CapturedFrame> try_capture_offscreen(ecs::App& app) {
  const auto& state = app.sub_app(reactive_render::ReactiveRenderApp)->world().resource<reactive_render::gpu::ReactiveGpuState>();
  if (!state.has_device()) return std::nullopt;
  std::lock_guard guard(*state.lock);
  reactive_render::gpu::GpuRuntime* rt = reactive_render::gpu::gpu_runtime(state);
  if (rt == nullptr) return std::nullopt;
  auto captured = reactive_render::gpu::capture_offscreen_frame(*rt);
  if (!captured) return std::nullopt;
  return std::move(*captured);
}

// The same, failing the test when there is no frame (an empty one then).
inline reactive_render::gpu::CapturedFrame capture_offscreen(ecs::App& app) {
  const auto& state = app.sub_app(reactive_render::ReactiveRenderApp)->world().resource<reactive_render::gpu::ReactiveGpuState>();
  EXPECT_TRUE(state.has_device()) << state.startup_error.value_or("");
  std::optional<reactive_render::gpu::CapturedFrame> frame = try_capture_offscreen(app);
  EXPECT_TRUE(frame) << "no offscreen frame";
  return frame ? std::move(*frame) : reactive_render::gpu::CapturedFrame{};
}

// The camera of an offscreen scene: orthographic at `units_per_pixel` world
// units a target pixel, looking at the origin from z = 5, onto a `width` x
// `height` target cleared to the linear colour `clear`.
inline void spawn_offscreen_camera(ecs::World& world, uint32_t width, uint32_t height, float units_per_pixel,
                                   const std::array<float, 3>& clear) {
  namespace sp = ecs::std_plugins;
  sp::Camera camera;
  camera.clear_color = {sp::ClearColorConfig::Kind::Custom, {clear[0], clear[1], clear[2], 1}};
  camera.target.kind = sp::RenderTarget::Kind::None;
  camera.target.size = {width, height};
  sp::OrthographicProjection ortho;
  ortho.scale = units_per_pixel;
  world.spawn(sp::Camera3d{}, std::move(camera), sp::Projection{ortho}, sp::Msaa::off(), sp::Transform::from_xyz(0, 0, 5));
}

// A linear colour channel as the sRGB target stores it.
inline uint8_t srgb_byte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float s = c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(s * 255.0F));
}

// The RGB bytes of pixel (x, y), y down, of a frame `width` pixels wide.
inline std::array<int, 3> pixel_at(const reactive_render::gpu::CapturedFrame& f, uint32_t width, uint32_t x,
                                   uint32_t y) {
  const uint8_t* p = &f.pixels[(size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2]};
}

// The largest difference of one channel between two colours.
inline int channel_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

}  // namespace vorla_framework::world::testing
