#pragma once
// The H.264 encoder on a transform. Creation searches hardware transforms
// first (none on this platform) and falls back to the software transform;
// frames are converted to NV12 on the CPU. One thread at a time; creation
// blocks the calling thread.

#include <memory>

#include "vorla_framework/media/runtime/codec/video/transform_encoder.hpp"

namespace vorla_framework::media::runtime::codec::video::h264::x264::encoder {

class H264Encoder final : public TransformEncoder {
 public:
  static base::Result<std::unique_ptr<H264Encoder>, MediaError> create(VideoEncoderConfig config);
  using TransformEncoder::TransformEncoder;

  std::string_view codec_name() const override { return "h264"; }
};

}  // namespace vorla_framework::media::runtime::codec::video::h264::x264::encoder

namespace vorla_framework::media::runtime::codec::video {
using h264::x264::encoder::H264Encoder;
}  // namespace vorla_framework::media::runtime::codec::video
