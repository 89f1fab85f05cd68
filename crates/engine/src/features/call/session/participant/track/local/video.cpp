/*
 * Sizes, encodes and sends outbound video. EncodeStage takes a batch of frames, opens an encoder
 * on the first frame it can use, and queues the packets with the codec tag they were made under;
 * VideoSender then wraps each queued packet in a media record and numbers it. Load settings held
 * in load_ decide which frames pass, the size box and the rate. When a codec, rate, size or load
 * change calls for a new encoder, the old one is closed and a later pass through run opens its
 * successor, so that opening happens in one place. Failures take the same path with a backoff
 * added.
 */
#include "quon_engine/features/call/session/participant/track/local/video.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "fenk_protocol/entity/relay/media.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

namespace {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::pipeline::video")

namespace media = ::fenk_protocol::entity::relay::media;

const char* codec_name(std::uint8_t hevc) { return hevc != 0 ? "H265" : "H264"; }

// The scaled side of a fit: made even by adding 1 when odd; above the box it
// becomes the box rounded down to even (1 when that is 0), else at least 2.
std::uint32_t fitted_side(std::uint64_t scaled, std::uint32_t box) {
  // Rounding up comes before the box test, so a side that only passes the box through rounding is
  // still caught. With scaled 405 and box 1280 the result is 406; with scaled 721 and box 720 it
  // is 720.
  if (scaled % 2 == 1) ++scaled;
  if (scaled > box) {
    const std::uint32_t even = box & ~std::uint32_t{1};
    return even == 0 ? 1 : even;
  }
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 2));
}

std::uint32_t even_at_least_2(std::uint32_t v) {
  // The largest 32-bit value is odd and adding 1 would wrap it to 0, so that one value goes down
  // instead.
  if (v % 2 == 1) return v == std::numeric_limits<std::uint32_t>::max() ? v - 1 : v + 1;
  return v < 2 ? 2 : v;
}

}  // namespace

// Fits a frame into the box with its aspect ratio kept and never enlarges it, apart from the
// one-pixel snap. 1920x1080 in a 1280x720 box gives 1280x720; 1080x1920 in the same box is limited
// by height and gives 406x720.
Size fit_frame_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
  // A zero side would end up as a divisor below, so such input is handed back unchanged.
  if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return {w, h};
  const auto near = [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= 1; };
  // A frame within one pixel of the box on both sides takes the box size exactly: 1279x719 becomes
  // 1280x720.
  if (near(w, box_w) && near(h, box_h)) return {box_w, box_h};
  if (w <= box_w && h <= box_h) return {w, h};
  const std::uint64_t w64 = w, h64 = h;
  // Compares w/h with box_w/box_h by cross multiplication, in 64 bits so that the products cannot
  // overflow. If the frame is narrower than the box, height is the limiting side, otherwise width.
  // Adding half the divisor rounds the other side to the nearest pixel.
  if (w64 * box_h < std::uint64_t{box_w} * h64) {
    return {fitted_side((w64 * box_h + h64 / 2) / h64, box_w), box_h};
  }
  return {box_w, fitted_side((h64 * box_w + w64 / 2) / w64, box_h)};
}

// Applies the box first, then the cap on the longer side, and makes both sides even last, because
// the scaling by k truncates and can leave an odd or zero side. 1280x720 with a cap of 640 gives k
// = 0.5 and 640x360. A cap of 0 means no cap.
Size output_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h,
                 std::uint16_t longer_side_cap) {
  Size s = fit_frame_size(w, h, box_w, box_h);
  const std::uint32_t longer = std::max(s.width, s.height);
  if (longer_side_cap != 0 && longer > longer_side_cap) {
    const double k = static_cast<double>(longer_side_cap) / static_cast<double>(longer);
    s.width = static_cast<std::uint32_t>(static_cast<double>(s.width) * k);
    s.height = static_cast<std::uint32_t>(static_cast<double>(s.height) * k);
  }
  return {even_at_least_2(s.width), even_at_least_2(s.height)};
}

