#include "vorla_framework/media/runtime/codec/video/encoders.hpp"

#include "encoder_core.hpp"

namespace vorla_framework::media::runtime::codec::video {

std::uint32_t profile_number(H264Profile p) {
  switch (p) {
    case H264Profile::Baseline: return 66;
    case H264Profile::Main: return 77;
    case H264Profile::High: return 100;
  }
  return 66;
}

std::string_view profile_name(H264Profile p) {
  switch (p) {
    case H264Profile::Baseline: return "Baseline";
    case H264Profile::Main: return "Main";
    case H264Profile::High: return "High";
  }
  return "Baseline";
}

namespace h264::windows::encoder {

base::Result<std::unique_ptr<H264Encoder>, MediaError> H264Encoder::create(VideoEncoderConfig config) {
  auto core = detail::EncoderCore::create(std::move(config), detail::h264_traits());
  if (!core) return base::Err{std::move(core).error()};
  return std::make_unique<H264Encoder>(std::move(*core));
}
H264Encoder::H264Encoder(std::unique_ptr<detail::EncoderCore> core) : core_(std::move(core)) {}
H264Encoder::~H264Encoder() = default;
base::Result<std::vector<EncodedVideoFrame>, MediaError> H264Encoder::encode(const VideoFrame& frame) {
  return core_->encode(frame);
}
base::Result<std::vector<EncodedVideoFrame>, MediaError> H264Encoder::flush() { return core_->drain(); }
void H264Encoder::request_keyframe() { core_->request_keyframe(); }
base::Result<void, MediaError> H264Encoder::set_bitrate(std::uint32_t bps) { return core_->set_bitrate(bps); }
bool H264Encoder::is_hardware_accelerated() const { return core_->hardware(); }
const VideoEncoderConfig& H264Encoder::config() const { return core_->config(); }
base::Result<void, MediaError> H264Encoder::set_buffer_length(std::uint32_t ms) {
  core_->set_vbv_window(ms);
  return base::ok;
}
base::Result<void, MediaError> H264Encoder::shift_qp_range(std::int8_t offset) {
  core_->shift_qp_range(offset);
  return base::ok;
}

}  // namespace h264::windows::encoder

namespace h265::windows::encoder {

base::Result<std::unique_ptr<HevcEncoder>, MediaError> HevcEncoder::create(VideoEncoderConfig config) {
  auto core = detail::EncoderCore::create(std::move(config), detail::hevc_traits());
  if (!core) return base::Err{std::move(core).error()};
  return std::make_unique<HevcEncoder>(std::move(*core));
}
HevcEncoder::HevcEncoder(std::unique_ptr<detail::EncoderCore> core) : core_(std::move(core)) {}
HevcEncoder::~HevcEncoder() = default;
base::Result<std::vector<EncodedVideoFrame>, MediaError> HevcEncoder::encode(const VideoFrame& frame) {
  return core_->encode(frame);
}
base::Result<std::vector<EncodedVideoFrame>, MediaError> HevcEncoder::drain() { return core_->drain(); }
void HevcEncoder::request_keyframe() { core_->request_keyframe(); }
base::Result<void, MediaError> HevcEncoder::set_bitrate(std::uint32_t bps) { return core_->set_bitrate(bps); }
bool HevcEncoder::is_hardware_accelerated() const { return core_->hardware(); }
const VideoEncoderConfig& HevcEncoder::config() const { return core_->config(); }
base::Result<void, MediaError> HevcEncoder::set_vbv_window(std::uint32_t ms) {
  core_->set_vbv_window(ms);
  return base::ok;
}
base::Result<void, MediaError> HevcEncoder::shift_qp_range(std::int8_t offset) {
  core_->shift_qp_range(offset);
  return base::ok;
}

}  // namespace h265::windows::encoder

}  // namespace vorla_framework::media::runtime::codec::video
