#pragma once
// The local video pipeline's rules and its encode and send stages.
//
//  - sizing and cadence: the size each captured frame is fitted to before the
//    camera effects and the encoder, and the pipeline's tick period;
//  - `EncodeStage`: thins the frames (the load control), opens, swaps and
//    rebuilds the H.264 or HEVC encoder as the codec ceiling, the picture
//    size and failures require, and encodes;
//  - `VideoSender`: one relay media record per encoded packet, handed to the
//    transport as a video frame of the track (one stream per group of
//    pictures there).
//
// The encode stage expects frames already at their output size (the
// preprocess stage's job); a frame of another size is encoded only after it
// persisted for three frames and the resize cooldown allows a rebuild.
//
// Thread: the sizing rules are pure; the stages run on the pipeline thread
// that owns them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "quon_engine/features/call/session/participant/track/local/capture/encoder.hpp"
#include "quon_engine/features/call/util/adapt.hpp"
#include "quon_engine/features/call/view.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Fits (w, h) into the box keeping the aspect ratio: a zero anywhere leaves
// the frame as it is, a frame within one pixel of the box takes the box, a
// smaller frame is never upscaled; a scaled side is rounded, made even and
// kept within the box.
Size fit_frame_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);

// The output size of a frame: fitted into the applied box, then the longer
// side capped (0: no cap), then each side made even (at least 2).
Size output_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                 std::uint16_t longer_side_cap);

// The tick period: one second for rates below 2, else 1e9 / rate ns.
std::chrono::nanoseconds pipeline_period(std::uint32_t rate);

namespace enc = capture::encoder;
namespace adapt = ::quon_engine::features::call::util::adapt;
using ::vorla_framework::media::runtime::codec::video::EncodedVideoFrame;
using ::vorla_framework::media::runtime::input::VideoFrame;

inline constexpr std::uint32_t ENCODER_BACKOFF_FRAMES = 60;

// An encoded packet and the MediaCodec byte of the encoder that made it.
struct OutboundVideoPacket {
  std::uint8_t codec = enc::TAG_H264;
  EncodedVideoFrame packet;
};

// What the encode stage is started with.
struct EncodeSetup {
  std::uint64_t track_id = 0;
  adapt::Settings start;        // applied box and rate at start
  std::uint32_t bitrate = 0;    // bits per second, kept for the pipeline's life
  std::uint8_t pass_through = 0;
  std::uint8_t hevc = 0;        // the track asks for HEVC
  std::uint8_t constant_bitrate = 0;
  std::uint16_t longer_side_cap = 0;
  enc::EncoderOpeners openers = enc::EncoderOpeners::platform();
  std::shared_ptr<track::metrics::SendCounters> counters;  // resolution written at each open; may be null
};

class EncodeStage {
 public:
  explicit EncodeStage(EncodeSetup setup);

  // One run: every frame of `frames` (taken), the drain and the load-control
  // window. `hevc_allowed` is the codec ceiling's flag now.
  void run(std::vector<VideoFrame>& frames, bool hevc_allowed);
  std::vector<OutboundVideoPacket> take_packets() { return std::exchange(packets_, {}); }

  // The rate to publish in the media header, after negotiation or a step.
  std::uint8_t rate() const;
  bool encoder_open() const { return encoder_ != nullptr; }
  std::uint8_t codec() const { return codec_; }
  std::uint32_t backoff() const { return backoff_; }
  std::uint64_t rebuilds() const { return rebuilds_; }
  adapt::LoadControl& load() { return load_; }
  const adapt::LoadControl& load() const { return load_; }
  // The capture's real rate: the load control's rates follow it and an open
  // encoder is closed, so the next frame opens one whose key frame interval
  // (one second of frames) is counted at that rate.
  void set_negotiated_fps(std::uint32_t fps);
  // The next frame encoded is a key frame (an encoder not open yet starts
  // with one anyway).
  void request_keyframe() {
    if (encoder_) encoder_->request_keyframe();
  }

 private:
  void close();
  void fail(std::string_view what, const std::string& error);
  bool encode(const VideoFrame& frame);
  void collect(std::vector<EncodedVideoFrame> out);

  EncodeSetup setup_;
  adapt::LoadControl load_;
  std::unique_ptr<enc::video::VideoEncoder> encoder_;
  std::uint8_t codec_;          // MediaCodec of the last opened encoder
  std::uint8_t encoder_hevc_;   // 1 when the open encoder was asked for HEVC
  Size source_size_;
  std::optional<std::pair<Size, std::uint8_t>> resize_candidate_;
  std::uint32_t resize_cooldown_ = 0;
  std::uint32_t resize_cooldown_reload_;
  std::uint32_t backoff_ = 0;
  std::uint64_t rebuilds_ = 0;
  std::vector<OutboundVideoPacket> packets_;
};

// The relay media record of one packet; sequence and send time given.
::fenk_protocol::entity::primitives::SharedBytes video_record(std::uint8_t kind, std::uint8_t rate,
                                                               std::uint64_t call_id, std::uint64_t track_id,
                                                               std::uint64_t sequence, std::int64_t sent_at_us,
                                                               const OutboundVideoPacket& p);

using VideoFrameSend =
    std::function<void(std::uint64_t track, std::uint8_t layer, ::fenk_protocol::entity::primitives::SharedBytes record,
                       bool keyframe)>;

class VideoSender {
 public:
  VideoSender(std::uint64_t call_id, std::uint64_t track_id, std::uint8_t kind, VideoFrameSend send,
              std::shared_ptr<track::metrics::SendCounters> counters)
      : call_id_(call_id), track_id_(track_id), kind_(kind), send_(std::move(send)), counters_(std::move(counters)) {}

  void send(std::vector<OutboundVideoPacket> packets, std::uint8_t rate);
  std::uint64_t next_sequence() const { return next_sequence_; }

 private:
  std::uint64_t call_id_;
  std::uint64_t track_id_;
  std::uint8_t kind_;
  VideoFrameSend send_;
  std::shared_ptr<track::metrics::SendCounters> counters_;
  std::uint64_t next_sequence_ = 0;
  std::uint8_t layer_ = 0;
};

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
