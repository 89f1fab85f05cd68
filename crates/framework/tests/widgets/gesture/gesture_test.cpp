/*
 * Drives the tap, long-press, pan, pinch and hover recognisers with scripted pointer input and
 * checks which events come out, in what order and with what fields. Several tables build their
 * scripts from Op closures: input ops queue messages, and a wait op advances the clock, runs one
 * update and collects the raised events. Inputs queued between two waits therefore reach the
 * recognisers in the same update. Tests that need event fields add observers that copy events into
 * a log resource. Every table row gets a new GestureWorld, so no timer, arena or pointer position
 * carries over.
 */
#include "vorla_framework/widgets/gesture/gesture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "gesture_world.hpp"

namespace vorla_framework::widgets::gesture {
namespace {

using testing::GestureWorld;
using Events = std::vector<std::string>;
using Op = std::function<void(GestureWorld&, Events&)>;
namespace sp = ecs::std_plugins;

const PointerId MOUSE = PointerId::mouse();
const PointerId T1 = PointerId::touch(1);
const PointerId T2 = PointerId::touch(2);

// Queues the press without running an update; nothing reacts until a later wait.
Op press(PointerId p = MOUSE) { return [p](GestureWorld& g, Events&) { g.press(p); }; }
Op release(PointerId p = MOUSE) { return [p](GestureWorld& g, Events&) { g.release(p); }; }
Op move(float dx, float dy, PointerId p = MOUSE) { return [=](GestureWorld& g, Events&) { g.move(dx, dy, p); }; }
Op cancel(PointerId p = MOUSE) { return [p](GestureWorld& g, Events&) { g.cancel(p); }; }
// Appends to the list, so it ends up with the events of the whole script in order. Zero is a valid
// wait: it runs an update with the clock standing still.
Op wait(long long ms) {
  return [ms](GestureWorld& g, Events& out) {
    for (auto& e : g.step(ms)) out.push_back(e);
  };
}
// Places the pointer without sending a move, so the next input lands there and no travel is
// reported. The far-click rows need this: a move(300, 0) would send a delta as well.
Op at(float x, float y, PointerId p = MOUSE) { return [=](GestureWorld& g, Events&) { g.at[p] = {x, y}; }; }
// A click: press, 16 ms, release, 16 ms.
std::vector<Op> click() { return {press(), wait(16), release(), wait(16)}; }
// A click whose press and release carry the device's own times (ms).
std::vector<Op> timed_click(long long press_ms, long long release_ms) {
  // The time stays in g.own_time until another op replaces it, so later inputs of the same script
  // carry it too. A timed click contains no wait: its press and release stay queued until the
  // script's next one.
  auto own = [](long long ms) {
    return [ms](GestureWorld& g, Events&) { g.own_time = std::chrono::milliseconds(ms); };
  };
  return {own(press_ms), press(), own(release_ms), release()};
}

// An unset optional or a false flag leaves that component off the target. The choice also decides
// whether a recogniser has rivals: a free pan on its own starts at once, one beside a tap has to
// travel first.
struct Recognizers {
  std::optional<std::pair<bool, bool>> tap;  // (taps, double_taps)
  // In seconds: 0.5 gives the 500 ms wait measured in TimerWakes.
  std::optional<float> long_press;           // duration
  std::optional<PanAxis> pan;
  bool pinch = false;
  bool hover = false;
};

// Inserts the component states straight onto the target and runs one 16 ms update, so a script
// starts with the recognisers in place. Events of that update are dropped with step's return
// value.
void install(GestureWorld& g, const Recognizers& s) {
  ecs::World& w = g.world();
  if (s.tap) {
    TapState t;
    t.taps = s.tap->first;
    t.double_taps = s.tap->second;
    w.insert(g.target, t);
  }
  if (s.long_press) {
    LongPressTimer t;
    t.duration = *s.long_press;
    w.insert(g.target, t);
  }
  if (s.pan) {
    PanState p;
    p.axis = *s.pan;
    w.insert(g.target, p);
  }
  if (s.pinch) w.insert(g.target, PinchState{});
  if (s.hover) w.insert(g.target, HoverState{});
  g.step(16);
}

struct Row {
  const char* name;
  Recognizers setup;
  // Nested so that a ready-made sequence such as click() can stand next to an inline list of ops;
  // the split into parts has no effect on timing.
  std::vector<std::vector<Op>> script;  // flattened in order
  // Compared as a whole, so an extra, missing or reordered event fails the row, and an empty list
  // demands silence.
  Events expected;
};

// Compares the script's events first, then lets 2000 ms pass, longer than the 500 ms timers in
// use, and fails the row if a leftover timer still raises something. The wake-up and arena checks
// come after that step, because a tap waiting for its partner rightly holds a wake-up until its
// deadline.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    GestureWorld g;
    install(g, r.setup);
    Events got;
    for (const auto& part : r.script) {
      for (const Op& op : part) op(g, got);
    }
    EXPECT_EQ(got, r.expected) << r.name;
    // Settled: nothing waits, so no wake-up is held.
    for (auto& e : g.step(2000)) ADD_FAILURE() << r.name << ": late event " << e;
    EXPECT_FALSE(g.wake_ns<TapState>()) << r.name;
    EXPECT_FALSE(g.wake_ns<LongPressPacing>()) << r.name;
    EXPECT_TRUE(g.world().resource<::vorla_framework::gesture::arena::GestureArenas>().arenas.empty()) << r.name;
  }
}

