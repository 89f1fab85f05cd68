#pragma once
// The recording and transcription pages' settings command. Its values go
// through the transcription settings store, which is not built yet: until it
// is, the observer answers that the settings are not available.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ecs/ecs.hpp"

namespace quon_call_engine::state::transcription {

enum class TranscriptionField : std::uint8_t {
  AsrModel = 0,
  AsrDevice = 1,
  CaptionSize = 2,
  AsrTakeModel = 3,
  AsrTakeDevice = 4,
  SummaryTier = 5,
  SummaryProvider = 6,
  SummaryKey = 7,
  SummaryModel = 8,
};

struct TranscriptionSettingsUpdate {
  struct Field {
    TranscriptionField field = TranscriptionField::AsrModel;
    std::shared_ptr<const std::string> value;
  };
  struct RecordVideo {
    bool on = false;
  };
  std::variant<Field, RecordVideo> value;
};

void apply_update(ecs::On<TranscriptionSettingsUpdate> update);

}  // namespace quon_call_engine::state::transcription
