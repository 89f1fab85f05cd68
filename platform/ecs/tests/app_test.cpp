/*
 * Drives an ecs::App through plugin setup, schedules, messages, exit and error handling, mostly by
 * comparing an ordered log of strings with an expected one. Systems and plugin callbacks call
 * note, which appends to the log of the running test through one shared pointer, so a recording
 * test points it at its own vector before it builds the app. Most tests step the app by hand and
 * check what one, two or three updates leave behind. The executor probes store their findings in a
 * world resource instead of the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/app/main_update.hpp"
#include "ecs/multi_threaded_executor.hpp"

namespace {

// Not owned: it points at a local vector of the running test. note dereferences it without a
// check, so a test whose plugins or systems call note has to set it first.
std::vector<std::string>* journal = nullptr;
void note(const std::string& s) { journal->push_back(s); }

struct Recorder : ecs::Plugin {
  explicit Recorder(std::string n, int ready_after = 0) : tag(std::move(n)), polls_left(ready_after) {}
  void build(ecs::App&) override { note("build " + tag); }
  // Counts polls, not time. With ready_after = 2 the polls see 2, 1 and 0, so the first two answer
  // false and the third true; with 0 the first poll already answers true.
  bool ready(ecs::App&) override { return polls_left-- <= 0; }
  void finish(ecs::App&) override { note("finish " + tag); }
  void cleanup(ecs::App&) override { note("cleanup " + tag); }
  // The tag is part of the name so that two Recorders in one app are different plugins and not a
  // duplicate.
  std::string name() const override { return "test::Recorder/" + tag; }
  std::string tag;
  int polls_left;
};

// Keeps the inherited name, which the duplicate test expects to contain the type's name.
struct Plain : ecs::Plugin {
  void build(ecs::App&) override {}
};

TEST(Plugins, Lifecycle) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.add_plugins(Recorder("a", 2)).add_plugins(Recorder("b"));
  // These three calls are themselves the polls that count "a" down, so their number matters: one
  // call fewer and the app would not be Ready before finish.
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Adding) << "a plugin that is not ready yet";
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Adding);
  EXPECT_EQ(app.plugins_state(), ecs::PluginsState::Ready);
  app.finish();
  app.cleanup();
  // Phases do not interleave: each one goes through the plugins in the order they were added
  // before the next phase starts.
  EXPECT_EQ(log, (std::vector<std::string>{"build a", "build b", "finish a", "finish b", "cleanup a", "cleanup b"}));
  EXPECT_TRUE(app.is_plugin_added("test::Recorder/a"));
  EXPECT_THROW(app.add_plugins(Plain{}), base::Panic) << "adding after setup";
}

TEST(Plugins, DuplicatesStopNamingThePlugin) {
  ecs::App app;
  app.add_plugins(Plain{});
  EXPECT_TRUE(app.is_plugin_added<Plain>());
  // Caught by hand because the text of the panic is checked too, not just its type.
  try {
    app.add_plugins(Plain{});
    FAIL();
  } catch (const base::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("Plain"), std::string::npos) << p.what();
  }
}

// Needs no base class: a build() that returns a PluginGroupBuilder is enough for add_plugins to
// accept it.
struct Group {
  ecs::PluginGroupBuilder build() {
    ecs::PluginGroupBuilder b;
    b.add(Recorder("one")).add(Recorder("two"));
    return b;
  }
};

TEST(Plugins, GroupsKeepTheirOrder) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.add_plugins(Group{});
  EXPECT_EQ(log, (std::vector<std::string>{"build one", "build two"}));
}

// A small application: a plugin with chained sets, an observer and messages.
ECS_LABEL_ENUM(GameSet, Input, Logic, Output)

struct Health {
  int hp = 3;
};
struct Hit {
  ecs::Entity target;
};
// An aggregate whose only content is its base, hence the double braces in Died{{h->target}}: the
// inner pair fills the base with the entity.
struct Died : ecs::EntityEvent {};
struct Deaths {
  int n = 0;
};

// Different health on purpose: at one hit per update, one unit dies in the first update and the
// other in the second.
void spawn_units(ecs::Commands c) {
  c.spawn(Health{2});
  c.spawn(Health{1});
}
// Writes one hit per living unit, aimed at that same unit. Two hits on a dying unit in one update
// would make apply_hits trigger Died twice and count the death twice.
void fire(ecs::Query<ecs::Entity, const Health&> units, ecs::MessageWriter<Hit> hits) {
  for (auto [e, h] : units) hits.write(Hit{e});
}
void apply_hits(ecs::MessageReader<Hit> hits, ecs::Query<ecs::Mut<Health>> units, ecs::Commands c) {
  for (const Hit* h : hits.read()) {
    // The lookup comes back empty when the target has no Health or is gone; such a hit is dropped.
    if (auto u = units.get(h->target)) {
      (*u)->hp -= 1;
      if (u->get().hp <= 0) c.trigger(Died{{h->target}});
    }
  }
}
// Does the counting and the despawn in one place, so the two numbers in report stay in step: each
// death adds one to the dead and takes one from the living.
void on_died(ecs::On<Died> ev, ecs::ResMut<Deaths> deaths, ecs::Commands c) {
  deaths->n += 1;
  c.entity(ev.entity()).despawn();
}
void report(ecs::Query<const Health&> units, ecs::Res<Deaths> deaths) {
  note(std::to_string(units.count()) + " alive, " + std::to_string(deaths->n) + " dead");
}

struct GamePlugin : ecs::Plugin {
  void build(ecs::App& app) override {
    app.init_resource<Deaths>().add_message<Hit>();
    // The chain alone orders the three systems. They are registered below in reverse, report
    // first, so a run that followed registration order would give a different log.
    app.configure_sets(ecs::Update, ecs::chain(GameSet::Input, GameSet::Logic, GameSet::Output));
    app.add_systems(ecs::Startup, ecs::system<&spawn_units>());
    app.add_systems(ecs::Update, ecs::system<&report>().in_set(GameSet::Output));
    app.add_systems(ecs::Update, ecs::system<&apply_hits>().in_set(GameSet::Logic));
    app.add_systems(ecs::Update, ecs::system<&fire>().in_set(GameSet::Input));
    app.add_observer<&on_died>();
  }
};

TEST(App, DemonstrationUpdateByUpdate) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.add_plugins(GamePlugin{});
  ecs::ManualRunner runner(app);
  runner.update();
  runner.update();
  runner.update();
  // Health goes from 2 and 1 to 1 and 0 in the first update, then the last unit reaches 0 in the
  // second. The third has no units left to hit, so its line repeats. Startup and the queued
  // despawns must take effect before report runs in the same update.
  EXPECT_EQ(log, (std::vector<std::string>{"1 alive, 1 dead", "0 alive, 2 dead", "0 alive, 2 dead"}));
}

// The Local counter lives as long as the system, so the message is written in the first run and in
// no later one.
void send_ping(ecs::MessageWriter<Hit> w, ecs::Local<int> runs) {
  if ((*runs)++ == 0) w.write(Hit{});
}
void read_ping(ecs::MessageReader<Hit> r) { note("read " + std::to_string(r.read().size())); }
// Looks at the store itself, not through a reader, so it counts messages that read_ping has
// already consumed.
void peek(ecs::Res<ecs::Messages<Hit>> m) { note("held " + std::to_string(m->len())); }

TEST(App, MessagesLiveForTwoUpdates) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.add_message<Hit>();
  // Chained so that peek sees the message in the update that sends it.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&send_ping>(), ecs::system<&peek>()));
  app.add_systems(ecs::PostUpdate, ecs::system<&read_ping>());
  ecs::ManualRunner runner(app);
  runner.update();
  runner.update();
  runner.update();
  // In the second update the message is still held but the reader is already past it, giving "held
  // 1" and "read 0". By the third it has been dropped.
  EXPECT_EQ(log, (std::vector<std::string>{"held 1", "read 1", "held 1", "read 0", "held 0", "read 0"}));
}

void note_update() { note("update"); }
void note_extra() { note("extra"); }
constexpr ecs::ScheduleLabel Extra{"Extra"};
// Once: a new schedule ahead of Update, which moves every later label.
void add_extra(ecs::ResMut<ecs::Schedules> all, ecs::ResMut<ecs::MainScheduleOrder> order, ecs::Local<bool> done) {
  // std::exchange returns the old value, false in the first run, and leaves true behind, so later
  // runs stop here and the label is inserted once.
  if (std::exchange(*done, true)) return;
  all->entry(Extra).add_systems(ecs::system<&note_extra>());
  order->insert_before(ecs::Update, Extra);
}

// The main schedule runs each label of an order edited by a schedule, each
// label its own schedule, from the next update on.
TEST(App, MainFollowsAnOrderEditedWhileRunning) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.add_systems(ecs::Update, ecs::system<&note_update>());
  // In PostUpdate, so Update has already run when the order changes. The first update therefore
  // logs "update" alone, and the next two log "extra" before it.
  app.add_systems(ecs::PostUpdate, ecs::system<&add_extra>());
  ecs::ManualRunner runner(app);
  runner.update();
  runner.update();
  runner.update();
  EXPECT_EQ(log, (std::vector<std::string>{"update", "extra", "update", "extra", "update"}));
}

void exit_with_error(ecs::MessageWriter<ecs::AppExit> w) { w.write(ecs::AppExit::error(3)); }

TEST(App, ExitCarriesTheFirstError) {
  ecs::App app;
  app.add_systems(ecs::Update, ecs::system<&exit_with_error>());
  EXPECT_EQ(app.run(), ecs::AppExit::error(3));
}

// What the probes below saw of in_main_update, in run order: the parameter
// (a worker runs it under the multi-threaded executor) and the function
// (an exclusive system, on the schedule's thread).
struct MainSeen {
  std::vector<bool> by_parameter, by_world;
};
void see_main(ecs::InMainUpdate in_main, ecs::ResMut<MainSeen> seen) {
  seen->by_parameter.push_back(static_cast<bool>(in_main));
}
void see_main_world(ecs::World& w) { w.resource<MainSeen>().by_world.push_back(ecs::in_main_update(w)); }
// Panics in its first run only.
void panic_once(ecs::Local<bool> panicked) {
  if (*panicked) return;
  *panicked = true;
  // Thrown after the flag is set, so the next run returns early and the app can be updated again.
  throw std::runtime_error("planted");
}
// make is a plain function pointer, so only lambdas without captures fit. It builds a new executor
// per call because set_executor takes ownership of the one it is given.
struct ExecutorCase {
  const char* name;
  std::unique_ptr<ecs::Executor> (*make)();
};

// Probes Update and RenderOnly of `app`, each schedule on `make()`.
void probe_main(ecs::App& app, std::unique_ptr<ecs::Executor> (*make)()) {
  app.world().init_resource<MainSeen>();
  // Puts RenderOnly into Main's order, so a full run probes twice, while RenderOnly run alone
  // probes once.
  app.world().resource<ecs::MainScheduleOrder>().insert_after(ecs::Update, ecs::RenderOnly);
  for (ecs::ScheduleLabel l : {ecs::Update, ecs::RenderOnly}) {
    app.add_systems(l, ecs::system<&see_main>());
    app.add_systems(l, ecs::system<&see_main_world>());
    app.schedule(l).set_executor(make());
  }
}

// Main is running on a world for everything Main runs, however it is run,
// and for nothing else: not RenderOnly run alone, not once a panic left Main.
TEST(App, InMainUpdateHoldsForTheLengthOfMain) {
  struct Entry {
    const char* what;
    void (*run)(ecs::App&);
    bool in_main;
  };
  const Entry entries[] = {
      {"App::update", [](ecs::App& app) { app.update(); }, true},
      {"run_schedule(Main)", [](ecs::App& app) { ecs::run_schedule(app.world(), ecs::Main); }, true},
      {"RenderOnly alone", [](ecs::App& app) { ecs::run_schedule(app.world(), ecs::RenderOnly); }, false},
  };
  const ExecutorCase executors[] = {
      {"single-threaded", [] { return std::unique_ptr<ecs::Executor>(new ecs::SingleThreadedExecutor()); }},
      {"multi-threaded", [] { return std::unique_ptr<ecs::Executor>(new ecs::MultiThreadedExecutor()); }},
  };
  for (const ExecutorCase& ex : executors) {
    for (const Entry& e : entries) {
      SCOPED_TRACE(std::string(ex.name) + ", " + e.what);
      ecs::App app;
      probe_main(app, ex.make);
      e.run(app);
      const MainSeen& seen = app.world().resource<MainSeen>();
      // Parentheses pick the count-and-value constructor: {true, true} for a run of Main, {false]
      // for RenderOnly alone. Braces would be read as a list of two bools.
      const std::vector<bool> expected(e.in_main ? 2 : 1, e.in_main);  // Update and RenderOnly, or RenderOnly
      EXPECT_EQ(seen.by_parameter, expected);
      EXPECT_EQ(seen.by_world, expected);
      EXPECT_FALSE(ecs::in_main_update(app.world())) << "after the run";
    }

    {
      SCOPED_TRACE(std::string(ex.name) + ", a sub-app whose update schedule is Main");
      ecs::App app;
      // The sub-app has a world of its own, so the order, the probe's resource and run_main are
      // all set up on it by hand. RenderOnly is not in this order, hence a single entry.
      ecs::SubApp& sub = app.insert_sub_app(ecs::ScheduleLabel{"Twin"}, ecs::Main);
      sub.world().init_resource<ecs::MainScheduleOrder>();
      sub.world().init_resource<MainSeen>();
      sub.schedule(ecs::Main).add_systems(ecs::system<&ecs::run_main>());
      sub.schedule(ecs::Update).add_systems(ecs::system<&see_main>());
      sub.schedule(ecs::Update).set_executor(ex.make());
      app.update();
      EXPECT_EQ(sub.world().resource<MainSeen>().by_parameter, std::vector<bool>{true});
      EXPECT_FALSE(ecs::in_main_update(sub.world()));
    }
    SCOPED_TRACE(std::string(ex.name) + ", after a panic left Main");
    ecs::App app;
    probe_main(app, ex.make);
    // PreUpdate comes ahead of Update, so the panic leaves Main before a probe has run and the
    // lists are still empty. That is why RenderOnly alone then yields exactly {false}.
    app.add_systems(ecs::PreUpdate, ecs::system<&panic_once>());
    EXPECT_ANY_THROW(app.update());
    EXPECT_FALSE(ecs::in_main_update(app.world()));
    ecs::run_schedule(app.world(), ecs::RenderOnly);
    EXPECT_EQ(app.world().resource<MainSeen>().by_parameter, std::vector<bool>{false});
    app.update();
    // Only the last entry is compared, since the earlier false is still in the list.
    EXPECT_EQ(app.world().resource<MainSeen>().by_parameter.back(), true) << "the next update";
  }
}

TEST(App, MainOrderInsertIsIdempotent) {
  ecs::MainScheduleOrder order;
  order.insert_after(ecs::Update, ecs::RenderOnly);
  order.insert_after(ecs::Update, ecs::RenderOnly);
  // Six default labels and the new one: the second insert adds nothing. Update sits at index 3, so
  // the new label is at 4. An anchor that is not in the order panics.
  EXPECT_EQ(order.labels.size(), 7u);
  EXPECT_EQ(order.labels[4], ecs::RenderOnly);
  EXPECT_THROW(order.insert_after(ecs::ScheduleLabel{"Missing"}, ecs::ScheduleLabel{"X"}), base::Panic);
}

}  // namespace

namespace {

struct Missing {
  int v = 0;
};
void needs_missing(ecs::Res<Missing>) { note("ran"); }
// Keeps the text before the first colon, so the log does not depend on the details after it; a
// message without a colon is kept whole.
void record_error(const ecs::Error& e, const ecs::ErrorContext&) { note(e.message.substr(0, e.message.find(':'))); }

TEST(App, MissingResourceSkipsWithAnError) {
  std::vector<std::string> log;
  journal = &log;
  ecs::App app;
  app.insert_resource(ecs::FallbackErrorHandler{&record_error});
  app.add_systems(ecs::Update, ecs::system<&needs_missing>());
  ecs::ManualRunner runner(app);
  runner.update();
  // A single entry proves two things: the handler was called once, and the system body, which
  // would log "ran", was skipped.
  EXPECT_EQ(log, std::vector<std::string>{"Resource does not exist"});
}

TEST(App, TerminalInterruptExitsAndWakes) {
  ecs::App app;
  app.add_plugins(ecs::TerminalInterruptPlugin{});
  // Atomic because the waker may run on a thread other than the one that polls it below.
  std::atomic<int> woken{0};
  app.world().resource<ecs::TerminalInterruptWakers>().add([&] { ++woken; });
  ecs::ManualRunner runner(app);
  EXPECT_FALSE(runner.update());
  // The plugin has to be in place by now, because the default action of SIGINT ends the process.
  ASSERT_EQ(::raise(SIGINT), 0);
  // The wake arrives asynchronously, so this polls in 1 ms steps and gives up after 2000 of them,
  // leaving the check below to fail rather than hang.
  for (int i = 0; i < 2000 && woken.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(woken.load(), 1);
  auto exit = runner.update();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->is_success());
}

}  // namespace

namespace {

// The keyboard wake plan treats an unmarked exclusive system as a reader of
// everything, so every exclusive system the engine adds must be marked.
TEST(App, EngineExclusiveSystemsAreWakeExcluded) {
  ecs::App app;
  app.add_plugins(ecs::TerminalInterruptPlugin{});
  // One update first, so that the schedules are built before their executable entries are read.
  ecs::ManualRunner runner(app);
  runner.update();
  auto& schedules = app.world().resource<ecs::Schedules>();
  size_t exclusive = 0;
  for (ecs::ScheduleLabel l : schedules.labels()) {
    for (const ecs::ScheduleEntry& e : schedules.get(l)->executable()) {
      if (!e.system->is_exclusive()) continue;
      ++exclusive;
      EXPECT_NE(e.fields.wake_excluded, 0) << e.system->name() << " in " << l.name;
    }
  }
  // Keeps the loop from passing with nothing checked: at least two exclusive systems must have
  // been found.
  EXPECT_GE(exclusive, 2u);
}

}  // namespace
