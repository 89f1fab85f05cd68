// The engine inside the real event loop (SDL under the test environment's
// virtual display, no window): an idle app sleeps with no update at all,
// and each worker that posts into the engine's external sources (the
// storage worker, the transport) wakes it for an update that sees the
// result.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "../support.hpp"
#include "windowing/sdl.hpp"

namespace quon_engine {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace tr = vorla_framework::transport;
namespace st = resources::storage;

struct Seen {
  std::atomic<uint64_t> updates{0};
  std::mutex mutex;
  std::vector<uint64_t> storage_ids;
  std::vector<uint8_t> statuses;
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
struct Quit {};

void observe(ecs::Res<SeenRes> res, ecs::MessageReader<st::StorageResult> results,
             ecs::MessageReader<tr::TransportEvent> events, ecs::MessageReader<Quit> quit,
             ecs::MessageWriter<ecs::AppExit> exit) {
  Seen& s = *res->seen;
  s.updates.fetch_add(1);
  std::lock_guard lock(s.mutex);
  results.for_each([&](const st::StorageResult& r) { s.storage_ids.push_back(r.id); });
  events.for_each([&](const tr::TransportEvent& e) {
    if (const auto* status = std::get_if<tr::TransportEvent::Status>(&e.value)) s.statuses.push_back(status->status);
  });
  if (quit.len() > 0) exit.write(ecs::AppExit::success());
  quit.clear();
}

class EngineLoop : public testing::EngineTest {
 protected:
  // Polls `done` every 10 ms for up to `limit`.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until the update count stays put for 500 ms; returns it.
  uint64_t settle() {
    uint64_t last = seen->updates.load();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(500ms);
      const uint64_t now = seen->updates.load();
      if (now == last) return now;
      last = now;
    }
    return last;
  }
  bool saw_storage(uint64_t id) {
    std::lock_guard lock(seen->mutex);
    return std::find(seen->storage_ids.begin(), seen->storage_ids.end(), id) != seen->storage_ids.end();
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(EngineLoop, WorkerPostsWakeASleepingHeadlessApp) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();

  std::shared_ptr<tr::TransportBackend> transport;
  factories_.transport = [&transport](ecs::ExternalMessageWriter<tr::TransportEvent> events)
      -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
    transport = std::make_shared<app::UnavailableTransport>(std::move(events));
    return transport;
  };

  ecs::App app;
  app.add_plugins(sp::InputPlugin{});
  sp::WindowPlugin wp;
  wp.primary_window.reset();
  wp.exit_condition = sp::ExitCondition::DontExit;
  app.add_plugins(std::move(wp));
  app.add_plugins(event_loop_bridge::BridgePlugin([&backend] { return std::move(backend); }));
  // The framework's settings: update only on demand, never on a timer.
  const event_loop_bridge::config::Reactive on_demand{event_loop_bridge::config::WaitDuration::max(), false, true,
                                                      true};
  app.insert_resource(event_loop_bridge::config::BridgeSettings{on_demand, on_demand});
  app.add_plugins(services());
  app.add_plugins(EnginePlugin{});
  quon_engine::testing::add_update_pacer(app);
  event_loop_bridge::external::add_external_message<Quit>(app, 1);
  auto quit = app.world().resource<ecs::ExternalMessageWriter<Quit>>();
  app.insert_resource(SeenRes{seen});
  app.add_systems(ecs::Update, ecs::system<&observe>()
                                   .after(ecs::ExternalMessageSystems::Import)
                                   .unchanged_skip(ecs::UnchangedSkip::Never));
  st::StorageService storage = app.world().resource<st::StorageService>();

  std::string failure;
  uint64_t idle = 0, after_storage = 0, idle_again = 0;
  std::jthread driver([&] {
    idle = settle();
    std::this_thread::sleep_for(1s);
    if (seen->updates.load() != idle) failure = "an idle app ran updates";
    storage.write(7, "loop.key", std::string_view("value"));  // the storage worker posts the result
    if (!wait_for([&] { return saw_storage(7); })) failure += " the storage result never arrived";
    after_storage = settle();
    idle_again = seen->updates.load();
    transport->connect(tr::ConnectConfig{});  // the transport posts its status from this thread
    if (!wait_for([&] {
          std::lock_guard lock(seen->mutex);
          return !seen->statuses.empty();
        })) {
      failure += " the transport event never arrived";
    }
    quit.write(Quit{});
  });
  const ecs::AppExit outcome = app.run();
  driver.join();
  EXPECT_TRUE(outcome.is_success());
  EXPECT_EQ(failure, "");
  EXPECT_GE(idle, 1u);                  // the start-up updates
  EXPECT_GE(after_storage, idle + 1);   // woken by the storage worker
  EXPECT_GE(seen->updates.load(), idle_again + 1);  // and by the transport
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->statuses, std::vector<uint8_t>{tr::STATUS_FAILED});
}

}  // namespace
}  // namespace quon_engine
