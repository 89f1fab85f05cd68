// Two quon-call-headless processes in a call through the PulseAudio server
// of scripts/test-env, with an acoustic echo at B: B's speaker sink is
// looped into B's microphone sink by module-loopback with a fixed delay
// (latency_msec) at -6 dB, as a loudspeaker is heard by a microphone. A
// speaks speech-like noise into its microphone; what comes back to A's ear
// is B's echo. B's canceller must take it down by 20 dB or more against the
// same call with B's echo cancellation switched off, whatever the loop's
// delay: the host reports only B's own stream latencies, the loop's delay
// is for the canceller to find. The neural stages are off.
// Run by hand, not in CI: it takes a minute of real-time audio, and the
// loops of 40-120 ms stop at a residual near -58 dBFS (21-23 dB below the
// echo; the longer loops get below it, 45-60 dB), too close to the 20 dB
// line for a loaded machine. That residual is not echo: at those loops the
// library's canceller puts out a steady broadband noise at -58 dBFS (most of
// it at 0.5-8 kHz), as loud in frames whose microphone is at -83 dBFS as in
// frames with echo; at the longer loops it does not.
#include <pulse/simple.h>

#include <csignal>
#include <random>

#include "call_fixture.hpp"
#include "pulse_call.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;
namespace pc = pulse_call;

// Plays speech-like noise (coloured noise under a syllable-rate envelope
// with pauses) into a sink until stopped.
class Talker {
 public:
  explicit Talker(const std::string& sink) : stream_(pc::open_stream(PA_STREAM_PLAYBACK, sink, "talker")) {
    if (stream_ != nullptr) thread_ = std::jthread([this] { play(); });
  }
  ~Talker() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  Talker(const Talker&) = delete;
  Talker& operator=(const Talker&) = delete;
  bool playing() const { return stream_ != nullptr; }

 private:
  void play() {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> block(BLOCK);
    std::uint64_t n = 0;
    float lp = 0.0f, bp = 0.0f;
    while (!stop_.load()) {
      for (float& v : block) {
        const double t = double(n++) / RATE;
        const double env = std::max(0.0, std::sin(2.0 * std::numbers::pi * 3.7 * t)) *
                           (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.45 * t));
        lp += 0.25f * (noise(rng) - lp);
        bp += 0.5f * (lp - bp);
        v = std::clamp(0.6f * float(env) * (lp - 0.5f * bp), -1.0f, 1.0f);
      }
      int error = 0;
      if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
    }
  }

  pa_simple* stream_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

// A module loaded for the test and unloaded with it.
class Module {
 public:
  explicit Module(const std::string& args) : index_(pc::run("pactl load-module " + args)) {}
  ~Module() {
    if (index_) (void)pc::run("pactl unload-module " + *index_ + " && echo ok");
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool loaded() const { return index_.has_value(); }

 private:
  std::optional<std::string> index_;
};

// The level (dBFS) of what an ear heard over [from, from + seconds).
double level_db(const pc::Ear& ear, std::int64_t from_ns, double seconds) {
  const std::int64_t to_ns = from_ns + std::int64_t(seconds * 1e9);
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    const auto blocks = ear.blocks();
    if (!blocks.empty() && blocks.back().at_ns > to_ns) break;
    std::this_thread::sleep_for(100ms);
  }
  double sum = 0.0;
  std::size_t n = 0;
  for (const Block& b : ear.blocks()) {
    if (b.at_ns < from_ns || b.at_ns >= to_ns) continue;
    for (const float v : b.samples) sum += double(v) * v;
    n += b.samples.size();
  }
  return n == 0 ? -200.0 : 10.0 * std::log10(std::max(sum / double(n), 1e-20));
}

// A measurement, run by hand (--gtest_also_run_disabled_tests).
TEST_F(TwoClients, DISABLED_EchoThroughALoudspeakerLoopIsCancelledAtEveryDelay) {
  if (!pc::server_available()) GTEST_SKIP() << "no PulseAudio server (run under scripts/test-env)";
  std::signal(SIGPIPE, SIG_IGN);
  fs::create_directories(dir_);
  for (const int delay_ms : {40, 80, 120, 160, 250}) {
    SCOPED_TRACE(delay_ms);
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(delay_ms);
    pc::NullSink a_mouth("quon_a_mouth_" + tag), a_ear("quon_a_ear_" + tag), b_speaker("quon_b_speaker_" + tag),
        b_mic("quon_b_mic_" + tag);
    for (const auto* s : {&a_mouth, &a_ear, &b_speaker, &b_mic}) ASSERT_TRUE(s->loaded()) << s->name();
    // A loudspeaker's path does not drift: the loop's rate is left alone.
    Module loop("module-loopback source=" + b_speaker.monitor() + " sink=" + b_mic.name() +
                " latency_msec=" + std::to_string(delay_ms) + " source_dont_move=true sink_dont_move=true adjust_time=0");
    ASSERT_TRUE(loop.loaded());
    ASSERT_TRUE(pc::run("pactl set-sink-volume " + b_mic.name() + " 0.5 && echo ok"));  // -6 dB
    pc::Ear heard(a_ear.monitor());
    ASSERT_TRUE(heard.listening());
    auto a = client("a", {"--no-neural-audio"}, {{"PULSE_SOURCE", a_mouth.monitor()}, {"PULSE_SINK", a_ear.name()}});
    auto b = client("b", {"--no-neural-audio"}, {{"PULSE_SOURCE", b_mic.monitor()}, {"PULSE_SINK", b_speaker.name()}});
    Talker talker(a_mouth.name());
    ASSERT_TRUE(talker.playing());
    std::size_t a_at = 0, b_at = 0;
    a->send("mic on");
    a->send("create");
    const auto created = in_call(*a, &a_at);
    ASSERT_TRUE(created) << a->transcript();
    b->send("echo on");  // the last round switched it off, and settings persist
    b->send("mic on");
    b->send("join " + created->code);
    ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
    // Six seconds to find the loop and converge, then three measured; then
    // the same with B's canceller off.
    std::this_thread::sleep_for(6s);
    const double cancelled = level_db(heard, now_ns(), 3.0);
    b->send("echo off");
    ASSERT_TRUE(b->wait_log("echo cancellation bypassed", WAIT)) << b->log_text();
    std::this_thread::sleep_for(1s);
    const double echoed = level_db(heard, now_ns(), 3.0);
    std::printf("echo loop of %d ms at B: A hears %.1f dBFS with B's canceller, %.1f dBFS without: %.1f dB\n",
                delay_ms, cancelled, echoed, echoed - cancelled);
    RecordProperty("erle_db_loop_" + std::to_string(delay_ms) + "ms", std::to_string(echoed - cancelled));
    EXPECT_GT(echoed, -60.0) << "no echo came back at all";
    EXPECT_GE(echoed - cancelled, 20.0);
    for (auto* c : {a.get(), b.get()}) c->send("quit");
  }
}

}  // namespace
}  // namespace quon_call_engine::testing
