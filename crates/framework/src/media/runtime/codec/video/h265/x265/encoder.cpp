#include "vorla_framework/media/runtime/codec/video/h265/x265/encoder.hpp"

#include <fmt/format.h>

#include "media/runtime/codec/video/encoder_core.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::x265::encoder {

base::Result<std::unique_ptr<HevcEncoder>, MediaError> HevcEncoder::create(VideoEncoderConfig config) {
  // The software HEVC encoder's low-latency mode looks no picture ahead, so it
  // cannot order B-pictures: it would open, then fail every frame.
  if (config.b_frames != 0 && !config.low_latency_off) {
    return base::Err{MediaError::invalid_config(
        fmt::format("HEVC encoder: {} B-frames need low latency off (low_latency_off = true) or b_frames = 0",
                    config.b_frames))};
  }
  auto core = detail::EncoderCore::create(std::move(config), detail::hevc_traits());
  if (!core) return base::Err{std::move(core).error()};
  return std::make_unique<HevcEncoder>(std::move(*core));
}

}  // namespace vorla_framework::media::runtime::codec::video::h265::x265::encoder
