/*
 * Checks that a system guarded by an input-change condition runs once at first and then only after
 * something it reads has changed. The fixture puts the guarded system into a schedule under the
 * executor named by the test parameter, and a counter held as a world resource tells whether a
 * given update ran it. Tests change the world between updates, so each expectation depends on the
 * updates before it.
 */
#include "ecs/inputs_changed.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ecs/app/app.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct Tracked {
  // Opts this component into column change tracking; the tests expect a write to it to wake the
  // system just as a write to the plain A does.
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};
struct Knob {
  int v = 0;
};
struct Gate {
  bool open = true;
};
struct Runs {
  int n = 0;
};

// Reads A (writing it back, marked), Tracked and Knob; counts its runs.
void follow(ecs::Query<ecs::Mut<A>> as, ecs::Query<const Tracked&> tracked, ecs::Res<Knob> knob,
            ecs::ResMut<Runs> runs) {
  // Adding 0 keeps the value, but the mutable access still counts as a write, so each run touches
  // one of the system's own inputs.
  for (auto a : as) a->v += 0;
  (void)tracked;
  (void)knob;
  // Counted outside the loop, so a run adds exactly one however many rows hold A, even none.
  ++runs->n;
}
bool gate_open(ecs::Res<Gate> g) { return g->open; }

enum class Exec { Single, Multi };

class InputsChangedTest : public ::testing::TestWithParam<Exec> {
 protected:
  void SetUp() override {
    w_.init_resource<ecs::Schedules>();
    w_.insert_resource(Knob{});
    w_.insert_resource(Gate{});
    w_.insert_resource(Runs{});
    e_ = w_.spawn(A{1}, B{1}, Tracked{});
    if (GetParam() == Exec::Single) schedule_.set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
    else schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
    schedule_.add_systems(ecs::system_if_inputs_changed<&follow>().run_if<&gate_open>());
  }
  // Runs the schedule once; true when `follow` ran.
  bool ran() {
    // Copied as a number before the run, because the run changes the resource itself.
    const int before = w_.resource<Runs>().n;
    schedule_.run(w_);
    // Cleared after the run, not before it, so that changes made since the previous call are still
    // there to be judged.
    w_.clear_trackers();
    return w_.resource<Runs>().n != before;
  }
  ecs::World w_;
  ecs::Schedule schedule_{ecs::ScheduleLabel{"Guarded"}};
  ecs::Entity e_;
};

TEST_P(InputsChangedTest, RunsFirstThenOnlyAfterAChangeToWhatItReads) {
  EXPECT_TRUE(ran());
  EXPECT_FALSE(ran()) << "its own write of A must not wake it";
  EXPECT_FALSE(ran());

  struct Case {
    const char* what;
    std::function<void(ecs::World&, ecs::Entity)> poke;
    bool wakes;
  };
  // Order matters: the cases share one world and entity, so A must be lost before it is gained,
  // and the despawn must follow each case that uses the entity.
  const Case cases[] = {
      {"a row of A written", [](ecs::World& w, ecs::Entity e) { w.get_mut<A>(e)->v = 5; }, true},
      {"a summarised column written", [](ecs::World& w, ecs::Entity e) { w.get_mut<Tracked>(e)->v = 2; }, true},
      {"a read resource written", [](ecs::World& w, ecs::Entity) { w.resource_mut<Knob>()->v = 3; }, true},
      {"an entity with A spawned", [](ecs::World& w, ecs::Entity) { w.spawn(A{}); }, true},
      {"an entity losing A", [](ecs::World& w, ecs::Entity e) { w.remove<A>(e); }, true},
      {"an entity gaining A", [](ecs::World& w, ecs::Entity e) { w.insert(e, A{}); }, true},
      {"an entity with A despawned", [](ecs::World& w, ecs::Entity e) { w.despawn(e); }, true},
      {"an unread component written", [](ecs::World& w, ecs::Entity) { w.spawn(B{}); }, false},
  };
  for (const Case& c : cases) {
    c.poke(w_, e_);
    EXPECT_EQ(ran(), c.wakes) << c.what;
    EXPECT_FALSE(ran()) << c.what << ": once only";
  }
}

TEST_P(InputsChangedTest, AChangeSeenWhileAnotherConditionHoldsItBackStaysPending) {
  EXPECT_TRUE(ran());
  w_.resource_mut<Gate>()->open = false;
  // Written while the gate is shut; the two held-back updates below must not use this change up.
  w_.get_mut<A>(e_)->v = 7;
  EXPECT_FALSE(ran());
  EXPECT_FALSE(ran());
  w_.resource_mut<Gate>()->open = true;
  EXPECT_TRUE(ran()) << "the write of A made while the gate was shut";
  EXPECT_FALSE(ran());
}

// With an `Always` condition: every update while it holds, otherwise only
// after a change, including one made while it held (judged against the
// system's last run, which those runs moved on).
struct Callback {};
// Takes the resource as an Option because Callback is absent for part of the test; its mere
// presence makes the condition true.
bool callback_installed(ecs::Option<ecs::Res<Callback>> c) { return c.has_value(); }

TEST_P(InputsChangedTest, AnAlwaysConditionRunsItInEveryUpdateWhileItHolds) {
  ecs::Schedule or_always{ecs::ScheduleLabel{"GuardedOrAlways"}};
  if (GetParam() == Exec::Single) or_always.set_executor(std::make_unique<ecs::SingleThreadedExecutor>());
  else or_always.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  or_always.add_systems(ecs::system_if_inputs_changed_or<&follow, &callback_installed>());
  // Same measurement as ran(), but on the local schedule. Over this test the counter goes 1, 1, 2,
  // 3, 3, 4, 4.
  auto runs = [&] {
    const int before = w_.resource<Runs>().n;
    or_always.run(w_);
    w_.clear_trackers();
    return w_.resource<Runs>().n != before;
  };
  EXPECT_TRUE(runs());
  EXPECT_FALSE(runs()) << "nothing changed";
  w_.insert_resource(Callback{});
  EXPECT_TRUE(runs());
  EXPECT_TRUE(runs()) << "the callback is installed";
  w_.remove_resource<Callback>();
  EXPECT_FALSE(runs()) << "the callback is gone and nothing changed";
  w_.get_mut<Tracked>(e_)->v = 4;
  EXPECT_TRUE(runs()) << "a read column written";
  EXPECT_FALSE(runs());
}

INSTANTIATE_TEST_SUITE_P(Executors, InputsChangedTest, ::testing::Values(Exec::Single, Exec::Multi));

}  // namespace
