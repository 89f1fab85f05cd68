#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/app/app.hpp"
#include "executor_journal.hpp"

namespace names_other {
struct Peer {};
}  // namespace names_other
namespace names {
struct ConnectionState {};
template <class T>
struct Box {};
namespace inner {
struct Deep {};
template <class T>
void relay() {}
}  // namespace inner
template <class T>
void emit_state_updated() {}
template <class A, class B>
void pair() {}
}  // namespace names

namespace {

// A system's name spells every template argument in full, also those from
// the function's own namespace.
TEST(SystemNames, TemplateArgumentsAreFullyQualified) {
  struct Case { std::unique_ptr<ecs::System> system; const char* name; };
  Case cases[] = {
      {ecs::make_system<&names::emit_state_updated<names::ConnectionState>>(),
       "names::emit_state_updated<names::ConnectionState>"},
      {ecs::make_system<&names::emit_state_updated<names::inner::Deep>>(),
       "names::emit_state_updated<names::inner::Deep>"},
      {ecs::make_system<&names::emit_state_updated<names_other::Peer>>(),
       "names::emit_state_updated<names_other::Peer>"},
      {ecs::make_system<&names::inner::relay<names::inner::Deep>>(), "names::inner::relay<names::inner::Deep>"},
      {ecs::make_system<&names::pair<names::Box<names::ConnectionState>, int>>(),
       "names::pair<names::Box<names::ConnectionState>, int>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.system->name(), c.name);
}

using executor_journal::journal;
using executor_journal::note;
using executor_journal::note_error;

struct Player {};
struct Score {
  int v = 0;
};
struct Ping {
  int n = 0;
};

void count_single(ecs::Single<ecs::Entity, ecs::With<Player>>, ecs::MessageReader<Ping> pings, ecs::ResMut<Score> s) {
  for (const Ping* p : pings.read()) s->v += p->n;
}

TEST(System, SingleSkipKeepsLastRunAndReaders) {
  ecs::World w;
  w.init_resource<ecs::Schedules>();
  w.init_resource<Score>();
  ecs::register_message<Ping>(w);
  auto sys = ecs::make_system<&count_single>();
  sys->initialize(w);
  const ecs::Tick first_last_run = sys->last_run();
  w.resource_mut<ecs::Messages<Ping>>()->write(Ping{5});

  struct Case { int players; bool runs; int score; };
  for (const Case c : {Case{0, false, 0}, Case{2, false, 0}, Case{1, true, 5}}) {
    std::vector<ecs::Entity> spawned;
    for (int i = 0; i < c.players; ++i) spawned.push_back(w.spawn(Player{}));
    const bool ran = ecs::run_system_once(*sys, w, nullptr, nullptr);
    EXPECT_EQ(ran, c.runs) << c.players << " players";
    if (!c.runs) {
      EXPECT_EQ(sys->last_run(), first_last_run) << "a skip keeps last_run";
    }
    EXPECT_EQ(w.resource<Score>().v, c.score) << "the reader did not advance while skipped";
    for (auto e : spawned) w.despawn(e);
  }
}

void maybe_single(ecs::Option<ecs::Single<ecs::Entity, ecs::With<Player>>> player, ecs::ResMut<Score> s) {
  s->v = player ? 1 : -1;
}

// The optional form accepts no match; several matches still skip the run.
TEST(System, OptionalSingleAcceptsNoneButNotSeveral) {
  ecs::World w;
  w.init_resource<Score>();
  auto sys = ecs::make_system<&maybe_single>();
  struct Case { int players; bool runs; int score; };
  for (const Case c : {Case{0, true, -1}, Case{1, true, 1}, Case{2, false, 0}}) {
    w.resource<Score>().v = 0;
    std::vector<ecs::Entity> spawned;
    for (int i = 0; i < c.players; ++i) spawned.push_back(w.spawn(Player{}));
    EXPECT_EQ(ecs::run_system_once(*sys, w, nullptr, nullptr), c.runs) << c.players << " players";
    EXPECT_EQ(w.resource<Score>().v, c.score) << c.players << " players";
    for (auto e : spawned) w.despawn(e);
  }
}

struct Pos {
  int v = 0;
};
void touch(ecs::Query<ecs::Mut<Pos>> q) {
  for (auto p : q) p->v += 1;
}
void watch_changes(ecs::Query<ecs::Entity, ecs::Changed<Pos>> q, ecs::Local<int> calls) {
  ++*calls;
  note("changed=" + std::to_string(q.count()));
}

TEST(System, EachInstanceTracksItsOwnTicks) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  w.spawn(Pos{});
  ecs::Schedule s(ecs::ScheduleLabel{"Test"});
  s.add_systems(ecs::chain(ecs::system<&watch_changes>(), ecs::system<&touch>(), ecs::system<&watch_changes>()));
  s.run(w);
  // First run sees everything; the second instance sees the write just made.
  EXPECT_EQ(log, (std::vector<std::string>{"changed=1", "changed=1"}));
  log.clear();
  s.run(w);
  // The first instance sees touch's write from the previous run; the second
  // instance sees this run's write and not its own past.
  EXPECT_EQ(log, (std::vector<std::string>{"changed=1", "changed=1"}));
}

struct Absent {
  int v = 0;
};
void query_then_absent(ecs::Query<const Pos&>, ecs::Res<Absent>) { note("ran"); }
void absent_then_commands(ecs::Res<Absent>, ecs::Commands) { note("ran"); }
void local_then_absent(ecs::Local<int>, ecs::ResMut<Absent>) { note("ran"); }
void record_skip(const ecs::Error& e, const ecs::ErrorContext&) { note(e.message.substr(0, e.message.find(':'))); }
struct Unregistered {};
void query_then_unread(ecs::Query<const Pos&>, ecs::MessageReader<Unregistered>) { note("ran"); }
void unwritten_then_commands(ecs::MessageWriter<Unregistered>, ecs::Commands) { note("ran"); }
void optional_then_unread(ecs::Option<ecs::Res<Absent>>, ecs::MessageReader<Unregistered>) { note("ran"); }

// Parameters that cannot fail validation do not let a system skip it when
// another of its parameters can fail: a missing resource, or a message
// store never added.
TEST(System, AFailingParameterBesideOnesThatCannotFailStillSkips) {
  std::vector<std::string> log;
  journal = &log;
  struct Case {
    const char* name;
    std::unique_ptr<ecs::System> sys;
    const char* error = "Resource does not exist";
  };
  Case cases[] = {{"query, resource", ecs::make_system<&query_then_absent>()},
                  {"resource, commands", ecs::make_system<&absent_then_commands>()},
                  {"local, resource", ecs::make_system<&local_then_absent>()},
                  {"query, reader", ecs::make_system<&query_then_unread>(), "Message not initialized"},
                  {"writer, commands", ecs::make_system<&unwritten_then_commands>(), "Message not initialized"},
                  {"optional resource, reader", ecs::make_system<&optional_then_unread>(), "Message not initialized"}};
  for (Case& c : cases) {
    ecs::World w;
    w.spawn(Pos{});
    w.insert_resource(ecs::FallbackErrorHandler{&record_skip});
    log.clear();
    c.sys->initialize(w);
    const ecs::Tick last_run = c.sys->last_run();
    EXPECT_FALSE(ecs::run_system_once(*c.sys, w, nullptr, nullptr)) << c.name;
    EXPECT_EQ(log, std::vector<std::string>{c.error}) << c.name;
    EXPECT_EQ(c.sys->last_run(), last_run) << c.name;
  }
}

void write_cmd(ecs::Commands c) {
  c.queue([](ecs::World&) { note("applied"); });
  note("a");
}
void reader_b() { note("b"); }
void unrelated_c() { note("c"); }

TEST(Schedule, AutoSyncPointsOnlyBetweenOrderedSystems) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  {
    ecs::Schedule s(ecs::ScheduleLabel{"Ordered"});
    s.add_systems(ecs::chain(ecs::system<&write_cmd>(), ecs::system<&reader_b>()));
    s.run(w);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "applied", "b"}));
  }
  log.clear();
  {
    ecs::Schedule s(ecs::ScheduleLabel{"Unordered"});
    s.add_systems(ecs::group(ecs::system<&write_cmd>(), ecs::system<&unrelated_c>()));
    s.run(w);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "applied"})) << "buffers applied at the end";
  }
}

