/*
 * Moves transcription settings between the store and plain values. One field enum selects the
 * getter in current and the setter in write, so both switches must cover the same fields. Updates
 * compare before they write, and loading reads each text through the same getter to build a
 * snapshot.
 */
#include "quon_call_engine/state/transcription.hpp"


namespace quon_call_engine::state::transcription {

namespace {

std::string current(const Settings& s, TranscriptionField f) {
  switch (f) {
    case TranscriptionField::AsrModel: return s.asr_model();
    case TranscriptionField::AsrDevice: return s.asr_device();
    case TranscriptionField::CaptionSize: return s.caption_size();
    case TranscriptionField::AsrTakeModel: return s.asr_take_model();
    case TranscriptionField::AsrTakeDevice: return s.asr_take_device();
    case TranscriptionField::SummaryTier: return s.summary_tier();
    case TranscriptionField::SummaryProvider: return s.summary_provider();
    case TranscriptionField::SummaryKey: return s.summary_key();
    case TranscriptionField::SummaryModel: return s.summary_model();
  }
  // A value outside the enum reads as empty text, and write ignores it.
  return {};
}

void write(const Settings& s, TranscriptionField f, std::string_view v) {
  switch (f) {
    case TranscriptionField::AsrModel: return s.set_asr_model(v);
    case TranscriptionField::AsrDevice: return s.set_asr_device(v);
    case TranscriptionField::CaptionSize: return s.set_caption_size(v);
    case TranscriptionField::AsrTakeModel: return s.set_asr_take_model(v);
    case TranscriptionField::AsrTakeDevice: return s.set_asr_take_device(v);
    case TranscriptionField::SummaryTier: return s.set_summary_tier(v);
    case TranscriptionField::SummaryProvider: return s.set_summary_provider(v);
    case TranscriptionField::SummaryKey: return s.set_summary_key(v);
    case TranscriptionField::SummaryModel: return s.set_summary_model(v);
  }
}

}  // namespace

void apply_update(ecs::On<TranscriptionSettingsUpdate> update, ecs::Res<Settings> store) {
  if (const auto* video = std::get_if<TranscriptionSettingsUpdate::RecordVideo>(&update->value)) {
    if (store->record_video() != video->on) store->set_record_video(video->on);
    return;
  }
  const auto& edit = std::get<TranscriptionSettingsUpdate::Field>(update->value);
  // A field without a value is written as empty text; if the stored text is already empty, nothing
  // is written.
  const std::string_view text = edit.value ? std::string_view(*edit.value) : std::string_view();
  if (current(*store, edit.field) == text) return;
  write(*store, edit.field, text);
}

TranscriptionSettings load_settings(const Settings& store) {
  TranscriptionSettings s;
  // The index is cast straight to the enum, so the enumerators must count up from 0 in step with
  // the texts array. Reordering one without the other puts text in the wrong slot.
  for (std::uint8_t f = 0; f < s.texts.size(); ++f) s.texts[f] = current(store, static_cast<TranscriptionField>(f));
  s.record_video = store.record_video();
  // This runs after the loop because it takes the provider and key from the snapshot just filled.
  // The result is kept beside the stored provider text and is not written back.
  s.effective_provider = quon_engine::features::call::transcribe::kv::validate_summary_provider(
      s.text(TranscriptionField::SummaryProvider), s.text(TranscriptionField::SummaryKey));
  s.builtin_availability = BUILTIN_UNSUPPORTED;
  return s;
}

}  // namespace quon_call_engine::state::transcription
