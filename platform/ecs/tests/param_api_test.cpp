/*
 * Exercises the ways systems and plain code obtain their parameters: queries taken straight from
 * the world, populated queries, bundles, system states and one-shot inputs, followed by child
 * insertion and schedule configs. Each test builds its own World, so entities and resources are
 * not shared between tests. The systems are plain functions that cannot capture, so several report
 * through namespace-level pointers or a counter. A test must set these before running such a
 * system, and the pointers refer to a local vector that lives only as long as that test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"

namespace {

using V = std::vector<ecs::Entity>;

struct A {
  int v = 0;
};
struct B {};
struct Total {
  int v = 0;
};

int errors_seen = 0;
void count_errors(const ecs::Error&, const ecs::ErrorContext&) { ++errors_seen; }

// ------------------------------------------------------------ world queries

TEST(WorldQuery, IteratesInOneCallWithTheWorldsTicks) {
  ecs::World w;
  const ecs::Entity plain = w.spawn(A{1});
  const ecs::Entity marked = w.spawn(A{2}, B{});
  int sum = 0;
  for (const A& a : w.query<const A&>()) sum += a.v;
  EXPECT_EQ(sum, 3);

  // Changes are judged as for get_ref: since the last clear_trackers.
  w.clear_trackers();
  // The spawn and the write that follow get a later tick than the clear, which is what lets them
  // count as changes.
  w.increment_change_tick();  // as a system run would
  w.spawn(A{5}, Total{});     // an archetype made after the first call
  // Only the entity with B matches, so its value goes from 2 to 10 while the plain one keeps 1 and
  // its old tick.
  w.query<ecs::Mut<A>, ecs::With<B>>().for_each([](ecs::Mut<A> a) { a->v = 10; });
  // Added finds just the new spawn. Changed finds that spawn as well, since adding a component
  // also counts as changing it, plus the entity written above.
  EXPECT_EQ((w.query<ecs::Entity, ecs::Added<A>>().count()), 1u);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u) << "the spawn and the write through the query";
  for (auto [e, a] : w.query<ecs::Entity, ecs::Ref<A>>()) {
    EXPECT_EQ(a.is_changed(), w.get_ref<A>(e).is_changed());
  }
  EXPECT_FALSE(w.get_ref<A>(plain).is_changed());
  EXPECT_TRUE(w.get_ref<A>(marked).is_changed());
  sum = 0;
  w.query<const A&>().for_each([&](const A& a) { sum += a.v; });
  // 1 untouched, 10 written through the query and 5 from the late spawn.
  EXPECT_EQ(sum, 16);
}

// ------------------------------------------------------------------ get_many

TEST(Query, GetManyFetchesSeveralOrNamesTheFault) {
  ecs::World w;
  const ecs::Entity a = w.spawn(A{1});
  const ecs::Entity b = w.spawn(A{2});
  const ecs::Entity plain = w.spawn(B{});
  const ecs::Entity gone = w.spawn(A{3});
  w.despawn(gone);

  // Results come back in argument order, not spawn order: b is asked for first, so 2 precedes 1.
  auto both = w.query<const A&>().get_many(b, a);
  ASSERT_TRUE(both);
  auto [first, second] = *both;
  EXPECT_EQ(first.v, 2);
  EXPECT_EQ(second.v, 1);
  EXPECT_TRUE(w.query<const A&>().get_many(a, a)) << "reading one entity twice is allowed";

  using Kind = ecs::QueryEntityError::Kind;
  // Generic because two and three entities give different result types. An empty optional means
  // the fetch succeeded, which the loop below treats as a failure of the case.
  auto fault = [](auto r) -> std::optional<ecs::QueryEntityError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* what;
    std::optional<ecs::QueryEntityError> got;
    Kind kind;
    ecs::Entity entity;
  };
  // The faulty entity stands second in the first case and first in the next, and the repeated one
  // has another between its two uses, so the reported entity cannot simply be the first argument
  // or a neighbour.
  const Case cases[] = {
      {"missing", fault(w.query<ecs::Mut<A>>().get_many(a, gone)), Kind::NoSuchEntity, gone},
      {"not matched", fault(w.query<ecs::Mut<A>>().get_many(plain, a)), Kind::QueryDoesNotMatch, plain},
      {"repeated write", fault(w.query<ecs::Mut<A>>().get_many(b, a, b)), Kind::AliasedMutability, b},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.what;
    EXPECT_EQ(*c.got, (ecs::QueryEntityError{c.kind, c.entity})) << c.what;
  }

  w.clear_trackers();
  w.increment_change_tick();
  auto muts = w.query<ecs::Mut<A>>().get_many(a, b);
  ASSERT_TRUE(muts);
  // Both handles are held at once and written through in turn. This is why a repeated entity is
  // refused for writes though allowed for reads.
  std::get<0>(*muts)->v = 7;
  std::get<1>(*muts)->v = 8;
  EXPECT_EQ(w.get<A>(a)->v, 7);
  EXPECT_EQ((w.query<ecs::Entity, ecs::Changed<A>>().count()), 2u);
}

// ----------------------------------------------------------------- Populated

void sum_populated(ecs::Populated<const A&> q, ecs::ResMut<Total> t) {
  for (const A& a : q) t->v += a.v;
}
// Adds 100 when the query has matches and 1 when it has none, so the total shows which way the
// option went.
void sum_optional(ecs::Option<ecs::Populated<const A&>> q, ecs::ResMut<Total> t) {
  t->v += q ? 100 : 1;
}

TEST(System, PopulatedSkipsSilentlyWithoutMatches) {
  ecs::World w;
  w.insert_resource(Total{});
  // Routes reported errors to the counter, so that a skip which did report would be noticed. The
  // counter outlives a single test and is therefore reset next.
  w.insert_resource(ecs::FallbackErrorHandler{&count_errors});
  errors_seen = 0;
  auto populated = ecs::make_system<&sum_populated>();
  auto optional = ecs::make_system<&sum_optional>();
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  // Taken after one skip and compared after another. Were a skip to move last_run, changes made in
  // between could be missed by the next real run.
  const ecs::Tick kept = populated->last_run();
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr)) << "an optional Populated accepts none";
  EXPECT_EQ(w.resource<Total>().v, 1);
  EXPECT_FALSE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_EQ(populated->last_run(), kept) << "a skip keeps last_run";
  EXPECT_EQ(errors_seen, 0) << "the skip is silent";

  w.spawn(A{5});
  w.spawn(A{6});
  EXPECT_TRUE(ecs::run_system_once(*populated, w, nullptr, nullptr));
  EXPECT_TRUE(ecs::run_system_once(*optional, w, nullptr, nullptr));
  // 1 from the earlier empty run, 11 from the entities 5 and 6, and 100 from the optional query
  // now that it has matches.
  EXPECT_EQ(w.resource<Total>().v, 1 + 11 + 100);
}

// ----------------------------------------------------------- parameter bundles

struct Tally {
  ecs::Res<Total> total;
  ecs::Query<const A&> values;
  ecs::Local<int> calls;
  // The macro is given the members by name; a system can then take the whole struct as one
  // parameter.
  ECS_PARAM_BUNDLE(total, values, calls)
};

std::vector<int>* seen = nullptr;
void tally(Tally t) {
  ++*t.calls;
  int sum = 0;
  for (const A& a : t.values) sum += a.v;
  // One number carries all three members: the first call with total 3 and values 4 and 5 gives
  // 1000 + 300 + 9 = 1309, and the second gives 2309 because only the call count has moved.
  seen->push_back(*t.calls * 1000 + t.total->v * 100 + sum);
}

struct Writer {
  ecs::Query<ecs::Mut<A>> values;
  ECS_PARAM_BUNDLE(values)
};
// Writes A through the bundle and reads it through the second parameter. The body is empty because
// initialize already rejects the pair, before any run.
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

  // The missing resource belongs to a bundle member, yet the whole system is held back and the run
  // returns false.
  w.remove_resource<Total>();
  EXPECT_FALSE(ecs::run_system_once(*sys, w, nullptr, nullptr)) << "members validate";

  ecs::World other;
  auto bad = ecs::make_system<&conflicting_bundle>();
  EXPECT_THROW(bad->initialize(other), base::Panic) << "members' access counts for conflicts";
}

// --------------------------------------------------------------- SystemState

void touch_all(ecs::Query<ecs::Mut<A>> q) {
  for (auto a : q) a->v += 1;
}

TEST(SystemState, FetchesOutsideASchedulingRunAndAppliesItsCommands) {
  ecs::World w;
  w.spawn(A{1});
  ecs::SystemState<ecs::Query<ecs::Entity, ecs::Changed<A>>, ecs::Commands> state(w);
  {
    // The inner scope ends the use of the fetched query and commands before apply changes the
    // world.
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
  // Both entities were written by the system, the original and the one spawned through commands.
  // This get also moves the state's last run forward, so the next one finds nothing.
  EXPECT_EQ(std::get<0>(state.get(w)).count(), 2u);
  EXPECT_TRUE(std::get<0>(state.get(w)).is_empty());

  ecs::World other;
  QUON_EXPECT_PANIC(state.get(other), "system state used with a world other than its own");
  QUON_EXPECT_PANIC(state.apply(other), "system state used with a world other than its own");
}

TEST(SystemState, InvalidParametersStop) {
  ecs::World w;
  ecs::SystemState<ecs::Res<Total>> state(w);
  // Caught by hand so that the message can be searched for the part naming the cause.
  try {
    state.get(w);
    ADD_FAILURE() << "no stop for a missing resource";
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("cannot fetch its parameters: Resource does not exist"), std::string::npos)
        << p.what();
  }
  // The failed get leaves the state usable: once the resource exists, the same object fetches it.
  w.insert_resource(Total{4});
  EXPECT_EQ(std::get<0>(state.get(w))->v, 4);
}

// ---------------------------------------------------------- one-shot members

int doubled(ecs::In<int> in) { return *in * 2; }
std::vector<int>* recorded = nullptr;
// The Local belongs to the system instance, so the hundreds show whether successive runs shared
// one.
void record(ecs::In<int> in, ecs::Local<int> runs) {
  ++*runs;
  recorded->push_back(*runs * 100 + *in);
}

TEST(OneShot, MemberForms) {
  ecs::World w;
  auto id = w.register_system<&doubled>();
  auto r = w.run_system_with(id, 21);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_TRUE(w.unregister_system(id));
  // An id stops working once its system is unregistered; the run reports failure through its
  // result.
  EXPECT_FALSE(w.run_system_with(id, 1));

  std::vector<int> log;
  recorded = &log;
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  cmds.run_system_cached_with<&record>(5);
  cmds.run_system_cached_with<&record>(6);
  EXPECT_TRUE(log.empty()) << "deferred";
  q.apply(w);
  // The direct run continues the count of the two queued ones, so it records 307 and not 107: both
  // routes reach the same cached instance.
  EXPECT_TRUE(w.run_system_cached_with<&record>(7));
  EXPECT_EQ(log, (std::vector<int>{105, 206, 307})) << "one cached instance, its state kept";
}

// ------------------------------------------------------------ insert_child

V children_of(ecs::World& w, ecs::Entity p) {
  const ecs::Children* c = w.get<ecs::Children>(p);
  return c ? c->collection() : V{};
}

TEST(Relationship, InsertChildAtIndex) {
  ecs::World w;
  const ecs::Entity p = w.spawn_empty();
  const ecs::Entity other = w.spawn_empty();
  const ecs::Entity a = w.spawn(ecs::ChildOf(p));
  const ecs::Entity b = w.spawn(ecs::ChildOf(p));
  const ecs::Entity c = w.spawn_empty();
  const ecs::Entity d = w.spawn(ecs::ChildOf(other));
  const ecs::Entity lone = w.spawn_empty();
  const ecs::Entity first = w.spawn_empty();

  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  struct Step {
    const char* what;
    ecs::Entity parent;
    size_t index;
    ecs::Entity child;
    V expected;
  };
  // The steps build on each other, so their order matters. After the first, p holds a, c, b;
  // moving b to 0 gives b, a, c; index 99 exceeds the size 3, so d goes last.
  const Step steps[] = {
      {"a new child in the middle", p, 1, c, V{a, c, b}},
      {"an existing child moves", p, 0, b, V{b, a, c}},
      {"past the end appends", p, 99, d, V{b, a, c, d}},
      {"a parent without children", lone, 3, first, V{first}},
  };
  for (const auto& s : steps) {
    cmds.entity(s.parent).insert_child(s.index, s.child);
    // Insertion is deferred, so the queue is applied before each step's result is read.
    q.apply(w);
    EXPECT_EQ(children_of(w, s.parent), s.expected) << s.what;
    ASSERT_TRUE(w.has<ecs::ChildOf>(s.child)) << s.what;
    EXPECT_EQ(w.get<ecs::ChildOf>(s.child)->parent, s.parent) << s.what;
  }
  EXPECT_FALSE(w.has<ecs::Children>(other)) << "d left its old parent, which had no other child";

  // The bookkeeping still follows the links.
  w.remove<ecs::ChildOf>(a);
  EXPECT_EQ(children_of(w, p), (V{b, c, d}));
  // Despawning the parent takes its remaining children along. Entity a survives because its link
  // was removed first.
  w.despawn(p);
  EXPECT_FALSE(w.contains(b) || w.contains(c) || w.contains(d));
  EXPECT_TRUE(w.contains(a));
}

// ------------------------------------------------------------------- configs

ECS_LABEL_ENUM(Step, One, Two, Three)
std::vector<std::string>* journal = nullptr;
void last() { journal->push_back("last"); }
void one() { journal->push_back("one"); }
void two() { journal->push_back("two"); }
void three() { journal->push_back("three"); }

TEST(Schedule, ConfigBuiltInALoop) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Loop"});
  ecs::Configs c = ecs::system<&last>();
  // Each call consumes the config and returns the extended one, so it is assigned back and the
  // three constraints add up. The sets can be named here before any system has joined them.
  for (Step step : {Step::One, Step::Two, Step::Three}) c = std::move(c).after(step);
  s.add_systems(std::move(c));
  s.add_systems(ecs::system<&one>().in_set(Step::One));
  s.add_systems(ecs::system<&two>().in_set(Step::Two));
  s.add_systems(ecs::system<&three>().in_set(Step::Three));
  s.run(w);
  ASSERT_EQ(log.size(), 4u);
  // Only the final position is checked, because the other three have no order among themselves.
  EXPECT_EQ(log.back(), "last");
}

}  // namespace
