#pragma once
// The track pipeline runtime: every live media pipeline (local microphone,
// camera or screen, and each subscribed remote track) runs its chain of
// stages on one dedicated thread at a fixed period.
//
// Guarantees:
//  - the first tick runs at once, later ticks fall on start + n × period;
//    a tick that overran by less than a period is caught up at once, longer
//    overruns skip the missed grid points (never replayed);
//  - a successor pipeline waits for its predecessor's thread before its
//    set-up touches any device;
//  - the main thread never waits for a running pipeline thread except when
//    a `PipelineHandle` itself is dropped (a despawned track): retiring and
//    ending stop the thread and hand it to the App's `RetiredPipelines`,
//    which joins it once it has ended and waits for the rest when the App
//    goes;
//  - an exception (a panic) on a pipeline thread is caught at the thread's
//    edge, logged once, flagged on the handle and reported through the
//    pipeline's failure callback, so the owner notices: a local track gets
//    its `CaptureFailed`, a remote one is detached for re-subscription.
//
// Thread: `spawn_pipeline_thread`, the handle's methods, the components and
// the commands belong to the main thread; `log_once` and the body's
// `set_up`/`tick` run on the pipeline thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/thread.hpp"
#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"

namespace quon_engine::features::call::session::participant::track::pipeline {

using Clock = std::chrono::steady_clock;

// The fixed-rate rule: the deadline after `last`, given that it is `now`.
// A zero period returns `now` (back to back).
Clock::time_point next_deadline(Clock::time_point last, Clock::time_point now, Clock::duration period);

// Wakes the event loop after a pipeline reported a failure; carries nothing:
// the systems of that update read the tracks' shared flags themselves.
struct CaptureFailureReady {};
using FailureWriter = std::optional<ecs::ExternalMessageWriter<CaptureFailureReady>>;

// The work of one pipeline, owned by its thread. `set_up` runs once, after
// the predecessor (if any) has ended; `tick` runs every stage once, in
// order. Dropped on the pipeline thread, which releases devices and codecs.
class PipelineState;

class PipelineBody {
 public:
  virtual ~PipelineBody() = default;
  // Called once on the pipeline thread, before `set_up`, with the state a
  // producer may wake (`PipelineState::wake`).
  virtual void attach(const std::shared_ptr<PipelineState>& state) { (void)state; }
  virtual void set_up() {}
  virtual void tick() = 0;
  // The period until the next tick, asked after each tick; `fixed` is the
  // period the pipeline was started with. Bodies that idle slower override;
  // `UNTIL_WOKEN` sleeps until `PipelineState::wake` (or a stop).
  virtual Clock::duration next_period(Clock::duration fixed) const { return fixed; }

  // True when a wake also ends a sleep to the next deadline: the body ticks
  // at once, though never sooner than `wake_spacing` after its previous
  // tick began, and the deadlines start again from that tick. A producer
  // then drives the ticks (a camera's frames, a remote track's packets); the
  // period only stands in for one that stays away.
  virtual bool ticks_on_wake() const { return false; }
  // How soon after a tick began a wake may start the next one, given the
  // fixed period: 7/8 of it, so a producer faster than the period is not
  // followed. A body that must follow every producer's item (none comes
  // faster than it can take) returns zero.
  virtual Clock::duration wake_spacing(Clock::duration fixed) const { return fixed * 7 / 8; }

  static constexpr Clock::duration UNTIL_WOKEN = Clock::duration::max();
};

// The stop flag and what the thread reports back. The flag is set once and
// never cleared; a stop wakes a thread sleeping between ticks.
class PipelineState {
 public:
  void request_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  // Sleeps until `deadline` or a stop; true when stopped.
  bool sleep_until(Clock::time_point deadline);
  // Wakes a body sleeping until woken; a wake that comes while the body
  // ticks or sleeps to a deadline is kept for its next idle sleep. Any
  // thread.
  void wake();
  // Sleeps until a wake or a stop; true when stopped. Takes the wake.
  bool sleep_until_woken();
  // Sleeps until `deadline`, a wake or a stop; true when stopped. Takes the
  // wake and sets `woken` when one ended the sleep (or was already there).
  bool sleep_until_or_woken(Clock::time_point deadline, bool& woken);

