// The remote video receive rules on a fake clock: the playout clock, the
// keyframe batcher, the pending-queue governor, the submission budget, the
// stall timeout and the safety cap.

#include <gtest/gtest.h>

#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"

namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout {
namespace {

std::deque<DecodedPicture> pictures(std::initializer_list<std::int64_t> pts, std::uint32_t w = 1280,
                                    std::uint32_t h = 720) {
  std::deque<DecodedPicture> q;
  for (auto p : pts) q.push_back({p, w, h, std::nullopt});
  return q;
}

TEST(RemoteVideoPlayout, FirstAnchoringWaitsForDepthAndInFlight) {
  struct Case {
    const char* what;
    std::initializer_list<std::int64_t> queue;
    std::uint64_t in_flight;
    std::uint64_t second_attempt_after_us;  // after a first attempt at 0
    std::optional<std::int64_t> presented;
  };
  const Case cases[] = {
      {"two queued, nothing in flight: at once", {0, 33}, 0, 0, 0},
      {"one queued: below the target", {0}, 0, 300'000, std::nullopt},
      {"in flight: waits", {0, 33}, 1, 249'999, std::nullopt},
      {"in flight: 250 ms after the first attempt", {0, 33}, 1, 250'000, 0},
  };
  for (const Case& c : cases) {
    auto q = pictures(c.queue);
    PlayoutClock clock;
    Due due = schedule_due(q, clock, 1'000'000, 2, c.in_flight, std::nullopt);
    if (!due.picture) due = schedule_due(q, clock, 1'000'000 + c.second_attempt_after_us, 2, c.in_flight, std::nullopt);
    ASSERT_EQ(due.picture.has_value(), c.presented.has_value()) << c.what;
    if (c.presented) {
      EXPECT_EQ(due.picture->pts_ms, *c.presented) << c.what;
      EXPECT_TRUE(clock.anchored && clock.presented) << c.what;
    }
  }
}

TEST(RemoteVideoPlayout, DuePicturesCollapseIntoTheNewest) {
  auto q = pictures({0, 33, 66, 100});
  PlayoutClock clock{true, 0, 1'000'000, false, 0, std::nullopt};
  const Due due = schedule_due(q, clock, 1'070'000, 2, 0, std::nullopt);
  ASSERT_TRUE(due.picture);
  EXPECT_EQ(due.picture->pts_ms, 66);
  EXPECT_EQ(due.dropped, 2u);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(clock.last_presented_ms, 66);
  // The next picture is not due yet; it is due at its own time.
  EXPECT_FALSE(schedule_due(q, clock, 1'099'999, 2, 0, std::nullopt).picture);
  EXPECT_EQ(schedule_due(q, clock, 1'100'000, 2, 0, std::nullopt).picture->pts_ms, 100);
}

TEST(RemoteVideoPlayout, ReanchorsWhenLateOrBackwards) {
  struct Case {
    const char* what;
    PlayoutClock clock;
    std::uint64_t now;
    std::optional<std::int64_t> latest;
    std::int64_t anchor_media;
    std::uint64_t anchor_wall;
  };
  const Case cases[] = {
      // Front due at 1.0 s, now 1.2 s: more than 100 ms late. The anchor is
      // the picture target (2) places before the newest, set back by the lag
      // behind the newest received packet (1200 − 1100 ms).
      {"late", {true, 0, 0, true, 900, std::nullopt}, 1'200'000, 1200, 1066, 1'100'000},
      {"late, lag capped at 2 s", {true, 0, 0, true, 900, std::nullopt}, 5'000'000, 9000, 1066, 3'000'000},
      {"backwards", {true, 5000, 0, true, 5000, std::nullopt}, 10'000, std::nullopt, 1066, 10'000},
  };
  for (const Case& c : cases) {
    auto q = pictures({1000, 1033, 1066, 1100});
    PlayoutClock clock = c.clock;
    schedule_due(q, clock, c.now, 2, 0, c.latest);
    EXPECT_EQ(clock.anchor_media_ms, c.anchor_media) << c.what;
    EXPECT_EQ(clock.anchor_wall_us, c.anchor_wall) << c.what;
    EXPECT_TRUE(clock.presented) << c.what;
  }
}

// Pictures arrive `lead` before they are due, one every 33 ms from 1 s on,
// on a clock anchored with media 0 at 1 s (30 fps, target 2: a slack of
// one and a half intervals, 49,999 us, and a live-edge lead of one, 33,333
// us); one picture may arrive with another lead. Each row gives the picture
// whose arrival moves the clock, if any, and by how much.
TEST(RemoteVideoPlayout, AClockAnchoredFarBehindMovesToTheLiveEdgeAfterASecondOfEarlyPictures) {
  struct Case {
    const char* what;
    std::uint64_t lead;
    std::size_t other_at;
    std::uint64_t other_lead;
    bool anchored;
    std::optional<std::pair<std::size_t, std::uint64_t>> moved;  // at which picture, by how much
  };
  const Case cases[] = {
      // 31 * 33 ms = 1.023 s after the watch began with the first picture.
      {"50 ms early throughout", 50'000, 0, 50'000, true, std::pair{31, 16'667}},
      {"within the slack", 49'999, 0, 49'999, true, std::nullopt},
      {"the least early picture sets the move", 150'000, 10, 60'000, true, std::pair{31, 26'667}},
      // The watch begins again with picture 21.
      {"one picture within the slack restarts the watch", 100'000, 20, 10'000, true, std::pair{52, 66'667}},
      {"clock not anchored", 100'000, 0, 100'000, false, std::nullopt},
  };
  for (const Case& c : cases) {
    PlayoutClock clock{c.anchored, 0, 1'000'000, true, 0, std::nullopt};
    EarlyWatch watch;
    std::optional<std::pair<std::size_t, std::uint64_t>> moved;
    for (std::size_t i = 0; i < 80 && !moved; ++i) {
      const std::int64_t pts = static_cast<std::int64_t>(i) * 33;
      const std::uint64_t lead = i == c.other_at ? c.other_lead : c.lead;
      const auto by = watch_early(watch, clock, pts, 1'000'000 + static_cast<std::uint64_t>(pts) * 1000 - lead, 2, 30);
      if (by) moved = std::pair{i, *by};
    }
    EXPECT_EQ(moved, c.moved) << c.what;
  }
}

TEST(RemoteVideoPlayout, LargePicturesDeepenTargetAndThreshold) {
  EXPECT_EQ(target_depth({}), 2u);
  EXPECT_EQ(backlog_threshold({}), 4u);
  EXPECT_EQ(target_depth(pictures({0}, 1920, 1080)), 2u);
  EXPECT_EQ(target_depth(pictures({0}, 3840, 2160)), 3u);
  EXPECT_EQ(backlog_threshold(pictures({0}, 3840, 2160)), 5u);
}

VideoPacket packet(std::int64_t pts, bool key) { return {nullptr, pts, key, 5, 30}; }

std::vector<std::int64_t> pts_of(const std::vector<VideoPacket>& v) {
  std::vector<std::int64_t> out;
  for (const auto& p : v) out.push_back(p.pts);
  return out;
}

TEST(RemoteVideoPlayout, BatcherGroupsAKeyFrameAndOrders) {
  KeyframeBatcher b;
  EXPECT_TRUE(b.push(packet(200, true), 0).empty());
  EXPECT_TRUE(b.push(packet(166, false), 5'000).empty());  // joins the open batch
  EXPECT_TRUE(b.push(packet(200, false), 6'000).empty());
  EXPECT_TRUE(b.poll(11'999).empty());
  EXPECT_EQ(pts_of(b.poll(12'000)), (std::vector<std::int64_t>{166, 200, 200}));
  EXPECT_TRUE(b.empty());
  // Outside a batch delta frames pass one by one; an older one is dropped.
  EXPECT_EQ(pts_of(b.push(packet(233, false), 20'000)), (std::vector<std::int64_t>{233}));
  EXPECT_TRUE(b.push(packet(210, false), 21'000).empty());
  EXPECT_EQ(b.take_dropped(), 1u) << "the older delta frame is counted";
  EXPECT_EQ(b.take_dropped(), 0u);
  // A key frame is always accepted, even when older.
  EXPECT_TRUE(b.push(packet(100, true), 30'000).empty());
  EXPECT_EQ(pts_of(b.push(packet(101, false), 43'000)), (std::vector<std::int64_t>{100, 101}));
}

TEST(RemoteVideoPlayout, PendingGovernor) {
  // 300 pending: the 60 oldest go at once.
  std::deque<VideoPacket> many;
  for (int i = 0; i < 300; ++i) many.push_back(packet(i, i == 0));
  std::optional<std::uint64_t> timer;
  EXPECT_EQ(govern_pending(many, timer, 0), 60u);
  EXPECT_EQ(many.size(), 240u);
  EXPECT_EQ(many.front().pts, 60);

  // 9 pending for 1.25 s: restart at the newest key frame.
  std::deque<VideoPacket> q;
  for (int i = 0; i < 9; ++i) q.push_back(packet(i, i == 2 || i == 5));
  timer.reset();
  EXPECT_EQ(govern_pending(q, timer, 1'000), 0u);
  EXPECT_EQ(govern_pending(q, timer, 1'250'999), 0u);
  EXPECT_EQ(govern_pending(q, timer, 1'251'000), 5u);
  EXPECT_TRUE(q.front().key);
  EXPECT_EQ(q.front().pts, 5);
  EXPECT_FALSE(timer);

  // Dropping below 9 stops the timer; the wait starts again.
  std::deque<VideoPacket> small;
  for (int i = 0; i < 8; ++i) small.push_back(packet(i, i == 4));
  timer = 0;
  EXPECT_EQ(govern_pending(small, timer, 5'000'000), 0u);
  EXPECT_FALSE(timer);
}

TEST(RemoteVideoPlayout, StallTimeoutBudgetAndSafetyCap) {
  const std::pair<std::uint8_t, std::uint64_t> stalls[] = {
      {15, 1'999'980}, {10, 2'000'000}, {60, 500'000}, {120, 500'000}, {0, 2'000'000}};
  for (auto [rate, us] : stalls) EXPECT_EQ(stall_timeout_us(rate), us) << int(rate);

  struct Budget {
    bool anchored;
    std::size_t playout, target;
    std::uint64_t outstanding;
    std::size_t pending, out;
  };
  const Budget budgets[] = {
      {true, 0, 2, 0, 10, 4},   // empty queue: a burst of 4
      {true, 1, 2, 1, 10, 2},   // 4 − 2 in the pipe
      {true, 2, 2, 0, 10, 1},   // at target: one at a time
      {true, 3, 2, 1, 10, 0},   // 4 queued or in flight
      {true, 0, 2, 0, 0, 0},    // nothing pending
      {false, 0, 2, 3, 10, 5},  // filling: up to 8 in flight
      {false, 0, 2, 9, 10, 0},
  };
  for (const Budget& b : budgets) {
    EXPECT_EQ(submission_budget(b.anchored, b.playout, b.target, b.outstanding, b.pending), b.out)
        << b.anchored << " " << b.playout << " " << b.outstanding;
  }

  auto anchored = pictures({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(apply_safety_cap(anchored, true), 2u);
  EXPECT_EQ(anchored.back().pts_ms, 4);  // future pictures shed
  auto filling = pictures({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(apply_safety_cap(filling, false), 2u);
  EXPECT_EQ(filling.front().pts_ms, 3);  // oldest shed
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote::pipeline::video::playout
