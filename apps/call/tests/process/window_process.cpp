/*
 * Drives the call window as a real process on an X display and reads back what it shows. The lower
 * half spawns children whose output lands in log files, sends keys and clicks through XTest, and
 * turns pixels into text by way of Python and tesseract. The CallWindowProcess fixture builds on
 * it: `open_window` starts a process, finds its window by pid and makes it the current one in
 * `at`, which the later steps act on. Results come back through logs, traces, screenshots and the
 * accessibility scripts, so most steps poll with `wait_until` up to a limit. A service must be
 * running before `connect_to_service` or `start_headless`, as both read its port and hash.
 */
#include "window_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

// Xlib last: its macros (None, Bool, ...) clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// POSIX leaves it to the program to declare `environ`.
extern char** environ;

namespace call::testing {

using namespace std::chrono_literals;

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string, and
  // `path_` is taken from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quon-call-window-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  // The overload with an error code reports a failed removal through it instead of throwing out of
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Runs argv[0] with this process's environment, less `unset` and with `set` laid over it; stdout
// and stderr both go to `log`, which is emptied first. posix_spawn does not search PATH, so
// argv[0] has to be a path. A failed start leaves pid_ at -1, which `alive` reports as not
// running.
Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::vector<std::string>& set,
             const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Matches both forms: a bare "HOME" from `unset` and "HOME=/tmp/x" from `set`. The "=" belongs
    // to the compared prefix, so "HOMEPAGE=1" leaves HOME alone. Inherited entries that `set`
    // replaces must go, since with two entries of one name it is not settled which one getenv
    // finds.
    const auto named = [&](const std::string& s) { return s == name || s.rfind(name + "=", 0) == 0; };
    if (std::any_of(unset.begin(), unset.end(), named) || std::any_of(set.begin(), set.end(), named)) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> envp;
  // The pointers aim into the strings of `env`, so they are gathered once it is complete: a later
  // insert could move the strings. `env` and `args` both have to outlive the spawn call below.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Follows the open, since the actions run in order: duplicated first, stderr would still go to
  // the test's own stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn returns an error number rather than -1, hence the test against 0.
  if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { terminate(); }

// Asking also reaps: the call that finds the process ended collects its status and sets `reaped_`.
// From then on the pid is neither waited for nor signalled, as the system may hand the number to
// another process.
bool Child::alive() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == 0) return true;
  // Reached on an error from waitpid too, which then counts as ended. Only a normal exit stores a
  // status; a death by signal leaves `status_` as it was.
  reaped_ = true;
  if (got == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return false;
}

// Empty when the process still runs at the limit; otherwise whatever `alive` stored while reaping
// it.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (!wait_until([&] { return !alive(); }, limit)) return std::nullopt;
  return status_;
}

// Asks with SIGTERM, gives the process ten seconds to shut down, then forces it. Harmless to
// repeat, since a process that is reaped or was never started returns at once; the destructor
// relies on that.
void Child::terminate() {
  if (!alive()) return;
  kill(pid_, SIGTERM);
  if (wait(10s)) return;
  // Asked afresh because SIGKILL may only go to a pid that has not been reaped yet.
  if (alive()) {
    kill(pid_, SIGKILL);
    wait(5s);
  }
}

// A file that does not exist or cannot be opened reads as empty text, so callers can poll a log
// before its process has created it.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Time of the first line that holds `needle`, read as local time. If that line does not begin with
// a full time stamp the answer is empty; later lines with the needle are not tried.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::filesystem::path& log,
                                                               const std::string& needle) {
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) == std::string::npos) continue;
    std::tm stamp{};
    int ms = 0;
    // All seven numbers must be read. The last is taken as a whole number of milliseconds, so the
    // log has to print three digits: ".050" is 50 ms.
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &stamp.tm_year, &stamp.tm_mon, &stamp.tm_mday,
                    &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec, &ms) != 7) {
      return std::nullopt;
    }
    // A tm counts years from 1900 and months from 0, so a printed month 3 becomes 2. The -1 for
    // tm_isdst lets mktime work out whether summer time applied.
    stamp.tm_year -= 1900;
    stamp.tm_mon -= 1;
    stamp.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&stamp);
    if (seconds == -1) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(ms);
  }
  return std::nullopt;
}

// Calls `done` at least once, even with a limit of zero, and then every 20 ms. The steady clock
// keeps the limit right when the wall clock is set. A slow `done` is not interrupted, so the whole
// wait can outlast the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The answer is as old as the moment `done` began looking (a
    // screenshot then read for a while): the last look starts at the
    // limit or after it, never before.
    const auto looked = std::chrono::steady_clock::now();
    if (done()) return true;
    if (looked >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Asks for port 0 and learns the real port and the certificate hash from the service's log. Empty
// when both lines have not appeared within 20 seconds; the Child in `s` is then destroyed, which
// ends the process.
std::optional<Service> start_service(const std::filesystem::path& binary, const std::filesystem::path& dir) {
  const std::filesystem::path log = dir / "service.log";
  Service s;
  s.process = std::make_unique<Child>(std::vector<std::string>{binary.string(), "--port", "0"}, log);
  // Both patterns end in a newline, so a half-written line cannot match: without it a log caught
  // at ":44" of ":4433" would give port 44. The greedy middle part runs to the last colon, so an
  // address like "[::]:4433" gives 4433 as well.
  const std::regex port_line("quon-test-service listening on [^\\n]*:([0-9]+)\\n");
  const std::regex hash_line("certificate sha256: ([0-9a-f]{64})\\n");
  const bool ready = wait_until(
      [&] {
        const std::string text = read_text(log);
        std::smatch port, hash;
        if (!std::regex_search(text, port, port_line) || !std::regex_search(text, hash, hash_line)) return false;
        s.port = std::stoi(port[1]);
        s.hash = hash[1];
        return true;
      },
      20s);
  if (!ready) return std::nullopt;
  return s;
}

// Binding to port 0 makes the kernel choose a free UDP port on loopback. Closing the socket leaves
// its number with no listener behind it.
int dead_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Unlike `dead_port` it keeps its socket open: datagrams are accepted and never answered, so a
// sender meets silence and not a refused port. If the socket cannot be set up, `port_` keeps its
// initial value.
SilentHost::SilentHost() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  socklen_t len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
}

