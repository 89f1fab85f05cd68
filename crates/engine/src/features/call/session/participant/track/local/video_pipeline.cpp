/*
 * Runs one local video track on its pipeline thread, from the capture device to the sender. Each
 * tick reads frames through CaptureStage, scales them, applies the processors, publishes them to a
 * slot, and hands them to the encode stage if there is an audience. CaptureStage owns the session
 * and decides when to pause, reopen or give up on it. The body expects attach, then set_up, then
 * ticks, all from the same thread. Failures go out through the fail callback and do not stop the
 * ticking.
 */
#include "quon_engine/features/call/session/participant/track/local/video_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "vorla_framework/media/processing/processor/video/segmentation/composite.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

namespace {

QUON_LOG_TARGET("quon_engine::features::call::session::participant::track::local::pipeline::video")

}  // namespace

CaptureStage::CaptureStage(std::unique_ptr<VideoCaptureSession> session, SessionOpener reopen, bool camera,
                           FailureReport fail, Clock::time_point now)
    : session_(std::move(session)), reopen_(std::move(reopen)), camera_(camera), fail_(std::move(fail)) {
  opened(now);
}

// Must follow each change of session: it installs the frame hook on the new one, restarts the
// no-frames clock and makes the rate be asked for again.
void CaptureStage::opened(Clock::time_point now) {
  if (session_ && frame_hook_) session_->set_on_frame(frame_hook_);
  opened_at_ = now;
  established_ = false;
  rate_published_ = false;
}

void CaptureStage::adopt(std::unique_ptr<VideoCaptureSession> session, Clock::time_point now) {
  session_ = std::move(session);
  opened(now);
}

// The hook is kept as well as installed, so sessions opened later get it too.
void CaptureStage::set_frame_hook(std::function<void()> hook) {
  frame_hook_ = std::move(hook);
  if (session_) session_->set_on_frame(frame_hook_);
}

// Hands a rate over once; later calls return nothing until another session has reported its own.
std::optional<std::uint32_t> CaptureStage::take_negotiated_rate() { return std::exchange(negotiated_, std::nullopt); }

// Returns the usable frames of this tick, or none while capture is unwanted, failing or not yet
// delivering. The time is passed in, so all limits are measured against the caller's clock value.
std::vector<VideoFrame> CaptureStage::run(bool wanted, Clock::time_point now) {
  if (!wanted) {
    if (!session_) return {};
    // A share is closed for good, since the reopen path below is for cameras only. A camera is
    // paused with its session kept, which lets a later run resume it, and is closed only if
    // pausing fails.
    if (!camera_) {
      close();
      if (!stop_logged_) log().info("screen share: stopped — a re-share needs a new pick");
      stop_logged_ = true;
    } else if (auto paused = session_->pause(); !paused) {
      log().warn("camera pause failed: {}; releasing capture", paused.error());
      close();
    }
    return {};
  }
  if (session_) {
    // Called on each wanted run, not just after a pause, so resume has to cope with a session that
    // is already running.
    if (auto resumed = session_->resume(); !resumed) {
      if (fail_) fail_(fmt::format("camera resume failed: {}", resumed.error()));
      return {};
    }
  } else if (camera_ && reopen_) {
    auto reopened = reopen_();
    if (reopened) {
      log().info("video: device reopened into the warm pipeline");
      session_ = std::move(*reopened);
      opened(now);
    } else if (fail_) {
      fail_(reopened.error());
    }
  }
  // Checked after the resume or reopen and before reading, so a dead session is reported and not
  // mistaken for one that is merely slow.
  if (session_ && (session_->has_failed() || session_->has_ended())) {
    if (fail_) fail_("the open session reported failed/ended");
    return {};
  }
  // Asked every run until the session knows its rate (a camera learns it
  // when its device starts).
  if (!rate_published_ && session_) {
    if (auto rate = session_->frame_rate(); rate && std::isfinite(*rate) && *rate > 0) {
      // Rounded and held to 1 through 255: 29.97 becomes 30, and 0.3 becomes 1 where plain
      // rounding would give 0.
      negotiated_ = static_cast<std::uint32_t>(std::clamp(std::round(*rate), 1.0, 255.0));
      rate_published_ = true;
    }
  }
  // Only a session that has delivered a frame can count as stalled; before that the no-frames
  // limit applies.
  if (established_ && session_ && session_->is_stalled()) {
    if (fail_) fail_("established camera stopped delivering valid source frames");
    close();
    established_ = false;
    rate_published_ = false;
    return {};
  }
  std::vector<VideoFrame> frames = session_ ? session_->read_frames() : std::vector<VideoFrame>{};
  // Removed before the check below, so a session that sends nothing but zero-sized frames is never
  // taken as established and still runs into the limit.
  const auto removed = std::erase_if(frames, [](const VideoFrame& f) { return f.width == 0 || f.height == 0; });
  if (removed > 0 && !zero_size_warned_) {
    zero_size_warned_ = true;
    log().warn(
        "video capture delivered a frame with a zero dimension — refused at ingest (this warning is latched; it will "
        "not repeat)");
  }
  if (established_ || !frames.empty()) {
    established_ = true;
  } else if (session_ && session_->is_starting()) {
    // While the device is starting the clock is pushed forward, so the limit runs from the last
    // tick that saw it starting.
    opened_at_ = now;
  } else if (now - opened_at_ >= NO_FRAME_LIMIT) {
    if (fail_) fail_("video capture opened but delivered no frames within 10 seconds");
    close();
  }
  return frames;
}

