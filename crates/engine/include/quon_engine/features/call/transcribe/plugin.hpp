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

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ecs/app/external.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "quon_engine/features/call/transcribe/state.hpp"
#include "quon_engine/features/common/event.hpp"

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

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<TranscriptUpdate> updates;
  };
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<const std::optional<ecs::ExternalMessageWriter<native::NativeTranscribeReady>>> wake_;
};

void handle_transcribe_captions_toggle(ecs::On<common::event::CaptionsToggleIntent>, ecs::Res<TranscriptFeed> feed);
void sync_transcript(ecs::World& world);
}  // namespace plugin

struct CallTranscribePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::transcribe
