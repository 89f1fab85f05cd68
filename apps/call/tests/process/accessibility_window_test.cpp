// The call window as an assistive technology finds it, on the X display of
// scripts/test-env: every node's extents through the Component interface
// held to the window's position and to what the screenshot shows (the
// fields' fills, a click at a button's centre pressing it, the node the
// window reports at a point); on the pre-call screen the tab strip in the
// tree, Tab wrapping from Create call to the first tab and Shift+Tab
// reaching the tabs from the name field, the tree following a Join switch
// without a focus move; and the focus ring drawn on CONNECT, the tabs, the
// switches and Create call while they hold the keyboard focus, and gone when
// it moves on. Screenshots and logs stay in the test's folder when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* TAB_ROLE = "page tab";
inline constexpr const char* TAB_LIST_ROLE = "page tab list";
inline constexpr const char* SWITCH_ROLE = "toggle button";

// One node as the extents script prints it (screen coordinates).
struct Extent {
  std::string role, name;
  int x = -1, y = -1, width = -1, height = -1;
  bool focused = false;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

class AccessibleWindow : public CallWindowProcess {
 protected:
  // Every node of the window, the window first; `at`, when given, is the
  // screen point whose node the window is asked for (kept in `hit`).
  std::vector<Extent> extents(std::optional<std::pair<int, int>> at = std::nullopt) {
    std::string command = std::string("/usr/bin/python3 ") + CALL_PROCESS_TEST_DIR + "/atspi_extents.py " +
                          std::to_string(this->at->process->pid());
    if (at) command += " " + std::to_string(at->first) + "," + std::to_string(at->second);
    std::istringstream in(command_output(command + " 2>/dev/null"));
    std::vector<Extent> out;
    hit.clear();
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> parts;
      std::istringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) parts.push_back(f);
      if (!parts.empty() && parts[0] == "at") {
        hit = line.substr(3);
        continue;
      }
      if (parts.size() < 7) continue;
      out.push_back({parts[0], parts[1], std::stoi(parts[2]), std::stoi(parts[3]), std::stoi(parts[4]),
                     std::stoi(parts[5]), parts[6] == "True"});
    }
    return out;
  }

  // The node of `role` named `name` (case-blind), waited for.
  std::optional<Extent> node(const std::string& role, const std::string& name) {
    std::optional<Extent> found;
    wait_until(
        [&] {
          last_nodes.clear();
          for (const Extent& e : extents()) {
            last_nodes += "[" + e.role + ":" + e.name + " " + std::to_string(e.x) + "," + std::to_string(e.y) + " " +
                          std::to_string(e.width) + "x" + std::to_string(e.height) + "]";
            if (e.role == role && blind(e.name) == blind(name) && e.width > 0) found = e;
          }
          return found.has_value();
        },
        SCREEN_LIMIT);
    return found;
  }

  // The window's client area on the screen.
  std::pair<int, int> origin() {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, at->x, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // Whether the ring shows along the top inside edge of `e`: the middle
  // third of the row one pixel below its top all in the ring's colour, the
  // theme's content colour, a light neutral grey (these controls' fills are
  // dark, or saturated).
  bool ring_on(const Extent& e) {
    const Screenshot shot = grab(dpy, at->x);
    if (shot.empty()) return false;
    save_png(shot, dir.path() / (at->name + "-ring-" + e.name + ".png"));
    last_extent = std::to_string(e.x) + "," + std::to_string(e.y) + " " + std::to_string(e.width) + "x" +
                  std::to_string(e.height);
    const auto [ox, oy] = origin();
    const int y = e.y - oy + 1;
    for (int x = e.x - ox + e.width / 3; x < e.x - ox + 2 * e.width / 3; ++x) {
      const unsigned char* p = shot.pixel(x, y);
      const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
      if (low < 120 || high - low > 16) return false;
    }
    return true;
  }

  // The ring shows on `e` once the focus is there, and has gone once the
  // focus moved on with `key`.
  void expect_ring_follows_focus(const Extent& e, const char* key, const std::string& next,
                                 Modifier modifier = Modifier::Plain) {
    EXPECT_TRUE(wait_until([&] { return ring_on(e); }, 10s))
        << "no focus ring on " << e.role << " " << e.name << " at " << last_extent;
    ASSERT_TRUE(move_focus(key, next, modifier)) << last_focus;
    EXPECT_TRUE(wait_until([&] { return !ring_on(e); }, 10s)) << "the ring stayed on " << e.role << " " << e.name;
  }

  std::string hit;
  std::string last_extent;
};

