/*
 * Runs a camera on its own thread and hands its pictures to a sink as BGRA frames.
 * CameraCapture::start picks a listed mode to publish an early frame rate, then spawns the thread,
 * which opens the device, picks the same mode again and asks for it, and loops over reads until
 * the stop flag is set or a read fails. The two sides share only the stop flag and the rate, both
 * atomics held by shared pointers. The CameraDevice methods here build the copying and the
 * borrowing way of reading out of each other, so that a device needs to supply just one.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::camera")

// Recycled picture buffers waiting for the next frames: the session's queue
// of two, the pipeline's preview slot and encoder hold the others.
constexpr std::size_t POOL_IDLE_FRAMES = 4;

// In double, since the product of two 32-bit sizes can overflow 32 bits.
double area(const CameraMode& m) { return double(m.width) * double(m.height); }

// The first best mode among `candidates` by `better`.
template <class Better>
std::optional<std::size_t> best(const std::vector<CameraMode>& modes, const std::vector<std::size_t>& candidates,
                                Better better) {
  std::optional<std::size_t> pick;
  for (const auto i : candidates) {
    // `better` must be strict: on a tie the earlier mode stays, so the order of the list decides.
    if (!pick || better(modes[i], modes[*pick])) pick = i;
  }
  return pick;
}

// The rate a mode delivers at, or 0 for one that states none.
double mode_rate(const CameraMode& mode) { return std::isfinite(mode.fps) && mode.fps > 0 ? mode.fps : 0.0; }

// Body of the capture thread. The sink gets either a single on_error, or on_start, the frames and
// on_stop; a read that fails later ends the run with on_stop, not on_error.
void run_capture(std::shared_ptr<CameraSystem> system, CameraInfo camera, CameraCaptureConfig config,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<input::VideoFrameSink> sink,
                 std::shared_ptr<std::atomic<double>> rate) {
  auto device = system->open(camera);
  std::optional<CameraMode> mode;
  std::string failure;
  if (!device) {
    failure = "Camera device not found: " + camera.id + " (" + device.error() + ")";
  } else {
    const auto chosen = choose_camera_mode(camera.formats, config.width, config.height, config.fps);
    // A camera that lists no modes is asked for YUYV at the configured size and rate.
    CameraMode wanted = chosen ? camera.formats[*chosen] : CameraMode{CameraPixelFormat::Yuyv, config.width, config.height, config.fps};
    if (chosen) {
      log().info("Camera native type {}x{} @ {:.3f}fps (requested {}x{} @ {:.3f}fps)", wanted.width, wanted.height,
                 wanted.fps, config.width, config.height, config.fps);
    }
    auto started = (*device)->start(wanted);
    if (started) {
      // The device may grant something other than what was asked, so the frames below are
      // converted by this mode and not by `wanted`.
      mode = *started;
      if (const double r = mode_rate(*mode); r > 0) rate->store(r);
    } else {
      failure = "Camera: cannot start streaming: " + started.error();
    }
  }
  if (!mode) {
    const auto error = MediaError::capture(failure);
    log().error("Camera capture failed to start: {}", debug(error));
    sink->on_error(error);
    return;
  }
  log().info("Camera capture started: {}x{} {} ({})", mode->width, mode->height, to_string(mode->format), camera.name);
  sink->on_start();
  const auto begin = std::chrono::steady_clock::now();
  std::uint64_t count = 0;
  FramePool pool(POOL_IDLE_FRAMES);
  // The flag is looked at between reads, so the 100 ms timeout bounds how long an idle camera
  // delays a stop.
  while (!stop->load()) {
    std::optional<input::VideoFrame> converted;
    const auto read = (*device)->read_into(std::chrono::milliseconds(100), [&](const CameraSampleView& sample) {
      if (sample.bytes.empty()) return;
      // Converted inside the callback because the sample's bytes are only lent for that call; a
      // device may reuse their memory afterwards.
      converted = camera_frame_to_bgra(mode->format, sample.bytes, mode->width, mode->height, sample.timestamp_us, pool);
    });
    if (!read) {
      log().warn("Camera read failed: {}", read.error());
      break;
    }
    // A timeout or an empty sample is no failure, just another round.
    if (!converted) continue;
    input::VideoFrame frame = std::move(*converted);
    ++count;
    // Logs frames 1 to 3, then each 300th, which is every ten seconds at 30 fps.
    if (count < 4 || count % 300 == 0) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      log().info("Camera frame #{}: {}x{} {} pts={}us wall={:.2f}s", count, mode->width, mode->height,
                 to_string(mode->format), frame.timestamp_us, wall);
    }
    sink->on_frame(std::move(frame));
  }
  (*device)->stop();
  sink->on_stop();
  log().info("Camera capture thread exiting ({} frames)", count);
}

}  // namespace

// Default for devices that implement read(). One that builds read() on read_copied() must override
// this method, or the two would call each other without end.
base::Result<bool, std::string> CameraDevice::read_into(std::chrono::milliseconds timeout,
                                                        const CameraSampleConsumer& consume) {
  auto sample = read(timeout);
  if (!sample) return base::Err{std::move(sample).error()};
  if (!*sample) return false;
  consume(CameraSampleView{(*sample)->bytes, (*sample)->timestamp_us});
  return true;
}

base::Result<std::optional<CameraSample>, std::string> CameraDevice::read_copied(std::chrono::milliseconds timeout) {
  std::optional<CameraSample> out;
  auto got = read_into(timeout, [&](const CameraSampleView& s) {
    // Copied here because the view is not valid once the callback returns. Without a sample `out`
    // stays empty, which tells the caller of a timeout.
    out = CameraSample{{s.bytes.begin(), s.bytes.end()}, s.timestamp_us};
  });
  if (!got) return base::Err{std::move(got).error()};
  return out;
}

// Picks by falling preference: the exact size at the full rate, the largest mode within the size
// at an acceptable rate, the fastest within the size, then the smallest of all. For 1280x720 at 60
// with 1280x720 at 30 and 640x480 at 60 listed, the second step picks 1280x720, as 30 fps is
// enough there.
std::optional<std::size_t> choose_camera_mode(const std::vector<CameraMode>& modes, std::uint32_t width,
                                              std::uint32_t height, double fps) {
  if (modes.empty()) return std::nullopt;
  const double target = fps > 0 ? fps : 30.0;
  const double floor = std::min(target, 30.0);
  // The margin lets 29.97 fps pass for 30.
  auto reaches = [](const CameraMode& m, double bound) { return m.fps + 0.05 >= bound; };
  auto all = [&](auto pred) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      if (pred(modes[i])) out.push_back(i);
    }
    return out;
  };
  auto larger_then_faster = [](const CameraMode& a, const CameraMode& b) {
    return area(a) > area(b) || (area(a) == area(b) && a.fps > b.fps);
  };
  auto faster_then_larger = [](const CameraMode& a, const CameraMode& b) {
    return a.fps > b.fps || (a.fps == b.fps && area(a) > area(b));
  };
  auto only_or = [&](auto better) -> std::optional<std::size_t> {
    // The list is not empty here, so index 0 exists.
    if (modes.size() == 1) return 0;
    std::vector<std::size_t> every(modes.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    return best(modes, every, better);
  };
  // A zero width or height means no size preference: the largest mode that is fast enough wins, or
  // else the fastest.
  if (width == 0 || height == 0) {
    if (auto pick = best(modes, all([&](const CameraMode& m) { return reaches(m, floor); }), larger_then_faster)) return pick;
    return only_or(faster_then_larger);
  }
  if (auto pick = best(modes, all([&](const CameraMode& m) { return m.width == width && m.height == height && reaches(m, target); }),
                       [](const CameraMode& a, const CameraMode& b) { return a.fps > b.fps; })) {
    return pick;
  }
  auto fits = [&](const CameraMode& m) { return m.width <= width && m.height <= height; };
  if (auto pick = best(modes, all([&](const CameraMode& m) { return fits(m) && reaches(m, floor); }), larger_then_faster)) {
    return pick;
  }
  if (auto pick = best(modes, all(fits), faster_then_larger)) return pick;
  return only_or([](const CameraMode& a, const CameraMode& b) {
    return area(a) < area(b) || (area(a) == area(b) && a.fps > b.fps);
  });
}

CameraCapture::CameraCapture(std::shared_ptr<CameraSystem> system, CameraInfo camera, CameraCaptureConfig config)
    : system_(std::move(system)), camera_(std::move(camera)), config_(config) {}

CameraCapture::~CameraCapture() { (void)stop(); }

// The thread gets copies and shared pointers, never `this`. If it ends by itself capturing_ stays
// set, so stop() is needed before the next start().
base::Result<void, MediaError> CameraCapture::start(std::shared_ptr<input::VideoFrameSink> sink) {
  if (capturing_) return base::Err{MediaError::capture("Already capturing")};
  stop_ = std::make_shared<std::atomic<bool>>(false);
  // Known at once from the listed modes; the started mode may correct it.
  const auto chosen = choose_camera_mode(camera_.formats, config_.width, config_.height, config_.fps);
  rate_->store(chosen ? mode_rate(camera_.formats[*chosen]) : 0.0);
  auto worker = base::NamedThread::spawn("camera-capture", [system = system_, camera = camera_, config = config_,
                                                            stop = stop_, sink = std::move(sink), rate = rate_] {
    run_capture(system, camera, config, stop, sink, rate);
  });
  if (!worker) return base::Err{MediaError::capture("Failed to spawn camera thread: " + worker.error())};
  worker_ = std::move(*worker);
  capturing_ = true;
  return base::ok;
}

std::optional<double> CameraCapture::frame_rate() const {
  // Zero stands for an unknown rate.
  const double r = rate_->load();
  if (r > 0) return r;
  return std::nullopt;
}

// Waits for the thread, so the sink gets no calls after this returns. It must not be called from a
// sink callback, where the thread would wait for itself.
base::Result<void, MediaError> CameraCapture::stop() {
  if (!capturing_) return base::ok;
  stop_->store(true);
  capturing_ = false;
  worker_.join();
  log().info("Camera capture stopped");
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::capture::camera
