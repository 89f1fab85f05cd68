/*
 * Registers the window messages and components, spawns the optional primary window, and adds the
 * systems that close windows and end the app. A close request first marks a window, a later update
 * despawns it, and the exit check in Last then notices that it is gone.
 */
#include "ecs/std_plugins/window.hpp"

#include <algorithm>

#include "ecs/app/app.hpp"

namespace ecs::std_plugins {

// Returns a corrected copy with minimums of at least 1 and maximums no lower than the minimums. A
// NaN minimum becomes 1, because std::max returns its first argument when the comparison fails.
WindowResizeConstraints WindowResizeConstraints::check() const {
  WindowResizeConstraints c = *this;
  c.min_width = std::max(1.0f, c.min_width);
  c.min_height = std::max(1.0f, c.min_height);
  // The negated comparison is also true for a NaN maximum, which a plain less-than would let
  // through.
  if (!(c.max_width >= c.min_width)) c.max_width = c.min_width;
  if (!(c.max_height >= c.min_height)) c.max_height = c.min_height;
  return c;
}

std::optional<Vec2> Window::cursor_position() const {
  if (!physical_cursor_position) return std::nullopt;
  const auto [x, y] = *physical_cursor_position;
  // The far edges are exclusive: in a window 800 wide, x = 800 is outside. NaN coordinates fail
  // the test as well.
  if (!(x >= 0 && y >= 0 && x < resolution.physical_width && y < resolution.physical_height)) return std::nullopt;
  const double s = resolution.effective_scale_factor();
  // Converts physical to logical pixels: (300, 150) at a scale of 1.5 becomes (200, 100).
  return Vec2{float(x / s), float(y / s)};
}

namespace {

// Closing windows from an earlier update go; new requests mark theirs.
void close_requested_windows(Commands commands, MessageReader<WindowCloseRequested> requests,
                          Query<Entity, With<ClosingWindow>> closing) {
  // Despawning comes before marking, so a window requested now keeps its marker until the next run
  // and other systems can see it closing.
  closing.for_each([&](Entity e) { commands.entity(e).try_despawn(); });
  requests.for_each([&](const WindowCloseRequested& r) { commands.entity(r.window).try_insert(ClosingWindow{}); });
}

// The Local flag limits this to one exit message. An app that has no window at its first check
// exits as well.
void exit_on_all_closed(Query<Entity, With<Window>> windows, MessageWriter<AppExit> exit, Local<bool> sent) {
  if (!windows.is_empty() || *sent) return;
  *sent = true;
  exit.write(AppExit::success());
}

// Other windows may still be open; only one carrying both Window and PrimaryWindow holds the exit
// back.
void exit_on_primary_closed(Query<Entity, With<Window>, With<PrimaryWindow>> primary, MessageWriter<AppExit> exit,
                            Local<bool> sent) {
  if (!primary.is_empty() || *sent) return;
  *sent = true;
  exit.write(AppExit::success());
}

}  // namespace

void WindowPlugin::build(App& app) {
  app.add_message<AppLifecycle>().add_message<CursorEntered>().add_message<CursorLeft>();
  app.add_message<CursorMoved>().add_message<FileDragAndDrop>().add_message<Ime>();
  app.add_message<RequestRedraw>().add_message<WindowBackendScaleFactorChanged>();
  app.add_message<WindowCloseRequested>().add_message<WindowCreated>().add_message<WindowDestroyed>();
  app.add_message<WindowFocused>().add_message<WindowMoved>().add_message<WindowOccluded>();
  app.add_message<WindowResized>().add_message<WindowScaleFactorChanged>().add_message<WindowThemeChanged>();
  app.add_message<WindowClosing>().add_message<WindowClosed>().add_message<WindowEvent>();
  // The input kinds of the general event have their stores here too, so
  // the bridge can forward them without the input plugin.
  app.add_message<MouseButtonInput>().add_message<MouseMotion>().add_message<MouseWheel>();
  app.add_message<PinchGesture>().add_message<RotationGesture>().add_message<DoubleTapGesture>();
  app.add_message<PanGesture>().add_message<TouchInput>().add_message<KeyboardInput>();
  app.add_message<KeyboardFocusLost>();

  World& w = app.world();
  w.register_component<Window>();
  w.register_component<Monitor>();
  if (primary_window) {
    w.spawn(*primary_window, PrimaryWindow{}, CursorOptions{});
    // Flushing here applies pending world commands before the build goes on.
    w.flush();
  }
  // With this off, close requests are still registered as messages, but nothing here acts on them.
  if (close_when_requested) {
    app.add_systems(Update, system<&close_requested_windows>().in_set(WindowSystems::CloseRequests));
  }
  switch (exit_condition) {
    case ExitCondition::OnAllClosed:
      app.add_systems(Last, system<&exit_on_all_closed>().in_set(WindowSystems::ExitCheck));
      break;
    case ExitCondition::OnPrimaryClosed:
      app.add_systems(Last, system<&exit_on_primary_closed>().in_set(WindowSystems::ExitCheck));
      break;
    case ExitCondition::DontExit:
      break;
  }
}

}  // namespace ecs::std_plugins
