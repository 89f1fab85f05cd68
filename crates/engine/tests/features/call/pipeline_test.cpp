// The pipeline runtime: the fixed-rate deadline rule, the thread's stop,
// retire and successor protocol, panic containment, and the commands and
// observer that end pipelines on the main world.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quon_engine/features/call/session/lifecycle.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/resources/media.hpp"
#include "vorla_framework/media/processing/model_builder.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::pipeline {
namespace {

using namespace std::chrono_literals;
namespace te = track::entity;
namespace tm = track::metrics;

// Waits for a condition with a generous deadline (the machine may be busy).
template <class F>
bool eventually(F&& f, std::chrono::seconds limit = 60s) {
  const auto end = Clock::now() + limit;
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(NextDeadline, KeepsTheGridAndSkipsMissedTicks) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    Clock::duration now, expect;
  };
  const Case cases[] = {
      {"a 2 ms run waits for the next grid point", 2ms, 10ms},
      {"a run ending exactly on the grid point", 10ms, 10ms},
      {"4 ms late: the next run starts at once", 14ms, 10ms},
      {"25 ms late: three grid points skipped", 35ms, 40ms},
      {"one period late to the nanosecond skips one", 20ms, 30ms},
  };
  for (const Case& c : cases) EXPECT_EQ(next_deadline(t0, t0 + c.now, 10ms) - t0, c.expect) << c.what;
  EXPECT_EQ(next_deadline(t0, t0 + 7ms, Clock::duration::zero()), t0 + 7ms) << "zero period: back to back";
  // The next deadline after a 4 ms late run is the following grid point.
  EXPECT_EQ(next_deadline(t0 + 10ms, t0 + 16ms, 10ms), t0 + 20ms);
  // The skip count is capped at 2^32 - 1 periods.
  EXPECT_EQ(next_deadline(t0, t0 + 10s, 1ns) - t0, 1ns + 4294967295ns);
}

// Counts live bodies across threads, so a leaked or doubly dropped body shows.
std::atomic<int> live_bodies{0};

struct CountingBody : PipelineBody {
  explicit CountingBody(std::shared_ptr<std::atomic<int>> ticks = nullptr, int throw_at = -1)
      : ticks_(std::move(ticks)), throw_at_(throw_at) {
    ++live_bodies;
  }
  ~CountingBody() override { --live_bodies; }
  void tick() override {
    const int n = ticks_ ? ++*ticks_ : 0;
    if (throw_at_ >= 0 && n >= throw_at_) throw std::runtime_error("stage blew up");
  }
  std::shared_ptr<std::atomic<int>> ticks_;
  int throw_at_;
};

TEST(RunStageTicks, StopBeforeTheFirstRunRunsNothingAndZeroPeriodRunsBackToBack) {
  PipelineState stopped;
  stopped.request_stop();
  auto ticks = std::make_shared<std::atomic<int>>(0);
  CountingBody body(ticks);
  run_stage_ticks(stopped, body, 10ms);
  EXPECT_EQ(*ticks, 0);

  // A body that stops its own loop after 50 ticks of a zero period.
  struct SelfStopping : PipelineBody {
    PipelineState* state = nullptr;
    int n = 0;
    void tick() override {
      if (++n == 50) state->request_stop();
    }
  } self;
  PipelineState running;
  self.state = &running;
  run_stage_ticks(running, self, Clock::duration::zero());
  EXPECT_EQ(self.n, 50);
}

// A body with nothing to do sleeps until a packet wakes it: no tick runs
// while idle, each packet costs at most a tick or two, and a stop ends the
// sleep.
TEST(PipelineThread, AnIdleBodySleepsUntilAPacketWakesIt) {
  using Queue = te::PacketQueue<int>;
  struct Draining : PipelineBody {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<std::atomic<int>> drained;
    void tick() override {
      while (queue->pop()) ++*drained;
    }
    Clock::duration next_period(Clock::duration) const override { return UNTIL_WOKEN; }
  };
  auto queue = std::make_shared<Queue>(16);
  auto drained = std::make_shared<std::atomic<int>>(0);
  auto body = std::make_unique<Draining>();
  body->queue = queue;
  body->drained = drained;
  PipelineHandle handle = spawn_pipeline_thread(std::move(body), 1ms);
  wake_on_push(queue, handle);
  // The first tick, and the one for the wake given for packets that came
  // before `wake_on_push`; then nothing.
  ASSERT_TRUE(eventually([&] { return handle.ticks() >= 2; }));
  const std::uint64_t idle = handle.ticks();
  EXPECT_EQ(idle, 2u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handle.ticks(), idle) << "an idle body ticked";
  for (int i = 1; i <= 3; ++i) {
    queue->push(i);
    ASSERT_TRUE(eventually([&] { return *drained == i; })) << "packet " << i << " never woke the pipeline";
  }
  EXPECT_LE(handle.ticks() - idle, 3u) << "at most one tick per packet";
}

