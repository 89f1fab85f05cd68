#pragma once
// Windows, monitors and cursors as ECS data, and the window messages.
//
// There is no windowing library here: the event-loop bridge creates real
// windows for `Window` entities, writes the messages below and pushes
// component changes out. This plugin only keeps the engine-side rules:
//  - a `WindowCloseRequested` marks its window `ClosingWindow` (when
//    `close_when_requested`); a window that was closing since an earlier
//    update is despawned, so the bridge sees the marker for one update
//    before the window component goes;
//  - once no window is left (`ExitCondition::OnAllClosed`) or the primary
//    window is gone (`OnPrimaryClosed`), `AppExit::success()` is written
//    (Last, `WindowSystems::ExitCheck`).

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/math.hpp"

namespace ecs::std_plugins {

struct Image;

// ----------------------------------------------------------------- monitors

struct VideoMode {
  UVec2 physical_size;
  uint16_t bit_depth = 0;
  uint32_t refresh_rate_millihertz = 0;
  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

struct Monitor {
  std::optional<std::string> name;
  uint32_t physical_width = 0;
  uint32_t physical_height = 0;
  IVec2 physical_position;
  std::optional<uint32_t> refresh_rate_millihertz;
  double scale_factor = 1.0;
  std::vector<VideoMode> video_modes;
};

struct PrimaryMonitor {};

struct MonitorWindows;
// The monitor a window is on (kept by the bridge).
struct OnMonitor : Relationship<OnMonitor, MonitorWindows> {
  OnMonitor() = default;
  explicit OnMonitor(Entity m) : monitor(m) {}
  Entity monitor = Entity::PLACEHOLDER;
  Entity target() const { return monitor; }
};
struct MonitorWindows : RelationshipTarget<MonitorWindows, OnMonitor> {};

// ------------------------------------------------------------------ windows

// Which monitor a mode or position refers to.
struct MonitorSelection {
  enum class Kind : uint8_t { Current, Primary, Index, Entity };
  Kind kind = Kind::Current;
  uint32_t index = 0;
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  friend bool operator==(const MonitorSelection&, const MonitorSelection&) = default;
};

struct VideoModeSelection {
  enum class Kind : uint8_t { Current, Specific };
  Kind kind = Kind::Current;
  VideoMode mode;
  friend bool operator==(const VideoModeSelection&, const VideoModeSelection&) = default;
};

struct WindowMode {
  enum class Kind : uint8_t { Windowed, BorderlessFullscreen, Fullscreen };
  Kind kind = Kind::Windowed;
  MonitorSelection monitor;
  VideoModeSelection video_mode;  // Fullscreen only
  friend bool operator==(const WindowMode&, const WindowMode&) = default;
};

struct WindowPosition {
  enum class Kind : uint8_t { Automatic, Centered, At };
  Kind kind = Kind::Automatic;
  MonitorSelection monitor;  // Centered
  IVec2 position;            // At, physical
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowResolution {
  uint32_t physical_width = 1280;
  uint32_t physical_height = 720;
  float scale_factor = 1.0f;
  std::optional<float> scale_factor_override;
  friend bool operator==(const WindowResolution&, const WindowResolution&) = default;
  float effective_scale_factor() const { return scale_factor_override.value_or(scale_factor); }
  float width() const { return float(physical_width) / effective_scale_factor(); }
  float height() const { return float(physical_height) / effective_scale_factor(); }
  Vec2 size() const { return {width(), height()}; }
};

struct EnabledButtons {
  bool minimize = true, maximize = true, close = true;
  friend bool operator==(const EnabledButtons&, const EnabledButtons&) = default;
};

// Logical sizes; a maximum of +infinity means none.
struct WindowResizeConstraints {
  float min_width = 180, min_height = 120;
  float max_width = std::numeric_limits<float>::infinity();
  float max_height = std::numeric_limits<float>::infinity();
  friend bool operator==(const WindowResizeConstraints&, const WindowResizeConstraints&) = default;
  // Each minimum at least 1; a maximum below its minimum is raised to it.
  WindowResizeConstraints check() const;
};

enum class WindowLevel : uint8_t { AlwaysOnBottom, Normal, AlwaysOnTop };
enum class WindowTheme : uint8_t { Light, Dark };
enum class CompassOctant : uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// Presentation settings, numbered as the GPU layer numbers them.
enum class PresentMode : uint32_t { Fifo = 0, FifoRelaxed = 1, Immediate = 2, Mailbox = 3 };
enum class CompositeAlphaMode : uint32_t { Auto = 0, Opaque = 1, PreMultiplied = 2, PostMultiplied = 3, Inherit = 4 };

struct Window {
  std::string title = "app";
  WindowMode mode;
  WindowPosition position;
  WindowResolution resolution;
  // Physical cursor position while inside the window.
  std::optional<std::array<double, 2>> physical_cursor_position;
  bool decorations = true;
  bool resizable = true;
  EnabledButtons enabled_buttons;
  WindowResizeConstraints resize_constraints;
  bool focused = true;
  WindowLevel window_level = WindowLevel::Normal;
  bool transparent = false;
  bool ime_enabled = false;
  Vec2 ime_position;
  std::optional<WindowTheme> window_theme;
  bool visible = true;
  // One-shot requests, taken by the bridge.
  std::optional<bool> maximize_request;
  std::optional<bool> minimize_request;
  bool drag_move_request = false;
  std::optional<CompassOctant> drag_resize_request;
  // Presentation, read by the renderer.
  PresentMode present_mode = PresentMode::Fifo;
  CompositeAlphaMode composite_alpha_mode = CompositeAlphaMode::Auto;
  uint32_t desired_maximum_frame_latency = 0;  // 0: not set

