#pragma once
// The H.264 decoder on a decoder transform. It learns the stream from the
// parameter sets inside the packets, creates its transform session once it
// has them, returns CPU frames (converted to BGRA when asked) and puts
// pictures into display order itself.
//
// Bad input from a peer (truncated or corrupt parameter sets, picture sizes
// beyond 8192 per side or 35,651,584 samples) is a DecoderError; nothing is
// allocated for it. One thread at a time.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vorla_framework/media/runtime/codec/video/h264/bitstream/readers.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/bitstream/reorder.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace vorla_framework::media::runtime::codec::video {

namespace detail {
class DecoderSession;
}  // namespace detail

namespace h264::libavcodec::decoder {

class H264Decoder final : public VideoDecoder {
 public:
  explicit H264Decoder(VideoDecoderConfig config);
  ~H264Decoder() override;

  base::Result<std::vector<VideoFrame>, MediaError> decode(const EncodedVideoFrame& packet) override;
  base::Result<std::vector<VideoFrame>, MediaError> flush() override;
  base::Result<void, MediaError> reset() override;
  bool is_hardware_accelerated() const override;
  std::string_view codec_name() const override { return "h264"; }
  const VideoDecoderConfig& config() const override { return config_; }

 private:
  // The picture order count of one fed access unit, keyed by its timestamp.
  struct PictureOrder {
    std::int64_t poc = 0;
    bool idr = false;
  };
  std::optional<PictureOrder> picture_order(std::span<const std::uint8_t> slices);
  std::vector<VideoFrame> order(std::vector<VideoFrame> frames);

  VideoDecoderConfig config_;
  std::optional<std::vector<std::uint8_t>> sps_, pps_;
  std::optional<bitstream::H264SpsInfo> sps_info_;
  bitstream::H264PpsInfo pps_info_;
  std::unique_ptr<detail::DecoderSession> session_;
  // Picture order tracking.
  bool tracking_ = false;
  std::optional<bitstream::H264PocCounter> poc_;
  std::optional<bitstream::ReorderQueue> queue_;
  // Order counts of access units whose pictures have not come out yet. The
  // transform may hold pictures back, so a picture finds its count by its
  // timestamp, not by the access unit it came out with.
  std::map<std::int64_t, PictureOrder> pending_orders_;
};

}  // namespace h264::libavcodec::decoder

using h264::libavcodec::decoder::H264Decoder;

}  // namespace vorla_framework::media::runtime::codec::video
