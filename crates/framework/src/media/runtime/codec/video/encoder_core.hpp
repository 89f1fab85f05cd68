#pragma once
// The frame path shared by the H.264 and HEVC encoders on transforms:
// creation with the hardware search and the software fallback, the NV12 input
// sample, the synchronous and asynchronous output collectors, Annex B packet
// assembly with the parameter-set cache, draining and the run-time controls.
// The codecs differ only in the traits below.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/transform.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace base::log {
class Logger;
}

namespace vorla_framework::media::runtime::codec::video::detail {

namespace pm = ::platform::media;

struct CodecTraits {
  bool hevc = false;
  pm::Guid subtype;
  const char* label;        // "HEVC" or "H.264", as the log lines name it
  std::uint32_t max_side;   // hardware size cap: 8192 (HEVC), 4096 (H.264)
  base::log::Logger& (*log)();
};

const CodecTraits& h264_traits();
const CodecTraits& hevc_traits();

// How long one wait for an asynchronous transform's event may last before the
// call fails; a transform that never answers must not hang the pipeline.
inline constexpr std::chrono::milliseconds ASYNC_EVENT_WAIT{2000};

// --- pure helpers (tested on their own) ---
std::vector<std::pair<std::uint32_t, std::uint32_t>> size_candidates(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t max_side);
std::uint32_t integer_frame_rate(double fps);
std::int64_t mf_time_from_ticks(std::int64_t ticks, std::uint32_t num, std::uint32_t den);
std::int64_t mf_duration_from_ticks(std::uint64_t ticks, std::uint32_t num, std::uint32_t den);
std::int64_t default_mf_duration(double frame_rate);
std::int64_t ticks_from_mf_time(std::int64_t time, std::uint32_t num, std::uint32_t den);
std::int64_t ticks_from_mf_duration(std::int64_t duration, std::uint32_t num, std::uint32_t den);
bool h264_is_keyframe(std::span<const std::uint8_t> au);
bool hevc_is_keyframe(std::span<const std::uint8_t> au);

struct PropertySetting {
  pm::CodecProperty property;
  pm::PropertyValue value;
};
// The codec properties creation sets, in order.
std::vector<PropertySetting> creation_properties(const VideoEncoderConfig& config);

class EncoderCore {
 public:
  static base::Result<std::unique_ptr<EncoderCore>, MediaError> create(VideoEncoderConfig config,
                                                                       const CodecTraits& traits);
  // Wraps a transform whose types are already set (tests drive fakes this way).
  static base::Result<std::unique_ptr<EncoderCore>, MediaError> adopt(VideoEncoderConfig config,
                                                                      const CodecTraits& traits,
                                                                      std::unique_ptr<pm::Transform> transform,
                                                                      bool hardware);
  ~EncoderCore();
  EncoderCore(const EncoderCore&) = delete;
  EncoderCore& operator=(const EncoderCore&) = delete;

  base::Result<std::vector<EncodedVideoFrame>, MediaError> encode(const VideoFrame& frame);
  base::Result<std::vector<EncodedVideoFrame>, MediaError> drain();
  void request_keyframe() { force_keyframe_ = true; }
  base::Result<void, MediaError> set_bitrate(std::uint32_t bps);
  void set_vbv_window(std::uint32_t ms);
  void shift_qp_range(std::int8_t offset);

  const VideoEncoderConfig& config() const { return config_; }
  bool hardware() const { return hardware_; }
  std::uint64_t frames_submitted() const { return frames_submitted_; }
  bool streaming_started() const { return streaming_started_; }

 private:
  EncoderCore(VideoEncoderConfig config, const CodecTraits& traits) : config_(std::move(config)), traits_(&traits) {}

  base::Result<std::shared_ptr<pm::Sample>, MediaError> input_sample(const VideoFrame& frame);
  base::Result<std::vector<EncodedVideoFrame>, MediaError> collect_sync_outputs();
  base::Result<std::vector<EncodedVideoFrame>, MediaError> collect_async_output();
  base::Result<std::vector<EncodedVideoFrame>, MediaError> encode_async(const std::shared_ptr<pm::Sample>& sample);
  base::Result<pm::HResult, MediaError> process_output_once(std::vector<EncodedVideoFrame>& out, bool async);
  base::Result<EncodedVideoFrame, MediaError> convert_output_sample(const pm::Sample& sample);
  std::vector<std::uint8_t> assemble(std::vector<std::uint8_t> copy);

  VideoEncoderConfig config_;
  const CodecTraits* traits_;
  std::shared_ptr<std::vector<std::uint8_t>> staging_;
  std::optional<std::vector<std::uint8_t>> vps_, sps_, pps_;
  std::unique_ptr<pm::Transform> transform_;
  std::shared_ptr<pm::Sample> output_sample_;
  std::uint64_t frames_submitted_ = 0;
  pm::EventGenerator* events_ = nullptr;
  bool hardware_ = false;
  bool force_keyframe_ = false;
  bool streaming_started_ = false;
  bool media_started_ = false;
};

}  // namespace vorla_framework::media::runtime::codec::video::detail
