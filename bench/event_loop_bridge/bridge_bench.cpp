// Figures of the event-loop bridge, each beside a reference measured in the
// same run. Needs an X display (scripts/test-env); one windowing loop per
// process, so the loop figures share one run of the application, driven by
// a helper thread through an external message queue.
//
//   event_loop_bridge_bench [idle seconds, default 10]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/state.hpp"
#include "event_loop_bridge/types.hpp"
#include "event_loop_bridge/windows.hpp"
#include "windowing/fake.hpp"
#include "windowing/sdl.hpp"

#include <SDL.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sp = ecs::std_plugins;
namespace elb = event_loop_bridge;

uint64_t voluntary_switches(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matching at position 0 keeps out the "nonvoluntary_ctxt_switches:" line, which holds the
    // same text further in. The prefix is 24 characters long, and stoull skips the blank before
    // the number.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
  }
  // A thread that has ended, or a status file without the line, counts as 0.
  return 0;
}

// Every thread of the process but the caller's.
uint64_t voluntary_switches_of_other_threads() {
  uint64_t sum = 0;
  const std::string self = std::to_string(::gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    // The caller is left out because its own sleeps are voluntary switches too and would be
    // counted as wake-ups.
    if (tid != self) sum += voluntary_switches(static_cast<pid_t>(std::stoi(tid)));
  }
  return sum;
}

// Takes its own copy to sort. The index is p times the size, cut to a whole number: 0.5 of 1000
// samples reads index 500, 0.99 of 4 samples reads index 3. The min keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

// ------------------------------------------------------------- in the world

struct Stamp {
  // Set by the writing thread just before the write; take() subtracts it from its own clock
  // reading.
  Clock::time_point sent;
  bool quit = false;
  // 1 starts a 16 ms pacer entry, 2 removes it.
  int pace = 0;
};
// Only a type key: the pacer entry is set and removed under this type.
struct Pace16 {};
// Joins the update thread, where take() runs, to the driver thread. The atomics are polled without
// a lock; the two vectors, last_seen and pacing are touched only under the mutex.
struct Shared {
  std::atomic<uint64_t> updates{0};
  // Raised at the end of take(), so a driver that sees the new count also finds the latencies and
  // last_seen of those messages in place.
  std::atomic<uint64_t> received{0};
  std::mutex mutex;
  std::vector<double> latencies_us;  // one per received message while `record`
  std::atomic<bool> record{false};
  // Rewritten by every run of take(), with or without messages.
  Clock::time_point last_seen;
  std::vector<Clock::time_point> paced_updates;  // while the pacer entry exists
  bool pacing = false;
};
struct SharedRes {
  std::shared_ptr<Shared> shared;
};

void take(ecs::Res<SharedRes> res, ecs::MessageReader<Stamp> in, ecs::MessageWriter<ecs::AppExit> exit,
          ecs::ResMut<elb::config::ReactiveUpdatePacer> pacer) {
  Shared& s = *res->shared;
  s.updates.fetch_add(1);
  // One reading serves every message of this update, so stamps that arrive together are measured
  // to the same moment.
  const Clock::time_point now = Clock::now();
  uint64_t n = 0;
  bool quit = false;
  {
    std::lock_guard lock(s.mutex);
    // Comes before the messages are read, so the update that brings the start request is not
    // recorded and the one that brings the stop request is.
    if (s.pacing) s.paced_updates.push_back(now);
    in.for_each([&](const Stamp& m) {
      // Or-ed in, so a later message in the same update cannot cancel a quit.
      quit |= m.quit;
      if (m.pace == 1) {
        pacer->set<Pace16>(elb::config::WaitDuration::from_millis(16));
        s.pacing = true;
      } else if (m.pace == 2) {
        pacer->remove<Pace16>();
        s.pacing = false;
      }
      if (s.record.load()) s.latencies_us.push_back(std::chrono::duration<double, std::micro>(now - m.sent).count());
      ++n;
    });
    s.last_seen = now;
  }
  // Must stay after the locked block: the driver treats this count as the sign that the results
  // can be read.
  s.received.fetch_add(n);
  if (quit) exit.write(ecs::AppExit::success());
}

