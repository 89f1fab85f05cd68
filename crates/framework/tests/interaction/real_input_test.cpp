// Gestures, focus and shortcuts driven by real input: a window on the SDL
// backend under Xvfb (scripts/test-env), pointer and keys posted with the X
// test extension. After each scenario the window idles for 5 s: it must run
// no update and hold no paced wake-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"

#include <X11/keysym.h>

namespace vorla_framework {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace cfg = event_loop_bridge::config;
namespace xt = event_loop_bridge::testing;
using xt::Display;
using xt::KeySym;
using widgets::gesture::DoubleTapped;
using widgets::gesture::LongPressed;
using widgets::gesture::PanEnded;
using widgets::gesture::PanStarted;
using widgets::gesture::PanUpdated;
using widgets::gesture::Tapped;

// What the world saw, shared with the driving thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;
  float pan_end_speed = 0;
  // The X server's times of the drag's moves and of its release.
  std::vector<std::chrono::nanoseconds> drag_times;
  std::optional<std::chrono::nanoseconds> drag_end_time;
  std::optional<ecs::Entity> focused;
  bool ring = false;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};

// The pointer's hit target: a rectangle of the window, logical pixels.
struct HitRect {
  float x0, y0, x1, y1;
};
void rect_backend(ecs::Res<sp::PointerLocations> pointers, ecs::Query<ecs::Entity, const HitRect&> rects,
                  ecs::MessageWriter<sp::PointerHits> out) {
  for (const auto& [pointer, at] : pointers->pointers) {
    sp::PointerHits hits;
    hits.pointer = pointer;
    for (auto [e, r] : rects) {
      if (at.position.x >= r.x0 && at.position.x < r.x1 && at.position.y >= r.y0 && at.position.y < r.y1) {
        hits.picks.push_back({e, sp::HitData{}});
      }
    }
    out.write(std::move(hits));
  }
}

