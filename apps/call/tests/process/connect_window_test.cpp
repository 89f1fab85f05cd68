// The call window as a real process beside the local call service, on the X
// display of scripts/test-env (Xvfb, lavapipe, a private session bus): the
// window's title, icon and frame; the connect screen read by OCR, its
// fields measured in the screenshot and named on the accessibility bus; the
// connect form filled with the X test extension (a port out of range, a
// port nothing listens on, then the service's own port and hash); the
// pre-call screen; and no updates while the window rests with no field
// focused. Then two windows joining a call beside quon-call-headless. Keys
// wait for the focus they move to show on the accessibility bus (a helper
// script reads it). Screenshots and logs stay in the test's folder when it
// fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

// How long a window may take to show a screen (the GPU start-up on lavapipe
// included) or to give up dialling a port nothing answers on.
constexpr auto SCREEN_LIMIT = 60s;
// The rest with nothing to do over which a window must run no update.
constexpr auto REST = 5s;
constexpr const char* HASH_NAME = "Dev cert hash (hex, optional)";
// The accessibility roles fields and buttons show under.
constexpr const char* FIELD_ROLE = "entry";
constexpr const char* BUTTON_ROLE = "push button";
// A field's fill (#030303) against the screen's background (#0A0A0A): the
// darkest channel value that still counts as fill, and the narrowest run.
constexpr int FILL_LEVEL = 6;
constexpr int FILL_MIN_WIDTH = 200;

class CallWindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (std::system("tesseract --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "tesseract-ocr missing";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-pyatspi missing";
    }
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
  }
  void TearDown() override {
    windows.clear();
    headless.reset();
    service.reset();
    if (dpy != nullptr) XCloseDisplay(dpy);
    if (HasFailure()) {
      dir.keep();
      std::printf("screenshots and logs kept in %s\n", dir.path().c_str());
    }
  }

  // A `quon-call` process and its X window; `name` tells its files apart.
  struct CallWindow {
    std::string name;
    std::unique_ptr<Child> process;
    unsigned long x = 0;
  };

  // Starts a window with its own settings folders and no preset service,
  // at `position` ("X,Y") when given; it becomes the window the keys,
  // clicks and screenshots go to.
  void open_window(const std::string& name, const std::string& position = {}) {
    const std::string home = (dir.path() / ("home-" + name)).string();
    std::filesystem::create_directories(home);
    std::vector<std::string> set = {
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_STATE_HOME=" + home + "/state",
        "XDG_CACHE_HOME=" + home + "/cache",
        "QUON_INSTANCE_NAMESPACE=t" + std::to_string(getpid()) + name,
    };
    std::vector<std::string> unset = {"WEBTRANSPORT_HOSTNAME", "WEBTRANSPORT_PORT", "WEBTRANSPORT_CERT_HASH"};
    if (position.empty()) {
      unset.push_back("QUON_WINDOW_POS");
    } else {
      set.push_back("QUON_WINDOW_POS=" + position);
    }
    auto opened = std::make_unique<CallWindow>();
    opened->name = name;
    opened->process = std::make_unique<Child>(
        std::vector<std::string>{QUON_CALL_BINARY, "--frame-trace", trace(name).string()},
        dir.path() / ("window-" + name + ".log"), set, unset);
    opened->x = find_window(dpy, opened->process->pid(), SCREEN_LIMIT);
    at = opened.get();
    windows.push_back(std::move(opened));
  }
  void use(CallWindow& w) { at = &w; }
  std::string log_of(const CallWindow& w) const { return read_text(dir.path() / ("window-" + w.name + ".log")); }

  std::filesystem::path trace(const std::string& name) const { return dir.path() / ("trace-" + name + ".jsonl"); }

  // Waits until the window's OCR text holds every one of `texts` (compared
  // case- and space-blind), keeping the last screenshot as `name`.png.
  bool shows(const std::string& name, const std::vector<std::string>& texts, size_t times = 1) {
    last_text.clear();
    return wait_until(
        [&] {
          last_text = screen_text(dpy, at->x, dir.path() / (at->name + "-" + name + ".png"));
          for (const std::string& t : texts) {
            if (occurrences(last_text, blind(t)) < times) return false;
          }
          return true;
        },
        SCREEN_LIMIT);
  }

  // The updates the window runs over a rest.
  size_t updates_over_rest() {
    const size_t before = traced_updates(trace(at->name));
    std::this_thread::sleep_for(REST);
    return traced_updates(trace(at->name)) - before;
  }

  // The window's solid field fills, top to bottom (the fields' container
  // colour, darker than the screen's background).
  std::vector<Fill> field_fills() { return dark_fills(grab(dpy, at->x), FILL_LEVEL, FILL_MIN_WIDTH); }
  int window_width() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, at->x, &attributes) ? attributes.width : 0;
  }

  // Every node of the window's accessibility tree as "role<TAB>name".
  std::vector<std::string> accessible_nodes() {
    const std::string out = command_output(std::string("/usr/bin/python3 ") + CALL_PROCESS_TEST_DIR +
                                           "/atspi_focus.py " + std::to_string(at->process->pid()) + " tree 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until the window's accessibility tree holds a node of each
  // (role, name) of `wanted`; the window publishes its tree once an
  // assistive tool first asks for it. `last_nodes` keeps the last listing.
  bool accessible(const std::vector<std::pair<std::string, std::string>>& wanted) {
    return wait_until(
        [&] {
          const std::vector<std::string> nodes = accessible_nodes();
          last_nodes.clear();
          for (const std::string& n : nodes) last_nodes += "[" + n + "]";
          return std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
            return std::find(nodes.begin(), nodes.end(), w.first + "\t" + w.second) != nodes.end();
          });
        },
        SCREEN_LIMIT);
  }

  // The focused node as the accessibility bus shows it.
  struct Focused {
    std::string name, text;
  };
  Focused focused() {
    const std::string line = command_output(std::string("/usr/bin/python3 ") + CALL_PROCESS_TEST_DIR +
                                            "/atspi_focus.py " + std::to_string(at->process->pid()) + " 2>/dev/null");
    Focused f;
    std::vector<std::string> parts;
    std::string part;
    for (const char c : line) {
      if (c == '\t' || c == '\n') {
        parts.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    if (parts.size() >= 2) f = {parts[0], parts[1]};
    return f;
  }

  // Taps `key` and waits for the node named `name` (case-blind) to hold the
  // keyboard focus.
  bool move_focus(const char* key, const std::string& name, Modifier modifier = Modifier::Plain) {
    tap(dpy, key, modifier);
    return wait_until([&] { return blind(last_focus = focused().name) == blind(name); }, 10s);
  }

  // Tabs forward (waiting for each move) until the node named `name` holds
  // the focus, at most a dozen steps. Going forward round the order needs
  // no modifier key.
  bool tab_to(const std::string& name) {
    std::string passed;
    for (int step = 0; step < 12; ++step) {
      const std::string before = focused().name;
      tap(dpy, "Tab");
      std::string now;
      wait_until([&] { return (now = focused().name) != before; }, 5s);
      passed += "[" + now + "]";
      if (blind(now) == blind(name)) return true;
    }
    last_focus = "went through " + passed;
    return false;
  }

  // Fills the connect form with the service's endpoint from the window's
  // first focus and connects; true once the pre-call screen shows.
  bool connect_to_service() {
    if (!focus(dpy, at->x) || !move_focus("Tab", "Host") || !replace_with("127.0.0.1")) return false;
    if (!move_focus("Tab", "Port") || !replace_with(std::to_string(service->port))) return false;
    if (!move_focus("Tab", HASH_NAME) || !replace_with(service->hash)) return false;
    if (!move_focus("Tab", "CONNECT")) return false;
    tap(dpy, "space");
    return shows("precall", {"Ready to call?", "Create call"});
  }

  // Replaces the focused field's text (Ctrl+A, then the new text) and waits
  // for the field to hold it. The bus shows no selection to wait on, so a
  // select-all the field did not take yet is tried again, up to three times.
  bool replace_with(const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      tap(dpy, "a", Modifier::Control);
      type_text(dpy, text);
      if (wait_until([&] { return (last_focus = focused().text) == text; }, 3s)) return true;
    }
    return false;
  }

  // Opens the Join tab (it takes no keyboard focus: it is clicked, right
  // of the centre above the title) and joins by `code`; true once the
  // button was pressed.
  bool join_by_code(const std::string& code) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, at->x, &attributes)) return false;
    click(dpy, at->x, attributes.width / 2 + 92, attributes.height / 2 - 174);
    // (The OCR reads the field's hint more surely than the button's text.)
    if (!shows("join", {"id to join"}) || !tab_to("Call id to join") || !replace_with(code)) return false;
    if (!tab_to("Join call")) return false;
    tap(dpy, "space");
    return true;
  }

  TempDir dir;
  Display* dpy = nullptr;
  std::optional<Service> service;
  std::vector<std::unique_ptr<CallWindow>> windows;
  CallWindow* at = nullptr;
  std::unique_ptr<Child> headless;
  std::string last_text;
  std::string last_focus;
  std::string last_nodes;
};

