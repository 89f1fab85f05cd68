/*
 * Wraps libopus as a mono encoder and decoder behind the framework's codec interfaces. The factory
 * checks the rate, allocates and initialises the libopus state, and hands its ownership to the
 * codec object. The encoder collects float samples until a 20 ms frame is full and queues one
 * packet per frame; the decoder turns each packet into one audio frame. Results wait in a queue
 * until the caller drains them.
 */
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "vorla_framework/media/runtime/codec/audio/codec.hpp"

namespace vorla_framework::media::runtime::codec::audio {

namespace {

constexpr std::size_t OUTPUT_BYTES = 4000;      // largest packet we ask libopus for
constexpr int MAX_DECODE_SAMPLES = 5760;        // 120 ms at 48 kHz, the longest Opus packet
// Sizes the state and the buffers alike. The encoder does not look at a frame's layout, so callers
// must hand it mono samples.
constexpr std::uint32_t CHANNELS = 1;

// These are the only rates libopus takes. Audio at 44100 Hz, for instance, is rejected and has to
// be resampled first.
bool accepted_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// libopus state in memory we own, sized by *_get_size and set up by *_init.
struct FreeDeleter {
  // The state comes from malloc and its libopus type is opaque, so it is held as void and released
  // with the matching free. The init functions allocate nothing more that would need a destroy
  // call.
  void operator()(void* p) const { std::free(p); }
};

class OpusEncoderImpl final : public AudioEncoder {
 public:
  OpusEncoderImpl(std::unique_ptr<void, FreeDeleter> state, std::uint32_t rate, std::uint32_t bitrate)
      : state_(std::move(state)), sample_rate_(rate), bitrate_(bitrate) {
    output_.reserve(OUTPUT_BYTES);
  }

  // Input blocks may have any length. At 48000 Hz a frame is 960 samples, so a block of 1000
  // yields one packet and leaves 40 samples waiting for the next call.
  base::Result<void, std::string> encode(const AudioFrame& frame) override {
    const auto* samples = frame.samples.as_f32();
    if (samples == nullptr) return base::Err{std::string("opus: expected f32 samples")};
    pending_.insert(pending_.end(), samples->begin(), samples->end());
    const std::uint64_t frame_len = opus_frame_length(sample_rate_);
    const std::uint64_t needed = frame_len * CHANNELS;
    // A zero frame length would never use up samples and the loop below would not end.
    if (needed == 0) return base::ok;
    std::size_t consumed = 0;
    base::Result<void, std::string> result = base::ok;
    while (pending_.size() - consumed >= needed) {
      const float* taken = pending_.data() + consumed;
      // Counted before encoding, so a frame that libopus rejects is not tried again on the next
      // call.
      consumed += needed;
      output_.assign(OUTPUT_BYTES, 0);
      const int n = opus_encode_float(enc(), taken, static_cast<int>(frame_len), output_.data(),
                                      static_cast<opus_int32>(OUTPUT_BYTES));
      if (n < 0) {
        // Packets finished earlier in this call stay queued and can still be drained; samples
        // after the failed frame remain pending.
        result = base::Err{fmt::format("opus encode: {}", opus_error_name(n))};
        break;
      }
      EncodedAudioPacket packet;
      // Only the `n` bytes written are copied, so the packet does not depend on `output_`, which
      // the next frame overwrites.
      packet.payload = std::make_shared<const std::vector<std::uint8_t>>(output_.begin(), output_.begin() + n);
      // Time is counted in samples, with 1 / rate as the time base: at 48000 Hz the third packet
      // starts at 2 x 960 = 1920, which is 40 ms.
      packet.timestamp = frame_counter_ * frame_len;
      packet.duration = frame_len;
      packet.time_base_num = 1;
      packet.time_base_den = sample_rate_;
      packet.sample_count = frame_len;
      finished_.push_back(std::move(packet));
      ++frame_counter_;
    }
    // Removed once after the loop, because erasing inside it would shift the remaining samples for
    // every frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return result;
  }

  // Hands the queue over and leaves an empty one behind, so each packet is delivered once.
  std::vector<EncodedAudioPacket> drain_packets() override { return std::exchange(finished_, {}); }

 private:
  ::OpusEncoder* enc() { return static_cast<::OpusEncoder*>(state_.get()); }

  std::vector<float> pending_;
  std::vector<EncodedAudioPacket> finished_;
  std::unique_ptr<void, FreeDeleter> state_;
  std::vector<unsigned char> output_;
  std::uint64_t frame_counter_ = 0;
  std::uint32_t sample_rate_;
  [[maybe_unused]] std::uint32_t bitrate_;
};

class OpusDecoderImpl final : public AudioDecoder {
 public:
  OpusDecoderImpl(std::unique_ptr<void, FreeDeleter> state, std::uint32_t rate)
      : state_(std::move(state)), sample_rate_(rate) {}