// A body that ticks on a wake: a wake ends its sleep to a far deadline (a
// ten minutes here), but no sooner than 7/8 of the fixed period after its last
// tick began; a body that does not is woken only for its idle sleeps.
TEST(PipelineThread, AWakeEndsTheSleepOfABodyThatTicksOnWake) {
  struct Timed : PipelineBody {
    bool on_wake = true;
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<std::vector<Clock::time_point>> began;
    void tick() override {
      std::lock_guard lock(*mutex);
      began->push_back(Clock::now());
    }
    Clock::duration next_period(Clock::duration) const override { return std::chrono::minutes(10); }
    bool ticks_on_wake() const override { return on_wake; }
  };
  for (const bool on_wake : {true, false}) {
    auto mutex = std::make_shared<std::mutex>();
    auto began = std::make_shared<std::vector<Clock::time_point>>();
    auto body = std::make_unique<Timed>();
    body->on_wake = on_wake;
    body->mutex = mutex;
    body->began = began;
    // The pipeline stamps a tick's start before calling the body, so a stamp
    // inside the body can come late; the spawn comes before the first start.
    const Clock::time_point spawned = Clock::now();
    PipelineHandle handle = spawn_pipeline_thread(std::move(body), 200ms);
    ASSERT_TRUE(eventually([&] { return handle.ticks() >= 1; }));
    handle.wake();
    if (on_wake) {
      ASSERT_TRUE(eventually([&] { return handle.ticks() >= 2; })) << "the wake never ended the sleep";
      std::lock_guard lock(*mutex);
      EXPECT_GE((*began)[1] - spawned, 175ms) << "a tick sooner than 7/8 of the period";
    } else {
      std::this_thread::sleep_for(400ms);
      EXPECT_EQ(handle.ticks(), 1u) << "a wake ended the sleep to a deadline";
    }
  }
}

// A body whose wakes need no spacing ticks on each wake at once, however
// far its deadline (ten minutes here) and however recent its last tick.
TEST(PipelineThread, ABodyWithoutWakeSpacingTicksOnEveryWake) {
  struct Following : PipelineBody {
    std::shared_ptr<std::atomic<int>> ticks;
    void tick() override { ticks->fetch_add(1); }
    bool ticks_on_wake() const override { return true; }
    Clock::duration wake_spacing(Clock::duration) const override { return {}; }
  };
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto body = std::make_unique<Following>();
  body->ticks = ticks;
  PipelineHandle handle = spawn_pipeline_thread(std::move(body), std::chrono::minutes(10));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return ticks->load() >= i; })) << "wake " << i - 1 << " was held back";
    handle.wake();
  }
}

TEST(PipelineThread, StartStopRetireAThousandTimesLeavesNoThreadOrBody) {
  RetiredPipelines retired;
  JoinHandle predecessor;
  for (int i = 0; i < 1000; ++i) {
    auto ticks = std::make_shared<std::atomic<int>>(0);
    PipelineHandle h = spawn_pipeline_thread(std::make_unique<CountingBody>(ticks), 1ms, std::move(predecessor));
    switch (i % 3) {
      case 0:
        break;  // dropped: stops and waits here
      case 1:
        std::move(h).retire(retired);
        break;
      case 2:
        predecessor = h.stop_and_take();  // the next pipeline waits for it
        break;
    }
  }
  predecessor = JoinHandle{};
  EXPECT_TRUE(eventually([&] { return retired.reap() == 0; })) << retired.size() << " retired threads never ended";
  EXPECT_TRUE(eventually([] { return live_bodies.load() == 0; })) << live_bodies << " bodies never dropped";
}