void observe(ecs::Res<SeenRes> res, ecs::Res<cfg::ReactiveUpdatePacer> pacer, ecs::Res<sp::InputFocus> focus,
             ecs::Res<sp::InputFocusVisible> visible,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  s.focused = focus->focus;
  s.ring = visible->visible;
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

template <class E>
void note(ecs::On<E> ev, ecs::Res<SeenRes> res) {
  std::string name(ecs::type_name<E>());
  name = name.substr(name.rfind(':') + 1);
  std::lock_guard lock(res->seen->mutex);
  res->seen->events.push_back(name);
  if constexpr (std::is_same_v<E, PanEnded>) res->seen->pan_end_speed = ev->velocity.x;
}
void note_drag(ecs::On<sp::Drag> ev, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  if (ev->time) res->seen->drag_times.push_back(*ev->time);
}
void note_drag_end(ecs::On<sp::DragEnd> ev, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  res->seen->drag_end_time = ev->time;
}
void note_shortcut(ecs::On<focus::ShortcutActivated> ev, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  res->seen->events.push_back("shortcut " + std::to_string(ev->shortcut.action));
}
// Focusable controls take focus on a press, as widgets do (cause 1).
void focus_on_press(ecs::On<sp::Press> ev, ecs::Query<ecs::Has<sp::TabIndex>> focusable,
                    ecs::ResMut<sp::InputFocus> focus) {
  if (auto f = focusable.get(ev.entity()); f && *f) focus->set(ev.entity(), sp::focus_cause::PRESS);
}

class RealInput : public xt::RealWindowTest<Seen> {
 protected:
  void SetUp() override {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("interaction test");
    if (IsSkipped()) return;
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::TabNavigationPlugin{});
    app.add_plugins(sp::DirectionalNavigationPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(widgets::gesture::GesturePlugin{}).add_plugins(focus::FocusPlugin{});
    app.add_plugins(direction::DirectionPlugin{}).add_plugins(l10n::L10nPlugin{});
    app.insert_resource(SeenRes{seen});
    app.add_systems(ecs::PreUpdate, ecs::system<&rect_backend>().in_set(sp::PickingSystems::Backend));
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&note<Tapped>>().add_observer<&note<DoubleTapped>>().add_observer<&note<LongPressed>>();
    app.add_observer<&note<PanStarted>>().add_observer<&note<PanUpdated>>().add_observer<&note<PanEnded>>();
    app.add_observer<&note_shortcut>().add_observer<&focus_on_press>();
    app.add_observer<&note_drag>().add_observer<&note_drag_end>();
    add_quit();
  }

  std::vector<std::string> events() {
    std::lock_guard lock(seen->mutex);
    return seen->events;
  }

  // Runs `drive` with the window focused, then checks the idle rule.
  void run(const std::function<void(Display*, int, int)>& drive) {
    run_driven(
        drive, [] { std::this_thread::sleep_for(400ms); },  // start-up settles, focus arrives
        // Whatever waited has fired by now (timers of at most 500 ms).
        [] { std::this_thread::sleep_for(1500ms); });
  }

  static void move_to(Display* dpy, int x, int y, std::chrono::milliseconds server_delay = {}) {
    xt::move_to(dpy, x, y, server_delay);
  }
  static void button(Display* dpy, bool down, std::chrono::milliseconds server_delay = {}) {
    xt::press_button(dpy, 1, down, server_delay);
  }
  static void tap_key(Display* dpy, std::initializer_list<KeySym> chord) { xt::tap_keys(dpy, chord, 50ms, 150ms); }

  // Presses `chord` and holds it until the window has acted on it (`acted`,
  // at most 10 s), then releases it. The window reads the keys held at each
  // update: one kept from the processor for longer than a tap's hold takes
  // the press and the release in one update, where the modifiers are up
  // again and a second tap of the same key is no new press.
  bool press_until(Display* dpy, std::initializer_list<KeySym> chord, const std::function<bool(Seen&)>& acted) {
    for (KeySym k : chord) xt::press_key(dpy, k, true);
    const bool done = wait_for(acted);
    for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) xt::press_key(dpy, *it, false);
    std::this_thread::sleep_for(150ms);
    return done;
  }
  // A press of `chord` that moves the focus, held until the focus has left
  // where it was.
  bool press_to_move_focus(Display* dpy, std::initializer_list<KeySym> chord) {
    std::optional<ecs::Entity> was;
    {
      std::lock_guard lock(seen->mutex);
      was = seen->focused;
    }
    return press_until(dpy, chord, [was](Seen& s) { return s.focused != was; });
  }

  // The gesture control: taps, a 500 ms long press and a free pan on the
  // left half; double taps only on the right half.
  void gesture_controls() {
    ecs::World& w = app.world();
    widgets::gesture::TapState taps;
    widgets::gesture::LongPressTimer hold;
    hold.duration = 0.5F;
    w.spawn(HitRect{0, 0, 160, 240}, taps, hold, widgets::gesture::PanState{});
    widgets::gesture::TapState doubles;
    doubles.taps = false;
    doubles.double_taps = true;
    w.spawn(HitRect{160, 0, 320, 240}, doubles);
    w.flush();
  }

  // Three focusable layout nodes in a row at y = 100: x = 50, 150, 250.
  std::vector<ecs::Entity> focus_row() {
    ecs::World& w = app.world();
    std::vector<ecs::Entity> out;
    for (float x : {50.0F, 150.0F, 250.0F}) {
      out.push_back(w.spawn(sp::Node{}, sp::TabIndex{0}, sp::UiGlobalTransform{{x, 100}}, sp::ComputedNode{},
                            HitRect{x - 40, 60, x + 40, 140}));
    }
    w.flush();
    return out;
  }
};

TEST_F(RealInput, AClickTaps) {
  gesture_controls();
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 40, ry + 40);
    std::this_thread::sleep_for(50ms);
    button(dpy, true);
    std::this_thread::sleep_for(60ms);
    button(dpy, false);
    if (!wait_for([](Seen& s) { return !s.events.empty(); })) failure = "no tap";
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"Tapped"}));
}

TEST_F(RealInput, ADoubleClickDoubleTapsOnce) {
  gesture_controls();
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 240, ry + 40);
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 2; ++i) {
      button(dpy, true);
      std::this_thread::sleep_for(40ms);
      button(dpy, false);
      std::this_thread::sleep_for(80ms);
    }
    if (!wait_for([](Seen& s) { return !s.events.empty(); })) failure = "no double tap";
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"DoubleTapped"}));
}

TEST_F(RealInput, AHoldLongPressesAndDoesNotTap) {
  gesture_controls();
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 40, ry + 40);
    std::this_thread::sleep_for(50ms);
    button(dpy, true);
    std::this_thread::sleep_for(700ms);
    button(dpy, false);
    std::this_thread::sleep_for(300ms);
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"LongPressed"}));
}

