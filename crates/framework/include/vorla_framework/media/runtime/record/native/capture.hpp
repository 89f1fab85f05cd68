#pragma once
// What the recording worker needs of window capture: the list of top-level
// windows and a capture of one of them that delivers frames to a sink on the
// capture's own thread.
//
// `platform_capture_host` is the capture layer's window capture (X11: the
// window's own contents through XComposite, scaled to the asked size).
// `UnavailableCaptureHost` lists no windows and refuses to open a capture,
// so a video take fails at start-up with its "app window is not available"
// text instead of recording nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::record::native {

struct CaptureWindow {
  std::uint64_t handle = 0;  // the native window id
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string title;
};

// One running window capture. `start` hands it the sink it calls from its
// thread; `stop` ends delivery (no sink call after it returns).
class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  virtual base::Result<void, MediaError> start(std::unique_ptr<input::VideoFrameSink> sink) = 0;
  virtual base::Result<void, MediaError> stop() = 0;
};

class RecordingCaptureHost {
 public:
  virtual ~RecordingCaptureHost() = default;
  // The top-level windows; a listing that fails part-way gives what it found.
  virtual std::vector<CaptureWindow> list_windows() = 0;
  // A capture of `window` scaled to width x height at `frame_rate`.
  virtual base::Result<std::unique_ptr<WindowCapture>, MediaError> open_window_capture(const CaptureWindow& window,
                                                                                    std::uint32_t width,
                                                                                    std::uint32_t height,
                                                                                    double frame_rate) = 0;
};

class UnavailableCaptureHost final : public RecordingCaptureHost {
 public:
  std::vector<CaptureWindow> list_windows() override { return {}; }
  base::Result<std::unique_ptr<WindowCapture>, MediaError> open_window_capture(const CaptureWindow&, std::uint32_t,
                                                                            std::uint32_t, double) override {
    return base::Err{MediaError::of_kind(MediaErrorKind::NotSupported)};
  }
};

// The window capture of this platform; defined by the capture layer.
std::shared_ptr<RecordingCaptureHost> platform_capture_host();

}  // namespace vorla_framework::media::runtime::record::native
