#pragma once
// The real renderer's GPU plugin for scene tests: an offscreen target on
// validated lavapipe, and captures of its last frame. The bodies that need
// the renderer's runtime live in gpu_scene_app.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ecs/fwd.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"

namespace vorla_framework::world::testing {

// The GPU plugin drawing into a `width` x `height` offscreen target on
// lavapipe, its validation messages collected into `validation`.
reactive_render::gpu::ReactiveGpuPlugin offscreen_gpu_plugin(
    uint32_t width, uint32_t height, const std::shared_ptr<reactive_render::testing::ValidationMessages>& validation);

// The last offscreen frame; nothing without a device or when the capture
// fails. The state's form runs in the render world (a read-back system)
// and takes the state's lock itself.
std::optional<reactive_render::gpu::CapturedFrame> try_capture_offscreen(
    const reactive_render::gpu::ReactiveGpuState& state);
std::optional<reactive_render::gpu::CapturedFrame> try_capture_offscreen(ecs::App& app);

// The same, failing the test when there is no frame (an empty one then).
reactive_render::gpu::CapturedFrame capture_offscreen(ecs::App& app);

// The camera of an offscreen scene: orthographic at `units_per_pixel` world
// units a target pixel, looking at the origin from z = 5, onto a `width` x
// `height` target cleared to the linear colour `clear`.
void spawn_offscreen_camera(ecs::World& world, uint32_t width, uint32_t height, float units_per_pixel,
                            const std::array<float, 3>& clear);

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