  // Decodes into a buffer large enough for the longest packet, then cuts it to the samples libopus
  // reports. On an error nothing is queued.
  base::Result<void, std::string> decode(const EncodedAudioPacket& packet) override {
    std::vector<float> pcm(static_cast<std::size_t>(MAX_DECODE_SAMPLES) * CHANNELS, 0.0f);
    const std::size_t len = packet.size();
    // An empty payload is a missing packet: libopus conceals for the buffer.
    const unsigned char* data = len == 0 ? nullptr : packet.payload->data();
    // The payload pointer is read only when the length is not 0, and the length is capped to fit
    // libopus's signed type. The final 0 turns off forward error correction.
    const int n = opus_decode_float(static_cast<::OpusDecoder*>(state_.get()), data,
                                    static_cast<opus_int32>(std::min<std::size_t>(len, std::numeric_limits<opus_int32>::max())),
                                    pcm.data(), MAX_DECODE_SAMPLES, 0);
    if (n < 0) return base::Err{fmt::format("opus decode: {}", opus_error_name(n))};
    const auto kept = static_cast<std::size_t>(std::min(n, MAX_DECODE_SAMPLES));
    pcm.resize(kept * CHANNELS);
    AudioFrame frame;
    // Duration and timestamp are carried over from the packet, not derived from the decoded count.
    frame.duration = packet.duration;
    frame.samples = input::SampleBuffer::f32(std::move(pcm));
    frame.frames = kept;
    frame.timestamp = packet.timestamp;
    frame.sample_rate = sample_rate_;
    frame.layout = input::ChannelLayout::Mono;
    decoded_.push_back(std::move(frame));
    return base::ok;
  }

  std::vector<AudioFrame> drain_frames() override { return std::exchange(decoded_, {}); }

 private:
  std::vector<AudioFrame> decoded_;
  std::unique_ptr<void, FreeDeleter> state_;
  std::uint32_t sample_rate_;
};

MediaError unsupported_rate(std::uint32_t rate) {
  return MediaError::unsupported_codec(fmt::format("opus: unsupported sample rate {}", rate));
}

}  // namespace

// The samples in 20 ms: 8000 Hz gives 160 and 48000 Hz gives 960. A fraction is cut off, so 11025
// Hz would give 220, and rate 0 gives 0.
std::uint64_t opus_frame_length(std::uint32_t sample_rate) {
  const float len = static_cast<float>(sample_rate) * 20.0f / 1000.0f;
  if (!(len > 0.0f)) return 0;
  if (len >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(len);
}

// The cases are libopus's own error codes, 0 to -7; positive values also end up as "Unknown".
std::string opus_error_name(int code) {
  switch (code) {
    case 0: return "Ok";
    case -1: return "BadArg";
    case -2: return "BufferTooSmall";
    case -3: return "Internal";
    case -4: return "InvalidPacket";
    case -5: return "Unimplemented";
    case -6: return "InvalidState";
    case -7: return "AllocFail";
    default: return "Unknown";
  }
}

// The order matters: the state must be allocated at the size libopus asks for, then initialised,
// and only then given a bitrate. On each early return `state` frees the memory.
base::Result<std::unique_ptr<AudioEncoder>, MediaError> OpusCodecFactory::create_encoder(
    std::uint32_t sample_rate, std::uint32_t bitrate) const {
  if (!accepted_rate(sample_rate)) return base::Err{unsupported_rate(sample_rate)};
  std::unique_ptr<void, FreeDeleter> state(std::malloc(static_cast<std::size_t>(opus_encoder_get_size(CHANNELS))));
  if (!state) return base::Err{MediaError::encoder(fmt::format("opus encoder: {}", opus_error_name(OPUS_ALLOC_FAIL)))};
  auto* enc = static_cast<::OpusEncoder*>(state.get());
  // The VOIP mode tunes the encoder for speech.
  if (const int rc = opus_encoder_init(enc, static_cast<opus_int32>(sample_rate), CHANNELS, OPUS_APPLICATION_VOIP);
      rc != OPUS_OK) {
    return base::Err{MediaError::encoder(fmt::format("opus encoder: {}", opus_error_name(rc)))};
  }
  // The bitrate goes to libopus as a signed 32-bit value, as the caller gave it.
  if (const int rc = opus_encoder_ctl(enc, OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(bitrate)); rc < 0) {
    // Values above the signed range wrap: 4294967295 arrives as -1, which libopus reads as the
    // maximum bitrate. Those it refuses end up here.
    return base::Err{MediaError::encoder(fmt::format("opus set_bitrate: {}", opus_error_name(rc)))};
  }
  // Moving the owner does not move the memory, so the initialised state stays at its address.
  return std::unique_ptr<AudioEncoder>(new OpusEncoderImpl(std::move(state), sample_rate, bitrate));
}

// Follows the encoder's steps without a bitrate, as a decoder takes that from the stream. The rate
// is the one decoded frames come out at.
base::Result<std::unique_ptr<AudioDecoder>, MediaError> OpusCodecFactory::create_decoder(
    std::uint32_t sample_rate) const {
  if (!accepted_rate(sample_rate)) return base::Err{unsupported_rate(sample_rate)};
  std::unique_ptr<void, FreeDeleter> state(std::malloc(static_cast<std::size_t>(opus_decoder_get_size(CHANNELS))));
  if (!state) return base::Err{MediaError::decoder(fmt::format("opus decoder: {}", opus_error_name(OPUS_ALLOC_FAIL)))};
  if (const int rc = opus_decoder_init(static_cast<::OpusDecoder*>(state.get()), static_cast<opus_int32>(sample_rate),
                                       CHANNELS);
      rc != OPUS_OK) {
    return base::Err{MediaError::decoder(fmt::format("opus decoder: {}", opus_error_name(rc)))};
  }
  return std::unique_ptr<AudioDecoder>(new OpusDecoderImpl(std::move(state), sample_rate));
}

}  // namespace vorla_framework::media::runtime::codec::audio
