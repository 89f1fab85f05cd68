#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/multi_threaded_executor.hpp"

namespace {

inline constexpr ecs::ScheduleLabel Render{"Render"};
inline constexpr ecs::ScheduleLabel RenderApp{"RenderApp"};

struct Light {
  int lumens = 0;
};
struct ExtractedLight {
  int lumens = 0;
};

void extract_lights(ecs::Extract<ecs::Query<const ecs::RenderEntity&, const Light&, ecs::Changed<Light>>> lights,
                    ecs::Commands cmds) {
  for (auto [link, light] : *lights) cmds.entity(link.id).insert(ExtractedLight{light.lumens});
}

size_t twins(ecs::World& render) {
  ecs::QueryState<const ecs::MainEntity&> s(render);
  s.update_archetypes(render);
  return ecs::Query<const ecs::MainEntity&>(render, s, 0, render.change_tick()).count();
}

TEST(SubApp, MirroringAndExtraction) {
  ecs::App app;
  ecs::SubApp& sub = app.insert_sub_app(RenderApp, Render);
  sub.schedule(ecs::ExtractSchedule).add_systems(ecs::system<&extract_lights>());
  ecs::ManualRunner runner(app);

  ecs::World& main = app.world();
  const ecs::Entity lamp = main.spawn(Light{800}, ecs::SyncToRenderWorld{});
  runner.update();
  const ecs::RenderEntity* link = main.get<ecs::RenderEntity>(lamp);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(twins(sub.world()), 1u);
  EXPECT_EQ(sub.world().get<ecs::MainEntity>(link->id)->id, lamp);
  // Extraction runs after the sync step of the same update, and its
  // commands are applied before the render schedule.
  ASSERT_NE(sub.world().get<ExtractedLight>(link->id), nullptr);
  EXPECT_EQ(sub.world().get<ExtractedLight>(link->id)->lumens, 800);

  main.insert(lamp, ecs::SyncToRenderWorld{});  // a replace records nothing
  runner.update();
  EXPECT_EQ(twins(sub.world()), 1u);

  const ecs::Entity twin = link->id;
  main.remove<ecs::SyncToRenderWorld>(lamp);
  runner.update();
  EXPECT_FALSE(sub.world().contains(twin)) << "the twin goes one update after the mirror marker";
  EXPECT_FALSE(main.has<ecs::RenderEntity>(lamp));

  const ecs::Entity brief = main.spawn(Light{1}, ecs::SyncToRenderWorld{});
  main.remove<ecs::SyncToRenderWorld>(brief);
  runner.update();
  EXPECT_EQ(twins(sub.world()), 0u) << "marked and unmarked before a sync leaves no twin";
}

struct Dial {
  int v = 0;
};
// Kept in the render world, so that every app counts from zero (a repeated
// test builds a new one).
struct DialChanges {
  int seen = 0;
};
void extract_dial(ecs::Extract<ecs::Res<Dial>> dial, ecs::ResMut<DialChanges> changes) {
  if ((*dial).is_changed()) ++changes->seen;
}

// The main world's age check clamps the extraction's last run there, so a
// change made after a stretch longer than the counter's range is still seen.
TEST(SubApp, ExtractionSeesChangesAfterALongStretch) {
  ecs::App app;
  ecs::SubApp& sub = app.insert_sub_app(RenderApp, Render);
  sub.schedule(ecs::ExtractSchedule).add_systems(ecs::system<&extract_dial>());
  sub.world().insert_resource(DialChanges{});
  ecs::ManualRunner runner(app);
  ecs::World& main = app.world();
  main.insert_resource(Dial{});
  auto dial_changes_seen = [&] { return sub.world().resource<DialChanges>().seen; };
  runner.update();
  runner.update();
  ASSERT_EQ(dial_changes_seen(), 1);
  auto pass = [&](int checks) {
    for (int i = 0; i < checks; ++i) {
      main.advance_change_tick(ecs::CHECK_TICK_THRESHOLD);
      ASSERT_TRUE(ecs::check_system_ticks(main));
    }
  };
  pass(8);
  main.increment_change_tick();
  main.resource_mut<Dial>()->v = 1;
  pass(2);
  runner.update();
  EXPECT_EQ(dial_changes_seen(), 2);
}

struct Hp {
  int v = 0;
};
void heal_and_read(ecs::ParamSet<ecs::Query<ecs::Mut<Hp>>, ecs::Query<const Hp&>> set, ecs::ResMut<Hp> total) {
  for (auto h : set.p<0>()) h->v += 1;
  for (const Hp& h : set.p<1>()) total->v += h.v;
}

TEST(Params, ParamSetAllowsConflictingMembers) {
  ecs::World w;
  w.spawn(Hp{1});
  w.spawn(Hp{2});
  w.insert_resource(Hp{0});
  auto sys = ecs::make_system<&heal_and_read>();
  EXPECT_NO_THROW(sys->initialize(w));
  ecs::run_system_once(*sys, w, nullptr, nullptr);
  EXPECT_EQ(w.resource<Hp>().v, 5);
}

struct Job {
  int id = 0;
};
int counted_errors = 0;
void collect_jobs(ecs::MessageReader<Job> jobs, ecs::ResMut<Hp> seen) {
  for (const Job* j : jobs.read()) seen->v = seen->v * 10 + j->id;
}

TEST(External, WritersOnOtherThreadsWakeAndImportInOrder) {
  ecs::App app;
  app.insert_resource(Hp{0});
  auto writer = ecs::add_external_message<Job>(app, 16, ecs::FullQueuePolicy::Grow);
  ASSERT_TRUE(writer);
  EXPECT_FALSE((ecs::add_external_message<Job>(app, 16))) << "one source per type";
  app.add_systems(ecs::Update, ecs::system<&collect_jobs>().after(ecs::ExternalMessageSystems::Import));

  std::atomic<int> wakes{0};
  auto& reader = app.world().resource<ecs::ExternalMessageReader<Job>>();
  std::jthread([w = *writer] () mutable { w.write(Job{1}); w.write(Job{2}); }).join();
  ASSERT_TRUE(reader.bind_waker([&] { ++wakes; }));
  EXPECT_EQ(wakes.load(), 1) << "binding a queue that is not empty wakes at once";
  auto again = reader.bind_waker([] {});
  ASSERT_FALSE(again);
  EXPECT_EQ(ecs::bind_error_text(again.error()), "external message source already has a runtime waker");
  writer->write(Job{3});
  EXPECT_EQ(wakes.load(), 2);

  ecs::ManualRunner runner(app);
  runner.update();
  EXPECT_EQ(app.world().resource<Hp>().v, 123);
}

// On the skipping executor a reader of an imported store is skipped while
// the imports bring nothing, and runs, in that same update, for the first
// import that brings something, from an idle queue or a busy one.
TEST(External, AnImportAfterIdleUpdatesReachesASkippableReaderInThatUpdate) {
  ecs::App app;
  app.insert_resource(Hp{0});
  ecs::ReactiveExecutorDiagnostics diag;
  app.insert_resource(diag);
  auto writer = ecs::add_external_message<Job>(app, 16, ecs::FullQueuePolicy::Grow);
  ASSERT_TRUE(writer);
  app.add_systems(ecs::Update, ecs::system<&collect_jobs>()
                                   .after(ecs::ExternalMessageSystems::Import)
                                   .unchanged_skip(ecs::UnchangedSkip::Allow));
  app.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  ecs::ManualRunner runner(app);
  runner.update();  // the reader's first run
  struct Step {
    std::vector<int> written;  // before the update
    int seen;                  // Hp afterwards
    uint64_t skipped;          // readers skipped in the update
  };
  const Step steps[] = {{{}, 0, 1}, {{}, 0, 1}, {{4}, 4, 0}, {{}, 4, 1}, {{5, 6}, 456, 0}, {{7}, 4567, 0}, {{}, 4567, 1}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    for (int id : steps[i].written) writer->write(Job{id});
    const uint64_t before = diag.counters->systems_skipped_unchanged.load();
    runner.update();
    EXPECT_EQ(app.world().resource<Hp>().v, steps[i].seen) << "step " << i;
    EXPECT_EQ(diag.counters->systems_skipped_unchanged.load() - before, steps[i].skipped) << "step " << i;
  }
}

// The executors Update and RenderOnly run on in the import tests below.
struct ExecutorCase {
  const char* name;
  std::unique_ptr<ecs::Executor> (*make)();
};
const ExecutorCase IMPORT_EXECUTORS[] = {
    {"single-threaded", [] { return std::unique_ptr<ecs::Executor>(new ecs::SingleThreadedExecutor()); }},
    {"multi-threaded", [] { return std::unique_ptr<ecs::Executor>(new ecs::MultiThreadedExecutor()); }},
};

// What the readers of an imported store saw in the latest update.
struct ImportSeen {
  std::vector<int> read;  // by a MessageReader, in order
  bool store_changed = false;  // by a Res<Messages<Job>> reader
};
void read_imported(ecs::MessageReader<Job> jobs, ecs::Res<ecs::Messages<Job>> store, ecs::ResMut<ImportSeen> seen) {
  seen->read.clear();
  for (const Job* j : jobs.read()) seen->read.push_back(j->id);
  seen->store_changed = store.is_changed();
}
// Queues a job from inside the update, after the imports, when asked to.
struct LateJob {
  std::optional<ecs::ExternalMessageWriter<Job>> writer;
  int id = 0;
};
void write_late(ecs::ResMut<LateJob> late) {
  if (late->id == 0) return;
  late->writer->write(Job{late->id});
  late->id = 0;
}

// An import with nothing queued moves nothing, yet readers see its store
// changed in every update and the epoch stays; a job queued between
// updates is read in the next update, one queued after the import in the
// next one after that, with consecutive ids.
TEST(External, ImportsOfEmptyAndBusyQueuesOnBothExecutors) {
  for (const ExecutorCase& ex : IMPORT_EXECUTORS) {
    SCOPED_TRACE(ex.name);
    ecs::App app;
    app.init_resource<ImportSeen>();
    auto writer = ecs::add_external_message<Job>(app, 16, ecs::FullQueuePolicy::Grow);
    ASSERT_TRUE(writer);
    app.insert_resource(LateJob{*writer, 0});
    app.add_systems(ecs::Update, ecs::group(ecs::system<&read_imported>(), ecs::system<&write_late>())
                                     .after(ecs::ExternalMessageSystems::Import));
    app.schedule(ecs::Update).set_executor(ex.make());
    ecs::ManualRunner runner(app);
    ecs::World& w = app.world();
    for (int i = 0; i < 3; ++i) runner.update();
    struct Step {
      std::vector<int> before;  // queued before the update
      int during;               // queued by a system after the imports (0: none)
      std::vector<int> read;
      uint64_t epoch_moves;
    };
    const Step steps[] = {{{}, 0, {}, 0},     {{1}, 0, {1}, 1}, {{}, 5, {}, 0}, {{}, 0, {5}, 1},
                          {{2, 3}, 0, {2, 3}, 1}, {{}, 0, {}, 0},   {{}, 0, {}, 0}, {{}, 0, {}, 0}};
    uint64_t written = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      for (int id : steps[i].before) writer->write(Job{id});
      w.resource_mut<LateJob>()->id = steps[i].during;
      const uint64_t epoch = w.resource<ecs::ExternalMessageEpoch>().value;
      runner.update();
      EXPECT_EQ(w.resource<ImportSeen>().read, steps[i].read);
      EXPECT_TRUE(w.resource<ImportSeen>().store_changed);
      EXPECT_EQ(w.resource<ecs::ExternalMessageEpoch>().value - epoch, steps[i].epoch_moves);
      written += steps[i].read.size();
      EXPECT_EQ(w.resource<ecs::Messages<Job>>().count(), written) << "one id per imported job";
    }
  }
}

