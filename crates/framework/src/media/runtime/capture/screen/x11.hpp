#pragma once
// Internal helpers over Xlib shared by the listing and the capture engine:
// a connection owner, trapped X errors and property reads.

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorla_framework::media::runtime::capture::screen::x11 {

// Held while a thread first asks a display for the extensions (Composite,
// Damage, RandR) and while a display closes: each extension library keeps
// a process-wide record and a list of displays, made and changed without a
// lock, so two threads doing so at once lose an entry.
std::recursive_mutex& extension_lock();

class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {}
  ~Connection() {
    if (display_ == nullptr) return;
    const std::lock_guard extensions(extension_lock());
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  Display* display_;
};

// Catches the X errors raised by the calls made on `display` while it lives
// on this thread (other threads' errors, and those of requests made before
// it, go to the handler that was installed before). `finish` syncs unless
// the last request was already answered, and returns the first error code,
// 0 when none.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int finish();

 private:
  Display* display_;
  bool finished_ = false;
};

// The 32-bit items (longs) of a property of `format` 32, or nothing.
std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, Atom property, Atom type);
// A text property (UTF8_STRING or STRING as Latin-1), as UTF-8.
std::optional<std::string> text_property(Display* d, Window w, Atom property);

}  // namespace vorla_framework::media::runtime::capture::screen::x11
