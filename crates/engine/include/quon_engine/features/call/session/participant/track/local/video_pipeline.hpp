#pragma once
// The local video pipeline of a camera or screen-share track: four stages
// run once per frame interval on the track's pipeline thread.
//
//   capture     takes the frame the open session delivered, pauses and
//               resumes a camera as the track toggle says, reopens a camera
//               that went away, and fails the capture once when the session
//               reports failure or no frame arrives within 10 s of opening;
//   preprocess  scales each frame to its output size (the applied box of
//               the load control and the longer-side cap), runs the frame
//               processors on it with the tick's copy of the track's camera
//               effect parameters (`LiveEffects`) and publishes it to the
//               track's frame slot;
//   encode      `EncodeStage` (video.hpp);
//   send        `VideoSender` (video.hpp).
//
// Capture sessions deliver at most one frame per read, so nothing queues
// between capture and encode however slow the encoder is; a slow tick is
// caught up or skipped by the runtime, never replayed.
//
// Thread: `build_video_pipeline` on the main thread; the body on the
// pipeline thread. Shared with the track: the atomics and cells of
// `VideoPipelineSetup` only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/runtime/capture/scale.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/output/video/slot.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {

using ::vorla_framework::media::runtime::input::VideoCaptureSession;
using ::vorla_framework::media::runtime::output::video::VideoFrameSlot;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds NO_FRAME_LIMIT{10};

using ::vorla_framework::media::processing::CameraEffectParams;
using EffectParameters = ::quon_engine::features::call::settings::processors::EffectParameters;
using EffectsCell = ::quon_engine::features::call::settings::processors::Cell<EffectParameters>;

// What the background effect reads of the camera effect parameters: the
// background kind as its mode, the blur as its radius and the picture's
// constants as its fill colour.
CameraEffectParams camera_effect_params(const EffectParameters& effects);

// A processor of the preprocess stage: works on one frame in place, given
// the tick's effect parameters.
class FrameProcessor {
 public:
  virtual ~FrameProcessor() = default;
  virtual void process(VideoFrame& frame, const CameraEffectParams& params) = 0;
};
// The camera's processors, in order: a pass-through, then the background
// effect (blur or fill behind the person).
std::vector<std::unique_ptr<FrameProcessor>> camera_processors(
    std::shared_ptr<vorla_framework::media::processing::ModelAssetStore> models);

// Opens the source again (a camera by its identifier, with the requested
// size and rate); absent for a screen share, which is never reopened.
using SessionOpener = std::function<base::Result<std::unique_ptr<VideoCaptureSession>, std::string>()>;
// Reports a capture failure (once per flag; see `log_once`).
using FailureReport = std::function<void(std::string_view reason)>;

class CaptureStage {
 public:
  CaptureStage(std::unique_ptr<VideoCaptureSession> session, SessionOpener reopen, bool camera, FailureReport fail,
               Clock::time_point now);

  // One tick; returns the frames of this tick (none while not wanted).
  std::vector<VideoFrame> run(bool wanted, Clock::time_point now);
  // The session's negotiated rate, once per opened session (1..255).
  std::optional<std::uint32_t> take_negotiated_rate();
  bool session_open() const { return session_ != nullptr; }
  // A session opened by the pipeline's set-up; the no-frame timer starts.
  void adopt(std::unique_ptr<VideoCaptureSession> session, Clock::time_point now);
  // Handed to every session this stage opens or adopts, now and later
  // (`VideoCaptureSession::set_on_frame`).
  void set_frame_hook(std::function<void()> hook);

 private:
  void opened(Clock::time_point now);
  void close() { session_.reset(); }
  std::function<void()> frame_hook_;

  std::unique_ptr<VideoCaptureSession> session_;
  SessionOpener reopen_;
  bool camera_;
  FailureReport fail_;
  Clock::time_point opened_at_;
  bool established_ = false;
  bool rate_published_ = false;
  bool zero_size_warned_ = false;
  bool stop_logged_ = false;
  std::optional<std::uint32_t> negotiated_;
};

struct VideoPipelineSetup {
  std::uint64_t call_id = 0;
  std::uint64_t track_id = 0;
  std::uint8_t kind = 1;  // 1 camera, 2 screen share
  std::unique_ptr<VideoCaptureSession> session;  // adopted when present
  SessionOpener open;    // opens the source at set-up when no session was given
  SessionOpener reopen;  // camera only
  EncodeSetup encode;
  VideoFrameSend send;
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> hevc_allowed = std::make_shared<std::atomic<bool>>(true);
  // Someone receives the track. While no one does, frames still reach
  // `slot` (the preview) but none is encoded or sent; the first frame
  // encoded after someone comes is a key frame, so they see it at once.
  std::shared_ptr<std::atomic<bool>> audience = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<VideoFrameSlot> slot = VideoFrameSlot::make();
  // Run once per tick that published a preview picture into `slot` (posts
  // `VideoReady` to the video bridge); may be empty.
  std::function<void()> presented;
  // The track's camera effect parameters, read once per tick.
  EffectsCell effects;
  // Run on every frame by preprocess; a camera track given none gets
  // `camera_processors(models)` at set-up.
  std::vector<std::unique_ptr<FrameProcessor>> processors;
  // Where the effects' models come from: the app's store.
  std::shared_ptr<vorla_framework::media::processing::ModelAssetStore> models =
      std::make_shared<vorla_framework::media::processing::InMemoryModelAssets>();
  FailureReport fail;
};

class VideoPipelineBody final : public track::pipeline::PipelineBody {
 public:
  explicit VideoPipelineBody(VideoPipelineSetup setup);
  // Opens the source when no session was adopted; a failed open is
  // reported once and the pipeline runs on without a session. A camera
  // without processors gets the camera's.
  void set_up() override;
  void tick() override;
  // Drives one tick at a given instant (tests use a fake clock).
  void tick_at(Clock::time_point now);
  // With the switch off and nothing left to send, the thread sleeps until
  // the switch turns on again (which wakes it). A camera's frames wake the
  // thread as they come, so each is encoded on arrival rather than at a
  // tick up to a frame interval later, and a camera whose clock beats
  // against the period loses none to the newest-only read; without frames
  // a camera's pipeline still ticks every one and a half periods.
  void attach(const std::shared_ptr<track::pipeline::PipelineState>& state) override;
  Clock::duration next_period(Clock::duration fixed) const override {
    if (idle_) return UNTIL_WOKEN;
    return ticks_on_wake() ? fixed * 3 / 2 : fixed;
  }
  bool ticks_on_wake() const override { return setup_.kind == 1; }

  const EncodeStage& encoder() const { return encode_; }

 private:
  VideoPipelineSetup setup_;
  CaptureStage capture_;
  EncodeStage encode_;
  VideoSender sender_;
  ::vorla_framework::media::runtime::capture::PictureScaler scaler_;
  std::uint64_t slot_sequence_ = 0;
  bool idle_ = false;
  bool held_ = false;  // frames went unencoded for want of an audience
};

// Starts the pipeline thread at the period of the start frame rate.
track::pipeline::PipelineHandle build_video_pipeline(VideoPipelineSetup setup, track::pipeline::JoinHandle previous = {},
                                                     track::pipeline::PanicReport on_panic = {});

}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
