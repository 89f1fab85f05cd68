/*
 * Mixes audio stems into one mono timeline at MIX_RATE and feeds it to an encoder in fixed frames.
 * add_chunk averages the channels, places the chunk in time through its stem's clock, resamples it
 * and adds it to samples_. encode_ready_audio takes finished audio off the front and pushes the
 * packets to the output. Both rely on base_, the timeline index of samples_[0], which grows as
 * samples are removed.
 */
#include "vorla_framework/media/runtime/record/mix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorla_framework/media/processing/audio/samples.hpp"
#include "vorla_framework/media/runtime/record/native/output.hpp"

namespace vorla_framework::media::runtime::record::mix {
namespace {

constexpr double REANCHOR_MS = 1000.0;

std::uint64_t saturating_index(double v) {
  // Written as a negation so that NaN also becomes 0. Converting a double outside the integer's
  // range is undefined, hence the upper check too.
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Interpolates linearly between neighbouring samples; rate must not be 0. With MIX_RATE at 48000,
// 441 samples at 44100 become 480. Output 479 falls at input 440.08, and since there is no sample
// 441, k1 stays at 440 and the last value is held.
std::vector<float> resample_to_48k(std::span<const float> s, std::uint32_t rate) {
  const std::size_t n = s.size();
  if (rate == MIX_RATE || n == 0) return {s.begin(), s.end()};
  const std::size_t m = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * MIX_RATE / rate);
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double d = static_cast<double>(rate) * static_cast<double>(i) / MIX_RATE;
    const auto k = static_cast<std::size_t>(d);
    const std::size_t k1 = std::min(k + 1, n - 1);
    const auto frac = static_cast<float>(d - static_cast<double>(k));
    out[i] = s[k] + frac * (s[k1] - s[k]);
  }
  return out;
}

base::Result<void, std::string> RecordingMix::add_chunk(std::uint64_t stem, const AudioChunk& chunk,
                                                        double arrival_ms) {
  if (chunk.sample_rate == 0) return base::Err{std::string("Invalid recording audio format")};
  const std::vector<float> interleaved = processing::audio::samples_to_f32(chunk.samples);
  const std::size_t c = input::channel_count(chunk.layout);
  const std::size_t n = interleaved.size() / c;
  std::vector<float> mono(n);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += interleaved[i * c + ch];
    mono[i] = sum / static_cast<float>(c);
  }

  auto [it, first] = stems_.try_emplace(stem);
  StemClock& clock = it->second;
  if (first) {
    const double length_ms = static_cast<double>(chunk.frames) * 1000.0 / chunk.sample_rate;
    // A chunk arrives once its last frame exists, so it began its own length earlier: 480 frames
    // at 48000 Hz arriving at 500 ms start at 490 ms. A chunk 480 positions later then lands at
    // 500 ms.
    clock = StemClock{chunk.position, std::max(0.0, arrival_ms - length_ms), chunk.sample_rate};
  }
  // A position behind the anchor would wrap the unsigned subtraction below, so the clock is
  // anchored afresh.
  if (chunk.sample_rate != clock.rate || chunk.position < clock.position) {
    clock = StemClock{chunk.position, arrival_ms, chunk.sample_rate};
  }
  double t = static_cast<double>(chunk.position - clock.position) * 1000.0 / clock.rate + clock.time;
  // Positions normally set the time, which hides jitter in arrival. Only a gap of more than a
  // second, early or late, moves the anchor.
  if (std::abs(t - arrival_ms) > REANCHOR_MS) {
    clock = StemClock{chunk.position, arrival_ms, chunk.sample_rate};
    t = arrival_ms;
  }
  mix_in(t, resample_to_48k(mono, chunk.sample_rate));
  return base::ok;
}

void RecordingMix::mix_in(double time_ms, std::span<const float> samples) {
  const std::uint64_t start = saturating_index(MIX_RATE * std::max(time_ms, 0.0) / 1000.0);
  std::size_t skip = 0;
  // Audio before base_ has already left for the encoder, so that part is dropped. With base_ 960,
  // start 900 and 480 samples, 60 are skipped and 420 are added from index 0.
  if (start < base_) {
    const std::uint64_t behind = base_ - start;
    if (behind >= samples.size()) return;
    skip = static_cast<std::size_t>(behind);
  }
  const std::uint64_t first = std::max(start, base_) - base_;
  const std::uint64_t end = first + (samples.size() - skip);
  // New room is filled with zeros, so gaps between chunks become silence. Sums are not limited
  // here but when a frame is cut.
  if (end > samples_.size()) samples_.resize(static_cast<std::size_t>(end), 0.0f);
  for (std::size_t i = skip; i < samples.size(); ++i) samples_[static_cast<std::size_t>(first) + i - skip] += samples[i];
}

// Without flush, only whole frames that end by up_to_ms are taken, which leaves later audio open
// to further mixing. With flush, up_to_ms is ignored and the last short frame is padded with
// silence.
base::Result<void, std::string> RecordingMix::encode_ready_audio(double up_to_ms, bool flush,
                                                                 codec::audio::AudioEncoder& encoder,
                                                                 native::output::RecordingOutput& output) {
  for (;;) {
    std::size_t take = 0;
    if (flush) {
      if (samples_.empty()) break;
      take = std::min(samples_.size(), FRAME_SAMPLES);
    } else {
      const std::uint64_t limit = saturating_index(std::floor(std::max(up_to_ms, 0.0) / 1000.0 * MIX_RATE));
      const std::uint64_t ready = std::min<std::uint64_t>(samples_.size(), limit > base_ ? limit - base_ : 0);
      if (ready < FRAME_SAMPLES) break;
      take = FRAME_SAMPLES;
    }
    std::vector<float> frame(FRAME_SAMPLES, 0.0f);
    for (std::size_t i = 0; i < take; ++i) frame[i] = std::clamp(samples_[i], -1.0f, 1.0f);
    const std::uint64_t timestamp_ms = base_ * 1000 / MIX_RATE;
    input::AudioFrame audio;
    audio.samples = input::SampleBuffer::f32(std::move(frame));
    audio.frames = FRAME_SAMPLES;
    audio.sample_rate = MIX_RATE;
    audio.layout = input::ChannelLayout::Mono;
    audio.timestamp = timestamp_ms * 48;
    if (auto r = encoder.encode(audio); !r) return r;
    for (auto& packet : encoder.drain_packets()) {
      native::output::Bytes data = packet.payload ? *packet.payload : native::output::Bytes{};
      if (auto r = output.push_packet(static_cast<std::int64_t>(timestamp_ms), native::output::PacketKind::Audio,
                                      std::move(data));
          !r) {
        return base::Err{std::move(r).error().message};
      }
    }
    // Samples leave only after their packets were pushed, and base_ moves by the same count to
    // keep the timeline aligned.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(take));
    base_ += take;
  }
  return base::ok;
}

// Returns null for a stem that has sent nothing; the pointer refers to the mix's own entry.
const StemClock* RecordingMix::stem_clock(std::uint64_t stem) const {
  const auto it = stems_.find(stem);
  return it == stems_.end() ? nullptr : &it->second;
}

}  // namespace vorla_framework::media::runtime::record::mix
