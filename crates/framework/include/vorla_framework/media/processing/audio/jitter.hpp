#pragma once
// The receive jitter buffer of one remote audio track: puts packets back in
// sequence order, drops late ones, estimates the arrival jitter (a peak hold
// decaying 0.2 % per packet), decides how long to wait for a missing packet,
// tells the decoder when to conceal or recover a lost frame, bounds its depth
// (never more than 240 ms after a push; silent packets trimmed down to the
// target + 40 ms) and resynchronises after 120 ms of concealment or a sender
// restart (a packet more than 50 sequence numbers behind).
//
// The buffer stores packets whole and hands them back unchanged; `Recover`
// hands out a copy (a payload shared by reference, not copied) of the packet
// after the gap, which stays buffered. It reads four things of a packet
// through `JitterPacketTraits<Packet>`: sequence, pts, timescale and voice
// level. Preconditions resting with the owner: frame duration <= 120 ms and a
// non-zero timescale denominator on every packet.
// Thread: single owner (the track's decode thread); no lock.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "vorla_framework/media/runtime/codec/audio/codec.hpp"

namespace vorla_framework::media::processing::audio::jitter {

// Reads a packet's timing. The default reads `sequence`, `pts`,
// `timescale.num`, `timescale.den` and `voice_level`; specialise for a packet
// type with other names.
template <class Packet>
struct JitterPacketTraits {
  static std::uint64_t sequence(const Packet& p) { return p.sequence; }
  static std::int64_t pts(const Packet& p) { return p.pts; }
  static std::uint32_t timescale_num(const Packet& p) { return p.timescale.num; }
  static std::uint32_t timescale_den(const Packet& p) { return p.timescale.den; }
  static std::uint8_t voice_level(const Packet& p) { return p.voice_level; }
};

// pts * num * 1000 / den in 128-bit arithmetic, truncated toward zero.
namespace detail {
__extension__ typedef __int128 I128;
}
inline std::int64_t media_time_ms(std::int64_t pts, std::uint32_t num, std::uint32_t den) {
  const detail::I128 v = static_cast<detail::I128>(pts) * num * 1000 / den;
  return static_cast<std::int64_t>(v);
}

template <class Packet>
struct PopPacket { Packet packet; };
template <class Packet>
struct PopRecover { Packet packet; };
struct PopConceal {};
struct PopWait {};

template <class Packet>
using PopOutcome = std::variant<PopPacket<Packet>, PopRecover<Packet>, PopConceal, PopWait>;

template <class Packet, class Traits = JitterPacketTraits<Packet>>
class BasicJitterBuffer {
 public:
  using Outcome = PopOutcome<Packet>;

  static constexpr std::uint32_t MAX_DEPTH_MS = 240;
  static constexpr std::uint32_t MAX_TARGET_MS = 120;
  static constexpr std::uint32_t RESYNC_MS = 120;
  static constexpr std::uint32_t TRIM_SLACK_MS = 40;
  static constexpr std::uint64_t RESET_DISTANCE = 50;

  // A frame duration of 0 becomes 1. Allocates nothing.
  explicit BasicJitterBuffer(std::uint32_t frame_ms) : frame_ms_(frame_ms == 0 ? 1 : frame_ms) {}

  void push(Packet packet, std::uint64_t arrival_ms) {
    const std::uint64_t seq = Traits::sequence(packet);
    const std::int64_t media_ms =
        media_time_ms(Traits::pts(packet), Traits::timescale_num(packet), Traits::timescale_den(packet));
    if (last_arrival_) {
      const auto [prev_arrival, prev_media] = *last_arrival_;
      const double arrival_delta = arrival_ms >= prev_arrival ? static_cast<double>(arrival_ms - prev_arrival) : 0.0;
      const double media_delta = media_ms > prev_media ? static_cast<double>(media_ms) - static_cast<double>(prev_media) : 0.0;
      const double deviation = std::min(std::fabs(arrival_delta - media_delta), 1000.0);
      jitter_ms_ = std::max(jitter_ms_ * 0.998f, static_cast<float>(deviation));
    }
    last_arrival_ = std::pair<std::uint64_t, std::int64_t>{arrival_ms, media_ms};
    if (next_sequence_ && seq < *next_sequence_) {
      if (seq + RESET_DISTANCE >= *next_sequence_) {
        ++late_;
        return;
      }
      packets_.clear();
      next_sequence_.reset();
      last_arrival_.reset();
      concealed_ms_ = 0;
      ++resets_;
    }
    packets_.insert_or_assign(seq, std::move(packet));
    while (static_cast<std::uint64_t>(frame_ms_) * packets_.size() > MAX_DEPTH_MS) {
      auto head = packets_.begin();
      next_sequence_ = head->first + 1;
      packets_.erase(head);
      ++overflowed_;
    }
  }

