#pragma once
// The captions overlay: a status pill for live captions and, while a
// transcription job runs, a progress card (model download, transcription
// of a recording, summary). Built whole from the screen's transcript and
// rebuilt whole when it changes; it holds no state and takes no input.
//
// Texts come from the screen's `CaptionTexts`.

#include <cstdint>
#include <optional>
#include <string>

#include "ecs/commands.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace quon_call_ui::active::captions {

// The status pill's text, empty when there is none.
std::string status_text(const TranscriptView& transcript, const CaptionTexts& texts);
// The progress card's text, none without a job (kind 255 or unknown).
std::optional<std::string> progress_text(const TranscriptView& transcript, const CaptionTexts& texts);
// The bar's fill as a fraction of its track: the percent raised to at
// least 2 and held at most 100, over 100; 1 for the summary.
float progress_fill(const TranscriptView& transcript);
// Whether the pill shows: no job, not paused, and a status text.
bool status_pill_shown(const TranscriptView& transcript, const CaptionTexts& texts);
// Whether a transcript change rebuilds the overlay (the percents count only
// where they are shown).
bool transcript_differs(const TranscriptView& a, const TranscriptView& b);

// Spawns the overlay (a full-width column) and returns its root.
ecs::Entity spawn_captions_overlay(ecs::Commands& commands, const vorla_framework::widgets::theme::Theme& theme,
                                   const TranscriptView& transcript, const CaptionTexts& texts);

}  // namespace quon_call_ui::active::captions
