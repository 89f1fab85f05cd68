// Glass-to-glass latency of call video on loopback: two quon-call-headless
// processes in one call on the test service, A's camera the pattern camera
// (1280 x 720 at 30 fps) that draws each frame's steady-clock capture time
// into the picture, B reading every picture its remote video track
// presents. The delay of each picture, from the pattern camera's drawing to
// B's reading, covers capture, conversion, the encoder, the relay, B's
// receive thread (batching, decode, playout clock) and the frame slot, but
// no screen.
//
// B's playout clock keeps the delay it anchored with on the call's first two
// pictures (it moves only for a picture over 100 ms late or queues that stay
// deep for a second), so a run's delays barely spread and its p50 is the
// path of the first key frame. Measured on an idle machine: about 30 ms from
// the drawing to the pipeline's next tick (the pattern camera starts with
// the pipeline, so its frames land just after a tick), 40-50 ms for the
// first key frame's encode (later key frames 25-40 ms, other frames about
// 11 ms), 2 ms on the relay, the 12 ms key-frame batch window, 25 ms for the
// first decode and about 10 ms for the second picture's, which waits behind
// it: 120-140 ms. A loaded machine stretches the encodes and decodes, and
// every run anchors anew.
//
// Reported: p50 and p99 over the pictures (goal: p50 <= 150 ms), the rate
// at which B saw pictures, and the codec of the stream.
//
// Usage: quon_glass_to_glass_bench [seconds of call, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_call.hpp"

using namespace std::chrono_literals;
using quon_bench::percentile;
using quon_bench::words;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  quon_bench::LoopbackService service;
  if (!service.start("quon-glass-to-glass")) return 1;
  int status = 1;
  {
    quon_bench::HeadlessClient a(QUON_HEADLESS_CLIENT, service.env("a"), {"--synthetic-camera"});
    quon_bench::HeadlessClient b(QUON_HEADLESS_CLIENT, service.env("b"), {"--read-video"});
    std::size_t a_at = 0, b_at = 0;
    if (quon_bench::join_call(a, b, "camera", a_at, b_at)) {
      // "video TRACK SEQUENCE COUNTER CAPTURED SHOWN W H"; the first
      // second is left out (the first key frame and the playout clock's
      // anchoring).
      std::vector<std::uint32_t> delays;
      std::optional<std::uint32_t> first_shown;
      std::uint32_t last_shown = 0;
      const auto until = std::chrono::steady_clock::now() + quon_bench::WAIT;
      while (std::chrono::steady_clock::now() < until) {
        const auto line = b.wait_prefix("video ", 5s, &b_at);
        if (!line) continue;
        const auto w = words(*line);
        if (w.size() != 8) continue;
        const auto captured = std::uint32_t(std::stoul(w[4]));
        const auto shown = std::uint32_t(std::stoul(w[5]));
        if (!first_shown) first_shown = shown;
        if (shown - *first_shown < 1000) continue;
        delays.push_back(shown - captured);
        last_shown = shown;
        if (last_shown - *first_shown >= std::uint32_t(seconds) * 1000 + 1000) break;
      }
      std::size_t codec_at = 0;
      std::string codec = "?";
      while (auto l = b.wait_prefix("codec ", 0s, &codec_at)) codec = words(*l).at(2) == "6" ? "HEVC" : "H.264";
      if (delays.size() < 30) {
        std::fprintf(stderr, "B saw %zu pictures\n%s", delays.size(), b.transcript().c_str());
      } else {
        const double p50 = percentile(delays, 0.5);
        std::printf("glass-to-glass on loopback, 1280x720 at 30 fps (%s), over %zu pictures (ms)\n", codec.c_str(),
                    delays.size());
        std::printf("  p50 %6.1f  p99 %6.1f  min %6.1f  max %6.1f\n", p50, percentile(delays, 0.99),
                    percentile(delays, 0.0), percentile(delays, 1.0));
        std::printf("  pictures seen per second: %.1f (camera 30)\n",
                    double(delays.size()) * 1000.0 / double(std::max<std::uint32_t>(1, last_shown - *first_shown - 1000)));
        std::printf("  p50 against the goal of 150 ms: %.2f (goal <= 1)\n", p50 / 150.0);
        status = 0;
      }
    }
    a.send("quit");
    b.send("quit");
  }
  return status;
}