// In the rows handled 800 ms apart, the device times 1000 and 1100 are what make the pair. With
// both kinds on, the first click's deadline has passed on the engine clock by then, so Tapped is
// already out when the second click turns the two into a DoubleTapped.
TEST(TapRecognizer, Table) {
  const Recognizers taps{std::pair{true, false}};
  const Recognizers doubles{std::pair{false, true}};
  const Recognizers both{std::pair{true, true}};
  // Travel of 18 px still counts as a tap, 19 px does not. The wait for a second click lasts 500
  // ms: in the single-click row wait(400) leaves 100 ms to run and wait(200) passes the deadline,
  // which raises Tapped. With taps alone there is nothing to wait for, so each click answers at
  // its release.
  run_rows({
      {"taps only: every click taps at once", taps, {click(), click(), click()}, {"Tapped", "Tapped", "Tapped"}},
      {"a press that moves 19 px does not tap", taps,
       {{press(), wait(16), move(19, 0), wait(16), release(), wait(16)}}, {}},
      {"a press that moves 18 px still taps", taps,
       {{press(), wait(16), move(18, 0), wait(16), release(), wait(16)}}, {"Tapped"}},
      {"double taps only: one click raises nothing", doubles, {click(), {wait(600)}}, {}},
      {"double taps only: a pair double-taps, a third click starts a new wait", doubles,
       {click(), click(), click(), {wait(600)}}, {"DoubleTapped"}},
      {"both: a single click taps when the interval runs out", both, {click(), {wait(400)}, {wait(200)}},
       {"Tapped"}},
      {"both: a far click after the press interval flushes the first tap at once", both,
       {click(), {wait(500), at(300, 0)}, click(), {wait(600)}}, {"Tapped", "Tapped"}},
      {"both: a far second click within the interval drops the first tap", both,
       {click(), {at(300, 0)}, click(), {wait(600)}}, {"Tapped"}},
      {"both: a near pair double-taps only", both, {click(), click(), {wait(600)}}, {"DoubleTapped"}},
      // Clicks carrying their own times pair by them, not by the updates
      // that handle them: a busy update can hold the second click back past
      // the interval, or bring two far-apart clicks into one update.
      {"timed clicks 100 ms apart handled 800 ms apart double-tap", doubles,
       {timed_click(1000, 1016), {wait(16), wait(800)}, timed_click(1100, 1116), {wait(16)}}, {"DoubleTapped"}},
      {"both: timed clicks 100 ms apart handled 800 ms apart double-tap after the first tap", both,
       {timed_click(1000, 1016), {wait(16), wait(800)}, timed_click(1100, 1116), {wait(16)}},
       {"Tapped", "DoubleTapped"}},
      {"timed clicks 700 ms apart handled in one update stay single", both,
       {timed_click(1000, 1016), timed_click(1700, 1716), {wait(16), wait(600)}}, {"Tapped", "Tapped"}},
      {"an even click count pairs even after a long hold", doubles,
       {click(), {press(), wait(16), wait(700), release(), wait(16)}}, {"DoubleTapped"}},
      {"a secondary button does not tap", taps,
       {{[](GestureWorld& g, Events&) { g.press(MOUSE, sp::PointerButton::Secondary); }, wait(16),
         [](GestureWorld& g, Events&) { g.release(MOUSE, sp::PointerButton::Secondary); }, wait(16)}},
       {}},
      {"a second pointer is ignored while the first is tracked", taps,
       {{press(T1), wait(16), press(T2), wait(16), release(T2), wait(16), release(T1), wait(16)}}, {"Tapped"}},
  });
}

