/*
 * Checks how paced wake-ups are stored, how writes to them show up as changes, and how they
 * combine with the settings into an update cadence. The pacer keeps one entry per marker type, so
 * the empty structs serve purely as keys. The change test goes through a real world and a
 * one-system schedule, while the cadence tests hand settings and a pacer straight to the folding
 * function, with no loop or window involved.
 */
#include "event_loop_bridge/config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ecs/params.hpp"
#include "ecs/schedule.hpp"
#include "event_loop_bridge/pacing.hpp"

namespace event_loop_bridge::config {
namespace {

struct Transition {};
struct ConnectionPump {};
struct PresentationRetry {};

TEST(ReactiveUpdatePacer, OneEntryPerMarkerNewestValuesWin) {
  ReactiveUpdatePacer p;
  p.set<Transition>(WaitDuration::from_millis(16));
  p.set<Transition>(WaitDuration::from_millis(100), true);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.get<Transition>()->interval, WaitDuration::from_millis(100));
  EXPECT_TRUE(p.get<Transition>()->render_only);
  // The stored name is the fully qualified type name, so moving or renaming the marker breaks this
  // check.
  EXPECT_EQ(p.get<Transition>()->name, "event_loop_bridge::config::{anonymous}::Transition");
  EXPECT_FALSE(p.contains<ConnectionPump>());
  EXPECT_TRUE(p.remove<Transition>());
  EXPECT_FALSE(p.remove<Transition>());
  EXPECT_TRUE(p.empty());
}

// What a reader of the pacer sees change, update by update.
struct PacerChanges {
  // A running total that is not reset; callers compare it before and after a run.
  int seen = 0;
};
void count_pacer_changes(ecs::Res<ReactiveUpdatePacer> pacer, ecs::ResMut<PacerChanges> changes) {
  if (pacer.is_changed()) ++changes->seen;
}

TEST(Pacing, AWriteMarksThePacerOnlyWhenItChangesAnEntry) {
  ecs::World w;
  w.insert_resource(ReactiveUpdatePacer{});
  w.init_resource<PacerChanges>();
  ecs::Schedule s{ecs::ScheduleLabel{"Pacing"}};
  s.add_systems(ecs::system<&count_pacer_changes>());
  // Applies one write, runs the counting system once and tells whether the count moved. The
  // schedule is built once outside and shared by the steps, so each run judges only what happened
  // since the previous one.
  const auto marked = [&](const std::function<void()>& write) {
    const int before = w.resource<PacerChanges>().seen;
    write();
    s.run(w);
    w.clear_trackers();
    return w.resource<PacerChanges>().seen != before;
  };
  // This empty write also uses up the change caused by inserting the resource. Without it, the
  // first step below would count as marked whatever set_pacing did.
  ASSERT_TRUE(marked([] {})) << "a new pacer reads as changed";
  // The order matters, as each step starts from the entry the previous one left: 16 ms, the same
  // 16 ms, 8 ms, then 8 ms with render-only switched on, where the flag alone must mark the pacer.
  const struct {
    const char* what;
    std::function<void()> write;
    bool marks;
  } steps[] = {
      {"a new entry", [&] { set_pacing<Transition>(w, WaitDuration::from_millis(16)); }, true},
      {"the same entry again", [&] { set_pacing<Transition>(w, WaitDuration::from_millis(16)); }, false},
      {"another interval", [&] { set_pacing<Transition>(w, WaitDuration::from_millis(8)); }, true},
      {"render-only now", [&] { set_pacing<Transition>(w, WaitDuration::from_millis(8), true); }, true},
      {"an absent entry cleared", [&] { clear_pacing<ConnectionPump>(w); }, false},
      {"the entry cleared", [&] { clear_pacing<Transition>(w); }, true},
      {"cleared again", [&] { clear_pacing<Transition>(w); }, false},
  };
  for (const auto& step : steps) EXPECT_EQ(marked(step.write), step.marks) << step.what;
  EXPECT_FALSE(w.resource<ReactiveUpdatePacer>().contains<Transition>());

  // In a world without a pacer both helpers do nothing, and neither creates the resource.
  ecs::World without;
  set_pacing<Transition>(without, WaitDuration::from_millis(16));
  clear_pacing<Transition>(without);
  EXPECT_FALSE(without.contains_resource<ReactiveUpdatePacer>());
}

TEST(ReactiveUpdatePacer, ShortestIntervalComparesSecondsThenNanos) {
  ReactiveUpdatePacer p;
  EXPECT_EQ(p.shortest_interval(), std::nullopt);
  p.set<Transition>(WaitDuration{1, 0});
  // One nanosecond less than the second above. Comparing nanoseconds first would wrongly pick the
  // one-second entry, since 0 is below 999,999,999.
  p.set<ConnectionPump>(WaitDuration{0, 999'999'999});
  EXPECT_EQ(p.shortest_interval(), (WaitDuration{0, 999'999'999}));
  p.set<PresentationRetry>(WaitDuration{0, 5});
  EXPECT_EQ(p.shortest_interval(), (WaitDuration{0, 5}));
}

TEST(ReactiveUpdatePacer, AnyEntryWithoutRenderOnlyNeedsFullUpdates) {
  ReactiveUpdatePacer p;
  EXPECT_FALSE(p.any_full_update());
  p.set<PresentationRetry>(WaitDuration::from_millis(100), true);
  EXPECT_FALSE(p.any_full_update());
  // A single full entry is enough, even though the render-only one is still present.
  p.set<Transition>(WaitDuration::from_millis(16), false);
  EXPECT_TRUE(p.any_full_update());
}

TEST(EffectiveCadence, DefaultsAndPacerFolding) {
  const BridgeSettings defaults;
  ReactiveUpdatePacer p;
  // Default: focused continuous, unfocused reactive at 16,666,667 ns.
  EXPECT_TRUE(effective_cadence(defaults, true, p).is_continuous());
  const UpdateCadence unfocused = effective_cadence(defaults, false, p);
  ASSERT_NE(unfocused.reactive(), nullptr);
  EXPECT_EQ(unfocused.reactive()->wait, WaitDuration::from_nanos(16'666'667));
  EXPECT_FALSE(unfocused.reactive()->wake_on_device_events);
  EXPECT_TRUE(unfocused.reactive()->wake_on_user_events);
  EXPECT_TRUE(unfocused.reactive()->wake_on_window_events);

  // Continuous ignores the pacer; reactive takes a strictly shorter interval.
  p.set<Transition>(WaitDuration::from_millis(100));
  // 16 ms is 16,000,000 ns, just under the default 16,666,667 ns, so it replaces the wait; the 100
  // ms entry alone would not.
  p.set<ConnectionPump>(WaitDuration::from_millis(16));
  EXPECT_TRUE(effective_cadence(defaults, true, p).is_continuous());
  EXPECT_EQ(effective_cadence(defaults, false, p).reactive()->wait, WaitDuration::from_millis(16));

  // With the longest possible wait in both focus states, whatever entry the pacer holds decides
  // the result.
  BridgeSettings max_wait{Reactive{WaitDuration::max()}, Reactive{WaitDuration::max()}};
  EXPECT_EQ(effective_cadence(max_wait, true, p).reactive()->wait, WaitDuration::from_millis(16));
  // The next shortest entry takes over, 100 ms here. Once the pacer is empty the configured wait
  // returns, so folding leaves the settings untouched.
  p.remove<ConnectionPump>();
  const UpdateCadence after = effective_cadence(max_wait, true, p);
  EXPECT_EQ(after.reactive()->wait, WaitDuration::from_millis(100));
  // Removing the shorter entry is a different cadence.
  EXPECT_NE(after, effective_cadence(max_wait, true, ReactiveUpdatePacer{}));
  p.remove<Transition>();
  EXPECT_EQ(effective_cadence(max_wait, true, p).reactive()->wait, WaitDuration::max());
}

TEST(UpdateCadence, EqualityComparesWaitAndSwitches) {
  const Reactive base{WaitDuration{1, 2}, false, true, true};
  Reactive other = base;
  EXPECT_EQ(UpdateCadence(base), UpdateCadence(other));
  other.wait.nanos = 3;
  EXPECT_NE(UpdateCadence(base), UpdateCadence(other));
  // Starting again from the base keeps the switch as the only difference; otherwise the changed
  // nanoseconds would already make the two unequal.
  other = base;
  other.wake_on_device_events = true;
  EXPECT_NE(UpdateCadence(base), UpdateCadence(other));
  EXPECT_NE(UpdateCadence(base), UpdateCadence(Continuous{}));
  EXPECT_EQ(UpdateCadence(Continuous{}), UpdateCadence(Continuous{}));
}

}  // namespace
}  // namespace event_loop_bridge::config
