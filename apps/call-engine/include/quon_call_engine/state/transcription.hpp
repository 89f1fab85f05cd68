#pragma once
// The recording and transcription pages' settings command. Its values go
// through the transcription settings store, which is not built yet: until it
// is, the observer answers that the settings are not available.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ecs/ecs.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"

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

// What the settings pages show of the transcription settings.
struct TranscriptionSettings {
  // The nine text fields, in `TranscriptionField` order.
  std::array<std::string, 9> texts;
  // "openai" or "anthropic"; none while the access key is blank.
  std::optional<std::string> effective_provider;
  bool record_video = false;
  // The built-in summariser's availability (4: unsupported).
  std::uint8_t builtin_availability = 4;
  const std::string& text(TranscriptionField field) const { return texts[static_cast<std::size_t>(field)]; }
  friend bool operator==(const TranscriptionSettings&, const TranscriptionSettings&) = default;
};
// Each field's stored value, validated, or its default.
TranscriptionSettings load_settings(const quon_engine::features::call::transcribe::kv::Settings& store);

}  // namespace quon_call_engine::state::transcription