TEST(LongPressRecognizer, Table) {
  Recognizers hold;
  hold.long_press = 0.5F;
  // Takes over the 0.5 s timer and adds immediate taps, so rows with this setup also show whether
  // a hold suppresses the tap of its own release.
  Recognizers hold_and_tap = hold;
  hold_and_tap.tap = std::pair{true, false};
  // The timer starts in the update that handles the press, so the first wait(16) does not count.
  // In the 700 ms row the two 300 ms waits reach 300 and then 600 ms, the timer fires on the
  // second, and wait(84) raises nothing more. A drag of 2 px is enough to disarm it, far less than
  // the 18 px a tap tolerates.
  run_rows({
      {"a 700 ms hold fires once; its click does not tap", hold_and_tap,
       {{press(), wait(16), wait(300), wait(300), wait(84), release(), wait(16)}}, {"LongPressed"}},
      {"the next press re-arms and clears fired", hold_and_tap,
       {{press(), wait(16), wait(600), release(), wait(16)}, click()}, {"LongPressed", "Tapped"}},
      // The update that delivers the press carries the whole idle gap as
      // its delta; none of it counts against the timer.
      {"a press after 5 idle seconds does not fire at once", hold_and_tap,
       {{wait(5000), press(), wait(0), wait(100), release(), wait(16)}}, {"Tapped"}},
      // A press and its release handled in one late update: their own
      // times tell a hold from a tap.
      {"a timed 700 ms hold handled in one update fires once; its click does not tap", hold_and_tap,
       {timed_click(1000, 1700), {wait(16), wait(600)}}, {"LongPressed"}},
      {"a timed hold without a tap recognizer fires too", hold, {timed_click(1000, 1700), {wait(16)}},
       {"LongPressed"}},
      {"a timed 300 ms press handled in one update taps", hold_and_tap,
       {timed_click(1000, 1300), {wait(16), wait(600)}}, {"Tapped"}},
      {"released early: nothing", hold, {{press(), wait(16), wait(400), release(), wait(600)}}, {}},
      {"cancelled early: nothing", hold, {{press(), wait(16), wait(400), cancel(), wait(600)}}, {}},
      {"a drag start disarms", hold, {{press(), wait(16), move(2, 0), wait(600), release(), wait(16)}}, {}},
      {"another winner of the press suppresses it", hold,
       {{press(), wait(16),
         [](GestureWorld& g, Events&) {
           // Gives the mouse's arena to a pan on the parent, although no pan recogniser was
           // installed there; the decision alone must stop the timer. The 600 ms of waiting that
           // follow exceed its 500 ms, so a timer left armed would show up as LongPressed.
           g.world().resource_mut<::vorla_framework::gesture::arena::GestureArenas>()->accept(
               MOUSE, {g.parent, ::vorla_framework::gesture::arena::GestureKind::Pan});
         },
         wait(300), wait(300), release(), wait(16)}},
       {}},
  });
}

