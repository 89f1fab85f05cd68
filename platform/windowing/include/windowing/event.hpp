#pragma once
// What the event loop delivers: the 28 kinds of window event, device
// events, why an iteration started and how the loop waits afterwards.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "windowing/keyboard.hpp"
#include "windowing/types.hpp"

namespace windowing {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// ------------------------------------------------------------ window events

enum class TouchPhase : uint8_t { Started, Moved, Ended, Cancelled };
enum class MouseButtonKind : uint8_t { Left, Right, Middle, Back, Forward, Other };
struct MouseButton {
  MouseButtonKind kind = MouseButtonKind::Left;
  uint16_t other = 0;  // Other only
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

struct ActivationTokenDone {
  std::string token;
  friend bool operator==(const ActivationTokenDone&, const ActivationTokenDone&) = default;
};
struct Resized {
  PhysicalSize size;
  friend bool operator==(const Resized&, const Resized&) = default;
};
struct Moved {
  PhysicalPosition position;
  friend bool operator==(const Moved&, const Moved&) = default;
};
struct CloseRequested {
  friend bool operator==(const CloseRequested&, const CloseRequested&) = default;
};
struct Destroyed {
  friend bool operator==(const Destroyed&, const Destroyed&) = default;
};
struct DroppedFile {
  std::string path;
  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};
struct HoveredFile {
  std::string path;
  friend bool operator==(const HoveredFile&, const HoveredFile&) = default;
};
struct HoveredFileCancelled {
  friend bool operator==(const HoveredFileCancelled&, const HoveredFileCancelled&) = default;
};
struct Focused {
  bool focused = false;
  friend bool operator==(const Focused&, const Focused&) = default;
};
struct KeyboardInput {
  DeviceId device;
  KeyEvent event;
  // Synthetic events stand for keys already held when the window gained
  // focus, or released when it lost it.
  bool is_synthetic = false;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};
struct ModifiersChanged {
  Modifiers modifiers;
  friend bool operator==(const ModifiersChanged&, const ModifiersChanged&) = default;
};
struct Ime {
  enum class Kind : uint8_t { Enabled, Preedit, Commit, Disabled };
  Kind kind = Kind::Enabled;
  std::string text;                                   // Preedit, Commit
  std::optional<std::pair<size_t, size_t>> cursor;    // Preedit: byte range
  friend bool operator==(const Ime&, const Ime&) = default;
};
struct CursorMoved {
  DeviceId device;
  double x = 0, y = 0;  // physical pixels, relative to the window's inner area
  // When the windowing system saw the motion, on the same clock as a
  // button's time; absent when it gave none.
  std::optional<std::chrono::milliseconds> time;
  friend bool operator==(const CursorMoved&, const CursorMoved&) = default;
};
struct CursorEntered {
  DeviceId device;
  friend bool operator==(const CursorEntered&, const CursorEntered&) = default;
};
struct CursorLeft {
  DeviceId device;
  friend bool operator==(const CursorLeft&, const CursorLeft&) = default;
};
struct LineDelta {
  float x = 0, y = 0;
  friend bool operator==(const LineDelta&, const LineDelta&) = default;
};
struct PixelDelta {
  double x = 0, y = 0;
  friend bool operator==(const PixelDelta&, const PixelDelta&) = default;
};
struct MouseWheel {
  DeviceId device;
  std::variant<LineDelta, PixelDelta> delta;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct MouseInput {
  DeviceId device;
  ElementState state = ElementState::Pressed;
  MouseButton button;
  // When the windowing system saw the press or release, on its own clock
  // (only the differences between such times mean anything); absent when
  // it gave none.
  std::optional<std::chrono::milliseconds> time;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};
struct PinchGesture {
  DeviceId device;
  double delta = 0;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const PinchGesture&, const PinchGesture&) = default;
};
struct PanGesture {
  DeviceId device;
  float dx = 0, dy = 0;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const PanGesture&, const PanGesture&) = default;
};
struct DoubleTapGesture {
  DeviceId device;
  friend bool operator==(const DoubleTapGesture&, const DoubleTapGesture&) = default;
};
struct RotationGesture {
  DeviceId device;
  float delta = 0;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const RotationGesture&, const RotationGesture&) = default;
};
struct TouchpadPressure {
  DeviceId device;
  float pressure = 0;
  int64_t stage = 0;
  friend bool operator==(const TouchpadPressure&, const TouchpadPressure&) = default;
};
struct AxisMotion {
  DeviceId device;
  uint32_t axis = 0;
  double value = 0;
  friend bool operator==(const AxisMotion&, const AxisMotion&) = default;
};
// Touch force: calibrated (in the device's units, with its maximum) or
// normalised to 0..1.
struct Force {
  enum class Kind : uint8_t { Calibrated, Normalized };
  Kind kind = Kind::Normalized;
  double force = 0;
  double max_possible_force = 0;          // Calibrated
  std::optional<double> altitude_angle;   // Calibrated
  friend bool operator==(const Force&, const Force&) = default;
};
struct Touch {
  DeviceId device;
  TouchPhase phase = TouchPhase::Started;
  double x = 0, y = 0;  // physical pixels
  std::optional<Force> force;
  uint64_t id = 0;
  friend bool operator==(const Touch&, const Touch&) = default;
};
struct ScaleFactorChanged {
  double scale_factor = 1;
  friend bool operator==(const ScaleFactorChanged&, const ScaleFactorChanged&) = default;
};
struct ThemeChanged {
  Theme theme = Theme::Light;
  friend bool operator==(const ThemeChanged&, const ThemeChanged&) = default;
};
struct Occluded {
  bool occluded = false;
  friend bool operator==(const Occluded&, const Occluded&) = default;
};
struct RedrawRequested {
  friend bool operator==(const RedrawRequested&, const RedrawRequested&) = default;
};

