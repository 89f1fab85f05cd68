#pragma once
// Real processes for the call window's tests: the local call service and
// `quon-call` windows on the X display of scripts/test-env, driven with the
// X test extension and read back with screenshots and OCR.
//
// Every wait is on the event itself (a log line, a window, a text on the
// screen, a trace line) up to a deadline; nothing is proven by sleeping.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/command_output.hpp"
#include "report_line.hpp"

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
using base::testing::command_output;
// The whole text of a file ("" when missing).
std::string read_text(const std::filesystem::path& file);
// The time stamped on the first line of `log` holding `needle`: the
// service stamps each log line "[YYYY-MM-DD HH:MM:SS.mmm]" in local
// time. Nothing while no such line is there.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::filesystem::path& log,
                                                               const std::string& needle);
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

// A host that never answers: a UDP socket bound on loopback that takes in
// whatever arrives and drops it, so a QUIC handshake with it hangs until the
// client gives up. (A port with no socket would refuse at once.)
class SilentHost {
 public:
  SilentHost();
  ~SilentHost();
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  int port() const { return port_; }
  // Reads and drops what is queued; the number of datagrams read so far.
  size_t datagrams();

 private:
  int fd_ = -1;
  int port_ = 0;
  size_t count_ = 0;
};

// The CPU time process `pid` has used so far, all its threads together:
// user plus system time in clock ticks (utime and stime of /proc/PID/stat);
// nothing once the process is gone.
std::optional<long> cpu_ticks(pid_t pid);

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
// A double click at (x, y) of the window: two clicks 100 ms apart, timed
// by the X server.
void double_click(Display* dpy, unsigned long window, int x, int y);
// Turns the wheel `clicks` notches down (up when negative) with the pointer
// at (x, y) of the window.
void scroll(Display* dpy, unsigned long window, int x, int y, int clicks);

// The window as the X server shows it: 8-bit red, green, blue per pixel,
// row by row, as far as the window lies on the screen; empty when the
// window could not be read.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  bool empty() const { return rgb.empty(); }
  const unsigned char* pixel(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  }
};
// The window as it shows now, or only the part of it of `width` x `height`
// at (`x`, `y`) in the window's coordinates when `width` is non-zero; either
// is cut to what lies on the screen.
Screenshot grab(Display* dpy, unsigned long window, int x = 0, int y = 0, int width = 0, int height = 0);
// Keeps the screenshot as `png` for whoever reads a failure.
void save_png(const Screenshot& shot, const std::filesystem::path& png);
// How the OCR looks for text: as a page of blocks and lines, or as text
// scattered over the screen in any order (a small menu over pictures, whose
// rows the page layout takes for part of the picture).
enum class TextLayout { Page, Scattered };
// Writes the window to `png` (through a PPM beside it) and returns the OCR
// text of it through `blind`; "" when the window could not be read.
std::string screen_text(Display* dpy, unsigned long window, const std::filesystem::path& png,
                        TextLayout layout = TextLayout::Page);
// The same for light text on dark, patterned panels (the dialogs' pages, a
// menu's panel): the OCR reads the screen cut to two levels, light pixels
// black.
std::string light_text(Display* dpy, unsigned long window, const std::filesystem::path& png,
                       TextLayout layout = TextLayout::Page);
// The words the OCR of light text reads, each `blind` with its box in
// window pixels (right and bottom exclusive), in reading order.
struct Word {
  std::string text;
  int left = 0, top = 0, right = 0, bottom = 0;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};
std::vector<Word> light_words(Display* dpy, unsigned long window, const std::filesystem::path& png);
// Where the OCR of light text finds the word `word` (compared blind): the
// centre of its first occurrence in window pixels.
std::optional<std::pair<int, int>> light_word(Display* dpy, unsigned long window, const std::filesystem::path& png,
                                              const std::string& word);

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
// `text` lower-cased with white space removed, commas read as full stops
// and Q as O (letters the OCR confuses), for comparing with `screen_text`.
std::string blind(const std::string& text);
// How often `needle` occurs in `haystack`.
size_t occurrences(const std::string& haystack, const std::string& needle);

// What the frame trace records so far of the main world's runs.
struct TracedRuns {
  // Full updates (runs of `Update`).
  size_t updates = 0;
  // Render-only passes: runs of `RenderOnly` outside a full update (every
  // full update runs it once, after `Update`).
  size_t render_only_passes = 0;
  // The render-only passes before the first full update.
  size_t passes_before_first_update = 0;
};
TracedRuns traced_runs(const std::filesystem::path& trace);
// The number of main-world `Update` runs the frame trace records so far.
size_t traced_updates(const std::filesystem::path& trace);

// How long a window may take to show a screen (the GPU start-up on lavapipe
// included) or to give up dialling a port nothing answers on.
inline constexpr std::chrono::seconds SCREEN_LIMIT{60};
// The rest with nothing to do over which updates are counted.
inline constexpr std::chrono::seconds REST{5};
inline constexpr const char* HASH_NAME = "Dev cert hash (hex, optional)";
// The accessibility roles fields, buttons and labels show under.
inline constexpr const char* FIELD_ROLE = "entry";
inline constexpr const char* BUTTON_ROLE = "push button";
inline constexpr const char* LABEL_ROLE = "label";

