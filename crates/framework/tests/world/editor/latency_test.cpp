// The text-input latency probe: its switch, how inputs fold into records,
// the commit and projection marks, and the one report per record.

#include "vorla_framework/world/editor/latency.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vorla_framework::world::editor {
namespace {

using namespace std::chrono_literals;

// The tests only need two distinct ids. The 7 reappears as entity=7 in the fields() text checked
// below.
const ecs::Entity EDITOR = ecs::Entity::from_bits(7);
const ecs::Entity OTHER = ecs::Entity::from_bits(8);

// Turns the probe on through its field. With enabled false, record_input leaves pending empty and
// the tests below would have no record to look at.
InputLatencyDiagnostics probe() {
  InputLatencyDiagnostics d;
  d.enabled = true;
  return d;
}

TEST(InputLatencySwitch, UnsetAndZeroAreOffEverythingElseIsOn) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value is compared as text, not parsed as a number: "0" is off while "00" is on.
  for (const Case c : {Case{nullptr, false}, Case{"0", false}, Case{"", true}, Case{"1", true}, Case{"yes", true},
                       Case{"00", true}}) {
    EXPECT_EQ(input_latency_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
  InputLatencyDiagnostics off;
  off.enabled = false;
  off.record_input(EDITOR, 1);
  EXPECT_TRUE(off.pending.empty());
  EXPECT_EQ(off.report_presented(EDITOR, 1, "editor"), std::nullopt);
}

TEST(InputLatency, KeysOfOneFrameBeforeTheCommitAreOneMeasurement) {
  InputLatencyDiagnostics d = probe();
  const auto t0 = LatencyClock::now();
  // The inputs arrive at 0, 1 and 2 ms, all in frame 10, and fold into one record that keeps the
  // first time. Both durations therefore count from t0: 4 and 6 ms, not 2 and 4.
  for (int i = 0; i < 3; ++i) d.record_input(EDITOR, 10, t0 + std::chrono::milliseconds(i));
  d.mark_committed(EDITOR, 10, t0 + 4ms);
  const auto report = d.report_presented(EDITOR, 10, "editor", t0 + 6ms);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sequence, 1U);
  EXPECT_EQ(report->inputs, 3U);
  EXPECT_EQ(report->presentation_frames, 0U);
  EXPECT_DOUBLE_EQ(*report->commit_ms, 4.0);
  EXPECT_DOUBLE_EQ(report->presentation_ms, 6.0);
  // A commit without projection reports the projection as absent.
  EXPECT_EQ(report->projected_frame, std::nullopt);
  EXPECT_EQ(report->projection_ms, std::nullopt);
  EXPECT_EQ(report->fields(),
            "sequence=1 inputs=3 view=editor entity=7 received_frame=10 committed_frame=10 projected_frame=none "
            "presented_frame=10 commit_ms=4 projection_ms=none presentation_ms=6 presentation_frames=0");
  // Reported once.
  EXPECT_EQ(d.report_presented(EDITOR, 11, "editor"), std::nullopt);
}

TEST(InputLatency, LaterInputsStartTheNextRecordAndReplaceAnUnreportedOne) {
  InputLatencyDiagnostics d = probe();
  d.record_input(EDITOR, 1);
  d.record_input(EDITOR, 2);  // a later frame: a new record
  // Each editor has one pending record, so the unreported one from frame 1 is replaced and its
  // sequence number is not reused.
  EXPECT_EQ(d.pending.at(EDITOR).sequence, 2U);
  d.mark_committed(EDITOR, 2);
  d.record_input(EDITOR, 2);  // same frame, but after the commit
  // The commit closed record 2 to further inputs. This one could not be part of that commit, so it
  // opens record 3 with a count of its own.
  EXPECT_EQ(d.pending.at(EDITOR).sequence, 3U);
  EXPECT_EQ(d.pending.at(EDITOR).inputs, 1U);
  d.record_input(OTHER, 2);  // records are per editor
  // Sequence numbers come from one counter shared by the editors, so the first record of OTHER is
  // number 4.
  EXPECT_EQ(d.pending.at(OTHER).sequence, 4U);
  const auto report = d.report_presented(EDITOR, 5, "editor");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sequence, 3U);
  // Presented in frame 5 minus received in frame 2 gives 3.
  EXPECT_EQ(report->presentation_frames, 3U);
}

TEST(InputLatency, TheLastCommitAndTheFirstProjectionCount) {
  InputLatencyDiagnostics d = probe();
  const auto t0 = LatencyClock::now();
  d.mark_committed(EDITOR, 1, t0);  // no record: ignored
  EXPECT_TRUE(d.pending.empty());
  d.record_input(EDITOR, 1, t0);
  d.mark_projected(EDITOR, 1, t0 + 1ms);
  // A second projection mark is ignored: frame 1 at 1 ms stays.
  d.mark_projected(EDITOR, 2, t0 + 2ms);
  d.mark_committed(EDITOR, 1, t0 + 1ms);
  // A second commit mark overwrites the first, so the report shows frame 2 at 3 ms.
  d.mark_committed(EDITOR, 2, t0 + 3ms);
  const auto report = d.report_presented(EDITOR, 2, "editor", t0 + 3ms);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->projected_frame, 1U);
  EXPECT_DOUBLE_EQ(*report->projection_ms, 1.0);
  EXPECT_EQ(report->committed_frame, 2U);
  EXPECT_DOUBLE_EQ(*report->commit_ms, 3.0);
}

}  // namespace
}  // namespace vorla_framework::world::editor
