// Two quon-call-headless processes hear each other through the test
// service: A's synthetic microphone plays a 1 kHz tone with a click at every
// whole second of the steady clock; B's audio output is a recording device.
// B's recording must carry the tone at its frequency and about its level,
// and its clicks date the path from A's microphone to B's output. Then A
// switches its microphone off and B's output falls silent.
#include "call_fixture.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoClients, HearEachOtherThroughTheService) {
  const fs::path recording = dir_ / "b-output.f32";
  fs::create_directories(dir_);
  auto a = client("a", {"--synthetic-mic"});
  auto b = client("b", {"--synthetic-mic", "--record-output", recording.string()});
  std::size_t a_at = 0, b_at = 0;

  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  const auto joined = in_call(*b, &b_at);
  ASSERT_TRUE(joined) << b->transcript();
  ASSERT_TRUE(b->wait_prefix("tree 1 " + created->participant + ":3", WAIT, &b_at)) << b->transcript();

  // Wait for four seconds of tone at B (several clicks in it).
  const std::int64_t joined_ns = now_ns();
  Heard heard;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    heard = loudest_run(read_recording(recording), joined_ns);
    if (heard.samples.size() >= std::size_t(4 * RATE)) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(heard.samples.size(), std::size_t(4 * RATE))
      << "B heard " << heard.samples.size() / RATE << " s of A's tone\n"
      << a->transcript() << b->transcript();

  // Clicks date the path from A's microphone to B's output.
  auto [latencies_ns, near_click] = find_clicks(heard);
  ASSERT_GE(latencies_ns.size(), 3u) << "clicks heard in 4 s of tone";
  std::sort(latencies_ns.begin(), latencies_ns.end());
  const double median_ms = double(latencies_ns[latencies_ns.size() / 2]) / 1e6;
  std::printf("mouth-to-ear over %zu clicks: median %.1f ms, min %.1f ms, max %.1f ms\n", latencies_ns.size(),
              median_ms, double(latencies_ns.front()) / 1e6, double(latencies_ns.back()) / 1e6);
  // Loose: a wrong path (a lost click, a stuck buffer) shows as a figure
  // far from the others, not as a slow machine.
  EXPECT_LT(median_ms, 500.0);

  // The tone away from the clicks: its frequency by zero crossings, its level.
  std::size_t crossings = 0, counted = 0;
  double sum = 0;
  for (std::size_t n = 1; n < heard.samples.size(); ++n) {
    if (near_click[n] || near_click[n - 1]) continue;
    ++counted;
    sum += double(heard.samples[n]) * heard.samples[n];
    if (heard.samples[n - 1] < 0.0f && heard.samples[n] >= 0.0f) ++crossings;
  }
  ASSERT_GT(counted, std::size_t(RATE));
  const double frequency = double(crossings) * RATE / double(counted);
  const double level = std::sqrt(sum / double(counted));
  std::printf("tone: %.1f Hz, rms %.3f (sent %.3f)\n", frequency, level, 0.5 / std::sqrt(2.0));
  EXPECT_NEAR(frequency, 1000.0, 10.0);
  EXPECT_GT(level, 0.1);
  EXPECT_LT(level, 0.8);

  // A switches its microphone off: B's output falls silent and stays so.
  a->send("mic off");
  const std::int64_t off_ns = now_ns();
  std::vector<Block> after;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    after = read_recording(recording);
    if (!after.empty() && after.back().at_ns > off_ns + 3'000'000'000) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(after.empty());
  ASSERT_GT(after.back().at_ns, off_ns + 3'000'000'000) << "B's output stopped recording";
  std::int64_t silent_from = -1;
  for (const auto& blk : after) {
    if (blk.at_ns < off_ns) continue;
    if (rms(blk.samples) > 0.01) {
      silent_from = -1;
    } else if (silent_from < 0) {
      silent_from = blk.at_ns;
    }
  }
  ASSERT_GE(silent_from, 0) << "B still hears A";
  std::printf("silent %.1f ms after the switch\n", double(silent_from - off_ns) / 1e6);
  EXPECT_LT(silent_from - off_ns, 2'000'000'000);
}

}  // namespace
}  // namespace quon_call_engine::testing