SilentHost::~SilentHost() {
  if (fd_ >= 0) close(fd_);
}

// Drains what has arrived and returns the total since construction, not the number since the last
// call. The socket is non-blocking, so recv fails as soon as the queue is empty and ends the loop.
// An empty datagram gives 0 and still counts.
size_t SilentHost::datagrams() {
  // A longer datagram is cut to the buffer, but one recv still takes exactly one datagram, so the
  // count holds.
  std::array<unsigned char, 2048> buffer;
  while (fd_ >= 0 && recv(fd_, buffer.data(), buffer.size(), 0) >= 0) ++count_;
  return count_;
}

std::optional<long> cpu_ticks(pid_t pid) {
  // "PID (COMM) STATE ..." where COMM may hold spaces and parentheses: the
  // fields are counted from the last ')'. utime and stime are fields 14
  // and 15, the 12th and 13th after it.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  // The first field after the ')' is number 3, the state. Skipping eleven takes fields 3 to 13 and
  // leaves utime next.
  for (int i = 0; i < 11; ++i) fields >> field;
  long utime = 0, stime = 0;
  // Also fails when the process is gone. The sum is user plus system time in clock ticks.
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

namespace {

// The 32-bit items of a window property (Xlib hands them out as longs).
std::vector<unsigned long> cardinals(Display* dpy, ::Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length is given in 32-bit units, so 1 << 24 allows 64 MiB and even large icon sets come in
  // one read. A property that is missing or of another type yields no items.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1L << 24, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Format 32 data arrives as an array of longs, 8 bytes each on 64-bit Linux, so reading it
      // as 32-bit integers would misplace each item after the first.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

// Appends all descendants of `w`, depth first, without `w` itself. The walk has to go below the
// root's children because a window manager may put an application's window inside a frame of its
// own.
void collect(Display* dpy, ::Window w, std::vector<::Window>& out) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(children[i]);
    collect(dpy, children[i], out);
  }
  if (children != nullptr) XFree(children);
}

}  // namespace