// A command buffer applied right after a reader started: the reader's
// `this_run` is the world's current tick then, and the flush's writes must
// still count as changes on its next run. Checked at the schedule's final
// flush and at an automatic sync point, the reader being the last system to
// start before each.
struct Shade {
  int v = 0;
};
ecs::Entity shaded;
void insert_shade(ecs::Commands c) { c.entity(shaded).insert(Shade{7}); }
void count_shades(ecs::Query<ecs::Entity, ecs::Changed<Shade>> q) { note("changed=" + std::to_string(q.count())); }
void after_flush() {}

TEST(Schedule, AFlushAppliedJustAfterAReaderStartedIsAChangeForIt) {
  std::vector<std::string> log;
  journal = &log;
  struct Case {
    const char* flush;
    bool sync_point;
  };
  for (const Case c : {Case{"the final flush", false}, Case{"a sync point", true}}) {
    log.clear();
    ecs::World w;
    shaded = w.spawn(Shade{});
    ecs::Schedule s(ecs::ScheduleLabel{"Flush"});
    if (c.sync_point) {
      s.add_systems(ecs::chain(ecs::group(ecs::system<&insert_shade>(), ecs::system<&count_shades>()),
                               ecs::system<&after_flush>()));
    } else {
      s.add_systems(ecs::group(ecs::system<&insert_shade>(), ecs::system<&count_shades>()));
    }
    s.run(w);
    s.run(w);
    // First run: the spawned value; second: the value the first run's
    // flush inserted.
    EXPECT_EQ(log, (std::vector<std::string>{"changed=1", "changed=1"})) << c.flush;
  }
}

