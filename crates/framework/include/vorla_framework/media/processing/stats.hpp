#pragma once
// The media statistics store: counters, totals, maxima and running values
// that the media paths write while a call runs. One `MediaStats` serves the
// process; the engine owns it (as a service resource) and hands a shared
// handle to every pipeline and stage that writes to it, so tests make their
// own. Written from many threads; each writer takes one lock for one update
// (the pump and level counters are atomics outside the lock), never fails and
// never calls out while holding the lock. Nothing in the system reads the
// values back except `snapshot()`, which exists for tests and diagnostics.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorla_framework::media::processing::stats {

using TrackKey = std::uint64_t;

struct StageTiming {
  std::uint64_t count = 0, total_us = 0, max_us = 0;
};

struct RouteRecord {
  std::string_view kind;  // "audio", "video", "screen_share", "data"
  std::uint64_t records = 0, payload_bytes = 0, found = 0, delivered = 0;
  std::uint64_t lookup_steps_total = 0, lookup_steps_max = 0, samples = 0;
  std::uint64_t route_time_total_us = 0, route_time_max_us = 0;
};

// Why a packet taken for decoding, or a decoded picture, never reached
// the presentation: with the presented and collapsed counts they add up to
// every packet taken for submission (one picture per packet), less what is
// still in flight.
enum class Unpresented : std::uint8_t {
  KeylessPacket,        // a delta frame taken while no decoder could take it
  FailedPacket,         // the packet the decoder refused
  AbandonedSubmission,  // submitted, not yet decoded when the decoder was dropped
  ShedPicture,          // decoded, shed by the playout queue's safety cap
  FlushedPicture,       // decoded, waiting when the playout queue was emptied
};

struct UnpresentedCounts {
  std::uint64_t keyless_packets = 0, failed_packets = 0, abandoned_submissions = 0, shed_pictures = 0,
                flushed_pictures = 0;
  friend bool operator==(const UnpresentedCounts&, const UnpresentedCounts&) = default;
};

struct PlayoutRecord {
  std::optional<std::uint64_t> last_timestamp;
  std::optional<double> min_delta, max_delta, last_delta;
  std::uint64_t equal_timestamps = 0, backwards_timestamps = 0;
  std::optional<std::pair<double, double>> transit_baseline;
  std::uint64_t transit_samples = 0;
  double transit_delay = 0.0, transit_delay_max = 0.0;
  std::optional<std::pair<double, double>> playout_baseline;
  double playout_delay = 0.0, playout_delay_max = 0.0;
  std::uint64_t decoder_rebuilds = 0, stale_packets_dropped = 0, stale_pictures_collapsed = 0;
  std::uint64_t render_calls = 0;
  double last_render_interval_ms = 0.0, max_render_interval_ms = 0.0, render_jitter_ms = 0.0;
  std::optional<std::uint64_t> last_render_us;
  std::uint64_t presented = 0, handed_over = 0;
  double last_handover_interval_ms = 0.0, max_handover_interval_ms = 0.0;
  std::optional<std::uint64_t> last_handover_us;
  std::uint32_t backlog = 0;
  // Delta frames the keyframe batcher dropped as older than one it let out
  // (never taken for submission).
  std::uint64_t late_packets_dropped = 0;
  UnpresentedCounts unpresented;
};

// What a track's video slot shows, as last filed from the main thread.
struct SlotRecord {
  std::uint64_t published = 0;        // pictures the pipeline handed to the slot
  std::uint64_t latest_sequence = 0;  // the newest sequence number in the slot
  std::uint16_t width = 0, height = 0;  // the presented size, each side at most 65,535
  std::uint8_t flags = 0;
  friend bool operator==(const SlotRecord&, const SlotRecord&) = default;
};

struct PumpCounters {
  std::uint64_t batches = 0, total = 0, kinds[3] = {0, 0, 0}, largest = 0;
};
struct LevelCounters {
  std::uint64_t total = 0, sent = 0, refused = 0;
};

struct Snapshot {
  std::map<TrackKey, std::map<std::string_view, StageTiming>> stages;
  std::map<TrackKey, RouteRecord> routes;
  std::map<TrackKey, PlayoutRecord> playout;
  std::map<TrackKey, std::uint64_t> events, dropped_audio, stream_values;
  std::map<TrackKey, SlotRecord> slots;
  std::uint64_t encoder_resets = 0;
  std::uint8_t noise_gate_state = 0;
  std::uint32_t suppressor_mode = 0;
  PumpCounters pump;
  LevelCounters levels;
};

// The kind text for a relay media record's kind byte (0..3), or "data".
std::string_view media_kind_name(std::uint8_t kind);

class MediaStats {
 public:
  MediaStats();
  ~MediaStats();
  MediaStats(const MediaStats&) = delete;
  MediaStats& operator=(const MediaStats&) = delete;

  // `stage` must be a static text; it is kept by reference.
  void record_sample(TrackKey track, std::string_view stage, std::uint64_t value_us);
  void record_route(TrackKey track, std::string_view kind, std::uint64_t payload_bytes, std::uint64_t lookup_steps,
                    bool found, bool delivered, std::uint64_t route_time_us);
  void record_transit_delay(TrackKey track, double send_s, double arrival_s);
  void record_video_timestamp(TrackKey track, std::uint64_t timestamp);
  void record_render_interval(TrackKey track, std::uint64_t now_us, std::uint8_t expected_fps);
  void record_playout_delay(TrackKey track, double media_s, double wall_s);
  void record_presented_frame(TrackKey track, std::uint64_t now_us, bool handed_to_renderer);
  void set_playout_backlog(TrackKey track, std::uint32_t backlog);
  void count_decoder_rebuild(TrackKey track);
  void add_stale_packets_dropped(TrackKey track, std::uint64_t count);
  void add_collapsed_pictures(TrackKey track, std::uint64_t count);
  void add_late_packets_dropped(TrackKey track, std::uint64_t count);
  void add_unpresented(TrackKey track, Unpresented cause, std::uint64_t count);
  void count_event(TrackKey track);
  void add_dropped_packets(TrackKey track, std::uint64_t count);
  void set_stream_value(TrackKey track, std::uint64_t value);
  void count_encoder_reset();
  // Files a slot's record under its track, replacing any earlier one.
  void file_slot(TrackKey track, const SlotRecord& record);
  // Stored unless the new state is 1 and the stored one is 2.
  void set_noise_gate_state(std::uint8_t state);
  void set_suppressor_mode(std::uint32_t mode);
  void count_pump_batch(std::uint64_t a, std::uint64_t b, std::uint64_t c);
  void count_routed_packet(bool sent);
  void reset_call_stats();
  void reset_all();

  Snapshot snapshot() const;

 private:
  struct Store;
  template <class F>
  void with_playout(TrackKey track, F&& f);
  std::unique_ptr<Store> store_;
};

}  // namespace vorla_framework::media::processing::stats
