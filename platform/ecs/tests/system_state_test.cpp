#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"

namespace {

struct A {
  int v = 0;
};
struct B {};
struct Total {
  int v = 0;
};

void touch_all(ecs::Query<ecs::Mut<A>> q) {
  for (auto a : q) a->v += 1;
}

TEST(SystemState, FetchesOutsideASchedulingRunAndAppliesItsCommands) {
  ecs::World w;
  w.spawn(A{1});
  ecs::SystemState<ecs::Query<ecs::Entity, ecs::Changed<A>>, ecs::Commands> state(w);
  {
    auto [changed, commands] = state.get(w);
    EXPECT_EQ(changed.count(), 1u) << "the first get sees everything";
    commands.spawn(A{2});
  }
  EXPECT_EQ(w.query<const A&>().count(), 1u) << "commands wait for apply";
  state.apply(w);
  EXPECT_EQ(w.query<const A&>().count(), 2u);
  EXPECT_EQ(state.last_run(), w.change_tick());

  // As for a system: its own commands are not changes to it, a system's
  // writes since the previous get are, once.
  EXPECT_TRUE(std::get<0>(state.get(w)).is_empty());
  auto touch = ecs::make_system<&touch_all>();
  ecs::run_system_once(*touch, w, nullptr, nullptr);
  EXPECT_EQ(std::get<0>(state.get(w)).count(), 2u);
  EXPECT_TRUE(std::get<0>(state.get(w)).is_empty());

  ecs::World other;
  QUON_EXPECT_PANIC(state.get(other), "system state used with a world other than its own");
  QUON_EXPECT_PANIC(state.apply(other), "system state used with a world other than its own");
}

TEST(SystemState, InvalidParametersStop) {
  ecs::World w;
  ecs::SystemState<ecs::Res<Total>> state(w);
  try {
    state.get(w);
    ADD_FAILURE() << "no stop for a missing resource";
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("cannot fetch its parameters: Resource does not exist"), std::string::npos)
        << p.what();
  }
  w.insert_resource(Total{4});
  EXPECT_EQ(std::get<0>(state.get(w))->v, 4);
}

struct Tally {
  ecs::Res<Total> total;
  ecs::Query<const A&> values;
  ecs::Local<int> calls;
  ECS_PARAM_BUNDLE(total, values, calls)
};

std::vector<int>* seen = nullptr;
void tally(Tally t) {
  ++*t.calls;
  int sum = 0;
  for (const A& a : t.values) sum += a.v;
  seen->push_back(*t.calls * 1000 + t.total->v * 100 + sum);
}

struct Writer {
  ecs::Query<ecs::Mut<A>> values;
  ECS_PARAM_BUNDLE(values)
};
void conflicting_bundle(Writer, ecs::Query<const A&>) {}

TEST(System, DeclaredBundleIsOneParameter) {
  std::vector<int> log;
  seen = &log;
  ecs::World w;
  w.insert_resource(Total{3});
  w.spawn(A{4});
  w.spawn(A{5});
  auto sys = ecs::make_system<&tally>();
  EXPECT_TRUE(ecs::run_system_once(*sys, w, nullptr, nullptr));
  EXPECT_TRUE(ecs::run_system_once(*sys, w, nullptr, nullptr));
  EXPECT_EQ(log, (std::vector<int>{1309, 2309})) << "members fetched by name; the Local keeps its state";

  w.remove_resource<Total>();
  EXPECT_FALSE(ecs::run_system_once(*sys, w, nullptr, nullptr)) << "members validate";

  ecs::World other;
  auto bad = ecs::make_system<&conflicting_bundle>();
  EXPECT_THROW(bad->initialize(other), base::Panic) << "members' access counts for conflicts";
}

}  // namespace
