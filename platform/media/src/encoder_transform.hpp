#pragma once
// Shared shape of the software encoder transforms: NV12 in, Annex B out,
// synchronous. A codec supplies open / encode / flush / reconfigure.

#include <deque>
#include <map>

#include "platform/media/transform.hpp"

namespace platform::media::detail {

// The settings a codec is opened with, gathered from the media types and the
// codec properties.
struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps_num = 30;
  std::uint32_t fps_den = 1;
  std::uint32_t avg_bitrate = 0;
  std::uint32_t profile = 0;
  std::uint32_t rate_control = 0;  // 0 CBR, 1 peak-constrained VBR, 3 quality
  std::uint32_t gop = 0;           // 0: the codec's default
  bool low_latency = false;
  std::uint32_t b_frames = 0;
  std::uint32_t temporal_layers = 0;
  std::uint32_t buffer_bits = 0;   // 0: not set
  std::optional<std::uint32_t> min_qp;
  std::optional<std::uint32_t> max_qp;
  std::uint32_t mean_bitrate = 0;  // 0: not set (the output type's bitrate stands)
  // The input pictures' YUV encoding as the input type names it (nothing:
  // not named), signalled in the stream so that a decoder converts back
  // alike: the range (true: full 0-255) and the matrix (1: BT.709, else BT.601).
  std::optional<bool> full_range;
  std::optional<std::uint32_t> yuv_matrix;

  std::uint32_t bitrate() const { return mean_bitrate != 0 ? mean_bitrate : avg_bitrate; }
  // The matrix as H.264 and HEVC code it in their VUI: 1 BT.709, 6 BT.601
  // (SMPTE 170M). Only meaningful when `yuv_matrix` is set.
  int vui_matrix() const { return yuv_matrix == 1u ? 1 : 6; }
};

struct EncodedUnit {
  std::vector<std::uint8_t> bytes;
  std::int64_t time = 0;
  std::optional<std::int64_t> duration;
};

class EncoderTransform : public Transform, public CodecApi {
 public:
  explicit EncoderTransform(Guid output_subtype) : output_subtype_(output_subtype) {}

  AttributeStore* attributes() override { return &attributes_; }
  HResult set_input_type(std::uint32_t stream, const MediaType& type) override;
  HResult set_output_type(std::uint32_t stream, const MediaType& type) override;
  HResult get_output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& out) override;
  HResult get_output_stream_info(std::uint32_t stream, OutputStreamInfo& out) override;
  HResult process_message(Message message, std::uintptr_t param) override;
  HResult process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample, std::uint32_t flags) override;
  HResult process_output(std::uint32_t flags, OutputDataBuffer& buffer) override;
  CodecApi* codec_api() override { return this; }
  HResult set_value(CodecProperty property, const PropertyValue& value) override;

 protected:
  // Opens the codec with `settings()`; reports detail through set_error_info.
  virtual HResult open() = 0;
  virtual bool is_open() const = 0;
  // Encodes one NV12 picture (tightly packed, width x height).
  virtual HResult encode(std::span<const std::uint8_t> nv12, std::int64_t time, bool force_idr) = 0;
  // Emits every picture the codec still holds.
  virtual HResult flush() = 0;
  // Applies changed rate settings to an open codec.
  virtual HResult reconfigure() = 0;

  const EncoderSettings& settings() const { return settings_; }
  void emit(std::vector<std::uint8_t> bytes, std::int64_t time);

 private:
  Guid output_subtype_;
  AttributeStore attributes_;
  EncoderSettings settings_;
  bool output_set_ = false;
  bool input_set_ = false;
  std::map<std::int64_t, std::int64_t> durations_;  // sample time -> duration, until emitted
  std::deque<EncodedUnit> ready_;
  // Pictures given and access units taken out of the codec: a drain with
  // nothing held back leaves the codec alone (x264 and x265 must be reopened
  // after a real flush, which costs a keyframe).
  std::uint64_t submitted_ = 0;
  std::uint64_t emitted_ = 0;
};

}  // namespace platform::media::detail
