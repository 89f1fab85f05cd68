// Mouth-to-ear latency of a call on loopback: two quon-call-headless
// processes in one call on the test service, A speaking through the
// synthetic microphone (a 1 kHz tone with a click at every whole second of
// the steady clock), B playing into a recording output device that consumes
// 10 ms blocks at real time. Each click B plays is dated against the whole
// second at which A's microphone made it; the delay covers capture,
// processing, Opus (20 ms frames), the relay, B's jitter buffer, decode and
// the playback queue, but no sound card.
//
// Reported: p50 and p99 over the clicks (goal: p50 <= 80 ms).
//
// Usage: quon_mouth_to_ear_bench [seconds of call, default 30]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback_call.hpp"
#include "recording.hpp"

using namespace std::chrono_literals;
namespace qt = quon_call_engine::testing;

namespace {

// In milliseconds.
double percentile(const std::vector<std::int64_t>& v, double p) { return quon_bench::percentile(v, p) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  quon_bench::LoopbackService service;
  if (!service.start("quon-mouth-to-ear")) return 1;
  const quon_bench::fs::path recording = service.dir() / "b-output.f32";
  int status = 1;
  {
    quon_bench::HeadlessClient a(QUON_HEADLESS_CLIENT, service.env("a"), {"--synthetic-mic", "--no-neural-audio"});
    quon_bench::HeadlessClient b(QUON_HEADLESS_CLIENT, service.env("b"),
                                 {"--synthetic-mic", "--no-neural-audio", "--record-output", recording.string()});
    std::size_t a_at = 0, b_at = 0;
    if (quon_bench::join_call(a, b, "mic", a_at, b_at)) {
      const std::int64_t joined_ns = qt::now_ns();
      const auto until = std::chrono::steady_clock::now() + quon_bench::WAIT + std::chrono::seconds(seconds);
      qt::Heard heard;
      while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(500ms);
        heard = qt::loudest_run(qt::read_recording(recording), joined_ns);
        if (heard.samples.size() >= std::size_t(seconds * qt::RATE)) break;
      }
      const auto clicks = qt::find_clicks(heard);
      if (clicks.latencies_ns.size() < 3) {
        std::fprintf(stderr, "B heard %.1f s of tone with %zu clicks\n", double(heard.samples.size()) / qt::RATE,
                     clicks.latencies_ns.size());
      } else {
        const double p50 = percentile(clicks.latencies_ns, 0.5);
        std::printf("mouth-to-ear on loopback over %zu clicks (ms)\n", clicks.latencies_ns.size());
        std::printf("  p50 %6.1f  p99 %6.1f  min %6.1f  max %6.1f\n", p50, percentile(clicks.latencies_ns, 0.99),
                    percentile(clicks.latencies_ns, 0.0), percentile(clicks.latencies_ns, 1.0));
        std::printf("  p50 against the goal of 80 ms: %.2f (goal <= 1)\n", p50 / 80.0);
        status = 0;
      }
    }
    a.send("quit");
    b.send("quit");
  }
  return status;
}
