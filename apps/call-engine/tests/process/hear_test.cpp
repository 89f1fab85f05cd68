// Two quon-call-headless processes hear each other through the test
// service: A's synthetic microphone plays a 1 kHz tone with a click at every
// whole second of the steady clock; B's audio output is a recording device.
// B's recording must carry the tone at its frequency and about its level,
// and its clicks date the path from A's microphone to B's output. Then B
// speaks too (at 600 Hz) and A, recording as well, hears it while speaking;
// last A switches its microphone off and B's output falls silent. With a
// lossy relay, B's output conceals the gaps. The neural audio models are
// left without weights: they take a steady tone for noise.
#include "call_fixture.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

// Waits until `path` holds `seconds` of tone recorded after `from_ns`.
Heard wait_for_tone(const fs::path& path, std::int64_t from_ns, double seconds) {
  Heard heard;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    heard = loudest_run(read_recording(path), from_ns);
    if (heard.samples.size() >= std::size_t(seconds * RATE)) break;
    std::this_thread::sleep_for(200ms);
  }
  return heard;
}

// Checks a run of heard tone: its frequency, its level and its clicks;
// prints the figures.
void check_tone(const char* who, const Heard& heard, double tone_hz) {
  auto clicks = find_clicks(heard, tone_hz);
  float loudest = 0;
  for (float r : notch_residual(heard.samples, tone_hz)) loudest = std::max(loudest, std::abs(r));
  ASSERT_GE(clicks.latencies_ns.size(), 2u) << who << ": clicks in " << heard.samples.size() / RATE
                                            << " s of tone from " << heard.start_ns % 1'000'000'000
                                            << " ns past a second; loudest residual " << loudest;
  auto latencies = clicks.latencies_ns;
  std::sort(latencies.begin(), latencies.end());
  const double median_ms = double(latencies[latencies.size() / 2]) / 1e6;
  const Tone tone = measure_tone(heard, clicks);
  std::printf("%s: mouth-to-ear over %zu clicks: median %.1f ms (%.1f..%.1f); tone %.1f Hz, rms %.3f (sent %.3f)\n",
              who, latencies.size(), median_ms, double(latencies.front()) / 1e6, double(latencies.back()) / 1e6,
              tone.frequency_hz, tone.level, 0.5 / std::sqrt(2.0));
  // Loose: a wrong path (a lost click, a stuck buffer) shows as a figure
  // far off, not a slow machine.
  EXPECT_LT(median_ms, 500.0) << who;
  ASSERT_GT(tone.samples, std::size_t(RATE)) << who;
  EXPECT_NEAR(tone.frequency_hz, tone_hz, 10.0) << who;
  EXPECT_GT(tone.level, 0.1) << who;
  EXPECT_LT(tone.level, 0.8) << who;
}

TEST_F(TwoClients, HearEachOtherThroughTheService) {
  const fs::path a_out = dir_ / "a-output.f32", b_out = dir_ / "b-output.f32";
  fs::create_directories(dir_);
  // A speaks at 1 kHz, B at 600 Hz.
  auto a = client("a", {"--synthetic-mic", "--no-neural-audio", "--record-output", a_out.string()});
  auto b = client("b", {"--synthetic-mic", "--no-neural-audio", "--tone", "600", "--record-output", b_out.string()});
  std::size_t a_at = 0, b_at = 0;

  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  const auto joined = in_call(*b, &b_at);
  ASSERT_TRUE(joined) << b->transcript();
  ASSERT_TRUE(b->wait_report("tree", {{"local", "1"}, {"remotes", created->participant + ":3"}}, WAIT, &b_at))
      << b->transcript();

  // B hears A: four seconds of A's tone with its clicks.
  const Heard at_b = wait_for_tone(b_out, now_ns(), 4.0);
  ASSERT_GE(at_b.samples.size(), std::size_t(4 * RATE))
      << "B heard " << at_b.samples.size() / RATE << " s of A's tone\n"
      << a->transcript() << b->transcript();
  check_tone("A to B", at_b, 1000.0);

  // B switches its microphone on and A hears it while still speaking (A's
  // echo canceller has B's voice as its far end).
  b->send("mic on");
  const Heard at_a = wait_for_tone(a_out, now_ns(), 3.0);
  ASSERT_GE(at_a.samples.size(), std::size_t(3 * RATE)) << "A heard " << at_a.samples.size() / RATE << " s of B's tone";
  check_tone("B to A", at_a, 600.0);
  check_tone("A to B while B speaks", wait_for_tone(b_out, now_ns(), 3.0), 1000.0);

  // A switches its microphone off: B's output falls silent and stays so.
  a->send("mic off");
  const std::int64_t off_ns = now_ns();
  std::vector<Block> after;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    after = read_recording(b_out);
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
  std::printf("B silent %.1f ms after A's switch\n", double(silent_from - off_ns) / 1e6);
  EXPECT_LT(silent_from - off_ns, 2'000'000'000);
}

// The relay drops a tenth of the datagrams at random: B's jitter buffer
// conceals the gaps and its output keeps playing A's tone.
class LossyCall : public TwoClients {
 protected:
  double datagram_loss() const override { return 0.1; }
};

TEST_F(LossyCall, ConcealedLossNeverStallsTheOutput) {
  const fs::path b_out = dir_ / "b-output.f32";
  fs::create_directories(dir_);
  auto a = client("a", {"--synthetic-mic", "--no-neural-audio"});
  auto b = client("b", {"--synthetic-mic", "--no-neural-audio", "--record-output", b_out.string()});
  std::size_t a_at = 0, b_at = 0;
  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();

  // From the first loud block on, six seconds of B's output.
  std::vector<Block> blocks;
  std::int64_t first_loud = -1;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    blocks = read_recording(b_out);
    if (first_loud < 0) {
      for (const auto& blk : blocks) {
        if (rms(blk.samples) > 0.05) {
          first_loud = blk.at_ns;
          break;
        }
      }
    }
    if (first_loud >= 0 && blocks.back().at_ns > first_loud + 6'000'000'000) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(first_loud, 0) << "B never heard A";
  ASSERT_GT(blocks.back().at_ns, first_loud + 6'000'000'000);

  // Five seconds from the first 200 ms on: the quiet blocks are few and
  // never run long enough to be heard as a stall (concealment fades a long
  // gap, it does not cut the sound). That includes the second or so in which
  // a burst of late packets has raised the jitter buffer's target and the
  // next loss makes it wait for the deeper target: the wait is bridged with
  // concealment, not left as a block of silence.
  std::size_t total = 0, quiet = 0, run = 0, longest = 0;
  for (const auto& blk : blocks) {
    if (blk.at_ns < first_loud + 200'000'000 || blk.at_ns > first_loud + 5'200'000'000) continue;
    ++total;
    if (rms(blk.samples) < 0.05) {
      ++quiet;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  std::printf("at 10%% loss: %zu of %zu blocks quiet, the longest quiet run %zu blocks\n", quiet, total, longest);
  EXPECT_GE(total, 490u);
  EXPECT_LE(quiet, total / 20);
  EXPECT_LE(longest, 4u);
}

}  // namespace
}  // namespace quon_call_engine::testing
