#pragma once
// Audio codec interfaces and the Opus codec service.
//
// The service encodes and decodes mono audio in 20 ms frames, always with the
// libopus voice application and the caller's bitrate. The factory is
// stateless and may be called from any thread; each encoder and decoder is used
// by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::codec::audio {

using input::AudioFrame;

// One encoded audio packet between the encoders, the send and receive paths
// and the decoders.
struct EncodedAudioPacket {
  std::optional<std::uint64_t> origin;  // absent from the encoder; the send/receive paths may fill it
  input::SharedBytes payload;
  std::uint64_t sequence = 0;           // 0 from the encoder; filled by the send path
  std::uint64_t timestamp = 0;          // time-base units
  std::uint64_t duration = 0;           // time-base units
  std::uint32_t time_base_num = 1;
  std::uint32_t time_base_den = 1;
  std::uint64_t sample_count = 0;       // samples per channel
  std::uint8_t flags = 0;               // 0 from the encoder
  std::uint8_t level = 0;               // 0..255; filled by the send path

  std::size_t size() const { return payload ? payload->size() : 0; }
};

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Buffers the frame's samples and encodes every whole 20 ms frame; packets
  // wait until `drain_packets`.
  virtual base::Result<void, std::string> encode(const AudioFrame& frame) = 0;
  virtual std::vector<EncodedAudioPacket> drain_packets() = 0;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // On success exactly one frame joins the decoded list.
  virtual base::Result<void, std::string> decode(const EncodedAudioPacket& packet) = 0;
  virtual std::vector<AudioFrame> drain_frames() = 0;
  // Asked for a gap in the packet sequence; no frame by default.
  virtual std::optional<AudioFrame> conceal_lost() { return std::nullopt; }
  // Asked for one missing packet, given the packet after it; no frame by default.
  virtual std::optional<AudioFrame> recover_lost(const EncodedAudioPacket& /*next*/) { return std::nullopt; }
};

class AudioCodecFactory {
 public:
  virtual ~AudioCodecFactory() = default;
  virtual base::Result<std::unique_ptr<AudioEncoder>, MediaError> create_encoder(std::uint32_t sample_rate,
                                                                                 std::uint32_t bitrate) const = 0;
  virtual base::Result<std::unique_ptr<AudioDecoder>, MediaError> create_decoder(std::uint32_t sample_rate) const = 0;
};

// The libopus factory; stateless, one instance serves every thread.
class OpusCodecFactory final : public AudioCodecFactory {
 public:
  base::Result<std::unique_ptr<AudioEncoder>, MediaError> create_encoder(std::uint32_t sample_rate,
                                                                         std::uint32_t bitrate) const override;
  base::Result<std::unique_ptr<AudioDecoder>, MediaError> create_decoder(std::uint32_t sample_rate) const override;
};

// The platform service resource through which the pipelines reach the factory.
struct AudioCodecService {
  std::shared_ptr<const AudioCodecFactory> factory = std::make_shared<OpusCodecFactory>();
};

// Samples per channel in one 20 ms frame at `sample_rate` (160 at 8 kHz,
// 960 at 48 kHz), computed in single precision as the codec does.
std::uint64_t opus_frame_length(std::uint32_t sample_rate);
// The libopus error name ("BadArg", "InvalidPacket", ...; "Unknown" below -7).
std::string opus_error_name(int code);

}  // namespace vorla_framework::media::runtime::codec::audio
