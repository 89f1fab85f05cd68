#pragma once
// Time: the update clock, the fixed clock, the frame counter and timers.
//
// `Time<>` is real wall-clock time since start-up, sampled once at the
// start of each update (in `First`, by the exclusive `time_system`, marked
// `wake_excluded`). Its delta is NOT clamped: updates run on demand, so a
// long idle gap is a long delta and timers must see it.
//
// `Time<Fixed>` steps at 64 Hz. The fixed runner in `RunFixedMainLoop`
// adds the update's delta to the fixed accumulator, capped at 0.25 s per
// update (a long idle gap does not replay hundreds of steps), and runs the
// fixed schedule order once per whole step due.
//
// `FrameCount` is a wrapping u32, incremented in `Last`.
//
// The clock source is the `TimeSource` resource so tests can drive time by
// hand; by default it reads std::chrono::steady_clock.

#include <chrono>
#include <cstdint>
#include <functional>

#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"

namespace ecs::std_plugins {

using Duration = std::chrono::nanoseconds;

struct Fixed {
  Duration timestep = Duration(15'625'000);  // 1/64 s
  Duration overstep{};
  // The most accumulated time one update may consume.
  Duration max_per_update = Duration(250'000'000);
};

template <class Context = void>
class Time;

namespace detail {
class TimeBase {
 public:
  Duration delta() const { return delta_; }
  float delta_secs() const { return std::chrono::duration<float>(delta_).count(); }
  double delta_secs_f64() const { return std::chrono::duration<double>(delta_).count(); }
  Duration elapsed() const { return elapsed_; }
  float elapsed_secs() const { return std::chrono::duration<float>(elapsed_).count(); }
  double elapsed_secs_f64() const { return std::chrono::duration<double>(elapsed_).count(); }
  // Moves the clock forward by `delta`.
  void advance_by(Duration delta) {
    delta_ = delta;
    elapsed_ += delta;
  }

 private:
  Duration delta_{};
  Duration elapsed_{};
};
}  // namespace detail

// The clock systems read: real time since start-up, unclamped delta.
template <>
class Time<void> : public detail::TimeBase {};

// The fixed-step clock. `delta()` is the timestep during a fixed step.
template <>
class Time<Fixed> : public detail::TimeBase {
 public:
  Fixed& context() { return fixed_; }
  const Fixed& context() const { return fixed_; }
  Duration timestep() const { return fixed_.timestep; }
  Duration overstep() const { return fixed_.overstep; }
  // Adds real time (capped); returns how many steps are due now.
  uint32_t accumulate(Duration real_delta);
  // Consumes one step: advances the fixed clock by one timestep.
  void expend();

 private:
  Fixed fixed_;
};

// Where the update clock reads the time: the time since some fixed origin.
struct TimeSource {
  std::function<Duration()> now = [] {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  };
};

// The frame counter: wrapping, incremented in Last.
struct FrameCount {
  uint32_t value = 0;
};

enum class TimerMode : uint8_t { Once, Repeating };

// A countdown: `tick(delta)` advances it. A once-timer stays finished; a
// repeating timer wraps and reports how many times it finished per tick.
class Timer {
 public:
  Timer() = default;
  Timer(Duration duration, TimerMode mode) : duration_(duration), mode_(mode) {}
  static Timer from_seconds(double s, TimerMode mode) {
    return Timer(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)), mode);
  }

  Timer& tick(Duration delta);
  Duration elapsed() const { return elapsed_; }
  Duration duration() const { return duration_; }
  Duration remaining() const { return duration_ - elapsed_; }
  float remaining_secs() const { return std::chrono::duration<float>(remaining()).count(); }
  TimerMode mode() const { return mode_; }
  // Finished: a once-timer that ran out, or a repeating timer in the tick it wrapped.
  bool finished() const { return finished_; }
  bool just_finished() const { return times_finished_this_tick_ > 0; }
  uint32_t times_finished_this_tick() const { return times_finished_this_tick_; }
  bool paused() const { return paused_; }
  void pause() { paused_ = true; }
  void unpause() { paused_ = false; }
  void reset() {
    elapsed_ = {};
    finished_ = false;
    times_finished_this_tick_ = 0;
  }

 private:
  Duration duration_{};
  Duration elapsed_{};
  TimerMode mode_ = TimerMode::Once;
  bool finished_ = false;
  bool paused_ = false;
  uint32_t times_finished_this_tick_ = 0;
};

// Samples the update clock (First, exclusive, wake_excluded).
void time_system(World& w);
// Runs the fixed schedule order for every step due (RunFixedMainLoop).
void run_fixed_main_schedule(World& w);
// Increments FrameCount (Last).
void update_frame_count(ResMut<FrameCount> count);

ECS_LABEL_ENUM(TimeSystems, UpdateTime)

struct TimePlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
