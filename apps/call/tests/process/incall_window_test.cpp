// The in-call screen in real windows beside the local call service, on the X
// display of scripts/test-env: window A creates a call, window B joins it by
// the code A's accessibility tree names, and quon-call-headless joins with
// its pattern camera switched on. A's screenshots are measured against the
// screen's sizes (the control bar, the tile grid and its focus layout) and
// the headless's tile is read for the pattern's cells; B is driven by keys
// and read on the accessibility bus. Screenshots and logs stay in the
// test's folder when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quon_call_engine/testing/pattern_camera.hpp"
#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

// The call code as the accessibility tree names it: the label just before
// the copy button.
std::optional<std::string> code_in(const std::vector<std::string>& nodes) {
  const std::string label = std::string(LABEL_ROLE) + "\t";
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    if (nodes[i + 1] == std::string(BUTTON_ROLE) + "\tCopy call code" && nodes[i].rfind(label, 0) == 0) {
      return nodes[i].substr(label.size());
    }
  }
  return std::nullopt;
}

// The control bar as its sizes place it: a row of 36-unit controls 16
// apart with 16 of padding, centred at the window's bottom. The microphone
// and camera are combos of a 36-unit main part and a 28-unit disclosure;
// then share, Layout, Theme, record, captions, settings and leave.
constexpr int CONTROL = 36, DISCLOSURE = 28, CONTROL_GAP = 16, BAR_PADDING = 16;
constexpr int COMBO = CONTROL + DISCLOSURE;
constexpr int BAR_WIDTH = 2 * COMBO + 7 * CONTROL + 8 * CONTROL_GAP;
struct Bar {
  int left = 0;  // the microphone combo's left edge
  int y = 0;     // the controls' middle row
};
Bar bar_of(int width, int height) { return {(width - BAR_WIDTH) / 2, height - BAR_PADDING - CONTROL / 2}; }

// Tile layout: gap 8 between tiles and rows; in Focus a strip 112 high
// whose tiles are 104 high (the strip less the gap); 16:9 pictures.
constexpr double GAP = 8, STRIP = 112, STRIP_TILE = STRIP - GAP, ASPECT = 16.0 / 9.0;

// A tile as the screenshot shows it: a box of pixels unlike the screen's
// background (the tiles show camera pictures, which fill them).
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
  double middle() const { return (left + right) / 2.0; }
};

std::string describe(const std::vector<Box>& boxes) {
  std::string out;
  for (const Box& b : boxes) {
    out += "[" + std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width()) + "x" +
           std::to_string(b.height()) + "]";
  }
  return out;
}

bool near(double value, double expected, double tolerance = 1) { return std::abs(value - expected) <= tolerance; }

// Each measured length is good to a pixel, the height's pixel counting
// 16/9 times in the width it gives.
bool sixteen_by_nine(const Box& b) { return near(b.width(), b.height() * ASPECT, 1 + ASPECT); }

// Three equal 16:9 tiles in two rows, both rows centred, gaps 8.
bool grid_of_three(const std::vector<Box>& t, int width) {
  if (t.size() != 3) return false;
  for (const Box& b : t) {
    if (!sixteen_by_nine(b) || !near(b.width(), t[0].width()) || !near(b.height(), t[0].height())) return false;
  }
  return near(t[1].top, t[0].top) && near(t[1].left - t[0].right, GAP) && near(t[2].top - t[0].bottom, GAP) &&
         near((t[0].left + t[1].right) / 2.0, width / 2.0) && near(t[2].middle(), width / 2.0);
}

// Focus on one of three: the focused tile large and centred above; the two
// others 104 high side by side in the strip, 8 apart and centred. A focused
// tile that its area's height bounds ends 16 above the strip's tiles (its
// area's half gap, the gap and the strip's margin).
bool focus_of_three(const std::vector<Box>& t, int width) {
  if (t.size() != 3) return false;
  const Box& big = t[0];
  const Box& s0 = t[1];
  const Box& s1 = t[2];
  const bool strip = near(s0.height(), STRIP_TILE) && near(s1.height(), STRIP_TILE) &&
                     near(s0.width(), STRIP_TILE * ASPECT, 1.5) && near(s1.width(), STRIP_TILE * ASPECT, 1.5) &&
                     near(s0.top, s1.top) && near(s1.left - s0.right, GAP) &&
                     near((s0.left + s1.right) / 2.0, width / 2.0);
  const bool bounded_by_height = big.width() < width - 2 * 16 - GAP - 1;
  return strip && sixteen_by_nine(big) && near(big.middle(), width / 2.0) && big.height() > 2 * STRIP &&
         (!bounded_by_height || near(s0.top - big.bottom, 2 * GAP));
}

