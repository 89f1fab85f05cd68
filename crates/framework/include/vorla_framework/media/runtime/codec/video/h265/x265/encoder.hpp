#pragma once
// The HEVC encoder on a transform. Creation searches hardware transforms
// first (none on this platform) and falls back to the software transform;
// frames are converted to NV12 on the CPU. One thread at a time; creation
// blocks the calling thread.
//
// B-frames need low latency off: a config with b_frames > 0 and low latency on
// is refused at creation with InvalidConfig.

#include <memory>

#include "vorla_framework/media/runtime/codec/video/transform_encoder.hpp"

namespace vorla_framework::media::runtime::codec::video::h265::x265::encoder {

class HevcEncoder final : public TransformEncoder {
 public:
  static base::Result<std::unique_ptr<HevcEncoder>, MediaError> create(VideoEncoderConfig config);
  using TransformEncoder::TransformEncoder;

  std::string_view codec_name() const override { return "hevc"; }
  // The name this codec's callers use for `set_buffer_length`.
  base::Result<void, MediaError> set_vbv_window(std::uint32_t ms) { return set_buffer_length(ms); }
};

}  // namespace vorla_framework::media::runtime::codec::video::h265::x265::encoder

namespace vorla_framework::media::runtime::codec::video {
using h265::x265::encoder::HevcEncoder;
}  // namespace vorla_framework::media::runtime::codec::video
