#pragma once
// The recording and transcription pages' settings command and the read of
// all those settings at once. Values go through the engine's transcription
// settings store (`transcribe::kv::Settings`, an app resource): the store
// checks each value against its accepted list and falls back to the default.
//
// `apply_update` writes a value only when it differs from the one the store
// reports now (the value in effect, defaults included), so picking the
// default of an unset setting stores nothing. Nothing here logs a value: a
// field may hold the user's summary key.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ecs/ecs.hpp"
#include "quon_engine/features/call/transcribe/kv.hpp"

namespace quon_call_engine::state::transcription {

using quon_engine::features::call::transcribe::kv::Settings;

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

// The built-in summariser's availability: 0 checking, 1 ready,
// 2 downloadable, 3 unavailable, 4 unsupported (always 4 in this client).
inline constexpr std::uint8_t BUILTIN_UNSUPPORTED = 4;

struct TranscriptionSettings {
  // The nine text fields, in `TranscriptionField` order.
  std::array<std::string, 9> texts;
  // "anthropic" or "openai" when a non-blank key is stored; nothing otherwise.
  std::optional<std::string> effective_provider;
  bool record_video = false;
  std::uint8_t builtin_availability = BUILTIN_UNSUPPORTED;

  const std::string& text(TranscriptionField field) const { return texts[static_cast<std::size_t>(field)]; }
  friend bool operator==(const TranscriptionSettings&, const TranscriptionSettings&) = default;
};

// Observer. A field edit whose text equals the store's current value, or a
// record-video edit equal to the current flag, writes nothing.
void apply_update(ecs::On<TranscriptionSettingsUpdate> update, ecs::Res<Settings> store);

// Every setting as the store reports it, with the effective provider and
// availability 4.
TranscriptionSettings load_settings(const Settings& store);

}  // namespace quon_call_engine::state::transcription
