/*
 * Fits a track's video encode settings to what its encoder can keep up with. Arriving frames go
 * through gate_frame, which thins them to the current fps step, and account gathers their encode
 * times. window_tick closes a window after a fixed number of calls, judges the load from those
 * times and the encoder's report, and moves the fps and resolution steps. It returns settings when
 * they should change, and nothing otherwise. The steps are shared: a change made by window_tick
 * also alters what the gate lets through.
 */
#include "quon_engine/features/call/util/adapt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/log.hpp"

namespace quon_engine::features::call::util::adapt {

namespace {

QUON_LOG_TARGET("quon_engine::features::call::util::adapt")

constexpr double U32_MAX = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// NaN, negative and zero inputs fail the comparison and give 0. The upper bound is tested before
// the cast, because converting an out-of-range double to an integer is undefined.
std::uint32_t round_clamped(double v) {
  const double r = std::round(v);  // halves away from zero
  if (!(r > 0.0)) return 0;
  return r >= U32_MAX ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(r);
}

// Keeps a side even and at least 2. A nominal 1081 at factor 0.5 gives 540.5, rounds to 541, and
// clearing the low bit makes it 540.
std::uint32_t scaled_side(std::uint32_t nominal, double factor) {
  std::uint32_t v = round_clamped(static_cast<double>(nominal) * factor);
  if (v < 3) v = 2;
  return v & ~std::uint32_t{1};
}

}  // namespace

double fps_factor(std::uint8_t step) { return FPS_FACTORS[std::min<std::size_t>(step, FPS_FACTORS.size() - 1)]; }
double res_factor(std::uint8_t step) { return RES_FACTORS[std::min<std::size_t>(step, RES_FACTORS.size() - 1)]; }

// Scales from the nominal settings, not the applied ones, so successive steps do not compound. The
// frame rate never falls below 1.
Settings scaled(const Settings& nominal, std::uint8_t fps_step, std::uint8_t res_step) {
  const double rf = res_factor(res_step);
  std::uint32_t fps = round_clamped(static_cast<double>(nominal.fps) * fps_factor(fps_step));
  if (fps < 2) fps = 1;
  return {scaled_side(nominal.width, rf), scaled_side(nominal.height, rf), fps};
}

// The window length is at least 1, since a countdown starting at 0 would wrap on its first
// decrement. It stays fixed when set_negotiated_fps changes the rate.
LoadControl::LoadControl(Settings start, std::uint64_t track_id)
    : track_id_(track_id),
      nominal_(start),
      applied_(start),
      window_ticks_(std::max<std::uint32_t>(start.fps, 1)),
      window_countdown_(window_ticks_) {}

// Counts the frame slots skipped between two arrivals. A gap of 100000 us at 30 fps is 3
// intervals, so 2 were missed; below 1.5 intervals the gap passes as jitter.
std::uint32_t missed_frames(std::int64_t gap_us, std::uint32_t fps) {
  if (gap_us <= 0 || fps == 0) return 0;
  const double intervals = static_cast<double>(gap_us) * static_cast<double>(fps) / 1'000'000.0;
  if (intervals < 1.5) return 0;
  const double missed = std::round(intervals) - 1.0;
  return missed >= U32_MAX ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(missed);
}

bool LoadControl::gate(std::uint32_t missed) {
  const double f = std::clamp(fps_factor(fps_step_), 0.0, 1.0);
  bool pass = false;
  for (std::uint32_t i = 0; i <= std::min(missed, GATE_MISSED_MAX); ++i) {
    phase_ += f;
    if (phase_ >= GATE_THRESHOLD) {
      phase_ -= 1.0;
      pass = true;
    }
  }
  return pass;
}

bool LoadControl::gate_frame(std::int64_t timestamp_us) {
  const std::uint32_t missed = last_frame_us_ ? missed_frames(timestamp_us - *last_frame_us_, nominal_.fps) : 0;
  // Stored even when the gate drops the frame, so gaps are measured between arrivals, not between
  // passed frames.
  last_frame_us_ = timestamp_us;
  return gate(missed);
}

void LoadControl::account(std::optional<std::uint32_t> encode_time_us) {
  // A missing time is not counted as zero, which would pull the average down.
  if (!encode_time_us) return;
  encode_time_sum_us_ += *encode_time_us;
  ++encode_time_samples_;
}

void LoadControl::set_negotiated_fps(std::uint32_t fps) {
  nominal_.fps = fps;
  applied_.fps = fps;
}

// Gives up frame rate first, then resolution; step_up goes back in the reverse order. False means
// the lowest step is already reached.
bool LoadControl::step_down() {
  if (fps_step_ < 3) {
    ++fps_step_;
    return true;
  }
  if (res_step_ < 2) {
    ++res_step_;
    return true;
  }
  return false;
}

bool LoadControl::step_up() {
  if (res_step_ > 0) {
    --res_step_;
    return true;
  }
  if (fps_step_ > 0) {
    --fps_step_;
    return true;
  }
  return false;
}

Settings LoadControl::apply(std::uint32_t queue, std::uint64_t shed, std::uint64_t avg_us) {
  const Settings next = scaled(nominal_, fps_step_, res_step_);
  log().info("adaptive encode (SnowflakeId({})): {}x{}@{} -> {}x{}@{} (queue={} shed={} held={}us)", track_id_,
             applied_.width, applied_.height, applied_.fps, next.width, next.height, next.fps, queue, shed, avg_us);
  applied_ = next;
  // With the baselines cleared, the next window counts the encoder's reported totals from zero.
  shed_seen_ = 0;
  held_seen_ = 0;
  return next;
}

std::optional<Settings> LoadControl::window_tick(const std::optional<EncoderReading>& encoder) {
  if (--window_countdown_ != 0) return std::nullopt;
  window_countdown_ = window_ticks_;
  // Returning here leaves the encode-time sums in place, so they carry into the next window.
  if (!encoder) return std::nullopt;

  const std::optional<EncoderLoad>& load = encoder->load;
  std::uint64_t shed_delta = 0;
  bool held_changed = false;
  if (load) {
    // With 40 seen and a total of 5, the base becomes 0 and the delta 5, where a plain subtraction
    // would wrap.
    const std::uint64_t base = load->shed_total < shed_seen_ ? 0 : shed_seen_;  // a new encoder restarts its count
    shed_delta = load->shed_total - base;
    held_changed = load->held_total != 0 && load->held_total != held_seen_;
    shed_seen_ = load->shed_total;
    held_seen_ = load->held_total;
  } else {
    shed_seen_ = 0;
    held_seen_ = 0;
  }
  const std::uint32_t samples = encode_time_samples_;
  const std::uint64_t avg_us = samples == 0 ? 0 : encode_time_sum_us_ / samples;
  encode_time_sum_us_ = 0;
  encode_time_samples_ = 0;
  const bool opened = std::exchange(opened_in_window_, false);
  const std::uint64_t budget_us = 1'000'000 / std::max<std::uint32_t>(applied_.fps, 1);

  if (samples == 0 && load && !held_changed) return std::nullopt;  // an idle window changes nothing

  bool trusted_hw = encoder->hardware && !treat_as_software_;
  if (trusted_hw) {
    // Bad windows must be consecutive to cost the hardware encoder its trust. Once lost, this same
    // window goes on to be judged as software.
    if (load && (shed_delta > 0 || avg_us > 3 * budget_us)) {
      hw_bad_windows_ = static_cast<std::uint8_t>(std::min(hw_bad_windows_ + 1, 255));
      if (hw_bad_windows_ >= HW_BAD_TO_DISTRUST) {
        log().info(
            "adaptive encode: the hardware-support probe said yes but the encoder has been shedding/over-budget for "
            "{} windows — treating it as software for the rest of this track",
            HW_BAD_TO_DISTRUST);
        treat_as_software_ = true;
        trusted_hw = false;
      }
    } else {
      hw_bad_windows_ = 0;
    }
  }

  // Without a report a trusted hardware encoder is left alone; a software
  // one is judged by its encode times (no shed, no queue), and a window with
  // no encode time says nothing. The window of an open holds the encoder's
  // start rather than its steady cost: the counts carry over it.
  if (!load && (trusted_hw || samples == 0)) {
    overloaded_windows_ = 0;
    healthy_windows_ = 0;
    return std::nullopt;
  }
  if (!load && opened) return std::nullopt;
  const std::uint32_t queue = load ? load->queue_depth : 0;

  // At 30 fps the budget is 33333 us: an average of 40000 is overloaded, 16000 can be healthy, and
  // 20000 is neither and resets both streaks.
  const bool overloaded = shed_delta > 0 || queue > 2 || avg_us > budget_us;
  const bool healthy = !overloaded && queue <= 1 && 2 * avg_us <= budget_us;
  if (overloaded) {
    healthy_windows_ = 0;
    overloaded_windows_ = static_cast<std::uint8_t>(std::min(overloaded_windows_ + 1, 255));
    // The streak still grows for trusted hardware, so a step can follow as soon as trust is lost.
    if (trusted_hw) return std::nullopt;
    if (avg_us > 2 * budget_us) {
      // Saturated: the encoder needs more than twice its frame budget. Step
      // until the cost, scaled by the pixel count, fits the new budget.
      overloaded_windows_ = 0;
      const Settings current = applied_;
      const double pixels = std::max(1.0, static_cast<double>(current.width) * current.height);
      bool stepped = false;
      while (step_down()) {
        stepped = true;
        const Settings next = scaled(nominal_, fps_step_, res_step_);
        // The average was measured at the applied size, so it is scaled by the pixel ratio. At
        // unchanged size, 100000 us fits once the rate is down to 10 fps.
        const double cost = static_cast<double>(avg_us) * static_cast<double>(next.width) * next.height / pixels;
        if (cost <= 1'000'000.0 / std::max<std::uint32_t>(next.fps, 1)) break;
      }
      // If no step fits, the lowest settings reached are still applied.
      if (stepped) return apply(queue, shed_delta, avg_us);
      return std::nullopt;
    }
    if (overloaded_windows_ >= OVERLOADED_TO_STEP) {
      overloaded_windows_ = 0;
      if (step_down()) return apply(queue, shed_delta, avg_us);
    }
    return std::nullopt;
  }
  if (healthy) {
    overloaded_windows_ = 0;
    healthy_windows_ = static_cast<std::uint8_t>(std::min(healthy_windows_ + 1, 255));
    if (!trusted_hw && healthy_windows_ >= HEALTHY_TO_STEP) {
      healthy_windows_ = 0;
      if (step_up()) return apply(queue, shed_delta, avg_us);
    }
    return std::nullopt;
  }
  overloaded_windows_ = 0;
  healthy_windows_ = 0;
  return std::nullopt;
}

}  // namespace quon_engine::features::call::util::adapt