// First viewable window whose _NET_WM_PID equals `pid`, or 0 at the limit. The whole tree is read
// again at each look, as the window appears some time after its process starts.
unsigned long find_window(Display* dpy, pid_t pid, std::chrono::milliseconds limit) {
  ::Window found = 0;
  wait_until(
      [&] {
        std::vector<::Window> all;
        collect(dpy, DefaultRootWindow(dpy), all);
        for (::Window w : all) {
          const auto owner = cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL);
          if (owner.empty() || owner[0] != static_cast<unsigned long>(pid)) continue;
          XWindowAttributes attributes;
          // IsViewable means that the window and all its ancestors are mapped; a window the
          // process has created but not yet shown is passed over.
          if (XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::string window_title(Display* dpy, unsigned long window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 4-byte units, so up to 4096 bytes of title are read. The text has 8-bit
  // items, which makes `count` its length in bytes. A window without the property gives an empty
  // title.
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

// The property strings its icons together, each as width, height and then width * height ARGB
// pixels. A 16 x 16 icon takes 2 + 256 = 258 items, so the next one starts at item 258.
std::vector<IconEntry> window_icons(Display* dpy, unsigned long window) {
  const auto items = cardinals(dpy, window, "_NET_WM_ICON", XA_CARDINAL);
  std::vector<IconEntry> out;
  for (size_t at = 0; at + 2 <= items.size();) {
    IconEntry e{items[at], items[at + 1], true};
    const size_t pixels = e.width * e.height;
    // An entry that promises more pixels than are left ends the list; the complete ones before it
    // are kept.
    if (at + 2 + pixels > items.size()) break;
    // Alpha is the top byte of the 32-bit pixel; a single pixel below 0xff makes the icon not
    // opaque.
    for (size_t i = 0; i < pixels; ++i) e.opaque = e.opaque && ((items[at + 2 + i] >> 24) & 0xff) == 0xff;
    out.push_back(e);
    at += 2 + pixels;
  }
  return out;
}

bool undecorated(Display* dpy, unsigned long window) {
  // The Motif hints: flags, functions, decorations, ... with the
  // decorations flag in bit 1. The window must carry them even when no
  // window manager made the atom first, and must not pass for a dialog of
  // the root window instead.
  const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", True);
  // True only looks the atom up without creating it. A result of 0 means that no client has named
  // it so far, so no window can carry the property.
  if (motif == 0) return false;
  const auto items = cardinals(dpy, window, "_MOTIF_WM_HINTS", motif);
  ::Window owner = 0;
  // Bit 1 of the flags says that the decorations field counts, and a 0 in that field asks for
  // none. XGetTransientForHint returns 0 when the window names no owner.
  return items.size() >= 3 && (items[0] & 2) != 0 && items[2] == 0 && XGetTransientForHint(dpy, window, &owner) == 0;
}

// Needs a viewable window, such as `find_window` returns: the server answers a focus request for
// any other with an error. The focus is then read back until it is there, since a window manager
// may have a say in it.
bool focus(Display* dpy, unsigned long window) {
  XRaiseWindow(dpy, window);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  return wait_until(
      [&] {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focused, &revert);
        return focused == window;
      },
      5s);
}

namespace {

// Presses and releases one key, the modifier held around it: each press and
// release is an event of its own for the window, `hold` apart, and the next
// key follows `after` the release.
void press_key(Display* dpy, const char* keysym, Modifier modifier, std::chrono::milliseconds hold,
               std::chrono::milliseconds after) {
  // For Plain this works out to Control_L, which is then never pressed.
  const KeyCode held =
      XKeysymToKeycode(dpy, modifier == Modifier::Shift ? XStringToKeysym("Shift_L") : XStringToKeysym("Control_L"));
  const KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
  if (modifier != Modifier::Plain) {
    XTestFakeKeyEvent(dpy, held, True, CurrentTime);
    // Sends the event before the sleep. Left in Xlib's buffer, press and release would reach the
    // server together and the spacing would be lost.
    XSync(dpy, False);
    std::this_thread::sleep_for(hold / 2);
  }
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(hold);
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XSync(dpy, False);
  // The modifier goes up after the key, so both the key's press and its release carry it.
  if (modifier != Modifier::Plain) {
    std::this_thread::sleep_for(hold / 2);
    XTestFakeKeyEvent(dpy, held, False, CurrentTime);
    XSync(dpy, False);
  }
  std::this_thread::sleep_for(after);
}

}  // namespace

void tap(Display* dpy, const char* keysym, Modifier modifier) {
  // Spaced as a person presses a single key.
  press_key(dpy, keysym, modifier, 40ms, 100ms);
}

void type_text(Display* dpy, const std::string& text) {
  // At a quick typist's pace (a key every 30 ms, as fast as key repeat):
  // a 64-digit certificate hash takes two seconds, not nine.
  for (const char c : text) {
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    // XStringToKeysym wants key names, so "." and "-" are spelled out, while letters and digits
    // name themselves. A capital is typed as its small letter with Shift: "Q" becomes "q" plus
    // Shift_L. The text should hold only letters, digits, dots and hyphens.
    const std::string name = c == '.'   ? std::string("period")
                             : c == '-' ? std::string("minus")
                                        : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    press_key(dpy, name.c_str(), upper ? Modifier::Shift : Modifier::Plain, 10ms, 20ms);
  }
}

namespace {

// Moves the pointer to (x, y) of `window` and lets the window see it there.
void point_at(Display* dpy, unsigned long window, int x, int y) {
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  // XTest places the pointer in screen coordinates, so the point is first moved from the window's
  // own. The -1 below stands for the screen the pointer is on.
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(dpy, -1, root_x, root_y, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(100ms);
}

}  // namespace

void click(Display* dpy, unsigned long window, int x, int y) {
  point_at(dpy, window, x, y);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XSync(dpy, False);
  // Press and release are sent apart, so the window can see the button held for a moment.
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

void double_click(Display* dpy, unsigned long window, int x, int y) {
  point_at(dpy, window, x, y);
  // The server spaces the four events by their delays, so a test process
  // that a loaded machine leaves waiting between its calls cannot stretch
  // the pair past the double-click interval.
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  // The last argument is the delay in milliseconds before the event. The second press comes 60 +
  // 100 = 160 ms after the first.
  XTestFakeButtonEvent(dpy, 1, False, 60);
  XTestFakeButtonEvent(dpy, 1, True, 100);
  XTestFakeButtonEvent(dpy, 1, False, 60);
  XSync(dpy, False);
}

void scroll(Display* dpy, unsigned long window, int x, int y, int clicks) {
  point_at(dpy, window, x, y);
  // X reports the wheel as buttons: 4 for up, 5 for down. Negative `clicks` scroll up, and 0 only
  // moves the pointer.
  const unsigned int button = clicks < 0 ? 4 : 5;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(30ms);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(60ms);
  }
}

// Brings text to a form in which usual OCR slips do not matter: no white space, small letters, ","
// as "." and "q" as "o". "Quon, 1" becomes "ouon.1". Blinding twice changes nothing more, but text
// compared with a result of this must be blinded itself.
std::string blind(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // The OCR takes a small full stop for a comma now and then, and a
    // capital O for a Q: both sides of a comparison read them alike.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(c == ',' ? '.' : lower == 'q' ? 'o' : lower);
  }
  return out;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty, as
// the search moves on by its length.
size_t occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// Reads a part of the window, in window coordinates, as packed RGB. A part_width of 0 stands for
// the whole window. When the window cannot be read or the part has no visible pixels, the shot
// comes back empty.
Screenshot grab(Display* dpy, unsigned long window, int part_x, int part_y, int part_width, int part_height) {
  Screenshot shot;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes)) return shot;
  // Only the part on the screen can be read: a window reaching past the
  // screen's edge is read up to it.
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &root_x, &root_y, &child);
  if (part_width == 0) {
    part_x = part_y = 0;
    part_width = attributes.width;
    part_height = attributes.height;
  }
  // The narrowest of three limits: what was asked for, what the window has right of part_x, and
  // what the screen has. A whole window 800 wide at x = 1000 on a screen of 1280 gives min(800,
  // 800, 280) = 280 columns.
  const int width =
      std::min({part_width, attributes.width - part_x, DisplayWidth(dpy, DefaultScreen(dpy)) - root_x - part_x});
  const int height =
      std::min({part_height, attributes.height - part_y, DisplayHeight(dpy, DefaultScreen(dpy)) - root_y - part_y});
  // XGetImage raises an X error for an area that leaves the screen, so this check has to come
  // first. A window that starts left of or above the screen is not read at all.
  if (root_x < 0 || root_y < 0 || part_x < 0 || part_y < 0 || width <= 0 || height <= 0) return shot;
  XImage* image = XGetImage(dpy, window, part_x, part_y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = width;
  shot.height = height;
  shot.rgb.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      // The shifts suppose the usual true-colour layout, with red in bits 16 to 23, green in 8 to
      // 15 and blue in 0 to 7.
      const unsigned long p = XGetPixel(image, x, y);
      shot.rgb.push_back(static_cast<unsigned char>((p >> 16) & 0xff));
      shot.rgb.push_back(static_cast<unsigned char>((p >> 8) & 0xff));
      shot.rgb.push_back(static_cast<unsigned char>(p & 0xff));
    }
  }
  XDestroyImage(image);
  return shot;
}

// Finds dark bands in three steps: the dark run of each row, neighbouring rows with a run joined
// into one band, and the band's sides measured on its middle row. A Fill holds top, bottom, left
// and right, with bottom and right just past the last pixel.
std::vector<Fill> dark_fills(const Screenshot& shot, int level, int min_width) {
  const auto pixel = [&](int x, int y) {
    const unsigned char* p = &shot.rgb[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x) * 3];
    return std::array<unsigned char, 3>{p[0], p[1], p[2]};
  };
  const auto dark = [&](int x, int y) {
    const std::array<unsigned char, 3> p = pixel(x, y);
    return p[0] <= level && p[1] <= level && p[2] <= level;
  };
  // Each row's run, or none.
  std::vector<std::optional<std::pair<int, int>>> runs(static_cast<size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    int left = -1, right = -1, count = 0;
    for (int x = 0; x < shot.width; ++x) {
      if (!dark(x, y)) continue;
      if (left < 0) left = x;
      right = x + 1;
      ++count;
    }
    // A run reaches from the first dark pixel to the last, with gaps allowed, so that text inside
    // a fill does not split it. More than half must be dark: a run from 100 to 400 needs at least
    // 151 dark pixels, which rules out two specks far apart.
    if (left >= 0 && right - left >= min_width && count * 2 > right - left) runs[y] = std::pair{left, right};
  }
  std::vector<Fill> out;
  for (int y = 0; y < shot.height;) {
    if (!runs[y]) {
      ++y;
      continue;
    }
    // `end` stops one row past the band. Two fills with no clear row between them come out as one.
    int end = y;
    while (end < shot.height && runs[end]) ++end;
    // Rows 40 to 79 have y = 40 and end = 80, so the sides are measured on row 60, away from the
    // top and bottom edges.
    const int middle = (y + end) / 2;
    auto [left, right] = *runs[middle];
    // Out to the edge (the outline and its anti-aliased pixels): as far as
    // the pixels differ from the row's background, its commonest colour.
    std::map<std::array<unsigned char, 3>, int> colours;
    for (int x = 0; x < shot.width; ++x) colours[pixel(x, middle)] += 1;
    // This holds as long as no other colour, the fill's included, covers more of the row than the
    // bare background.
    const std::array<unsigned char, 3> background =
        std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const auto edge = [&](int x) {
      const std::array<unsigned char, 3> p = pixel(x, middle);
      for (size_t c = 0; c < 3; ++c) {
        // A difference of up to 2 per channel still counts as background, so slight colour noise
        // does not widen the fill.
        if (std::abs(int(p[c]) - int(background[c])) > 2) return true;
      }
      return false;
    };
    while (left > 0 && edge(left - 1)) --left;
    while (right < shot.width && edge(right)) ++right;
    out.push_back({y, end, left, right});
    y = end;
  }
  return out;
}

