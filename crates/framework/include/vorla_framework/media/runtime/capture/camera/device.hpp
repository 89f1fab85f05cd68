#pragma once
// Cameras: the device layer a camera capture stands on, its mode choice and
// the capture object.
//
//  - `CameraSystem` lists cameras, opens one and may watch them come and go;
//    `CameraDevice` is one open camera that streams samples of a negotiated
//    mode. Implementations: V4L2 (`v4l2_camera_system`), a synthetic camera
//    (a moving test pattern with a frame counter), and fakes in tests.
//  - `choose_camera_mode` picks the native mode that best fits a request.
//  - `CameraCapture` runs one camera on a worker thread ("camera-capture"):
//    it opens the device, negotiates the mode, converts every sample to BGRA
//    and hands it to the sink; `stop` waits for the worker.
//
// Threads: systems and devices are used by one thread at a time (the
// lister, or the capture's worker).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "vorla_framework/media/runtime/capture/camera/frame.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/native.hpp"

namespace vorla_framework::media::runtime::capture::camera {

struct CameraMode {
  CameraPixelFormat format = CameraPixelFormat::Yuyv;
  std::uint32_t width = 0, height = 0;
  double fps = 30.0;
  friend bool operator==(const CameraMode&, const CameraMode&) = default;
};

struct CameraInfo {
  std::string id;    // a stable device path (by-id link) or the device node
  std::string name;  // the device's card name
  std::vector<CameraMode> formats;
  bool is_default = false;  // the first camera listed
};

struct CameraSample {
  std::vector<std::uint8_t> bytes;
  std::int64_t timestamp_us = 0;
};

// A sample's bytes where the device keeps them: valid only during the call
// they are handed to.
struct CameraSampleView {
  std::span<const std::uint8_t> bytes;
  std::int64_t timestamp_us = 0;
};
using CameraSampleConsumer = std::function<void(const CameraSampleView&)>;

class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // Sets the mode and starts streaming; the mode the device accepted.
  virtual base::Result<CameraMode, std::string> start(const CameraMode& mode) = 0;
  // The next sample, or nothing when none came within `timeout`. An error
  // means the camera stopped (unplugged, for example).
  virtual base::Result<std::optional<CameraSample>, std::string> read(std::chrono::milliseconds timeout) = 0;
  // As `read`, but the sample goes to `consume` from the device's own
  // buffer, uncopied: the capture converts it from there. False when none
  // came within `timeout`. By default a `read` sample is handed over.
  virtual base::Result<bool, std::string> read_into(std::chrono::milliseconds timeout,
                                                    const CameraSampleConsumer& consume);
  virtual void stop() = 0;

 protected:
  // `read` for a device whose own form is `read_into`: the sample copied
  // out of the device's buffer.
  base::Result<std::optional<CameraSample>, std::string> read_copied(std::chrono::milliseconds timeout);
};

class CameraSystem {
 public:
  virtual ~CameraSystem() = default;
  virtual base::Result<std::vector<CameraInfo>, std::string> list() = 0;
  virtual base::Result<std::unique_ptr<CameraDevice>, std::string> open(const CameraInfo& camera) = 0;
  // Counts the changes of the set of cameras its watches noticed (no I/O);
  // 0 for a system whose cameras never change.
  virtual std::uint64_t changes() { return 0; }
  // Starts watching the cameras: each change is counted, then `on_change`
  // runs on the watch's thread. Nothing when the system cannot tell.
  virtual std::unique_ptr<input::DeviceWatch> watch(input::DeviceChangeCallback on_change) {
    (void)on_change;
    return nullptr;
  }
};

// V4L2 video capture nodes under `dev` ("video*" entries; by-id links under
// `dev`/v4l/by-id). Its watch follows the directory with inotify; without
// a watch its count stays 0.
std::shared_ptr<CameraSystem> v4l2_camera_system(const std::filesystem::path& dev = "/dev");
// One synthetic camera ("Test pattern", id "synthetic:pattern") offering
// XRGB32 at 640 x 360, 854 x 480, 1280 x 720 and 1920 x 1080, 30 fps. For
// tests and test switches only: no platform system falls back to it.
std::shared_ptr<CameraSystem> synthetic_camera_system();
// The machine's V4L2 cameras; an empty list when it has none.
std::shared_ptr<CameraSystem> platform_camera_system();

// The position in `modes` of the best fit, or nothing for an empty list.
// Requested fps 0 counts as 30; the fallbacks need only min(fps, 30); a mode
// reaches a rate when its rate + 0.05 is at least that rate.
std::optional<std::size_t> choose_camera_mode(const std::vector<CameraMode>& modes, std::uint32_t width,
                                              std::uint32_t height, double fps);

struct CameraCaptureConfig {
  double fps = 30.0;
  std::uint32_t width = 1920, height = 1080;
};

class CameraCapture final : public input::video::source::camera::native::CameraSource {
 public:
  CameraCapture(std::shared_ptr<CameraSystem> system, CameraInfo camera, CameraCaptureConfig config);
  ~CameraCapture() override;

  // "Already capturing" while started; the sink is dropped then.
  base::Result<void, MediaError> start(std::shared_ptr<input::VideoFrameSink> sink) override;
  base::Result<void, MediaError> stop() override;
  // True from start to stop, even when the worker ended on its own.
  bool is_running() const override { return capturing_; }
  const CameraCaptureConfig& config() const { return config_; }
  void set_config(CameraCaptureConfig config) { config_ = config; }
  // The rate of the mode chosen at `start` among the camera's listed modes,
  // replaced by the rate of the mode the device started with; nothing
  // before the first start. Any thread.
  std::optional<double> frame_rate() const override;

 private:
  std::shared_ptr<CameraSystem> system_;
  CameraInfo camera_;
  CameraCaptureConfig config_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  // The delivery rate in frames per second; 0 while unknown.
  std::shared_ptr<std::atomic<double>> rate_ = std::make_shared<std::atomic<double>>(0.0);
  base::NamedThread worker_;
  bool capturing_ = false;
};

}  // namespace vorla_framework::media::runtime::capture::camera
