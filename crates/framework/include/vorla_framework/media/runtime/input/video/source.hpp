#pragma once
// VideoInputSourceService (cameras) and ScreenInputSourceService (screens
// and windows): the platform services through which the call pipelines open
// video capture sessions. Each holds its own object.
//
// Until the capture backends are installed, they hold the unavailable
// sources, whose every operation answers NotSupported, never a silent
// success.
//
// Thread: any; implementations are shared by every pipeline.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::input::video::source {

// Cameras.
class VideoInputSource {
 public:
  virtual ~VideoInputSource() = default;
  virtual base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() = 0;
  // Opens camera `id` (empty: the first) for width x height at fps; zeros
  // ask for 1920 x 1080 at 30.
  virtual base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open(std::string_view id, std::uint32_t width,
                                                                              std::uint32_t height,
                                                                              std::uint32_t fps) = 0;
  // Changes when the set of cameras changes.
  virtual std::uint64_t revision() const = 0;
  // Starts watching the cameras: `on_change` follows each change of the
  // revision. Nothing for a source that cannot tell (its revision stays).
  virtual std::unique_ptr<DeviceWatch> watch(DeviceChangeCallback on_change) {
    (void)on_change;
    return nullptr;
  }
};

class UnavailableVideoInputSource final : public VideoInputSource {
 public:
  base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() override { return unavailable(); }
  base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open(std::string_view, std::uint32_t, std::uint32_t,
                                                                      std::uint32_t) override {
    return unavailable();
  }
  std::uint64_t revision() const override { return 0; }

 private:
  static base::Err<MediaError> unavailable() {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "video input not available"}};
  }
};

// Displays and windows.
class ScreenInputSource {
 public:
  virtual ~ScreenInputSource() = default;
  // `id` is a display's or a window's id from the screen source listing.
  virtual base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open_screen_source(
      std::uint64_t id, bool window, std::uint32_t width, std::uint32_t height, std::uint32_t fps) = 0;
};

class UnavailableScreenInputSource final : public ScreenInputSource {
 public:
  base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open_screen_source(std::uint64_t, bool, std::uint32_t,
                                                                                    std::uint32_t,
                                                                                    std::uint32_t) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "screen capture not available"}};
  }
};

struct VideoInputSourceService {
  std::shared_ptr<VideoInputSource> source = std::make_shared<UnavailableVideoInputSource>();
};

struct ScreenInputSourceService {
  std::shared_ptr<ScreenInputSource> source = std::make_shared<UnavailableScreenInputSource>();
};

}  // namespace vorla_framework::media::runtime::input::video::source
