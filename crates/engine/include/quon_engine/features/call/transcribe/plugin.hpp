#pragma once
// CallTranscribePlugin: live captions and the transcription settings.
//
// This platform has no speech recogniser: the captions button only reports
// `Unavailable` (`builtin_availability`). The captions model is complete
// nevertheless: producers append updates to the app's `TranscriptFeed` and
// wake its loop; `sync_transcript` folds them into `CallTranscriptState`
// once per update during a call, drops lines six seconds after their last
// change, keeps updates coming every 16 ms while a line is shown, and resets
// the state outside a call.
//
// Each app has its own feed (a resource) and its own settings store
// (`kv::Settings`): what is pushed to one app's feed, and the wake-ups it
// sends, never reach another app in the process.
//
// Thread: the feed's `push` and `wake` from any thread (a producer keeps a
// copy of the resource; copies share one queue); the rest on the main thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "event_loop_bridge/config.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/call/transcribe/state.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"

namespace quon_engine::features::call::transcribe {

namespace native {
// Wakes the update loop (no payload).
struct NativeTranscribeReady {};
// Key of the pacer request kept while caption lines are shown.
struct NativeTranscriptPace {};
}  // namespace native

namespace settings {
// Whether a built-in speech recogniser can run here.
enum class BuiltinAvailability : std::uint8_t { Available = 0, Downloadable = 1, Downloading = 2, Unknown = 3, Unavailable = 4 };
inline constexpr BuiltinAvailability builtin_availability() { return BuiltinAvailability::Unavailable; }
// Read by the settings screen; the engine sends none here.
struct BuiltinAvailabilityChanged {
  BuiltinAvailability availability = BuiltinAvailability::Unavailable;
};
}  // namespace settings

namespace plugin {

// The queue of caption updates of one app, and the wake source of that app's
// loop. A default feed wakes nothing (an app without a loop to wake).
class TranscriptFeed {
 public:
  TranscriptFeed();
  explicit TranscriptFeed(ecs::ExternalMessageWriter<native::NativeTranscribeReady> wake);

  // Appends one update; it is read at the next update. Does not wake.
  void push(TranscriptUpdate update) const;
  // Wakes the app's loop (a full wake queue already holds a wake-up).
  void wake() const;
  // Everything pushed since the last take, oldest first (main thread).
  std::vector<TranscriptUpdate> take() const;
  // Whether updates wait to be taken (any thread; an update pushed while
  // this reads is seen by the next call).
  bool pending() const { return queue_->pending.load(std::memory_order_acquire); }

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<TranscriptUpdate> updates;
    // Set by push and cleared by take, both under the lock.
    std::atomic<bool> pending{false};
  };
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>> wake_;
};

void handle_transcribe_captions_toggle(ecs::On<common::event::CaptionsToggleIntent>, ecs::Res<TranscriptFeed> feed);
// The run condition of `sync_transcript`: updates wait in the feed, or the
// one shell's captions state is not at rest. At rest means, during a call
// (status 3), no lines to age out, nothing hidden and no pacing kept;
// outside a call, the reset state. Pushes come without a tick, so the feed
// is asked, not change detection; the clock is read only by a run.
bool transcript_due(
    ecs::Option<ecs::Res<TranscriptFeed>> feed,
    ecs::Query<const CallTranscriptState&, const ::fenk_protocol::entity::state::app::call::session::CallSessionState&,
               ecs::With<common::shell::AppShell>>
        shells,
    ecs::Option<ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer>> pacer);
void sync_transcript(ecs::World& world);
}  // namespace plugin

struct CallTranscribePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::transcribe
