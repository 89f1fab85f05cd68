// The recording worker's window capture over the X11 screen capture engine.
#include "vorla_framework/media/runtime/capture/screen/capture.hpp"
#include "vorla_framework/media/runtime/record/native/capture.hpp"

namespace vorla_framework::media::runtime::record::native {
namespace {

namespace cs = capture::screen;

// Adapts the screen capture engine to the recorder's window interface; the engine's state lives
// and dies with this object.
class X11WindowCapture final : public WindowCapture {
 public:
  explicit X11WindowCapture(cs::ScreenCaptureConfig config) : capture_(std::move(config)) {}
  base::Result<void, MediaError> start(std::unique_ptr<input::VideoFrameSink> sink) override {
    // The engine takes shared ownership of the sink, so the caller's sole ownership is converted
    // here and ends.
    return capture_.start(std::shared_ptr<input::VideoFrameSink>(std::move(sink)));
  }
  base::Result<void, MediaError> stop() override {
    // The engine's stop reports nothing back, so this result is always success.
    capture_.stop();
    return base::ok;
  }

 private:
  cs::ScreenCapture capture_;
};

class X11CaptureHost final : public RecordingCaptureHost {
 public:
  std::vector<CaptureWindow> list_windows() override {
    auto windows = cs::list_windows();
    std::vector<CaptureWindow> out;
    // The interface has no way to return an error, so a Wayland session or an unreachable X
    // display looks like an empty list.
    if (!windows) return out;
    for (auto& w : *windows) out.push_back({w.handle, w.width, w.height, std::move(w.title)});
    return out;
  }
  base::Result<std::unique_ptr<WindowCapture>, MediaError> open_window_capture(const CaptureWindow& window,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            double frame_rate) override {
    // Only the title, handle and size are known here; the other window fields keep their defaults.
    // Nothing is started yet, so this call returns success and capture errors appear in `start`.
    cs::ScreenCaptureConfig config;
    cs::WindowInfo info;
    info.title = window.title;
    info.handle = window.handle;
    info.width = window.width;
    info.height = window.height;
    config.target = cs::WindowTarget{std::move(info)};
    config.width = width;
    config.height = height;
    config.max_side = 1920;
    config.fps = frame_rate;
    return std::unique_ptr<WindowCapture>(std::make_unique<X11WindowCapture>(std::move(config)));
  }
};

}  // namespace

std::shared_ptr<RecordingCaptureHost> platform_capture_host() { return std::make_shared<X11CaptureHost>(); }

}  // namespace vorla_framework::media::runtime::record::native
