#include "ecs/change_journal.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ecs::ChangeJournal;
using ecs::Tick;

std::vector<uint32_t> rows_of(const ChangeJournal& j) { return {j.rows().begin(), j.rows().end()}; }

TEST(ChangeJournal, KeepsRowsInRunsOfOneTick) {
  ChangeJournal j;
  j.want(5);
  j.resize(64);  // 8 rows
  j.log(3, 10);
  j.log(1, 10);
  j.log(3, 12);
  EXPECT_EQ(rows_of(j), (std::vector<uint32_t>{3, 1, 3}));
  ASSERT_EQ(j.runs().size(), 2u);
  EXPECT_EQ(j.runs()[1].start, 2u);
  EXPECT_EQ(j.runs()[1].tick, 12u);
  EXPECT_TRUE(j.covers(5, 20)) << "nothing was dropped since the reader at 5 asked";
  EXPECT_FALSE(j.covers(4, 20)) << "writes before the request are not logged";
}

// Once it overflows, the journal covers a reader only when none of the
// writes it dropped is a change for that reader.
TEST(ChangeJournal, OverflowKeepsTheNewestDroppedTick) {
  struct Case {
    const char* what;
    Tick last_run;
    bool covered;
  };
  // Writes at 100..108 into room for 8 rows; the ninth empties it.
  const Case cases[] = {
      {"reader older than the drop", 99, false},
      {"reader between the dropped ticks", 104, false},
      {"reader at the newest dropped tick", 108, true},
      {"reader after it", 109, true},
  };
  for (const Case& c : cases) {
    ChangeJournal j;
    j.want(90);
    j.resize(64);
    for (Tick t = 100; t <= 108; ++t) j.log(t - 100, t);
    EXPECT_TRUE(j.rows().empty()) << c.what;
    EXPECT_EQ(j.covers(c.last_run, 120), c.covered) << c.what;
    j.log(5, 110);
    EXPECT_EQ(rows_of(j), std::vector<uint32_t>{5}) << c.what << ": logs again after the drop";
    EXPECT_EQ(j.covers(c.last_run, 120), c.covered) << c.what;
  }
}

TEST(ChangeJournal, WritesAtTheDroppedTickNeedNoEntry) {
  ChangeJournal j;
  j.want(1);
  j.resize(16);  // 2 rows
  j.log(0, 7);
  j.log(1, 7);
  j.log(2, 7);  // full: dropped up to 7
  j.log(3, 7);
  EXPECT_TRUE(j.rows().empty()) << "a row written at the base tick is no change for a covered reader";
  EXPECT_TRUE(j.covers(7, 9));
  EXPECT_FALSE(j.covers(6, 9));
}

TEST(ChangeJournal, TooManyRunsOverflowAcrossTheWrap) {
  ChangeJournal j;
  j.want(0xFFFFFFE0u);
  j.resize(1 << 16);  // 8192 rows, 256 runs
  const Tick first = 0xFFFFFFF0u;
  for (Tick i = 0; i <= 256; ++i) j.log(0, first + i);  // 257 ticks, wrapping past 0
  EXPECT_TRUE(j.rows().empty());
  EXPECT_TRUE(j.covers(first + 256, first + 300)) << "the base is the newest tick, judged across the wrap";
  EXPECT_FALSE(j.covers(first + 255, first + 300));
}

// Until a reader asks for it nothing is logged; the writes before the
// request are covered only for runs after the asking one, so that run and
// older readers scan.
TEST(ChangeJournal, LogsOnlyOnceAReaderWantsIt) {
  ChangeJournal j;
  j.resize(64);
  j.log(1, 30);
  j.log(2, 31);
  EXPECT_TRUE(j.rows().empty());
  EXPECT_FALSE(j.covers(30, 40));
  j.want(40);
  EXPECT_FALSE(j.covers(31, 40)) << "writes went unlogged before the reader at 40 asked";
  EXPECT_TRUE(j.covers(40, 50)) << "its next run is covered, before any write too";
  j.log(3, 42);
  EXPECT_EQ(rows_of(j), std::vector<uint32_t>{3});
  EXPECT_TRUE(j.covers(40, 50));
  EXPECT_FALSE(j.covers(39, 50));
  j.want(45);  // a later reader's request changes nothing
  EXPECT_TRUE(j.covers(40, 50));
}

// Readers running side by side draw their ticks in any order: one that
// started before the asking reader is not covered by the asker's base.
TEST(ChangeJournal, AReaderOlderThanTheAskingOneScans) {
  ChangeJournal j;
  j.resize(64);
  j.log(1, 30);  // unlogged: nobody asked yet
  j.want(45);    // a reader at 45 asks first
  EXPECT_FALSE(j.covers(20, 40)) << "the write at 30 is a change for the reader at 40";
  EXPECT_FALSE(j.covers(20, 45));
  EXPECT_TRUE(j.covers(45, 50));
}

TEST(ChangeJournal, ResetAndDisable) {
  ChangeJournal j;
  j.want(40);
  j.resize(64);
  j.log(1, 50);
  j.reset(60);
  EXPECT_TRUE(j.rows().empty());
  EXPECT_FALSE(j.covers(59, 70));
  EXPECT_TRUE(j.covers(60, 70));
  j.disable();
  j.log(1, 65);
  EXPECT_TRUE(j.rows().empty());
  EXPECT_FALSE(j.covers(60, 70)) << "a disabled journal covers no reader";
}

}  // namespace