TEST_F(RealInput, ADragPansWithAReleaseVelocity) {
  gesture_controls();
  run([&](Display* dpy, int rx, int ry) {
    move_to(dpy, rx + 30, ry + 100);
    std::this_thread::sleep_for(50ms);
    // 60 px in steps 12 ms apart, released 12 ms after the last, spaced by
    // the server: the window reads the drag's real speed from the inputs'
    // own times, however late or together its updates handle them.
    button(dpy, true);
    for (int i = 1; i <= 10; ++i) move_to(dpy, rx + 30 + 6 * i, ry + 100, i == 1 ? 30ms : 12ms);
    button(dpy, false, 12ms);
    if (!wait_for([](Seen& s) { return !s.events.empty() && s.events.back() == "PanEnded"; })) failure = "no pan end";
  });
  const std::vector<std::string> got = events();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), "PanStarted");
  EXPECT_EQ(got.back(), "PanEnded");
  for (size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], "PanUpdated") << i;
  // Every move and the release carry the server's own times.
  ASSERT_EQ(seen->drag_times.size(), 10u);
  ASSERT_TRUE(seen->drag_end_time);
  // A server starved of the processor can still take one of the delayed
  // inputs late; then the pointer really rested there, by the times the
  // window reads. The speed is checked when the last three moves and the
  // release came as sent, about 12 ms apart.
  std::vector<std::chrono::nanoseconds> last(seen->drag_times.end() - 3, seen->drag_times.end());
  last.push_back(*seen->drag_end_time);
  bool as_sent = true;
  for (size_t i = 1; i < last.size(); ++i) as_sent = as_sent && last[i] - last[i - 1] <= 20ms;
  if (as_sent) {
    EXPECT_GT(seen->pan_end_speed, 0.0F) << "released while moving right";
  } else {
    std::printf("the server delayed the drag's last inputs; its speed is not checked this run\n");
  }
}

TEST_F(RealInput, KeysMoveFocusAndShowTheRingAClickHidesIt) {
  const std::vector<ecs::Entity> row = focus_row();
  std::vector<std::pair<std::optional<ecs::Entity>, bool>> steps;
  auto snapshot = [&] {
    std::lock_guard lock(seen->mutex);
    steps.emplace_back(seen->focused, seen->ring);
  };
  run([&](Display* dpy, int rx, int ry) {
    press_to_move_focus(dpy, {XK_Tab});  // the first
    snapshot();
    press_to_move_focus(dpy, {XK_Tab});  // the second
    snapshot();
    press_to_move_focus(dpy, {XK_Shift_L, XK_Tab});  // back to the first
    snapshot();
    press_to_move_focus(dpy, {XK_Right});  // the second, by arrow
    snapshot();
    move_to(dpy, rx + 250, ry + 100);  // a click on the third
    std::this_thread::sleep_for(50ms);
    button(dpy, true);
    std::this_thread::sleep_for(40ms);
    button(dpy, false);
    std::this_thread::sleep_for(200ms);
    snapshot();
  });
  const std::vector<std::pair<std::optional<ecs::Entity>, bool>> expected = {
      {row[0], true}, {row[1], true}, {row[0], true}, {row[1], true}, {row[2], false}};
  EXPECT_EQ(steps, expected);
}

TEST_F(RealInput, CtrlSFiresAndCtrlShiftSDoesNot) {
  app.world().resource_mut<focus::GlobalShortcuts>()->list = {{sp::KeyCode::KeyS, true, false, false, false, 7}};
  run([&](Display* dpy, int, int) {
    if (!press_until(dpy, {XK_Control_L, XK_s}, [](Seen& s) { return !s.events.empty(); })) failure = "no shortcut";
    // Whatever this fires is seen by the end of the run's rest.
    tap_key(dpy, {XK_Control_L, XK_Shift_L, XK_s});
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"shortcut 7"}));
}

TEST_F(RealInput, UnderArabicLeftMovesFocusRight) {
  app.insert_resource(l10n::Localizations{l10n::Locale::language_only("ar")});
  const std::vector<ecs::Entity> row = focus_row();
  std::optional<ecs::Entity> after;
  run([&](Display* dpy, int, int) {
    press_to_move_focus(dpy, {XK_Tab});
    press_to_move_focus(dpy, {XK_Tab});  // the middle one
    press_to_move_focus(dpy, {XK_Left});
    std::lock_guard lock(seen->mutex);
    after = seen->focused;
  });
  EXPECT_EQ(after, row[2]);
}

}  // namespace
}  // namespace vorla_framework