// Follows the wake-up requests through one click with both timers in use. Each timer has its own
// key in the pacer, and its request shrinks as time passes and disappears when the timer ends.
TEST(TimerWakes, PendingTimersHoldOneWakeEach) {
  GestureWorld g;
  Recognizers s;
  s.tap = std::pair{true, true};
  s.long_press = 0.5F;
  install(g, s);
  g.press();
  g.step(16);
  // Armed: one request at the time still to wait.
  ASSERT_TRUE(g.wake_ns<LongPressPacing>());
  // Still the full 0.5 s, although the step took 16 ms: counting begins in the update that handles
  // the press. The tolerance is 1e3 ns, one microsecond.
  EXPECT_NEAR(static_cast<double>(*g.wake_ns<LongPressPacing>()), 500e6, 1e3);
  g.step(100);
  EXPECT_NEAR(static_cast<double>(*g.wake_ns<LongPressPacing>()), 400e6, 1e3);
  // Only 100 of the 500 ms have counted, so this release ends the long press and makes a tap,
  // which has to wait because double taps are on too.
  g.release();
  g.step(16);
  EXPECT_FALSE(g.wake_ns<LongPressPacing>());
  // The first tap waits for a second one: one request at its deadline.
  ASSERT_TRUE(g.wake_ns<TapState>());
  EXPECT_GE(*g.wake_ns<TapState>(), 1u);
  EXPECT_NEAR(static_cast<double>(*g.wake_ns<TapState>()), 500e6, 1e3);
  g.step(200);
  // 500 ms less the 200 just passed; the next step uses up exactly the rest.
  EXPECT_NEAR(static_cast<double>(*g.wake_ns<TapState>()), 300e6, 1e3);
  // A deadline due exactly now flushes, and the request goes.
  EXPECT_EQ(g.step(300), (Events{"Tapped"}));
  EXPECT_FALSE(g.wake_ns<TapState>());
}

TEST(PanRecognizer, Table) {
  Recognizers free;
  free.pan = PanAxis::Free;
  Recognizers free_and_tap = free;
  free_and_tap.tap = std::pair{true, false};
  // Copied from the setup with the tap, so the horizontal pan has a rival too and only the axis
  // differs.
  Recognizers horizontal_and_tap = free_and_tap;
  horizontal_and_tap.pan = PanAxis::Horizontal;
  // In the competing row the first 10 px raise nothing; the second move makes 20 px, past the
  // tap's 18. The tap withdraws and the pan raises PanStarted and PanUpdated for that same move,
  // and the last 1 px gives the second PanUpdated. In the mostly vertical row 5 px across stay
  // below the horizontal threshold while the 30 px down already rule out the tap, so nothing is
  // raised.
  run_rows({
      {"a sole free pan starts at the drag start", free,
       {{press(), wait(16), move(1, 0), wait(16), release(), wait(16)}}, {"PanStarted", "PanUpdated", "PanEnded"}},
      {"competing with a tap: at 20 px the tap withdraws and the pan starts on that drag", free_and_tap,
       {{press(), wait(16), move(10, 0), wait(16), move(10, 0), wait(16), move(1, 0), wait(16), release(),
         wait(16)}},
       {"PanStarted", "PanUpdated", "PanUpdated", "PanEnded"}},
      {"a click before the threshold: the tap wins, the pan raises nothing", free_and_tap,
       {{press(), wait(16), move(5, 0), wait(16), release(), wait(16)}}, {"Tapped"}},
      {"a horizontal pan ignores a mostly vertical drag", horizontal_and_tap,
       {{press(), wait(16), move(5, 30), wait(16), move(0, 10), wait(16), release(), wait(16)}}, {}},
      {"a horizontal pan starts past 18 px across", horizontal_and_tap,
       {{press(), wait(16), move(19, 5), wait(16), release(), wait(16)}}, {"PanStarted", "PanUpdated", "PanEnded"}},
      {"a cancelled pan", free, {{press(), wait(16), move(3, 0), wait(16), cancel(), wait(16)}},
       {"PanStarted", "PanUpdated", "PanCancelled"}},
  });
}

// The pan events of one drag, recorded with their fields.
struct PanLog {
  std::vector<PanEvent> events;
};
// Stores any pan event as a PanEvent, so one log takes them all. The kind is not recorded; the
// checks rely on order, with the start first and the end last.
template <class E>
void log_pan(ecs::On<E> ev, ecs::ResMut<PanLog> log) {
  log->events.push_back(ev.event());
}