namespace {

// The screenshot as a PPM beside `png`; its path.
std::filesystem::path write_ppm(const Screenshot& shot, const std::filesystem::path& png) {
  std::filesystem::path ppm = png;
  ppm.replace_extension(".ppm");
  std::ofstream out(ppm, std::ios::binary);
  // The binary PPM header gives size and maximum value; the pixels follow as plain RGB bytes
  // without row padding, just as `rgb` stores them. The stream closes on return, so the file is
  // complete before a converter opens it.
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  return ppm;
}

}  // namespace

void save_png(const Screenshot& shot, const std::filesystem::path& png) {
  const std::filesystem::path ppm = write_ppm(shot, png);
  // The paths stand in single quotes for the shell and must not contain one themselves.
  const std::string convert =
      "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' '" +
      ppm.string() + "' '" + png.string() + "' >/dev/null 2>&1";
  // The PPM goes only once the PNG is written, so a failed conversion still leaves a picture.
  if (std::system(convert.c_str()) == 0) std::filesystem::remove(ppm);
}

// The window's text in `blind` form, or "" when the grab, the conversion or the OCR fails. Polling
// callers take that as not there yet and look again.
std::string screen_text(Display* dpy, unsigned long window, const std::filesystem::path& png, TextLayout layout) {
  const Screenshot shot = grab(dpy, window);
  if (shot.empty()) return "";
  const std::filesystem::path ppm = write_ppm(shot, png);
  // The PNG is kept for whoever reads a failure. The OCR reads the screen
  // in grey, three times enlarged: small text on the coloured buttons is
  // lost at its own size.
  std::filesystem::path base = png;
  base.replace_extension("");
  const std::string ocr_input = base.string() + "_ocr.png";
  const std::string convert = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                              "i = Image.open(sys.argv[1]); i.save(sys.argv[2]); "
                              "g = i.convert(\"L\"); g.resize((g.width * 3, g.height * 3), Image.LANCZOS).save(sys.argv[3])' '" +
                              ppm.string() + "' '" + png.string() + "' '" + ocr_input + "' >/dev/null 2>&1";
  if (std::system(convert.c_str()) != 0) return "";
  std::filesystem::remove(ppm);
  // One thread: tesseract's worker threads spin while they wait, and on a
  // loaded machine one recognition then takes minutes instead of seconds.
  const std::string mode = layout == TextLayout::Scattered ? " --psm 11" : "";
  const std::string ocr =
      "OMP_THREAD_LIMIT=1 tesseract '" + ocr_input + "' '" + base.string() + "'" + mode + " >/dev/null 2>&1";
  if (std::system(ocr.c_str()) != 0) return "";
  std::filesystem::remove(ocr_input);
  // Tesseract adds ".txt" to the output name it is given, so the text lies beside the PNG under
  // the same base name.
  return blind(read_text(base.string() + ".txt"));
}

