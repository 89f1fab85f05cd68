#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"

namespace {

std::vector<std::string>* journal = nullptr;
void note(const std::string& s) { journal->push_back(s); }

struct Poke : ecs::EntityEvent {
  static constexpr bool auto_propagate = true;
  std::string stop_at;
};
struct Name {
  std::string v;
};

void global_poke(ecs::On<Poke> ev, ecs::Query<const Name&> names) {
  note("global@" + names.get(ev.entity())->v);
}
void local_poke(ecs::On<Poke> ev, ecs::Query<const Name&> names) {
  const std::string here = names.get(ev.entity())->v;
  note("local@" + here + " from " + names.get(ev.original_entity())->v);
  if (here == ev.event().stop_at) ev.propagate(false);
}
void second_local(ecs::On<Poke> ev, ecs::Query<const Name&> names) {
  note("second@" + names.get(ev.entity())->v);
}

TEST(Observer, PropagationStopsAfterTheCurrentHop) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  const ecs::Entity root = w.spawn(Name{"root"});
  const ecs::Entity mid = w.spawn(Name{"mid"}, ecs::ChildOf(root));
  const ecs::Entity leaf = w.spawn(Name{"leaf"}, ecs::ChildOf(mid));
  ecs::add_observer<&global_poke>(w);
  for (ecs::Entity e : {root, mid, leaf}) ecs::observe_entity<&local_poke>(w, e);
  ecs::observe_entity<&second_local>(w, mid);

  w.trigger(Poke{{leaf}, "mid"});
  using V = std::vector<std::string>;
  EXPECT_EQ(log, (V{"global@leaf", "local@leaf from leaf", "global@mid", "local@mid from leaf", "second@mid"}));
}

TEST(Observer, EntityObserversDieWithTheirEntity) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  const ecs::Entity e = w.spawn(Name{"e"});
  const ecs::Entity obs = ecs::observe_entity<&second_local>(w, e);
  w.despawn(e);
  EXPECT_FALSE(w.contains(obs));
}

struct Other {
  int v = 0;
};
void name_inserted(ecs::On<ecs::Insert, Name> ev, ecs::Query<const Name&> names) {
  note("name inserted: " + names.get(ev.entity())->v);
}

// An observer of one component's lifecycle, watching one entity, hears only that component.
TEST(Observer, WatchingLifecycleObserverKeepsToItsComponent) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  const ecs::Entity e = w.spawn(Name{"first"});
  ecs::observe_entity<&name_inserted>(w, e);
  w.insert(e, Other{1});
  w.insert(e, Name{"second"});
  w.insert(e, Other{2});
  EXPECT_EQ(log, std::vector<std::string>{"name inserted: second"});
}

// Observers added or removed while their event runs, by an observer with
// the world itself: the walk neither runs the new ones (they take effect
// from the next trigger) nor reaches the removed one, and the list may move
// while it is walked.
struct Ping : ecs::Event {};
struct Tick : ecs::Event {};
ecs::Entity removed_observer = ecs::Entity::PLACEHOLDER;
bool add_more = false;
void on_ping_late(ecs::On<Ping>) { note("late"); }
void on_ping_second(ecs::On<Ping>) { note("second"); }
void on_ping_third(ecs::On<Ping>) { note("third"); }
void on_ping_first(ecs::On<Ping>, ecs::World& w) {
  note("first");
  if (!add_more) return;
  add_more = false;
  for (int i = 0; i < 40; ++i) ecs::add_observer<&on_ping_late>(w);
  w.despawn(removed_observer);
}

TEST(Observer, ListChangesDuringATriggerApplyFromTheNextOne) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::add_observer<&on_ping_first>(w);
  removed_observer = ecs::add_observer<&on_ping_second>(w);
  ecs::add_observer<&on_ping_third>(w);
  add_more = true;
  w.trigger(Ping{});
  EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
  log.clear();
  w.trigger(Ping{});
  std::vector<std::string> expected{"first", "third"};
  expected.insert(expected.end(), 40, "late");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(w.observers().all().size(), 42u);
}

// Once every observer of an event has run, the walk calls each of its
// event alone straight through its slot: one of those removed by an
// earlier observer of the same trigger is still passed over, and one added
// between triggers is reached from the next, after the others.
bool drop_now = false;
void on_ping_dropping(ecs::On<Ping>, ecs::World& w) {
  note("dropping");
  if (std::exchange(drop_now, false)) w.despawn(removed_observer);
}

