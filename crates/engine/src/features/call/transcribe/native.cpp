#include <algorithm>

#include "quon_engine/features/call/transcribe/state.hpp"

namespace quon_engine::features::call::transcribe::native {

CallTranscriptState apply_transcript_updates(const CallTranscriptState& current, std::vector<TranscriptUpdate> updates,
                                             double now) {
  CallTranscriptState out = current;
  for (auto& update : updates) {
    if (auto* line = std::get_if<TranscriptUpdate::Line>(&update.value)) {
      std::erase_if(out.lines, [&](const CaptionLine& l) { return l.segment_id == line->segment_id; });
      out.lines.push_back(CaptionLine{std::move(line->text), line->segment_id, now,
                                      static_cast<std::uint8_t>(line->flag & 1)});
      continue;
    }
    auto& status = std::get<TranscriptUpdate::Status>(update.value).status;
    if (status.kind == CaptionStatus::Kind::Off) {
      out.status = CaptionStatus{};
      out.lines.clear();
      out.stage = 255;
      out.status_hidden = 0;
    } else {
      out.status = std::move(status);
    }
  }
  // A NaN age fails both comparisons and is dropped too.
  std::erase_if(out.lines, [&](const CaptionLine& l) {
    const double age = now - l.time;
    return !(age >= 0.0 && age < CAPTION_LINE_LIFETIME);
  });
  return out;
}

}  // namespace quon_engine::features::call::transcribe::native