TEST(PipelineThread, SuccessorSetsUpOnlyAfterItsPredecessorEnded) {
  auto old_alive = std::make_shared<std::atomic<bool>>(true);
  struct Old : PipelineBody {
    std::shared_ptr<std::atomic<bool>> alive;
    ~Old() override {
      std::this_thread::sleep_for(20ms);  // a slow device release
      alive->store(false);
    }
    void tick() override {}
  };
  struct Successor : PipelineBody {
    std::shared_ptr<std::atomic<bool>> old_alive;
    std::shared_ptr<std::atomic<int>> saw_old_alive = std::make_shared<std::atomic<int>>(-1);
    void set_up() override { saw_old_alive->store(old_alive->load() ? 1 : 0); }
    void tick() override {}
  };
  auto old = std::make_unique<Old>();
  old->alive = old_alive;
  PipelineHandle first = spawn_pipeline_thread(std::move(old), 10ms);
  auto next = std::make_unique<Successor>();
  next->old_alive = old_alive;
  auto saw = next->saw_old_alive;
  PipelineHandle second = spawn_pipeline_thread(std::move(next), 10ms, first.stop_and_take());
  ASSERT_TRUE(eventually([&] { return saw->load() != -1; }));
  EXPECT_EQ(saw->load(), 0) << "the successor set up while its predecessor still held the device";
}

TEST(PipelineThread, APanickingStageIsContainedAndReportedOnce) {
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto reports = std::make_shared<std::atomic<int>>(0);
  auto reason = std::make_shared<std::string>();
  PipelineHandle h = spawn_pipeline_thread(std::make_unique<CountingBody>(ticks, 3), 1ms, {},
                                           [reports, reason](std::string_view r) {
                                             *reason = std::string(r);
                                             ++*reports;
                                           });
  ASSERT_TRUE(eventually([&] { return h.ended(); }));
  EXPECT_TRUE(h.panicked());
  EXPECT_EQ(*reports, 1);
  EXPECT_EQ(*reason, "stage blew up");
  EXPECT_EQ(*ticks, 3) << "the pipeline kept ticking after its stage threw";
}

TEST(LogOnce, ReportsEachFlagOnceAndAFullSourceKeepsOneMessage) {
  ecs::App app;
  auto writer = ecs::add_external_message<CaptureFailureReady>(app, 1, ecs::FullQueuePolicy::Replace);
  ASSERT_TRUE(writer);
  FailureWriter wake = *writer;
  auto a = std::make_shared<std::atomic<bool>>(false), b = std::make_shared<std::atomic<bool>>(false);
  log_once(a, "mic", 7, "the open session reported it has failed", wake);
  log_once(a, "mic", 7, "again", wake);
  EXPECT_TRUE(a->load());
  EXPECT_EQ(writer->dropped(), 0u) << "a second failure of the same flag wrote a message";
  log_once(b, "video", 8, "video capture opened but delivered no frames within 10 seconds", wake);
  EXPECT_EQ(writer->dropped(), 1u) << "the second pipeline's message replaces the pending one";
  auto& reader = app.world().resource<ecs::ExternalMessageReader<CaptureFailureReady>>();
  EXPECT_EQ(reader.drain([](CaptureFailureReady) {}), 1u);
}

// The commands and the call-end observer, on the engine's world.
class PipelineCommands : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  ecs::Entity track(std::uint64_t id, std::uint64_t call, bool local, bool enabled, bool running = true) {
    ecs::Entity e = w().spawn(CallSessionTrack::new_(id, call, 0, 0, 1, 1), tm::TrackMetrics{});
    if (local) {
      w().insert(e, te::Local{});
    } else {
      w().insert(e, te::Remote{});
    }
    if (enabled) w().insert(e, te::Enabled{});
    if (running) w().insert(e, spawn_pipeline_thread(std::make_unique<CountingBody>(), 1ms));
    return e;
  }
  void apply(auto command) { command(w()); }
  void TearDown() override {
    runner.reset();
    auto& retired = w().resource_mut<RetiredPipelines>().get_mut();
    EXPECT_TRUE(eventually([&] { return retired.reap() == 0; })) << retired.size() << " retired threads never ended";
    EngineTest::TearDown();
  }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(PipelineCommands, RetireKeepsAnEnabledTracksThreadForItsSuccessorAndRetiresADisabledOne) {
  ecs::Entity on = track(1, 100, true, true), off = track(2, 100, true, false);
  apply(RetirePipeline(on));
  apply(RetirePipeline(off));
  EXPECT_FALSE(w().has<PipelineHandle>(on));
  ASSERT_TRUE(w().has<Retiring>(on));
  EXPECT_TRUE(w().get<Retiring>(on)->join.joinable());
  EXPECT_FALSE(w().has<PipelineHandle>(off));
  EXPECT_FALSE(w().has<Retiring>(off));

  // The attach step: the successor takes the old thread as predecessor.
  JoinHandle old = std::move(w().get_mut<Retiring>(on)->join);
  w().insert(on, spawn_pipeline_thread(std::make_unique<CountingBody>(), 1ms, std::move(old)));
  w().remove<Retiring>(on);
  EXPECT_TRUE(w().has<PipelineHandle>(on));

  // Commands on a gone entity or without a handle do nothing.
  w().despawn(off);
  apply(RetirePipeline(off));
  apply(EndTrackPipeline(off));
}