TEST(PanRecognizer, EventFieldsMaskingAndVelocity) {
  // The end velocity follows from the moves: 9 px every 8 ms is 9 / 0.008 = 1125 px per second. In
  // the horizontal row the 3 px down of each move must not show in any event.
  struct Case {
    const char* name;
    PanAxis axis;
    bool rival;           // a long press competes (it never withdraws)
    int steps;            // moves of (dx, dy) every 8 ms
    float dx, dy;
    long long rest_ms;    // before the release
    bool started;         // on the first move
    float end_vx, end_vy;
  };
  const Case cases[] = {
      // 36 px competing start: four moves of 9 px; the third (27 px) is
      // not enough, the fourth (36 px) is not more than 36, the fifth is.
      {"free, competing: starts beyond 36 px", PanAxis::Free, true, 6, 9, 0, 0, false, 1125, 0},
      {"horizontal: y is masked", PanAxis::Horizontal, false, 6, 9, 3, 0, false, 1125, 0},
      {"rested 48 ms before release: zero velocity", PanAxis::Free, false, 6, 9, 0, 48, true, 0, 0},
  };
  for (const Case& c : cases) {
    GestureWorld g;
    Recognizers s;
    s.pan = c.axis;
    if (c.rival) s.long_press = 0.5F;
    install(g, s);
    g.app.init_resource<PanLog>();
    g.app.add_observer<&log_pan<PanStarted>>().add_observer<&log_pan<PanUpdated>>().add_observer<&log_pan<PanEnded>>();
    g.press();
    g.step(8);
    // Zero means no event so far. The loop stores the 1-based number of the first move after which
    // the log is no longer empty.
    size_t started_at = 0;
    for (int i = 0; i < c.steps; ++i) {
      g.move(c.dx, c.dy);
      // One update per move, as otherwise the log could not show which move crossed the threshold.
      g.step(8);
      auto& ev = g.world().resource<PanLog>().events;
      if (!started_at && !ev.empty()) started_at = static_cast<size_t>(i + 1);
    }
    // With rest_ms at 0 this update leaves the clock where it is. The release is handled 8 ms
    // later, so its gap to the last move is 8 ms, or 56 ms in the rested case.
    g.step(c.rest_ms);
    g.release();
    g.step(8);
    const auto& ev = g.world().resource<PanLog>().events;
    // Ends the test if events are missing, since the code below reads the first and last entries.
    // A start, an update and an end are the least a finished drag gives.
    ASSERT_GE(ev.size(), 3u) << c.name;
    // A start needs more than the threshold, not just as much: two horizontal moves make exactly
    // 18 px and do not start the pan, the third makes 27 and does.
    size_t expected_start = 1;                            // alone in its arena
    if (c.rival) expected_start = 5;                      // 45 px > 36 px; 36 px is not
    if (c.axis == PanAxis::Horizontal) expected_start = 3;  // 27 px > 18 px
    EXPECT_EQ(started_at, expected_start) << c.name;
    // PanStarted carries zeros; PanUpdated follows on the same drag.
    EXPECT_EQ(ev[0].delta, (Vec2{})) << c.name;
    EXPECT_EQ(ev[0].translation, (Vec2{})) << c.name;
    for (const PanEvent& e : ev) {
      if (c.axis == PanAxis::Horizontal) {
        EXPECT_EQ(e.delta.y, 0.0F) << c.name;
        EXPECT_EQ(e.translation.y, 0.0F) << c.name;
        EXPECT_EQ(e.velocity.y, 0.0F) << c.name;
      }
    }
    const PanEvent& end = ev.back();
    EXPECT_EQ(end.delta, (Vec2{})) << c.name;
    // Translation counts from the press, not from the point of recognition: the competing case
    // starts on its fifth move and still ends at 9 * 6 = 54 px.
    EXPECT_FLOAT_EQ(end.translation.x, c.dx * static_cast<float>(c.steps)) << c.name;
    EXPECT_NEAR(end.velocity.x, c.end_vx, 1.0F) << c.name;
    EXPECT_NEAR(end.velocity.y, c.end_vy, 1.0F) << c.name;
  }
}