TEST(Observer, DirectSlotsFollowRemovalsDuringAndAdditionsBetweenTriggers) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::add_observer<&on_ping_dropping>(w);
  removed_observer = ecs::add_observer<&on_ping_second>(w);
  ecs::add_observer<&on_ping_third>(w);
  using V = std::vector<std::string>;
  w.trigger(Ping{});
  EXPECT_EQ(log, (V{"dropping", "second", "third"}));
  log.clear();
  drop_now = true;
  w.trigger(Ping{});
  EXPECT_EQ(log, (V{"dropping", "third"}));
  ecs::add_observer<&on_ping_second>(w);
  for (int round = 0; round < 2; ++round) {
    log.clear();
    w.trigger(Ping{});
    EXPECT_EQ(log, (V{"dropping", "third", "second"})) << "round " << round;
  }
  journal = nullptr;
}

// Every run of an observer draws its own tick and leaves it as the
// observer's last run, on its first trigger and on later ones, whether the
// observer takes only its event or further parameters.
int tocks = 0;
void on_tick_bare(ecs::On<Tick>) { ++tocks; }
void on_tick_with_world(ecs::On<Tick>, ecs::World&) { ++tocks; }

TEST(Observer, EachRunDrawsItsOwnTickAsItsLastRun) {
  tocks = 0;
  ecs::World w;
  const ecs::Entity observers[] = {ecs::add_observer<&on_tick_bare>(w), ecs::add_observer<&on_tick_with_world>(w),
                                   ecs::add_observer<&on_tick_bare>(w)};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const ecs::Tick before = w.change_tick();
    w.trigger(Tick{});
    EXPECT_EQ(w.change_tick(), before + 3);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(w.get<ecs::ObserverState>(observers[i])->system->last_run(), before + 1 + i) << "observer " << i;
    }
  }
  EXPECT_EQ(tocks, 9);
}

// An observer's system set up in one world cannot be listed in another: the
// walk trusts every listed observer to belong to its world.
TEST(Observer, SystemSetUpInAnotherWorldIsRefusedWhenListed) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World a;
  const ecs::Entity o = ecs::add_observer<&on_ping_second>(a);
  a.trigger(Ping{});  // sets its system up in `a`
  std::optional<ecs::ObserverState> state = a.take<ecs::ObserverState>(o);
  ASSERT_TRUE(state && state->system);
  ecs::World b;
  QUON_EXPECT_PANIC(b.spawn(std::move(*state)), "system state used with a world other than its own");
  journal = nullptr;
}

// Observers that leave between triggers (despawned, their component
// removed, or the world cleared) are never run again, and the ones left
// keep their order.
TEST(Observer, RemovedObserversStopAndTheOthersKeepTheirOrder) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  const ecs::Entity a = ecs::add_observer<&on_ping_second>(w);
  const ecs::Entity b = ecs::add_observer<&on_ping_third>(w);
  ecs::add_observer<&on_ping_late>(w);
  w.despawn(a);
  w.remove<ecs::ObserverState>(b);
  w.trigger(Ping{});
  EXPECT_EQ(log, std::vector<std::string>{"late"});
  log.clear();
  w.clear_all();
  w.trigger(Ping{});
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(w.observers().all().empty());
  ecs::add_observer<&on_ping_second>(w);
  w.trigger(Ping{});
  EXPECT_EQ(log, std::vector<std::string>{"second"});
}

struct Outer : ecs::Event {};
struct Inner : ecs::Event {};
void on_outer(ecs::On<Outer>, ecs::Commands cmds) {
  note("outer");
  cmds.trigger(Inner{});
}
void on_inner(ecs::On<Inner>) { note("inner"); }

TEST(Commands, NestedEffectsApplyBeforeTheNextCommand) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::add_observer<&on_outer>(w);
  ecs::add_observer<&on_inner>(w);
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  cmds.trigger(Outer{});
  cmds.queue([](ecs::World&) { note("next"); });
  q.apply(w);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "next"}));
}

// An event that can prefetch notes when it is asked to.
struct Hinted : ecs::Event {
  int id = 0;
  void prefetch() const noexcept { note("prefetch " + std::to_string(id)); }
};
void on_hinted(ecs::On<Hinted> ev, ecs::Commands cmds) {
  note("run " + std::to_string(ev->id));
  if (ev->id == 2) cmds.trigger(Hinted{{}, 100});
}

