// The video encoder's load control: the frame gate, the step tables and the
// window rules, driven by scripted encoder readings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../log_capture.hpp"
#include "quon_engine/features/call/util/adapt.hpp"

namespace quon_engine::features::call::util::adapt {
namespace {

TEST(VideoAdapt, FactorTablesClampTheirIndex) {
  const double fps[] = {1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 1.0 / 3.0};
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(fps_factor(i), fps[i]) << int(i);
  const double res[] = {1.0, 0.75, 0.5, 0.5};
  for (std::uint8_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(res_factor(i), res[i]) << int(i);
  EXPECT_EQ(GATE_THRESHOLD, 0.999999999);
}

TEST(VideoAdapt, GatePatternsHoldOverLongRuns) {
  struct Case {
    std::uint8_t step;
    std::string first;  // '1' encode, '0' drop
    int passed_of_3000;
  };
  const Case cases[] = {
      {0, "111111", 3000},
      {1, "011011", 2000},
      {2, "010101", 1500},
      {3, "001001", 1000},
  };
  for (const Case& c : cases) {
    LoadControl lc({1280, 720, 30}, 1);
    lc.set_steps(c.step, 0);
    std::string seen;
    int passed = 0;
    for (int i = 0; i < 3000; ++i) {
      const bool pass = lc.gate();
      passed += pass;
      if (i < 6) seen += pass ? '1' : '0';
    }
    EXPECT_EQ(seen, c.first) << int(c.step);
    EXPECT_EQ(passed, c.passed_of_3000) << int(c.step);
    if (c.step == 0) {
      EXPECT_EQ(lc.phase(), 0.0);
    }
  }
}

TEST(VideoAdapt, MissedFramesFromTheGapAtTheNominalRate) {
  struct Case {
    std::int64_t gap_us;
    std::uint32_t fps;
    std::uint32_t missed;
  };
  const Case cases[] = {
      {33'333, 30, 0},   {45'000, 30, 0},      {66'667, 30, 1}, {100'000, 30, 2}, {1'000'000, 30, 29},
      {66'667, 15, 0},   {133'333, 15, 1},     {0, 30, 0},      {-66'667, 30, 0}, {100'000, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(missed_frames(c.gap_us, c.fps), c.missed) << c.gap_us << " @ " << c.fps;
}

// A capture that keeps only its newest frame hands a late stage every n-th
// camera frame; the gate still thins the camera's rate, not the delivered one.
TEST(VideoAdapt, GateThinsTheCamerasRateWhenTheCaptureSkipsFrames) {
  struct Case {
    std::uint8_t step;
    int every;   // one camera frame in `every` reaches the stage
    int passed;  // of the 3000 camera frames of 100 s at 30 fps
  };
  // The first frame has no gap to read and meets the gate alone.
  const Case cases[] = {
      {0, 1, 3000}, {2, 1, 1500}, {3, 1, 1000},  // a punctual stage: the plain thinning
      {1, 2, 1499}, {2, 2, 1499}, {3, 2, 999},   // half the frames: the applied rate
      {3, 3, 999},  {2, 3, 999},  {3, 4, 749},   // the applied rate or fewer: all but the first
  };
  for (const Case& c : cases) {
    LoadControl lc({1280, 720, 30}, 1);
    lc.set_steps(c.step, 0);
    int passed = 0;
    for (int i = 0; i < 3000; i += c.every) passed += lc.gate_frame(std::int64_t{i} * 1'000'000 / 30);
    EXPECT_EQ(passed, c.passed) << int(c.step) << " every " << c.every;
  }
}

TEST(VideoAdapt, GateKeepsItsPhaseAcrossAStepChange) {
  LoadControl lc({1280, 720, 30}, 1);
  lc.set_steps(2, 0);
  EXPECT_FALSE(lc.gate());  // phase 0.5
  lc.set_steps(0, 0);
  EXPECT_TRUE(lc.gate());  // 1.5 -> 0.5
  EXPECT_DOUBLE_EQ(lc.phase(), 0.5);
}

TEST(VideoAdapt, ScaledSettings) {
  EXPECT_EQ(scaled({1280, 720, 30}, 1, 0), (Settings{1280, 720, 20}));
  EXPECT_EQ(scaled({1280, 720, 30}, 3, 1), (Settings{960, 540, 10}));
  EXPECT_EQ(scaled({1280, 720, 30}, 3, 2), (Settings{640, 360, 10}));
  EXPECT_EQ(scaled({1, 1, 2}, 3, 2), (Settings{2, 2, 1}));
  EXPECT_EQ(scaled({101, 55, 25}, 2, 1), (Settings{76, 40, 13}));  // 75.75 -> 76; 41.25 -> 41 -> 40; 12.5 -> 13
}

// One window of `ticks` encode-stage runs with one packet encode time.
std::optional<Settings> window(LoadControl& lc, std::uint32_t ticks, const std::optional<EncoderReading>& reading,
                               std::optional<std::uint32_t> encode_us) {
  lc.account(encode_us);
  std::optional<Settings> out;
  for (std::uint32_t i = 0; i < ticks; ++i) {
    auto r = lc.window_tick(reading);
    if (r) out = r;
  }
  return out;
}

EncoderReading shedding(std::uint64_t total) { return {EncoderLoad{total, 0, 0}, false}; }
EncoderReading calm() { return {EncoderLoad{0, 0, 0}, false}; }

TEST(VideoAdapt, OverloadStepsDownInThreesAndHealthComesBackInTens) {
  testing::LogCapture logs({"quon_engine::features::call::util::adapt"});
  LoadControl lc({1280, 720, 30}, 42);
  std::uint64_t shed = 0;
  const Settings down[] = {{1280, 720, 20}, {1280, 720, 15}, {1280, 720, 10}, {960, 540, 10}, {640, 360, 10}};
  for (const Settings& want : down) {
    for (int w = 0; w < 2; ++w) EXPECT_FALSE(window(lc, 30, shedding(shed += 5), 1000).has_value());
    EXPECT_EQ(window(lc, 30, shedding(shed += 5), 1000), want);
    shed = 0;  // the caller closed the encoder; the next one counts from 0
  }
  // At both limits further overload changes nothing.
  for (int w = 0; w < 3; ++w) EXPECT_FALSE(window(lc, 30, shedding(shed += 5), 1000).has_value());

  const Settings up[] = {{960, 540, 10}, {1280, 720, 10}, {1280, 720, 15}};
  for (const Settings& want : up) {
    for (int w = 0; w < 9; ++w) EXPECT_FALSE(window(lc, 30, calm(), 1000).has_value());
    EXPECT_EQ(window(lc, 30, calm(), 1000), want);
  }
  const auto info = logs.at("info");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info[0], "adaptive encode (SnowflakeId(42)): 1280x720@30 -> 1280x720@20 (queue=0 shed=5 held=1000us)");
}

TEST(VideoAdapt, WindowsThatBreakOrSkipTheCount) {
  // Overloaded, neither, overloaded, overloaded: no step (not consecutive).
  LoadControl lc({1280, 720, 30}, 1);
  EXPECT_FALSE(window(lc, 30, shedding(5), 1000));
  EXPECT_FALSE(window(lc, 30, calm(), 20'000));  // 20 ms of a 33 ms budget: neither
  EXPECT_FALSE(window(lc, 30, shedding(10), 1000));
  EXPECT_FALSE(window(lc, 30, shedding(15), 1000));
  EXPECT_EQ(lc.fps_step(), 0);
  // An idle window (no packet, no held change) leaves the count: one more steps.
  EXPECT_FALSE(window(lc, 30, shedding(15), std::nullopt));
  EXPECT_TRUE(window(lc, 30, shedding(20), 1000));
  EXPECT_EQ(lc.fps_step(), 1);
  // No encoder open: nothing is read.
  EXPECT_FALSE(window(lc, 30, std::nullopt, 1000));
}

TEST(VideoAdapt, TrustedHardwareIsNotSteppedUntilDistrusted) {
  testing::LogCapture logs({"quon_engine::features::call::util::adapt"});
  LoadControl lc({1280, 720, 30}, 1);
  std::uint64_t shed = 0;
  EncoderReading hw{EncoderLoad{0, 0, 0}, true};
  for (int w = 0; w < 2; ++w) {
    hw.load->shed_total = shed += 5;
    EXPECT_FALSE(window(lc, 30, hw, 1000));
  }
  EXPECT_FALSE(lc.treat_as_software());
  hw.load->shed_total = shed += 5;
  // The third bad window withdraws trust, and the counter already at 3 steps.
  EXPECT_EQ(window(lc, 30, hw, 1000), (Settings{1280, 720, 20}));
  EXPECT_TRUE(lc.treat_as_software());
  std::size_t distrust = 0;
  for (const auto& l : logs.at("info")) distrust += l.find("treating it as software") != std::string::npos;
  EXPECT_EQ(distrust, 1u);
}

TEST(VideoAdapt, SoftwareEncoderWithoutReportIsJudgedByEncodeTime) {
  // Comfortable encode times: nothing ever changes.
  LoadControl calm_lc({1280, 720, 30}, 1);
  for (int w = 0; w < 40; ++w) EXPECT_FALSE(window(calm_lc, 30, EncoderReading{}, 5'000));
  EXPECT_EQ(calm_lc.fps_step(), 0);
  EXPECT_EQ(calm_lc.res_step(), 0);
  // Over budget but below twice it (40 ms of 33 ms): three windows step once.
  LoadControl lc({1280, 720, 30}, 1);
  EXPECT_FALSE(window(lc, 30, EncoderReading{}, 40'000));
  EXPECT_FALSE(window(lc, 30, EncoderReading{}, 40'000));
  EXPECT_EQ(window(lc, 30, EncoderReading{}, 40'000), (Settings{1280, 720, 20}));
}

// A window of encode times, each accounted as one packet's.
std::optional<Settings> timed_window(LoadControl& lc, std::uint32_t ticks, const std::vector<std::uint32_t>& times_us) {
  for (std::uint32_t t : times_us) lc.account(t);
  return window(lc, ticks, EncoderReading{}, std::nullopt);
}

TEST(VideoAdapt, SoftwareEncoderStepsDownUnderSustainedOverloadAndBackAfterACalmSpell) {
  LoadControl lc({1280, 720, 30}, 1);
  // The window of the first open holds the stream start and the warm-up
  // (here three late frames averaging 107 ms, past twice the 33 ms budget):
  // it is not judged.
  lc.encoder_opened();
  EXPECT_FALSE(timed_window(lc, 30, {250'000, 40'000, 30'000}));
  EXPECT_EQ(lc.fps_step(), 0);
  // Sustained overload (40 ms of 33 ms): two windows, a reopen's window
  // that the count carries over, a third window steps.
  EXPECT_FALSE(timed_window(lc, 30, {40'000}));
  EXPECT_FALSE(timed_window(lc, 30, {40'000}));
  lc.encoder_opened();
  EXPECT_FALSE(timed_window(lc, 30, {400'000}));
  EXPECT_EQ(timed_window(lc, 30, {40'000}), (Settings{1280, 720, 20}));
  // The caller reopens at 20 fps; the start of that encoder (a 400 ms
  // first frame, saturated against the 50 ms budget) does not step again.
  lc.encoder_opened();
  EXPECT_FALSE(timed_window(lc, 30, {400'000, 5'000}));
  EXPECT_EQ(lc.fps_step(), 1);
  // Ten calm windows (5 ms, within half the budget) give the step back, one
  // step at a time: nine do not.
  for (int w = 0; w < 9; ++w) EXPECT_FALSE(timed_window(lc, 30, {5'000})) << w;
  EXPECT_EQ(timed_window(lc, 30, {5'000}), (Settings{1280, 720, 30}));
  // At the nominal settings further calm changes nothing.
  lc.encoder_opened();
  for (int w = 0; w < 12; ++w) EXPECT_FALSE(timed_window(lc, 30, {5'000})) << w;
  EXPECT_EQ(lc.applied(), (Settings{1280, 720, 30}));
}

TEST(VideoAdapt, SaturatedEncoderReachesASustainableStepInTheFirstWindow) {
  // 2160p60 whose frames take 60 ms each (3.6x its 16.7 ms budget): one
  // window (one second) steps as far as the measured cost needs.
  LoadControl lc({3840, 2160, 60}, 1);
  const auto s = window(lc, 60, EncoderReading{}, 60'000);
  ASSERT_TRUE(s.has_value());
  // 20 fps alone gives a 50 ms budget, still short; 2880x1620 costs 0.5625
  // of the measured 60 ms (33.75 ms), which fits.
  EXPECT_EQ(*s, (Settings{2880, 1620, 20}));
  // Hopeless load: both limits at once, and no further change.
  LoadControl worst({3840, 2160, 60}, 1);
  EXPECT_EQ(window(worst, 60, EncoderReading{}, 1'000'000), (Settings{1920, 1080, 20}));
  EXPECT_FALSE(window(worst, 60, EncoderReading{}, 1'000'000));
}

}  // namespace
}  // namespace quon_engine::features::call::util::adapt
