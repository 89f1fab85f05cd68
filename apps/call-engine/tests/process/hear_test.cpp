// Two quon-call-headless processes hear each other through the test
// service: A's synthetic microphone plays a 1 kHz tone with a click at every
// whole second of the steady clock; B's audio output is a recording device.
// B's recording must carry the tone at its frequency and about its level,
// and its clicks date the path from A's microphone to B's output. Then A
// switches its microphone off and B's output falls silent.
#include <cmath>
#include <fstream>
#include <numbers>

#include "call_fixture.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t BLOCK = 480;  // frames per recorded block
constexpr double RATE = 48000.0;

struct Block {
  std::int64_t at_ns = 0;  // steady-clock time of the first frame
  std::vector<float> samples;
};

std::vector<Block> read_recording(const fs::path& path) {
  std::vector<Block> out;
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    Block b;
    b.samples.resize(BLOCK);
    if (!in.read(reinterpret_cast<char*>(&b.at_ns), sizeof b.at_ns)) break;
    if (!in.read(reinterpret_cast<char*>(b.samples.data()), std::streamsize(BLOCK * sizeof(float)))) break;
    out.push_back(std::move(b));
  }
  return out;
}

double rms(std::span<const float> s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the recording shows of the tone from `from_ns` on: the longest run
// of loud blocks, flattened.
struct Heard {
  std::int64_t start_ns = 0;
  std::vector<float> samples;
};
Heard loudest_run(const std::vector<Block>& blocks, std::int64_t from_ns) {
  Heard best, run;
  for (const auto& b : blocks) {
    if (b.at_ns < from_ns) continue;
    if (rms(b.samples) > 0.05) {
      if (run.samples.empty()) run.start_ns = b.at_ns;
      run.samples.insert(run.samples.end(), b.samples.begin(), b.samples.end());
    } else {
      if (run.samples.size() > best.samples.size()) best = run;
      run = {};
    }
  }
  return run.samples.size() > best.samples.size() ? run : best;
}

// Residual of a 1 kHz notch: a pure tone leaves almost nothing, a click a lot.
std::vector<float> notch_residual(const std::vector<float>& x) {
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * 1000.0 / RATE);
  std::vector<float> r(x.size(), 0.0f);
  for (std::size_t n = 2; n < x.size(); ++n) r[n] = float(x[n] - c * x[n - 1] + x[n - 2]);
  return r;
}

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

  // Clicks: the residual's loud stretches, each dated by its first sample.
  const auto residual = notch_residual(heard.samples);
  std::vector<std::int64_t> latencies_ns;
  std::size_t last_click = 0;
  std::vector<bool> near_click(heard.samples.size(), false);
  for (std::size_t n = 0; n < residual.size(); ++n) {
    if (std::abs(residual[n]) < 0.3f) continue;
    if (latencies_ns.empty() || n - last_click > std::size_t(RATE / 4)) {
      const std::int64_t at = heard.start_ns + std::int64_t(double(n) * 1e9 / RATE);
      latencies_ns.push_back(at % 1'000'000'000);
    }
    last_click = n;
    for (std::size_t k = n > 2400 ? n - 2400 : 0; k < std::min(residual.size(), n + 2400); ++k) near_click[k] = true;
  }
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
