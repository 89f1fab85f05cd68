#pragma once
// The screen capture engine on X11: one display, one window or one region of
// a display, captured with XShm at a fixed pace into 8-bit BGRA frames.
//
//  - Display: the RandR monitor with that id, captured from the root window.
//    A display that is not found fails the capture; it is never replaced by
//    another display.
//  - Window: the window's own contents through XComposite (other windows
//    overlapping it never show), wherever it moves; a minimised window gives
//    no new frames. Without Composite the root is cropped to the window's
//    current rectangle. A window that closes ends the capture with
//    `WindowNotFound`.
//  - Region: a rectangle of a display, cropped from it (`crop_bgra`).
//
// XDamage tells whether anything changed since the last frame: an unchanged
// picture yields no frame for that pass (the screen session repeats the last
// one). Pictures of another size than the configured one are scaled with
// libswscale, never copied blindly; `max_side` downscales larger captures
// (even sizes). Passes follow a fixed schedule at `fps`.
//
// Threads: `run_screen_capture` runs on the capture thread with its own X
// connection; the sink is called under its lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/capture/screen/display.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::capture::screen {

struct DisplayTarget {
  std::uint64_t monitor = 0;
};
struct WindowTarget {
  WindowInfo window;
};
struct RegionTarget {
  std::uint64_t monitor = 0;
  std::int32_t x = 0, y = 0;  // desktop coordinates
  std::uint32_t width = 0, height = 0;
};
using CaptureTarget = std::variant<DisplayTarget, WindowTarget, RegionTarget>;

struct ScreenCaptureConfig {
  CaptureTarget target;
  // Both present: the box the frames fit in (`fitted_size`); the capture
  // keeps its aspect and is never scaled up.
  std::optional<std::uint32_t> width, height;
  // The largest side the consumer accepts; larger captures are downscaled.
  std::optional<std::uint32_t> max_side;
  double fps = 30.0;
  std::uint32_t loopback_rate = 48000;
  std::uint16_t loopback_channels = 2;
  bool loopback = false;
};

// The sink shared by the capture and loopback threads, behind one lock so a
// consumer sees frames and audio blocks one at a time.
struct SharedSink {
  std::mutex mutex;
  std::shared_ptr<input::VideoFrameSink> sink;
};

// The size after `max_side`: unchanged when both sides fit, otherwise scaled
// by the smaller of max_side / width and max_side / height, truncated and
// rounded down to even numbers.
std::pair<std::uint32_t, std::uint32_t> encode_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> max_side);

// The frame size of a width x height source asked for the box
// box_width x box_height: the source's own size when it fits the box (or
// the box is absent or empty), else the source scaled by the smaller of
// box_width / width and box_height / height, truncated, rounded down to
// even numbers and at least 2 x 2. Never above the source size.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> box_width,
                                                    std::optional<std::uint32_t> box_height);

struct Cropped {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};
// The part of a packed BGRA picture (W x H, its top-left at desktop
// (ox, oy)) inside the desktop rectangle; empty with size 0 x 0 when they do
// not meet. Never reads outside `pixels` (a short buffer crops to nothing).
Cropped crop_bgra(std::span<const std::uint8_t> pixels, std::uint32_t W, std::uint32_t H, std::int32_t ox,
                  std::int32_t oy, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

// The SDR correction table for an HDR desktop with this white level (nits),
// applied to blue, green and red bytes. X11 reports no white level, so the
// engine never builds one; the table is kept for desktops that do.
std::array<std::uint8_t, 256> build_sdr_correction_table(double white_level_nits);

// Runs until `running` is cleared (success) or the capture fails.
base::Result<void, MediaError> run_screen_capture(const ScreenCaptureConfig& config, const std::atomic<bool>& running,
                                                  SharedSink& sink);

// The screen capture object: the capture thread ("screen-capture") and,
// when the configuration asks, the system-audio loopback thread
// ("screen-audio") over the host-audio layer. The capture thread calls
// `on_start`, reports a failure through `on_error` while the capture is
// still wanted, clears the running flag and calls `on_stop`.
class ScreenCapture {
 public:
  ScreenCapture(ScreenCaptureConfig config, std::shared_ptr<host::InputDeviceHost> audio_host = nullptr);
  ~ScreenCapture();  // stops

  // "Capture already running" while running; the sink is dropped then.
  base::Result<void, MediaError> start(std::shared_ptr<input::VideoFrameSink> sink);
  // Clears the flag and joins both threads; always succeeds.
  void stop();
  bool is_running() const { return running_->load(); }
  // Stops a running capture and replaces the configuration; no restart.
  void set_config(ScreenCaptureConfig config);
  const ScreenCaptureConfig& config() const { return config_; }

 private:
  ScreenCaptureConfig config_;
  std::shared_ptr<host::InputDeviceHost> audio_host_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  base::NamedThread capture_thread_;
  base::NamedThread audio_thread_;
};

// A prepared configuration as a capture object that has not started (its
// running flag false, no thread), or the preparation's error unchanged.
base::Result<std::unique_ptr<ScreenCapture>, MediaError> box_screen_capture(
    base::Result<ScreenCaptureConfig, MediaError> prepared);

}  // namespace vorla_framework::media::runtime::capture::screen