TEST_F(PipelineCommands, EndTrackPipelineRemovesEveryPipelineComponentIncludingThePacketSink) {
  ecs::Entity local = track(1, 100, true, true);
  w().insert(local, CaptureFailed{}, te::CaptureWanted{}, te::LiveDevice{3}, tm::SendMetrics{}, te::ShareAnnounced{},
             te::ShareAwaitingFrames{2}, tm::AudioLevel{});
  // A retiring thread as well: its hook hands it to the retired threads.
  w().insert(local, Retiring{spawn_pipeline_thread(std::make_unique<CountingBody>(), 1ms).stop_and_take()});
  ecs::Entity remote = track(2, 100, false, false);
  w().insert(remote, te::PacketSink{}, te::AudioPacketSink{}, te::Subscribing{});

  for (int twice = 0; twice < 2; ++twice) {
    apply(EndTrackPipeline(local));
    apply(EndTrackPipeline(remote));
  }
  EXPECT_FALSE(w().has<PipelineHandle>(local));
  EXPECT_FALSE(w().has<Retiring>(local));
  EXPECT_FALSE(w().has<CaptureFailed>(local));
  EXPECT_FALSE(w().has<te::CaptureWanted>(local));
  EXPECT_FALSE(w().has<te::LiveDevice>(local));
  EXPECT_FALSE(w().has<tm::SendMetrics>(local));
  EXPECT_FALSE(w().has<te::ShareAnnounced>(local));
  EXPECT_FALSE(w().has<te::ShareAwaitingFrames>(local));
  EXPECT_FALSE(w().has<tm::AudioLevel>(local));
  EXPECT_TRUE(w().has<te::Enabled>(local)) << "ending a pipeline is not disabling the track";
  EXPECT_FALSE(w().has<PipelineHandle>(remote));
  EXPECT_FALSE(w().has<te::PacketSink>(remote));
  EXPECT_FALSE(w().has<te::AudioPacketSink>(remote));
  EXPECT_FALSE(w().has<te::Subscribing>(remote));
  EXPECT_TRUE(w().has<CallSessionTrack>(remote));
}

TEST_F(PipelineCommands, EndCallMediaEndsOnlyThatCallsPipelines) {
  ecs::Entity mine = track(1, 100, true, true), theirs = track(2, 100, false, false);
  ecs::Entity other_call = track(3, 200, true, true);
  auto& stats = *w().resource<resources::media::MediaStatsService>().stats;
  stats.count_encoder_reset();
  stats.count_event(7);
  w().trigger(lifecycle::EndCallMedia{999});
  EXPECT_TRUE(w().has<PipelineHandle>(mine));
  // The statistics go with any ended call's media, tracks or not.
  EXPECT_EQ(stats.snapshot().encoder_resets, 0u);
  EXPECT_TRUE(stats.snapshot().events.empty());
  w().trigger(lifecycle::EndCallMedia{100});
  EXPECT_FALSE(w().has<PipelineHandle>(mine));
  EXPECT_FALSE(w().has<te::Enabled>(mine));
  EXPECT_FALSE(w().has<PipelineHandle>(theirs));
  EXPECT_TRUE(w().has<PipelineHandle>(other_call));
  EXPECT_TRUE(w().has<te::Enabled>(other_call));
}

