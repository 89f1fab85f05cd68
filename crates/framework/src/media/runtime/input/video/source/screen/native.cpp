/*
 * Captures a display or a window and hands out its frames at a steady, computed pace. The sink
 * puts frames into a bounded channel; read_frames moves them to a local queue, takes one per call
 * and repeats the last when nothing new has come. pace_frame stamps each returned copy from a
 * frame counter and a shared ScreenClock, so sessions on one clock do not hand out the same time
 * twice below the saturation limit. A session needs a capture that has already been started with
 * its sink.
 */
#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.hpp"
#include "base/log.hpp"

namespace vorla_framework::media::runtime::input::video::source::screen::native {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::input::video::source::screen::native")

using output::video::Receiver;
using output::video::Sender;
using output::video::TryRecv;
using output::video::TrySend;
namespace cs = capture::screen;

// Stamps are computed unsigned but stored in a signed 64-bit field, so this is the largest value
// that survives the conversion.
constexpr std::uint64_t SATURATED = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// Compares against SATURATED - b before adding, so the sum cannot wrap. This needs b to be no
// larger than SATURATED, which holds for the values passed here.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(SATURATED, a > SATURATED - b ? SATURATED : a + b); }

class ScreenSink final : public VideoFrameSink {
 public:
  ScreenSink(Sender<VideoFrame> tx, Receiver<VideoFrame> rx, std::shared_ptr<ScreenSession::Shared> shared)
      : tx_(std::move(tx)), rx_(std::move(rx)), shared_(std::move(shared)) {}
  void on_frame(VideoFrame frame) override {
    // Frames without a size are dropped before being counted, so delivered reflects only usable
    // pictures.
    if (frame.width == 0 || frame.height == 0) return;
    shared_->delivered.fetch_add(1);
    // A sent frame and a disconnected channel both end here. Only a full channel loses its oldest
    // frame and gets one more try.
    if (tx_.try_send(frame) != TrySend::Full) return;
    VideoFrame oldest;
    (void)rx_.try_recv(oldest);
    (void)tx_.try_send(frame);
  }
  void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
  void on_error(MediaError error) override {
    log().warn("screen capture error: {}", debug(error));
    shared_->failed.store(true);
  }
  void on_start() override {}
  void on_stop() override {}

 private:
  Sender<VideoFrame> tx_;
  Receiver<VideoFrame> rx_;
  std::shared_ptr<ScreenSession::Shared> shared_;
};

}  // namespace

void pace_frame(ScreenFramePacer& p, ScreenClock& clock, VideoFrame& frame) {
  // The first paced frame fixes the start time relative to the clock's origin. Later frames are
  // counted from it, so jitter in the read calls does not reach the nominal times.
  if (!p.base_set) {
    const auto elapsed = std::chrono::steady_clock::now() - clock.origin;
    p.base_us = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    p.base_set = true;
  }
  const std::uint64_t n = p.counter, r = std::max<std::uint64_t>(p.rate, 1);
  auto offset = [r](std::uint64_t k) -> std::uint64_t {
    // k * 1e6 / r, exact, saturating: split k into whole seconds and the rest.
    const std::uint64_t seconds = k / r, rest = k % r;
    if (seconds > SATURATED / 1'000'000u) return SATURATED;
    return sat_add(seconds * 1'000'000u, rest * 1'000'000u / r);
  };
  // Offsets are computed from the counter, not by adding a rounded interval, so no error builds
  // up. At rate 30 they run 0, 33333, 66666, 100000, and the third interval absorbs the remainder.
  const std::uint64_t cur = offset(n), prev = n == 0 ? offset(0) : offset(n - 1), next = offset(n + 1);
  p.counter = n + 1;
  // The first frame has no previous interval, so it borrows the next one. The minimum of 1 keeps
  // stamps moving at very high rates.
  const std::uint64_t step = cur > 0 ? std::max<std::uint64_t>(cur - prev, 1) : std::max<std::uint64_t>(next, 1);
  const std::uint64_t nominal = sat_add(p.base_us, cur);
  std::uint64_t last = clock.last.load();
  std::uint64_t stamp = 0;
  do {
    // Zero in clock.last means nothing has been stamped yet, which is why stamps start at 1.
    // Otherwise the stamp is at least one step past the last: with last 50000, step 33333 and
    // nominal 33333 it becomes 83333. If another session changes the clock first, the exchange
    // reloads last and the stamp is worked out again.
    stamp = last == 0 ? std::max<std::uint64_t>(nominal, 1) : std::max(sat_add(last, step), nominal);
  } while (!clock.last.compare_exchange_weak(last, stamp));
  frame.timestamp_us = std::int64_t(stamp);
  frame.duration_us = std::max<std::uint64_t>(next - cur, 1);
}