// Only the session is moved out of setup_; the other values are copied because the ticks go on
// using setup_. Kind 1 is treated as a camera, which allows pausing and reopening.
VideoPipelineBody::VideoPipelineBody(VideoPipelineSetup setup)
    : setup_(std::move(setup)),
      capture_(std::move(setup_.session), setup_.reopen, setup_.kind == 1, setup_.fail, Clock::now()),
      encode_(setup_.encode),
      sender_(setup_.call_id, setup_.track_id, setup_.kind, setup_.send, setup_.encode.counters) {}

CameraEffectParams camera_effect_params(const EffectParameters& effects) {
  CameraEffectParams p;
  p.mode = effects.background;
  p.blur_radius = effects.blur;
  for (std::size_t i = 0; i < 3; ++i) p.fill[i] = effects.picture_constants[i];
  return p;
}

namespace {
class PassThrough final : public FrameProcessor {
 public:
  void process(VideoFrame&, const CameraEffectParams&) override {}
};

// Holds one segmenter for the life of the processor, so whatever it builds up is kept from frame
// to frame.
class BackgroundEffect final : public FrameProcessor {
 public:
  explicit BackgroundEffect(std::shared_ptr<::vorla_framework::media::processing::ModelAssetStore> models)
      : segmenter_(::vorla_framework::media::processing::processor::video::segmentation::mask::SegmenterSlot(
            std::move(models))) {}
  void process(VideoFrame& frame, const CameraEffectParams& params) override { segmenter_.process(frame, params); }

 private:
  ::vorla_framework::media::processing::processor::video::segmentation::composite::BackgroundSegmenter segmenter_;
};
}  // namespace

std::vector<std::unique_ptr<FrameProcessor>> camera_processors(
    std::shared_ptr<::vorla_framework::media::processing::ModelAssetStore> models) {
  std::vector<std::unique_ptr<FrameProcessor>> out;
  out.push_back(std::make_unique<PassThrough>());
  out.push_back(std::make_unique<BackgroundEffect>(std::move(models)));
  return out;
}

