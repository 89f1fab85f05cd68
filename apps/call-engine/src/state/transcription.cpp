#include "quon_call_engine/state/transcription.hpp"

#include "base/log.hpp"

namespace quon_call_engine::state::transcription {

QUON_LOG_TARGET("quon_call_engine::state::transcription")

void apply_update(ecs::On<TranscriptionSettingsUpdate>) {
  // No value is logged: a field may hold the user's summary key.
  log().warn("transcription settings are not available yet; the change is not stored");
}

}  // namespace quon_call_engine::state::transcription
