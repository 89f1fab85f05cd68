#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "vorla_framework/render/animation.hpp"
#include "vorla_framework/render/presentation.hpp"

namespace vorla_framework::render {
namespace {

using namespace std::chrono_literals;

class RecordingPacer final : public core::UpdatePacer {
 public:
  struct Entry {
    std::chrono::nanoseconds after;
    bool flag;
  };
  base::Result<void, core::SeamError> request(std::string_view key, std::chrono::nanoseconds after, bool flag) override {
    entries[std::string(key)] = {after, flag};
    return base::ok;
  }
  base::Result<void, core::SeamError> withdraw(std::string_view key) override {
    entries.erase(std::string(key));
    return base::ok;
  }
  std::map<std::string, Entry> entries;
};

TEST(ForwardRedraws, EachRequestOnce) {
  using presentation::forward_redraws;
  presentation::ForwardedRedraws fwd;
  struct Step {
    presentation::RedrawRequests current;
    std::vector<uint64_t> expected;
  };
  const Step steps[] = {
      {{{1, 10}, {2, 20}}, {1, 2}},  // two windows in one step
      {{{1, 10}, {2, 20}}, {}},      // same values: nothing
      {{{1, 11}, {2, 20}}, {1}},     // a new value
      {{{2, 20}}, {}},               // window 1's request gone: forgotten
      {{{1, 11}, {2, 20}}, {1}},     // back with the same value: forwarded again
  };
  int i = 0;
  for (const Step& s : steps) {
    std::vector<uint64_t> targets;
    forward_redraws(s.current, fwd, targets);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, s.expected) << "step " << i++;
  }
}

TEST(PresentationEdge, OnePostPerTransition) {
  presentation::PresentationEdge edge;
  const std::optional<bool> pending[] = {false, true, true, true, false, true, std::nullopt, true};
  const bool posts[] = {false, true, false, false, false, true, false, true};
  for (size_t i = 0; i < std::size(pending); ++i) EXPECT_EQ(edge.should_post(pending[i]), posts[i]) << i;
}

TEST(PresentationRetry, KeepsAFlaggedRequestWhilePending) {
  RecordingPacer pacer;
  ASSERT_TRUE(presentation::sync_presentation_retry(pacer, 2));
  ASSERT_EQ(pacer.entries.count(std::string(presentation::PRESENTATION_RETRY_PACING)), 1u);
  EXPECT_EQ(pacer.entries.begin()->second.after, 100ms);
  EXPECT_TRUE(pacer.entries.begin()->second.flag);
  ASSERT_TRUE(presentation::sync_presentation_retry(pacer, 0));
  EXPECT_TRUE(pacer.entries.empty());
  ASSERT_TRUE(presentation::sync_presentation_retry(pacer, 3));
  ASSERT_TRUE(presentation::sync_presentation_retry(pacer, std::nullopt));  // no metrics
  EXPECT_TRUE(pacer.entries.empty());
}

TEST(RenderOnlyUpdate, StandInReportsNotAvailable) {
  RecordingPacer pacer;
  pacer.entries[std::string(presentation::RENDER_ANIMATION_PACING)] = {1ms, false};
  auto target = presentation::unavailable_render_target();
  auto r = presentation::render_only_update({{1, 1}}, *target, pacer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::SeamError::NotAvailable);
  EXPECT_TRUE(pacer.entries.empty());  // no animation known to run: wake-up withdrawn
}

TEST(UvAnimation, CreateRefusesBadFrames) {
  EXPECT_FALSE(animation::ReactiveUvAnimation::create({}, std::nullopt));
  for (double d : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    animation::UvFrame f;
    f.duration_s = d;
    EXPECT_FALSE(animation::ReactiveUvAnimation::create({f}, std::nullopt)) << d;
  }
}

animation::RenderUvAnimation three_frames(std::optional<uint32_t> repeat, animation::Clock::time_point t0) {
  std::vector<animation::UvFrame> frames(3);
  for (int i = 0; i < 3; ++i) {
    frames[i].tx = float(i);
    frames[i].duration_s = 0.1;
  }
  return animation::RenderUvAnimation::start(*animation::ReactiveUvAnimation::create(frames, repeat), t0);
}

TEST(UvAnimation, PlaybackCases) {
  const auto t0 = animation::Clock::time_point{} + 1000s;
  struct Case {
    std::optional<uint32_t> repeat;
    int runs;
    uint32_t index;
    bool finished;
  };
  const Case cases[] = {
      {std::nullopt, 3, 0, false},  // wraps to frame 0
      {std::nullopt, 7, 1, false},
      {1, 2, 2, false},
      {1, 3, 2, true},  // stops on its last frame
      {1, 9, 2, true},
      {0, 3, 2, true},  // 0 acts as 1: checked at the end of a pass
      {2, 5, 2, false},
      {2, 6, 2, true},
  };
  for (const Case& c : cases) {
    auto a = three_frames(c.repeat, t0);
    auto now = t0;
    for (int i = 0; i < c.runs; ++i) {
      now += 100ms;
      a.advance(now);
    }
    EXPECT_EQ(a.index, c.index) << c.runs;
    EXPECT_EQ(a.finished, c.finished) << c.runs;
  }

  // A long pause advances exactly one frame, timing restarted from now.
  auto a = three_frames(std::nullopt, t0);
  a.advance(t0 + 10s);
  EXPECT_EQ(a.index, 1u);
  EXPECT_EQ(a.next_deadline, t0 + 10s + 100ms);
  a.advance(t0 + 10s + 50ms);  // before the deadline: nothing
  EXPECT_EQ(a.index, 1u);

  // completed_passes saturates.
  auto sat = three_frames(std::nullopt, t0);
  sat.completed_passes = std::numeric_limits<uint32_t>::max();
  sat.index = 2;
  sat.advance(t0 + 1s);
  EXPECT_EQ(sat.completed_passes, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(sat.index, 0u);
}

TEST(UvAnimation, ApplyFrameWritesOnlyDifferences) {
  animation::UvTransform t;
  animation::UvFrame f;
  EXPECT_FALSE(animation::apply_frame(t, f));
  f.tx = 0.5f;
  EXPECT_TRUE(animation::apply_frame(t, f));
  EXPECT_FALSE(animation::apply_frame(t, f));
  f.m00 = std::nanf("");
  EXPECT_TRUE(animation::apply_frame(t, f));
  EXPECT_TRUE(animation::apply_frame(t, f));  // NaN never equals
}

TEST(UvAnimation, WakeAtTheNearestDeadline) {
  const auto t0 = animation::Clock::time_point{} + 1000s;
  auto a = three_frames(std::nullopt, t0), b = three_frames(std::nullopt, t0 + 30ms);
  EXPECT_EQ(animation::animation_wake({&a, &b}, t0 + 20ms), 80ms);
  EXPECT_EQ(animation::animation_wake({&a}, t0 + 200ms), 1ns);  // overdue: at once
  a.finished = true;
  EXPECT_EQ(animation::animation_wake({&a}, t0), std::nullopt);
}

}  // namespace
}  // namespace vorla_framework::render
