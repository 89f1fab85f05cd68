// Glass-to-glass latency of call video on loopback: two quon-call-headless
// processes in one call on the test service, A's camera the pattern camera
// (1280 x 720 at 30 fps) that draws each frame's steady-clock capture time
// into the picture, B reading every picture its remote video track
// presents. The delay of each picture, from the pattern camera's drawing to
// B's reading, covers capture, conversion, the encoder, the relay, B's
// receive thread (batching, decode, playout clock) and the frame slot, but
// no screen.
//
// Stages, from the pattern's capture time, p50 on a machine at load 35 of 16
// cores: the pipeline takes the frame 2 ms after capture (a camera's frames
// wake it), the encode is done at 23 ms, B receives at 25 ms and has decoded
// at 30 ms (p95 60 ms: the encode's spread under load). B's playout clock
// anchors on the call's first pictures, the slowest of the stream (the
// first key frame's encode and decode: 120-370 ms behind), and moves to the
// live edge after a second of pictures that all came early; it then holds
// one frame interval more than the latest decode of a second. The first
// seconds therefore show the start's delay and the p99 carries it.
//
// Reported: p50, p95 and p99 over the pictures (goals: p50 <= 120 ms, p95 <=
// 200 ms), the rate at which B saw pictures (goal: at least 28 of the
// camera's 30), the gaps between two pictures B saw (a freeze: over 200 ms)
// and the codec of the stream.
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
      // B's "video" lines; the first second is left out (the first key frame and the playout clock's
      // anchoring).
      std::vector<std::uint32_t> delays;
      std::optional<std::uint32_t> first_shown;
      std::uint32_t last_shown = 0;
      std::uint32_t longest_gap = 0, freezes = 0;
      const auto until = std::chrono::steady_clock::now() + quon_bench::WAIT;
      while (std::chrono::steady_clock::now() < until) {
        const auto line = b.wait_report("video", {}, 5s, &b_at);
        if (!line) continue;
        const auto captured = std::uint32_t(std::stoul(line->at("captured")));
        const auto shown = std::uint32_t(std::stoul(line->at("shown")));
        if (!first_shown) first_shown = shown;
        if (shown - *first_shown < 1000) continue;
        if (!delays.empty()) {
          longest_gap = std::max(longest_gap, shown - last_shown);
          if (shown - last_shown > 200) ++freezes;
        }
        delays.push_back(shown - captured);
        last_shown = shown;
        if (last_shown - *first_shown >= std::uint32_t(seconds) * 1000 + 1000) break;
      }
      std::size_t codec_at = 0;
      std::string codec = "?";
      while (auto l = b.wait_report("codec", {}, 0s, &codec_at)) codec = l->at("codec") == "Hevc" ? "HEVC" : "H.264";
      if (delays.size() < 30) {
        std::fprintf(stderr, "B saw %zu pictures\n%s", delays.size(), b.transcript().c_str());
      } else {
        const double p50 = percentile(delays, 0.5);
        std::printf("glass-to-glass on loopback, 1280x720 at 30 fps (%s), over %zu pictures (ms)\n", codec.c_str(),
                    delays.size());
        const double p95 = percentile(delays, 0.95);
        const double rate =
            double(delays.size()) * 1000.0 / double(std::max<std::uint32_t>(1, last_shown - *first_shown - 1000));
        std::printf("  p50 %6.1f  p95 %6.1f  p99 %6.1f  min %6.1f  max %6.1f\n", p50, p95, percentile(delays, 0.99),
                    percentile(delays, 0.0), percentile(delays, 1.0));
        std::printf("  pictures seen per second: %.1f (camera 30)\n", rate);
        std::printf("  longest gap between pictures %u ms, gaps over 200 ms: %u (goal 0)\n", longest_gap, freezes);
        std::printf("  p50 against the goal of 120 ms: %.2f (goal <= 1)\n", p50 / 120.0);
        std::printf("  p95 against the goal of 200 ms: %.2f (goal <= 1)\n", p95 / 200.0);
        std::printf("  rate against the goal of 28 a second: %.2f (goal >= 1)\n", rate / 28.0);
        status = 0;
      }
    }
    a.send("quit");
    b.send("quit");
  }
  return status;
}