void count_error(const ecs::Error&, const ecs::ErrorContext&) { ++counted_errors; }

// An import whose epoch or reader went missing reports it, as its run
// would, rather than taking an empty queue for nothing to do.
TEST(External, AnImportMissingAResourceStillReportsIt) {
  for (bool epoch : {true, false}) {
    for (const ExecutorCase& ex : IMPORT_EXECUTORS) {
      SCOPED_TRACE(std::string(ex.name) + (epoch ? ", epoch" : ", reader"));
      ecs::App app;
      app.insert_resource(ecs::FallbackErrorHandler{&count_error});
      ASSERT_TRUE(ecs::add_external_message<Job>(app, 16));
      app.schedule(ecs::Update).set_executor(ex.make());
      ecs::ManualRunner runner(app);
      runner.update();
      if (epoch) app.world().remove_resource<ecs::ExternalMessageEpoch>();
      else app.world().remove_resource<ecs::ExternalMessageReader<Job>>();
      counted_errors = 0;
      runner.update();
      EXPECT_EQ(counted_errors, 1);
    }
  }
}

struct Frame {
  int id = 0;
};
struct RenderSeen {
  std::vector<size_t> held;  // the store's length after each render import
};
void watch_frames(ecs::Res<ecs::Messages<Frame>> frames, ecs::ResMut<RenderSeen> seen) {
  seen->held.push_back(frames->len());
}

