#pragma once
// The camera source over a camera system (V4L2 with the synthetic camera as
// stand-in in the application; fakes in tests).
//
//  - `list_sources`: each camera as id and name ("enumerate cameras: {}").
//  - `open` (id, width, height, fps): an empty id takes the first camera ("no
//    camera device"), another must be listed byte for byte ("camera '{}' not
//    found"); zeros ask for 1920 x 1080 at 30. The capture starts into the
//    session's queue ("camera start: {}"); a camera that cannot be opened on
//    the worker still yields a session, which logs the error and delivers
//    nothing.
//  - `revision`: the camera system's count of camera changes (V4L2: device
//    nodes appearing or going, counted by the watches; no I/O).
//  - `watch`: the camera system's watch (V4L2: inotify on /dev).
//
// Errors come back as `CaptureError` with the text above. Thread: any.

#include <memory>

#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"

namespace vorla_framework::media::runtime::input::video::source::camera {

class NativeVideoInputSource final : public VideoInputSource {
 public:
  explicit NativeVideoInputSource(std::shared_ptr<capture::camera::CameraSystem> system) : system_(std::move(system)) {}
  base::Result<std::vector<InputSourceInfo>, MediaError> list_sources() override;
  base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open(std::string_view id, std::uint32_t width,
                                                                      std::uint32_t height, std::uint32_t fps) override;
  std::uint64_t revision() const override { return system_->changes(); }
  std::unique_ptr<DeviceWatch> watch(DeviceChangeCallback on_change) override {
    return system_->watch(std::move(on_change));
  }

 private:
  std::shared_ptr<capture::camera::CameraSystem> system_;
};

// The three video services over this platform's capture: cameras (V4L2
// alone: with none, a camera open reports "no camera device"), screens and
// windows (X11), and their listing.
VideoInputSourceService make_video_input_service();
ScreenInputSourceService make_screen_input_service();

}  // namespace vorla_framework::media::runtime::input::video::source::camera