namespace {

// Reads light text of the window with OCR: the screenshot kept as `png`,
// the OCR's output under `png`'s name with `format`'s extension (".txt" or
// ".tsv"); false when the window could not be read.
bool read_light(Display* dpy, unsigned long window, const std::filesystem::path& png, const std::string& format,
                TextLayout layout = TextLayout::Page) {
  const Screenshot shot = grab(dpy, window);
  if (shot.empty()) return false;
  const std::filesystem::path ppm = write_ppm(shot, png);
  std::filesystem::path base = png;
  base.replace_extension("");
  const std::string ocr_input = base.string() + "_ocr.png";
  // Grey, cut at a level between the panels' fills and their texts' (the
  // dimmest captions included), three times enlarged. Scattered text (a
  // menu's small rows) is enlarged before the cut, which keeps its thin
  // strokes whole.
  const std::string cut = "point(lambda v: 0 if v > 110 else 255)";
  const std::string enlarge = "resize((g.width * 3, g.height * 3), Image.LANCZOS)";
  const std::string steps = layout == TextLayout::Scattered ? "g = g." + enlarge + "; g = g." + cut + "; "
                                                            : "g = g." + cut + "; g = g." + enlarge + "; ";
  const std::string convert = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                              "i = Image.open(sys.argv[1]); i.save(sys.argv[2]); g = i.convert(\"L\"); " +
                              steps + "g.save(sys.argv[3])' '" + ppm.string() + "' '" + png.string() + "' '" +
                              ocr_input + "' >/dev/null 2>&1";
  if (std::system(convert.c_str()) != 0) return false;
  std::filesystem::remove(ppm);
  // The trailing "tsv" is a tesseract setting that selects the table output; without it plain text
  // is written.
  const std::string ocr = "OMP_THREAD_LIMIT=1 tesseract '" + ocr_input + "' '" + base.string() + "' " +
                          (layout == TextLayout::Scattered ? "--psm 11 " : "") + (format == "tsv" ? "tsv " : "") +
                          ">/dev/null 2>&1";
  if (std::system(ocr.c_str()) != 0) return false;
  std::filesystem::remove(ocr_input);
  return true;
}

}  // namespace

// The result is in `blind` form, so expected text has to go through `blind` before it is compared.
std::string light_text(Display* dpy, unsigned long window, const std::filesystem::path& png, TextLayout layout) {
  if (!read_light(dpy, window, png, "txt", layout)) return "";
  std::filesystem::path base = png;
  return blind(read_text(base.replace_extension(".txt")));
}

std::vector<Word> light_words(Display* dpy, unsigned long window, const std::filesystem::path& png) {
  std::vector<Word> out;
  if (!read_light(dpy, window, png, "tsv")) return out;
  std::filesystem::path base = png;
  // Columns: level, page, block, paragraph, line, word, left, top, width,
  // height, confidence, text; in pixels of the enlarged picture.
  std::istringstream lines(read_text(base.replace_extension(".tsv")));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // Level 5 rows are single words; the lower levels describe pages, blocks, paragraphs and
    // lines, and the heading row has "level" in this cell. Words that are nothing but white space
    // are dropped too.
    if (cells.size() < 12 || cells[0] != "5" || blind(cells[11]).empty()) continue;
    const int left = std::stoi(cells[6]), top = std::stoi(cells[7]);
    const int width = std::stoi(cells[8]), height = std::stoi(cells[9]);
    // Dividing by 3 undoes the enlargement: left 300 and width 90 become 100 to 130. The grab
    // starts at the window's corner, so these are window coordinates.
    out.push_back({blind(cells[11]), left / 3, top / 3, (left + width) / 3, (top + height) / 3});
  }
  return out;
}

// Centre of the first word that matches, in the window coordinates `click` takes. It compares with
// one OCR word at a time, so a phrase like "Create call" is not found: the OCR gives its two words
// separately.
std::optional<std::pair<int, int>> light_word(Display* dpy, unsigned long window, const std::filesystem::path& png,
                                              const std::string& word) {
  for (const Word& w : light_words(dpy, window, png)) {
    if (w.text == blind(word)) return std::pair{w.centre_x(), w.centre_y()};
  }
  return std::nullopt;
}

