#pragma once
// CallTranscriptState: the live captions on the app-shell entity (an engine
// value, not a protocol record), and the updates folded into it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quon_engine::features::call::transcribe {

struct CaptionLine {
  std::string text;
  std::uint64_t segment_id = 0;
  double time = 0.0;  // engine-clock seconds when the line was stored
  std::uint8_t flag = 0;
  friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

// Off 0, Loading 1 (percentage), Listening 2, Failed 3 (text), Unavailable 4,
// PermissionNeeded 5.
struct CaptionStatus {
  enum class Kind : std::uint8_t { Off, Loading, Listening, Failed, Unavailable, PermissionNeeded };
  Kind kind = Kind::Off;
  std::uint8_t percent = 0;  // Loading
  std::string text;          // Failed
  friend bool operator==(const CaptionStatus&, const CaptionStatus&) = default;
};

struct CallTranscriptState {
  std::vector<CaptionLine> lines;
  CaptionStatus status;
  std::uint8_t stage = 255;  // 255 none, 0 fetching the model, 1 transcribing, 2 summarizing
  std::uint8_t stage_percent = 0;
  std::uint8_t status_hidden = 0;
  friend bool operator==(const CallTranscriptState&, const CallTranscriptState&) = default;
};

struct TranscriptUpdate {
  struct Line {
    std::string text;
    std::uint64_t segment_id = 0;
    std::uint8_t flag = 0;  // only the lowest bit is kept
  };
  struct Status {
    CaptionStatus status;
  };
  std::variant<Line, Status> value;
};

}  // namespace quon_engine::features::call::transcribe

namespace quon_engine::features::call::transcribe::native {

// Lines live this long (seconds) after they were stored.
inline constexpr double CAPTION_LINE_LIFETIME = 6.0;

// Folds `updates`, in order, into a copy of `current` at engine time `now`:
// a Line replaces the lines of its segment and goes to the end with time
// now; Off empties the lines, sets stage 255 and status_hidden 0; any other
// status replaces the status only. Then only lines aged in [0, 6) remain.
CallTranscriptState apply_transcript_updates(const CallTranscriptState& current, std::vector<TranscriptUpdate> updates,
                                             double now);

}  // namespace quon_engine::features::call::transcribe::native
