/*
 * Collects media counters and timings per track, plus a few global ones, and hands them out as a
 * snapshot. Most recording methods take the store's mutex and update a shared Snapshot; those for
 * playout go through with_playout, which does the locking for them. The pump and level counters
 * are atomics instead, so recording them takes no lock, and snapshot merges both sources. Delays
 * and intervals are measured against values remembered from earlier calls, so the first call for a
 * track only sets a starting point. reset_call_stats and reset_all clear different subsets of this
 * state.
 */
#include "vorla_framework/media/processing/stats.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace vorla_framework::media::processing::stats {
// The state behind MediaStats, split by how it is protected: everything in locked needs the mutex,
// while the atomics are updated on their own.
struct MediaStats::Store {
  std::mutex mutex;
  // Under the lock. Its pump and level counters stay empty: those are the
  // atomics below, read into each snapshot.
  Snapshot locked;
  // Outside the lock.
  std::atomic<std::uint64_t> pump_batches{0}, pump_total{0}, pump_largest{0};
  std::atomic<std::uint64_t> pump_kinds[3] = {0, 0, 0};
  std::atomic<std::uint64_t> level_total{0}, level_sent{0}, level_refused{0};
};

namespace {

// Adds but sticks at the largest value instead of wrapping. The test subtracts from the maximum
// because a + b itself could already have wrapped.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A NaN never replaces a number.
void keep_max(double& slot, double v) {
  if (std::isnan(v)) return;
  // A NaN slot counts as having no value yet, so the first real number replaces it.
  if (std::isnan(slot) || v > slot) slot = v;
}

}  // namespace

MediaStats::MediaStats() : store_(std::make_unique<Store>()) {}
MediaStats::~MediaStats() = default;

// Runs f on the track's playout record, creating the record on first use. The mutex is held
// throughout and is not recursive, so f must not call another MediaStats method that locks.
template <class F>
void MediaStats::with_playout(TrackKey track, F&& f) {
  std::lock_guard lock(store_->mutex);
  f(store_->locked.playout[track]);
}

void MediaStats::record_sample(TrackKey track, std::string_view stage, std::uint64_t value_us) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  // Both lookups create missing entries, so a new track or stage starts at its first sample.
  StageTiming& t = s.locked.stages[track][stage];
  t.count += 1;
  t.total_us += value_us;
  t.max_us = std::max(t.max_us, value_us);
}

// Every value from 3 up maps to "data". The views refer to string literals, so they stay valid for
// the whole run.
std::string_view media_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 0: return "audio";
    case 1: return "video";
    case 2: return "screen_share";
    default: return "data";
  }
}

// Counts every attempt, whether or not a route was found; found and delivered are tallied
// independently. The sums saturate, so a very long run pins them at the maximum rather than
// starting over near zero.
void MediaStats::record_route(TrackKey track, std::string_view kind, std::uint64_t payload_bytes,
                              std::uint64_t lookup_steps, bool found, bool delivered, std::uint64_t route_time_us) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  RouteRecord& r = s.locked.routes[track];
  r.kind = kind;
  r.records = sat_add(r.records, 1);
  r.payload_bytes = sat_add(r.payload_bytes, payload_bytes);
  if (found) r.found = sat_add(r.found, 1);
  if (delivered) r.delivered = sat_add(r.delivered, 1);
  r.lookup_steps_total = sat_add(r.lookup_steps_total, lookup_steps);
  r.lookup_steps_max = std::max(r.lookup_steps_max, lookup_steps);
  r.samples = sat_add(r.samples, 1);
  r.route_time_total_us = sat_add(r.route_time_total_us, route_time_us);
  r.route_time_max_us = std::max(r.route_time_max_us, route_time_us);
}

// Delay relative to the first sample, so the two clocks need not agree. With a baseline sent at
// 10.0 and arrived at 10.25, a sample sent at 12.0 and arrived at 12.5 gives 2.25 - 2.0 = 0.25 s.
// The first sample gives 0, and a quicker one goes negative.
void MediaStats::record_transit_delay(TrackKey track, double send_s, double arrival_s) {
  with_playout(track, [&](PlayoutRecord& p) {
    p.transit_samples += 1;
    if (!p.transit_baseline) p.transit_baseline = std::pair{send_s, arrival_s};
    p.transit_delay = (arrival_s - p.transit_baseline->second) - (send_s - p.transit_baseline->first);
    keep_max(p.transit_delay_max, p.transit_delay);
  });
}

