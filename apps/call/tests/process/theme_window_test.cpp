// The theme menu in real windows beside the local call service, on the X
// display of scripts/test-env: window A creates a call and window B joins
// it by the code A's accessibility tree names, both with camera and
// microphone off. A's Theme control is clicked, its menu read by OCR, and
// each preset picked in turn; A's screenshots are held to the colours the
// presets' own data give. Screenshots and logs stay in the test's folder
// when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screens/theme_menu/presets.hpp"
#include "screens/theme_menu/quon.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;
namespace th = ::vorla_framework::widgets::theme;
namespace theme_menu = ::quon_call_ui::theme_menu;

using Rgb = std::array<int, 3>;

// The control bar as its sizes place it: a row of 36-unit controls 16
// apart with 16 of padding, centred at the window's bottom; the microphone
// and camera combos are 36 + 28 wide. The fifth control, Theme, follows
// the two combos, share and Layout.
constexpr int CONTROL = 36, DISCLOSURE = 28, CONTROL_GAP = 16, BAR_PADDING = 16;
constexpr int COMBO = CONTROL + DISCLOSURE;
constexpr int BAR_WIDTH = 2 * COMBO + 7 * CONTROL + 8 * CONTROL_GAP;
struct Box {
  int left = 0, top = 0;
};
Box theme_control(int width, int height) {
  return {(width - BAR_WIDTH) / 2 + 2 * COMBO + 2 * CONTROL + 4 * CONTROL_GAP, height - BAR_PADDING - CONTROL};
}

// A colour as an opaque window shows it (over black), in sRGB bytes.
Rgb shown(const th::ThemeColor& c) {
  const auto l = ::vorla_framework::widgets::interaction::to_linear(c);
  const auto byte = [&](float v) {
    const double x = std::clamp(static_cast<double>(v) * l.a, 0.0, 1.0);
    return static_cast<int>(std::lround((x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055) * 255));
  };
  return {byte(l.r), byte(l.g), byte(l.b)};
}

Rgb pixel_at(const Screenshot& shot, int x, int y) {
  const unsigned char* p = shot.pixel(x, y);
  return {p[0], p[1], p[2]};
}