TEST_F(AccessibleWindow, ToolsLocateEveryNodeFollowTheTabsAndSeeTheFocusRingOnEachControl) {
  service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
  ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
  open_window("a");
  ASSERT_NE(at->x, 0u) << "the window never showed: " << log_of(*at);
  ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"}, 1)) << last_text;
  ASSERT_TRUE(node(BUTTON_ROLE, "CONNECT"));

  // The window spans its client area; every control lies inside it.
  const std::vector<Extent> all = extents();
  ASSERT_FALSE(all.empty());
  const Extent& window = all.front();
  const auto [ox, oy] = origin();
  EXPECT_EQ(window.x, ox);
  EXPECT_EQ(window.y, oy);
  EXPECT_EQ(window.width, window_width());
  EXPECT_EQ(window.height, window_height());
  std::vector<Extent> fields;
  for (size_t i = 1; i < all.size(); ++i) {
    const Extent& e = all[i];
    if (e.role != BUTTON_ROLE && e.role != FIELD_ROLE) continue;
    EXPECT_GT(e.width, 0) << e.name;
    EXPECT_GT(e.height, 0) << e.name;
    EXPECT_GE(e.x, window.x) << e.name;
    EXPECT_GE(e.y, window.y) << e.name;
    EXPECT_LE(e.x + e.width, window.x + window.width) << e.name;
    EXPECT_LE(e.y + e.height, window.y + window.height) << e.name;
    if (e.role == FIELD_ROLE) fields.push_back(e);
  }
  // Each field's box (its text) lies in its fill as the screenshot shows
  // it, centred.
  const std::vector<Fill> fills = field_fills();
  ASSERT_EQ(fields.size(), 3u);
  ASSERT_EQ(fills.size(), 3u);
  std::sort(fields.begin(), fields.end(), [](const Extent& a, const Extent& b) { return a.y < b.y; });
  for (size_t i = 0; i < fields.size(); ++i) {
    const int left = fields[i].x - ox, top = fields[i].y - oy;
    EXPECT_GE(left, fills[i].left) << fields[i].name;
    EXPECT_LE(left + fields[i].width, fills[i].right) << fields[i].name;
    EXPECT_GE(top, fills[i].top) << fields[i].name;
    EXPECT_LE(top + fields[i].height, fills[i].bottom) << fields[i].name;
    EXPECT_NEAR(left + fields[i].width / 2.0, fills[i].centre(), 2) << fields[i].name;
    EXPECT_NEAR(top + fields[i].height / 2.0, (fills[i].top + fills[i].bottom) / 2.0, 2) << fields[i].name;
  }

  // The window names the button at its centre, and a click there presses
  // it: the form's preset relay cannot be reached from here.
  const std::optional<Extent> connect = node(BUTTON_ROLE, "CONNECT");
  ASSERT_TRUE(connect);
  extents(std::pair{connect->centre_x(), connect->centre_y()});
  EXPECT_EQ(hit, std::string(BUTTON_ROLE) + "\tCONNECT");
  click(dpy, at->x, connect->centre_x() - ox, connect->centre_y() - oy);
  EXPECT_TRUE(shows("pressed", {"Connection failed"})) << last_text;

  // CONNECT's ring, reached from the hash field and left for Host. The
  // failure line moved the centred form up: the tree follows.
  ASSERT_TRUE(focus(dpy, at->x));
  const std::optional<Extent> moved = node(BUTTON_ROLE, "CONNECT");
  ASSERT_TRUE(moved) << last_nodes;
  EXPECT_LT(moved->y, connect->y);
  ASSERT_TRUE(tab_to(HASH_NAME)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "CONNECT")) << last_focus;
  expect_ring_follows_focus(*moved, "Tab", "Host");

  ASSERT_TRUE(tab_to("Host")) << last_focus;
  ASSERT_TRUE(replace_with("127.0.0.1")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Port"));
  ASSERT_TRUE(replace_with(std::to_string(service->port))) << last_focus;
  ASSERT_TRUE(move_focus("Tab", HASH_NAME));
  ASSERT_TRUE(replace_with(service->hash)) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "CONNECT"));
  tap(dpy, "space");
  ASSERT_TRUE(shows("precall", {"Ready to call?", "Create call"})) << last_text;

  // The tab strip and its tabs, each drawn inside the strip.
  EXPECT_TRUE(accessible({{TAB_LIST_ROLE, ""}, {TAB_ROLE, "Create"}, {TAB_ROLE, "Join"}})) << last_nodes;
  const std::optional<Extent> list = node(TAB_LIST_ROLE, "");
  const std::optional<Extent> create_tab = node(TAB_ROLE, "Create");
  const std::optional<Extent> join_tab = node(TAB_ROLE, "Join");
  const std::optional<Extent> create = node(BUTTON_ROLE, "Create call");
  const std::optional<Extent> microphone = node(SWITCH_ROLE, "Microphone");
  ASSERT_TRUE(list && create_tab && join_tab && create && microphone) << last_nodes;
  for (const Extent* tab : {&*create_tab, &*join_tab}) {
    EXPECT_GE(tab->x, list->x);
    EXPECT_LE(tab->x + tab->width, list->x + list->width);
  }
  EXPECT_LT(create_tab->x + create_tab->width, join_tab->x + 1);

  // Tab round the screen: Create call wraps to the first tab, Shift+Tab
  // comes back; from the name field Shift+Tab reaches the Join tab. Each
  // control shows the ring while it holds the focus.
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Create call", 12)) << last_focus;
  expect_ring_follows_focus(*create, "Tab", "Create");
  EXPECT_EQ(focused().role, TAB_ROLE);
  expect_ring_follows_focus(*create_tab, "Tab", "Create call", Modifier::Shift);
  ASSERT_TRUE(tab_to(SWITCH_ROLE, "Microphone", 12)) << last_focus;
  expect_ring_follows_focus(*microphone, "Tab", "Camera");
  ASSERT_TRUE(tab_to("Your name")) << last_focus;
  ASSERT_TRUE(move_focus("Tab", "Join", Modifier::Shift)) << last_focus;
  EXPECT_EQ(focused().role, TAB_ROLE);
  expect_ring_follows_focus(*join_tab, "Tab", "Your name");

  // A click on the Join tab swaps the panes; the tree holds the Join pane
  // (and no Create call) as soon as the screen shows it, with the focus
  // left where the click put it.
  click(dpy, at->x, join_tab->centre_x() - ox, join_tab->centre_y() - oy);
  ASSERT_TRUE(shows("join", {"id to join"})) << last_text;
  const auto joined = [&] {
    const std::vector<std::string> nodes = accessible_nodes();
    last_nodes.clear();
    for (const std::string& n : nodes) last_nodes += "[" + n + "]";
    const auto has = [&](const std::string& role, const std::string& name) {
      return std::find(nodes.begin(), nodes.end(), role + "\t" + name) != nodes.end();
    };
    return has(FIELD_ROLE, "Call id to join") && has(BUTTON_ROLE, "Join call") && !has(BUTTON_ROLE, "Create call");
  };
  EXPECT_TRUE(wait_until(joined, 2s)) << last_nodes;
}

}  // namespace
}  // namespace call::testing
