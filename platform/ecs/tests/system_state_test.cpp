/*
 * Runs systems and system parameters one at a time against a hand-built world, with no app or
 * schedule, and checks what they fetch, when they refuse to run and which changes they see. The
 * systems are plain functions, so they report through namespace-level pointers that a test aims at
 * a local log before the first run. Log entries often pack several facts into one integer, such as
 * a value and whether it had changed. Change detection compares ticks, so tests that depend on it
 * control when the world's tick moves between writes and runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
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
  // The state is tied to the world it is built with; the end of the test passes another world to
  // get and apply and expects a panic from both.
  ecs::SystemState<ecs::Query<ecs::Entity, ecs::Changed<A>>, ecs::Commands> state(w);
  {
    auto [changed, commands] = state.get(w);
    EXPECT_EQ(changed.count(), 1u) << "the first get sees everything";
    commands.spawn(A{2});
  }
  EXPECT_EQ(w.query<const A&>().count(), 1u) << "commands wait for apply";
  state.apply(w);
  EXPECT_EQ(w.query<const A&>().count(), 2u);
  // After apply the last run stands at the world's current tick, so the A that the commands
  // spawned is not newer than it and the next get reports no change.
  EXPECT_EQ(state.last_run(), w.change_tick());

  // As for a system: its own commands are not changes to it, a system's
  // writes since the previous get are, once.
  EXPECT_TRUE(std::get<0>(state.get(w)).is_empty());
  auto touch = ecs::make_system<&touch_all>();
  ecs::run_system_once(*touch, w, nullptr, nullptr);
  // touch_all wrote to both entities, the original and the one spawned by the commands. This get
  // also moves the last run forward, which is why the following one is empty.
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
  // The same state is used again, so a get that failed must not stop a later one from succeeding.
  EXPECT_EQ(std::get<0>(state.get(w))->v, 4);
}

// The macro names the members to fetch, letting a system take the whole struct as a single
// parameter.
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
  // The digits keep the facts apart while the sum stays below 100 and the total below 10: first
  // call, total 3, values 4 and 5 give 1000 + 300 + 9 = 1309.
  seen->push_back(*t.calls * 1000 + t.total->v * 100 + sum);
}

struct Writer {
  ecs::Query<ecs::Mut<A>> values;
  ECS_PARAM_BUNDLE(values)
};
// The body is empty because only initialize is called. Mutable access to A inside the bundle has
// to clash with the read-only query beside it.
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

// A value that must stay on the world's thread.
struct Handle {
  int v = 0;
};

struct NonSendLog {
  std::vector<std::string> errors;
  std::vector<int> reads;  // v * 10, + 1 when changed since the reader's last run
};
NonSendLog* non_send_log = nullptr;

void record_non_send_error(const ecs::Error& e, const ecs::ErrorContext&) {
  non_send_log->errors.push_back(e.message);
}
void read_handle(ecs::NonSend<Handle> h) { non_send_log->reads.push_back(h->v * 10 + (h.is_changed() ? 1 : 0)); }
void bump_handle(ecs::NonSendMut<Handle> h) { h->v += 1; }

// A reader of a non-send value keeps where the value lives between runs;
// whatever happens to the value in between, the next run sees the world as
// it is now, with the same errors as a lookup by type would give.
TEST(NonSendParam, KeptPlaceFollowsEveryChangeOfTheValue) {
  const std::string missing = "Resource does not exist: " + std::string(ecs::TypeId::of<Handle>().name());
  struct Case {
    const char* name;
    bool before;                       // a value exists before the first run
    std::function<void(ecs::World&)> between;  // after the first run
    bool runs;                         // the second run
    // Expected log entry of the second run, ignored when that run is skipped.
    int read;
  };
  const std::vector<Case> cases = {
      {"inserted after the first run", false, [](ecs::World& w) { w.insert_non_send(Handle{3}); }, true, 31},
      {"removed", true, [](ecs::World& w) { EXPECT_TRUE(w.remove_non_send<Handle>()); }, false, 0},
      {"replaced by another value", true, [](ecs::World& w) { w.insert_non_send(Handle{5}); }, true, 51},
      {"removed and inserted again", true,
       [](ecs::World& w) {
         EXPECT_TRUE(w.remove_non_send<Handle>());
         w.insert_non_send(Handle{7});
       },
       true, 71},
      {"written by a system", true,
       [](ecs::World& w) {
         auto bump = ecs::make_system<&bump_handle>();
         EXPECT_TRUE(ecs::run_system_once(*bump, w, nullptr, nullptr));
       },
       true, 21},
      {"world cleared", true,
       [](ecs::World& w) {
         w.clear_all();
         // The error handler is itself a resource, so it is inserted again after the clear for the
         // second run's skip to reach the log.
         w.insert_resource(ecs::FallbackErrorHandler{&record_non_send_error});
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NonSendLog log;
    non_send_log = &log;
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&record_non_send_error});
    if (c.before) w.insert_non_send(Handle{1});
    auto reader = ecs::make_system<&read_handle>();
    EXPECT_EQ(ecs::run_system_once(*reader, w, nullptr, nullptr), c.before);
    // The tick moves both before and after the step in between, placing a change made there after
    // the reader's first run and before its second.
    w.increment_change_tick();
    c.between(w);
    w.increment_change_tick();
    EXPECT_EQ(ecs::run_system_once(*reader, w, nullptr, nullptr), c.runs);

    std::vector<int> reads;
    // Handle{1} is new to the reader on its first run: 1 * 10 + 1.
    if (c.before) reads.push_back(11);
    if (c.runs) reads.push_back(c.read);
    EXPECT_EQ(log.reads, reads);
    // One error is expected for each run that found no value. A value removed after the first run
    // gives 0 + 1 = 1, a replaced one gives 0.
    const size_t skips = (c.before ? 0 : 1) + (c.runs ? 0 : 1);
    EXPECT_EQ(log.errors, std::vector<std::string>(skips, missing));
  }
}

// A value whose construction fails leaves the world without it: readers
// are skipped as for a missing value, and removing it finds nothing.
struct Fragile {
  static inline bool fail = false;
  int v = 0;
  explicit Fragile(int value) : v(value) {}
  // Only the move can throw, so building the temporary succeeds and the failure strikes while the
  // world takes the value in.
  Fragile(Fragile&& other) : v(other.v) {
    if (fail) throw std::runtime_error("no room");
  }
  Fragile& operator=(Fragile&&) = default;
};
void read_fragile(ecs::NonSend<Fragile> f) { non_send_log->reads.push_back(f->v); }

TEST(NonSendParam, AValueThatFailsToBuildIsNotThere) {
  NonSendLog log;
  non_send_log = &log;
  ecs::World w;
  w.insert_resource(ecs::FallbackErrorHandler{&record_non_send_error});
  auto reader = ecs::make_system<&read_fragile>();
  Fragile::fail = true;
  EXPECT_THROW(w.insert_non_send(Fragile{4}), std::runtime_error);
  // The flag is static and the later insert moves a Fragile too, so it has to be off again by
  // then.
  Fragile::fail = false;
  EXPECT_EQ(w.get_non_send<Fragile>(), nullptr);
  EXPECT_FALSE(ecs::run_system_once(*reader, w, nullptr, nullptr)) << "a reader of the failed value ran";
  EXPECT_FALSE(w.remove_non_send<Fragile>().has_value());
  w.insert_non_send(Fragile{6});
  EXPECT_TRUE(ecs::run_system_once(*reader, w, nullptr, nullptr));
  EXPECT_EQ(log.reads, std::vector<int>{6});
  EXPECT_EQ(log.errors.size(), 1u);
}

// Each world's reader sees its own world's value.
TEST(NonSendParam, ReadersInTwoWorldsKeepTheirOwnPlaces) {
  NonSendLog log;
  non_send_log = &log;
  ecs::World a;
  ecs::World b;
  a.insert_non_send(Handle{3});
  b.insert_non_send(Handle{8});
  auto in_a = ecs::make_system<&read_handle>();
  auto in_b = ecs::make_system<&read_handle>();
  // Both systems share one function but run in turn on separate worlds. The first round sees new
  // values (31, 81), the second unchanged ones (30, 80).
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ecs::run_system_once(*in_a, a, nullptr, nullptr));
    EXPECT_TRUE(ecs::run_system_once(*in_b, b, nullptr, nullptr));
  }
  EXPECT_EQ(log.reads, (std::vector<int>{31, 81, 30, 80}));
}

struct Note {
  int v = 0;
};
std::vector<int>* optional_seen = nullptr;
// -1 for an empty option; a Total read as v, changed since the last run + 1000.
void read_optional_total(ecs::Option<ecs::Res<Total>> t) {
  optional_seen->push_back(t ? (*t)->v + ((*t).is_changed() ? 1000 : 0) : -1);
}
void bump_optional_total(ecs::Option<ecs::ResMut<Total>> t) {
  if (t) (*t)->v += 1;
}
// A missing store logs -1, whereas a store with nothing unread logs nothing.
void read_optional_notes(ecs::Option<ecs::MessageReader<Note>> r) {
  if (!r) {
    optional_seen->push_back(-1);
    return;
  }
  r->for_each([](const Note& n) { optional_seen->push_back(n.v); });
}

// An optional resource parameter holds the resource exactly when it exists,
// run after run, and a run that found it missing leaves nothing behind.
TEST(OptionParam, HoldsTheResourceExactlyWhileItExists) {
  std::vector<int> seen;
  optional_seen = &seen;
  ecs::World w;
  auto read = ecs::make_system<&read_optional_total>();
  auto bump = ecs::make_system<&bump_optional_total>();
  // The run must succeed even without a Total, since an empty option is a valid parameter and does
  // not cause a skip.
  auto run = [&](ecs::System& s) {
    w.increment_change_tick();
    EXPECT_TRUE(ecs::run_system_once(s, w, nullptr, nullptr));
  };
  run(*read);
  run(*bump);
  w.insert_resource(Total{4});
  run(*read);
  run(*read);
  run(*bump);
  run(*read);
  w.remove_resource<Total>();
  run(*bump);
  run(*read);
  // Moves the tick past the read that has just run, so the new value counts as changed: 7 + 1000.
  w.increment_change_tick();
  w.insert_resource(Total{7});
  run(*read);
  EXPECT_EQ(seen, (std::vector<int>{-1, 1004, 4, 1005, -1, 1007}));
}

TEST(OptionParam, AMessageReaderMissingAtFirstReadsEverythingOnceItsStoreExists) {
  std::vector<int> seen;
  optional_seen = &seen;
  ecs::World w;
  auto read = ecs::make_system<&read_optional_notes>();
  EXPECT_TRUE(ecs::run_system_once(*read, w, nullptr, nullptr));
  // The messages are written before the store enters the world, so the reader's earlier run
  // without a store must not make it skip them. After reading 1 and 2 it keeps its position and
  // next reads only 3.
  ecs::Messages<Note> store;
  store.write(Note{1});
  store.write(Note{2});
  w.insert_resource(std::move(store));
  EXPECT_TRUE(ecs::run_system_once(*read, w, nullptr, nullptr));
  w.resource_mut<ecs::Messages<Note>>()->write(Note{3});
  EXPECT_TRUE(ecs::run_system_once(*read, w, nullptr, nullptr));
  w.remove_resource<ecs::Messages<Note>>();
  EXPECT_TRUE(ecs::run_system_once(*read, w, nullptr, nullptr));
  EXPECT_EQ(seen, (std::vector<int>{-1, 1, 2, 3, -1}));
}

}  // namespace
