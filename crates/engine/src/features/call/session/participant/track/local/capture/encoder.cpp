/*
 * Turns a capture request into an opened video encoder. The request is first mapped to a
 * codec-neutral configuration, which then goes to one of two opener functions; these are passed
 * in, so a caller can supply others than the platform pair. An HEVC request that cannot be met
 * falls back to H.264, so the tag in the result, not the request, tells which codec is running.
 */
#include "quon_engine/features/call/session/participant/track/local/capture/encoder.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/x265/encoder.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::encoder {

namespace {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::capture::encoder")

template <typename Codec>
base::Result<std::unique_ptr<video::VideoEncoder>, std::string> open_codec(const video::VideoEncoderConfig& config) {
  auto created = Codec::create(config);
  if (!created) return base::Err{::vorla_framework::media::runtime::to_string(created.error())};
  return std::unique_ptr<video::VideoEncoder>(std::move(*created));
}

}  // namespace

video::VideoEncoderConfig encoder_config(const EncoderRequest& request) {
  // A rate of 0 is raised to 1, which also keeps the GOP length from being 0. At 30 frames per
  // second the GOP is 30 frames, one second of video.
  const std::uint32_t fps = std::max<std::uint32_t>(request.frame_rate, 1);
  video::VideoEncoderConfig c;
  c.frame_rate = static_cast<double>(fps);
  c.time_base_num = 1;
  c.time_base_den = 1'000'000;
  c.width = request.width;
  c.height = request.height;
  c.gop_length = fps;
  c.b_frames = 0;
  c.vbv_ms = VBV_MS;
  c.peak_bitrate = request.bitrate;
  if (request.constant_bitrate != 0) {
    c.rate_control = video::EncoderRateControl::Cbr;
    c.bitrate = request.bitrate;
  } else {
    // The average sits below the peak: a request of 2000000 gives a bitrate of 1800000 while
    // peak_bitrate stays 2000000.
    c.rate_control = video::EncoderRateControl::Vbr;
    // 0.9 × a u32 stays inside u32; truncation is the rule.
    c.bitrate = static_cast<std::uint32_t>(static_cast<double>(request.bitrate) * 0.9);
  }
  c.temporal_layers = 1;
  c.min_qp.reset();
  c.max_qp.reset();
  c.low_latency_off = false;
  c.h264_profile = video::H264Profile::Baseline;
  c.codec = request.hevc != 0 ? video::CODEC_HEVC : video::CODEC_H264;
  return c;
}

EncoderOpeners EncoderOpeners::platform() {
  // The HEVC opener comes first. Both have the same signature, so swapping them would still
  // compile.
  return {open_codec<video::HevcEncoder>, open_codec<video::H264Encoder>};
}

base::Result<OpenedEncoder, std::string> open_video_encoder(const EncoderRequest& request,
                                                            const EncoderOpeners& openers) {
  const video::VideoEncoderConfig config = encoder_config(request);
  if (request.hevc != 0) {
    // An empty HEVC opener counts as a failed open and takes the same fallback. The H.264 opener
    // is called without such a check, so it must be set.
    auto hevc = openers.hevc ? openers.hevc(config)
                             : base::Result<std::unique_ptr<video::VideoEncoder>, std::string>(
                                   base::Err{std::string("no HEVC encoder")});
    if (hevc) return OpenedEncoder{std::move(*hevc), TAG_HEVC};
    log().warn("HEVC encoder unavailable ({}); falling back to H.264", hevc.error());
    auto h264 = openers.h264(config);
    if (!h264) return base::Err{fmt::format("h264 fallback encoder: {}", h264.error())};
    return OpenedEncoder{std::move(*h264), TAG_H264};
  }
  auto h264 = openers.h264(config);
  if (!h264) return base::Err{fmt::format("h264 encoder: {}", h264.error())};
  return OpenedEncoder{std::move(*h264), TAG_H264};
}

}  // namespace quon_engine::features::call::session::participant::track::local::capture::encoder