// The tiles of the stage, top to bottom then left to right: boxes built of
// row runs at least 150 pixels wide unlike the background (the commonest
// colour), between the top bar and the control bar. Text and icons make no
// runs that wide; a name chip on a tile splits only its own rows.
std::vector<Box> stage_tiles(const Screenshot& shot) {
  std::vector<Box> boxes;
  if (shot.empty()) return boxes;
  std::map<std::array<unsigned char, 3>, int> colours;
  for (int y = 0; y < shot.height; y += 7) {
    for (int x = 0; x < shot.width; x += 7) {
      const unsigned char* p = shot.pixel(x, y);
      colours[{p[0], p[1], p[2]}] += 1;
    }
  }
  const std::array<unsigned char, 3> background =
      std::max_element(colours.begin(), colours.end(), [](const auto& l, const auto& r) { return l.second < r.second; })
          ->first;
  const auto differs = [&](int x, int y) {
    const unsigned char* p = shot.pixel(x, y);
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(p[c]) - int(background[c])) > 6) return true;
    }
    return false;
  };
  std::vector<size_t> open;  // boxes whose last row was the row above
  const int first = 40, last = shot.height - (2 * BAR_PADDING + CONTROL);
  for (int y = first; y < last; ++y) {
    std::vector<size_t> still;
    for (int x = 1; x < shot.width - 1;) {
      if (!differs(x, y)) {
        ++x;
        continue;
      }
      int end = x + 1, quiet = 0;
      // Runs broken by a few background pixels (a dark spot in the
      // picture) stay one run.
      for (int at = x + 1; at < shot.width - 1 && quiet < 4; ++at) {
        if (differs(at, y)) {
          end = at + 1;
          quiet = 0;
        } else {
          ++quiet;
        }
      }
      if (end - x >= 150) {
        std::optional<size_t> joined;
        for (size_t i : open) {
          if (boxes[i].left < end && x < boxes[i].right) joined = i;
        }
        if (joined) {
          Box& b = boxes[*joined];
          b.left = std::min(b.left, x);
          b.right = std::max(b.right, end);
          b.bottom = y + 1;
          still.push_back(*joined);
        } else {
          boxes.push_back({x, y, end, y + 1});
          still.push_back(boxes.size() - 1);
        }
      }
      x = end;
    }
    open = still;
  }
  std::erase_if(boxes, [](const Box& b) { return b.height() < 50; });
  // Tiles never nest: a box inside another is part of that tile's picture
  // (a shared screen shows this window's own tiles again, smaller, where
  // the picture's dark ground meets the stage's colour).
  std::vector<Box> outer;
  for (const Box& b : boxes) {
    const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) {
      return &o != &b && o.left <= b.left && o.top <= b.top && b.right <= o.right && b.bottom <= o.bottom;
    });
    if (!inside) outer.push_back(b);
  }
  boxes = std::move(outer);
  std::sort(boxes.begin(), boxes.end(), [](const Box& l, const Box& r) {
    return std::abs(l.top - r.top) > 2 ? l.top < r.top : l.left < r.left;
  });
  return boxes;
}

// The pattern camera's numbers (frame counter, capture time) as a picture
// filling `b` of `shot` shows them; `b` may reach past the shot's bottom
// and right, beyond the pattern's cells.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pattern_numbers(const Screenshot& shot, const Box& b) {
  namespace pattern = ::quon_call_engine::testing::pattern;
  std::vector<std::uint8_t> pixels;
  const int right = std::min(b.right, shot.width), bottom = std::min(b.bottom, shot.height);
  if (right <= b.left || bottom <= b.top) return std::nullopt;
  const int width = right - b.left;
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(bottom - b.top) * 4);
  for (int y = b.top; y < bottom; ++y) {
    for (int x = b.left; x < right; ++x) {
      const unsigned char* p = shot.pixel(x, y);
      pixels.insert(pixels.end(), {p[0], p[1], p[2], 255});
    }
  }
  return pattern::read_numbers(pixels, static_cast<size_t>(width) * 4, 0, 0, static_cast<std::uint32_t>(b.width()),
                               static_cast<std::uint32_t>(b.height()));
}