  std::atomic<bool> ended{false};     // the body has returned or panicked
  std::atomic<bool> panicked{false};  // it ended by an exception
  std::atomic<std::uint64_t> ticks{0};

 private:
  std::atomic<bool> stop_{false};
  bool woken_ = false;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Runs `tick` at the fixed period until the stop flag is seen; the loop
// allocates nothing.
void run_stage_ticks(PipelineState& state, PipelineBody& body, Clock::duration period);

// A pipeline thread not yet waited for. Dropping a joinable handle waits for
// the thread on the dropping thread.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(base::NamedThread t) : thread_(std::move(t)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { join(); }

  bool joinable() const { return thread_.joinable(); }
  // True once the thread's body has ended (or there is no thread): a join
  // then does not block.
  bool finished() const { return !thread_.joinable() || thread_.finished(); }
  void join();

 private:
  base::NamedThread thread_;
};

// The stopped pipeline threads of one App that nothing waits for yet (a
// resource). `reap` joins those that have ended; dropping the owner (the
// App's end) waits for the rest, so no pipeline thread outlives its App.
//
// Thread: main thread.
class RetiredPipelines {
 public:
  RetiredPipelines() = default;
  RetiredPipelines(RetiredPipelines&&) noexcept = default;
  RetiredPipelines& operator=(RetiredPipelines&&) noexcept = default;
  ~RetiredPipelines() = default;  // each JoinHandle waits for its thread

  void adopt(JoinHandle thread);
  // Joins the threads that have ended; returns how many are left.
  std::size_t reap();
  std::size_t size() const { return threads_.size(); }

 private:
  std::vector<JoinHandle> threads_;
};

// Whether retired pipeline threads wait to be joined.
bool has_retired_pipelines(ecs::Res<RetiredPipelines> retired);
// Joins the App's retired pipeline threads that have ended (each update
// while `has_retired_pipelines`: a thread's end comes without a tick).
void reap_retired_pipelines(ecs::ResMut<RetiredPipelines> retired);

// Called on the pipeline thread with the exception's text when the body
// panicked.
using PanicReport = std::function<void(std::string_view reason)>;

// Component on a track whose pipeline was started; at most one per entity.
// Dropping it stops the thread and waits for it here.
class PipelineHandle {
 public:
  PipelineHandle(std::shared_ptr<PipelineState> state, JoinHandle join)
      : state_(std::move(state)), join_(std::move(join)) {}
  PipelineHandle(PipelineHandle&&) noexcept = default;
  PipelineHandle& operator=(PipelineHandle&&) noexcept;
  PipelineHandle(const PipelineHandle&) = delete;
  PipelineHandle& operator=(const PipelineHandle&) = delete;
  ~PipelineHandle();

  // Stops the thread and hands it to `owner`, which joins it once it ended.
  void retire(RetiredPipelines& owner) &&;
  // Stops the thread and hands its join handle over (to `Retiring`).
  JoinHandle stop_and_take();

  bool ended() const { return state_ && state_->ended.load(); }
  bool panicked() const { return state_ && state_->panicked.load(); }
  std::uint64_t ticks() const { return state_ ? state_->ticks.load() : 0; }
  // Wakes a body that idles until woken. Any thread.
  void wake() const {
    if (state_) state_->wake();
  }
  // The state, for a producer that wakes the pipeline itself.
  const std::shared_ptr<PipelineState>& state() const { return state_; }