TracedRuns traced_runs(const std::filesystem::path& trace) {
  std::istringstream lines(read_text(trace));
  TracedRuns runs;
  size_t render_only = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only end records count, so each run is counted once, and only after it has finished.
    if (line.rfind("{\"type\":\"schedule_end\"", 0) != 0) continue;
    if (line.find("\"world\":\"main\",\"schedule\":\"Update\",") != std::string::npos) {
      // The old value is tested, so just the first update stores how many passes had gone before
      // it.
      if (runs.updates++ == 0) runs.passes_before_first_update = render_only;
    } else if (line.find("\"world\":\"main\",\"schedule\":\"RenderOnly\",") != std::string::npos) {
      ++render_only;
    }
  }
  // Without any update, all the passes so far came before the first one.
  if (runs.updates == 0) runs.passes_before_first_update = render_only;
  // A full update's own run follows its `Update` run.
  runs.render_only_passes = render_only - std::min(render_only, runs.updates);
  return runs;
}

size_t traced_updates(const std::filesystem::path& trace) { return traced_runs(trace).updates; }

}  // namespace call::testing

namespace call::testing {

namespace {

// A field's fill (#030303) against the screen's background (#0A0A0A): the
// darkest channel value that still counts as fill, and the narrowest run.
constexpr int FILL_LEVEL = 6;
constexpr int FILL_MIN_WIDTH = 200;

// Returns what the script prints, with its error output dropped. `arguments` goes into the shell
// line as it is, so the caller does the quoting.
std::string script(const std::string& name, pid_t pid, const std::string& arguments = {}) {
  return command_output(std::string("/usr/bin/python3 ") + CALL_PROCESS_TEST_DIR + "/" + name + " " +
                        std::to_string(pid) + (arguments.empty() ? "" : " " + arguments) + " 2>/dev/null");
}

}  // namespace

void CallWindowProcess::SetUp() {
  // A machine without a display or the tools skips these tests instead of failing them.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  if (std::system("tesseract --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "tesseract-ocr missing";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyatspi missing";
  }
  dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
}

void CallWindowProcess::TearDown() {
  // The clients end before the service they talk to. Clearing the list destroys the windows'
  // processes, and closing the pipe ends the headless client's input before it is told to stop.
  windows.clear();
  if (to_headless.is_open()) to_headless.close();
  headless.reset();
  service.reset();
  // TearDown also runs after a skipped SetUp, when no display was opened.
  if (dpy != nullptr) XCloseDisplay(dpy);
  if (HasFailure()) {
    // Has to happen before `dir` is destroyed, since its destructor deletes the directory unless
    // told to keep it.
    dir.keep();
    std::printf("screenshots and logs kept in %s\n", dir.path().c_str());
  }
}

// Starts a window and makes it the current one. `settings_of` names another window whose home and
// instance namespace this one shares: name "b" with settings_of "a" runs in home-a but logs to
// window-b.log.
void CallWindowProcess::open_window(const std::string& name, const std::string& position,
                                    const std::string& settings_of) {
  const std::string owner = settings_of.empty() ? name : settings_of;
  const std::string home = (dir.path() / ("home-" + owner)).string();
  std::filesystem::create_directories(home);
  // A home of its own keeps a window away from the user's real settings and from the other
  // windows' ones. The test's pid in the namespace separates test processes that run at the same
  // time.
  std::vector<std::string> set = {
      "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/config",
      "XDG_DATA_HOME=" + home + "/data",
      "XDG_STATE_HOME=" + home + "/state",
      "XDG_CACHE_HOME=" + home + "/cache",
      "QUON_INSTANCE_NAMESPACE=t" + std::to_string(getpid()) + owner,
  };
  // These may be set in the tester's shell and would otherwise be inherited by the window.
  std::vector<std::string> unset = {"WEBTRANSPORT_HOSTNAME", "WEBTRANSPORT_PORT", "WEBTRANSPORT_CERT_HASH"};
  if (position.empty()) {
    unset.push_back("QUON_WINDOW_POS");
  } else {
    set.push_back("QUON_WINDOW_POS=" + position);
  }
  auto opened = std::make_unique<CallWindow>();
  opened->name = name;
  std::vector<std::string> argv = {QUON_CALL_BINARY};
  if (frame_trace) argv.insert(argv.end(), {"--frame-trace", trace(name).string()});
  if (synthetic_camera) argv.push_back("--synthetic-camera");
  opened->process = std::make_unique<Child>(argv, dir.path() / ("window-" + name + ".log"), set, unset);
  // `x` is 0 when no window shows up in time. The entry is stored all the same, so the log can
  // still be read and TearDown ends the process.
  opened->x = find_window(dpy, opened->process->pid(), SCREEN_LIMIT);
  // `at` points at the object on the heap, so it stays valid when `windows` grows; clearing the
  // list ends its life.
  at = opened.get();
  windows.push_back(std::move(opened));
}

std::string CallWindowProcess::log_of(const CallWindow& w) const {
  return read_text(dir.path() / ("window-" + w.name + ".log"));
}

std::filesystem::path CallWindowProcess::trace(const std::string& name) const {
  return dir.path() / ("trace-" + name + ".jsonl");
}

// True once each text occurs at least `times` times in one and the same reading. `last_text` keeps
// the latest reading for failure messages, and each look overwrites the same PNG, so the picture
// left behind is the latest as well.
bool CallWindowProcess::shows(const std::string& name, const std::vector<std::string>& texts, size_t times,
                              TextLayout layout) {
  last_text.clear();
  return wait_until(
      [&] {
        last_text = screen_text(dpy, at->x, dir.path() / (at->name + "-" + name + ".png"), layout);
        for (const std::string& t : texts) {
          if (occurrences(last_text, blind(t)) < times) return false;
        }
        return true;
      },
      SCREEN_LIMIT);
}

