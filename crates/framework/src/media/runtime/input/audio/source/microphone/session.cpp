/*
 * Carries microphone audio from a backend to a reader through a bounded queue shared by both
 * sides. The sink pushes frames in, and MicrophoneSession takes them all out at once, applying
 * mute and gain on the reading side. When a target rate is given, RateNormalizingSession wraps
 * that session and passes its frames through the rate converter.
 */
#include "vorla_framework/media/runtime/input/audio/source/microphone/session.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace vorla_framework::media::runtime::input::audio::source::microphone::session {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::input::audio::source::microphone::session")

using capture::microphone::device_layer::AudioFrameSink;

class QueueSink final : public AudioFrameSink {
 public:
  explicit QueueSink(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  void on_frame(AudioFrame frame) override { queue_->push(std::move(frame)); }
  void on_error(MediaError error) override {
    log().warn("mic capture error: {}", debug(error));
    queue_->failed.store(true);
  }
  void on_start() override {}
  void on_stop() override {}

 private:
  std::shared_ptr<FrameQueue> queue_;
};

}  // namespace

void FrameQueue::push(AudioFrame frame) {
  // Set once a frame with real audio arrives, and left set when the queue is emptied, so it
  // records that capture has worked at some point.
  if (frame.frames > 0 && frame.samples.size() > 0) delivered.store(true, std::memory_order_release);
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard lock(mutex);
    // Makes room before adding, so the newest audio is kept and the oldest is lost. Each discarded
    // frame is counted in dropped.
    while (frames.size() + 1 > MICROPHONE_QUEUE_FRAMES) {
      frames.pop_front();
      dropped.fetch_add(1);
    }
    frames.push_back(std::move(frame));
    // The hook is copied under the lock but called after it is released, so it can call take_all
    // itself. The shared pointer keeps the function alive if set_on_push replaces it meanwhile.
    hook = on_push_;
  }
  if (hook) (*hook)();
}

void FrameQueue::set_on_push(std::function<void()> on_push) {
  auto hook = on_push ? std::make_shared<const std::function<void()>>(std::move(on_push)) : nullptr;
  std::lock_guard lock(mutex);
  on_push_ = std::move(hook);
}

std::deque<AudioFrame> FrameQueue::take_all() {
  std::lock_guard lock(mutex);
  return std::exchange(frames, {});
}

MicrophoneSession::MicrophoneSession(std::shared_ptr<FrameQueue> queue, std::unique_ptr<MicrophoneBackend> backend)
    : queue_(std::move(queue)), backend_(std::move(backend)) {}

MicrophoneSession::~MicrophoneSession() {
  std::lock_guard lock(backend_mutex_);
  backend_.reset();  // stops the capture and its thread first
}

std::vector<AudioFrame> MicrophoneSession::read_frames() {
  // The queue is emptied before the mute check, so audio that arrives during mute is thrown away
  // instead of piling up.
  auto taken = queue_->take_all();
  if (muted_) return {};
  std::vector<AudioFrame> out(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
  if (gain_ != 1.0f) {
    for (auto& f : out) {
      if (auto* s = f.samples.as_f32()) {
        for (auto& x : *s) x *= gain_;
      }
    }
  }
  return out;
}

void MicrophoneSession::set_gain(float gain) { gain_ = std::clamp(gain, 0.0f, 1.0f); }

void MicrophoneSession::set_muted(bool muted) {
  if (muted == muted_) return;
  // Muting sets the flag first and then clears the queue. Unmuting clears the queue while the flag
  // is still set, so sound captured during the mute is not handed out afterwards.
  if (muted) {
    muted_ = true;
    set_backend_muted(true);
    (void)queue_->take_all();
  } else {
    (void)queue_->take_all();
    muted_ = false;
    set_backend_muted(false);
  }
}

void MicrophoneSession::set_backend_muted(bool muted) {
  std::lock_guard lock(backend_mutex_);
  if (auto r = backend_->set_muted(muted); !r) {
    log().warn("mic set_muted({}) failed: {}", muted ? "true" : "false", debug(r.error()));
  }
}

RateNormalizingSession::RateNormalizingSession(std::unique_ptr<MicrophoneSession> inner, std::uint32_t target_rate)
    : inner_(std::move(inner)), target_rate_(target_rate) {}

std::vector<AudioFrame> RateNormalizingSession::read_frames() {
  auto frames = inner_->read_frames();
  if (frames.empty()) return {};
  std::vector<AudioFrame> out;
  // The converter keeps leftover samples and a position between calls, so one reader at a time
  // must run the whole batch in order.
  std::lock_guard lock(converter_mutex_);
  for (auto& f : frames) {
    if (auto n = rate::normalize_rate(converter_, std::move(f), target_rate_)) out.push_back(std::move(*n));
  }
  return out;
}

base::Result<std::unique_ptr<AudioCaptureSession>, std::string> open_microphone_session(
    std::unique_ptr<MicrophoneBackend> backend, std::uint32_t target_rate) {
  auto queue = std::make_shared<FrameQueue>();
  // The sink and the session share the queue, so frames delivered before the session object exists
  // are kept for its first read.
  if (auto r = backend->start(std::make_shared<QueueSink>(queue)); !r) {
    return base::Err{"mic start: " + debug(r.error())};
  }
  auto session = std::make_unique<MicrophoneSession>(std::move(queue), std::move(backend));
  // A target rate of 0 means no conversion: frames keep the rate the backend delivers.
  if (target_rate == 0) return std::unique_ptr<AudioCaptureSession>(std::move(session));
  return std::unique_ptr<AudioCaptureSession>(std::make_unique<RateNormalizingSession>(std::move(session), target_rate));
}

}  // namespace vorla_framework::media::runtime::input::audio::source::microphone::session