TEST_F(PipelineCommands, APanickedPipelineIsNoticedByItsTrack) {
  auto wake = w().resource<PipelineFailureWake>().writer;
  ecs::Entity remote = track(1, 100, false, false, false);
  w().insert(remote, spawn_pipeline_thread(std::make_unique<CountingBody>(std::make_shared<std::atomic<int>>(), 1),
                                           1ms, {}, [wake](std::string_view) {
                                             if (wake) ecs::ExternalMessageWriter<CaptureFailureReady>(*wake).write({});
                                           }));
  ecs::Entity local = track(2, 100, true, true, false);
  CaptureFailed failed;
  w().insert(local, failed,
             spawn_pipeline_thread(std::make_unique<CountingBody>(std::make_shared<std::atomic<int>>(), 1), 1ms, {},
                                   [flag = failed.failed, wake](std::string_view reason) {
                                     log_once(flag, "mic", 2, reason, wake);
                                   }));
  ASSERT_TRUE(eventually([&] { return w().get<PipelineHandle>(remote)->ended(); }));
  ASSERT_TRUE(eventually([&] { return w().get<PipelineHandle>(local)->ended(); }));
  runner->update();
  EXPECT_FALSE(w().has<PipelineHandle>(remote)) << "a remote track kept its dead pipeline";
  // The local track's capture was marked failed, so the walk-back turned
  // its switch off and ended the dead pipeline.
  EXPECT_FALSE(w().has<PipelineHandle>(local)) << "a local track kept its dead pipeline";
  EXPECT_FALSE(w().has<te::Enabled>(local));
}

// A retired thread ends without a tick: the updates after its retirement
// join it once it has ended, also when it outlived the update that saw it
// retired.
TEST_F(PipelineCommands, ARetiredThreadIsJoinedByAnUpdateAfterItEnds) {
  struct HeldBody : PipelineBody {
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    void tick() override {
      entered->store(true);
      while (!release->load()) std::this_thread::sleep_for(1ms);
    }
  };
  auto body = std::make_unique<HeldBody>();
  auto entered = body->entered, release = body->release;
  PipelineHandle handle = spawn_pipeline_thread(std::move(body), 1ms);
  ASSERT_TRUE(eventually([&] { return entered->load(); }));
  w().resource_mut<RetiredPipelines>()->adopt(handle.stop_and_take());
  runner->update();
  EXPECT_EQ(w().resource<RetiredPipelines>().size(), 1u) << "a thread still in its tick was joined";
  release->store(true);
  EXPECT_TRUE(eventually([&] {
    runner->update();
    return w().resource<RetiredPipelines>().size() == 0;
  })) << "no update joined the ended thread";
}

// The nice level of the calling thread.
int current_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Where the pipeline's own thread first calls out (a device to open, a
// decoder to make), the nice level it runs at; every call fails, so the
// pipeline goes on without them.
struct NiceProbe {
  std::atomic<bool> seen{false};
  std::atomic<int> nice{0};
  std::atomic<int> policy{-1};  // with SCHED_RESET_ON_FORK where set
  void note() {
    nice.store(current_nice());
    policy.store(sched_getscheduler(0));
    seen.store(true);
  }
};

struct NoDecoder final : vorla_framework::media::runtime::codec::audio::AudioCodecFactory {
  std::shared_ptr<NiceProbe> probe;
  explicit NoDecoder(std::shared_ptr<NiceProbe> p) : probe(std::move(p)) {}
  base::Result<std::unique_ptr<vorla_framework::media::runtime::codec::audio::AudioEncoder>,
               vorla_framework::media::runtime::MediaError>
  create_encoder(std::uint32_t, std::uint32_t) const override {
    return base::Err{vorla_framework::media::runtime::MediaError::unsupported_codec("opus")};
  }
  base::Result<std::unique_ptr<vorla_framework::media::runtime::codec::audio::AudioDecoder>,
               vorla_framework::media::runtime::MediaError>
  create_decoder(std::uint32_t) const override {
    probe->note();
    return base::Err{vorla_framework::media::runtime::MediaError::unsupported_codec("opus")};
  }
};

