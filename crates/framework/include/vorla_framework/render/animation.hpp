#pragma once
// Render animations: a list of UV frames played on a wall-clock schedule
// inside the renderer's world, one frame per run at most, no catch-up after
// a pause.
//
// `ReactiveUvAnimation::create` refuses an empty frame list and durations
// that are negative, infinite or NaN. While any animation runs, the render
// side asks the update pacer to wake at the nearest frame deadline
// (`animation_wake`), so animations advance on their own and not only on
// updates that other causes wake.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::render::animation {

struct UvFrame {
  // 2x2 matrix, columns first: (m00, m10) then (m01, m11); then translation.
  float m00 = 1, m10 = 0, m01 = 0, m11 = 1;
  float tx = 0, ty = 0;
  double duration_s = 0;
};

using Clock = std::chrono::steady_clock;

// Main-world component.
struct ReactiveUvAnimation {
  std::optional<uint32_t> repeat;  // absent: forever
  std::shared_ptr<const std::vector<UvFrame>> frames;

  static base::Result<ReactiveUvAnimation, std::string> create(std::vector<UvFrame> frames,
                                                               std::optional<uint32_t> repeat);
};

// Render-world component.
struct RenderUvAnimation {
  std::optional<uint32_t> repeat;
  std::shared_ptr<const std::vector<UvFrame>> frames;
  Clock::time_point next_deadline;
  uint32_t index = 0;
  uint32_t completed_passes = 0;
  bool finished = false;

  // Playback from frame 0, its deadline counted from `now`.
  static RenderUvAnimation start(const ReactiveUvAnimation& a, Clock::time_point now);
  // Advances at most one frame when the deadline has passed.
  void advance(Clock::time_point now);
  const UvFrame& frame() const { return (*frames)[index]; }
};

// Pacer key of the wake-ups while render animations run.
struct RenderAnimationPacing {};

// Render-world resource.
struct ActiveRenderAnimations {
  bool value = false;
};

// A UV transform that differs from the frame in any of its six floats
// (a NaN counts as a difference) is overwritten; returns whether it changed.
struct UvTransform {
  float m00 = 1, m10 = 0, m01 = 0, m11 = 1, tx = 0, ty = 0;
};
bool apply_frame(UvTransform& target, const UvFrame& frame);

// The wait until the earliest deadline of the running animations (at least
// 1 ns), or nothing when none runs.
std::optional<std::chrono::nanoseconds> animation_wake(const std::vector<const RenderUvAnimation*>& running,
                                                       Clock::time_point now);

}  // namespace vorla_framework::render::animation