// Tracks the step between successive timestamps. Going from 9000 to 6000 records a delta of -3000
// and one backwards step.
void MediaStats::record_video_timestamp(TrackKey track, std::uint64_t timestamp) {
  with_playout(track, [&](PlayoutRecord& p) {
    if (p.last_timestamp) {
      const std::uint64_t prev = *p.last_timestamp;
      // Difference saturated to the signed 64-bit range.
      double diff;
      // The values are unsigned, so the smaller is always subtracted from the larger and the sign
      // is put back afterwards; a plain subtraction would wrap.
      if (timestamp >= prev) {
        const std::uint64_t d = timestamp - prev;
        diff = static_cast<double>(std::min<std::uint64_t>(d, std::numeric_limits<std::int64_t>::max()));
      } else {
        const std::uint64_t d = prev - timestamp;
        diff = d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<double>(std::numeric_limits<std::int64_t>::min())
                   : -static_cast<double>(d);
      }
      p.min_delta = p.min_delta ? std::min(*p.min_delta, diff) : diff;
      p.max_delta = p.max_delta ? std::max(*p.max_delta, diff) : diff;
      p.last_delta = diff;
      if (timestamp == prev) p.equal_timestamps += 1;
      if (timestamp < prev) p.backwards_timestamps += 1;
    }
    // Stored even after a backwards step, so the next delta is measured from the latest timestamp,
    // not the highest.
    p.last_timestamp = timestamp;
  });
}

void MediaStats::record_render_interval(TrackKey track, std::uint64_t now_us, std::uint8_t expected_fps) {
  with_playout(track, [&](PlayoutRecord& p) {
    p.render_calls += 1;
    if (p.last_render_us) {
      // Microseconds to milliseconds; a clock that went back counts as 0 instead of wrapping to a
      // huge interval.
      const double interval = static_cast<double>(now_us > *p.last_render_us ? now_us - *p.last_render_us : 0) / 1000.0;
      p.last_render_interval_ms = interval;
      keep_max(p.max_render_interval_ms, interval);
      // Rates of 0 and 1 are both treated as one frame per second, which also avoids dividing by
      // zero.
      const double rate = expected_fps <= 1 ? 1.0 : static_cast<double>(expected_fps);
      const double sample = std::fabs(interval - 1000.0 / rate);
      // A moving average of the distance from the ideal interval, where 0.0 doubles as "no value
      // yet". At 25 fps the ideal is 40 ms: an interval of 50 sets the jitter to 10, and an exact
      // 40 after it gives 0.1 * 0 + 0.9 * 10 = 9.
      p.render_jitter_ms = p.render_jitter_ms == 0.0 ? sample : 0.1 * sample + 0.9 * p.render_jitter_ms;
    }
    p.last_render_us = now_us;
  });
}

// Works like record_transit_delay, but compares wall time with media time: the result grows when
// playback falls behind the media clock and shrinks when it catches up.
void MediaStats::record_playout_delay(TrackKey track, double media_s, double wall_s) {
  with_playout(track, [&](PlayoutRecord& p) {
    if (!p.playout_baseline) p.playout_baseline = std::pair{media_s, wall_s};
    p.playout_delay = (wall_s - p.playout_baseline->second) - (media_s - p.playout_baseline->first);
    keep_max(p.playout_delay_max, p.playout_delay);
  });
}

void MediaStats::record_presented_frame(TrackKey track, std::uint64_t now_us, bool handed_to_renderer) {
  with_playout(track, [&](PlayoutRecord& p) {
    p.presented += 1;
    // Leaves only the lambda. last_handover_us stays put, so with handovers at 0 and 40000 us and
    // a frame not handed over at 20000, the next interval is 40 ms.
    if (!handed_to_renderer) return;
    p.handed_over += 1;
    if (p.last_handover_us) {
      const double interval =
          static_cast<double>(now_us > *p.last_handover_us ? now_us - *p.last_handover_us : 0) / 1000.0;
      p.last_handover_interval_ms = interval;
      keep_max(p.max_handover_interval_ms, interval);
    }
    p.last_handover_us = now_us;
  });
}

void MediaStats::set_playout_backlog(TrackKey track, std::uint32_t backlog) {
  with_playout(track, [&](PlayoutRecord& p) { p.backlog = backlog; });
}
void MediaStats::count_decoder_rebuild(TrackKey track) {
  with_playout(track, [&](PlayoutRecord& p) { p.decoder_rebuilds += 1; });
}
void MediaStats::add_stale_packets_dropped(TrackKey track, std::uint64_t count) {
  with_playout(track, [&](PlayoutRecord& p) { p.stale_packets_dropped += count; });
}
void MediaStats::add_collapsed_pictures(TrackKey track, std::uint64_t count) {
  with_playout(track, [&](PlayoutRecord& p) { p.stale_pictures_collapsed += count; });
}

