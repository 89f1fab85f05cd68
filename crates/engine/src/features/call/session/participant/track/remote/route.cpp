// Inbound media routing.

#include "quon_engine/features/call/session/participant/track/remote/route.hpp"

#include <chrono>
#include <cmath>

#include "base/log.hpp"

namespace quon_engine::features::call::session::participant::track::remote::route {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::remote::route")

namespace media = ::fenk_protocol::entity::relay::media;

// Books one record into the track's metrics and returns how many sequence numbers it skipped on
// its layer. Sequences are compared within a layer, so a switch of layers does not count as loss.
std::uint64_t count_arrival(metrics::TrackMetrics& m, const Arrival& a) {
  m.bytes += a.payload;
  m.frames += 1;
  m.codec = a.codec;
  m.layer = a.layer;
  std::uint64_t lost = 0;
  auto [it, fresh] = m.last_sequence.try_emplace(a.layer, a.sequence);
  if (!fresh) {
    // After 7, an arrival of 10 counts 8 and 9 as lost. If 8 then comes late it adds no loss, the
    // highest number stays 10, and the earlier count is not taken back.
    if (it->second + 1 < a.sequence) lost = a.sequence - it->second - 1;
    it->second = std::max(it->second, a.sequence);
  }
  m.dropped += static_cast<std::uint32_t>(lost);
  if (m.last_arrival_us != 0) {
    const float d = static_cast<float>(a.now_us - m.last_arrival_us) / 1000.0f;
    // The expected spacing in milliseconds; a rate of 0 is taken as 30, which gives about 33.3 ms
    // and avoids dividing by zero.
    const float e = 1000.0f / static_cast<float>(a.rate == 0 ? 30 : a.rate);
    const float s = std::fabs(d - e);
    // The first deviation seeds the average and later ones weigh a tenth: an average of 5 ms and a
    // deviation of 15 ms give 6 ms.
    m.jitter_ms = m.jitter_ms == 0.0f ? s : 0.1f * s + 0.9f * m.jitter_ms;
  }
  m.last_arrival_us = a.now_us;
  if (a.sent_at_us > 0) {
    const std::int64_t delay = a.wall_us - a.sent_at_us;
    // A sender whose clock runs ahead gives a delay of zero or less; it is left out of both sum
    // and count, so their quotient stays a mean of positive delays.
    if (delay > 0) {
      m.latency_sum_us += static_cast<std::uint64_t>(delay);
      m.latency_count += 1;
    }
  }
  return lost;
}

// Appends a record with its original arrival times, evicting the oldest ones until both the record
// and the byte limit are met. A record larger than MAX_BYTES empties the ring and is then held
// alone.
void HeldMedia::hold(const Media& m, std::int64_t now_us, std::int64_t wall_us) {
  if (ring_.empty()) ring_.resize(MAX_RECORDS);
  const std::size_t size = m.view().size();
  while (count_ > 0 && (count_ == MAX_RECORDS || bytes_ + size > MAX_BYTES)) {
    (void)take_oldest();
    ++evicted_;
  }
  // The loop above left count_ below MAX_RECORDS, so this slot is free. The index wraps: with
  // head_ on the last slot and one record held, the next goes to slot 0.
  ring_[(head_ + count_) % MAX_RECORDS].emplace(Record{m, now_us, wall_us});
  ++count_;
  bytes_ += size;
}

// Needs count_ above 0, since the slot is dereferenced unchecked. The moved-from optional still
// holds a value, hence the reset, and the size is taken from the moved record.
HeldMedia::Record HeldMedia::take_oldest() {
  std::optional<Record>& slot = ring_[head_];
  Record r = std::move(*slot);
  slot.reset();
  head_ = (head_ + 1) % MAX_RECORDS;
  --count_;
  bytes_ -= r.media.view().size();
  return r;
}

bool media_due(ecs::MessageReader<Media> media, ecs::Res<HeldMedia> held, ecs::InMainUpdate full_update) {
  const bool imported = !media.is_empty();
  // Marks the records as seen by this condition, so the next check reports only newer ones; the
  // routing system reads through its own reader.
  media.clear();
  return imported || (full_update && !held->empty());
}

namespace {
std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::shared_ptr<const std::vector<std::uint8_t>> copy_payload(const Media& m) {
  const auto p = m.payload();
  return std::make_shared<const std::vector<std::uint8_t>>(p.begin(), p.end());
}
}  // namespace

void route_inbound_media(ecs::MessageReader<Media> media,
                         ecs::Query<const CallSessionTrack&, ecs::Has<entity::Subscribing>,
                                    ecs::Opt<const entity::PacketSink&>, ecs::Opt<const entity::AudioPacketSink&>,
                                    ecs::Opt<const metrics::AudioLevel&>, ecs::Mut<metrics::TrackMetrics>,
                                    ecs::With<entity::Remote>>
                             tracks,
                         ecs::Query<const CallSessionState&, ecs::With<AppShell>> shell,
                         ecs::Option<ecs::Res<view::AudioLevelWake>> level_wake, ecs::ResMut<HeldMedia> held,
                         ecs::InMainUpdate in_main) {
  // Holding and draining records does not flag the resource as changed.
  HeldMedia& waiting = held.bypass_change_detection();
  // RenderOnly runs inside Main in a full update, after Update has applied
  // this update's control records: a record that finds no sink now will not
  // find one by waiting. Run alone, it is a render-only pass.
  const bool full_update = static_cast<bool>(in_main);
  // The steady clock times the spacing of arrivals, which a clock adjustment must not distort; the
  // wall clock is needed to compare with the sender's timestamp.
  const std::int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  const std::int64_t wall_us = now_micros();
  // Stays empty without a shell entity, and then every record is dropped.
  std::optional<std::uint64_t> current_call;
  for (const CallSessionState& state : shell) current_call = state.call_id();
  bool level_moved = false;
  const auto route = [&](const Media& m, std::int64_t arrived_us, std::int64_t arrived_wall_us) {
    // Media of another call (a late record of the previous one, or a relay
    // that misroutes) never reaches this call's tracks.
    if (!current_call || m.participant_id() != *current_call) return;
    for (auto [record, subscribing, video_sink, audio_sink, level, metrics] : tracks) {
      if (record.track_id() != m.track_id()) continue;
      if (record.call_id() != m.participant_id()) return;
      // Held before anything is counted, so a record enters the metrics once, when it is finally
      // routed. In a full update it goes on even while subscribing, and is counted even if the
      // track has no sink.
      if (subscribing && !full_update) {
        waiting.hold(m, arrived_us, arrived_wall_us);
        return;
      }
      const auto payload = static_cast<std::uint32_t>(m.payload().size());
      count_arrival(*metrics, Arrival{payload, static_cast<std::uint8_t>(m.codec()), m.stream(), m.sequence(),
                                      m.rate(), arrived_us, m.sent_at_us(), arrived_wall_us});
      switch (m.kind()) {
        case media::MediaKind::Video:
        case media::MediaKind::ScreenShare:
          if (video_sink) {
            video_sink->packets->push(entity::VideoPacket{copy_payload(m), m.pts_ms(), m.key_frame(),
                                                          static_cast<std::uint8_t>(m.codec()), m.rate()});
          }
          break;
        case media::MediaKind::Audio:
          if (level) {
            // Smoothing may move the level by less than one byte step; comparing the bytes keeps
            // such changes from waking anyone.
            const std::uint8_t before = view::level_byte(level->current());
            level->smooth_audio_level(m.level());
            level_moved |= view::level_byte(level->current()) != before;
          }
          if (audio_sink) {
            entity::AudioPacket p;
            p.payload = copy_payload(m);
            p.sequence = m.sequence();
            p.pts = m.pts_ms();
            p.voice_level = m.level();
            // The arrival time, not the routing time, so a record that was held does not look late
            // by the time it waited.
            p.arrival_ms = static_cast<std::uint64_t>(arrived_us / 1000);
            audio_sink->packets->push(std::move(p));
          }
          break;
        case media::MediaKind::Data:
          break;
      }
      return;
    }
    // No such track yet: its publication may be among the control records
    // the next full update applies.
    if (!full_update) waiting.hold(m, arrived_us, arrived_wall_us);
  };
  // Held records first: they arrived before this pass's.
  if (full_update && !waiting.empty()) {
    // Routing never holds a record in a full update, so nothing is added to the ring while it
    // drains.
    waiting.drain([&](const HeldMedia::Record& r) { route(r.media, r.now_us, r.wall_us); });
  }
  for (const Media* next : media.read()) route(*next, now_us, wall_us);
  // At most one wake-up a pass, however many tracks changed their level.
  if (level_moved && level_wake && (*level_wake)->writer) {
    // The queue holds one message: a full one already holds a wake-up.
    ecs::ExternalMessageWriter<view::AudioLevelReady> w = *(*level_wake)->writer;
    (void)w.write(view::AudioLevelReady{});
  }
}

}  // namespace quon_engine::features::call::session::participant::track::remote::route
