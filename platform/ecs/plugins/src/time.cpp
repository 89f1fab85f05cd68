#include "ecs/std_plugins/time.hpp"

#include <algorithm>
#include <optional>

#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

namespace {
// The first sample taken, and the previous one.
struct TimeSamples {
  std::optional<Duration> first;
  Duration last{};
};
}  // namespace

uint32_t Time<Fixed>::accumulate(Duration real_delta) {
  fixed_.overstep += std::clamp(real_delta, Duration::zero(), fixed_.max_per_update);
  if (fixed_.timestep <= Duration::zero()) return 0;
  return static_cast<uint32_t>(fixed_.overstep / fixed_.timestep);
}

void Time<Fixed>::expend() {
  fixed_.overstep -= fixed_.timestep;
  advance_by(fixed_.timestep);
}

Timer& Timer::tick(Duration delta) {
  times_finished_this_tick_ = 0;
  if (paused_) return *this;
  if (mode_ == TimerMode::Once && finished_) return *this;
  elapsed_ += delta;
  if (elapsed_ < duration_) {
    if (mode_ == TimerMode::Repeating) finished_ = false;
    return *this;
  }
  finished_ = true;
  if (mode_ == TimerMode::Once) {
    elapsed_ = duration_;
    times_finished_this_tick_ = 1;
  } else if (duration_ <= Duration::zero()) {
    // A zero-length repeating timer finishes once per tick, not forever.
    elapsed_ = {};
    times_finished_this_tick_ = 1;
  } else {
    times_finished_this_tick_ = static_cast<uint32_t>(elapsed_ / duration_);
    elapsed_ %= duration_;
  }
  return *this;
}

void time_system(World& w) {
  const Duration now = w.init_resource<TimeSource>().now();
  auto& samples = w.init_resource<TimeSamples>();
  if (!samples.first) {
    samples.first = now;
    samples.last = now;
  }
  // A clock that steps backwards gives a zero delta, never a negative one.
  const Duration delta = std::max(now - samples.last, Duration::zero());
  samples.last = std::max(now, samples.last);
  w.resource_mut<Time<>>()->advance_by(delta);
}

void run_fixed_main_schedule(World& w) {
  Time<Fixed>* fixed = w.get_resource<Time<Fixed>>();
  const Time<>* real = w.get_resource<Time<>>();
  if (!fixed || !real) return;
  const uint32_t due = fixed->accumulate(real->delta());
  // Each step runs a copy of the order (a schedule may edit it for the next
  // step); the copy's buffer is kept for the next update.
  thread_local std::vector<ScheduleLabel> spare;
  std::vector<ScheduleLabel> order;
  order.swap(spare);
  for (uint32_t i = 0; i < due; ++i) {
    w.resource_mut<Time<Fixed>>()->expend();
    order = w.resource<FixedMainScheduleOrder>().labels;
    for (ScheduleLabel l : order) try_run_schedule(w, l);
  }
  spare.swap(order);
}

void update_frame_count(ResMut<FrameCount> count) { count->value += 1; }

void TimePlugin::build(App& app) {
  app.init_resource<TimeSource>().init_resource<Time<>>().init_resource<Time<Fixed>>().init_resource<FrameCount>();
  app.add_systems(First, system<&time_system>().in_set(TimeSystems::UpdateTime).wake_excluded(1));
  app.add_systems(RunFixedMainLoop, system<&run_fixed_main_schedule>().wake_excluded(1));
  app.add_systems(Last, system<&update_frame_count>());
}

}  // namespace ecs::std_plugins
