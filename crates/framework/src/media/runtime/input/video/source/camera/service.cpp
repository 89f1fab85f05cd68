/*
 * Lists cameras and opens capture sessions on them, and also builds the camera and screen input
 * services. Opening looks the camera up in a fresh listing, fills in default settings, wraps the
 * capture in a session and starts it with that session's sink.
 */
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"

#include <fmt/format.h>

#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"

namespace vorla_framework::media::runtime::input::video::source::camera {

namespace cam = capture::camera;

base::Result<std::vector<InputSourceInfo>, MediaError> NativeVideoInputSource::list_sources() {
  auto cameras = system_->list();
  if (!cameras) return base::Err{MediaError::capture("enumerate cameras: " + cameras.error())};
  std::vector<InputSourceInfo> out;
  for (auto& c : *cameras) out.push_back({std::move(c.id), std::move(c.name)});
  return out;
}

base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> NativeVideoInputSource::open(std::string_view id,
                                                                                            std::uint32_t width,
                                                                                            std::uint32_t height,
                                                                                            std::uint32_t fps) {
  auto cameras = system_->list();
  if (!cameras) return base::Err{MediaError::capture("enumerate cameras: " + cameras.error())};
  const cam::CameraInfo* chosen = nullptr;
  // An empty id means the first camera listed. The chosen pointer refers into the cameras list,
  // which must stay alive and unchanged until the capture has been built.
  if (id.empty()) {
    if (cameras->empty()) return base::Err{MediaError::capture("no camera device")};
    chosen = &cameras->front();
  } else {
    for (const auto& c : *cameras) {
      if (c.id == id) {
        chosen = &c;
        break;
      }
    }
    if (chosen == nullptr) return base::Err{MediaError::capture(fmt::format("camera '{}' not found", id))};
  }
  // Each zero is replaced on its own, so a width of 1280 with height and fps of 0 gives 1280x1080
  // at 30 frames a second.
  cam::CameraCaptureConfig config{fps == 0 ? 30.0 : double(fps), width == 0 ? 1920u : width, height == 0 ? 1080u : height};
  auto capture = std::make_unique<cam::CameraCapture>(system_, *chosen, config);
  // The session takes ownership of the capture, yet its sink is needed to start it. The plain
  // pointer bridges that gap and is valid only while the session lives.
  cam::CameraCapture* raw = capture.get();
  auto session = std::make_unique<native::NativeCameraSession>(std::move(capture));
  if (auto r = raw->start(session->make_sink()); !r) {
    // Returning here destroys the session, and the capture it owns goes with it.
    return base::Err{MediaError::capture("camera start: " + debug(r.error()))};
  }
  return std::unique_ptr<VideoCaptureSession>(std::move(session));
}

VideoInputSourceService make_video_input_service() {
  return VideoInputSourceService{std::make_shared<NativeVideoInputSource>(cam::platform_camera_system())};
}

ScreenInputSourceService make_screen_input_service() {
  return ScreenInputSourceService{std::make_shared<screen::native::NativeScreenSource>()};
}

}  // namespace vorla_framework::media::runtime::input::video::source::camera