// Needs `frame_trace` set before the window was opened: without a trace file both readings are 0
// and so is the difference.
size_t CallWindowProcess::updates_over_rest() {
  const size_t before = traced_updates(trace(at->name));
  std::this_thread::sleep_for(REST);
  return traced_updates(trace(at->name)) - before;
}

std::vector<Fill> CallWindowProcess::field_fills() { return dark_fills(grab(dpy, at->x), FILL_LEVEL, FILL_MIN_WIDTH); }

int CallWindowProcess::window_width() {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy, at->x, &attributes) ? attributes.width : 0;
}

int CallWindowProcess::window_height() {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy, at->x, &attributes) ? attributes.height : 0;
}

namespace {
std::vector<std::string> tree_lines(pid_t pid, const std::string& mode) {
  std::vector<std::string> lines;
  std::istringstream in(script("atspi_focus.py", pid, mode));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
}  // namespace

std::vector<std::string> CallWindowProcess::accessible_nodes() { return tree_lines(at->process->pid(), "tree"); }

std::vector<std::string> CallWindowProcess::described_nodes() { return tree_lines(at->process->pid(), "described"); }

// Waits until each wanted line equals a whole line of the script's output. Order is not checked,
// and one node satisfies the same line wanted twice. `last_nodes` holds the latest tree for
// failure messages.
bool CallWindowProcess::holds_nodes(const std::string& mode, const std::vector<std::string>& wanted) {
  return wait_until(
      [&] {
        const std::vector<std::string> nodes = tree_lines(at->process->pid(), mode);
        last_nodes.clear();
        for (const std::string& n : nodes) last_nodes += "[" + n + "]";
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const std::string& w) { return std::find(nodes.begin(), nodes.end(), w) != nodes.end(); });
      },
      SCREEN_LIMIT);
}

bool CallWindowProcess::accessible(const std::vector<std::pair<std::string, std::string>>& wanted) {
  std::vector<std::string> lines;
  // The script prints a node as role, tab, name, so the wanted lines are built the same way.
  for (const auto& [role, name] : wanted) lines.push_back(role + "\t" + name);
  return holds_nodes("tree", lines);
}

bool CallWindowProcess::described(const std::string& node) { return holds_nodes("described", {node}); }

// Runs the script again until it prints "done", as the node may not be there yet. Role and name
// are put in single quotes for the shell and must not contain one.
bool CallWindowProcess::act_on(const std::string& role, const std::string& name, std::chrono::milliseconds limit) {
  return wait_until(
      [&] { return script("atspi_action.py", at->process->pid(), "'" + role + "' '" + name + "'") == "done\n"; },
      limit);
}

