// The buffers the PulseAudio streams ask for, from the audio frame's size.
#include "vorla_framework/media/runtime/pulse/buffer.hpp"

#include <gtest/gtest.h>

namespace vorla_framework::media::runtime::pulse {
namespace {

constexpr std::uint32_t STEREO_F32_48K = 384;  // bytes per ms
constexpr std::uint32_t MONO_F32_48K = 192;

TEST(PulseStreamBuffer, PlaybackAsksItsTargetRefilledAQuarterFrameWithNoPrebuffer) {
  struct Case {
    std::uint32_t bytes_per_ms, target_ms, tlength, minreq;
  } cases[] = {
      {STEREO_F32_48K, PLAYBACK_TARGET_MS, 5760, 960},  // a frame and a half
      {MONO_F32_48K, 30, 5760, 480},
      {STEREO_F32_48K, 0, 3840, 960},      // below one frame: one frame
      {STEREO_F32_48K, 100, 23040, 960},   // above six frames: six
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes_per_ms << " bytes/ms, " << c.target_ms << " ms");
    const StreamBuffer b = playback_buffer(c.bytes_per_ms, c.target_ms);
    EXPECT_EQ(b, (StreamBuffer{SERVER_CHOICE, c.tlength, 0, c.minreq, SERVER_CHOICE}));
  }
}

TEST(PulseStreamBuffer, AnUnderrunAsksOneFrameMoreUpToSix) {
  const std::pair<std::uint32_t, std::uint32_t> steps[] = {
      {PLAYBACK_TARGET_MS, 25}, {20, 30}, {50, 60}, {55, 60}, {60, 60}, {90, 60}};
  for (const auto& [from, to] : steps) EXPECT_EQ(playback_target_after_underrun(from), to) << from << " ms";
}

// The server often reports a stall twice, the second a few milliseconds
// after the first step was granted: that one asks no second step.
TEST(PulseStreamBuffer, AnUnderrunWhileTheLastStepFillsAsksNothingMore) {
  struct Case {
    std::uint32_t target_ms;
    std::uint64_t since_step_ms;
    bool within;
  } cases[] = {
      {25, 0, true}, {25, 6, true}, {25, 24, true}, {25, 25, false}, {25, 5000, false}, {60, 59, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(underrun_within_last_step(c.target_ms, c.since_step_ms), c.within)
        << c.target_ms << " ms asked " << c.since_step_ms << " ms ago";
  }
}

TEST(PulseStreamBuffer, CaptureAsksOneFragmentOfTheFramesGiven) {
  EXPECT_EQ(capture_buffer(8, 480), (StreamBuffer{SERVER_CHOICE, SERVER_CHOICE, SERVER_CHOICE, SERVER_CHOICE, 3840}));
  EXPECT_EQ(capture_buffer(4, 0).fragsize, 4u) << "at least one frame";
}

}  // namespace
}  // namespace vorla_framework::media::runtime::pulse