// The test service, `quon-call` windows and quon-call-headless of one test,
// with the X display they show on. Screenshots and logs stay in the test's
// folder when it fails. Keys wait for the focus they move to show on the
// accessibility bus (a helper script reads it).
class CallWindowProcess : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A `quon-call` process and its X window; `name` tells its files apart.
  struct CallWindow {
    std::string name;
    std::unique_ptr<Child> process;
    unsigned long x = 0;
    // False for a window partly off the screen: its screens are then
    // awaited on the accessibility bus instead of in screenshots.
    bool on_screen = true;
  };

  // Starts a window with its own settings folders and no preset service,
  // at `position` ("X,Y") when given; it becomes the window the keys,
  // clicks and screenshots go to. `settings_of` names an earlier window
  // whose settings folders and store namespace it takes over (a restart).
  void open_window(const std::string& name, const std::string& position = {}, const std::string& settings_of = {});
  void use(CallWindow& w) { at = &w; }
  std::string log_of(const CallWindow& w) const;
  std::filesystem::path trace(const std::string& name) const;

  // Waits until the window's OCR text holds every one of `texts` (compared
  // case- and space-blind), keeping the last screenshot as `name`.png.
  bool shows(const std::string& name, const std::vector<std::string>& texts, size_t times = 1,
             TextLayout layout = TextLayout::Page);
  // The updates the window runs over a rest.
  size_t updates_over_rest();
  // The window's solid field fills, top to bottom (the fields' container
  // colour, darker than the screen's background).
  std::vector<Fill> field_fills();
  int window_width();
  int window_height();

  // Every node of the window's accessibility tree as "role<TAB>name", in
  // tree order.
  std::vector<std::string> accessible_nodes();
  // The same walk with each node's description: "role<TAB>name<TAB>description".
  std::vector<std::string> described_nodes();
  // Waits until the window's accessibility tree holds a node of each
  // (role, name) of `wanted`; the window publishes its tree once an
  // assistive tool first asks for it. `last_nodes` keeps the last listing.
  bool accessible(const std::vector<std::pair<std::string, std::string>>& wanted);
  // The same wait on the walk with descriptions, for one node
  // "role<TAB>name<TAB>description".
  bool described(const std::string& node);
  // Waits until the tree walk of `mode` ("tree" or "described") holds every
  // line of `wanted`.
  bool holds_nodes(const std::string& mode, const std::vector<std::string>& wanted);

  // Invokes, as an assistive tool does, the first action of the window's
  // node of `role` named `name`; false when no such node took it within
  // `limit`.
  bool act_on(const std::string& role, const std::string& name, std::chrono::milliseconds limit = SCREEN_LIMIT);

  // The focused node as the accessibility bus shows it.
  struct Focused {
    std::string name, text, role;
  };
  Focused focused();
  // Taps `key` and waits for the node named `name` (case-blind) to hold the
  // keyboard focus.
  bool move_focus(const char* key, const std::string& name, Modifier modifier = Modifier::Plain);
  // Tabs forward (waiting for each move) until the node named `name` holds
  // the focus, at most `steps` steps.
  bool tab_to(const std::string& name, int steps = 12);
  // The same for the node of `role` named `name` (where nodes of other
  // roles share the name).
  bool tab_to(const std::string& role, const std::string& name, int steps);
  // Tabs forward until `reached` holds for the focused node, at most
  // `steps` steps.
  bool tab_until(const std::function<bool(const Focused&)>& reached, int steps);
  // Fills the connect form with the service's endpoint from the window's
  // first focus and connects; true once the pre-call screen shows.
  bool connect_to_service();
  // Replaces the focused field's text (Ctrl+A, then the new text) and waits
  // for the field to hold it.
  bool replace_with(const std::string& text);
  // Opens the Join tab and joins by `code`; true once the button was
  // pressed.
  bool join_by_code(const std::string& code);

  // Starts quon-call-headless on the service with `options`, its commands
  // going through a pipe; true once it is connected.
  bool start_headless(const std::vector<std::string>& options = {});
  // Sends the headless one command line.
  void tell_headless(const std::string& line) { to_headless << line << std::endl; }
  std::string headless_log() const;
  // The headless's whole report lines of `topic` so far, in order.
  std::vector<headless::Fields> headless_reports(const std::string& topic) const;
  // The code of the call the headless is in, once it reports one.
  std::optional<std::string> headless_call_code();
  // The remote participants of the headless's latest tree.
  size_t remote_count();

  // Whether windows opened from now on write a frame trace.
  bool frame_trace = true;
  // Whether windows opened from now on capture the synthetic camera (the
  // test machine has none).
  bool synthetic_camera = false;
  TempDir dir;
  Display* dpy = nullptr;
  std::optional<Service> service;
  std::vector<std::unique_ptr<CallWindow>> windows;
  CallWindow* at = nullptr;
  std::unique_ptr<Child> headless;
  std::ofstream to_headless;
  std::string last_text;
  std::string last_focus;
  std::string last_nodes;
};

}  // namespace call::testing
