#pragma once
// The H.264 and HEVC encoders on transforms. Creation searches hardware
// transforms first (none on this platform) and falls back to the software
// transform; frames are converted to NV12 on the CPU. Each encoder is used by
// one thread at a time; creation blocks the calling thread.

#include <memory>

#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace vorla_framework::media::runtime::codec::video {

namespace detail {
class EncoderCore;
}

namespace h264::windows::encoder {

class H264Encoder final : public VideoEncoder {
 public:
  static base::Result<std::unique_ptr<H264Encoder>, MediaError> create(VideoEncoderConfig config);
  explicit H264Encoder(std::unique_ptr<detail::EncoderCore> core);
  ~H264Encoder() override;

  base::Result<std::vector<EncodedVideoFrame>, MediaError> encode(const VideoFrame& frame) override;
  base::Result<std::vector<EncodedVideoFrame>, MediaError> flush() override;
  void request_keyframe() override;
  base::Result<void, MediaError> set_bitrate(std::uint32_t bps) override;
  bool is_hardware_accelerated() const override;
  std::string_view codec_name() const override { return "h264"; }
  const VideoEncoderConfig& config() const override;
  // Returns what the transform still holds, so a recording ends with its last
  // frames.
  base::Result<std::vector<EncodedVideoFrame>, MediaError> drain() override { return flush(); }
  void force_keyframe() override { request_keyframe(); }
  base::Result<void, MediaError> set_buffer_length(std::uint32_t ms) override;
  base::Result<void, MediaError> shift_qp_range(std::int8_t offset) override;

 private:
  std::unique_ptr<detail::EncoderCore> core_;
};

}  // namespace h264::windows::encoder

namespace h265::windows::encoder {

class HevcEncoder final : public VideoEncoder {
 public:
  static base::Result<std::unique_ptr<HevcEncoder>, MediaError> create(VideoEncoderConfig config);
  explicit HevcEncoder(std::unique_ptr<detail::EncoderCore> core);
  ~HevcEncoder() override;

  base::Result<std::vector<EncodedVideoFrame>, MediaError> encode(const VideoFrame& frame) override;
  base::Result<std::vector<EncodedVideoFrame>, MediaError> flush() override { return drain(); }
  void request_keyframe() override;
  base::Result<void, MediaError> set_bitrate(std::uint32_t bps) override;
  bool is_hardware_accelerated() const override;
  std::string_view codec_name() const override { return "hevc"; }
  const VideoEncoderConfig& config() const override;
  base::Result<std::vector<EncodedVideoFrame>, MediaError> drain() override;
  void force_keyframe() override { request_keyframe(); }
  base::Result<void, MediaError> set_buffer_length(std::uint32_t ms) override { return set_vbv_window(ms); }
  base::Result<void, MediaError> shift_qp_range(std::int8_t offset) override;
  base::Result<void, MediaError> set_vbv_window(std::uint32_t ms);

 private:
  std::unique_ptr<detail::EncoderCore> core_;
};

}  // namespace h265::windows::encoder

using h264::windows::encoder::H264Encoder;
using h265::windows::encoder::HevcEncoder;

}  // namespace vorla_framework::media::runtime::codec::video