// The tile that shows the headless's pattern camera, read as the call tools
// read it: the frame counter in the first row of cells and, in the second,
// a capture time of the last 20 s on the steady clock this machine shares.
std::optional<size_t> pattern_tile(const Screenshot& shot, const std::vector<Box>& tiles) {
  const std::uint32_t now = ::quon_call_engine::testing::pattern::steady_ms();
  for (size_t i = 0; i < tiles.size(); ++i) {
    const auto numbers = pattern_numbers(shot, tiles[i]);
    if (numbers && numbers->first > 0 && now - numbers->second < 20000) return i;
  }
  return std::nullopt;
}

// The controls filled in the error colour (a switched-off microphone or
// camera), read on the bar's middle row: left edge, width, and height on
// the column 4 units inside the control's right edge (clear of its icon
// and corners). Runs broken by an icon stay one control.
struct Filled {
  int left = 0, width = 0, top = 0, height = 0;
};
std::vector<Filled> error_controls(const Screenshot& shot, int row) {
  const auto red = [&](int x, int y) {
    const unsigned char* p = shot.pixel(x, y);
    return p[0] > 160 && p[1] < 110 && p[2] < 130;
  };
  std::vector<Filled> out;
  if (shot.empty() || row <= 0 || row >= shot.height) return out;
  for (int x = 0; x < shot.width;) {
    if (!red(x, row)) {
      ++x;
      continue;
    }
    int end = x + 1;
    for (int at = x + 1; at < shot.width && at - end < 12; ++at) {
      if (red(at, row)) end = at + 1;
    }
    Filled f{x, end - x, row, 0};
    const int column = end - 5;
    while (f.top > 0 && red(column, f.top - 1)) --f.top;
    int bottom = row;
    while (bottom < shot.height && red(column, bottom)) ++bottom;
    f.height = bottom - f.top;
    out.push_back(f);
    x = end;
  }
  return out;
}

// The bar's controls whose middle row, 5 units inside the control's right
// edge (clear of its icon and corners), shows the window's background: a
// control drawn without its fill. Their right edges, left to right.
std::vector<int> unfilled_controls(const Screenshot& shot, const Bar& bar) {
  std::vector<int> rights = {bar.left + COMBO, bar.left + 2 * COMBO + CONTROL_GAP};
  for (int k = 0; k < 7; ++k) rights.push_back(bar.left + 2 * (COMBO + CONTROL_GAP) + k * (CONTROL + CONTROL_GAP) + CONTROL);
  std::vector<int> out;
  if (shot.empty() || bar.y <= 0 || bar.y >= shot.height) return out;
  const unsigned char* ground = shot.pixel(4, bar.y);
  for (const int right : rights) {
    const unsigned char* p = shot.pixel(right - 5, bar.y);
    int differs = 0;
    for (size_t c = 0; c < 3; ++c) differs = std::max(differs, std::abs(int(p[c]) - int(ground[c])));
    if (differs <= 6) out.push_back(right);
  }
  return out;
}

// Whether the camera's control (the combo after the microphone's) shows the
// error colour: a run centred on it, since the focus ring of a switch just
// pressed by keyboard is drawn over its edges.
bool camera_in_error(const Screenshot& shot, const Bar& bar) {
  const std::vector<Filled> now = error_controls(shot, bar.y);
  const double centre = bar.left + COMBO + CONTROL_GAP + COMBO / 2.0;
  return std::any_of(now.begin(), now.end(), [&](const Filled& f) { return near(f.left + f.width / 2.0, centre); });
}

std::string describe_filled(const std::vector<Filled>& controls) {
  std::string out;
  for (const Filled& f : controls) {
    out += "[" + std::to_string(f.left) + "," + std::to_string(f.top) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height) + "]";
  }
  return out;
}