// A drag of 9 px every 8 ms released 8 ms after its last move. Inputs that
// carry their own times keep that speed however late, or however many in
// one update, the updates handle them; without them the engine clock is all
// there is, and a release handled 100 ms after the last move reads as a rest.
TEST(PanRecognizer, InputsCarryingTheirOwnTimesKeepTheirSpeedHoweverLateTheyAreHandled) {
  struct Case {
    const char* name;
    bool own_times;
    std::optional<long long> update_every_ms;  // none: all in one update
    float end_vx;
  };
  // By their own times the moves and the release are 8 ms apart, hence 9 / 0.008 = 1125 in both
  // timed cases.
  const Case cases[] = {
      {"own times, an update every 100 ms", true, 100, 1125},
      {"own times, all in one update", true, std::nullopt, 1125},
      {"engine clock only, an update every 100 ms", false, 100, 0},
  };
  for (const Case& c : cases) {
    GestureWorld g;
    Recognizers s;
    s.pan = PanAxis::Free;
    install(g, s);
    g.app.init_resource<PanLog>();
    g.app.add_observer<&log_pan<PanEnded>>();
    // Does nothing in the engine-clock case, so own_time stays empty and the inputs carry no time.
    auto at = [&](long long ms) {
      if (c.own_times) g.own_time = std::chrono::milliseconds(ms);
    };
    // Without an interval no update runs here: the press, six moves and the release stay queued
    // until the single step after the release.
    auto handle = [&] {
      if (c.update_every_ms) g.step(*c.update_every_ms);
    };
    at(1000);
    g.press();
    handle();
    for (int i = 1; i <= 6; ++i) {
      at(1000 + 8 * i);
      g.move(9, 0);
      handle();
    }
    // 8 ms after the last move, which was at 1000 + 8 * 6 = 1048.
    at(1056);
    g.release();
    g.step(c.update_every_ms.value_or(8));
    const auto& ev = g.world().resource<PanLog>().events;
    // Only PanEnded is observed, so one entry means the drag ended exactly once.
    ASSERT_EQ(ev.size(), 1u) << c.name;
    EXPECT_FLOAT_EQ(ev[0].translation.x, 54.0F) << c.name;
    EXPECT_NEAR(ev[0].velocity.x, c.end_vx, 1.0F) << c.name;
  }
}

TEST(PanRecognizer, AttachKeepsAnExistingAxis) {
  GestureWorld g;
  // Applied directly to the world, so the second attach meets the PanState left by the first and
  // must not change its axis.
  AttachPanRecognizer{PanAxis::Vertical}.apply(g.world(), g.target);
  AttachPanRecognizer{PanAxis::Horizontal}.apply(g.world(), g.target);
  EXPECT_EQ(g.world().get<PanState>(g.target)->axis, PanAxis::Vertical);
}

// Both vectors grow together, so names[i] gives the kind of events[i].
struct PinchLog {
  std::vector<PinchEvent> events;
  std::vector<std::string> names;
};
template <class E>
void log_pinch(ecs::On<E> ev, ecs::ResMut<PinchLog> log) {
  log->events.push_back(ev.event());
  std::string n(ecs::type_name<E>());
  // Keeps what follows the last colon of the qualified name. Without a colon rfind gives npos,
  // npos + 1 wraps to 0 and the whole name is kept.
  log->names.push_back(n.substr(n.rfind(':') + 1));
}

TEST(PinchRecognizer, Table) {
  struct Case {
    const char* name;
    float spread;  // each touch moves this far outwards along x
    std::vector<std::string> names;
  };
  // Two touches 100 px apart: span 50. Moving each by s changes the span by s.
  const Case cases[] = {
      {"exactly 18 px: no pinch", 18.0F, {}},
      {"19 px: starts, then updates", 19.0F, {"PinchStarted", "PinchEnded"}},
  };
  for (const Case& c : cases) {
    GestureWorld g;
    Recognizers s;
    s.pinch = true;
    install(g, s);
    g.app.init_resource<PinchLog>();
    g.app.add_observer<&log_pinch<PinchStarted>>().add_observer<&log_pinch<PinchUpdated>>().add_observer<&log_pinch<PinchEnded>>();
    g.at[T1] = {100, 100};
    g.at[T2] = {200, 100};
    g.press(T1);
    g.press(T2);
    g.step(16);
    g.move(-c.spread, 0, T1);
    g.move(c.spread, 0, T2);
    // Handles both moves together. They mirror each other, so the centre stays at x = 150 while
    // the span grows from 50 to 68, which is not enough, or to 69, which is.
    g.step(16);
    // Ends the pinch while T1 is still down at x = 100 - 19 = 81, the centre expected in
    // PinchEnded. Releasing T1 afterwards must not add a second end.
    g.release(T2);
    g.step(16);
    g.release(T1);
    g.step(16);
    const PinchLog& log = g.world().resource<PinchLog>();
    EXPECT_EQ(log.names, c.names) << c.name;
    if (c.names.size() == 2) {
      EXPECT_EQ(log.events[0].scale, 1.0F);
      EXPECT_EQ(log.events[0].center, (Vec2{150, 100}));
      // Lifting one of two touches: centred on the remaining touch.
      EXPECT_EQ(log.events[1].center, (Vec2{100 - c.spread, 100})) << c.name;
    }
  }
}