// Queued triggers of such events are asked to prefetch once each, before
// they run, in order, whatever the queue's length against the look-ahead,
// a trigger queued while the queue applies included; plain commands between
// them keep their place.
TEST(Commands, QueuedTriggersArePrefetchedOnceBeforeTheyRun) {
  for (const int count : {0, 1, 7, 8, 9, 30}) {
    SCOPED_TRACE(count);
    std::vector<std::string> log;
    journal = &log;
    ecs::World w;
    ecs::add_observer<&on_hinted>(w);
    ecs::CommandQueue q;
    ecs::Commands cmds(q, w);
    for (int i = 0; i < count; ++i) {
      cmds.trigger(Hinted{{}, i});
      if (i == 4) cmds.queue([](ecs::World&) { note("plain"); });
    }
    q.apply(w);
    std::vector<std::string> runs, want_runs;
    for (int i = 0; i < count; ++i) {
      want_runs.push_back("run " + std::to_string(i));
      if (i == 2) want_runs.push_back("run 100");
      if (i == 4) want_runs.push_back("plain");
    }
    for (const std::string& line : log) {
      if (line.rfind("prefetch ", 0) == 0) continue;
      runs.push_back(line);
    }
    EXPECT_EQ(runs, want_runs);
    for (const std::string& run : want_runs) {
      if (run == "plain") continue;
      const std::string hint = "prefetch " + run.substr(4);
      EXPECT_EQ(std::count(log.begin(), log.end(), hint), 1) << hint;
      EXPECT_LT(std::find(log.begin(), log.end(), hint), std::find(log.begin(), log.end(), run)) << hint;
    }
  }
  journal = nullptr;
}

struct Count {
  int n = 0;
};
int bump(ecs::In<int> by, ecs::ResMut<Count> c, ecs::Commands cmds) {
  c->n += *by;
  cmds.queue([](ecs::World&) { note("one-shot command"); });
  return c.get().n;
}

TEST(OneShot, RunsWithInputAndAppliesItsCommandsFirst) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  w.init_resource<Count>();
  auto id = ecs::register_system<&bump>(w);
  auto r = ecs::run_system_with(w, id, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(log, std::vector<std::string>{"one-shot command"});
  EXPECT_EQ(*ecs::run_system_cached_with<&bump>(w, 4), 7);
  EXPECT_EQ(*ecs::run_system_cached_with<&bump>(w, 1), 8);
  EXPECT_TRUE(ecs::unregister_system(w, id));
  auto gone = ecs::run_system_with(w, id, 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ecs::RunSystemError::Kind::NotRegistered);
  w.remove_resource<Count>();
  auto invalid = ecs::run_system_cached_with<&bump>(w, 1);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ecs::RunSystemError::Kind::InvalidParams);
}

struct Reported {
  std::string message;
  ecs::Severity severity;
  std::string command;
};
std::vector<Reported>* reports = nullptr;
void keep_report(const ecs::Error& e, const ecs::ErrorContext& ctx) {
  reports->push_back({e.message, e.severity, std::string(ctx.name)});
}
ecs::Result<> refuse(ecs::In<int> v) {
  if (*v < 0) return ecs::err("negative input");
  return base::ok;
}