class InCallWindow : public CallWindowProcess {
 protected:
  void SetUp() override {
    CallWindowProcess::SetUp();
    // Only the idle check counts updates; elsewhere the trace would load
    // the machine and fill the disk.
    frame_trace = false;
    // The windows switch their cameras on: the test pattern stands in.
    synthetic_camera = true;
  }

  // Waits for the call code in the window's accessibility tree.
  std::optional<std::string> shown_code() {
    std::optional<std::string> code;
    wait_until(
        [&] {
          const std::vector<std::string> nodes = accessible_nodes();
          last_nodes.clear();
          for (const std::string& n : nodes) last_nodes += "[" + n + "]";
          return (code = code_in(nodes)).has_value();
        },
        SCREEN_LIMIT);
    return code;
  }

  // Waits until the window's stage shows `count` tiles that `laid_out`
  // accepts (moving tiles settle first), keeping them in `tiles` and the
  // screenshot as `name`.png.
  bool stage_holds(const std::string& name, size_t count,
                   const std::function<bool(const std::vector<Box>&)>& laid_out) {
    Screenshot shot;
    const bool held = wait_until(
        [&] {
          shot = grab(dpy, at->x);
          tiles = stage_tiles(shot);
          last_boxes = describe(tiles);
          return tiles.size() == count && laid_out(tiles);
        },
        SCREEN_LIMIT);
    save_png(shot, dir.path() / (at->name + "-" + name + ".png"));
    return held;
  }

  // The service and the call's three participants: A creates the call,
  // B joins by the code A's accessibility tree names, and the headless
  // joins with its pattern camera on; B's camera and A's are switched on
  // by keys. The checks on the way: the code, the top bar's caption, and
  // the control bar's first two controls. `at` is A at the end.
  void enter_call() {
    ASSERT_NO_FATAL_FAILURE(open_call(std::vector<std::string>{"--synthetic-camera"}));
    EXPECT_TRUE(shows("incall", {"call"})) << last_text;
    check_first_controls();

    // B lies below A, its top on the screen: it is driven by keys and read
    // on the accessibility bus.
    open_window("b", "640,720");
    b = at;
    b->on_screen = false;
    ASSERT_NE(b->x, 0u) << log_of(*b);
    ASSERT_TRUE(accessible({{FIELD_ROLE, "Host"}})) << last_nodes;
    ASSERT_TRUE(connect_to_service()) << last_nodes << " / focus " << last_focus;
    ASSERT_TRUE(join_by_code(code)) << last_nodes << " / focus " << last_focus;
    ASSERT_TRUE(accessible({{BUTTON_ROLE, "Leave"}})) << last_nodes;
    ASSERT_TRUE(tab_to("Camera", 40)) << last_focus;
    tap(dpy, "space");

    tell_headless("join " + code);
    EXPECT_EQ(headless_call_code(), code) << "A's tree names another call: " << headless_log();
    tell_headless("camera on");

    use(*a);
    ASSERT_TRUE(focus(dpy, a->x));
    ASSERT_TRUE(tab_to("Camera", 40)) << last_focus;
    tap(dpy, "space");
    // The camera's control leaves the error colour.
    const Bar bar = bar_of(window_width(), window_height());
    EXPECT_TRUE(wait_until([&] { return !camera_in_error(grab(dpy, a->x), bar); }, SCREEN_LIMIT))
        << describe_filled(error_controls(grab(dpy, a->x), bar.y));
  }

  // The service, the headless started with `options` (none without them),
  // and A, which creates a call by keys; its code is kept in `code`. `at`
  // is A.
  void open_call(const std::optional<std::vector<std::string>>& options) {
    service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
    ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
    if (options) {
      ASSERT_TRUE(start_headless(*options)) << headless_log();
    }
    open_window("a", "0,0");
    a = at;
    ASSERT_NE(a->x, 0u) << log_of(*a);
    ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
    ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
    ASSERT_TRUE(tab_to("Create call")) << last_focus;
    tap(dpy, "space");
    const std::optional<std::string> shown = shown_code();
    ASSERT_TRUE(shown) << last_nodes;
    code = *shown;
  }

