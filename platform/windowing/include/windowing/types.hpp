#pragma once
// Plain values of the windowing layer: window and device ids, geometry,
// monitors with their video modes, fullscreen, cursor shapes and custom
// cursor images, themes and levels, and the layer's error.
//
// Everything here is a value type that may be copied to any thread; only
// `MonitorHandle` and `CustomCursor` share state, which is immutable.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace windowing {

// What the layer reports when the platform refuses an operation.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = base::Result<T, Error>;

// The layer's identifier of one window: stable for the window's life and
// never reused within a process run.
struct WindowId {
  uint64_t value = 0;
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

// The identifier of an input device (mouse, keyboard); 0 when unknown.
struct DeviceId {
  uint64_t value = 0;
  friend auto operator<=>(const DeviceId&, const DeviceId&) = default;
};

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// A size given either in physical pixels or in logical units that the layer
// scales by the monitor's scale factor.
using Size = std::variant<PhysicalSize, LogicalSize>;

// ----------------------------------------------------------------- monitors

// One display mode of a monitor.
struct VideoMode {
  PhysicalSize size;
  uint16_t bit_depth = 0;
  uint32_t refresh_rate_millihertz = 0;
  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

// What the layer read about a monitor when it listed it.
struct MonitorInfo {
  // Identity: the same physical monitor keeps its id while it stays
  // connected; a monitor that is unplugged and plugged back in gets a new id.
  uint64_t id = 0;
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  // Current display frequency; absent when the platform cannot read it.
  std::optional<uint32_t> refresh_rate_millihertz;
  // Dots per inch; absent when the platform cannot read it.
  std::optional<double> dpi;
  std::vector<VideoMode> video_modes;
};

// A monitor as the layer listed it. Copies compare equal when they name the
// same monitor (by id), whatever values each copy read. The values are a
// snapshot: a handle to a monitor that has gone keeps answering them.
class MonitorHandle {
 public:
  explicit MonitorHandle(MonitorInfo info) : info_(std::make_shared<const MonitorInfo>(std::move(info))) {}

  uint64_t id() const { return info_->id; }
  const std::optional<std::string>& name() const { return info_->name; }
  PhysicalPosition position() const { return info_->position; }
  PhysicalSize size() const { return info_->size; }
  std::optional<uint32_t> refresh_rate_millihertz() const { return info_->refresh_rate_millihertz; }
  std::optional<double> dpi() const { return info_->dpi; }
  // DPI / 96, or 1 when the DPI is unknown.
  double scale_factor() const { return info_->dpi ? *info_->dpi / 96.0 : 1.0; }
  const std::vector<VideoMode>& video_modes() const { return info_->video_modes; }
  const MonitorInfo& info() const { return *info_; }

  friend bool operator==(const MonitorHandle& a, const MonitorHandle& b) { return a.id() == b.id(); }

 private:
  std::shared_ptr<const MonitorInfo> info_;
};

// A video mode together with the monitor it belongs to.
struct VideoModeHandle {
  MonitorHandle monitor;
  VideoMode mode;
  friend bool operator==(const VideoModeHandle&, const VideoModeHandle&) = default;
};

// Exclusive fullscreen in a video mode, or borderless fullscreen on a
// monitor (none: the monitor the window is on).
struct ExclusiveFullscreen {
  VideoModeHandle mode;
  friend bool operator==(const ExclusiveFullscreen&, const ExclusiveFullscreen&) = default;
};
struct BorderlessFullscreen {
  std::optional<MonitorHandle> monitor;
  friend bool operator==(const BorderlessFullscreen&, const BorderlessFullscreen&) = default;
};
using Fullscreen = std::variant<ExclusiveFullscreen, BorderlessFullscreen>;

// ------------------------------------------------------------------ windows

enum class Theme : uint8_t { Light, Dark };
enum class WindowLevel : uint8_t { AlwaysOnBottom, Normal, AlwaysOnTop };
enum class ResizeDirection : uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// Caption buttons as a bit set.
enum WindowButtons : uint8_t { WINDOW_BUTTON_CLOSE = 1, WINDOW_BUTTON_MINIMIZE = 2, WINDOW_BUTTON_MAXIMIZE = 4 };

// The platform handles a Vulkan surface is created from. On X11 (the only
// kind this build produces) `display` is the Xlib `Display*` and `window`
// the X window id.
struct RawHandles {
  enum class Kind : uint8_t { Xlib, Fake };
  Kind kind = Kind::Xlib;
  uintptr_t display = 0;
  uintptr_t window = 0;
  friend bool operator==(const RawHandles&, const RawHandles&) = default;
};

// ------------------------------------------------------------------ cursors

// The system cursor shapes, in the engine's order. A platform without a
// shape shows its nearest one.
enum class CursorIcon : uint8_t {
  Default, ContextMenu, Help, Pointer, Progress, Wait, Cell, Crosshair, Text, VerticalText, Alias, Copy, Move,
  NoDrop, NotAllowed, Grab, Grabbing, EResize, NResize, NeResize, NwResize, SResize, SeResize, SwResize,
  WResize, EwResize, NsResize, NeswResize, NwseResize, ColResize, RowResize, AllScroll, ZoomIn, ZoomOut
};
inline constexpr size_t CURSOR_ICON_COUNT = 34;

enum class CursorGrabMode : uint8_t { None, Confined, Locked };

// A custom cursor image, checked: RGBA8 rows top to bottom, width × height
// pixels, the hotspot inside the image. Build it with `from_rgba`.
class CustomCursorImage {
 public:
  // Largest width or height the layer takes.
  static constexpr uint16_t MAX_SIZE = 2048;

  // Fails when the byte count is not width × height × 4, a side is 0 or
  // above MAX_SIZE, or the hotspot lies outside the image.
  static Result<CustomCursorImage> from_rgba(std::vector<uint8_t> rgba, uint16_t width, uint16_t height,
                                             uint16_t hotspot_x, uint16_t hotspot_y);

  const std::vector<uint8_t>& rgba() const { return rgba_; }
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  uint16_t hotspot_x() const { return hotspot_x_; }
  uint16_t hotspot_y() const { return hotspot_y_; }
  friend bool operator==(const CustomCursorImage&, const CustomCursorImage&) = default;

 private:
  CustomCursorImage() = default;
  std::vector<uint8_t> rgba_;
  uint16_t width_ = 0, height_ = 0, hotspot_x_ = 0, hotspot_y_ = 0;
};

// A custom cursor created by the event loop. Copies share the platform
// cursor, which is freed with the last copy (on the main thread: cursors
// never leave it).
class CustomCursor {
 public:
  struct Impl {
    virtual ~Impl() = default;
    uint64_t id = 0;
  };
  explicit CustomCursor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  uint64_t id() const { return impl_->id; }
  Impl& impl() const { return *impl_; }
  friend bool operator==(const CustomCursor& a, const CustomCursor& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using Cursor = std::variant<CursorIcon, CustomCursor>;

}  // namespace windowing

template <>
struct std::hash<windowing::WindowId> {
  size_t operator()(windowing::WindowId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