void MediaStats::add_late_packets_dropped(TrackKey track, std::uint64_t count) {
  with_playout(track, [&](PlayoutRecord& p) { p.late_packets_dropped += count; });
}
void MediaStats::add_unpresented(TrackKey track, Unpresented cause, std::uint64_t count) {
  with_playout(track, [&](PlayoutRecord& p) {
    UnpresentedCounts& u = p.unpresented;
    // There is no default case, so a value outside the listed causes changes nothing.
    switch (cause) {
      case Unpresented::KeylessPacket: u.keyless_packets += count; return;
      case Unpresented::FailedPacket: u.failed_packets += count; return;
      case Unpresented::AbandonedSubmission: u.abandoned_submissions += count; return;
      case Unpresented::ShedPicture: u.shed_pictures += count; return;
      case Unpresented::FlushedPicture: u.flushed_pictures += count; return;
    }
  });
}

void MediaStats::count_event(TrackKey track) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.events[track] += 1;
}
void MediaStats::add_dropped_packets(TrackKey track, std::uint64_t count) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.dropped_audio[track] += count;
}
void MediaStats::set_stream_value(TrackKey track, std::uint64_t value) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.stream_values[track] = value;
}
void MediaStats::count_encoder_reset() {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.encoder_resets += 1;
}
void MediaStats::file_slot(TrackKey track, const SlotRecord& record) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.slots[track] = record;
}
void MediaStats::set_noise_gate_state(std::uint8_t state) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  // State 1 cannot replace 2, but other values can: after 2, a call with 0 takes effect and then 1
  // is accepted again.
  if (state == 1 && s.locked.noise_gate_state == 2) return;
  s.locked.noise_gate_state = state;
}
void MediaStats::set_suppressor_mode(std::uint32_t mode) {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.suppressor_mode = mode;
}

void MediaStats::count_pump_batch(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // An empty batch is ignored, so pump_batches counts only batches that carried something.
  if (a == 0 && b == 0 && c == 0) return;
  const std::uint64_t sum = a + b + c;
  store_->pump_batches.fetch_add(1);
  store_->pump_total.fetch_add(sum);
  store_->pump_kinds[0].fetch_add(a);
  store_->pump_kinds[1].fetch_add(b);
  store_->pump_kinds[2].fetch_add(c);
  std::uint64_t cur = store_->pump_largest.load();
  // Raises the maximum without a lock. A failed exchange reloads cur, so if this thread has 8 and
  // another stores 9 first, the test 8 > 9 ends the loop and 9 stays.
  while (sum > cur && !store_->pump_largest.compare_exchange_weak(cur, sum)) {
  }
}

void MediaStats::count_routed_packet(bool sent) {
  store_->level_total.fetch_add(1);
  (sent ? store_->level_sent : store_->level_refused).fetch_add(1);
}

// Clears the per-track call data while keeping each playout entry and its rebuild count. Replacing
// the record also drops the baselines and last timestamps, so the next samples start new ones.
// Stage timings, routes and the atomics are not touched.
void MediaStats::reset_call_stats() {
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  s.locked.events.clear();
  s.locked.stream_values.clear();
  s.locked.dropped_audio.clear();
  s.locked.slots.clear();
  for (auto& [key, p] : s.locked.playout) {
    const std::uint64_t rebuilds = p.decoder_rebuilds;
    p = PlayoutRecord{};
    p.decoder_rebuilds = rebuilds;
  }
}

void MediaStats::reset_all() {
  // Called before taking the lock, because it locks the same mutex itself and would deadlock
  // otherwise.
  reset_call_stats();
  Store& s = *store_;
  std::lock_guard lock(s.mutex);
  // Removes the entries altogether, including the rebuild counts that reset_call_stats had carried
  // over. Stage timings, routes, suppressor_mode and the atomic counters carry on.
  s.locked.playout.clear();
  s.locked.encoder_resets = 0;
  s.locked.noise_gate_state = 0;
}

// The copy is made under the lock, so the fields from locked agree with each other.
Snapshot MediaStats::snapshot() const {
  Snapshot out;
  {
    std::lock_guard lock(store_->mutex);
    out = store_->locked;
  }
  const Store& s = *store_;
  // Filled in after the copy, which would otherwise overwrite these with the empty counters in
  // locked. Each atomic is loaded separately, so while another thread is recording, the level
  // total may briefly differ from sent plus refused.
  out.pump = {s.pump_batches.load(), s.pump_total.load(),
              {s.pump_kinds[0].load(), s.pump_kinds[1].load(), s.pump_kinds[2].load()}, s.pump_largest.load()};
  out.levels = {s.level_total.load(), s.level_sent.load(), s.level_refused.load()};
  return out;
}

}  // namespace vorla_framework::media::processing::stats