  // The call of `open_call`, which the headless joins by its code.
  void call_with_headless(const std::vector<std::string>& options) {
    ASSERT_NO_FATAL_FAILURE(open_call(options));
    tell_headless("join " + code);
    ASSERT_EQ(headless_call_code(), code) << headless_log();
  }

  // Microphone and camera start switched off, in the error colour: the
  // first two controls, 36 high on the bar's middle row, the microphone
  // combo where the centred bar begins and the camera 16 after it; with
  // `all_fills`, every other control shows its fill as well.
  void check_first_controls() {
    const Bar bar = bar_of(window_width(), window_height());
    std::vector<Filled> off;
    EXPECT_TRUE(wait_until(
        [&] {
          off = error_controls(grab(dpy, at->x), bar.y);
          return off.size() >= 2 && near(off[0].left, bar.left) && near(off[0].width, COMBO) &&
                 near(off[1].left, bar.left + COMBO + CONTROL_GAP) && near(off[0].height, CONTROL) &&
                 near(off[1].height, CONTROL) && near(off[0].top + CONTROL / 2.0, bar.y) &&
                 near(off[1].top + CONTROL / 2.0, bar.y);
        },
        SCREEN_LIMIT))
        << describe_filled(off) << " bar from " << bar.left;
    if (!all_fills) return;
    // The others, as first built, show their fills too.
    std::vector<int> bare;
    EXPECT_TRUE(wait_until([&] { return (bare = unfilled_controls(grab(dpy, at->x), bar)).empty(); }, SCREEN_LIMIT))
        << bare.size() << " controls show no fill, the first ending at " << (bare.empty() ? 0 : bare[0]);
  }

  // Idle with the headless's camera streaming, A's camera and both
  // microphones off: once the tiles settled, pictures take render-only
  // passes and A runs at most two updates a second.
  void check_idle() {
    use(*a);
    ASSERT_TRUE(focus(dpy, a->x));
    ASSERT_TRUE(tab_to("Camera", 40)) << last_focus;
    tap(dpy, "space");
    const Bar bar = bar_of(window_width(), window_height());
    EXPECT_TRUE(wait_until([&] { return camera_in_error(grab(dpy, a->x), bar); }, SCREEN_LIMIT))
        << describe_filled(error_controls(grab(dpy, a->x), bar.y));
    EXPECT_TRUE(wait_until(
        [&] {
          const size_t before = traced_updates(trace(a->name));
          std::this_thread::sleep_for(1s);
          return traced_updates(trace(a->name)) - before <= 2;
        },
        SCREEN_LIMIT))
        << "the tiles never settled";
    EXPECT_LE(updates_over_rest(), 2 * static_cast<size_t>(REST.count()));
  }

  CallWindow* a = nullptr;
  CallWindow* b = nullptr;
  bool all_fills = false;
  std::string code;
  std::vector<Box> tiles;
  std::string last_boxes;
};

