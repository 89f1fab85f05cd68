/*
 * Checks the trace switch, the threshold for slow stages and the clock marks by comparing captured
 * log lines. The switch outlives a single test, so the fixture turns it off again and each test
 * first shows that nothing is logged until it is on.
 */
#include "vorla_framework/media/runtime/core/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/log.hpp"
#include "base/testing/log_capture.hpp"

namespace vorla_framework::media::runtime::core::trace {
namespace {

class TraceLines : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a later test starts with tracing off.
  ~TraceLines() override { set_enabled(false); }
  std::vector<std::string> lines() const { return capture_.lines(); }

  base::testing::LogCapture capture_{{"vorla_framework::media::runtime::core::trace"}};
};

TEST(TraceSwitch, OnlyExactlyOne) {
  EXPECT_TRUE(switch_from_env("1"));
  for (const char* v : {"1 ", " 1", "true", "yes", "0", "", "11"}) EXPECT_FALSE(switch_from_env(v)) << v;
  EXPECT_FALSE(switch_from_env(nullptr));
}

TEST_F(TraceLines, StageLinesAboveFiftyMilliseconds) {
  report_stage("encode", 75.4);
  EXPECT_TRUE(lines().empty());  // switch off
  set_enabled(true);
  // Exactly 50.0 stays silent: the limit is exclusive. Reported times round to the nearest
  // millisecond, 75.4 to 75 and 50.6 to 51.
  report_stage("capture", 50.0);
  report_stage("encode", 75.4);
  report_stage("preprocess", 50.6);
  EXPECT_EQ(lines(), (std::vector<std::string>{"warning [trace] encode took 75ms", "warning [trace] preprocess took 51ms"}));

  const int v = time_stage("open_encoder", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return 7;
  });
  EXPECT_EQ(v, 7);
  ASSERT_EQ(lines().size(), 3u);
  // The measured time varies, so only the start of the line is compared.
  EXPECT_EQ(lines()[2].rfind("warning [trace] open_encoder took ", 0), 0u) << lines()[2];
}

TEST_F(TraceLines, MarkWritesTheClock) {
  mark("off");
  set_enabled(true);
  mark("connect");
  ASSERT_EQ(lines().size(), 1u);
  const std::string l = lines()[0];
  EXPECT_EQ(l.rfind("warning [trace] connect @ ", 0), 0u) << l;
  EXPECT_EQ(l.substr(l.size() - 2), "ms");
  EXPECT_EQ(l.find('.'), std::string::npos);  // no decimal places
}

}  // namespace
}  // namespace vorla_framework::media::runtime::core::trace
