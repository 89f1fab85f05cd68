#include "vorla_framework/render/animation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorla_framework::render::animation {
namespace {

Clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

base::Result<ReactiveUvAnimation, std::string> ReactiveUvAnimation::create(std::vector<UvFrame> frames,
                                                                           std::optional<uint32_t> repeat) {
  if (frames.empty()) return base::Err{std::string("a UV animation needs at least one frame")};
  for (const UvFrame& f : frames) {
    // Up to a day a frame keeps the clock arithmetic far from overflow.
    if (!std::isfinite(f.duration_s) || f.duration_s < 0 || f.duration_s > 86'400) {
      return base::Err{std::string("a UV animation frame duration must be finite, not negative and at most a day")};
    }
  }
  return ReactiveUvAnimation{repeat, std::make_shared<const std::vector<UvFrame>>(std::move(frames))};
}

RenderUvAnimation RenderUvAnimation::start(const ReactiveUvAnimation& a, Clock::time_point now) {
  RenderUvAnimation r;
  r.repeat = a.repeat;
  r.frames = a.frames;
  r.next_deadline = now + to_duration((*a.frames)[0].duration_s);
  return r;
}

void RenderUvAnimation::advance(Clock::time_point now) {
  if (finished || now < next_deadline) return;
  uint32_t next = index + 1;
  if (next == frames->size()) {
    if (completed_passes != std::numeric_limits<uint32_t>::max()) ++completed_passes;
    if (repeat && completed_passes >= *repeat) {
      finished = true;
      next = index;
    } else {
      next = 0;
    }
  }
  index = next;
  next_deadline = now + to_duration((*frames)[index].duration_s);
}

bool apply_frame(reactive_render::plan::ReactiveUvTransform& t, const UvFrame& f) {
  const reactive_render::plan::ReactiveUvTransform next{{f.m00, f.m10, f.m01, f.m11}, {f.tx, f.ty}};
  if (t == next) return false;  // a NaN never compares equal: written every time
  t = next;
  return true;
}

bool apply_frame(reactive_render::surface::ReactiveSurface& s, const UvFrame& f) {
  namespace paint = reactive_render::surface::paint;
  bool differs = false;
  for (const auto& fill : s.fills) {
    const auto* region = std::get_if<paint::ImageRegion>(&fill);
    if (region && !(region->uv_min.x == f.tx && region->uv_min.y == f.ty && region->uv_size.x == f.m00 &&
                    region->uv_size.y == f.m11)) {
      differs = true;
    }
  }
  if (!differs) return false;
  for (auto& fill : s.fills) {
    if (auto* region = std::get_if<paint::ImageRegion>(&fill)) {
      region->uv_min = {f.tx, f.ty};
      region->uv_size = {f.m00, f.m11};
    }
  }
  return true;
}

void extract_uv_animations(ecs::Extract<ChangedUvAnimations> changed,
                           ecs::Extract<ecs::RemovedComponents<ReactiveUvAnimation>> removed,
                           ecs::Extract<ecs::Query<const ecs::RenderEntity&>> twins, ecs::Commands commands) {
  const Clock::time_point now = Clock::now();
  for (auto [animation, twin] : *changed) {
    commands.entity(twin.id).insert(RenderUvAnimation::start(animation, now));
  }
  for (ecs::Entity e : removed->read()) {
    if (auto twin = twins->get(e)) commands.entity(twin->id).remove<RenderUvAnimation>();
  }
}

void advance_uv_animations(
    ecs::Query<ecs::Mut<RenderUvAnimation>, ecs::Opt<ecs::Mut<reactive_render::plan::ExtractedMeshInstance>>,
               ecs::Opt<ecs::Mut<reactive_render::plan::ExtractedReactiveSurface>>>
        animations,
    ecs::ResMut<ActiveRenderAnimations> active, ecs::Option<ecs::Res<RenderAnimationClock>> clock) {
  const Clock::time_point now = Clock::now();
  bool running = false;
  std::optional<Clock::time_point> earliest;
  for (auto [animation, mesh, surface] : animations) {
    // Only what the renderer draws advances.
    if (!mesh && !surface) continue;
    RenderUvAnimation& a = animation.bypass_change_detection();
    a.advance(now);
    const UvFrame& frame = a.frame();
    if (mesh && apply_frame(mesh->bypass_change_detection().material.uv_transform, frame)) mesh->set_changed();
    if (surface && apply_frame(surface->bypass_change_detection().surface, frame)) surface->set_changed();
    if (!a.finished) {
      running = true;
      if (!earliest || a.next_deadline < *earliest) earliest = a.next_deadline;
    }
  }
  active->value = running;
  if (clock.has_value()) {
    const int64_t ns =
        earliest ? std::chrono::duration_cast<std::chrono::nanoseconds>(earliest->time_since_epoch()).count() : 0;
    (*clock)->next_deadline_ns->store(ns, std::memory_order_release);
  }
}

namespace {
// The pacer entry for a deadline: render-only, at least 1 ns away.
void pace_until(event_loop_bridge::config::ReactiveUpdatePacer& pacer, Clock::time_point deadline,
                Clock::time_point now) {
  const auto wait = std::max<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(1), std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now));
  pacer.set<RenderAnimationPacing>(
      event_loop_bridge::config::WaitDuration::from_nanos(static_cast<uint64_t>(wait.count())), true);
}
}  // namespace

std::optional<Clock::time_point> next_animation_deadline(const RenderAnimationClock& clock) {
  const int64_t ns = clock.next_deadline_ns->load(std::memory_order_acquire);
  if (ns == 0) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

void sync_animation_wake(event_loop_bridge::config::ReactiveUpdatePacer& pacer,
                         std::optional<Clock::time_point> deadline, Clock::time_point now) {
  if (deadline) {
    pace_until(pacer, *deadline, now);
  } else if (pacer.contains<RenderAnimationPacing>()) {
    pacer.remove<RenderAnimationPacing>();
  }
}

void pace_uv_animations(ecs::Query<const ReactiveUvAnimation&, ChangedUvAnimationFilter> started,
                        ecs::Res<RenderAnimationClock> clock,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer) {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> deadline = next_animation_deadline(*clock);
  // Extraction (later in this update) starts these at their first frame.
  for (const ReactiveUvAnimation& a : started) {
    const Clock::time_point first = now + to_duration((*a.frames)[0].duration_s);
    if (!deadline || first < *deadline) deadline = first;
  }
  if (!deadline && !pacer.get().contains<RenderAnimationPacing>()) return;  // nothing to write
  sync_animation_wake(pacer.get_mut(), deadline, now);
}

std::optional<std::chrono::nanoseconds> animation_wake(const std::vector<const RenderUvAnimation*>& running,
                                                       Clock::time_point now) {
  std::optional<Clock::time_point> earliest;
  for (const RenderUvAnimation* a : running) {
    if (a->finished) continue;
    if (!earliest || a->next_deadline < *earliest) earliest = a->next_deadline;
  }
  if (!earliest) return std::nullopt;
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*earliest - now);
  return wait < std::chrono::nanoseconds(1) ? std::chrono::nanoseconds(1) : wait;
}

}  // namespace vorla_framework::render::animation