// One call, as a person goes through it: every control of the bar shows its
// fill from the bar's first build; three cameras, all 16:9, fill the grid in
// two rows, the second centred below the first; the headless's tile shows
// its pattern; a double click on that tile focuses it; the Layout menu
// lists the three layouts on its panel and Grid brings the grid back; the
// microphone's disclosure lists the sound server's null sink source; the
// copy button puts the code on the X clipboard; and B leaves.
TEST_F(InCallWindow, ThreeCamerasFocusByDoubleClickTheMenusListTheirEntriesTheCodeIsCopiedAndALeaverGoesQuickly) {
  all_fills = true;
  ASSERT_NO_FATAL_FAILURE(enter_call());
  ASSERT_TRUE(stage_holds("grid", 3, [&](const std::vector<Box>& t) { return grid_of_three(t, window_width()); }))
      << last_boxes;
  // The headless's tile shows its pattern: both cell rows read back, the
  // second a capture time of the last seconds on this machine's clock.
  std::optional<size_t> peer;
  ASSERT_TRUE(wait_until([&] { return (peer = pattern_tile(grab(dpy, a->x), tiles)).has_value(); }, SCREEN_LIMIT))
      << last_boxes;

  // The headless's tile shows its statistics button, 28 square and 8 inside
  // its top start corner: clicked three times a second apart, it opens the
  // statistics panel below it (its first line ends in the frame rate),
  // closes it and opens it again.
  const Box tile = tiles[*peer];
  for (int i = 0; i < 3; ++i) {
    click(dpy, a->x, tile.left + 8 + 14, tile.top + 8 + 14);
    const bool open = i % 2 == 0;
    EXPECT_TRUE(wait_until(
        [&] {
          last_text = light_text(dpy, a->x, dir.path() / "a-stats.png", TextLayout::Scattered);
          return (last_text.find("fps") != std::string::npos) == open;
        },
        SCREEN_LIMIT))
        << "click " << i + 1 << ": " << last_text;
    // Clicks a second apart, as a person gives them (not a double click).
    std::this_thread::sleep_for(1s);
  }

  // Large above, the others in the strip below.
  double_click(dpy, a->x, tile.centre_x(), tile.centre_y());
  EXPECT_TRUE(stage_holds("focus", 3, [&](const std::vector<Box>& t) { return focus_of_three(t, window_width()); }))
      << last_boxes;

  ASSERT_TRUE(tab_to("Layout", 40)) << last_focus;
  tap(dpy, "space");
  EXPECT_TRUE(shows("layout_menu", {"Auto", "Grid", "Focus"}, 1, TextLayout::Scattered)) << last_text;
  ASSERT_TRUE(tab_to("Grid", 40)) << last_focus;
  tap(dpy, "space");
  EXPECT_TRUE(stage_holds("regrid", 3, [&](const std::vector<Box>& t) { return grid_of_three(t, window_width()); }))
      << last_boxes;

  ASSERT_TRUE(tab_to("Microphone menu", 40)) << last_focus;
  tap(dpy, "space");
  // The menu's row names the one source as the sound server describes it
  // (its name is quon_test_sink.monitor); it is light text on its dark panel,
  // read apart from the tiles' name chips around it.
  EXPECT_TRUE(wait_until(
      [&] {
        last_text = light_text(dpy, a->x, dir.path() / "a-microphone_menu.png", TextLayout::Scattered);
        return last_text.find(blind("Monitor of Null Output")) != std::string::npos;
      },
      SCREEN_LIMIT))
      << last_text;
  tap(dpy, "Escape");

  ASSERT_TRUE(tab_to("Copy call code", 40)) << last_focus;
  tap(dpy, "space");
  EXPECT_TRUE(wait_until([&] { return command_output("xclip -o -selection clipboard 2>/dev/null") == code; }, 10s))
      << "the clipboard holds \"" << command_output("xclip -o -selection clipboard 2>/dev/null") << "\"";

  // B leaves by its Leave control: A's stage holds two tiles within two
  // seconds of the leave taking effect, timed from the service's record of
  // B leaving (B sends the leave in the update that handles the key; a
  // loaded B may reach the key late) to the screenshot that shows two
  // tiles. A takes the service's push in one update, where the screen
  // writes the stage's input, and the stage drops the slot in the next,
  // which the stage asks for.
  use(*b);
  ASSERT_TRUE(focus(dpy, b->x));
  ASSERT_TRUE(tab_to("Leave", 40)) << last_focus;
  tap(dpy, "space");
  const std::filesystem::path service_log = dir.path() / "service.log";
  std::optional<std::chrono::system_clock::time_point> left;
  ASSERT_TRUE(wait_until([&] { return (left = logged_at(service_log, "left call " + code)).has_value(); },
                         SCREEN_LIMIT))
      << read_text(service_log);
  use(*a);
  // Timed at the moment the screenshot that shows two tiles was asked
  // for: reading it takes a while on a loaded machine, and that is the
  // test's time, not the window's.
  std::chrono::system_clock::time_point shot_at = *left;
  EXPECT_TRUE(wait_until(
      [&] {
        shot_at = std::chrono::system_clock::now();
        return stage_tiles(grab(dpy, a->x)).size() == 2;
      },
      10s))
      << describe(stage_tiles(grab(dpy, a->x)));
  EXPECT_LE(shot_at - *left, 2s);

  // B is back on the pre-call screen, on the Join tab it joined from: the
  // Create tab's page (its Create call button) is hidden there and not on
  // the bus.
  use(*b);
  EXPECT_TRUE(accessible({{BUTTON_ROLE, "Join call"}})) << last_nodes;
}

