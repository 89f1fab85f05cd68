#include <gtest/gtest.h>

#include <cmath>

#include "quon_engine/features/call/transcribe/state.hpp"

namespace quon_engine::features::call::transcribe {
namespace {

using native::apply_transcript_updates;
using Kind = CaptionStatus::Kind;

TranscriptUpdate line(std::string text, std::uint64_t segment, std::uint8_t flag = 0) {
  return {TranscriptUpdate::Line{std::move(text), segment, flag}};
}
TranscriptUpdate status(Kind k, std::string text = {}) { return {TranscriptUpdate::Status{CaptionStatus{k, 0, std::move(text)}}}; }

TEST(CaptionUpdates, LinesExpireAfterSixSeconds) {
  CallTranscriptState s;
  s.lines = {{"old", 1, 10.0, 0}, {"future", 2, 20.0, 0}, {"nan", 3, std::nan(""), 0}};
  auto at = [&](double now) { return apply_transcript_updates(s, {}, now).lines; };
  ASSERT_EQ(at(15.99).size(), 1u);  // the future line has a negative age; NaN goes too
  EXPECT_EQ(at(15.99)[0].text, "old");
  EXPECT_TRUE(at(16.0).empty());
}

TEST(CaptionUpdates, BatchesFoldInOrder) {
  CallTranscriptState s;
  s.stage = 1;
  s.stage_percent = 40;
  s.status_hidden = 1;
  s.lines = {{"before", 9, 100.0, 1}};
  auto out = apply_transcript_updates(
      s, {line("a", 1), line("b", 2, 3), line("a2", 1), status(Kind::Loading), status(Kind::Failed, "no model")}, 101.0);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0].text, "before");
  EXPECT_EQ(out.lines[1], (CaptionLine{"b", 2, 101.0, 1}));  // flag keeps its lowest bit
  EXPECT_EQ(out.lines[2], (CaptionLine{"a2", 1, 101.0, 0}));  // a revised segment moves to the end
  EXPECT_EQ(out.status, (CaptionStatus{Kind::Failed, 0, "no model"}));

  // Off mid-batch clears what came before it, not what follows.
  out = apply_transcript_updates(s, {line("x", 5), status(Kind::Off), line("y", 6)}, 101.0);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].text, "y");
  EXPECT_EQ(out.stage, 255);
  EXPECT_EQ(out.status_hidden, 0);
  EXPECT_EQ(out.stage_percent, 40);
}

}  // namespace
}  // namespace quon_engine::features::call::transcribe