std::chrono::nanoseconds pipeline_period(std::uint32_t rate) {
  // Rates 0 and 1 both give one second, which also keeps the division below away from zero. A rate
  // of 30 gives 33,333,333 ns.
  if (rate < 2) return std::chrono::seconds(1);
  return std::chrono::nanoseconds(1'000'000'000 / rate);
}

// The initializers read setup_ and not the parameter, which has already been moved from, so setup_
// has to stay declared ahead of the members built from it. The resize cooldown is counted in
// frames: the start rate, held between 1 and 240, makes it about one second long.
EncodeStage::EncodeStage(EncodeSetup setup)
    : setup_(std::move(setup)),
      load_(setup_.start, setup_.track_id),
      codec_(static_cast<std::uint8_t>(enc::TAG_H264 + (setup_.hevc != 0 ? 1 : 0))),
      encoder_hevc_(setup_.hevc != 0 ? 1 : 0),
      resize_cooldown_reload_(std::clamp<std::uint32_t>(setup_.start.fps, 1, 240)) {}

// The rate travels as a single byte, so anything above 255 is reported as 255.
std::uint8_t EncodeStage::rate() const { return static_cast<std::uint8_t>(std::min<std::uint32_t>(load_.applied().fps, 255)); }

// Counts a rebuild only when an encoder was really open, so repeated calls are harmless. The next
// frame that passes the gate and any backoff opens a new one.
void EncodeStage::close() {
  if (!encoder_) return;
  encoder_.reset();
  ++rebuilds_;
}

void EncodeStage::set_negotiated_fps(std::uint32_t fps) {
  // Both rates must match to skip the work: the applied rate can differ from the nominal one, and
  // the encoder was opened with the applied one.
  if (fps == load_.nominal().fps && fps == load_.applied().fps) return;
  load_.set_negotiated_fps(fps);
  close();
}

// Drops the encoder and makes run discard the next ENCODER_BACKOFF_FRAMES gated frames before it
// tries to open another.
void EncodeStage::fail(std::string_view what, const std::string& error) {
  log().warn("video {} failed (SnowflakeId({})): {} — rebuilding encoder", what, setup_.track_id, error);
  close();
  backoff_ = ENCODER_BACKOFF_FRAMES;
}

void EncodeStage::collect(std::vector<EncodedVideoFrame> out) {
  for (auto& p : out) {
    load_.account(p.encode_time_us);
    // The tag is stored with the packet now, because codec_ may change before the packets are
    // taken.
    packets_.push_back({codec_, std::move(p)});
  }
}

// Needs an open encoder. On failure it has already closed that encoder, so callers must test
// encoder_ again before using it.
bool EncodeStage::encode(const VideoFrame& frame) {
  auto out = encoder_->encode(frame);
  if (!out) {
    fail("encode", ::vorla_framework::media::runtime::to_string(out.error()));
    return false;
  }
  collect(std::move(*out));
  return true;
}

// Empties the caller's vector. Each frame either goes to the open encoder, is dropped, or opens a
// new encoder and becomes its first input.
void EncodeStage::run(std::vector<VideoFrame>& frames, bool hevc_allowed) {
  std::vector<VideoFrame> batch = std::exchange(frames, {});
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const VideoFrame& frame = batch[i];
    // Frames refused here touch neither the backoff nor the resize counters, which therefore count
    // only gated frames.
    if (!load_.gate_frame(frame.timestamp_us)) continue;
    const std::uint8_t wanted = hevc_allowed && setup_.hevc != 0 ? 1 : 0;
    const Size size{frame.width, frame.height};
    if (encoder_ && wanted != encoder_hevc_) {
      log().info("codec ceiling moved (SnowflakeId({})): swapping encoder {} -> {}", setup_.track_id,
                 codec_name(encoder_hevc_), codec_name(wanted));
      // Falls through to the opening code, so the frame that revealed the codec change is the
      // first one for the new encoder.
      close();
    } else if (encoder_) {
      // The value before the decrement is what the test below uses. With a reload of 30, the first
      // frame after a reopen sees 30 and the thirtieth sees 1, the earliest at which another
      // resize may reopen.
      const std::uint32_t cooldown = resize_cooldown_;
      if (resize_cooldown_ > 0) --resize_cooldown_;
      bool reopen = false;
      if (size == source_size_) {
        // One frame of the current size breaks the run, so a size must arrive in consecutive
        // frames to win.
        resize_candidate_.reset();
      } else {
        if (resize_candidate_ && resize_candidate_->first == size) {
          // The count saturates at 255 because it can go on growing while the cooldown blocks the
          // reopen.
          resize_candidate_->second = static_cast<std::uint8_t>(std::min(resize_candidate_->second + 1, 255));
        } else {
          resize_candidate_ = std::pair{size, std::uint8_t{1}};
        }
        if (resize_candidate_->second >= 3 && cooldown <= 1) {
          resize_candidate_.reset();
          resize_cooldown_ = resize_cooldown_reload_;
          log().info("capture resized (SnowflakeId({})): reopening encoder ({}, {}) -> {}x{}", setup_.track_id,
                     source_size_.width, source_size_.height, size.width, size.height);
          close();
          reopen = true;
        }
      }
      if (!reopen) {
        // The open encoder refuses a frame of another size; until the new
        // size has held for three frames such frames are dropped, not turned
        // into an encode failure and its 60-frame backoff.
        if (size == source_size_) encode(frame);
        continue;
      }
    }
    // No encoder open.
    if (backoff_ > 0) {
      --backoff_;
      continue;
    }
    const adapt::Settings& box = load_.applied();
    const Size out = output_size(frame.width, frame.height, box.width, box.height, setup_.longer_side_cap);
    // Width goes in the upper 16 bits and height in the lower, so readers get both in one load:
    // 1280x720 is stored as 0x050002D0.
    if (setup_.counters) setup_.counters->resolution.store((out.width << 16) | (out.height & 0xFFFF));
    auto opened = enc::open_video_encoder(
        {out.width, out.height, box.fps, setup_.bitrate, setup_.pass_through, wanted, setup_.constant_bitrate},
        setup_.openers);
    if (!opened) {
      log().warn("video encoder build failed (SnowflakeId({})): {} — retrying after a backoff", setup_.track_id,
                 opened.error());
      backoff_ = ENCODER_BACKOFF_FRAMES;
      return;  // the rest of the batch goes too; no drain, no window
    }
    encoder_ = std::move(opened->encoder);
    load_.encoder_opened();
    codec_ = opened->tag;
    encoder_hevc_ = wanted;
    // Keeps the size of the incoming frame, not the encoder's output size, since the resize check
    // compares against incoming frames.
    source_size_ = size;
    encode(frame);
  }
  if (encoder_) {
    auto drained = encoder_->drain();
    if (drained) {
      collect(std::move(*drained));
    } else {
      fail("drain", ::vorla_framework::media::runtime::to_string(drained.error()));
    }
  }
  std::optional<adapt::EncoderReading> reading;
  // Stays empty when no encoder is open, including when the drain above has just failed and closed
  // it.
  if (encoder_) reading = adapt::EncoderReading{std::nullopt, encoder_->is_hardware_accelerated()};
  // The window is ticked even for an empty batch. A true result closes the encoder so that the
  // next one opens with the settings then applied.
  if (load_.window_tick(reading)) close();
}