ECS_LABEL_ENUM(Phase, Early, Late)

bool gate_open = false;
int gate_calls = 0;
bool gate() {
  ++gate_calls;
  return gate_open;
}
bool always_false() {
  note("false checked");
  return false;
}
bool always_true() {
  note("true checked");
  return true;
}
void early() { note("early"); }
void late1() { note("late1"); }
void late2() { note("late2"); }

TEST(Schedule, SetsOrderAndConditions) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Sets"});
  s.configure_sets(ecs::chain(Phase::Early, Phase::Late));
  s.configure_sets(ecs::Configs(Phase::Late).run_if<&gate>());
  s.add_systems(ecs::group(ecs::system<&late1>(), ecs::system<&late2>()).in_set(Phase::Late));
  s.add_systems(ecs::system<&early>().in_set(Phase::Early).run_if<&always_false>().run_if<&always_true>());
  gate_open = true;
  gate_calls = 0;
  s.run(w);
  EXPECT_EQ(log, (std::vector<std::string>{"false checked", "true checked", "late1", "late2"}))
      << "all conditions evaluated; sets in configured order";
  EXPECT_EQ(gate_calls, 1) << "a set condition is evaluated once per run";
  log.clear();
  gate_open = false;
  s.run(w);
  EXPECT_EQ(log, (std::vector<std::string>{"false checked", "true checked"}));
  EXPECT_EQ(s.build_generation(), 1u);
}

// Every evaluation of a run condition draws its own tick and leaves it as
// the condition's last run, and the system it lets through draws the next,
// under either executor and in every run.
bool holds() { return true; }
bool also_holds() { return true; }
void let_through() {}

