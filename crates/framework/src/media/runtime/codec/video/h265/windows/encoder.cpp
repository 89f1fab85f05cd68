/*
 * Builds an HEVC encoder by moving the configuration into a shared encoder core set up with the
 * HEVC traits; it checks nothing itself and passes a core failure on unchanged.
 */
#include "vorla_framework/media/runtime/codec/video/h265/windows/encoder.hpp"

#include "media/runtime/codec/video/encoder_core.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::windows::encoder {

base::Result<std::unique_ptr<HevcEncoder>, MediaError> HevcEncoder::create(VideoEncoderConfig config) {
  auto core = detail::EncoderCore::create(std::move(config), detail::hevc_traits());
  if (!core) return base::Err{std::move(core).error()};
  return std::make_unique<HevcEncoder>(std::move(*core));
}

}  // namespace vorla_framework::media::runtime::codec::video::h265::windows::encoder