// A pipeline of each kind, started with a probe where its thread first
// calls out; `audio` tells the audio pipelines from the rest.
struct ProbedPipeline {
  const char* pipeline;
  std::function<PipelineHandle(std::shared_ptr<NiceProbe>)> spawn;
  bool audio;
};

std::vector<ProbedPipeline> probed_pipelines() {
  return {
      {"microphone",
       [](std::shared_ptr<NiceProbe> probe) {
         local::pipeline::audio::AudioPipelineSetup setup;
         setup.processing = false;
         setup.open = [probe]() -> base::Result<std::unique_ptr<local::pipeline::audio::AudioCaptureSession>,
                                                std::string> {
           probe->note();
           return base::Err{std::string("no microphone here")};
         };
         return local::pipeline::audio::build_audio_pipeline(std::move(setup), {});
       },
       true},
      {"remote microphone",
       [](std::shared_ptr<NiceProbe> probe) {
         remote::pipeline::audio::RemoteAudioConfig config;
         config.codecs = std::make_shared<NoDecoder>(probe);
         return remote::pipeline::audio::spawn_remote_audio_decode_thread(std::move(config));
       },
       true},
      {"other",
       [](std::shared_ptr<NiceProbe> probe) {
         struct Noting final : PipelineBody {
           std::shared_ptr<NiceProbe> probe;
           void set_up() override { probe->note(); }
           void tick() override {}
         };
         auto body = std::make_unique<Noting>();
         body->probe = std::move(probe);
         return spawn_pipeline_thread(std::move(body), 10ms);
       },
       false},
  };
}

// Starts `c`'s pipeline and returns its probe once the thread has called out.
std::shared_ptr<NiceProbe> probe_pipeline(const ProbedPipeline& c) {
  auto probe = std::make_shared<NiceProbe>();
  PipelineHandle handle = c.spawn(probe);
  EXPECT_TRUE(eventually([&] { return probe->seen.load(); }));
  return probe;
}

// The audio pipelines (a microphone's, a remote microphone's decode) run
// ahead of the rest at the audio threads' level; any other pipeline keeps
// the level of the thread that started it.
TEST(PipelinePriority, AudioPipelinesRunAtTheAudioThreadsLevel) {
  const int own = current_nice();
  bool raisable = false;
  std::jthread([&] { raisable = base::set_current_thread_nice(base::AUDIO_THREAD_NICE); }).join();
  if (!raisable) GTEST_SKIP() << "this process may not raise a thread's priority";

  for (const auto& c : probed_pipelines()) {
    SCOPED_TRACE(c.pipeline);
    EXPECT_EQ(probe_pipeline(c)->nice.load(), c.audio ? base::AUDIO_THREAD_NICE : own);
  }
  EXPECT_EQ(current_nice(), own) << "the starting thread keeps its level";
}

// Where the process may use realtime scheduling, the audio pipelines run
// round-robin realtime, reset for any thread they start; the rest stay
// time-shared.
TEST(PipelinePriority, AudioPipelinesRunRealtimeWherePermitted) {
  base::AudioThreadPriority got{};
  std::jthread([&] { got = base::raise_current_thread_for_audio(); }).join();
  if (got != base::AudioThreadPriority::Realtime) GTEST_SKIP() << "this process may not use realtime";

  for (const auto& c : probed_pipelines()) {
    SCOPED_TRACE(c.pipeline);
    EXPECT_EQ(probe_pipeline(c)->policy.load(), c.audio ? SCHED_RR | SCHED_RESET_ON_FORK : SCHED_OTHER);
  }
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the starting thread stays time-shared";
}

// A model build started on an audio pipeline (the microphone's neural
// stages) is background work: it runs at the main thread's level.
TEST(PipelinePriority, AModelBuildStartedOnAnAudioPipelineRunsAtTheMainThreadsLevel) {
  const int own = current_nice();
  std::atomic<int> built{1000};
  bool raised = false;
  std::jthread([&] {
    raised = base::set_current_thread_nice(base::AUDIO_THREAD_NICE);
    if (!raised) return;
    auto builder = vorla_framework::media::processing::spawn_builder_thread("model-build",
                                                                          [&] { built.store(current_nice()); });
    ASSERT_TRUE(builder.ok());
    builder->join();
  }).join();
  if (!raised) GTEST_SKIP() << "this process may not raise a thread's priority";
  EXPECT_EQ(built.load(), own);
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::pipeline
