#pragma once
// Real processes for the call window's tests: the local call service and
// `quon-call` windows on the X display of scripts/test-env, driven with the
// X test extension and read back with screenshots and OCR.
//
// Every wait is on the event itself (a log line, a window, a text on the
// screen, a trace line) up to a deadline; nothing is proven by sleeping.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's display, without Xlib's macros.
struct _XDisplay;

namespace call::testing {

// A fresh folder under the system's temporary folder, removed on
// destruction unless `keep` was called.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// A child process whose standard output and error go to `log`. The
// environment is this process's with `unset` names removed and `set`
// entries ("NAME=value") added. Ended (SIGTERM, then waited for) on
// destruction unless it already ended.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log,
        const std::vector<std::string>& set = {}, const std::vector<std::string>& unset = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool alive();
  // Waits for the process to end; its exit status, or nothing when it did
  // not end in time or was killed by a signal.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool reaped_ = false;
};

// What a shell command prints on its standard output.
std::string command_output(const std::string& command);
// The whole text of a file ("" when missing).
std::string read_text(const std::filesystem::path& file);
// Polls `done` every 20 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A local call service on an ephemeral loopback port.
struct Service {
  std::unique_ptr<Child> process;
  int port = 0;
  std::string hash;
};
// Starts the service; nothing when it did not report its port and hash.
std::optional<Service> start_service(const std::filesystem::path& binary, const std::filesystem::path& dir);

// A UDP port nothing listens on (bound once, then released).
int dead_port();

using Display = ::_XDisplay;

// The top-level window of process `pid`, once it is mapped; 0 when none
// showed within `limit`.
unsigned long find_window(Display* dpy, pid_t pid, std::chrono::milliseconds limit);
// The window's title (_NET_WM_NAME).
std::string window_title(Display* dpy, unsigned long window);
// The window's icon entries (_NET_WM_ICON): width, height and whether every
// pixel is opaque.
struct IconEntry {
  unsigned long width = 0;
  unsigned long height = 0;
  bool opaque = false;
};
std::vector<IconEntry> window_icons(Display* dpy, unsigned long window);
// Whether the window asks for no decorations (_MOTIF_WM_HINTS, or being
// transient for the root window where no window manager knows those).
bool undecorated(Display* dpy, unsigned long window);

// Gives the window keyboard focus; false when the server never reports it.
bool focus(Display* dpy, unsigned long window);
// Taps one key (a keysym name such as "Tab", "space", "a"), optionally with
// Shift or Control held.
enum class Modifier { Plain, Shift, Control };
void tap(Display* dpy, const char* keysym, Modifier modifier = Modifier::Plain);
// Types text of digits, letters (Shift for capitals), '.' and '-'.
void type_text(Display* dpy, const std::string& text);
// Clicks the primary button at (x, y) of the window.
void click(Display* dpy, unsigned long window, int x, int y);

// The window as the X server shows it: 8-bit red, green, blue per pixel,
// row by row; empty when the window could not be read.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  bool empty() const { return rgb.empty(); }
};
Screenshot grab(Display* dpy, unsigned long window);
// Writes the window to `png` (through a PPM beside it) and returns the OCR
// text of it through `blind`; "" when the window could not be read.
std::string screen_text(Display* dpy, unsigned long window, const std::filesystem::path& png);

// A solid fill found in a screenshot: a band of rows each holding a run of
// pixels no brighter than `level` in every channel at least `min_width`
// wide; top to bottom. A row's run counts only when most of its pixels are
// that dark (text on the fill breaks it up, a row of stray dark pixels does
// not make one). Left and right (exclusive) are measured on the band's
// middle row, clear of rounded corners, out to the fill's edge: its outline
// included, as far as the pixels differ from the row's background (its
// commonest colour).
struct Fill {
  int top = 0, bottom = 0, left = 0, right = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  double centre() const { return (left + right) / 2.0; }
};
std::vector<Fill> dark_fills(const Screenshot& shot, int level, int min_width);
// `text` lower-cased with white space removed and commas read as full
// stops, for comparing with `screen_text`.
std::string blind(const std::string& text);
// How often `needle` occurs in `haystack`.
size_t occurrences(const std::string& haystack, const std::string& needle);

// The number of main-world `Update` runs the frame trace records so far.
size_t traced_updates(const std::filesystem::path& trace);

}  // namespace call::testing