// Idle in the call with the headless's camera (and B's) streaming, A's
// camera and both microphones off: the pictures take render-only passes and
// the received media wakes no full update, so A runs at most two a second.
TEST_F(InCallWindow, IdleWithRemoteCamerasStreamingTheWindowRunsAtMostTwoUpdatesASecond) {
  frame_trace = true;
  ASSERT_NO_FATAL_FAILURE(enter_call());
  ASSERT_TRUE(stage_holds("grid", 3, [&](const std::vector<Box>& t) { return grid_of_three(t, window_width()); }))
      << last_boxes;
  // The headless's camera streams: its pattern reaches its tile.
  ASSERT_TRUE(wait_until([&] { return pattern_tile(grab(dpy, a->x), tiles).has_value(); }, SCREEN_LIMIT))
      << last_boxes;
  check_idle();
}

// A peer shares its screen while A rests, its camera and microphone off:
// nothing but the share's own records and pictures reaches A, and they alone
// bring the share's tile onto A's stage beside the two avatar tiles, showing
// the picture (a screen, not a flat fill).
TEST_F(InCallWindow, APeersScreenShareGetsItsTileWhileTheWindowRests) {
  ASSERT_NO_FATAL_FAILURE(call_with_headless({}));
  ASSERT_TRUE(stage_holds("two", 2, [](const std::vector<Box>&) { return true; })) << last_boxes;
  tell_headless("share");
  // Screenshots only from here: no key, pointer or exposure reaches A.
  const auto screen_shown = [&] {
    const Screenshot shot = grab(dpy, a->x);
    tiles = stage_tiles(shot);
    last_boxes = describe(tiles);
    if (tiles.size() != 3) return false;
    // The share's tile holds many colours; an avatar tile a few.
    for (const Box& b : tiles) {
      std::map<std::array<unsigned char, 3>, int> colours;
      for (int y = b.top; y < b.bottom; y += 3) {
        for (int x = b.left; x < b.right; x += 3) {
          const unsigned char* p = shot.pixel(x, y);
          colours[{p[0], p[1], p[2]}] += 1;
        }
      }
      if (colours.size() > 200) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until(screen_shown, 15s)) << "the share's tile: " << last_boxes << "; " << headless_log();
  save_png(grab(dpy, a->x), dir.path() / "a-share.png");
}


// A peer's camera as the window shows it: A's screen is read every few
// milliseconds where the peer's tile shows the pattern's cells, and each
// new picture's age is the time it was first read minus the capture time
// the pattern camera drew (one steady clock on this machine). Over 6 s the
// pictures are at most 300 ms old at the median and the tile shows at least
// a third of those the camera drew (the software rasteriser draws this
// window at 14-30 pictures a second, taking most of the machine's cores
// from the peer and itself; the figures are printed).
TEST_F(InCallWindow, APeersCameraIsShownFreshAndAtTheCamerasRate) {
  ASSERT_NO_FATAL_FAILURE(call_with_headless({"--synthetic-camera"}));
  tell_headless("camera on");
  ASSERT_TRUE(stage_holds("two", 2, [](const std::vector<Box>&) { return true; })) << last_boxes;
  std::optional<size_t> peer;
  ASSERT_TRUE(wait_until([&] { return (peer = pattern_tile(grab(dpy, a->x), tiles)).has_value(); }, SCREEN_LIMIT))
      << last_boxes;
  const Box tile = tiles[*peer];
  // The first second after the picture shows is left out: the playout clock
  // settles on the stream there.
  std::this_thread::sleep_for(1s);

  namespace pattern = ::quon_call_engine::testing::pattern;
  // Only the strip of the cells is read: two rows of cells in the top
  // twelfth of the picture, 32 of them across five eighths of its width.
  const int strip_w = tile.width() * 800 / static_cast<int>(pattern::PATTERN_W);
  const int strip_h = tile.height() * 60 / static_cast<int>(pattern::PATTERN_H);
  // Every reading of the cells: when it was read, and the frame counter and
  // capture time it showed.
  struct Reading {
    std::uint32_t read_at = 0, counter = 0, captured = 0;
  };
  std::vector<Reading> readings;
  constexpr auto MEASURED = 6s;
  const std::optional<long> ticks_before = cpu_ticks(a->process->pid());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < MEASURED) {
    const std::uint32_t read_at = pattern::steady_ms();
    // The strip as the shot's top left, read as a picture of the tile's size.
    const Screenshot strip = grab(dpy, a->x, tile.left, tile.top, strip_w, strip_h);
    ASSERT_FALSE(strip.empty());
    const auto numbers = pattern_numbers(strip, Box{0, 0, tile.width(), tile.height()});
    if (numbers) readings.push_back({read_at, numbers->first, numbers->second});
    std::this_thread::sleep_for(2ms);
  }
  const std::optional<long> ticks_after = cpu_ticks(a->process->pid());
  ASSERT_GE(readings.size(), 10u);
  // A picture's age is taken when it is first read. The counters of the
  // 6 s lie within 180 of each other; a cell misread in the video (a
  // counter far from the readings' median, or a capture time not of the
  // last seconds) is left out.
  std::vector<std::uint32_t> counters;
  for (const Reading& r : readings) counters.push_back(r.counter);
  std::nth_element(counters.begin(), counters.begin() + static_cast<std::ptrdiff_t>(counters.size() / 2),
                   counters.end());
  const std::uint32_t middle = counters[counters.size() / 2];
  std::vector<std::uint32_t> ages;
  std::set<std::uint32_t> seen;
  size_t misread = 0;
  for (const Reading& r : readings) {
    const std::uint32_t off = r.counter > middle ? r.counter - middle : middle - r.counter;
    if (off > 300 || r.read_at - r.captured > 5000) {
      ++misread;
      continue;
    }
    if (seen.insert(r.counter).second) ages.push_back(r.read_at - r.captured);
  }
  ASSERT_GE(ages.size(), 10u) << "pictures read: " << ages.size() << ", misread " << misread;
  std::sort(ages.begin(), ages.end());
  const std::uint32_t p50 = ages[ages.size() / 2], p95 = ages[ages.size() * 95 / 100];
  const size_t pictures = seen.size();
  const std::uint32_t drawn = *seen.rbegin() - *seen.begin() + 1;
  const double seconds = std::chrono::duration<double>(MEASURED).count();
  std::printf(
      "remote picture age p50 %u ms, p95 %u ms; shown %zu of %u drawn (%.1f fps), %zu of %zu readings misread; "
      "window %.2f cores\n",
      p50, p95, pictures, drawn, pictures / seconds, misread, readings.size(),
      ticks_before && ticks_after ? double(*ticks_after - *ticks_before) / double(sysconf(_SC_CLK_TCK)) / seconds
                                  : -1.0);
  EXPECT_LE(p50, 300u);
  EXPECT_GE(pictures * 3, drawn) << pictures << " of " << drawn;
}

// A window shrunk to 640 x 360 in a call lays its control bar out across
// the new width: the bar is centred in it and every control, down to the
// leave button, shows its fill where the sizes put it. (A layout that kept
// the first width of 1280 would start the bar 320 further right and cut it
// after the Layout button.)
TEST_F(InCallWindow, AWindowShrunkInACallKeepsItsWholeControlBar) {
  all_fills = true;
  ASSERT_NO_FATAL_FAILURE(open_call(std::nullopt));
  check_first_controls();

  constexpr int SMALL_W = 640, SMALL_H = 360;
  static_assert(BAR_WIDTH + 2 * BAR_PADDING <= SMALL_W);
  XResizeWindow(dpy, a->x, SMALL_W, SMALL_H);
  XSync(dpy, 0);
  ASSERT_TRUE(wait_until([&] { return window_width() == SMALL_W && window_height() == SMALL_H; }, SCREEN_LIMIT))
      << window_width() << " x " << window_height();
  check_first_controls();
  save_png(grab(dpy, a->x), dir.path() / "a-small.png");
}

}  // namespace
}  // namespace call::testing