// ------------------------------------------------------------ the reference

// Two threads handing a time stamp over with a mutex and condition variable.
std::vector<double> condition_variable_handoff(int samples) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> queue;
  std::vector<double> out;
  // Samples the consumer has finished. The producer waits for it, so the queue never holds more
  // than one stamp and front() is the one just sent.
  std::atomic<int> seen{0};
  std::jthread consumer([&] {
    for (int i = 0; i < samples; ++i) {
      std::unique_lock lock(m);
      // The predicate covers a notify that comes before the wait begins: the stamp is already in
      // the queue and the consumer does not block.
      cv.wait(lock, [&] { return !queue.empty(); });
      const auto now = Clock::now();
      out.push_back(std::chrono::duration<double, std::micro>(now - queue.front()).count());
      queue.clear();
      seen.store(i + 1);
    }
  });
  for (int i = 0; i < samples; ++i) {
    {
      std::lock_guard lock(m);
      queue.push_back(Clock::now());
    }
    // Called after the lock is released, so the woken consumer does not run straight into a mutex
    // still held here.
    cv.notify_one();
    while (seen.load() <= i) std::this_thread::yield();
    // Gives the consumer time to block again, so that the next sample measures a real wake-up.
    std::this_thread::sleep_for(1ms);
  }
  consumer.join();
  return out;
}

