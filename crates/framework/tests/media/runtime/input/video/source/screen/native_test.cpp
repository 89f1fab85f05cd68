/*
 * Tests how screen pictures are paced and how a session hands them out. Pacing is checked by
 * calling pace_frame on hand-built pacers that share a clock. The session tests need no real
 * capture: they push pictures into the sink themselves and poll the session on the same thread,
 * the two being joined by a bounded channel and one shared state.
 */
#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::input::video::source::screen::native {
namespace {

VideoFrame picture(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  // One packed plane at 4 bytes per pixel: a 4x2 picture takes 32 bytes with a stride of 16.
  f.data = cpu_frame_data({std::vector<std::uint8_t>(std::size_t(w) * h * 4, value)}, {std::size_t(w) * 4});
  f.captured = true;
  return f;
}

TEST(PaceFrame, DurationsFollowTheRateAndTimestampsNeverGoBack) {
  ScreenClock clock;
  ScreenFramePacer a;
  a.rate = 30;
  std::vector<std::uint64_t> durations;
  std::vector<std::int64_t> stamps;
  for (int i = 0; i < 4; ++i) {
    VideoFrame f;
    pace_frame(a, clock, f);
    durations.push_back(*f.duration_us);
    stamps.push_back(f.timestamp_us);
  }
  // Rounding must not add up: the starts fall at 0, 33333, 66666 and 100000, so the third duration
  // carries the extra microsecond.
  EXPECT_EQ(durations, (std::vector<std::uint64_t>{33333, 33333, 33334, 33333}));
  EXPECT_EQ(stamps[0], std::int64_t(std::max<std::uint64_t>(a.base_us, 1)));
  EXPECT_EQ(stamps[3] - stamps[0], 100000);
  // A later session on the same clock continues above the last timestamp.
  ScreenFramePacer b;
  b.rate = 30;
  b.base_set = true;
  // A base of 0 puts this pacer's own schedule behind the clock, so the clock's last timestamp has
  // to win.
  b.base_us = 0;
  VideoFrame f;
  pace_frame(b, clock, f);
  EXPECT_EQ(f.timestamp_us, stamps[3] + 33333);
  // 0 fps paces at 1 frame per second.
  ScreenFramePacer slow;
  slow.rate = 0;
  pace_frame(slow, clock, f);
  EXPECT_EQ(*f.duration_us, 1'000'000u);
}

struct SessionFixture {
  std::shared_ptr<ScreenClock> clock = std::make_shared<ScreenClock>();
  std::shared_ptr<ScreenSession::Shared> shared = std::make_shared<ScreenSession::Shared>();
  std::shared_ptr<VideoFrameSink> sink;
  std::unique_ptr<ScreenSession> session;
  SessionFixture() {
    auto [tx, rx] = output::video::bounded<VideoFrame>(SCREEN_QUEUE_FRAMES);
    // The sink is given rx too, so it must be made before rx is moved into the session.
    sink = make_screen_sink(tx, rx, shared);
    session = std::make_unique<ScreenSession>(nullptr, std::move(rx), shared, 30.0, clock);
  }
};

TEST(ScreenSession, RepeatsTheLastPictureAndKeepsTheNewestTwo) {
  SessionFixture f;
  EXPECT_TRUE(f.session->read_frames().empty());
  EXPECT_EQ(*f.session->frames_repeated(), 0u);
  f.sink->on_frame(picture(0, 10, 1));  // dropped, not counted
  for (std::uint8_t v = 1; v <= 3; ++v) f.sink->on_frame(picture(4, 2, v));
  EXPECT_EQ(*f.session->frames_delivered(), 3u);
  auto first = f.session->read_frames();
  auto second = f.session->read_frames();
  auto third = f.session->read_frames();
  ASSERT_EQ(first.size(), 1u);
  // The queue holds two, so picture 3 pushed out picture 1.
  EXPECT_EQ(first[0].plane(0)[0], 2);
  EXPECT_EQ(second[0].plane(0)[0], 3);
  EXPECT_EQ(third[0].plane(0)[0], 3);
  // The repeat shares the pixels of the last picture.
  EXPECT_EQ(third[0].plane(0).data(), second[0].plane(0).data());
  EXPECT_EQ(*f.session->frames_repeated(), 1u);
  EXPECT_GT(third[0].timestamp_us, second[0].timestamp_us);
  EXPECT_EQ(f.session->frame_rate(), 30.0);

  EXPECT_FALSE(f.session->has_failed());
  f.sink->on_error(MediaError::window_not_found(7));
  EXPECT_TRUE(f.session->has_failed());
  // A failed session still repeats its last picture.
  EXPECT_EQ(f.session->read_frames().size(), 1u);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::input::video::source::screen::native
