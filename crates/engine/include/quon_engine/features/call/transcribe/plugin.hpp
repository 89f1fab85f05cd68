#pragma once
// CallTranscribePlugin: live captions and the transcription settings.
//
// This platform has no speech recogniser: the captions button only reports
// `Unavailable` (`builtin_availability`). The captions model is complete
// nevertheless: producers append updates with `push_transcript_event` and
// wake the loop with `notify_transcribe_ready`; `sync_transcript` folds them
// into `CallTranscriptState` once per update during a call, drops lines six
// seconds after their last change, keeps updates coming every 16 ms while a
// line is shown, and resets the state outside a call.
//
// Thread: push and notify from any thread; the rest on the main thread.

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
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
void push_transcript_event(TranscriptUpdate update);
void notify_transcribe_ready();
void handle_transcribe_captions_toggle(ecs::On<common::event::CaptionsToggleIntent>);
void sync_transcript(ecs::World& world);
}  // namespace plugin

struct CallTranscribePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::transcribe
