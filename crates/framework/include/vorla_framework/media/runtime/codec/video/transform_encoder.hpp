#pragma once
// What the H.264 and HEVC encoders on transforms have in common: every
// operation of `VideoEncoder` except the codec name runs on one shared frame
// path (src/media/runtime/codec/video/encoder_core.hpp), which the codecs
// set up with their own traits. `flush` and `drain` both return what the
// transform still holds, so a recording ends with its last frames. One
// thread at a time.

#include <memory>

#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace vorla_framework::media::runtime::codec::video {

namespace detail {
class EncoderCore;
}  // namespace detail

class TransformEncoder : public VideoEncoder {
 public:
  explicit TransformEncoder(std::unique_ptr<detail::EncoderCore> core);
  ~TransformEncoder() override;

  base::Result<std::vector<EncodedVideoFrame>, MediaError> encode(const VideoFrame& frame) final;
  base::Result<std::vector<EncodedVideoFrame>, MediaError> flush() final;
  base::Result<std::vector<EncodedVideoFrame>, MediaError> drain() final;
  void request_keyframe() final;
  void force_keyframe() final { request_keyframe(); }
  base::Result<void, MediaError> set_bitrate(std::uint32_t bps) final;
  bool is_hardware_accelerated() const final;
  const VideoEncoderConfig& config() const final;
  // The rate controller's buffer window, in milliseconds.
  base::Result<void, MediaError> set_buffer_length(std::uint32_t ms) final;
  base::Result<void, MediaError> shift_qp_range(std::int8_t offset) final;

 private:
  std::unique_ptr<detail::EncoderCore> core_;
};

}  // namespace vorla_framework::media::runtime::codec::video
