#pragma once
// Opening the video encoder of a local camera or screen-share pipeline.
//
// `open_video_encoder` turns the encode stage's request into the codecs'
// `VideoEncoderConfig` and opens HEVC or H.264; when HEVC cannot be opened it
// logs one warning and opens H.264 instead, so the caller learns the codec it
// really got only from the returned tag (5 H.264, 6 HEVC, the relay record's
// codec numbering).
//
// The settings: frame rate at least 1, time base 1/1,000,000 s, one keyframe
// per second (GOP = frame rate), no B-frames, a 50 ms rate-control buffer,
// one temporal layer, low latency on, Baseline profile for H.264; constant
// bitrate uses the bitrate as mean and peak, otherwise the mean is 0.9 × the
// bitrate (truncated) under the bitrate as peak.
//
// Thread: the pipeline thread; opening blocks while the codec is created.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace quon_engine::features::call::session::participant::track::local::capture::encoder {

namespace video = ::vorla_framework::media::runtime::codec::video;

inline constexpr std::uint8_t TAG_H264 = 5;
inline constexpr std::uint8_t TAG_HEVC = 6;
inline constexpr std::uint32_t VBV_MS = 50;

// What the encode stage asks for, in this order.
struct EncoderRequest {
  std::uint32_t width = 0;        // even
  std::uint32_t height = 0;       // even
  std::uint32_t frame_rate = 0;   // 0 counts as 1
  std::uint32_t bitrate = 0;      // bits per second
  std::uint8_t pass_through = 0;  // the codecs have no use for it yet
  std::uint8_t hevc = 0;          // 1: HEVC wanted
  std::uint8_t constant_bitrate = 0;
};

video::VideoEncoderConfig encoder_config(const EncoderRequest& request);

using EncoderOpener = std::function<base::Result<std::unique_ptr<video::VideoEncoder>, std::string>(
    const video::VideoEncoderConfig&)>;

// The two codec constructors; tests replace them.
struct EncoderOpeners {
  EncoderOpener hevc;
  EncoderOpener h264;
  static EncoderOpeners platform();
};

struct OpenedEncoder {
  std::unique_ptr<video::VideoEncoder> encoder;
  std::uint8_t tag = TAG_H264;
};

// Errors: "h264 encoder: {}" or, after a failed HEVC open, "h264 fallback
// encoder: {}".
base::Result<OpenedEncoder, std::string> open_video_encoder(const EncoderRequest& request,
                                                            const EncoderOpeners& openers = EncoderOpeners::platform());

}  // namespace quon_engine::features::call::session::participant::track::local::capture::encoder