// The render import rotates its store first: with nothing queued it still
// rotates a store that holds frames, so a frame lives for two updates.
TEST(External, RenderImportsRotateStoresThatHoldFrames) {
  for (const ExecutorCase& ex : IMPORT_EXECUTORS) {
    SCOPED_TRACE(ex.name);
    ecs::App app;
    app.init_resource<RenderSeen>();
    auto writer = ecs::add_external_render_message<Frame>(app, 4);
    ASSERT_TRUE(writer);
    app.add_systems(ecs::RenderOnly, ecs::system<&watch_frames>().after(ecs::ExternalMessageSystems::Import));
    app.schedule(ecs::RenderOnly).set_executor(ex.make());
    ecs::ManualRunner runner(app);
    runner.update();
    writer->write(Frame{1});
    for (int i = 0; i < 4; ++i) runner.update();
    EXPECT_EQ(app.world().resource<RenderSeen>().held, (std::vector<size_t>{0, 1, 1, 0, 0}));
  }
}

TEST(External, DropPolicyCountsLosses) {
  ecs::App app;
  auto writer = ecs::add_external_message<Job>(app, 2, ecs::FullQueuePolicy::Drop);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->write(Job{1}));
  EXPECT_TRUE(writer->write(Job{2}));
  EXPECT_FALSE(writer->write(Job{3}));
  EXPECT_EQ(writer->dropped(), 1u);
}

