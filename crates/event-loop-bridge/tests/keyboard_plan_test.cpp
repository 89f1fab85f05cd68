/*
 * Tests of the plan that decides whether a keyboard event has to wake the application. Systems,
 * conditions and observers are put on an app; an update followed by a refresh then derives the
 * plan from their access, and the outcome shows in the loop state, in the diagnostics counters and
 * in captured log lines. The order matters: a refresh judges the schedules as the last update left
 * them, so a system added since then makes the plan conservative. The closing test needs no app
 * and hands access sets straight to the classifier.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "support.hpp"

namespace event_loop_bridge::state {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;
using testing::BridgeApp;

// For these systems the parameter list is what counts: the plan looks at declared access, so the
// bodies merely use their parameters.
void reads_keys(ecs::MessageReader<sp::KeyboardInput> keys) { (void)keys.len(); }
void reads_key_state(ecs::Res<sp::ButtonInput<sp::KeyCode>> keys) { (void)keys; }
void exclusive_system(ecs::World& w) { (void)w; }
void every_entity(ecs::Query<ecs::EntityRef> all) { (void)all; }
// Differs from `every_entity` by its filter alone. The filter brings resources into reach, and
// with them the key resources, so this access counts as unbounded.
void every_resource(ecs::Query<ecs::EntityRef, ecs::With<ecs::IsResource>> all) { (void)all; }
bool key_condition(ecs::Res<sp::ButtonInput<sp::Key>> keys) { return keys->get_pressed().empty(); }
void nothing() {}

// Marks the entities that the observer's query matches, so a focus target with or without it gives
// opposite answers.
struct Tabbable {};
void on_focused_key(ecs::On<sp::FocusedInput<sp::KeyboardInput>>, ecs::Query<const Tabbable&> q) { (void)q; }

// `s` is built from the app inside `b` and is declared after it, so it is destroyed first.
class KeyboardPlan : public ::testing::Test {
 protected:
  // Finishes the app before the loop state is built on it. Systems meant to be in the first plan
  // are added before this call.
  void start() {
    b.finish();
    s = std::make_unique<BridgeLoopState>(*b.app);
  }
  // One application update followed by the plan refresh, as the step does.
  void update() {
    b.app->update();
    refresh_keyboard_wake_plan(*s);
  }
  // Sends Q through the loop's own intake, with both the physical and the logical key filled in,
  // since the tests read key state by `KeyCode` and by `Key`.
  void key(wn::ElementState state) {
    wn::KeyEvent e;
    e.physical_key = wn::PhysicalKey::of(wn::KeyCode::KeyQ);
    e.logical_key = wn::LogicalKey::character("q");
    e.state = state;
    s->intake_window_event(b.loop(), wn::WindowId{1}, wn::KeyboardInput{{}, e, false});
  }
  const KeyboardWakeDiagnostics& diag() { return b.world().resource<KeyboardWakeDiagnostics>(); }

  BridgeApp b;
  std::unique_ptr<BridgeLoopState> s;
};

TEST_F(KeyboardPlan, WithoutConsumersKeysDoNotWakeButKeyStateStaysCurrent) {
  start();
  s->startup_forced_updates = 1;  // keep the step out of the intake
  testing::spawn_window(*s, b.loop());
  // Before any update the plan is conservative: the first key wakes.
  key(wn::ElementState::Pressed);
  EXPECT_TRUE(s->window_event_received);
  EXPECT_EQ(diag().conservative_wakes, 1u);

  testing::LogCapture logs("event_loop_bridge::state");
  update();
  EXPECT_EQ(logs.count("rebuilt keyboard input wake dependency plan consumers=0 conservative=false"), 1u)
      << fmt::format("{}", fmt::join(logs.lines(), "\n"));
  EXPECT_EQ(diag().plan_rebuilds, 1u);
  // Refreshing the plan does not undo the first key's wake. Both are reset by hand so that the
  // checks below see the next two keys alone.
  s->window_event_received = false;
  s->window_events.clear();
  // Q is still down from the first key, so it is released first; that makes the following press a
  // fresh one, which `just_pressed` needs.
  key(wn::ElementState::Released);
  key(wn::ElementState::Pressed);
  EXPECT_FALSE(s->window_event_received);
  EXPECT_TRUE(s->window_events.empty());
  EXPECT_EQ(diag().suppressed, 2u);
  // The suppressed keys queued no window event, yet both button resources have them: the intake
  // updates key state apart from waking.
  EXPECT_TRUE(b.world().resource<sp::ButtonInput<sp::KeyCode>>().pressed(sp::KeyCode::KeyQ));
  EXPECT_TRUE(b.world().resource<sp::ButtonInput<sp::Key>>().just_pressed(sp::Key::character("q")));

  // The policy makes every key wake, counting only `evaluated`.
  b.world().resource<KeyboardWakePolicy>().always_wake = 1;
  key(wn::ElementState::Released);
  EXPECT_TRUE(s->window_event_received);
  // One key before the plan, two suppressed and this one make 4 evaluated, while suppressed stays
  // at 2.
  EXPECT_EQ(diag().evaluated, 4u);
  EXPECT_EQ(diag().suppressed, 2u);

  // A settled plan is not rebuilt.
  update();
  EXPECT_EQ(diag().plan_rebuilds, 1u);
}

TEST_F(KeyboardPlan, AConsumerAddedAtRunTimeIsConservativeUntilItsScheduleIsRebuilt) {
  start();
  update();
  testing::LogCapture logs("event_loop_bridge::state");
  b.app->add_systems(ecs::Update, ecs::system<&reads_keys>());
  // A bare refresh, without the application update that `update()` runs first. That update would
  // rebuild the schedule and the changed state would never be seen.
  refresh_keyboard_wake_plan(*s);
  EXPECT_EQ(logs.count("keyboard wake plan is conservative because an active schedule changed label=Update"), 1u);
  EXPECT_TRUE(s->keyboard_plan_conservative);
  // Now `Update` has been rebuilt with the new system in it, so the refresh can name the consumer
  // and drop the conservative answer.
  update();
  EXPECT_EQ(logs.count("found keyboard input consumer label=Update system=event_loop_bridge::state::{anonymous}::"
                       "reads_keys"),
            1u)
      << fmt::format("{}", fmt::join(logs.lines(), "\n"));
  EXPECT_FALSE(s->keyboard_plan_conservative);
  EXPECT_EQ(s->keyboard_plan_consumers, 1u);
}

// One system for each way an access can be judged. The systems sit in three schedules, so the
// labels in the log lines are checked as well.
TEST_F(KeyboardPlan, ExclusiveUnboundedAndConditionAccessLines) {
  b.app->add_systems(ecs::Update, ecs::system<&exclusive_system>());
  b.app->add_systems(ecs::PostUpdate, ecs::system<&every_entity>());
  b.app->add_systems(ecs::PostUpdate, ecs::system<&every_resource>());
  // The system itself touches nothing, so a consumer reported here can come from its condition
  // alone.
  b.app->add_systems(ecs::PostUpdate, ecs::system<&nothing>().run_if<&key_condition>());
  b.app->add_systems(ecs::PreUpdate, ecs::system<&reads_key_state>());
  start();
  testing::LogCapture logs("event_loop_bridge::state");
  update();
  EXPECT_EQ(logs.count("keyboard wake plan is conservative because a system has exclusive access label=Update "
                       "system=event_loop_bridge::state::{anonymous}::exclusive_system"),
            1u)
      << fmt::format("{}", fmt::join(logs.lines(), "\n"));
  EXPECT_EQ(logs.count("keyboard wake plan is conservative because system access is unbounded label=PostUpdate "
                       "system=event_loop_bridge::state::{anonymous}::every_resource"),
            1u);
  // Every entity but no resource: passed over.
  EXPECT_EQ(logs.count("every_entity"), 0u);
  EXPECT_EQ(logs.count("found keyboard input condition consumer label=PostUpdate "
                       "condition=event_loop_bridge::state::{anonymous}::key_condition"),
            1u);
  EXPECT_EQ(logs.count("found keyboard input consumer label=PreUpdate"), 1u);
  // The two consumers are `key_condition` and `reads_key_state`. The exclusive and the unbounded
  // system make the plan conservative but are not counted as consumers.
  EXPECT_EQ(logs.count("rebuilt keyboard input wake dependency plan consumers=2 conservative=true"), 1u);
}

TEST_F(KeyboardPlan, WakeExcludedSystemsArePassedOver) {
  // Excluding the whole system outweighs its exclusive access, which would otherwise make the plan
  // conservative.
  b.app->add_systems(ecs::Update, ecs::system<&exclusive_system>().wake_excluded(1));
  // Here the system stays in the plan and just the named input is ignored. As it reads no other
  // keyboard input, nothing is left to count.
  b.app->add_systems(ecs::Update,
                     ecs::system<&reads_keys>().wake_ignored_inputs<ecs::Messages<sp::KeyboardInput>>());
  start();
  update();
  EXPECT_FALSE(s->keyboard_plan_conservative);
  EXPECT_EQ(s->keyboard_plan_consumers, 0u);
}

// An observer of focused keys matters when its query can match the focused entity, so the answer
// depends on which entity has the focus and not on the observer's presence alone.
TEST_F(KeyboardPlan, FocusedObserverCountsByTheFocusTargetsArchetype) {
  b.app->add_observer<&on_focused_key>();
  start();
  b.world().init_resource<sp::InputFocus>();
  const ecs::Entity plain = b.world().spawn_empty();
  const ecs::Entity tabbable = b.world().spawn(Tabbable{});
  EXPECT_FALSE(focused_keyboard_observer_dependency(b.world()));  // no target
  b.world().resource<sp::InputFocus>().set(plain, 0);
  EXPECT_FALSE(focused_keyboard_observer_dependency(b.world()));
  b.world().resource<sp::InputFocus>().set(tabbable, 0);
  EXPECT_TRUE(focused_keyboard_observer_dependency(b.world()));

  update();
  EXPECT_EQ(s->keyboard_plan_consumers, 1u);
  // Focus moving away flips the answer: the next refresh rebuilds.
  b.world().resource<sp::InputFocus>().set(plain, 0);
  update();
  EXPECT_EQ(s->keyboard_plan_consumers, 0u);
  // One rebuild for the first refresh and one for the flipped answer, although no schedule changed
  // in between.
  EXPECT_EQ(diag().plan_rebuilds, 2u);
}

TEST(ClassifyKeyboardAccess, FirstDecisiveAccessWins) {
  // `marker` stands for the component that resource entities carry; the filters below use it to
  // tell resources from ordinary entities.
  const ecs::ComponentId marker = 0, keys = 1, other = 2;
  KeyboardDependencies deps;
  deps.resources = {{keys, ecs::TypeId::of<sp::ButtonInput<sp::KeyCode>>()}};
  auto resource_read = [&](ecs::ComponentId c) {
    ecs::FilteredAccess a;
    a.add_read(c);
    a.and_with(marker);
    return a;
  };
  // Reads everything but excludes the marker, so no resource can be reached: the classifier gives
  // None for it.
  ecs::FilteredAccess unbounded_entities;
  unbounded_entities.read_all = true;
  unbounded_entities.and_without(marker);
  ecs::FilteredAccess unbounded = unbounded_entities;
  // A single empty filter replaces the exclusion, so the same read of everything now reaches
  // resources too.
  unbounded.filters = {ecs::AccessFilter{}};

  ecs::FilteredAccessSet set;
  set.accesses = {unbounded_entities, resource_read(other)};
  EXPECT_EQ(classify_keyboard_access(set, deps, marker, {}), KeyboardAccess::None);
  // The same two accesses in both orders: the key read first gives Consumer, the unbounded one
  // first gives Unbounded.
  set.accesses = {resource_read(keys), unbounded};
  EXPECT_EQ(classify_keyboard_access(set, deps, marker, {}), KeyboardAccess::Consumer);
  set.accesses = {unbounded, resource_read(keys)};
  EXPECT_EQ(classify_keyboard_access(set, deps, marker, {}), KeyboardAccess::Unbounded);
  set.accesses = {resource_read(keys)};
  // The last argument lists ignored types. The sole key resource is on it, so the read no longer
  // counts.
  EXPECT_EQ(classify_keyboard_access(set, deps, marker, {deps.resources[0].second}), KeyboardAccess::None);
}

}  // namespace
}  // namespace event_loop_bridge::state