::fenk_protocol::entity::primitives::SharedBytes video_record(std::uint8_t kind, std::uint8_t rate,
                                                               std::uint64_t call_id, std::uint64_t track_id,
                                                               std::uint64_t sequence, std::int64_t sent_at_us,
                                                               const OutboundVideoPacket& p) {
  const std::int64_t pts_ms = media::pts_to_ms(p.packet.pts, p.packet.time_base_num, p.packet.time_base_den);
  return media::Media::new_(kind, p.packet.is_keyframe ? media::FRAME_KEY : media::FRAME_DELTA, p.codec, 0, rate, 0,
                            call_id, track_id, sequence, pts_ms, sent_at_us, p.packet.bytes())
      .into_bytes();
}

// Sequence numbers run on across calls and advance for each packet, even when no send callback is
// set. The byte counter adds the encoded payload without the record around it, and encode time is
// counted only for packets that carry one, so sum and count stay matched.
void VideoSender::send(std::vector<OutboundVideoPacket> packets, std::uint8_t rate) {
  for (auto& p : packets) {
    auto record = video_record(kind_, rate, call_id_, track_id_, next_sequence_,
                               ::fenk_protocol::entity::primitives::now_micros(), p);
    if (counters_) {
      counters_->bytes.fetch_add(p.packet.bytes().size());
      counters_->frames.fetch_add(1);
      counters_->codec.store(p.codec);
      if (p.packet.encode_time_us) {
        counters_->encode_time_sum.fetch_add(*p.packet.encode_time_us);
        counters_->encode_time_count.fetch_add(1);
      }
    }
    if (send_) send_(track_id_, layer_, std::move(record), p.packet.is_keyframe);
    ++next_sequence_;
  }
}

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
