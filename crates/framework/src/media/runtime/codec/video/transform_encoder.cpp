/*
 * Forwards the public encoder interface to the encoder core that it owns, adding no state of its
 * own. Encoding, draining and bitrate changes return the core's result, while the buffer length
 * and QP setters report success whatever the core does with the value.
 */
#include "vorla_framework/media/runtime/codec/video/transform_encoder.hpp"

#include "media/runtime/codec/video/encoder_core.hpp"

namespace vorla_framework::media::runtime::codec::video {

// The core must not be null, since the methods below use it without a check.
TransformEncoder::TransformEncoder(std::unique_ptr<detail::EncoderCore> core) : core_(std::move(core)) {}
TransformEncoder::~TransformEncoder() = default;

base::Result<std::vector<EncodedVideoFrame>, MediaError> TransformEncoder::encode(const VideoFrame& frame) {
  return core_->encode(frame);
}
// Flushing and draining are the same operation, so calling either one empties the core.
base::Result<std::vector<EncodedVideoFrame>, MediaError> TransformEncoder::flush() { return core_->drain(); }
base::Result<std::vector<EncodedVideoFrame>, MediaError> TransformEncoder::drain() { return core_->drain(); }
void TransformEncoder::request_keyframe() { core_->request_keyframe(); }
base::Result<void, MediaError> TransformEncoder::set_bitrate(std::uint32_t bps) { return core_->set_bitrate(bps); }
bool TransformEncoder::is_hardware_accelerated() const { return core_->hardware(); }
const VideoEncoderConfig& TransformEncoder::config() const { return core_->config(); }
base::Result<void, MediaError> TransformEncoder::set_buffer_length(std::uint32_t ms) {
  core_->set_vbv_window(ms);
  return base::ok;
}
base::Result<void, MediaError> TransformEncoder::shift_qp_range(std::int8_t offset) {
  core_->shift_qp_range(offset);
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::codec::video
