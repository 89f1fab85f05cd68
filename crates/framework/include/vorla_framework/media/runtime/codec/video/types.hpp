#pragma once
// The records and interfaces shared by the video encoders and decoders.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::codec::video {

using input::PixelFormat;
using input::VideoFrame;

// One encoded access unit (Annex B, start codes included).
struct EncodedVideoFrame {
  std::optional<std::int64_t> duration;      // time-base units
  std::optional<std::uint32_t> encode_time_us;
  input::SharedBytes data;
  std::int64_t pts = 0;                      // time-base units
  std::int64_t dts = 0;
  std::uint32_t time_base_num = 1;
  std::uint32_t time_base_den = 1;
  // Three optional one-byte values that other producers fill; these encoders
  // leave them absent.
  std::optional<std::uint8_t> spatial_layer;
  std::optional<std::uint8_t> temporal_layer;
  std::optional<std::uint8_t> quality_layer;
  bool is_keyframe = false;
  bool discardable = false;
  std::uint8_t codec = 0;                    // 0 H.264, 1 HEVC
  std::uint8_t frame_kind = 3;               // 0 keyframe, 3 other

  std::span<const std::uint8_t> bytes() const {
    return data ? std::span<const std::uint8_t>(*data) : std::span<const std::uint8_t>();
  }
};
// The H.264 encoder and decoder call the same record a packet.
using EncodedPacket = EncodedVideoFrame;

inline constexpr std::uint8_t CODEC_H264 = 0;
inline constexpr std::uint8_t CODEC_HEVC = 1;

enum class EncoderRateControl : std::uint8_t { Cbr = 0, Vbr = 1, Quality = 2 };
enum class H264Profile : std::uint8_t { Baseline = 0, Main = 1, High = 2 };

std::uint32_t profile_number(H264Profile p);   // 66, 77, 100
std::string_view profile_name(H264Profile p);  // "Baseline", "Main", "High"

// A source of a Direct3D 11 device to share with the encoder. None exists on
// this platform; the record keeps the slot so that callers stay unchanged.
class SharedDeviceSource {
 public:
  virtual ~SharedDeviceSource() = default;
  virtual std::shared_ptr<void> device() const = 0;
};

// What the video encoders are created from; the encoder keeps a copy.
struct VideoEncoderConfig {
  std::shared_ptr<SharedDeviceSource> shared_device;
  double frame_rate = 30.0;
  std::uint32_t time_base_num = 1;
  std::uint32_t time_base_den = 1'000'000;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t gop_length = 0;        // 0: the transform's default
  std::uint32_t b_frames = 0;
  std::uint32_t vbv_ms = 0;            // 0: not set
  EncoderRateControl rate_control = EncoderRateControl::Cbr;
  std::uint32_t bitrate = 0;           // target bits per second
  std::uint32_t peak_bitrate = 0;      // not read by these encoders
  std::uint8_t temporal_layers = 1;    // applied only above 1
  std::optional<std::uint8_t> min_qp;
  std::optional<std::uint8_t> max_qp;
  bool low_latency_off = false;        // false puts the transform in low-latency mode
  H264Profile h264_profile = H264Profile::Baseline;
  std::uint8_t codec = CODEC_H264;     // the caller's choice; not read by the encoders
};

// Statistics an encoder may report; these encoders report none.
struct EncoderStats {
  std::uint64_t frames_encoded = 0;
};

// The interface through which the pipelines and the recorder drive an
// encoder. One thread at a time.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual base::Result<std::vector<EncodedVideoFrame>, MediaError> encode(const VideoFrame& frame) = 0;
  virtual base::Result<std::vector<EncodedVideoFrame>, MediaError> flush() = 0;
  virtual void request_keyframe() = 0;
  virtual base::Result<void, MediaError> set_bitrate(std::uint32_t bps) = 0;
  virtual bool is_hardware_accelerated() const = 0;
  virtual std::optional<EncoderStats> stats() const { return std::nullopt; }
  virtual std::string_view codec_name() const = 0;
  virtual const VideoEncoderConfig& config() const = 0;
  virtual std::uint64_t pending_input_count() const { return 0; }
  virtual std::uint64_t pending_output_count() const { return 0; }
  // Output that became ready without new input.
  virtual base::Result<std::vector<EncodedVideoFrame>, MediaError> drain() = 0;
  virtual base::Result<void, MediaError> on_input_format_changed() { return base::ok; }
  virtual void on_idle() {}
  virtual void force_keyframe() = 0;
  virtual base::Result<void, MediaError> set_buffer_length(std::uint32_t ms) = 0;
  virtual base::Result<void, MediaError> shift_qp_range(std::int8_t offset) = 0;
  virtual base::Result<void, MediaError> enable_region_of_interest() {
    return base::Err{MediaError::of_kind(MediaErrorKind::NotSupported)};
  }
  virtual base::Result<void, MediaError> enable_temporal_scaling() {
    return base::Err{MediaError::of_kind(MediaErrorKind::NotSupported)};
  }
};

struct VideoDecoderConfig {
  std::optional<std::uint32_t> max_reorder;  // H.264 display-order depth; absent means 2
  std::uint32_t time_base_num = 1;
  std::uint32_t time_base_den = 1000;
  bool prefer_hardware = true;
  std::optional<PixelFormat> output_format = PixelFormat::Bgra;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual base::Result<std::vector<VideoFrame>, MediaError> decode(const EncodedVideoFrame& packet) = 0;
  // Frames finished without new input.
  virtual std::vector<VideoFrame> take_ready_frames() { return {}; }
  virtual std::uint64_t take_completed_count() { return 0; }
  // The renderer's device; decoders here have no use for it.
  virtual void set_render_device(std::shared_ptr<void> /*device*/) {}
  virtual base::Result<std::vector<VideoFrame>, MediaError> flush() = 0;
  virtual base::Result<void, MediaError> reset() = 0;
  virtual bool is_hardware_accelerated() const = 0;
  virtual std::string_view codec_name() const = 0;
  virtual const VideoDecoderConfig& config() const = 0;
};

}  // namespace vorla_framework::media::runtime::codec::video