TEST(Schedule, EachConditionRunDrawsItsOwnTick) {
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-threaded" : "single-threaded");
    ecs::World w;
    ecs::Schedule s(ecs::ScheduleLabel{"Ticks"});
    if (multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
    s.add_systems(ecs::system<&let_through>().run_if<&holds>().run_if<&also_holds>());
    for (int round = 0; round < 3; ++round) {
      const ecs::Tick before = w.change_tick();
      s.run(w);
      const ecs::ScheduleEntry& e = s.executable().at(0);
      ASSERT_EQ(e.conditions.size(), 2u);
      EXPECT_EQ(s.condition(e.conditions[0]).last_run(), before + 1) << "round " << round;
      EXPECT_EQ(s.condition(e.conditions[1]).last_run(), before + 2) << "round " << round;
      EXPECT_EQ(e.system->last_run(), before + 3) << "round " << round;
      EXPECT_EQ(w.change_tick(), before + 3) << "round " << round;
    }
  }
}

ECS_LABEL_ENUM(Stage, Front, Middle, Back)
void front() { note("front"); }
void back() { note("back"); }

// Ordering holds through a set that has no systems (yet).
TEST(Schedule, EmptySetsKeepTheirNeighboursOrdered) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Bridged"});
  s.configure_sets(ecs::chain(Stage::Front, Stage::Middle, Stage::Back));
  s.add_systems(ecs::system<&back>().in_set(Stage::Back));  // added first: would run first unordered
  s.add_systems(ecs::system<&front>().in_set(Stage::Front));
  s.run(w);
  EXPECT_EQ(log, (std::vector<std::string>{"front", "back"}));
}

void sys_a() {}
void sys_b() {}
TEST(Schedule, CycleStops) {
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Cycle"});
  s.add_systems(ecs::system<&sys_a>().before<&sys_b>());
  s.add_systems(ecs::system<&sys_b>().before<&sys_a>());
  try {
    s.run(w);
    FAIL() << "a cycle must stop";
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("cycle"), std::string::npos);
    EXPECT_NE(std::string(p.what()).find("sys_a"), std::string::npos);
  }
}

void conflicting(ecs::Query<ecs::Mut<Pos>>, ecs::Query<const Pos&>) {}
void disjoint(ecs::Query<ecs::Mut<Pos>, ecs::With<Player>>, ecs::Query<const Pos&, ecs::Without<Player>>) {}

TEST(System, ConflictingParametersAreARegistrationError) {
  ecs::World w;
  auto bad = ecs::make_system<&conflicting>();
  try {
    bad->initialize(w);
    FAIL() << "conflicting parameters must be refused";
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("conflicting"), std::string::npos) << p.what();
  }
  auto fine = ecs::make_system<&disjoint>();
  EXPECT_NO_THROW(fine->initialize(w)) << "filters make the accesses disjoint";
}

void boom() { throw std::runtime_error("boom"); }
void after_boom() { note("after"); }
void escape_handler(const ecs::Error&, const ecs::ErrorContext&) {
  ecs::handler_panic() = true;
  throw std::logic_error("escaped");
}

TEST(Schedule, PanicContainment) {
  std::vector<std::string> log;
  journal = &log;
  {
    ecs::World w;
    ecs::Schedule s(ecs::ScheduleLabel{"Default"});
    s.add_systems(ecs::chain(ecs::system<&boom>(), ecs::system<&after_boom>()));
    EXPECT_THROW(s.run(w), base::Panic) << "the default handler stops";
  }
  log.clear();
  {
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&note_error});
    ecs::Schedule s(ecs::ScheduleLabel{"Logging"});
    s.add_systems(ecs::chain(ecs::system<&boom>(), ecs::system<&after_boom>()));
    s.run(w);
    EXPECT_EQ(log, (std::vector<std::string>{"boom: System panicked", "after"}));
  }
  {
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&escape_handler});
    ecs::Schedule s(ecs::ScheduleLabel{"Escape"});
    s.add_systems(ecs::system<&boom>());
    EXPECT_THROW(s.run(w), std::logic_error) << "a handler's own exception propagates unchanged";
  }
}

struct Seen {
  int v = 0;
};
struct Present {};
int changed_seen = 0;
// Counts the changed rows, then throws.
void count_changed_then_boom(ecs::Query<ecs::Entity, ecs::Changed<Seen>> q) {
  changed_seen += static_cast<int>(q.count());
  throw std::runtime_error("boom");
}
void count_changed_with_res_then_boom(ecs::Query<ecs::Entity, ecs::Changed<Seen>> q, ecs::Res<Present>) {
  count_changed_then_boom(q);
}

