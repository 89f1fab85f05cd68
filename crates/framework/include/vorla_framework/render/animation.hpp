#pragma once
// Render animations: a list of UV frames played on a wall-clock schedule
// inside the renderer's world, one frame per run at most, no catch-up after
// a pause.
//
// `ReactiveUvAnimation::create` refuses an empty frame list and durations
// that are negative, infinite or NaN. While any animation runs, the update
// pacer keeps a render-only wake-up at the nearest frame deadline
// (`animation_wake`), so animations advance on their own and not only on
// updates that other causes wake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/app/sub_app.hpp"
#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "event_loop_bridge/config.hpp"
#include "reactive_render/plan/components.hpp"
#include "reactive_render/plan/records.hpp"
#include "reactive_render/surface.hpp"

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
  static constexpr bool tracks_column_changes = true;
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

// Writes the frame's transform when it differs in any of its six floats (a
// NaN counts as a difference); returns whether it wrote. The matrix is
// stored column by column: (m00, m10, m01, m11).
bool apply_frame(reactive_render::plan::ReactiveUvTransform& target, const UvFrame& frame);
// The same for a surface: every image-region fill takes the translation as
// its UV offset and the diagonal (m00, m11) as its UV size; true when any
// fill differed.
bool apply_frame(reactive_render::surface::ReactiveSurface& target, const UvFrame& frame);

// The earliest frame deadline of the animations running in the render
// world, shared with the main world (nanoseconds of the steady clock; 0
// when none runs). The render schedule writes it; the main world reads it
// to keep the animations' wake-up.
struct RenderAnimationClock {
  std::shared_ptr<std::atomic<int64_t>> next_deadline_ns = std::make_shared<std::atomic<int64_t>>(0);
};

// Extract schedule: (re)starts playback on the render twin of every entity
// whose `ReactiveUvAnimation` was added or changed, and stops it where the
// component was removed.
using ChangedUvAnimationFilter = ecs::Or<ecs::Added<ReactiveUvAnimation>, ecs::Changed<ReactiveUvAnimation>>;
using ChangedUvAnimations = ecs::Query<const ReactiveUvAnimation&, const ecs::RenderEntity&, ChangedUvAnimationFilter>;
void extract_uv_animations(ecs::Extract<ChangedUvAnimations> changed,
                           ecs::Extract<ecs::RemovedComponents<ReactiveUvAnimation>> removed,
                           ecs::Extract<ecs::Query<const ecs::RenderEntity&>> twins, ecs::Commands commands);

// Render schedule, before `PrepareInstances`: advances each animation whose
// mesh instance or surface is extracted, writes its frame where it differs,
// and publishes whether any runs and its earliest deadline.
void advance_uv_animations(
    ecs::Query<ecs::Mut<RenderUvAnimation>, ecs::Opt<ecs::Mut<reactive_render::plan::ExtractedMeshInstance>>,
               ecs::Opt<ecs::Mut<reactive_render::plan::ExtractedReactiveSurface>>>
        animations,
    ecs::ResMut<ActiveRenderAnimations> active, ecs::Option<ecs::Res<RenderAnimationClock>> clock);

// Main world, every update: keeps the render-only wake-up of the running
// animations (a new or changed animation counts with its first frame) and
// withdraws it when none runs.
void pace_uv_animations(ecs::Query<const ReactiveUvAnimation&, ChangedUvAnimationFilter> started,
                        ecs::Res<RenderAnimationClock> clock,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

// The earliest running deadline the render side published, if any.
std::optional<Clock::time_point> next_animation_deadline(const RenderAnimationClock& clock);
// Keeps the render-only wake-up at `deadline`, or withdraws it without one.
void sync_animation_wake(event_loop_bridge::config::ReactiveUpdatePacer& pacer,
                         std::optional<Clock::time_point> deadline, Clock::time_point now);

// The wait until the earliest deadline of the running animations (at least
// 1 ns), or nothing when none runs.
std::optional<std::chrono::nanoseconds> animation_wake(const std::vector<const RenderUvAnimation*>& running,
                                                       Clock::time_point now);

}  // namespace vorla_framework::render::animation
