#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>

#include "base/utf8.hpp"

namespace vorla_framework::media::runtime::capture::screen::x11 {

std::recursive_mutex& extension_lock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

thread_local bool trapping = false;
thread_local int trapped_error = 0;
// The display of the trap on this thread and its first request: errors for
// earlier requests (or other displays) are not the trap's.
thread_local Display* trap_display = nullptr;
thread_local unsigned long trap_first_request = 0;
// The handler that was in place before ours; errors outside a trap go there.
std::atomic<XErrorHandler> previous{nullptr};

int on_x_error(Display* d, XErrorEvent* e) {
  if (trapping && d == trap_display && e->serial >= trap_first_request) {
    if (trapped_error == 0) trapped_error = e->error_code;
    return 0;
  }
  const XErrorHandler p = previous.load();
  return p != nullptr ? p(d, e) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Another library (the windowing layer) may have set its own handler since
  // the last trap: ours goes back on top and keeps that one for the rest.
  const XErrorHandler old = XSetErrorHandler(on_x_error);
  if (old != on_x_error) previous.store(old);
  // Errors are told apart by request number, so no round trip is needed
  // here: those of earlier requests still go to the previous handler.
  trap_display = display_;
  trap_first_request = NextRequest(display_);
  trapping = true;
  trapped_error = 0;
}

ErrorTrap::~ErrorTrap() { (void)finish(); }

int ErrorTrap::finish() {
  if (!finished_) {
    // When the last request made was answered (a reply ends a round trip),
    // every error of the trap's requests has been seen already.
    if (LastKnownRequestProcessed(display_) + 1 != NextRequest(display_)) XSync(display_, False);
    trapping = false;
    trap_display = nullptr;
    finished_ = true;
  }
  return trapped_error;
}

std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual_type, &actual_format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> out;
  if (data != nullptr && actual_format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::string> text_property(Display* d, Window w, Atom property) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, AnyPropertyType, &actual_type, &actual_format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (data != nullptr && actual_format == 8) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), count);
    if (actual_type == utf8) {
      out = base::utf8::to_valid_lossy(bytes);
    } else if (actual_type == XA_STRING) {
      std::string s;
      for (const unsigned char c : bytes) base::utf8::append(s, c);
      out = std::move(s);
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace vorla_framework::media::runtime::capture::screen::x11