// A run that panicked still counts as run: the next run of the system sees
// only what changed since, whether the executor calls the system directly
// (queries alone) or through its validation (a resource too).
TEST(Schedule, APanickedRunRecordsItsTick) {
  std::vector<std::string> log;
  journal = &log;
  for (const bool validated : {false, true}) {
    SCOPED_TRACE(validated ? "validated" : "direct");
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&note_error});
    w.insert_resource(Present{});
    w.spawn(Seen{});
    ecs::Schedule s(ecs::ScheduleLabel{"Panics"});
    if (validated) s.add_systems(ecs::system<&count_changed_with_res_then_boom>());
    else s.add_systems(ecs::system<&count_changed_then_boom>());
    changed_seen = 0;
    s.run(w);
    s.run(w);
    EXPECT_EQ(changed_seen, 1) << "the second run saw the first run's change again";
    EXPECT_EQ(log.size(), 2u);
  }
}

ECS_LABEL_ENUM(Step, One, Two, Three)
void last() { note("last"); }
void one() { note("one"); }
void two() { note("two"); }
void three() { note("three"); }

int runs_of_first = 0;
int runs_of_second = 0;
void count_first() { ++runs_of_first; }
void count_second() { ++runs_of_second; }

// The single-threaded executor runs a schedule as last built: systems added
// after a run take their places in the new order, their conditions with
// them, from the next run on.
TEST(Schedule, ARunAfterARebuildFollowsTheNewOrder) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Rebuilt"});
  s.add_systems(ecs::chain(ecs::system<&one>(), ecs::system<&two>()));
  s.run(w);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
  s.add_systems(ecs::chain(ecs::system<&three>().run_if<&always_false>(), ecs::system<&last>()));
  for (int run = 0; run < 2; ++run) {
    log.clear();
    s.run(w);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"false checked", "last", "one", "two"})) << "run " << run;
  }
}

// A runner keeps where the Schedules resource and each schedule's slot are
// between runs: a label spelt from another buffer still finds its schedule,
// and a Schedules resource replaced (or moved away) is never run from.
TEST(Schedule, ARunnerFollowsTheSchedulesItKeepsSlotsFor) {
  ecs::World w;
  const ecs::ScheduleLabel label{"Kept"};
  w.init_resource<ecs::Schedules>().entry(label).add_systems(ecs::system<&count_first>());
  ecs::ResourceSlot slot;
  runs_of_first = runs_of_second = 0;
  EXPECT_TRUE(ecs::try_run_schedule(w, label, slot));
  const std::string spelt = "Kept";
  EXPECT_TRUE(ecs::try_run_schedule(w, ecs::ScheduleLabel{spelt}, slot)) << "the same text elsewhere";
  EXPECT_EQ(runs_of_first, 2);

  ecs::Schedules replacement;
  replacement.entry(label).add_systems(ecs::system<&count_second>());
  ecs::Schedules old = std::move(w.resource<ecs::Schedules>());
  w.insert_resource(std::move(replacement));
  EXPECT_TRUE(ecs::try_run_schedule(w, label, slot));
  EXPECT_EQ(runs_of_first, 2) << "the replaced Schedules ran";
  EXPECT_EQ(runs_of_second, 1);
  std::unique_ptr<ecs::Schedule> kept = old.take(label);
  ASSERT_NE(kept, nullptr) << "the moved-into Schedules keeps its schedule";
  old.put(std::move(kept));
  ecs::Schedules emptied = std::move(old);
  EXPECT_TRUE(emptied.contains(label));
  EXPECT_EQ(old.take(label), nullptr) << "a Schedules moved from holds nothing";  // NOLINT(bugprone-use-after-move)
  w.remove_resource<ecs::Schedules>();
  EXPECT_FALSE(ecs::try_run_schedule(w, label, slot));
}

