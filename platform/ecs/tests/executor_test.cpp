/*
 * Runs small schedules under the single-threaded and multi-threaded executors and compares what
 * their systems note with what should have run. Systems write a name or a value to a shared
 * journal that the running test points at its own list, so a skipped system shows as a missing
 * entry. The usual shape of a skip test is to run once, change one input, run again to find
 * exactly the systems that input reaches, and run once more to see that the change wakes nobody
 * twice. Another test holds the executor's cached input cells against a reference answer on the
 * same world. The last tests let conditions, commands and systems throw, and check what is
 * reported, what still runs and when the panic leaves the schedule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "executor_journal.hpp"
#include "internal/input_cells.hpp"

namespace {

using executor_journal::journal;
using executor_journal::note;

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct Tracked {
  // Opts the column into a change summary of its own, which A and B do not ask for, so the tests
  // cover columns judged with and without one.
  static constexpr bool tracks_column_changes = true;
  int v = 0;
};
struct Knob {
  int v = 0;
};

void read_a(ecs::Query<const A&>) { note("read_a"); }
// Adding 0 leaves the value alone, but going through Mut still counts as a write. The system thus
// changes its own input on each run, which shows whether a system is woken by itself.
void write_a_own(ecs::Query<ecs::Mut<A>> q) {
  note("write_a_own");
  for (auto a : q) a->v += 0;
}
// Its write to B is the link between A and read_b: a change of A reaches read_b only if this
// system runs first and its write is seen later in the same run.
void a_to_b(ecs::Query<const A&> as, ecs::Query<ecs::Mut<B>> bs) {
  note("a_to_b");
  for (const A& a : as) {
    for (auto b : bs) b->v = a.v;
  }
}
void read_b(ecs::Query<const B&>) { note("read_b"); }
void read_knob(ecs::Res<Knob>) { note("read_knob"); }
// EntityRef reads whatever components an entity has, so this access has no fixed list of columns
// that could be compared with a last run.
void read_everything(ecs::Query<ecs::EntityRef>) { note("read_everything"); }
void no_access() { note("no_access"); }
void read_tracked(ecs::Query<const Tracked&>) { note("read_tracked"); }

// Gives each test a fresh world with one entity holding A, B and Tracked, plus a Knob resource.
// The entity has none of the components the tests add later, so a filter on one of those starts
// out matching nothing.
class SkipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notes go through a global pointer, so it must point at this fixture's list before any
    // schedule runs.
    journal = &log_;
    w_.init_resource<ecs::Schedules>();
    // The counters live in this resource; tests read them to tell a system skipped as unchanged
    // from one stopped by a condition.
    w_.insert_resource(ecs::ReactiveExecutorDiagnostics{});
    w_.insert_resource(Knob{});
    entity_ = w_.spawn(A{1}, B{1}, Tracked{});
  }
  // Returns only the notes of this one run. The trackers are cleared after the schedule, as at the
  // end of an update, so changes a test makes next fall between two updates.
  std::vector<std::string> run() {
    log_.clear();
    schedule_.run(w_);
    w_.clear_trackers();
    // Systems in a group may run side by side and note in any order, so expected lists are written
    // sorted. This also means run() says nothing about order: "read 7" comes before "reader"
    // because a space sorts before a letter.
    std::sort(log_.begin(), log_.end());
    return log_;
  }
  ecs::World w_;
  ecs::Schedule schedule_{ecs::ScheduleLabel{"Skip"}};
  std::vector<std::string> log_;
  ecs::Entity entity_;
};

using V = std::vector<std::string>;

TEST_F(SkipTest, AllowRunsOnceThenSkipsUntilAnInputChanges) {
  // With the executor's default off, only a system's own Allow can make it skippable, so the test
  // does not depend on the default.
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::group(ecs::system<&read_a>(), ecs::system<&write_a_own>(), ecs::system<&read_knob>(),
                                   ecs::system<&read_tracked>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  EXPECT_EQ(run(), (V{"read_a", "read_knob", "read_tracked", "write_a_own"})) << "first run after build";
  // write_a_own wrote A last run: read_a sees it; write_a_own does not see its own write.
  EXPECT_EQ(run(), (V{"read_a"}));
  // The second run woke read_a but not write_a_own, so no new write to A was made and this run has
  // nothing to wake anyone.
  EXPECT_EQ(run(), V{});
  w_.resource_mut<Knob>()->v = 3;
  EXPECT_EQ(run(), V{"read_knob"}) << "resource-only inputs";
  w_.get_mut<Tracked>(entity_)->v = 2;
  EXPECT_EQ(run(), V{"read_tracked"}) << "a column summary";
  // The new entity has A but no Tracked, so read_tracked stays asleep. write_a_own wakes here,
  // unlike after its own write, because this change came from outside.
  w_.spawn(A{5});
  EXPECT_EQ(run(), (V{"read_a", "write_a_own"})) << "presence of a new row";
  auto& d = *w_.resource<ecs::ReactiveExecutorDiagnostics>().counters;
  // Six calls of run() are counted, including the one in which every system was skipped.
  EXPECT_EQ(d.executor_runs.load(), 6u);
}

// With Knob at 0 it runs but touches no row; otherwise for_each writes all of them. The test can
// so switch the writes on and off while the system itself runs each time.
void write_every_a(ecs::Query<ecs::Mut<A>> q, ecs::Res<Knob> k) {
  note("write_every_a");
  if (k->v != 0) q.for_each([](ecs::Mut<A> a) { a->v += 1; });
}

// A loop that writes every row leaves one tick for the whole table; the
// skip test must see it as a change of every row.
TEST_F(SkipTest, AWholeTableWriteWakesItsReaders) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&write_every_a>().unchanged_skip(ecs::UnchangedSkip::Never),
                                   ecs::system<&read_a>().unchanged_skip(ecs::UnchangedSkip::Allow)));
  run();
  EXPECT_EQ(run(), V{"write_every_a"}) << "nothing written";
  w_.resource_mut<Knob>()->v = 1;
  // read_a has no access to Knob, so only the write to A made earlier in this run can have woken
  // it.
  EXPECT_EQ(run(), (V{"read_a", "write_every_a"}));
  w_.resource_mut<Knob>()->v = 0;
  // The Knob changed again but nothing wrote A, and read_a already ran after the last write, so it
  // stays skipped.
  EXPECT_EQ(run(), V{"write_every_a"});
}

struct Flag {};
// Notes how many rows matched, not just that it ran. A system woken with an outdated list of
// archetypes would give the wrong count and fail the test.
void read_a_flagged(ecs::Query<const A&, ecs::With<Flag>> q) {
  size_t n = 0;
  for (const A& a : q) n += a.v >= 0 ? 1 : 0;
  note("flagged " + std::to_string(n));
}
void read_a_unflagged(ecs::Query<const A&, ecs::Without<Flag>> q) {
  size_t n = 0;
  for (const A& a : q) n += a.v >= 0 ? 1 : 0;
  note("unflagged " + std::to_string(n));
}

// An entity that gains or loses a filtered component enters or leaves the
// query with its read columns untouched: the filter's presence wakes it.
TEST_F(SkipTest, AFilteredComponentGainedOrLostWakesTheQuery) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::group(ecs::system<&read_a_flagged>(), ecs::system<&read_a_unflagged>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  EXPECT_EQ(run(), (V{"flagged 0", "unflagged 1"}));
  EXPECT_EQ(run(), V{});
  w_.insert(entity_, Flag{});
  EXPECT_EQ(run(), (V{"flagged 1", "unflagged 0"})) << "gained";
  EXPECT_EQ(run(), V{});
  w_.remove<Flag>(entity_);
  EXPECT_EQ(run(), (V{"flagged 0", "unflagged 1"})) << "lost";
  EXPECT_EQ(run(), V{});
  w_.resource_mut<Knob>()->v = 1;
  EXPECT_EQ(run(), V{}) << "a resource's change is none of theirs";
}

TEST_F(SkipTest, ChainIsSkippedTogetherAndWokenTogether) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&a_to_b>(), ecs::system<&read_b>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  run();
  EXPECT_EQ(run(), V{}) << "read_b already saw a_to_b's write in the same run";
  // Only a_to_b reads A. read_b wakes because a_to_b then writes B, so its inputs must be tested
  // after a_to_b has run and not once for all systems at the start.
  w_.get_mut<A>(entity_)->v = 9;
  EXPECT_EQ(run(), (V{"a_to_b", "read_b"}));
}

struct Chirp {
  int v = 0;
};
struct Nudge : ecs::Event {};

// Marks the store changed and adds nothing, as the import of an empty
// external queue does on every update.
void touch_chirps(ecs::ResMut<ecs::Messages<Chirp>> store) { store.set_changed(); }
// The plain "reader" note marks the run itself, so a run that finds no message can be told apart
// from a skipped one.
void read_chirps(ecs::MessageReader<Chirp> chirps) {
  note("reader");
  for (const Chirp* c : chirps.read()) note("read " + std::to_string(c->v));
}
// Writes once for each Knob value it has not seen, in the way the Knob
// asks: 1 by its own writer, 2 by a command, 3 by an observer.
void chirp_late(ecs::Res<Knob> knob, ecs::MessageWriter<Chirp> out, ecs::Commands commands, ecs::Local<int> seen) {
  // The local starts at 0, the Knob's initial value, so the first run writes nothing; later each
  // new Knob value leads to one message however often the system runs.
  if (knob->v == *seen) return;
  *seen = knob->v;
  if (knob->v == 1) out.write(Chirp{1});
  // The write happens when the command is applied, after this system has returned, and through the
  // world instead of through a MessageWriter parameter.
  if (knob->v == 2) commands.queue([](ecs::World& w) { w.resource_mut<ecs::Messages<Chirp>>()->write(Chirp{2}); });
  // Also deferred: the command triggers the event, and the observer chirp_on_nudge then writes the
  // message with its own writer.
  if (knob->v == 3) commands.trigger(Nudge{});
}
void chirp_on_nudge(ecs::On<Nudge>, ecs::MessageWriter<Chirp> out) { out.write(Chirp{3}); }

// A reader of a message store runs for a new message, however it was
// written, and not for a store that was only marked changed.
TEST_F(SkipTest, AMessageReaderWakesForEachNewMessageAndNotForAStoreMarkedChanged) {
  ecs::register_message<Chirp>(w_);
  ecs::add_observer<&chirp_on_nudge>(w_);
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  // The writer runs after the reader: what it writes waits for the next run.
  schedule_.add_systems(ecs::chain(ecs::system<&touch_chirps>().unchanged_skip(ecs::UnchangedSkip::Never),
                                   ecs::system<&read_chirps>().unchanged_skip(ecs::UnchangedSkip::Allow),
                                   ecs::system<&chirp_late>().unchanged_skip(ecs::UnchangedSkip::Never)));
  EXPECT_EQ(run(), V{"reader"});
  EXPECT_EQ(run(), V{}) << "marked changed, nothing new";
  w_.resource_mut<ecs::Messages<Chirp>>()->write(Chirp{7});
  EXPECT_EQ(run(), (V{"read 7", "reader"})) << "written between updates";
  // Each way takes three runs. In the first the reader is tested before the writer writes, in the
  // second it finds the message, and in the third it must be skipped again although touch_chirps
  // marks the store changed every time.
  for (int way = 1; way <= 3; ++way) {
    w_.resource_mut<Knob>()->v = way;
    EXPECT_EQ(run(), V{}) << "written after the reader ran, way " << way;
    EXPECT_EQ(run(), (V{"read " + std::to_string(way), "reader"})) << "way " << way;
    EXPECT_EQ(run(), V{}) << "way " << way;
  }
  ecs::Messages<Chirp> fresh;
  // Binding the world's tick cell lets the store stamp its messages by the same clock as the
  // registered one. Without it the store would be judged by its changed tick, as in the next test.
  fresh.bind_clock(&w_.change_tick_cell());
  fresh.write(Chirp{0});
  // Four messages (7, 1, 2 and 3) went through the old store, so the reader's cursor is past id 0.
  // It has to wake for the replaced store even though it then reads nothing.
  w_.insert_resource(std::move(fresh));
  // (Its one message has id 0, behind the reader's cursor.)
  EXPECT_EQ(run(), V{"reader"}) << "a store put in its place holding a message";
  EXPECT_EQ(run(), V{});
  auto& d = *w_.resource<ecs::ReactiveExecutorDiagnostics>().counters;
  // The reader is skipped eight times here: once after the first run, twice for each of the three
  // ways, and once at the end.
  EXPECT_GT(d.systems_skipped_unchanged.load(), 5u);
}

// A store that no world's clock stamps is judged by its changed tick.
TEST_F(SkipTest, AnUnstampedMessageStoreWakesItsReaderWhenMarkedChanged) {
  // Inserted directly, without register_message or bind_clock, so its messages carry no tick of
  // this world. touch_chirps marks it changed on each run, which therefore wakes the reader even
  // when there is nothing to read.
  w_.insert_resource(ecs::Messages<Chirp>{});
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&touch_chirps>().unchanged_skip(ecs::UnchangedSkip::Never),
                                   ecs::system<&read_chirps>().unchanged_skip(ecs::UnchangedSkip::Allow)));
  run();
  EXPECT_EQ(run(), V{"reader"});
  w_.resource_mut<ecs::Messages<Chirp>>()->write(Chirp{4});
  EXPECT_EQ(run(), (V{"read 4", "reader"}));
}

// The parameter is optional so that the system can still run while the Knob is gone; the cases
// below that take it away rely on that.
void maybe_knob(ecs::Option<ecs::Res<Knob>>) { note("maybe_knob"); }
void add_to_knob(ecs::ResMut<Knob> k) { k->v += 1; }
void turn_knob_on_nudge(ecs::On<Nudge>, ecs::ResMut<Knob> k) { k->v += 1; }

// The skip test keeps what it read of a resource from one update to the
// next: every kind of write still wakes the resource's reader, once.
TEST_F(SkipTest, AKeptResourceReadingWakesItsReaderAfterEveryKindOfWrite) {
  ecs::add_observer<&turn_knob_on_nudge>(w_);
  ecs::Schedule other{ecs::ScheduleLabel{"Other"}};
  other.add_systems(ecs::system<&add_to_knob>());
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::system<&maybe_knob>().unchanged_skip(ecs::UnchangedSkip::Allow));
  EXPECT_EQ(run(), V{"maybe_knob"});
  EXPECT_EQ(run(), V{});
  // Looked up again at each use, since the cases remove the resource and insert it anew, and the
  // entity holding it need not stay the same.
  auto holder = [&] { return w_.resource_entity(ecs::TypeId::of<Knob>()); };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases build on each other in one world, so their order matters: "given back" needs the
  // Knob that the case before took away, and "inserted" needs "removed".
  const Case cases[] = {
      {"World::resource_mut", [&] { w_.resource_mut<Knob>()->v += 1; }},
      {"the holder's entity", [&] { w_.get_mut<Knob>(holder())->v += 1; }},
      {"a system of another schedule", [&] { other.run(w_); }},
      {"an observer", [&] { w_.trigger(Nudge{}); }},
      {"a replacing insert", [&] { w_.insert_resource(Knob{4}); }},
      {"the holder moved, then written", [&] {
         // Adding a component moves the holder to another archetype, so a reading kept from the
         // old place would miss the write that follows.
         w_.insert(holder(), B{2});
         w_.resource_mut<Knob>()->v += 1;
       }},
      {"taken from its holder", [&] { w_.remove<Knob>(holder()); }},
      {"given back", [&] { w_.insert_resource(Knob{}); }},
      {"removed", [&] { w_.remove_resource<Knob>(); }},
      {"inserted", [&] { w_.insert_resource(Knob{}); }},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(run(), V{"maybe_knob"}) << c.what;
    EXPECT_EQ(run(), V{}) << c.what;
  }
}

TEST_F(SkipTest, SettingsTable) {
  struct Case {
    ecs::UnchangedSkip skip;
    ecs::SkipUnchangedDefault def;
    bool multi;
    bool skipped;
  };
  // The system's own setting wins over the default: Never runs even with the default On. Inherit
  // takes the default, with Unset acting as Off. The last row keeps the schedule's own executor,
  // where Allow has no effect.
  const Case cases[] = {
      {ecs::UnchangedSkip::Never, ecs::SkipUnchangedDefault::On, true, false},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::On, true, true},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::Off, true, false},
      {ecs::UnchangedSkip::Inherit, ecs::SkipUnchangedDefault::Unset, true, false},
      {ecs::UnchangedSkip::Allow, ecs::SkipUnchangedDefault::Off, false, false},
  };
  for (const Case& c : cases) {
    ecs::Schedule s(ecs::ScheduleLabel{"Table"});
    if (c.multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(c.def));
    s.add_systems(ecs::system<&read_a>().unchanged_skip(c.skip));
    s.run(w_);
    // The first run has no earlier one to compare with and is not judged; clearing the log leaves
    // only what the second run notes.
    log_.clear();
    s.run(w_);
    EXPECT_EQ(log_.empty(), c.skipped) << int(c.skip) << "/" << int(c.def) << (c.multi ? " multi" : " single");
  }
}

// Conditions decided while the executor walks skipped systems: a member of
// a set whose condition fails is skipped (its own conditions are still
// evaluated) and releases what follows it; one whose conditions pass runs
// when an input changed and is otherwise skipped as unchanged.
ECS_LABEL_ENUM(GateSet, Members)
struct Gate {
  bool set_open = true;
  bool own_open = true;
};
bool set_open(ecs::Res<Gate> g) { return g->set_open; }
// Notes each evaluation, which set_open does not, so the journal shows whether the condition was
// evaluated even where the set had already closed.
bool own_open(ecs::Res<Gate> g) {
  note("own_open");
  return g->own_open;
}

TEST_F(SkipTest, ConditionsGateSkippedSystems) {
  w_.insert_resource(Gate{});
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.configure_sets(ecs::Configs(GateSet::Members).run_if<&set_open>());
  schedule_.add_systems(ecs::group(ecs::system<&read_a>().in_set(GateSet::Members),
                                   ecs::system<&read_b>().in_set(GateSet::Members).run_if<&own_open>(),
                                   ecs::system<&read_knob>().run_if<&own_open>())
                            .unchanged_skip(ecs::UnchangedSkip::Allow));
  // Ordered after read_a, it runs only if a skipped read_a still releases its followers. With no
  // access and the default off, it is itself never skipped as unchanged.
  schedule_.add_systems(ecs::system<&no_access>().after<&read_a>());
  auto& skipped = w_.resource<ecs::ReactiveExecutorDiagnostics>().counters->systems_skipped_unchanged;
  struct Step {
    const char* what;
    std::function<void(ecs::World&, ecs::Entity)> change;
    V ran;
    // How much the counter of systems skipped as unchanged grows in this step. Systems stopped by
    // a condition are not in it: with the set closed, read_a and read_b are gated and only
    // read_knob counts, giving 1.
    uint64_t unchanged;
  };
  // What every step notes: no_access, and own_open twice, once for read_b and once for read_knob.
  const V conditions = {"no_access", "own_open", "own_open"};
  auto with = [&](V extra) {
    V all = conditions;
    all.insert(all.end(), extra.begin(), extra.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  // The steps share one world and carry over. A is written while the set is closed, and read_a did
  // not run, so the change is still new to it when the set opens: read_a runs, while read_b and
  // read_knob are unchanged, giving 2.
  const std::vector<Step> steps = {
      {"first run", [](ecs::World&, ecs::Entity) {}, with({"read_a", "read_b", "read_knob"}), 0},
      {"nothing changed", [](ecs::World&, ecs::Entity) {}, conditions, 3},
      {"set closed, A changed",
       [](ecs::World& w, ecs::Entity e) {
         w.resource_mut<Gate>()->set_open = false;
         w.get_mut<A>(e)->v = 7;
       },
       conditions, 1},
      {"set open again", [](ecs::World& w, ecs::Entity) { w.resource_mut<Gate>()->set_open = true; },
       with({"read_a"}), 2},
      {"own closed, Knob changed",
       [](ecs::World& w, ecs::Entity) {
         w.resource_mut<Gate>()->own_open = false;
         w.resource_mut<Knob>()->v = 4;
       },
       conditions, 1},
  };
  for (const Step& step : steps) {
    step.change(w_, entity_);
    const uint64_t before = skipped.load();
    EXPECT_EQ(run(), step.ran) << step.what;
    EXPECT_EQ(skipped.load() - before, step.unchanged) << step.what;
  }
}

TEST_F(SkipTest, UnboundedOrEmptyAccessAlwaysRuns) {
  // The default is On, so both systems would be skippable by setting; they run because their
  // access leaves the test nothing it could compare.
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::On));
  schedule_.add_systems(ecs::group(ecs::system<&read_everything>(), ecs::system<&no_access>()));
  run();
  EXPECT_EQ(run(), (V{"no_access", "read_everything"}));
}

// A system with an idle form takes it only where it would have run: never
// past a false condition or an unchanged skip; and what the form does
// stands for the run (its tick becomes the system's last run).
bool idle_wanted = false;
bool gate_value = true;
// Set by the idle form only. The test puts it back to 0 before the second run, so any other value
// afterwards means the idle form stood in.
ecs::Tick idle_tick = 0;
bool knob_gate() { return gate_value; }
void turn_knob(ecs::ResMut<Knob> k) {
  note("ran");
  k->v += 1;
}
// Returning false hands over to the normal run, so it must decide before it draws a tick or does
// any work. Unfetched lets it ask whether the Knob is there without fetching it.
bool turn_knob_idle(ecs::IdleTick& tick, ecs::Unfetched<ecs::ResMut<Knob>> k) {
  if (!idle_wanted || !k.present()) return false;
  idle_tick = tick.draw();
  note("idle");
  return true;
}

// Compares the second run of a one-system schedule. In the "multi, unchanged" case the only write
// to Knob since the system's last run is its own, so it is skipped and the idle form is not asked,
// although idle_wanted is true.
TEST_F(SkipTest, AnIdleFormStandsInOnlyForARun) {
  struct Case {
    const char* name;
    bool multi;
    ecs::SkipUnchangedDefault def;
    bool gate;
    bool idle;
    V second;  // what the second schedule run notes
  };
  const Case cases[] = {
      {"single, idle", false, ecs::SkipUnchangedDefault::Unset, true, true, {"idle"}},
      {"single, busy", false, ecs::SkipUnchangedDefault::Unset, true, false, {"ran"}},
      {"single, gated", false, ecs::SkipUnchangedDefault::Unset, false, true, {}},
      {"multi, idle", true, ecs::SkipUnchangedDefault::Unset, true, true, {"idle"}},
      {"multi, busy", true, ecs::SkipUnchangedDefault::Unset, true, false, {"ran"}},
      {"multi, gated", true, ecs::SkipUnchangedDefault::Unset, false, true, {}},
      {"multi, unchanged", true, ecs::SkipUnchangedDefault::On, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::Schedule s(ecs::ScheduleLabel{"Idle"});
    if (c.multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(c.def));
    s.add_systems(ecs::system<&turn_knob, &turn_knob_idle>().run_if<&knob_gate>());
    // The first run has to be a normal one with the gate open, whatever the previous case left in
    // these globals.
    idle_wanted = false;
    gate_value = true;
    s.run(w_);  // a first run, which any skip needs
    w_.clear_trackers();
    idle_wanted = c.idle;
    gate_value = c.gate;
    idle_tick = 0;
    log_.clear();
    s.run(w_);
    EXPECT_EQ(log_, c.second);
    if (idle_tick != 0) {
      // The tick drawn inside the idle form must be the last run the system now reports, or later
      // change tests would compare with the wrong moment.
      EXPECT_EQ(s.executable()[0].system->last_run(), idle_tick);
    }
  }
  idle_wanted = false;
  gate_value = true;
}

// The executor's resolved tick cells answer as the reference test does,
// through changes of every kind of input, including archetypes created
// after the cells were resolved.
struct Sparse {
  // Keeps this component outside the tables, so the cells have to find its ticks in the sparse
  // set.
  static constexpr auto storage = ecs::StorageKind::SparseSet;
  int v = 0;
};
struct Local {
  int v = 0;
};
// These bodies are empty because only the parameters matter: each signature stands for one kind of
// input the cells must resolve.
void cells_tracked(ecs::Query<const Tracked&>) {}
void cells_rows(ecs::Query<const A&>) {}
void cells_filtered(ecs::Query<const A&, ecs::With<B>>) {}
void cells_tracked_filtered(ecs::Query<const Tracked&, ecs::With<B>>) {}
void cells_sparse(ecs::Query<const Sparse&>) {}
void cells_resource(ecs::Res<Knob>) {}
void cells_has(ecs::Query<ecs::Has<B>>) {}
void cells_non_send(ecs::NonSend<Local>) {}
void cells_messages(ecs::MessageReader<Chirp>) {}
void cells_everything(ecs::Query<ecs::EntityRef>) {}

// After each change both tests are asked about all ten systems, then every system runs and they
// are asked again. The reference defines the right answer, so a step needs no expected list of its
// own.
TEST(UnchangedTest, ResolvedCellsAgreeWithTheReference) {
  ecs::World w;
  w.insert_resource(Knob{});
  w.insert_non_send(Local{});
  ecs::register_message<Chirp>(w);
  const ecs::Entity e = w.spawn(A{1}, Tracked{});
  const ecs::Entity s = w.spawn(A{2}, B{}, Sparse{}, Tracked{});
  std::vector<std::unique_ptr<ecs::System>> systems;
  systems.push_back(ecs::make_system<&cells_tracked>());
  systems.push_back(ecs::make_system<&cells_rows>());
  systems.push_back(ecs::make_system<&cells_filtered>());
  systems.push_back(ecs::make_system<&cells_tracked_filtered>());
  systems.push_back(ecs::make_system<&cells_sparse>());
  systems.push_back(ecs::make_system<&cells_resource>());
  systems.push_back(ecs::make_system<&cells_has>());
  systems.push_back(ecs::make_system<&cells_non_send>());
  systems.push_back(ecs::make_system<&cells_messages>());
  systems.push_back(ecs::make_system<&cells_everything>());
  // One set of cells per system is kept through all steps, so they must also stay right for
  // archetypes that appear after they were first resolved.
  std::vector<ecs::InputCells> cells(systems.size());
  for (auto& sys : systems) ecs::run_system_once(*sys, w, nullptr, nullptr);
  struct Step {
    const char* what;
    std::function<void(ecs::World&)> change;
  };
  const Step steps[] = {
      {"nothing", [](ecs::World&) {}},
      {"a tracked row", [&](ecs::World& x) { x.get_mut<Tracked>(e)->v = 2; }},
      {"a tracked row behind a filter", [&](ecs::World& x) { x.get_mut<Tracked>(s)->v = 3; }},
      {"a plain row", [&](ecs::World& x) { x.get_mut<A>(e)->v = 3; }},
      {"a filtered row", [&](ecs::World& x) { x.get_mut<A>(s)->v = 4; }},
      {"a new archetype", [](ecs::World& x) { x.spawn(A{5}, B{}, Knob{}); }},
      {"a row in the new archetype", [](ecs::World& x) {
         // Knob is used as a plain component here: among the entities with A only the one just
         // spawned has it, so the write lands in the new archetype alone.
         ecs::QueryState<ecs::Mut<A>, ecs::With<Knob>> qs(x);
         qs.update_archetypes(x);
         for (auto a : ecs::Query<ecs::Mut<A>, ecs::With<Knob>>(x, qs, 0, x.change_tick())) a->v = 6;
       }},
      {"a sparse row", [&](ecs::World& x) { x.get_mut<Sparse>(s)->v = 7; }},
      {"the resource", [](ecs::World& x) { x.resource_mut<Knob>()->v = 8; }},
      {"the non-send value", [](ecs::World& x) { x.insert_non_send(Local{9}); }},
      {"a message store marked changed", [](ecs::World& x) { x.resource_mut<ecs::Messages<Chirp>>().set_changed(); }},
      {"a message", [](ecs::World& x) { x.resource_mut<ecs::Messages<Chirp>>()->write(Chirp{1}); }},
      {"a presence", [&](ecs::World& x) { x.remove<B>(s); }},
  };
  int changed = 0, unchanged = 0;
  for (const Step& step : steps) {
    step.change(w);
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < systems.size(); ++i) {
        ecs::System& sys = *systems[i];
        // Must come before the question below, so that the cells take in archetypes made since the
        // last update.
        cells[i].update(w, sys);
        const bool reference = ecs::system_inputs_unchanged(w, sys);
        EXPECT_EQ(cells[i].unchanged(w, sys.last_run(), w.change_tick()), reference)
            << step.what << ", pass " << pass << ": " << sys.name();
        // The executor's form: the cells split by kind into shared lists.
        if (!cells[i].always_runs()) {
          ecs::InputCells::Lists lists;
          // Makes this system's presence cells start at index 1, so a range that wrongly assumed
          // the start of the list would read this foreign entry.
          lists.presence.push_back(0);  // another system's block before this one
          const ecs::InputCells::Range r = cells[i].append_to(lists);
          EXPECT_EQ(ecs::InputCells::unchanged(w, lists, r, sys.last_run(), w.change_tick()), reference)
              << step.what << ", pass " << pass << ", in lists: " << sys.name();
        }
        (reference ? unchanged : changed) += 1;
      }
      // Every system sees the change; the second pass finds nothing new.
      for (auto& sys : systems) ecs::run_system_once(*sys, w, nullptr, nullptr);
    }
  }
  // Of the 260 comparisons (13 steps, 2 passes, 10 systems) a fair number must fall on each side;
  // otherwise two tests that gave one constant answer would agree as well.
  EXPECT_GT(changed, 20);
  EXPECT_GT(unchanged, 20);
}

// An archetype created during a run, after the unchanged test last looked
// at the world, is seen by the systems tested later in the same run: the
// write below reaches a reader only through the new table's column.
struct Moved {};
bool move_now = false;
void move_and_write(ecs::World& w) {
  note("move_and_write");
  if (!move_now) return;
  ecs::QueryState<ecs::Entity, ecs::With<Tracked>> qs(w);
  qs.update_archetypes(w);
  // The entities are collected first because inserting Moved moves them to another archetype,
  // which must not happen while the query is walking them.
  std::vector<ecs::Entity> found;
  for (ecs::Entity e : ecs::Query<ecs::Entity, ecs::With<Tracked>>(w, qs, 0, w.change_tick())) found.push_back(e);
  for (ecs::Entity e : found) {
    // The insert comes before the write, so the write is stamped in the new table, which did not
    // exist when this run began.
    w.insert(e, Moved{});
    w.get_mut<Tracked>(e)->v += 1;
  }
}
void read_moved(ecs::Query<const Tracked&, ecs::With<Moved>>) { note("read_moved"); }

TEST_F(SkipTest, ArchetypesCreatedDuringARunReachLaterTests) {
  schedule_.set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Off));
  schedule_.add_systems(ecs::chain(ecs::system<&move_and_write>(),
                                   ecs::system<&read_moved>().unchanged_skip(ecs::UnchangedSkip::Allow)));
  // The first run is made with the move off, so the reader has a last run and has seen the world
  // before the new archetype exists.
  move_now = false;
  EXPECT_EQ(run(), (V{"move_and_write", "read_moved"}));
  EXPECT_EQ(run(), V{"move_and_write"}) << "nothing changed for the reader";
  move_now = true;
  EXPECT_EQ(run(), (V{"move_and_write", "read_moved"})) << "a tracked row written in a new table";
  move_now = false;
  EXPECT_EQ(run(), V{"move_and_write"});
}

// ----------------------------------------------------------- panic containment

bool good_condition() {
  note("good");
  return true;
}
bool bad_condition() { throw std::runtime_error("bad"); }
void gated() { note("gated"); }
// Appends "owned" when the context names an owning system, as it does for a run condition but not
// for a command. It returns instead of throwing, so the schedule carries on after the report.
void log_handler(const ecs::Error& e, const ecs::ErrorContext& ctx) { note(std::string(e.message) + "|" + std::string(ctx.owner_system.empty() ? "" : "owned")); }

struct Buffered {
  int id;
};
void buffer_one(ecs::Commands c) { c.queue([](ecs::World&) { note("applied 1"); }); }
void buffer_two(ecs::Commands c) { c.queue([](ecs::World&) { throw std::runtime_error("two"); }); }
void buffer_three(ecs::Commands c) { c.queue([](ecs::World&) { note("applied 3"); }); }

TEST(Containment, PanickingConditionCountsAsFalse) {
  std::vector<std::string> log;
  journal = &log;
  for (bool multi : {false, true}) {
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&log_handler});
    ecs::Schedule s(ecs::ScheduleLabel{"Cond"});
    if (multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    // The throwing condition is added first, so "good" in the journal shows that the remaining
    // conditions are still evaluated, and the absence of "gated" that the panic counted as false.
    s.add_systems(ecs::system<&gated>().run_if<&bad_condition>().run_if<&good_condition>());
    s.run(w);
    EXPECT_EQ(log, (V{"Encountered panic|owned", "good"})) << (multi ? "multi" : "single");
  }
}

TEST(Containment, OneBufferPanicsTheOthersApply) {
  std::vector<std::string> log;
  journal = &log;
  for (bool multi : {false, true}) {
    log.clear();
    ecs::World w;
    w.insert_resource(ecs::FallbackErrorHandler{&log_handler});
    ecs::Schedule s(ecs::ScheduleLabel{"Buffers"});
    if (multi) s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
    s.add_systems(ecs::chain(ecs::system<&buffer_one>(), ecs::system<&buffer_two>(), ecs::system<&buffer_three>()));
    // Without automatic sync points nothing is applied between the chained systems, so the three
    // buffers wait together and the second one's panic falls between two that must still be
    // applied.
    s.set_auto_sync(false);
    s.run(w);
    EXPECT_EQ(log, (V{"applied 1", "Command panicked|", "applied 3"})) << (multi ? "multi" : "single");
  }
}

void explode() { throw std::runtime_error("explode"); }

TEST(Containment, MultiThreadedDefaultHandlerReportsAndRethrows) {
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"Boom"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::system<&explode>());
  testing::internal::CaptureStderr();
  // No handler is installed, so the default one takes the panic. What leaves the schedule is a
  // base::Panic, not the std::runtime_error the system threw.
  EXPECT_THROW(s.run(w), base::Panic);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Encountered a panic in system `{anonymous}::explode`!\n"), std::string::npos) << err;
}

// A run condition that panics under the default handler while other systems
// are still running: the panic surfaces only once they have finished. The
// helper frees the slow system through the main-thread queue, which only a
// schedule thread still waiting for its workers ticks.
std::atomic<bool> cond_threw{false};
std::atomic<bool> slow_done{false};
std::atomic<bool> slow_free{false};
// Cannot finish until slow_free is set, which happens only after the condition has thrown, so it
// is certain to be still running at the moment of the panic.
void slow_system() {
  while (!slow_free.load()) std::this_thread::yield();
  slow_done = true;
}
void helper_system() {
  while (!cond_threw.load()) std::this_thread::yield();
  // The task runs only when someone ticks the main-thread queue. A schedule that returned at once
  // on the panic would leave slow_free unset, and the test would find slow_done false.
  ecs::MainThreadExecutor::get().spawn([] { slow_free = true; });
}
bool throwing_condition() {
  // Set before the throw, since nothing after it would run and helper_system would spin forever.
  cond_threw = true;
  throw std::runtime_error("condition");
}

TEST(Containment, ConditionPanicWaitsForRunningSystems) {
  // slow_system and helper_system each hold a thread while they spin; with a single worker the
  // slow one could keep the helper from ever starting.
  if (ecs::ComputeTaskPool::get().thread_count() < 2) GTEST_SKIP() << "needs two workers";
  // The flags are globals and would still be set if the test ran a second time in the same
  // process, which would let the slow system finish early.
  cond_threw = false;
  slow_done = false;
  slow_free = false;
  ecs::World w;
  ecs::Schedule s(ecs::ScheduleLabel{"CondPanic"});
  s.set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  s.add_systems(ecs::group(ecs::system<&slow_system>(), ecs::system<&helper_system>(),
                           ecs::system<&gated>().run_if<&throwing_condition>()));
  testing::internal::CaptureStderr();
  EXPECT_THROW(s.run(w), base::Panic);
  // Ends the capture begun above; the text is not checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(slow_done.load()) << "the schedule returned while a system was still running";
  // Let a stray worker finish before the next test.
  while (!slow_done.load()) {
    // Once the schedule has returned nobody else ticks this queue, so the test does it itself to
    // free the slow system, which would otherwise spin on into later tests.
    ecs::MainThreadExecutor::get().tick();
    std::this_thread::yield();
  }
}

}  // namespace