 private:
  std::shared_ptr<PipelineState> state_;
  JoinHandle join_;
};

// Makes each packet pushed into `packets` wake the pipeline that drains it
// (its body may sleep until a packet comes), then wakes it once for what
// came before. Main thread.
template <class Queue>
void wake_on_push(const std::shared_ptr<Queue>& packets, const PipelineHandle& handle) {
  if (!packets || !handle.state()) return;
  packets->set_on_push([state = handle.state()] { state->wake(); });
  handle.wake();
}

// How a pipeline's thread is scheduled. An audio pipeline (a microphone's,
// a remote microphone's decode) ticks every 10 ms for a moment's work
// against a playback queue of a few frames, so it runs at the audio
// threads' raised priority (`base::raise_current_thread_for_audio`: low
// realtime, else `base::AUDIO_THREAD_NICE`) ahead of the video pipelines,
// whose encoders and decoders would otherwise take every core for longer
// than that queue lasts. Where the system refuses both, the thread runs at
// the default level.
enum class PipelinePriority { Normal, Audio };

// Starts a pipeline: a new thread at `priority` that waits for
// `predecessor`, runs the body's set-up, then ticks at `period` until
// stopped. A refused thread is a fatal "failed to spawn thread".
PipelineHandle spawn_pipeline_thread(std::unique_ptr<PipelineBody> body, Clock::duration period,
                                     JoinHandle predecessor = {}, PanicReport on_panic = {},
                                     PipelinePriority priority = PipelinePriority::Normal);

// The shared flag of a local track's capture: true once its pipeline said
// the capture will produce no more frames.
struct CaptureFailed {
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
};

// Reports a capture failure once per flag: the first caller logs
// "{kind} capture (SnowflakeId({track})) will produce no more frames: {reason}"
// and writes one CaptureFailureReady; later callers do nothing. Any thread.
void log_once(const std::shared_ptr<std::atomic<bool>>& failed, std::string_view kind, std::uint64_t track,
              std::string_view reason, const FailureWriter& wake);

// On a local track whose pipeline was asked to stop so that the next attach
// can start a successor: the old thread, not yet waited for. Removing the
// component hands the thread to the App's `RetiredPipelines` (or, in a
// world without one, waits for it there).
struct Retiring {
  JoinHandle join;
  static void on_remove(ecs::DeferredWorld w, ecs::HookContext ctx);
};

// The bodies of the two pipeline commands (queue them with
// `commands.queue`): see retire_pipeline_command / end_track_pipeline_command.
//
// Re-attach: takes the handle; an enabled track keeps the stopped thread in
// `Retiring` for its successor, a disabled one retires it in the background.
void retire_pipeline(ecs::World& world, ecs::Entity track);
// Ends a track's pipeline in the background, removes every component the
// attach steps put beside the handle, the remote packet sinks included, and
// then triggers `PipelineEnded` on the track.
void end_track_pipeline(ecs::World& world, ecs::Entity track);

// Triggered on a track whose pipeline `end_track_pipeline` has just ended,
// once its own components are gone. The owners of what other pipeline kinds
// put beside the handle (video slots, live effect cells) observe it and
// remove their parts; this layer knows nothing of them.
struct PipelineEnded : ecs::EntityEvent {};

inline auto RetirePipeline(ecs::Entity track) {
  return [track](ecs::World& w) { retire_pipeline(w, track); };
}
inline auto EndTrackPipeline(ecs::Entity track) {
  return [track](ecs::World& w) { end_track_pipeline(w, track); };
}

// The failure wake-up writer of this App (a resource).
struct PipelineFailureWake {
  FailureWriter writer;
};

// Registers the failure message and its consumer, the detach of panicked
// remote pipelines, and the observer that ends a call's media.
struct PipelineRuntimePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::session::participant::track::pipeline

namespace quon_engine::features::call::session::participant::track {

// Removes a video track's frame slot and live effect cell when its pipeline
// ends (a `PipelineEnded` observer).
void remove_video_pipeline_parts(ecs::On<pipeline::PipelineEnded> ended, ecs::Commands commands);

// The track plugins: added by CallParticipantPlugin; adds, in this order,
// the local track plugin, the remote track plugin and the pipeline runtime.
struct CallTrackPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::session::participant::track
