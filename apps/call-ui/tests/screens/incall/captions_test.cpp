// The captions overlay's texts, bar fill and rebuild rule.

#include "screens/incall/captions/overlay.hpp"

#include <gtest/gtest.h>

#include "../../english_catalog.hpp"

namespace quon_call_ui::active::captions {
namespace {

using Kind = CaptionStatus::Kind;

// Built on the first call and kept for the whole run, so the returned reference stays valid in
// every test.
const CaptionTexts& english() {
  static const CaptionTexts texts = incall_texts(testing::english_catalog()).captions;
  return texts;
}

// Fills in the status alone. Tests that need lines, a pause or a job set those fields on the
// result.
TranscriptView with(Kind kind, std::string text = {}, std::uint8_t percent = 0) {
  TranscriptView t;
  t.status.kind = kind;
  t.status.text = std::move(text);
  t.status.percent = percent;
  return t;
}

TEST(CaptionsOverlay, StatusTexts) {
  struct Case {
    TranscriptView t;
    const char* text;
  };
  // One transcript line is enough to silence the listening notice: the same status gives a text
  // without lines and an empty string with them.
  TranscriptView listening_with_lines = with(Kind::Listening);
  listening_with_lines.lines.push_back({"hi", 1, 0.0, 0});
  const Case cases[] = {
      {with(Kind::Off), ""},
      {with(Kind::Loading, {}, 40), "captions: loading model\xE2\x80\xA6 40%"},
      {with(Kind::Listening), "captions: listening\xE2\x80\xA6"},
      {listening_with_lines, ""},
      {with(Kind::Failed, "no model"), "captions failed: no model"},
      {with(Kind::Unavailable), "captions are not available here"},
      {with(Kind::PermissionNeeded), "captions need speech-recognition permission"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.t, english()), c.text);
}

TEST(CaptionsOverlay, ProgressTextsAndFill) {
  struct Case {
    // The percent is a byte and can exceed 100. The text prints it as it is, while the fill stops
    // at full: 101 reads 101% and fills 1.0.
    std::uint8_t kind, percent;
    // Null means that there is no job to describe, as for kind 255.
    std::optional<std::string> text;
    float fill;
  };
  // The fill is the percent over 100, held between 0.02 and 1.0: 0 and 1 both give 0.02, 55 gives
  // 0.55 and 255 gives 1.0. Kind 2 ignores the percent, so 37 still fills the bar and its text has
  // no number.
  const Case cases[] = {
      {0, 0, "fetching the transcription model\xE2\x80\xA6 0%", 0.02F},
      {0, 1, "fetching the transcription model\xE2\x80\xA6 1%", 0.02F},
      {1, 55, "transcribing the recording\xE2\x80\xA6 55%", 0.55F},
      {0, 100, "fetching the transcription model\xE2\x80\xA6 100%", 1.0F},
      {1, 101, "transcribing the recording\xE2\x80\xA6 101%", 1.0F},
      {0, 255, "fetching the transcription model\xE2\x80\xA6 255%", 1.0F},
      {2, 37, "summarizing\xE2\x80\xA6", 1.0F},
      {255, 0, std::nullopt, 0.02F},
  };
  for (const Case& c : cases) {
    TranscriptView t;
    t.progress_kind = c.kind;
    t.progress_percent = c.percent;
    EXPECT_EQ(progress_text(t, english()), c.text) << int(c.kind) << " " << int(c.percent);
    // Without a text the fill is not compared, so the 0.02 in the last row is not checked.
    if (c.text) {
      EXPECT_FLOAT_EQ(progress_fill(t), c.fill) << int(c.kind) << " " << int(c.percent);
    }
  }
}

TEST(CaptionsOverlay, PillAndRebuildRules) {
  TranscriptView failed = with(Kind::Failed, "x");
  EXPECT_TRUE(status_pill_shown(failed, english()));
  failed.paused = true;
  EXPECT_FALSE(status_pill_shown(failed, english())) << "paused";
  // Listening without lines has a status text of its own, so an empty text cannot be what hides
  // the pill here.
  TranscriptView job = with(Kind::Listening);
  job.progress_kind = 1;
  EXPECT_FALSE(status_pill_shown(job, english())) << "a job hides the pill";

  TranscriptView summary = with(Kind::Off);
  summary.progress_kind = 2;
  // The copies differ in the percent alone, so the result depends on whether the job's kind shows
  // it. Kind 2 does not, while for kind 0 below the step from 0 to 3 changes the text.
  TranscriptView summary_other_percent = summary;
  summary_other_percent.progress_percent = 50;
  EXPECT_FALSE(transcript_differs(summary, summary_other_percent)) << "the summary shows no percent";
  TranscriptView download = summary;
  download.progress_kind = 0;
  TranscriptView download_on = download;
  download_on.progress_percent = 3;
  EXPECT_TRUE(transcript_differs(download, download_on));
  EXPECT_TRUE(transcript_differs(with(Kind::Failed, "a"), with(Kind::Failed, "b")));
  EXPECT_TRUE(transcript_differs(with(Kind::Loading, {}, 1), with(Kind::Loading, {}, 2)));
  // Two views built separately with equal content count as the same, so no rebuild follows.
  EXPECT_FALSE(transcript_differs(with(Kind::Listening), with(Kind::Listening)));
}

}  // namespace
}  // namespace quon_call_ui::active::captions