std::shared_ptr<VideoFrameSink> make_screen_sink(Sender<VideoFrame> tx, Receiver<VideoFrame> rx,
                                                 std::shared_ptr<ScreenSession::Shared> shared) {
  return std::make_shared<ScreenSink>(std::move(tx), std::move(rx), std::move(shared));
}

ScreenSession::ScreenSession(std::unique_ptr<cs::ScreenCapture> capture, Receiver<VideoFrame> rx,
                             std::shared_ptr<Shared> shared, double frame_rate, std::shared_ptr<ScreenClock> clock)
    : capture_(std::move(capture)),
      rx_(std::move(rx)),
      shared_(std::move(shared)),
      clock_(std::move(clock)),
      frame_rate_(frame_rate) {
  QUON_CHECK(clock_ != nullptr, "screen session needs a clock");
  const double rounded = std::round(frame_rate);
  // The pacer needs a whole rate of at least 1: 29.97 becomes 30, while 0.4 and NaN become 1. The
  // upper limit keeps the multiplication in pace_frame within 64 bits.
  pacer_.rate = std::uint64_t(std::clamp(std::isnan(rounded) ? 1.0 : rounded, 1.0, 4294967295.0));
}

ScreenSession::~ScreenSession() {
  if (capture_) capture_->stop();
}

std::vector<VideoFrame> ScreenSession::read_frames() {
  std::lock_guard queue_lock(queue_mutex_);
  VideoFrame f;
  while (rx_.try_recv(f) == TryRecv::Received) {
    // Channel frames are moved over without limit, so the local queue drops its own oldest frame
    // to stay bounded.
    if (queue_.size() >= SCREEN_QUEUE_FRAMES) queue_.pop_front();
    queue_.push_back(std::move(f));
  }
  std::optional<VideoFrame> taken;
  if (!queue_.empty()) {
    taken = std::move(queue_.front());
    queue_.pop_front();
  }
  std::lock_guard pacer_lock(pacer_mutex_);
  if (taken) {
    pacer_.last = std::move(*taken);
  } else if (!pacer_.last) {
    return {};
  }
  // Only the copy is stamped; the kept frame stays available for repeats, each of which gets its
  // own later time.
  VideoFrame copy = *pacer_.last;
  pace_frame(pacer_, *clock_, copy);
  if (!taken) shared_->repeated.fetch_add(1);
  std::vector<VideoFrame> out;
  out.push_back(std::move(copy));
  return out;
}

base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open_screen_source(std::uint64_t id, bool window,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::uint32_t fps,
                                                                                 std::shared_ptr<ScreenClock> clock) {
  QUON_CHECK(clock != nullptr, "screen source needs a clock");
  if (cs::wayland_session()) return base::Err{cs::wayland_unavailable()};
  cs::ScreenCaptureConfig config;
  if (window) {
    auto windows = cs::list_windows();
    if (!windows) return base::Err{MediaError::capture("enumerate windows: " + debug(windows.error()))};
    const auto it = std::find_if(windows->begin(), windows->end(), [&](const cs::WindowInfo& w) { return w.handle == id; });
    if (it == windows->end()) return base::Err{MediaError::capture(fmt::format("window {} not found", id))};
    config.target = cs::WindowTarget{*it};
  } else {
    auto displays = cs::list_displays();
    if (!displays) return base::Err{MediaError::capture("enumerate displays: " + debug(displays.error()))};
    const auto it =
        std::find_if(displays->begin(), displays->end(), [&](const cs::DisplayInfo& d) { return d.monitor == id; });
    if (it == displays->end()) return base::Err{MediaError::capture(fmt::format("display {} not found", id))};
    config.target = cs::DisplayTarget{id};
  }
  // The size applies only when both values are given; otherwise the config keeps its own defaults.
  if (width > 0 && height > 0) {
    config.width = width;
    config.height = height;
  }
  config.fps = fps == 0 ? 1.0 : double(fps);
  auto capture = std::make_unique<cs::ScreenCapture>(config);
  auto [tx, rx] = output::video::bounded<VideoFrame>(SCREEN_QUEUE_FRAMES);
  auto shared = std::make_shared<ScreenSession::Shared>();
  if (auto r = capture->start(make_screen_sink(tx, rx, shared)); !r) {
    return base::Err{MediaError::capture("screen capture start: " + debug(r.error()))};
  }
  // Read before the capture is moved into the session, and taken from the capture's config so that
  // pacing follows the rate it holds.
  const double rate = capture->config().fps;
  return std::unique_ptr<VideoCaptureSession>(
      std::make_unique<ScreenSession>(std::move(capture), std::move(rx), std::move(shared), rate, std::move(clock)));
}

}  // namespace vorla_framework::media::runtime::input::video::source::screen::native