// One window event, in the layer's order of kinds.
using WindowEvent =
    std::variant<ActivationTokenDone, Resized, Moved, CloseRequested, Destroyed, DroppedFile, HoveredFile,
                 HoveredFileCancelled, Focused, KeyboardInput, ModifiersChanged, Ime, CursorMoved, CursorEntered,
                 CursorLeft, MouseWheel, MouseInput, PinchGesture, PanGesture, DoubleTapGesture, RotationGesture,
                 TouchpadPressure, AxisMotion, Touch, ScaleFactorChanged, ThemeChanged, Occluded, RedrawRequested>;
static_assert(std::variant_size_v<WindowEvent> == 28);

// ------------------------------------------------------------ device events

// Raw pointer motion, not tied to a window or to the cursor position.
struct DeviceMouseMotion {
  double dx = 0, dy = 0;
  friend bool operator==(const DeviceMouseMotion&, const DeviceMouseMotion&) = default;
};
// Any other raw device input (buttons, wheels, keys).
struct DeviceOther {
  friend bool operator==(const DeviceOther&, const DeviceOther&) = default;
};
using DeviceEvent = std::variant<DeviceMouseMotion, DeviceOther>;

// ------------------------------------------------------ iteration and waits

// Why a loop iteration started.
struct StartCause {
  enum class Kind : uint8_t {
    ResumeTimeReached,  // the deadline of a timed wait passed
    WaitCancelled,      // an event arrived while waiting
    Poll,               // the loop was told not to wait
    Init,               // the first iteration
  };
  Kind kind = Kind::Init;
  Instant start{};
  // The deadline the wait was meant to end at (ResumeTimeReached always,
  // WaitCancelled when the wait had one).
  std::optional<Instant> requested_resume;
  friend bool operator==(const StartCause&, const StartCause&) = default;
};

// How the loop waits once an iteration's events are handled.
struct ControlFlow {
  enum class Kind : uint8_t { Poll, Wait, WaitUntil };
  Kind kind = Kind::Wait;
  Instant deadline{};  // WaitUntil only
  static ControlFlow poll() { return {Kind::Poll, {}}; }
  static ControlFlow wait() { return {Kind::Wait, {}}; }
  static ControlFlow wait_until(Instant d) { return {Kind::WaitUntil, d}; }
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

}  // namespace windowing
