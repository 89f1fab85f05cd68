/*
 * Builds an H.264 encoder by moving the configuration into a shared encoder core set up with the
 * H.264 traits; a core failure is returned as it came, so no encoder exists without a core.
 */
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"

#include "media/runtime/codec/video/encoder_core.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::x264::encoder {

base::Result<std::unique_ptr<H264Encoder>, MediaError> H264Encoder::create(VideoEncoderConfig config) {
  auto core = detail::EncoderCore::create(std::move(config), detail::h264_traits());
  if (!core) return base::Err{std::move(core).error()};
  return std::make_unique<H264Encoder>(std::move(*core));
}

}  // namespace vorla_framework::media::runtime::codec::video::h264::x264::encoder
