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

// Grown buffer goes back a frame per calm spell, to the first size.
TEST(PulseStreamBuffer, ACalmSpellGivesAFrameBackDownToTheFirstSize) {
  struct Case {
    std::uint32_t target_ms;
    std::uint64_t calm_ms;
    std::uint32_t spell_ms, to;
  } cases[] = {
      {25, 3999, PLAYBACK_CALM_MS, 25}, {25, 4000, PLAYBACK_CALM_MS, PLAYBACK_TARGET_MS},
      {60, 4000, PLAYBACK_CALM_MS, 50}, {20, 9000, PLAYBACK_CALM_MS, PLAYBACK_TARGET_MS},
      {PLAYBACK_TARGET_MS, 60000, PLAYBACK_CALM_MS, PLAYBACK_TARGET_MS},
      {35, 7999, 8000, 35}, {35, 8000, 8000, 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playback_target_after_calm(c.target_ms, c.calm_ms, c.spell_ms), c.to)
        << c.target_ms << " ms calm " << c.calm_ms << " of " << c.spell_ms << " ms";
  }
}

// A give-back followed by an underrun within two spells came too early: the
// next spell is twice as long, up to the longest.
TEST(PulseStreamBuffer, AnUnderrunSoonAfterAGiveBackLengthensTheCalmSpell) {
  struct Case {
    std::uint32_t spell_ms;
    std::optional<std::uint64_t> since_give_back_ms;
    std::uint32_t to;
  } cases[] = {
      {4000, std::nullopt, 4000}, {4000, 100, 8000}, {4000, 7999, 8000}, {4000, 8000, 4000},
      {32000, 0, PLAYBACK_MAX_CALM_MS}, {PLAYBACK_MAX_CALM_MS, 0, PLAYBACK_MAX_CALM_MS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calm_spell_after_underrun(c.spell_ms, c.since_give_back_ms), c.to) << c.spell_ms << " ms";
  }
}

TEST(PulseStreamBuffer, CaptureAsksOneFragmentOfTheFramesGiven) {
  EXPECT_EQ(capture_buffer(8, 480), (StreamBuffer{SERVER_CHOICE, SERVER_CHOICE, SERVER_CHOICE, SERVER_CHOICE, 3840}));
  EXPECT_EQ(capture_buffer(4, 0).fragsize, 4u) << "at least one frame";
}

}  // namespace
}  // namespace vorla_framework::media::runtime::pulse