  Outcome pop() {
    while (true) {
      const std::uint32_t target = target_ms();
      auto depth = [&] { return static_cast<std::uint64_t>(frame_ms_) * packets_.size(); };
      while (!packets_.empty() && depth() > static_cast<std::uint64_t>(target) + TRIM_SLACK_MS &&
             Traits::voice_level(packets_.begin()->second) == 0) {
        auto head = packets_.begin();
        next_sequence_ = head->first + 1;
        packets_.erase(head);
        ++trimmed_;
      }
      if (packets_.empty()) return PopWait{};
      auto head = packets_.begin();
      if (!next_sequence_) next_sequence_ = head->first;
      if (head->first == *next_sequence_) {
        next_sequence_ = head->first + 1;
        concealed_ms_ = 0;
        ++delivered_;
        Packet p = std::move(head->second);
        packets_.erase(head);
        return PopPacket<Packet>{std::move(p)};
      }
      if (depth() < target) return PopWait{};
      if (concealed_ms_ >= RESYNC_MS) {
        next_sequence_ = head->first;
        concealed_ms_ = 0;
        ++resynced_;
        continue;
      }
      concealed_ms_ += frame_ms_;
      *next_sequence_ += 1;
      if (head->first == *next_sequence_) {
        ++recoveries_;
        return PopRecover<Packet>{head->second};
      }
      ++concealed_;
      return PopConceal{};
    }
  }

  // Target depth in ms: jitter * 1.25 (saturating to u32) + frame / 2,
  // clamped to [frame, 120].
  std::uint32_t target_ms() const {
    const float scaled = jitter_ms_ * 1.25f;
    std::uint32_t raw;
    if (!(scaled > 0.0f)) {
      raw = 0;
    } else if (scaled >= 4294967295.0f) {
      raw = 0xFFFFFFFFu;
    } else {
      raw = static_cast<std::uint32_t>(scaled);
    }
    const std::uint64_t sum = static_cast<std::uint64_t>(raw) + frame_ms_ / 2;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(sum, frame_ms_, MAX_TARGET_MS));
  }

  std::optional<std::uint64_t> next_sequence() const { return next_sequence_; }
  bool has_last_arrival() const { return last_arrival_.has_value(); }
  std::size_t size() const { return packets_.size(); }
  std::uint32_t frame_ms() const { return frame_ms_; }
  float jitter_ms() const { return jitter_ms_; }
  std::uint32_t concealed_ms() const { return concealed_ms_; }
  std::uint64_t delivered() const { return delivered_; }
  std::uint64_t recoveries() const { return recoveries_; }
  std::uint64_t concealed() const { return concealed_; }
  std::uint64_t late() const { return late_; }
  std::uint64_t trimmed() const { return trimmed_; }
  std::uint64_t overflowed() const { return overflowed_; }
  std::uint64_t resynced() const { return resynced_; }
  std::uint64_t resets() const { return resets_; }

 private:
  std::optional<std::uint64_t> next_sequence_;
  std::optional<std::pair<std::uint64_t, std::int64_t>> last_arrival_;
  std::map<std::uint64_t, Packet> packets_;
  std::uint64_t delivered_ = 0, recoveries_ = 0, concealed_ = 0, late_ = 0, trimmed_ = 0, overflowed_ = 0,
                resynced_ = 0, resets_ = 0;
  std::uint32_t frame_ms_;
  float jitter_ms_ = 0.0f;
  std::uint32_t concealed_ms_ = 0;
};

// Received audio: `level` is the sender's voice level, `timestamp` the media
// time in `time_base_num / time_base_den` second ticks.
struct EncodedAudioPacketTraits {
  using Packet = runtime::codec::audio::EncodedAudioPacket;
  static std::uint64_t sequence(const Packet& p) { return p.sequence; }
  static std::int64_t pts(const Packet& p) { return static_cast<std::int64_t>(p.timestamp); }
  static std::uint32_t timescale_num(const Packet& p) { return p.time_base_num; }
  static std::uint32_t timescale_den(const Packet& p) { return p.time_base_den; }
  static std::uint8_t voice_level(const Packet& p) { return p.level; }
};

// The buffer of one remote audio track.
using JitterBuffer = BasicJitterBuffer<runtime::codec::audio::EncodedAudioPacket, EncodedAudioPacketTraits>;

}  // namespace vorla_framework::media::processing::audio::jitter