// Has to run before set_up, so that a session opened there gets the hook on adoption. The hook
// holds the state weakly: a frame that arrives after the state is gone does nothing.
void VideoPipelineBody::attach(const std::shared_ptr<track::pipeline::PipelineState>& state) {
  if (!ticks_on_wake()) return;
  capture_.set_frame_hook([weak = std::weak_ptr<track::pipeline::PipelineState>(state)] {
    if (auto s = weak.lock()) s->wake();
  });
}

// Runs on the pipeline thread, once the previous pipeline has ended. A session passed in at
// construction is kept and the opener is then not called. If opening fails the body still ticks,
// and a camera with a reopener tries again on its next wanted tick.
void VideoPipelineBody::set_up() {
  if (setup_.kind == 1 && setup_.processors.empty()) setup_.processors = camera_processors(setup_.models);
  if (capture_.session_open() || !setup_.open) return;
  auto opened = setup_.open();
  if (!opened) {
    if (setup_.fail) setup_.fail(opened.error());
    return;
  }
  capture_.adopt(std::move(*opened), Clock::now());
}

void VideoPipelineBody::tick() { tick_at(Clock::now()); }

void VideoPipelineBody::tick_at(Clock::time_point now) {
  const bool wanted = setup_.wanted->load(std::memory_order_acquire);
  std::vector<VideoFrame> frames = capture_.run(wanted, now);
  // Handled before the box is read, so this tick's scaling already uses the settings that follow
  // from the new rate.
  if (auto rate = capture_.take_negotiated_rate(); rate && *rate != encode_.load().nominal().fps) {
    log().info("video capture negotiated a different cadence; publishing the effective rate requested_fps={} "
               "effective_fps={}",
               encode_.rate(), *rate);
    encode_.set_negotiated_fps(*rate);
  }
  const adapt::Settings& box = encode_.load().applied();
  // Read once per tick, so all frames of a batch get the same effect even if the settings change
  // meanwhile.
  const CameraEffectParams effects =
      setup_.processors.empty() || frames.empty() ? CameraEffectParams{} : camera_effect_params(setup_.effects.get());
  for (VideoFrame& f : frames) {
    // Scaling comes before the processors, which then work on the smaller picture, and the slot
    // shows the same size that goes to the encoder.
    const Size out = output_size(f.width, f.height, box.width, box.height, setup_.encode.longer_side_cap);
    if (out.width != f.width || out.height != f.height) {
      // A frame the scaler cannot take (another pixel format) goes on as it
      // is; the encode stage then rebuilds for its size.
      if (auto scaled = scaler_.scale_frame(f, out.width, out.height)) f = std::move(*scaled);
    }
    for (auto& processor : setup_.processors) processor->process(f, effects);
    setup_.slot->set_size(f.width, f.height);
    setup_.slot->publish({++slot_sequence_, f});
  }
  if (!frames.empty() && setup_.presented) setup_.presented();
  // Without an audience frames still reach the slot but are not encoded. The first tick with an
  // audience again asks for a keyframe, because a receiver cannot start from delta frames that
  // refer to pictures it never got.
  if (!setup_.audience->load(std::memory_order_acquire)) {
    held_ = true;
  } else {
    if (std::exchange(held_, false)) encode_.request_keyframe();
    // Called with an empty batch as well, since the drain and the load window inside depend on it.
    encode_.run(frames, setup_.hevc_allowed->load(std::memory_order_acquire));
  }
  auto packets = encode_.take_packets();
  // Must be worked out before the packets are moved into the sender.
  idle_ = !wanted && frames.empty() && packets.empty();
  sender_.send(std::move(packets), encode_.rate());
}

track::pipeline::PipelineHandle build_video_pipeline(VideoPipelineSetup setup, track::pipeline::JoinHandle previous,
                                                     track::pipeline::PanicReport on_panic) {
  // Read in its own statement because setup is moved from in the next one.
  const auto period = pipeline_period(setup.encode.start.fps);
  return track::pipeline::spawn_pipeline_thread(std::make_unique<VideoPipelineBody>(std::move(setup)), period,
                                                std::move(previous), std::move(on_panic));
}

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