// SDL's own cross-thread wake: a pushed event ending SDL_WaitEvent on the
// main thread (on X11 the wake goes through the X server). Runs before the
// bridge's loop exists and shuts SDL down again.
std::vector<double> sdl_wake(int samples) {
  std::vector<double> out;
  // An empty result means SDL has no video here; main() then leaves this reference out.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return out;
  SDL_Window* window = SDL_CreateWindow("sdl wake reference", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  const Uint32 type = SDL_RegisterEvents(1);
  // The send time as a plain tick count, so that it fits in an atomic.
  std::atomic<int64_t> sent{0};
  std::atomic<int> seen{0};
  std::jthread pusher([&] {
    for (int i = 0; i < samples; ++i) {
      sent.store(Clock::now().time_since_epoch().count());
      SDL_Event e{};
      e.type = type;
      SDL_PushEvent(&e);
      while (seen.load() <= i) std::this_thread::yield();
      std::this_thread::sleep_for(1ms);
    }
  });
  while (static_cast<int>(out.size()) < samples) {
    SDL_Event e;
    if (!SDL_WaitEvent(&e)) break;
    // The window brings events of its own; only the registered type carries a sample.
    if (e.type != type) continue;
    // Takes one clock tick as a nanosecond: a difference of 25,000 ticks gives 25.0 us.
    out.push_back(double(Clock::now().time_since_epoch().count() - sent.load()) / 1000.0);
    seen.store(static_cast<int>(out.size()));
  }
  pusher.join();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return out;
}

// ----------------------------------------------------------- the plan rebuild

struct KeyState {
  uint64_t n = 0;
};
// Each N makes a separate function, so the schedule gets 1000 distinct systems instead of one
// repeated. One update adds 0 + 1 + ... + 999 = 499,500 to n.
template <int N>
void plain_system(ecs::ResMut<KeyState> s) {
  s->n += N;
}
template <int... N>
void add_many(ecs::App& app, std::integer_sequence<int, N...>) {
  (app.add_systems(ecs::Update, ecs::system<&plain_system<N>>()), ...);
}

// Runs on the fake backend, so this figure does not use the SDL windowing loop. The app is driven
// by hand with finish, cleanup and one update, not by run().
void plan_rebuild() {
  ecs::App app;
  app.add_plugins(sp::InputPlugin{});
  sp::WindowPlugin wp;
  wp.primary_window.reset();
  wp.exit_condition = sp::ExitCondition::DontExit;
  app.add_plugins(std::move(wp));
  app.add_plugins(elb::BridgePlugin([] { return std::make_unique<windowing::FakeBackend>(); }));
  app.init_resource<KeyState>();
  add_many(app, std::make_integer_sequence<int, 1000>{});
  (void)app.plugins_state();
  app.finish();
  app.cleanup();
  app.update();
  elb::state::BridgeLoopState s(app);
  constexpr int RUNS = 200;
  auto t0 = Clock::now();
  for (int i = 0; i < RUNS; ++i) {
    // Clearing the flag before each call forces a full rebuild every time.
    s.keyboard_plan_valid = false;
    elb::state::refresh_keyboard_wake_plan(s);
  }
  const double rebuild_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / RUNS;
  t0 = Clock::now();
  // The flag stays as the last rebuild left it, so these calls time only the check that finds
  // nothing to do.
  for (int i = 0; i < RUNS; ++i) elb::state::refresh_keyboard_wake_plan(s);
  const double check_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / RUNS;
  size_t systems = 0;
  for (ecs::ScheduleLabel l : app.world().resource<ecs::MainScheduleOrder>().labels) {
    if (auto* sched = app.world().resource<ecs::Schedules>().get(l)) systems += sched->executable().size();
  }
  std::printf("keyboard plan rebuild, %zu systems: %.1f us (reference: signature check with a settled plan %.2f us)\n",
              systems, rebuild_us, check_us);
  if (auto* t = app.world().get_non_send<elb::windows::BridgeWindows>()) t->clear();
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  plan_rebuild();

  // Kept to the end of main(), since the driver divides the bridge's latencies by these
  // percentiles.
  const std::vector<double> cv = condition_variable_handoff(1000);
  std::printf("reference: condition-variable hand-off between two threads: p50 %.1f us, p99 %.1f us\n",
              percentile(cv, 0.5), percentile(cv, 0.99));

  const std::vector<double> raw = sdl_wake(1000);
  if (!raw.empty()) {
    std::printf("reference: SDL's own cross-thread wake (push -> wait returns): p50 %.1f us, p99 %.1f us\n",
                percentile(raw, 0.5), percentile(raw, 0.99));
  }

  auto made = windowing::make_sdl_backend();
  if (!made) {
    std::printf("no windowing loop (%s): loop figures skipped\n", made.error().message.c_str());
    // Returns success, since the figures printed so far stand without a windowing loop.
    return 0;
  }
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();
  ecs::App app;
  app.add_plugins(sp::InputPlugin{});
  sp::WindowPlugin wp;
  wp.primary_window->title = "bridge bench";
  wp.exit_condition = sp::ExitCondition::DontExit;
  app.add_plugins(std::move(wp));
  // The backend is moved out on the first call, so the factory can deliver it only once.
  app.add_plugins(elb::BridgePlugin([&backend] { return std::move(backend); }));
  // The longest possible wait, used for both settings, keeps a timeout from causing updates in the
  // idle measurement.
  const elb::config::Reactive r{elb::config::WaitDuration::max(), false, true, true};
  app.insert_resource(elb::config::BridgeSettings{r, r});
  auto shared = std::make_shared<Shared>();
  app.insert_resource(SharedRes{shared});
  elb::external::add_external_message<Stamp>(app, 4096);
  // Running after the import lets take() read the stamps in the same update that brings them in.
  app.add_systems(ecs::Update, ecs::system<&take>().after(ecs::ExternalMessageSystems::Import));
  // A copy fetched before the loop starts, so the driver thread never has to reach into the world.
  auto writer = app.world().resource<ecs::ExternalMessageWriter<Stamp>>();
  // On Linux the process id is also the thread id of the main thread, which runs the loop.
  const pid_t main_tid = ::getpid();
  {
    // The cost of one full update of this application, for the latency
    // figure below (the update itself is part of every delivery).
    (void)app.plugins_state();
    app.finish();
    app.cleanup();
    // Warm-up updates, kept out of the timing.
    for (int i = 0; i < 10; ++i) app.update();
    const auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) app.update();
    std::printf("reference: one full update of the bench application: %.1f us\n",
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 1000);
  }

  // Runs beside app.run(), which holds the main thread until the driver's last message asks it to
  // quit.
  std::jthread driver([&] {
    std::this_thread::sleep_for(1s);  // start-up settles
    // 1. Idle.
    const uint64_t u0 = shared->updates.load(), c0 = voluntary_switches(main_tid);
    const uint64_t o0 = voluntary_switches_of_other_threads();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double updates = double(shared->updates.load() - u0) / idle_seconds;
    const double wakes = double(voluntary_switches(main_tid) - c0) / idle_seconds;
    const double all = double(voluntary_switches_of_other_threads() - o0) / idle_seconds;
    std::printf("idle window, %d s: %.2f updates/s, %.2f main-thread wake-ups/s, %.2f for all threads (goal 0; "
                "reference: a 60 Hz redraw loop wakes 60/s)\n",
                idle_seconds, updates, wakes, all);

    // 2. Worker write → visible in the world.
    shared->record.store(true);
    for (int i = 0; i < 1000; ++i) {
      // Read before the write; otherwise the message could be counted first and the wait below
      // would never end.
      const uint64_t before = shared->received.load();
      writer.write(Stamp{Clock::now()});
      while (shared->received.load() == before) std::this_thread::yield();
      std::this_thread::sleep_for(1ms);
    }
    // Switched off so that the stamps of the burst do not enter the latency figures.
    shared->record.store(false);
    std::vector<double> lat;
    {
      std::lock_guard lock(shared->mutex);
      lat = shared->latencies_us;
    }
    std::printf("worker write -> world: p50 %.1f us, p99 %.1f us (%.1fx / %.1fx the condition-variable hand-off)\n",
                percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 0.5) / percentile(cv, 0.5),
                percentile(lat, 0.99) / percentile(cv, 0.99));

    // 3. A 10k burst.
    const uint64_t start_count = shared->received.load();
    const auto t0 = Clock::now();
    for (int i = 0; i < 10000; ++i) writer.write(Stamp{Clock::now()});
    const auto written = Clock::now();
    while (shared->received.load() < start_count + 10000) std::this_thread::yield();
    Clock::time_point last;
    {
      std::lock_guard lock(shared->mutex);
      last = shared->last_seen;
    }
    std::printf("10k burst: written in %.2f ms, all in the world after %.2f ms, %llu updates\n",
                std::chrono::duration<double, std::milli>(written - t0).count(),
                std::chrono::duration<double, std::milli>(last - t0).count(),
                static_cast<unsigned long long>(shared->updates.load()));

    // 4. A 16 ms pacer entry for about 300 frames: interval spread and drift
    //    against the 16 ms grid.
    writer.write(Stamp{Clock::now(), false, 1});
    // 4900 ms at 16 ms a frame gives about 306 updates.
    std::this_thread::sleep_for(4900ms);
    writer.write(Stamp{Clock::now(), false, 2});
    // Leaves time for the stop request to be handled before the ticks are copied.
    std::this_thread::sleep_for(100ms);
    std::vector<Clock::time_point> ticks;
    {
      std::lock_guard lock(shared->mutex);
      ticks = shared->paced_updates;
    }
    // With at least 11 ticks, 6 or more remain after the first 5 are dropped, so there are at
    // least 5 gaps.
    if (ticks.size() > 10) {
      ticks.erase(ticks.begin(), ticks.begin() + 5);  // the start settles
      std::vector<double> gaps;
      for (size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
      }
      // Drift is this span less 16 ms for each gap: 300 gaps over 4803 ms give 3.00 ms.
      const double span = std::chrono::duration<double, std::milli>(ticks.back() - ticks.front()).count();
      std::printf("16 ms pacer, %zu frames: interval p50 %.2f ms, p1 %.2f ms, p99 %.2f ms; drift %.2f ms over "
                  "%.0f ms (reference: the fixed grid, 16.00 ms and no drift)\n",
                  gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.01), percentile(gaps, 0.99),
                  span - 16.0 * double(gaps.size()), span);
    }
    // Ends app.run(); without it main() would never reach the join.
    writer.write(Stamp{Clock::now(), true});
  });
  const ecs::AppExit exit = app.run();
  driver.join();
  return exit.code;
}