TEST_F(CallWindowProcess, ConnectFormRejectsABadPortReportsADeadOneAndReachesThePreCallScreen) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  open_window("a");
  ASSERT_NE(at->x, 0u) << "the window never showed: " << log_of(*at);

  // The title "Connect" and the button "CONNECT" read the same case-blind.
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"}, 1)) << last_text;
  EXPECT_GE(occurrences(last_text, "connect"), 2u) << last_text;
  EXPECT_EQ(updates_over_rest(), 0u) << "the connect screen ran updates with no field focused";

  // Set by the updates that drew the screen.
  EXPECT_EQ(window_title(dpy, at->x), "Quon Call");
  EXPECT_TRUE(undecorated(dpy, at->x));
  bool icon = false;
  for (const IconEntry& e : window_icons(dpy, at->x)) icon = icon || (e.width == 256 && e.height == 256 && e.opaque);
  EXPECT_TRUE(icon) << "no opaque 256 x 256 icon";

  // The three fields as drawn: the card's width, centred in the window.
  const std::vector<Fill> fills = field_fills();
  EXPECT_EQ(fills.size(), 3u);
  for (const Fill& f : fills) {
    EXPECT_NEAR(f.width(), 360, 2) << "field at y " << f.top;
    EXPECT_NEAR(f.centre(), window_width() / 2.0, 1) << "field at y " << f.top;
  }
  // What an assistive technology reads: the fields by their captions, the
  // button by its label.
  EXPECT_TRUE(accessible({{FIELD_ROLE, "Host"}, {FIELD_ROLE, "Port"}, {FIELD_ROLE, HASH_NAME},
                          {BUTTON_ROLE, "CONNECT"}}))
      << last_nodes;

  // Tab to Host, then Port, the hash and the button; each key waits for
  // the focus it moves to show on the accessibility bus.
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(move_focus("Tab", "Host"));
  ASSERT_TRUE(replace_with("127.0.0.1")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Port"));
  ASSERT_TRUE(replace_with("65536")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(replace_with(service->hash)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  EXPECT_TRUE(shows("invalid_port", {"Enter a host and a port between"})) << last_text;

  // Round the focus order from the button to Port.
  const int dead = dead_port();
  ASSERT_TRUE(tab_to("Port")) << last_focus;
  ASSERT_TRUE(replace_with(std::to_string(dead))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  // The OCR reads the host's full stops and the colon unreliably (a stray
  // ";" may join them); the port's digits it reads: in the Port field and
  // once more in the line.
  EXPECT_TRUE(shows("dead_port", {"Connection failed"})) << last_text;
  EXPECT_GE(occurrences(last_text, std::to_string(dead)), 2u) << last_text;

  ASSERT_TRUE(tab_to("Port")) << last_focus;
  ASSERT_TRUE(replace_with(std::to_string(service->port))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  EXPECT_TRUE(shows("precall", {"Ready to call?", "Create call"})) << last_text;
}

// quon-call-headless creates a call on the service; window A, connected
// through its form, refuses the code "0OIl" and joins by the call's code,
// then window B joins by it too (the headless sees both arrive); A's close
// caption ends it with status 0 (the headless sees it leave, B stays).
TEST_F(CallWindowProcess, TwoWindowsJoinACallByItsCodeABadOneIsRefusedAndAClosesWithStatusZero) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  const std::filesystem::path commands = dir.path() / "headless.in";
  const std::filesystem::path seen = dir.path() / "headless.log";
  ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);
  headless = std::make_unique<Child>(
      std::vector<std::string>{"/bin/sh", "-c", std::string("exec '") + QUON_CALL_HEADLESS_BINARY + "' < '" +
                                                    commands.string() + "'"},
      seen,
      std::vector<std::string>{"WEBTRANSPORT_HOSTNAME=127.0.0.1", "WEBTRANSPORT_PORT=" + std::to_string(service->port),
                               "WEBTRANSPORT_CERT_HASH=" + service->hash,
                               "QUON_INSTANCE_NAMESPACE=t" + std::to_string(getpid()) + "h",
                               "HOME=" + (dir.path() / "headless-home").string()});
  std::ofstream to_headless(commands);  // opens once the shell reads the pipe
  ASSERT_TRUE(wait_until([&] { return read_text(seen).find("@ connection 2") != std::string::npos; }, SCREEN_LIMIT))
      << read_text(seen);
  to_headless << "create" << std::endl;
  // "@ call STATUS CALL_ID CODE PARTICIPANT" with the call's code.
  const std::regex call_line("@ call \\S+ \\S+ ([0-9A-Za-z-]{4,}) \\S+\\n");
  std::string code;
  ASSERT_TRUE(wait_until(
      [&] {
        std::smatch m;
        const std::string text = read_text(seen);
        if (!std::regex_search(text, m, call_line)) return false;
        code = m[1];
        return true;
      },
      SCREEN_LIMIT))
      << read_text(seen);
  // The headless's latest tree line: its remote participants, "-" for none.
  const auto remotes = [&] {
    const std::string text = read_text(seen);
    const size_t last = text.rfind("@ tree 1 ");
    if (last == std::string::npos) return std::string();
    return text.substr(last + 9, text.find('\n', last) - last - 9);
  };
  const auto remote_count = [&] {
    const std::string r = remotes();
    return r.empty() || r == "-" ? size_t{0} : occurrences(r, ",") + 1;
  };

  open_window("a");
  CallWindow& a = *at;
  ASSERT_NE(a.x, 0u) << "the window never showed: " << log_of(a);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
  // The pre-call screen's name field: the card's width less its padding.
  const std::vector<Fill> fills = field_fills();
  ASSERT_FALSE(fills.empty());
  EXPECT_NEAR(fills.front().width(), 372, 2);
  EXPECT_NEAR(fills.front().centre(), window_width() / 2.0, 1);

  ASSERT_TRUE(join_by_code("0OIl")) << last_text << " / focus " << last_focus;
  EXPECT_TRUE(shows("invalid_code", {"Invalid call code"})) << last_text;
  ASSERT_TRUE(tab_to("Call id to join")) << last_focus;
  ASSERT_TRUE(replace_with(code)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Join call")) << last_focus;
  tap(dpy, "space");
  // The headless's tree gains a remote participant.
  ASSERT_TRUE(wait_until([&] { return remote_count() == 1; }, SCREEN_LIMIT)) << read_text(seen);

  // B, over the lower right of A, joins the same call the same way.
  open_window("b", "640,360");
  CallWindow& b = *at;
  ASSERT_NE(b.x, 0u) << "the window never showed: " << log_of(b);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
  ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
  ASSERT_TRUE(join_by_code(code)) << last_text << " / focus " << last_focus;
  EXPECT_TRUE(wait_until([&] { return remote_count() == 2; }, SCREEN_LIMIT)) << read_text(seen);

  // The close caption: the last of A's three caption buttons, top right.
  use(a);
  ASSERT_TRUE(focus(dpy, a.x));
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(dpy, a.x, &attributes));
  click(dpy, a.x, attributes.width - 26, 20);
  EXPECT_EQ(a.process->wait(20s), std::optional<int>(0)) << log_of(a);
  // The headless's latest tree holds B alone.
  EXPECT_TRUE(wait_until([&] { return remote_count() == 1; }, SCREEN_LIMIT)) << read_text(seen);
  to_headless << "quit" << std::endl;
}

}  // namespace
}  // namespace call::testing
