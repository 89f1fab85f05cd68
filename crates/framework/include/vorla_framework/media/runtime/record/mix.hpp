#pragma once
// The audio mix of a call recording: every audio stream of the call (a
// "stem": the processed microphone, each remote participant) is placed on the
// take's time line, turned into mono 48 kHz and summed into one buffer, which
// is cut into 20 ms frames (960 samples) for the Opus encoder.
//
// Placement: each stem keeps a `StemClock` anchor (a position of its own
// sample clock and the take time it plays at). A chunk is placed by its
// sample position relative to the anchor while that stays within 1 s of its
// arrival time; otherwise (a gap, a clock jump, a restart, a rate change) the
// stem is re-anchored at the chunk's arrival.
//
// Overlapping stems simply sum; values are clamped to [-1, 1] only when a
// frame is encoded. Samples older than what was already encoded are dropped.
//
// Thread: the recording worker alone.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::record::native::output {
class RecordingOutput;
}  // namespace vorla_framework::media::runtime::record::native::output

namespace vorla_framework::media::runtime::record::mix {

inline constexpr std::uint32_t MIX_RATE = 48000;
inline constexpr std::size_t FRAME_SAMPLES = 960;  // 20 ms at 48 kHz

// One chunk of a stem as the call's audio pipelines carry it.
struct AudioChunk {
  input::SampleBuffer samples;  // interleaved, any sample format
  input::ChannelLayout layout = input::ChannelLayout::Mono;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;    // length in sample frames, as the chunk states it
  std::uint64_t position = 0;  // first sample in the stem's own sample clock
};

struct StemClock {
  std::uint64_t position = 0;
  double time = 0.0;  // take time (ms) at which `position` plays
  std::uint32_t rate = 0;
};

// Linear interpolation to 48 kHz, no state between chunks; n * 48000 / rate
// output samples. `rate` must not be 0.
std::vector<float> resample_to_48k(std::span<const float> mono, std::uint32_t rate);

class RecordingMix {
 public:
  // Places one chunk of `stem` that arrived at `arrival_ms` and adds it in.
  // Error: "Invalid recording audio format" for a rate of 0.
  base::Result<void, std::string> add_chunk(std::uint64_t stem, const AudioChunk& chunk, double arrival_ms);

  // Adds mono 48 kHz samples starting at take time `time_ms`.
  void mix_in(double time_ms, std::span<const float> samples);

  // Encodes every whole 20 ms frame before `up_to_ms` (or, with `flush`,
  // everything left, the last frame padded with zeros) and hands the packets
  // to `output` as audio. Errors: the encoder's or the output's text.
  base::Result<void, std::string> encode_ready_audio(double up_to_ms, bool flush, codec::audio::AudioEncoder& encoder,
                                                     native::output::RecordingOutput& output);

  std::uint64_t base() const { return base_; }
  const std::vector<float>& samples() const { return samples_; }
  const StemClock* stem_clock(std::uint64_t stem) const;

 private:
  std::vector<float> samples_;
  std::uint64_t base_ = 0;  // absolute 48 kHz index of samples_[0]
  std::unordered_map<std::uint64_t, StemClock> stems_;
};

}  // namespace vorla_framework::media::runtime::record::mix
