// Playback latency driver: two remote streams (48 kHz mono and 16 kHz
// stereo) play for a minute into a PulseAudio null sink through the real
// output service, fed every 10 ms while the sessions ask for frames.
// Reports:
//   - play-to-pull latency: from `play` of a frame to the render call that
//     pulls its first sample (p50, p99); it includes the up to 3 frames
//     (30 ms) a session keeps queued by design,
//   - render callback time and the interval between render calls (p99; the
//     callback goal is p99 <= 10 ms),
//   - underruns the server reported (goal 0).
// Usage: vorla_playback_latency [seconds]   (default 60). Needs a server
// (PULSE_SERVER or the user's); prints a note and exits 0 without one.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorla_framework/media/runtime/playback/pulse.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"

namespace pb = vorla_framework::media::runtime::playback;
namespace in = vorla_framework::media::runtime::input;
using vorla_framework::media::runtime::MediaError;
using Clock = std::chrono::steady_clock;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

constexpr float MARKER = 0.9f;  // first sample of every measured frame
constexpr std::size_t MAX_FRAMES = 100 * 3600;

struct Probe {
  std::vector<Clock::time_point> played = std::vector<Clock::time_point>(MAX_FRAMES);
  std::atomic<std::size_t> played_count{0};
  std::size_t seen = 0;  // render thread only
  std::vector<double> latency_ms;  // figures from the fourth second on
  std::vector<double> callback_us;
  std::vector<double> interval_ms;
  Clock::time_point last_call{};
  Clock::time_point measure_from{};  // stream start-up (about 2 s on a fresh null sink) left out
  std::mutex mutex;  // guards the two result vectors for the final read
};

// Forwards to the real host and times every render call.
class ProbeHost final : public pb::OutputDeviceHost {
 public:
  ProbeHost(std::shared_ptr<pb::OutputDeviceHost> inner, Probe& probe) : inner_(std::move(inner)), probe_(probe) {}
  vorla_framework::media::runtime::playback::OutputDeviceHost* inner() { return inner_.get(); }
  base::Result<std::vector<pb::OutputDeviceEntry>, MediaError> enumerate() override { return inner_->enumerate(); }
  base::Result<std::unique_ptr<pb::OutputStream>, MediaError> open_stream(const std::optional<std::string>& name,
                                                                          pb::RenderCallback render) override {
    return inner_->open_stream(name, [this, render = std::move(render)](std::span<float> out) {
      const auto t0 = Clock::now();
      render(out);
      const auto t1 = Clock::now();
      std::lock_guard lock(probe_.mutex);
      const bool measured = t0 >= probe_.measure_from;
      if (measured) probe_.callback_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (measured && probe_.last_call != Clock::time_point{}) {
        probe_.interval_ms.push_back(std::chrono::duration<double, std::milli>(t0 - probe_.last_call).count());
      }
      probe_.last_call = t0;
      for (std::size_t i = 0; i < out.size(); i += 2) {
        if (out[i] > MARKER - 0.1f && probe_.seen < probe_.played_count.load()) {
          if (measured) {
            probe_.latency_ms.push_back(
                std::chrono::duration<double, std::milli>(t0 - probe_.played[probe_.seen]).count());
          }
          ++probe_.seen;
        }
      }
    });
  }

 private:
  std::shared_ptr<pb::OutputDeviceHost> inner_;
  Probe& probe_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  auto pulse = pb::PulseOutputDeviceHost::connect();
  if (!pulse) {
    std::printf("playback latency: skipped, no PulseAudio server (%s)\n", pulse.error().text.c_str());
    return 0;
  }
  const std::string module = run("pactl load-module module-null-sink sink_name=quon_latency rate=48000 channels=2");
  Probe probe;
  probe.measure_from = Clock::now() + std::chrono::seconds(3);
  auto host = std::make_shared<ProbeHost>(*pulse, probe);
  pb::DeviceAudioOutput output(host);
  auto a = output.open("quon_latency", 48000);
  auto b = output.open("quon_latency", 16000);
  if (!a || !b) {
    std::printf("playback latency: open failed: %s\n", (!a ? a.error() : b.error()).text.c_str());
    return 1;
  }
  in::AudioFrame fa;
  std::vector<float> sa(480, 0.0f);
  sa[0] = MARKER;
  fa.samples = in::SampleBuffer::f32(sa);
  fa.frames = 480;
  fa.sample_rate = 48000;
  std::size_t b_pos = 0;
  const auto t0 = Clock::now();
  const int ticks = seconds * 100;
  std::uint64_t warm_underruns = 0;
  for (int k = 0; k < ticks; ++k) {
    if (k == 300) warm_underruns = (*pulse)->underruns();  // start-up left out, as for the timings
    while ((*a)->needs_frames()) {
      const std::size_t n = probe.played_count.load();
      if (n >= MAX_FRAMES) break;
      probe.played[n] = Clock::now();
      probe.played_count.store(n + 1);
      (*a)->play(fa);
    }
    while ((*b)->needs_frames()) {
      in::AudioFrame fb;
      std::vector<float> sb;
      for (std::size_t i = 0; i < 160; ++i) {
        const auto v = static_cast<float>(0.05 * std::sin(2 * M_PI * 1000 * static_cast<double>(b_pos + i) / 16000));
        sb.push_back(v);
        sb.push_back(v);
      }
      b_pos += 160;
      fb.samples = in::SampleBuffer::f32(std::move(sb));
      fb.frames = 160;
      fb.sample_rate = 16000;
      fb.layout = in::ChannelLayout::Stereo;
      (*b)->play(fb);
    }
    std::this_thread::sleep_until(t0 + (k + 1) * std::chrono::milliseconds(10));
  }
  a->reset();
  b->reset();
  if (std::atoi(module.c_str()) > 0) run("pactl unload-module " + std::to_string(std::atoi(module.c_str())));

  std::lock_guard lock(probe.mutex);
  std::printf("playback latency over %d s: frames played %zu, pulled %zu\n", seconds, probe.played_count.load(),
              probe.seen);
  std::printf("  play-to-pull latency  p50 %.2f ms  p99 %.2f ms  max %.2f ms  (goal p99 <= 10 ms)\n",
              percentile(probe.latency_ms, 0.5), percentile(probe.latency_ms, 0.99),
              percentile(probe.latency_ms, 1.0));
  std::printf("  render callback       p50 %.1f us  p99 %.1f us  (%zu calls)\n", percentile(probe.callback_us, 0.5),
              percentile(probe.callback_us, 0.99), probe.callback_us.size());
  std::printf("  render call interval  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(probe.interval_ms, 0.5),
              percentile(probe.interval_ms, 0.99), percentile(probe.interval_ms, 1.0));
  for (std::size_t i = 0; i < probe.interval_ms.size(); ++i) {
    if (probe.interval_ms[i] > 100) std::printf("  stall of %.0f ms before render call %zu\n", probe.interval_ms[i], i + 1);
  }
  const auto underruns = (*pulse)->underruns();
  std::printf("  server underruns      %llu in total, %llu after start-up  (goal 0)\n",
              static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(underruns - warm_underruns));
  return 0;
}
