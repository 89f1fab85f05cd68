// The settings' audio processor switches act on a running call. A's
// synthetic microphone plays loud and quiet tone bursts with pauses over a
// steady white-noise floor, through the shipped neural models; B records
// what it plays. A turns each processor off and on with the headless
// client's commands, as the microphone page's switches do, and B's
// recording shows each change: noise suppression takes the noise out of the
// pauses, automatic gain keeps the loud bursts under its ceiling. The echo
// canceller has no echo path between two headless clients, so its switch is
// checked at the stage: A's pipeline reports it bypassed, then running.
#include <csignal>

#include "call_fixture.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

// Block levels of B's output over a stretch of time: `floor` is the
// quarter-way level (the pauses fill half of every period), `loud` the
// nine-tenths level (the loud bursts fill a quarter).
struct Levels {
  double floor = 0, loud = 0;
};

Levels measure(const fs::path& path, std::int64_t from_ns, double seconds) {
  const std::int64_t to_ns = from_ns + std::int64_t(seconds * 1e9);
  std::vector<Block> blocks;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    blocks = read_recording(path);
    if (!blocks.empty() && blocks.back().at_ns > to_ns) break;
    std::this_thread::sleep_for(200ms);
  }
  std::vector<double> levels;
  for (const Block& b : blocks) {
    if (b.at_ns >= from_ns && b.at_ns < to_ns) levels.push_back(rms(b.samples));
  }
  if (levels.size() < std::size_t(seconds * 50)) return {};  // the recording stalled
  std::sort(levels.begin(), levels.end());
  return {levels[levels.size() / 4], levels[levels.size() * 9 / 10]};
}

double db(double level) { return 20.0 * std::log10(std::max(level, 1e-9)); }

// Waits until `text` has been logged `n` times.
bool logged(HeadlessClient& c, const std::string& text, std::size_t n) {
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    if (c.log_count(text) >= n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(TwoClients, EachAudioProcessorSwitchActsOnTheRunningCall) {
  // A client that died is reported by the waits below, not by a write to
  // its closed input ending this process.
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path b_out = dir_ / "b-output.f32";
  fs::create_directories(dir_);
  auto a = client("a", {"--synthetic-mic", "--bursts", "--mic-noise", "0.03"});
  auto b = client("b", {"--synthetic-mic", "--no-neural-audio", "--record-output", b_out.string()});
  std::size_t a_at = 0, b_at = 0;
  // The switches as they start: suppression and echo cancellation on, gain off.
  ASSERT_TRUE(a->wait_report("processing", {{"suppression", "on"}, {"gain", "off"}, {"echo", "on"}}, WAIT, &a_at))
      << a->transcript();
  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  ASSERT_TRUE(a->wait_log("noise suppression active (mode 2)", WAIT)) << a->log_text();
  ASSERT_TRUE(logged(*a, "noise suppression running", 1)) << a->log_text();

  // Each phase: a switch, the pipeline's report of it, a second for it to
  // reach B's output, then four seconds (two periods) measured.
  const auto phase = [&](const char* what, const std::string& command, const std::string& report, std::size_t n) {
    if (!command.empty()) a->send(command);
    EXPECT_TRUE(logged(*a, report, n)) << what << "\n" << a->log_text();
    std::this_thread::sleep_for(1s);
    const Levels l = measure(b_out, now_ns(), 4.0);
    std::printf("%-28s floor %6.1f dBFS, loud %6.1f dBFS\n", what, db(l.floor), db(l.loud));
    return l;
  };
  const Levels suppressed = phase("suppression on", "", "noise suppression running", 1);
  const Levels noisy = phase("suppression off", "suppression off", "noise suppression bypassed", 1);
  ASSERT_TRUE(a->wait_report("processing", {{"suppression", "off"}, {"gain", "off"}, {"echo", "on"}}, WAIT, &a_at))
      << a->transcript();
  const Levels gained = phase("suppression off, gain on", "gain on", "automatic gain running", 1);
  const Levels ungained = phase("suppression off, gain off", "gain off", "automatic gain bypassed", 2);
  const Levels resumed = phase("suppression on again", "suppression on", "noise suppression running", 2);

  // The noise floor (-35 dBFS RMS at the microphone) passes only while
  // suppression is off.
  ASSERT_GT(noisy.floor, 0.0) << "B's recording stalled";
  EXPECT_GT(db(noisy.floor), -41.0);
  EXPECT_GT(db(noisy.floor) - db(suppressed.floor), 10.0);
  EXPECT_GT(db(noisy.floor) - db(resumed.floor), 10.0);
  // The loud bursts (-9 dBFS RMS) stay under the gain's -15 dBFS ceiling
  // (plus the noise riding on them) only while it runs.
  EXPECT_GT(db(ungained.loud), -11.0);
  EXPECT_LT(db(gained.loud), -13.5);
  EXPECT_GT(db(ungained.loud) - db(gained.loud), 3.0);

  a->send("echo off");
  EXPECT_TRUE(logged(*a, "echo cancellation bypassed", 1)) << a->log_text();
  EXPECT_TRUE(a->wait_report("processing", {{"suppression", "on"}, {"gain", "off"}, {"echo", "off"}}, WAIT, &a_at))
      << a->transcript();
  a->send("echo on");
  EXPECT_TRUE(logged(*a, "echo cancellation running", 2)) << a->log_text();
  EXPECT_TRUE(a->wait_report("processing", {{"suppression", "on"}, {"gain", "off"}, {"echo", "on"}}, WAIT, &a_at))
      << a->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
