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

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "headless_client.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/quic_server.hpp"
#include "recording.hpp"

namespace {

using namespace std::chrono_literals;
using quon_call_engine::testing::HeadlessClient;
namespace qt = quon_call_engine::testing;
namespace fs = std::filesystem;

constexpr auto WAIT = 60s;

double percentile(std::vector<std::int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return double(v[at]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  const fs::path dir = fs::temp_directory_path() / ("quon-mouth-to-ear-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");

  auto cert = quon_test_service::make_self_signed({"localhost"});
  if (!cert) {
    std::fprintf(stderr, "certificate: %s\n", cert.error().message.c_str());
    return 1;
  }
  quon_test_service::ServerOptions options;
  options.certificate = std::move(cert).value();
  options.serve_calls = true;
  options.record = false;
  auto server = quon_test_service::QuicServer::start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "test service: %s\n", server.error().message.c_str());
    return 1;
  }
  auto env = [&](const std::string& name) {
    return std::map<std::string, std::string>{{"XDG_DATA_HOME", (dir / name).string()},
                                              {"WEBTRANSPORT_HOSTNAME", "127.0.0.1"},
                                              {"WEBTRANSPORT_PORT", std::to_string((*server)->port())},
                                              {"WEBTRANSPORT_CERT_HASH", (*server)->cert_hash()}};
  };
  const fs::path recording = dir / "b-output.f32";
  int status = 1;
  {
    HeadlessClient a(QUON_HEADLESS_CLIENT, env("a"), {"--synthetic-mic"});
    HeadlessClient b(QUON_HEADLESS_CLIENT, env("b"), {"--synthetic-mic", "--record-output", recording.string()});
    std::size_t a_at = 0, b_at = 0;
    if (!a.wait_prefix("connection 2", WAIT, &a_at) || !b.wait_prefix("connection 2", WAIT, &b_at)) {
      std::fprintf(stderr, "no connection to the test service\n");
    }
    a.send("mic on");
    a.send("create");
    const auto created = a.wait_prefix("call InCall ", WAIT, &a_at);
    std::string code;
    if (created) {
      // "InCall CALL CODE PARTICIPANT"
      std::istringstream words(*created);
      std::string w;
      for (int i = 0; i < 4 && words >> w; ++i) code = w;
    }
    if (code.empty()) {
      std::fprintf(stderr, "A did not get into a call:\n%s", a.transcript().c_str());
    } else {
      b.send("join " + code);
      if (!b.wait_prefix("call InCall ", WAIT, &b_at)) {
        std::fprintf(stderr, "B did not join:\n%s", b.transcript().c_str());
      } else {
        const std::int64_t joined_ns = qt::now_ns();
        const auto until = std::chrono::steady_clock::now() + WAIT + std::chrono::seconds(seconds);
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
    }
    a.send("quit");
    b.send("quit");
  }
  fs::remove_all(dir);
  return status;
}