// A queued run that fails is reported to the world's handler as a warning.
TEST(OneShot, FailedRunCommandsAreReportedAsWarnings) {
  std::vector<Reported> got;
  reports = &got;
  ecs::World w;
  w.insert_resource(ecs::FallbackErrorHandler{&keep_report});
  const auto gone = ecs::register_system<&bump>(w);
  ASSERT_TRUE(ecs::unregister_system(w, gone));
  const auto refusing = ecs::register_system<&refuse>(w);
  ecs::CommandQueue q;
  ecs::Commands cmds(q, w);
  ecs::queue_run_system_with(cmds, gone, 1);
  ecs::queue_run_system_cached_with<&bump>(cmds, 1);  // no Count resource
  ecs::queue_run_system_with(cmds, refusing, -1);
  ecs::queue_run_system_with(cmds, refusing, 1);
  q.apply(w);
  ASSERT_EQ(got.size(), 3u);
  struct Case { const char* message; const char* command; };
  const Case cases[] = {
      {"system is not registered", "run_system_with"},
      {"Resource does not exist", "run_system_cached_with"},
      {"negative input", "run_system_with"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(got[i].message.find(cases[i].message), std::string::npos) << got[i].message;
    EXPECT_EQ(got[i].severity, ecs::Severity::Warning) << got[i].message;
    EXPECT_EQ(got[i].command, cases[i].command) << got[i].message;
  }
}

struct Shout : ecs::Event {};
struct Counter {
  int n = 0;
};
// One observer of the event alone and one with parameters, each throwing:
// their bare runs differ, and each must contain its panic.
void shout_throws(ecs::On<Shout>) { throw std::runtime_error("bare"); }
void shout_throws_with_params(ecs::On<Shout>, ecs::ResMut<Counter> c) {
  ++c->n;
  throw std::runtime_error("with params");
}
void shout_counts(ecs::On<Shout>, ecs::ResMut<Counter> c) { c->n += 10; }
void log_observer_errors(const ecs::Error& e, const ecs::ErrorContext& ctx) {
  note(std::string(ctx.name.substr(ctx.name.rfind(':') + 1)) + ": " + e.message +
       (e.severity == ecs::Severity::Panic ? " (panic)" : ""));
}

TEST(Observer, PanicsAreContainedAndTheOthersStillRun) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  w.insert_resource(Counter{});
  w.insert_resource(ecs::FallbackErrorHandler{&log_observer_errors});
  ecs::add_observer<&shout_throws>(w);
  ecs::add_observer<&shout_throws_with_params>(w);
  ecs::add_observer<&shout_counts>(w);
  w.trigger(Shout{});
  w.trigger(Shout{});
  EXPECT_EQ(log, (std::vector<std::string>{"shout_throws: Observer panicked (panic)",
                                           "shout_throws_with_params: Observer panicked (panic)",
                                           "shout_throws: Observer panicked (panic)",
                                           "shout_throws_with_params: Observer panicked (panic)"}));
  EXPECT_EQ(w.resource<Counter>().n, 22);
  journal = nullptr;

  // Without a fallback handler the default one stops the trigger.
  ecs::World stop;
  ecs::add_observer<&shout_throws>(stop);
  EXPECT_THROW(stop.trigger(Shout{}), base::Panic);
}

// An observer whose parameters are resources runs without a separate
// validation: each resource is fetched once per run. One that is missing
// must still skip the run, be reported and leave the observer's last run
// alone, on the first run (which sets the observer up) and on later ones
// (which call it straight from its slot); a run marks what it writes with
// its own tick. Global and entity observers take different walks.
struct Step {
  int by = 0;
};
void count_in_steps(ecs::On<Shout>, ecs::ResMut<Counter> c, ecs::Res<Step> step, ecs::Commands) { c->n += step->by; }
void count_pokes_in_steps(ecs::On<Poke>, ecs::ResMut<Counter> c, ecs::Res<Step> step) { c->n += step->by; }

TEST(Observer, AMissingResourceParameterSkipsTheRunAndIsReported) {
  for (const bool on_entity : {false, true}) {
    SCOPED_TRACE(on_entity ? "entity observer" : "global observer");
    std::vector<std::string> log;
    journal = &log;
    ecs::World w;
    w.insert_resource(Counter{});
    w.insert_resource(ecs::FallbackErrorHandler{&log_observer_errors});
    const ecs::Entity target = w.spawn(Name{"t"});
    const ecs::Entity observer =
        on_entity ? ecs::observe_entity<&count_pokes_in_steps>(w, target) : ecs::add_observer<&count_in_steps>(w);
    const auto fire = [&] { on_entity ? w.trigger(Poke{{target}, {}}) : w.trigger(Shout{}); };
    const auto last_run = [&] { return w.get<ecs::ObserverState>(observer)->system->last_run(); };

    fire();  // sets the observer up
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("count_"), std::string::npos) << log[0];
    const ecs::Tick set_up = last_run();
    EXPECT_NE(set_up, w.change_tick()) << "a skipped run keeps the last run";
    fire();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(last_run(), set_up);

    w.insert_resource(Step{5});
    fire();
    fire();
    EXPECT_EQ(w.resource<Counter>().n, 10);
    const ecs::Tick ran = last_run();
    EXPECT_EQ(w.resource_mut<Counter>().last_changed(), ran) << "written at the run's own tick";

    w.remove_resource<Step>();
    fire();
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(last_run(), ran);
    EXPECT_EQ(w.resource<Counter>().n, 10);
    journal = nullptr;
  }
}

// A Single among an observer's parameters: with exactly one match the run
// sees it; with none or several the run is skipped silently, keeping the
// last run; a missing resource beside it is reported only when the Single
// itself would not skip first (parameters validate in order).
struct Marked {
  int v = 0;
};
void single_marked(ecs::On<Shout>, ecs::Single<ecs::Entity, const Marked&> one, ecs::ResMut<Counter> c) {
  c->n += std::get<1>(*one).v;
}
void single_then_step(ecs::On<Shout>, ecs::Single<ecs::Entity, const Marked&> one, ecs::Res<Step> step) {
  note("ran " + std::to_string(std::get<1>(*one).v + step->by));
}