// A slot kept for one label is found again whenever what it points into
// may have changed: a label added after it was found missing, a label
// buffer now spelling another name, another world's Schedules, the
// Schedules moved away and then assigned a new set.
TEST(Schedule, AKeptScheduleSlotFollowsChangesOfTheSchedules) {
  ecs::World w;
  const ecs::ScheduleLabel label{"Kept"};
  ecs::Schedules& all = w.init_resource<ecs::Schedules>();
  ecs::ResourceSlot resources;
  ecs::ScheduleSlot slot;
  runs_of_first = runs_of_second = 0;
  EXPECT_FALSE(ecs::try_run_schedule(w, label, resources, slot));
  all.entry(label).add_systems(ecs::system<&count_first>());
  EXPECT_TRUE(ecs::try_run_schedule(w, label, resources, slot)) << "a label added after a miss";
  EXPECT_EQ(runs_of_first, 1);

  all.entry(ecs::ScheduleLabel{"Rght"}).add_systems(ecs::system<&count_second>());
  char buffer[] = "Left";
  const ecs::ScheduleLabel spelt{std::string_view(buffer, 4)};
  ecs::ScheduleSlot by_buffer;
  EXPECT_FALSE(ecs::try_run_schedule(w, spelt, resources, by_buffer));
  std::copy_n("Rght", 4, buffer);
  EXPECT_TRUE(ecs::try_run_schedule(w, spelt, resources, by_buffer)) << "the buffer now names a schedule";
  EXPECT_EQ(runs_of_second, 1);

  ecs::World other;
  other.init_resource<ecs::Schedules>().entry(label).add_systems(ecs::system<&count_second>());
  EXPECT_TRUE(ecs::try_run_schedule(other, label, resources, slot));
  EXPECT_EQ(runs_of_first, 1) << "the first world's schedule ran on the second";
  EXPECT_EQ(runs_of_second, 2);

  EXPECT_TRUE(ecs::try_run_schedule(w, label, resources, slot));
  EXPECT_EQ(runs_of_first, 2);
  ecs::Schedules moved = std::move(all);
  EXPECT_FALSE(ecs::try_run_schedule(w, label, resources, slot)) << "a schedule moved away ran";
  EXPECT_EQ(runs_of_first, 2);
  ecs::Schedules replacement;
  replacement.entry(label).add_systems(ecs::system<&count_second>());
  w.resource<ecs::Schedules>() = std::move(replacement);
  EXPECT_TRUE(ecs::try_run_schedule(w, label, resources, slot)) << "the assigned set is not found";
  EXPECT_EQ(runs_of_second, 3);
  EXPECT_TRUE(moved.contains(label));
}

// A label's text buffer that later holds another label's text finds that
// other schedule, not the one first found through the buffer.
TEST(Schedule, ALabelBufferReusedForAnotherNameFindsThatSchedule) {
  ecs::Schedules all;
  all.entry(ecs::ScheduleLabel{"Left"});
  all.entry(ecs::ScheduleLabel{"Rght"});
  char buffer[] = "Left";
  const ecs::ScheduleLabel spelt{std::string_view(buffer, 4)};
  std::unique_ptr<ecs::Schedule> left = all.take(spelt);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->label().name, "Left");
  all.put(std::move(left));
  std::copy_n("Rght", 4, buffer);
  std::unique_ptr<ecs::Schedule> right = all.take(spelt);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->label().name, "Rght");
  all.put(std::move(right));
}

TEST(Schedule, ConfigBuiltInALoop) {
  std::vector<std::string> log;
  journal = &log;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Loop"});
  ecs::Configs c = ecs::system<&last>();
  for (Step step : {Step::One, Step::Two, Step::Three}) c = std::move(c).after(step);
  s.add_systems(std::move(c));
  s.add_systems(ecs::system<&one>().in_set(Step::One));
  s.add_systems(ecs::system<&two>().in_set(Step::Two));
  s.add_systems(ecs::system<&three>().in_set(Step::Three));
  s.run(w);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.back(), "last");
}

}  // namespace