TEST(PinchRecognizer, UpdatesScaleAndIgnoresTheMouse) {
  GestureWorld g;
  Recognizers s;
  s.pinch = true;
  install(g, s);
  g.app.init_resource<PinchLog>();
  g.app.add_observer<&log_pinch<PinchUpdated>>().add_observer<&log_pinch<PinchStarted>>();
  g.press(MOUSE);
  g.step(16);
  EXPECT_TRUE(g.world().get<PinchState>(g.target)->touches.empty());
  // Handled in the same update as the two touch presses, as no step lies between.
  g.release(MOUSE);
  g.at[T1] = {0, 0};
  g.at[T2] = {100, 0};
  g.press(T1);
  g.press(T2);
  g.step(16);
  g.move(40, 0, T2);  // span 50 -> 70: starts at scale 1, span 70
  g.step(16);
  g.move(70, 0, T2);  // span 105: scale 1.5
  g.step(16);
  const PinchLog& log = g.world().resource<PinchLog>();
  ASSERT_EQ(log.names, (std::vector<std::string>{"PinchStarted", "PinchUpdated"}));
  // Scale is relative to the span at the start of the pinch: 105 / 70 = 1.5. Against the span of
  // 50 at the presses it would be 2.1.
  EXPECT_FLOAT_EQ(log.events[1].scale, 1.5F);
}

TEST(HoverDelivery, Table) {
  Recognizers s;
  s.hover = true;
  // over and off only edit the list that report_hits reads, so they take effect in the next
  // update. fire bypasses the backend and triggers a picking event on the target between updates.
  auto over = [](GestureWorld& g, Events&) { g.world().resource_mut<testing::UnderPointers>()->entities = {g.target}; };
  auto off = [](GestureWorld& g, Events&) { g.world().resource_mut<testing::UnderPointers>()->entities = {}; };
  // Fills in the target when the op runs, because each case builds its own world. The lambda
  // writes to its own copy of the event, hence mutable.
  auto fire = [](auto event, PointerId p = MOUSE) {
    return [event, p](GestureWorld& g, Events&) mutable {
      event.target = g.target;
      event.pointer = p;
      g.world().trigger(event);
    };
  };
  struct Case {
    const char* name;
    std::vector<Op> script;
    Events expected;
  };
  const Case cases[] = {
      {"on, then off", {over, wait(16), off, wait(16)}, {"HoverChanged on", "HoverChanged off"}},
      {"a repeated over raises no second event", {over, wait(16), fire(sp::Over{}), wait(16)}, {"HoverChanged on"}},
      {"out then over within one frame raise nothing", {over, wait(16), fire(sp::Out{}), fire(sp::Over{}), wait(16)},
       {"HoverChanged on"}},
      {"a touch pointer never hovers", {fire(sp::Over{}, T1), wait(16)}, {}},
      {"a touch cancel leaves the hover", {over, wait(16), fire(sp::Cancel{}, T1), wait(16)}, {"HoverChanged on"}},
  };
  for (const Case& c : cases) {
    GestureWorld g;
    // The constructor puts the target under the pointers. Clearing the list before install lets
    // the update there settle with nothing hovered, so the first over is a real change.
    g.world().resource_mut<testing::UnderPointers>()->entities = {};
    install(g, s);
    Events got;
    for (const Op& op : c.script) op(g, got);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(GesturePlugin, FinishNamesTheMissingPlugin) {
  {
    ecs::App app;
    // Picking is present here, so the core plugin is the requirement left to report.
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::PickingPlugin{}).add_plugins(GesturePlugin{});
    QUON_EXPECT_PANIC(app.finish(), "GesturePlugin requires CorePlugin");
  }
  {
    ecs::App app;
    // The core plugin is absent as well, yet the expected message names picking: that requirement
    // is reported first.
    app.add_plugins(sp::TimePlugin{}).add_plugins(GesturePlugin{});
    QUON_EXPECT_PANIC(app.finish(),
                      "GesturePlugin requires the engine's picking plugin: use the default plugin group or add "
                      "ecs::std_plugins::PickingPlugin explicitly");
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::gesture
