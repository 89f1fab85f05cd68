#pragma once
// The HEVC decoder on a decoder transform. It learns the stream from the
// video, sequence and picture parameter sets inside the packets, creates its
// transform session once it has all three, and returns CPU frames (converted
// to BGRA when asked) in the order the transform releases them.
//
// Bad input from a peer (truncated or corrupt parameter sets, picture sizes
// beyond 8192 per side or 35,651,584 samples) is a DecoderError; nothing is
// allocated for it. One thread at a time.

#include <memory>
#include <optional>
#include <vector>

#include "vorla_framework/media/runtime/codec/video/h265/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace vorla_framework::media::runtime::codec::video {

namespace detail {
class DecoderSession;
}  // namespace detail

namespace h265::libavcodec::decoder {

class HevcDecoder final : public VideoDecoder {
 public:
  explicit HevcDecoder(VideoDecoderConfig config);
  ~HevcDecoder() override;

  base::Result<std::vector<VideoFrame>, MediaError> decode(const EncodedVideoFrame& packet) override;
  base::Result<std::vector<VideoFrame>, MediaError> flush() override;
  base::Result<void, MediaError> reset() override;
  bool is_hardware_accelerated() const override;
  std::string_view codec_name() const override { return "hevc"; }
  const VideoDecoderConfig& config() const override { return config_; }

 private:
  VideoDecoderConfig config_;
  std::optional<std::vector<std::uint8_t>> vps_, sps_, pps_;
  std::optional<bitstream::HevcSpsInfo> sps_info_;
  std::unique_ptr<detail::DecoderSession> session_;
};

}  // namespace h265::libavcodec::decoder

using h265::libavcodec::decoder::HevcDecoder;

}  // namespace vorla_framework::media::runtime::codec::video