int distance(const Rgb& a, const Rgb& b) {
  int d = 0;
  for (size_t i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

std::string describe(const Rgb& c) {
  return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// The dark-stone background sheet of the skinned preset: greys 42 to 46.
bool dark_stone(const Rgb& c) {
  return std::all_of(c.begin(), c.end(), [](int v) { return v >= 42 && v <= 46; }) && c[0] == c[1] && c[1] == c[2];
}
bool black(const Rgb& c) {
  return std::all_of(c.begin(), c.end(), [](int v) { return v <= 2; });
}

// Whether `texts` occur in `text` one after the other, in their order. On
// the menu's patterned fill the OCR now and then reads the O of "iOS" as a
// zero; no name looked for holds a digit, so a zero counts as an o.
bool in_order(const std::string& text, const std::vector<std::string>& texts) {
  std::string read = text;
  std::replace(read.begin(), read.end(), '0', 'o');
  size_t from = 0;
  for (const std::string& t : texts) {
    const size_t found = read.find(blind(t), from);
    if (found == std::string::npos) return false;
    from = found + blind(t).size();
  }
  return true;
}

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

class ThemeWindow : public CallWindowProcess {
 protected:
  // A creates a call, B joins it by the code A's tree names (unless
  // `alone`); `at` is A at the end, focused.
  void enter_call(bool alone = false) {
    service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
    ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
    // A's screens up to the call are awaited on the accessibility bus, as
    // B's are: the menu is what its screenshots are read for.
    open_window("a", "0,0");
    a = at;
    a->on_screen = false;
    ASSERT_NE(a->x, 0u) << log_of(*a);
    // Its first frame drawn (the connect screen's background), it takes keys.
    const Rgb start = shown(theme_menu::quon_theme().background);
    ASSERT_TRUE(wait_until([&] { return distance(background(), start) <= 2; }, SCREEN_LIMIT))
        << describe(background());
    ASSERT_TRUE(accessible({{FIELD_ROLE, "Host"}})) << last_nodes;
    ASSERT_TRUE(connect_to_service()) << last_nodes << " / focus " << last_focus;
    ASSERT_TRUE(tab_to("Create call")) << last_focus;
    tap(dpy, "space");
    std::optional<std::string> code;
    ASSERT_TRUE(wait_until(
        [&] {
          const std::vector<std::string> nodes = accessible_nodes();
          last_nodes.clear();
          for (const std::string& n : nodes) last_nodes += "[" + n + "]";
          return (code = code_in(nodes)).has_value();
        },
        SCREEN_LIMIT))
        << last_nodes;
    if (alone) {
      ASSERT_TRUE(focus(dpy, a->x));
      return;
    }

    // B lies below A, its top on the screen: it is driven by keys and read
    // on the accessibility bus.
    open_window("b", "640,720");
    CallWindow* b = at;
    b->on_screen = false;
    ASSERT_NE(b->x, 0u) << log_of(*b);
    // Likewise, on the part of it that is on the screen.
    ASSERT_TRUE(wait_until([&] { return distance(background(), start) <= 2; }, SCREEN_LIMIT))
        << describe(background());
    ASSERT_TRUE(accessible({{FIELD_ROLE, "Host"}})) << last_nodes;
    ASSERT_TRUE(connect_to_service()) << last_nodes << " / focus " << last_focus;
    ASSERT_TRUE(join_by_code(*code)) << last_nodes << " / focus " << last_focus;
    ASSERT_TRUE(accessible({{BUTTON_ROLE, "Leave"}})) << last_nodes;

    use(*a);
    ASSERT_TRUE(focus(dpy, a->x));
  }

  // The screen's background left of the stage, half way down.
  Rgb background() {
    last_shot = grab(dpy, at->x);
    if (last_shot.empty()) return {-1, -1, -1};
    return at_background(last_shot);
  }
  Rgb at_background(const Screenshot& shot) { return pixel_at(shot, 8, shot.height / 2); }

  // Waits until the background shows `theme` (its surface variant, or for
  // a skinned theme its dark-stone sheet) beside the stage and where the
  // theme menu's panel lies above its control: the menu closed and its
  // fade ended. A preset whose surface variant is the one before it (the
  // first pick's) is told only by the menu's closing.
  bool background_shows(const th::Theme& theme) {
    const Box control = theme_control(window_width(), window_height());
    const auto shows = [&](const Rgb& seen) {
      return theme.skin ? dark_stone(seen) : distance(seen, shown(theme.screens.surface_variant)) <= 2;
    };
    return wait_until(
        [&] {
          const Rgb seen = background();
          if (last_shot.empty()) return false;
          const Rgb menu = pixel_at(last_shot, control.left + CONTROL / 2, control.top - menu_probe);
          last_seen = describe(seen) + " / under the menu " + describe(menu);
          return shows(seen) && shows(menu);
        },
        SCREEN_LIMIT);
  }

  // The Theme control under the skinned preset shows the skin's button
  // sheet at one pixel per sheet pixel: where the sheet is transparent the
  // background's sheet, where it is black (the two-pixel outline and the
  // square corners' inner pixels) black.
  void check_skinned_control(const th::Theme& theme) {
    const std::optional<th::SkinSheet> sheet = theme.skin->sheet(4, std::nullopt);
    ASSERT_TRUE(sheet);
    const Box box = theme_control(window_width(), window_height());
    const int side = static_cast<int>(sheet->width), inset = sheet->insets[0];
    ASSERT_TRUE(wait_until(
        [&] {
          last_shot = grab(dpy, at->x);
          if (last_shot.empty()) return false;
          mismatch.clear();
          for (const bool right : {false, true}) {
            for (const bool bottom : {false, true}) {
              for (int dy = 0; dy < inset; ++dy) {
                for (int dx = 0; dx < inset; ++dx) {
                  const int sx = right ? side - 1 - dx : dx, sy = bottom ? side - 1 - dy : dy;
                  const int x = right ? box.left + CONTROL - 1 - dx : box.left + dx;
                  const int y = bottom ? box.top + CONTROL - 1 - dy : box.top + dy;
                  const uint8_t* t = &sheet->pixels[(static_cast<size_t>(sy) * sheet->width + sx) * 4];
                  const Rgb seen = pixel_at(last_shot, x, y);
                  const bool good = t[3] == 0 ? dark_stone(seen) : !(t[0] == 0 && t[1] == 0 && t[2] == 0) || black(seen);
                  if (!good) mismatch += "[" + std::to_string(x - box.left) + "," + std::to_string(y - box.top) + " " +
                                         describe(seen) + "]";
                }
              }
            }
          }
          // Between the corners, two black rows and columns along the edges.
          for (int along = inset; along < CONTROL - inset; ++along) {
            for (int depth = 0; depth < 2; ++depth) {
              for (const auto& [x, y] : std::array<std::array<int, 2>, 4>{{{box.left + along, box.top + depth},
                                                                            {box.left + along, box.top + CONTROL - 1 - depth},
                                                                            {box.left + depth, box.top + along},
                                                                            {box.left + CONTROL - 1 - depth, box.top + along}}}) {
                if (!black(pixel_at(last_shot, x, y))) {
                  mismatch += "[edge " + std::to_string(x - box.left) + "," + std::to_string(y - box.top) + "]";
                }
              }
            }
          }
          return mismatch.empty();
        },
        SCREEN_LIMIT))
        << mismatch;
  }

  void keep_shot(const std::string& name) { save_png(last_shot, dir.path() / (at->name + "-" + name + ".png")); }

  CallWindow* a = nullptr;
  // How far above the Theme control the menu's panel is looked at: 40 lies
  // beside the stage's tiles while two share it; a lone tile fills the
  // stage down to 20 above the control bar.
  int menu_probe = 40;
  Screenshot last_shot;
  std::string last_seen;
  std::string mismatch;
};

TEST_F(ThemeWindow, EachPresetPickedFromTheMenuRethemesTheWindowWhichThenRestsAndARestartShowsQuon) {
  ASSERT_NO_FATAL_FAILURE(enter_call());
  EXPECT_TRUE(background_shows(theme_menu::quon_theme())) << last_seen;

  std::vector<std::string> labels;
  for (const theme_menu::Preset& preset : theme_menu::PRESETS) labels.emplace_back(preset.name);
  for (size_t i = 0; i < theme_menu::PRESETS.size(); ++i) {
    const theme_menu::Preset& preset = theme_menu::PRESETS[i];
    const th::Theme theme = preset.build();
    const Box control = theme_control(window_width(), window_height());
    click(dpy, at->x, control.left + CONTROL / 2, control.top + CONTROL / 2);
    if (i == 0) {
      // The menu's panel lists the ten presets in their order (light rows
      // on its dark, patterned fill under the start theme).
      last_text.clear();
      EXPECT_TRUE(wait_until(
          [&] {
            last_text = light_text(dpy, at->x, dir.path() / "a-menu.png", TextLayout::Scattered);
            return in_order(last_text, labels);
          },
          SCREEN_LIMIT))
          << last_text;
    }
    // The open menu's entries are in the Tab order (closed menus' are not).
    ASSERT_TRUE(tab_to(std::string(preset.name), 40)) << preset.name << ": " << last_focus;
    tap(dpy, "space");
    EXPECT_TRUE(background_shows(theme)) << preset.name << ": " << last_seen;
    keep_shot(std::string("pick-") + std::to_string(i));
    if (theme.skin) check_skinned_control(theme);
  }

  // At rest under the last pick: once the fade and the pointer's hover
  // settled, at most two updates a second.
  EXPECT_TRUE(wait_until(
      [&] {
        const size_t before = traced_updates(trace(at->name));
        std::this_thread::sleep_for(1s);
        return traced_updates(trace(at->name)) - before <= 2;
      },
      SCREEN_LIMIT))
      << "the window never came to rest";
  EXPECT_LE(updates_over_rest(), 2 * static_cast<size_t>(REST.count()));

  // Restarted with the same settings folders, A starts in "Quon" again.
  a->process->terminate();
  open_window("a2", "0,0", "a");
  ASSERT_NE(at->x, 0u) << log_of(*at);
  const Rgb quon = shown(theme_menu::quon_theme().background);
  EXPECT_TRUE(wait_until(
      [&] {
        const Rgb seen = background();
        last_seen = describe(seen);
        return distance(seen, quon) <= 2;
      },
      SCREEN_LIMIT))
      << last_seen << " where Quon's background is " << describe(quon);
  keep_shot("restart");
}


// The menu answers the pointer: a click on the Theme control opens it and
// a click on a row picks that preset (a press and a release on the row,
// the window manager's absence making no difference). Picked by an
// assistive tool's action instead, a preset applies and the menu closes
// without any further input reaching the window.
TEST_F(ThemeWindow, APresetClickedWithThePointerOrPickedByActionRethemesTheWindowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(enter_call(true));
  menu_probe = 20;
  EXPECT_TRUE(background_shows(theme_menu::quon_theme())) << last_seen;
  const Box control = theme_control(window_width(), window_height());
  // Material: the first row whose name the OCR reads reliably on the
  // patterned panel (the first occurrence of the word is its own row).
  const theme_menu::Preset& material = theme_menu::PRESETS[1];
  const std::string first(material.name);
  // Whether an open menu's panel covers the background above a control.
  const auto covered = [&](const Box& c) {
    const Rgb seen = background();
    return !last_shot.empty() && distance(pixel_at(last_shot, c.left + CONTROL / 2, c.top - menu_probe), seen) > 8;
  };
  // The Layout menu, opened and then dismissed by a click on the Theme
  // control: the pointer's next click there opens the theme menu, not the
  // Layout menu again.
  const Box layout{control.left - CONTROL - CONTROL_GAP, control.top};
  click(dpy, at->x, layout.left + CONTROL / 2, layout.top + CONTROL / 2);
  ASSERT_TRUE(wait_until([&] { return covered(layout); }, SCREEN_LIMIT)) << "the layout menu never opened";
  click(dpy, at->x, control.left + CONTROL / 2, control.top + CONTROL / 2);
  ASSERT_TRUE(wait_until([&] { return !covered(layout); }, SCREEN_LIMIT)) << "the layout menu never closed";
  click(dpy, at->x, control.left + CONTROL / 2, control.top + CONTROL / 2);
  std::optional<std::pair<int, int>> row;
  ASSERT_TRUE(wait_until(
      [&] { return (row = light_word(dpy, at->x, dir.path() / "a-menu.png", first)).has_value(); }, SCREEN_LIMIT))
      << "the menu never showed its " << first << " row";
  click(dpy, at->x, row->first, row->second);
  EXPECT_TRUE(background_shows(material.build())) << first << ": " << last_seen;
  keep_shot("pointer-pick");

  // Cyberpunk by an action, once the menu's panel covers the background
  // above its control, with the pointer resting where it clicked.
  size_t cyberpunk = 0;
  for (size_t i = 0; i < theme_menu::PRESETS.size(); ++i) {
    if (std::string(theme_menu::PRESETS[i].name) == "Cyberpunk") cyberpunk = i;
  }
  ASSERT_NE(cyberpunk, 0u);
  click(dpy, at->x, control.left + CONTROL / 2, control.top + CONTROL / 2);
  ASSERT_TRUE(wait_until([&] { return covered(control); }, SCREEN_LIMIT)) << "the menu never opened";
  ASSERT_TRUE(act_on(BUTTON_ROLE, std::string(theme_menu::PRESETS[cyberpunk].name))) << "no Cyberpunk row on the bus";
  EXPECT_TRUE(background_shows(theme_menu::PRESETS[cyberpunk].build())) << "Cyberpunk: " << last_seen;
  keep_shot("action-pick");
}

}  // namespace
}  // namespace call::testing