CallWindowProcess::Focused CallWindowProcess::focused() {
  const std::string line = script("atspi_focus.py", at->process->pid());
  Focused f;
  std::vector<std::string> parts;
  std::string part;
  // Cut by hand so that empty fields survive: "role", tab, newline still gives two parts, the
  // second empty. The parts are role, name and text; the text may be missing, and with fewer than
  // two parts the result stays empty.
  for (const char c : line) {
    if (c == '\t' || c == '\n') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (parts.size() >= 2) f = {parts[0], parts[1], parts.size() >= 3 ? parts[2] : std::string()};
  return f;
}

// Presses the key once and then only waits. `last_focus` ends as the name that had the focus last,
// so a failure can tell where it went.
bool CallWindowProcess::move_focus(const char* key, const std::string& name, Modifier modifier) {
  tap(dpy, key, modifier);
  // A loaded machine may take seconds to handle the key: the focus is
  // waited for, not a fixed time.
  return wait_until([&] { return blind(last_focus = focused().name) == blind(name); }, SCREEN_LIMIT);
}

bool CallWindowProcess::tab_to(const std::string& name, int steps) {
  return tab_until([&](const Focused& f) { return blind(f.name) == blind(name); }, steps);
}

// For a name that nodes of different roles may share.
bool CallWindowProcess::tab_to(const std::string& role, const std::string& name, int steps) {
  return tab_until([&](const Focused& f) { return f.role == role && blind(f.name) == blind(name); }, steps);
}

bool CallWindowProcess::tab_until(const std::function<bool(const Focused&)>& reached, int steps) {
  // Going forward round the order needs no modifier key. Each read of the
  // bus costs a process: the focus a step ends on is where the next starts.
  std::string passed;
  Focused now = focused();
  bool moved = true;
  for (int step = 0; step < steps; ++step) {
    // A Tab handled after the wait below gave up may have reached the
    // target since: another press would pass it.
    if (!moved) now = focused();
    // The starting node does not count as reached: a target that already has the focus is found
    // only by going round to it.
    if (step > 0 && reached(now)) return true;
    const Focused before = now;
    tap(dpy, "Tab");
    // A move shows as a change of name or role. Two neighbours alike in both look like no move,
    // which costs the full 5 seconds before the next step reads the focus afresh.
    moved = wait_until(
        [&] {
          now = focused();
          return now.name != before.name || now.role != before.role;
        },
        5s);
    passed += "[" + now.role + ":" + now.name + "]";
    if (reached(now)) return true;
  }
  // The path walked takes the place of the focus name, so a failure shows which nodes were passed.
  last_focus = "went through " + passed;
  return false;
}

// Follows the form's Tab order from Host through Port and the hash to CONNECT, so the focus has to
// start right before Host. `replace_with` types into whatever has the focus, which is why each
// move is checked first.
bool CallWindowProcess::connect_to_service() {
  if (!focus(dpy, at->x) || !move_focus("Tab", "Host") || !replace_with("127.0.0.1")) return false;
  if (!move_focus("Tab", "Port") || !replace_with(std::to_string(service->port))) return false;
  if (!move_focus("Tab", HASH_NAME) || !replace_with(service->hash)) return false;
  if (!move_focus("Tab", "CONNECT")) return false;
  tap(dpy, "space");
  // For a window not marked as on screen, the answer comes from the accessibility tree instead of
  // a screenshot.
  if (!at->on_screen) return accessible({{BUTTON_ROLE, "Create call"}});
  return shows("precall", {"Ready to call?", "Create call"});
}

bool CallWindowProcess::replace_with(const std::string& text) {
  // The bus shows no selection to wait on, so a select-all the field did
  // not take yet is tried again, up to three times (each try replaces the
  // whole text); the last one waits as long as a loaded machine may need to
  // handle the keys.
  for (int attempt = 0; attempt < 3; ++attempt) {
    tap(dpy, "a", Modifier::Control);
    type_text(dpy, text);
    const std::chrono::seconds limit = attempt < 2 ? std::chrono::seconds(3) : SCREEN_LIMIT;
    // Compared exactly, without `blind`: the text comes from the bus and not from the OCR.
    if (wait_until([&] { return (last_focus = focused().text) == text; }, limit)) return true;
  }
  return false;
}

// True means that the keys for joining were sent, not that the call was joined; the caller has to
// wait for that.
bool CallWindowProcess::join_by_code(const std::string& code) {
  // The Join tab takes no keyboard focus: it is clicked, right of the
  // centre above the title.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, at->x, &attributes)) return false;
  // The offsets are fixed pixels from the centre: a window of 1280 x 720 is clicked at (732, 186).
  click(dpy, at->x, attributes.width / 2 + 92, attributes.height / 2 - 174);
  // (The OCR reads the field's hint more surely than the button's text.)
  if (at->on_screen && !shows("join", {"id to join"})) return false;
  if (!tab_to("Call id to join") || !replace_with(code)) return false;
  if (!tab_to("Join call")) return false;
  tap(dpy, "space");
  return true;
}

bool CallWindowProcess::start_headless(const std::vector<std::string>& options) {
  const std::filesystem::path commands = dir.path() / "headless.in";
  // Fails if the pipe already exists, so this can be done once per test directory.
  if (mkfifo(commands.c_str(), 0600) != 0) return false;
  // With exec the program replaces the shell and keeps its pid, so signals sent through the Child
  // reach the program itself.
  std::string line = std::string("exec '") + QUON_CALL_HEADLESS_BINARY + "'";
  for (const std::string& o : options) line += " '" + o + "'";
  line += " < '" + commands.string() + "'";
  headless = std::make_unique<Child>(
      std::vector<std::string>{"/bin/sh", "-c", line}, dir.path() / "headless.log",
      std::vector<std::string>{"WEBTRANSPORT_HOSTNAME=127.0.0.1", "WEBTRANSPORT_PORT=" + std::to_string(service->port),
                               "WEBTRANSPORT_CERT_HASH=" + service->hash,
                               "QUON_INSTANCE_NAMESPACE=t" + std::to_string(getpid()) + "h",
                               "HOME=" + (dir.path() / "headless-home").string()});
  // Opening a pipe for writing blocks until it has a reader, so the child must be started first.
  to_headless.open(commands);  // opens once the shell reads the pipe
  return wait_until(
      [&] {
        for (const auto& report : headless_reports("connection")) {
          if (report.at("status") == "Connected") return true;
        }
        return false;
      },
      SCREEN_LIMIT);
}

std::string CallWindowProcess::headless_log() const { return read_text(dir.path() / "headless.log"); }

// Reads the whole log again at each call and returns the topic's reports from oldest to newest.
std::vector<headless::Fields> CallWindowProcess::headless_reports(const std::string& topic) const {
  std::vector<headless::Fields> out;
  const std::string text = headless_log();
  // Whole lines only: the last may still be being written.
  for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string_view line = std::string_view(text).substr(from, end - from);
    // Reports are marked by "@ "; other output in the log is passed over, as is a report that does
    // not parse.
    if (!line.starts_with("@ ")) continue;
    auto fields = headless::parse_line(line.substr(2));
    if (fields && fields->topic == topic) out.push_back(std::move(*fields));
  }
  return out;
}

std::optional<std::string> CallWindowProcess::headless_call_code() {
  // The first call line with the call's code.
  const std::regex call_code("[0-9A-Za-z-]{4,}");
  std::optional<std::string> code;
  wait_until(
      [&] {
        for (const auto& line : headless_reports("call")) {
          if (!line.has("code") || !std::regex_match(line.at("code"), call_code)) continue;
          code = line.at("code");
          return true;
        }
        return false;
      },
      SCREEN_LIMIT);
  return code;
}

size_t CallWindowProcess::remote_count() {
  // The latest tree with our participant; its remotes "-" for none.
  const auto trees = headless_reports("tree");
  // Searches from the newest report back. Without such a tree the count is 0.
  const auto last = std::find_if(trees.rbegin(), trees.rend(), [](const auto& t) { return t.at("local") == "1"; });
  if (last == trees.rend()) return 0;
  const std::string& remotes = last->at("remotes");
  // The list is separated by commas, so "a,b,c" has two of them and gives 3.
  return remotes.empty() || remotes == "-" ? 0 : occurrences(remotes, ",") + 1;
}

}  // namespace call::testing