// The world's pending count follows what its queues hold under every full
// queue policy (a replaced message is not counted twice), and an update
// that imports everything brings it back to zero.
TEST(External, ThePendingCountIsWhatTheQueuesHold) {
  struct Case {
    ecs::FullQueuePolicy policy;
    uint64_t held;  // after three writes into a queue of two
  };
  for (const Case& c : {Case{ecs::FullQueuePolicy::Drop, 2}, Case{ecs::FullQueuePolicy::Grow, 3},
                        Case{ecs::FullQueuePolicy::Replace, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    ecs::App app;
    auto writer = ecs::add_external_message<Job>(app, 2, c.policy);
    ASSERT_TRUE(writer);
    const std::atomic<uint64_t>& count = *app.world().engine_data<ecs::ExternalPending>().count;
    for (int id = 1; id <= 3; ++id) (void)writer->write(Job{id});
    EXPECT_EQ(count.load(), c.held);
    ecs::ManualRunner runner(app);
    runner.update();
    EXPECT_EQ(count.load(), 0u);
    EXPECT_EQ(app.world().resource<ecs::Messages<Job>>().count(), c.held);
  }
}

struct Tock {
  int id = 0;
};
// What the readers of two racing sources have seen: how many of each (also
// for the writers' threads), and whether each came in its writer's order.
struct RaceTally {
  std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> tocks = std::make_shared<std::atomic<int>>(0);
  bool in_order = true;
};
void tally_race(ecs::MessageReader<Job> jobs, ecs::MessageReader<Tock> tocks, ecs::ResMut<RaceTally> tally) {
  for (const Job* j : jobs.read()) tally->in_order &= j->id == tally->jobs->fetch_add(1) + 1;
  for (const Tock* t : tocks.read()) tally->in_order &= t->id == tally->tocks->fetch_add(1) + 1;
}

// Writers on two threads race the updates of the skipping executor, which
// looks at the pending count once per walk. Each writer waits until its
// message was read before it writes the next, so every write is the last
// one the loop hears of, and the loop only updates when woken: a write the
// look missed must wake it for the next update, or both wait (the wait's
// limit only ends such a run). Every message is imported, in order.
TEST(External, WritesRacingTheImportsAreNeverLostNorLeftWithoutAWake) {
  constexpr int PER_WRITER = 2000;
  ecs::App app;
  app.init_resource<RaceTally>();
  auto jobs = ecs::add_external_message<Job>(app, 8, ecs::FullQueuePolicy::Grow);
  auto tocks = ecs::add_external_message<Tock>(app, 8, ecs::FullQueuePolicy::Grow);
  ASSERT_TRUE(jobs && tocks);
  app.add_systems(ecs::Update, ecs::system<&tally_race>()
                                   .after(ecs::ExternalMessageSystems::Import)
                                   .unchanged_skip(ecs::UnchangedSkip::Allow));
  app.schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>());
  std::mutex mutex;
  std::condition_variable woken_cv;
  bool woken = false;
  auto wake = [&] {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    woken_cv.notify_one();
  };
  ASSERT_TRUE(app.world().resource<ecs::ExternalMessageReader<Job>>().bind_waker(wake));
  ASSERT_TRUE(app.world().resource<ecs::ExternalMessageReader<Tock>>().bind_waker(wake));
  ecs::ManualRunner runner(app);
  for (int i = 0; i < 3; ++i) runner.update();  // the imports' forms hold: later looks are vouched
  const RaceTally& tally = app.world().resource<RaceTally>();
  std::atomic<bool> stop{false};
  auto writer = [&stop]<class M>(ecs::ExternalMessageWriter<M> w, std::shared_ptr<std::atomic<int>> seen) {
    for (int id = 1; id <= PER_WRITER && !stop; ++id) {
      w.write(M{id});
      while (seen->load() < id && !stop) std::this_thread::yield();
    }
  };
  {
    std::jthread a(writer, *jobs, tally.jobs);
    std::jthread b(writer, *tocks, tally.tocks);
    while (*tally.jobs < PER_WRITER || *tally.tocks < PER_WRITER) {
      std::unique_lock lock(mutex);
      if (!woken_cv.wait_for(lock, std::chrono::seconds(20), [&] { return woken; })) break;
      woken = false;
      lock.unlock();
      runner.update();
    }
    stop = true;
  }
  EXPECT_EQ(*tally.jobs, PER_WRITER) << "a wake-up was lost";
  EXPECT_EQ(*tally.tocks, PER_WRITER) << "a wake-up was lost";
  EXPECT_TRUE(tally.in_order);
  EXPECT_EQ(app.world().engine_data<ecs::ExternalPending>().count->load(), 0u);
}

}  // namespace
