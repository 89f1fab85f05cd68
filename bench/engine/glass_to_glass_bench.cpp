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
// Each gap over 200 ms is listed with the camera frames it skipped, and the
// clients' counts close the report: frames drawn by A, received and
// presented by B (the loopback loses no record, so B's receipts are A's
// sends), so a gap reads as frames never sent (the capture's newest-frame
// rule, the load control's gate) or frames lost between B's receipt and its
// presentation.
//
// Usage: quon_glass_to_glass_bench [seconds of call, default 20] [h264]
// "h264": B offers no HEVC decoder, so A sends H.264 (otherwise both offer
// HEVC and A sends it).
// QUON_HEADLESS_CLIENT in the environment runs another build of the client
// (a before-and-after comparison).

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

namespace {

// The clients' own counts at the end of the call (headless "counts").
void print_counts(quon_bench::HeadlessClient& a, quon_bench::HeadlessClient& b, std::size_t& a_at,
                  std::size_t& b_at) {
  a.send("counts");
  b.send("counts");
  std::string text = "  counts:";
  if (auto l = a.wait_report("drawn", {}, 5s, &a_at)) text += " A drew " + l->at("frames");
  if (auto l = b.wait_report("received", {}, 5s, &b_at)) {
    text += "; B received " + l->at("frames") + ", presented " + l->at("presented");
  }
  std::printf("%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  const char* client = std::getenv("QUON_HEADLESS_CLIENT");
  const std::string program = client != nullptr && *client != '\0' ? client : QUON_HEADLESS_CLIENT;
  quon_bench::LoopbackService service;
  if (!service.start("quon-glass-to-glass")) return 1;
  int status = 1;
  {
    quon_bench::HeadlessClient a(program, service.env("a"), {"--synthetic-camera"});
    const bool h264 = argc > 2 && std::string(argv[2]) == "h264";
    std::vector<std::string> b_args{"--read-video"};
    if (h264) b_args.push_back("--no-hevc-decode");
    quon_bench::HeadlessClient b(program, service.env("b"), b_args);
    std::size_t a_at = 0, b_at = 0;
    if (quon_bench::join_call(a, b, "camera", a_at, b_at)) {
      // B's "video" lines; the first second is left out (the first key frame and the playout clock's
      // anchoring).
      std::vector<std::uint32_t> delays;
      std::optional<std::uint32_t> first_shown;
      std::uint32_t last_shown = 0;
      std::uint32_t longest_gap = 0, freezes = 0;
      std::uint32_t last_counter = 0;
      std::uint64_t skipped = 0;  // camera frames between two pictures B saw
      std::string gaps;           // each gap over 200 ms: its length, when, and the frames it skipped
      const auto until = std::chrono::steady_clock::now() + quon_bench::WAIT;
      while (std::chrono::steady_clock::now() < until) {
        const auto line = b.wait_report("video", {}, 5s, &b_at);
        if (!line) continue;
        const auto captured = std::uint32_t(std::stoul(line->at("captured")));
        const auto shown = std::uint32_t(std::stoul(line->at("shown")));
        const auto counter = std::uint32_t(std::stoul(line->at("counter")));
        if (!first_shown) first_shown = shown;
        if (shown - *first_shown < 1000) {
          last_counter = counter;
          continue;
        }
        if (!delays.empty()) {
          longest_gap = std::max(longest_gap, shown - last_shown);
          if (shown - last_shown > 200) {
            ++freezes;
            gaps += "    " + std::to_string(shown - last_shown) + " ms at " +
                    std::to_string(shown - *first_shown) + " ms, camera frames skipped " +
                    std::to_string(counter > last_counter ? counter - last_counter - 1 : 0) + ", age after " + std::to_string(shown - captured) +
                    " ms\n";
          }
        }
        if (counter > last_counter) skipped += counter - last_counter - 1;
        last_counter = counter;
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
        std::printf("%s", gaps.c_str());
        std::printf("  camera frames B never saw between its pictures: %llu\n",
                    static_cast<unsigned long long>(skipped));
        std::printf("  p50 against the goal of 120 ms: %.2f (goal <= 1)\n", p50 / 120.0);
        std::printf("  p95 against the goal of 200 ms: %.2f (goal <= 1)\n", p95 / 200.0);
        std::printf("  rate against the goal of 28 a second: %.2f (goal >= 1)\n", rate / 28.0);
        status = 0;
      }
      print_counts(a, b, a_at, b_at);
    }
    a.send("quit");
    b.send("quit");
  }
  return status;
}