TEST(Observer, SingleParameterRunsOnExactlyOneMatch) {
  struct Case {
    int matches;
    int counted;  // by two triggers
  };
  for (const Case c : {Case{0, 0}, Case{1, 2 * 3}, Case{2, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.matches << " matches");
    std::vector<std::string> log;
    journal = &log;
    ecs::World w;
    w.insert_resource(Counter{});
    w.insert_resource(ecs::FallbackErrorHandler{&log_observer_errors});
    for (int k = 0; k < c.matches; ++k) w.spawn(Marked{3 + k});
    const ecs::Entity counting = ecs::add_observer<&single_marked>(w);
    ecs::add_observer<&single_then_step>(w);
    const auto last_run = [&](ecs::Entity o) { return w.get<ecs::ObserverState>(o)->system->last_run(); };
    w.trigger(Shout{});  // sets both up
    const ecs::Tick counted_at = last_run(counting);
    w.trigger(Shout{});  // straight from their slots
    EXPECT_EQ(w.resource<Counter>().n, c.counted);
    if (c.matches != 1) {
      EXPECT_EQ(last_run(counting), counted_at) << "a skipped run keeps the last run";
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      EXPECT_NE(last_run(counting), counted_at);
      // Step is missing: reported on each trigger, and the run skipped.
      ASSERT_EQ(log.size(), 2u);
      EXPECT_NE(log[0].find("single_then_step"), std::string::npos) << log[0];
    }
    journal = nullptr;
  }
}

// An observer of its event alone that despawns itself through a world it
// reaches some other way: its system is gone when its run returns or
// throws, the walk neither touches it again nor loses the observer after
// it, and a panic is still reported.
struct Leave : ecs::Event {};
ecs::World* leaving_world = nullptr;
ecs::Entity leaving = ecs::Entity::PLACEHOLDER;
bool leave_throws = false;
void leave_and_maybe_throw(ecs::On<Leave>) {
  leaving_world->despawn(leaving);
  if (leave_throws) throw std::runtime_error("left");
}
void after_leave(ecs::On<Leave>) { note("after"); }
// The same through its parameters: a system that is not bare.
void leave_through_world(ecs::On<Leave>, ecs::World& w) {
  w.despawn(leaving);
  if (leave_throws) throw std::runtime_error("left");
}

TEST(Observer, AnObserverRemovedByItsOwnRunIsLeftAlone) {
  for (const auto& [throws, through_world] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(testing::Message() << "throws " << throws << ", through its world parameter " << through_world);
    std::vector<std::string> log;
    journal = &log;
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&log_observer_errors});
    leaving_world = &w;
    leave_throws = throws;
    leaving = through_world ? ecs::add_observer<&leave_through_world>(w) : ecs::add_observer<&leave_and_maybe_throw>(w);
    ecs::add_observer<&after_leave>(w);
    w.trigger(Leave{});  // sets both up; the first run leaves at once
    std::vector<std::string> expected;
    if (throws) expected.push_back("removed observer: Observer panicked (panic)");
    expected.push_back("after");
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(w.contains(leaving));
    log.clear();
    w.trigger(Leave{});
    EXPECT_EQ(log, std::vector<std::string>{"after"});
    journal = nullptr;
    leaving_world = nullptr;
  }
}

// Event types are numbered once per process and observer lists kept per
// world: worlds that meet their events in different orders, or not at all,
// each reach only their own observers.
struct Early : ecs::Event {};
struct Late : ecs::Event {};
struct Unobserved : ecs::Event {};
void on_early(ecs::On<Early>) { note("early"); }
void on_late(ecs::On<Late>) { note("late"); }

TEST(Observer, TriggersReachTheObserversOfTheirOwnWorld) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World a;
  ecs::World b;
  ecs::add_observer<&on_late>(b);
  ecs::add_observer<&on_early>(a);
  ecs::add_observer<&on_early>(b);
  a.trigger(Late{});
  a.trigger(Unobserved{});
  EXPECT_TRUE(log.empty());
  a.trigger(Early{});
  b.trigger(Late{});
  b.trigger(Early{});
  b.trigger(Unobserved{});
  EXPECT_EQ(log, (std::vector<std::string>{"early", "late", "early"}));
  journal = nullptr;
}

}  // namespace