  friend bool operator==(const Window&, const Window&) = default;

  void set_maximized(bool m) { maximize_request = m; }
  void set_minimized(bool m) { minimize_request = m; }
  void start_drag_move() { drag_move_request = true; }
  void start_drag_resize(CompassOctant edge) { drag_resize_request = edge; }
  float width() const { return resolution.width(); }
  float height() const { return resolution.height(); }
  float scale_factor() const { return resolution.effective_scale_factor(); }
  // Logical cursor position, present only inside the window.
  std::optional<Vec2> cursor_position() const;
};

struct PrimaryWindow {};
// A window whose close was requested; despawned in the next update.
struct ClosingWindow {};

// Platform handles of a window, filled by the bridge (opaque here).
struct RawHandleWrapper {
  uintptr_t window_handle = 0;
  uintptr_t display_handle = 0;
};
struct RawHandleWrapperHolder {
  std::shared_ptr<std::optional<RawHandleWrapper>> handle = std::make_shared<std::optional<RawHandleWrapper>>();
};

// ------------------------------------------------------------------ cursors

enum class SystemCursorIcon : uint8_t {
  Default, ContextMenu, Help, Pointer, Progress, Wait, Cell, Crosshair, Text, VerticalText, Alias, Copy, Move,
  NoDrop, NotAllowed, Grab, Grabbing, EResize, NResize, NeResize, NwResize, SResize, SeResize, SwResize,
  WResize, EwResize, NsResize, NeswResize, NwseResize, ColResize, RowResize, AllScroll, ZoomIn, ZoomOut
};

struct URect {
  UVec2 min, max;
  friend bool operator==(const URect&, const URect&) = default;
};

struct CustomCursorImage {
  Handle<Image> image;
  bool flip_x = false, flip_y = false;
  std::optional<URect> rect;
  std::array<uint16_t, 2> hotspot{0, 0};
  friend bool operator==(const CustomCursorImage&, const CustomCursorImage&) = default;
};
struct CustomCursorUrl {
  std::string url;
  std::array<uint16_t, 2> hotspot{0, 0};
  friend bool operator==(const CustomCursorUrl&, const CustomCursorUrl&) = default;
};

struct CursorIcon {
  std::variant<SystemCursorIcon, CustomCursorImage, CustomCursorUrl> icon = SystemCursorIcon::Default;
  friend bool operator==(const CursorIcon&, const CursorIcon&) = default;
};

enum class CursorGrabMode : uint8_t { None, Confined, Locked };
struct CursorOptions {
  bool visible = true;
  CursorGrabMode grab_mode = CursorGrabMode::None;
  bool hit_test = true;
  friend bool operator==(const CursorOptions&, const CursorOptions&) = default;
};

// ----------------------------------------------------------------- messages

struct AppLifecycle {
  enum class Kind : uint8_t { Idle, Running, WillSuspend, Suspended, WillResume };
  Kind kind = Kind::Idle;
};
struct CursorEntered { Entity window; };
struct CursorLeft { Entity window; };
struct CursorMoved {
  Entity window;
  Vec2 position;
  std::optional<Vec2> delta;
  // The motion's own time on the device clock (as `MouseButtonInput::time`).
  std::optional<std::chrono::nanoseconds> time;
};
struct FileDragAndDrop {
  enum class Kind : uint8_t { DroppedFile, HoveredFile, HoveredFileCanceled };
  Kind kind = Kind::DroppedFile;
  Entity window;
  std::string path;
};
struct Ime {
  enum class Kind : uint8_t { Preedit, Commit, Enabled, Disabled };
  Kind kind = Kind::Preedit;
  Entity window;
  std::string value;
  std::optional<std::array<size_t, 2>> cursor;
};
struct RequestRedraw {};
struct WindowBackendScaleFactorChanged { Entity window; double scale_factor = 1; };
struct WindowCloseRequested { Entity window; };
struct WindowCreated { Entity window; };
struct WindowDestroyed { Entity window; };
struct WindowFocused { Entity window; bool focused = false; };
struct WindowMoved { Entity window; IVec2 position; };
struct WindowOccluded { Entity window; bool occluded = false; };
struct WindowResized { Entity window; float width = 0, height = 0; };
struct WindowScaleFactorChanged { Entity window; double scale_factor = 1; };
struct WindowThemeChanged { Entity window; WindowTheme theme = WindowTheme::Light; };
struct WindowClosing { Entity window; };
struct WindowClosed { Entity window; };

// The general window event: one of 27 kinds, in this order.
using WindowEvent =
    std::variant<AppLifecycle, CursorEntered, CursorLeft, CursorMoved, FileDragAndDrop, Ime, RequestRedraw,
                 WindowBackendScaleFactorChanged, WindowCloseRequested, WindowCreated, WindowDestroyed,
                 WindowFocused, WindowMoved, WindowOccluded, WindowResized, WindowScaleFactorChanged,
                 WindowThemeChanged, MouseButtonInput, MouseMotion, MouseWheel, PinchGesture, RotationGesture,
                 DoubleTapGesture, PanGesture, TouchInput, KeyboardInput, KeyboardFocusLost>;
static_assert(std::variant_size_v<WindowEvent> == 27);

// ------------------------------------------------------------------- plugin

ECS_LABEL_ENUM(WindowSystems, CloseRequests, ExitCheck)

enum class ExitCondition : uint8_t { OnAllClosed, OnPrimaryClosed, DontExit };

struct WindowPlugin : Plugin {
  // Spawned (with PrimaryWindow) at build time when set.
  std::optional<Window> primary_window = Window{};
  ExitCondition exit_condition = ExitCondition::OnAllClosed;
  bool close_when_requested = true;
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
