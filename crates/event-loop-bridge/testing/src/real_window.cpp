#include "event_loop_bridge/testing/real_window.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace event_loop_bridge::testing {

Display* open_display() { return XOpenDisplay(nullptr); }

void close_display(Display* dpy) { XCloseDisplay(dpy); }

Origin focus_window(Display* dpy, unsigned long window) {
  // The app learns its window's id when the window is made, which can be
  // before the server has mapped it; focus given to a window that is not
  // yet viewable fails (BadMatch) and the keys typed next go nowhere. So
  // wait (at most 5 s) until the window is viewable and holds the focus.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    XWindowAttributes attributes{};
    const bool viewable = XGetWindowAttributes(dpy, window, &attributes) != 0 && attributes.map_state == IsViewable;
    if (viewable) {
      XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
      ::Window focused = 0;
      int revert = 0;
      XGetInputFocus(dpy, &focused, &revert);
      if (focused == window) break;
    }
    if (std::chrono::steady_clock::now() >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Origin at;
  ::Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &at.x, &at.y, &child);
  XFlush(dpy);
  return at;
}

void move_to(Display* dpy, int x, int y, std::chrono::milliseconds server_delay) {
  XTestFakeMotionEvent(dpy, -1, x, y, static_cast<unsigned long>(server_delay.count()));
  XFlush(dpy);
}

void press_button(Display* dpy, unsigned button, bool down, std::chrono::milliseconds server_delay) {
  XTestFakeButtonEvent(dpy, button, down ? True : False, static_cast<unsigned long>(server_delay.count()));
  XFlush(dpy);
}

void press_key(Display* dpy, KeySym sym, bool down) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
  XFlush(dpy);
}

void tap_keys(Display* dpy, std::initializer_list<KeySym> chord, std::chrono::milliseconds hold,
              std::chrono::milliseconds after) {
  for (KeySym k : chord) press_key(dpy, k, true);
  std::this_thread::sleep_for(hold);
  for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) press_key(dpy, *it, false);
  std::this_thread::sleep_for(after);
}

}  // namespace event_loop_bridge::testing
