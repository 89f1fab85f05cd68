// Microphone latency driver: from the device layer's data callback to the
// frame being read from the session, with the session drained the way a
// call pipeline drains it (every 10 ms) and, as the reference measured in
// the same run, drained every 1 ms. Uses the synthetic host (10 ms blocks at
// 48 kHz) so the figure is the capture code's own, not a sound server's.
// Reports p50 and p99 in ms; the goal is p99 <= 20 ms at the 10 ms drain.
// Usage: vorla_mic_latency [seconds] (default 5).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"

namespace host = vorla_framework::media::runtime::capture::host;
using vorla_framework::media::runtime::MediaError;
namespace src = vorla_framework::media::runtime::input::audio::source;
using Clock = std::chrono::steady_clock;

namespace {

// Forwards to the synthetic host and stamps the time of every callback by
// the position (in frames) of its first sample.
class StampingHost final : public host::InputDeviceHost {
 public:
  explicit StampingHost(std::shared_ptr<host::SyntheticInputHost> inner) : inner_(std::move(inner)) {}
  base::Result<std::optional<std::string>, MediaError> default_input_name() override { return inner_->default_input_name(); }
  base::Result<std::vector<host::InputDeviceEntry>, MediaError> list_inputs() override { return inner_->list_inputs(); }
  base::Result<host::InputStreamConfig, MediaError> default_input_config(const std::string& d) override {
    return inner_->default_input_config(d);
  }
  base::Result<std::unique_ptr<host::InputStream>, MediaError> open_input(const std::string& device,
                                                                          const host::InputStreamConfig& config,
                                                                          host::InputDataCallback on_data,
                                                                          host::InputErrorCallback on_error) override {
    auto stamped = [this, on_data = std::move(on_data), channels = config.channels](std::span<const float> s) {
      {
        std::lock_guard lock(mutex);
        stamps.push_back(Clock::now());
      }
      on_data(s);
      (void)channels;
    };
    return inner_->open_input(device, config, stamped, std::move(on_error));
  }
  base::Result<std::optional<std::string>, MediaError> default_output_monitor() override {
    return inner_->default_output_monitor();
  }
  std::uint64_t device_changes() const override { return inner_->device_changes(); }

  std::mutex mutex;
  std::vector<Clock::time_point> stamps;  // one per 480-frame block, in order

 private:
  std::shared_ptr<host::SyntheticInputHost> inner_;
};

std::pair<double, double> measure(double seconds, std::chrono::milliseconds drain) {
  auto synthetic = std::make_shared<host::SyntheticInputHost>();
  synthetic->add_device(host::SyntheticDevice{"mic", 48000, 1, {}, {}});
  auto stamping = std::make_shared<StampingHost>(synthetic);
  src::NativeAudioInputSource source(stamping);
  auto session = source.open("mic", 48000);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().text.c_str());
    std::exit(1);
  }
  std::vector<double> latency;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto next = Clock::now();
  while (Clock::now() < end) {
    next += drain;
    std::this_thread::sleep_until(next);
    const auto now = Clock::now();
    for (const auto& f : (*session)->read_frames()) {
      const std::size_t block = f.timestamp / 480;
      std::lock_guard lock(stamping->mutex);
      if (block < stamping->stamps.size()) {
        latency.push_back(std::chrono::duration<double, std::milli>(now - stamping->stamps[block]).count());
      }
    }
  }
  std::sort(latency.begin(), latency.end());
  if (latency.empty()) return {0, 0};
  return {latency[latency.size() / 2], latency[std::min(latency.size() - 1, latency.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const auto [p50, p99] = measure(seconds, std::chrono::milliseconds(10));
  const auto [r50, r99] = measure(seconds, std::chrono::milliseconds(1));
  std::printf("callback -> session, 10 ms drain: p50 %.2f ms, p99 %.2f ms (goal p99 <= 20 ms: %s)\n", p50, p99,
              p99 <= 20.0 ? "met" : "NOT met");
  std::printf("reference, 1 ms drain:            p50 %.2f ms, p99 %.2f ms\n", r50, r99);
  return 0;
}
