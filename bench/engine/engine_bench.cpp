// Engine core benchmarks, each a ratio to a baseline timed in the same run,
// interleaved so that both sides see the same machine load:
//
//   storage_write   a 1 KiB write through StorageService, from the call to
//                   its result arriving, against open + write + fsync +
//                   close + rename of the same bytes in the same directory
//                   (goal <= 1.2)
//   storage_write_dirsync  the same service write against the bare
//                   sequence plus the directory fsync the store also makes,
//                   i.e. the service's own overhead (goal <= 1.2)
//   file_store_write  FileStore::write on the calling thread against the
//                   same bare sequence with the directory fsync
//   idle_update_st  one update of an app with PlatformServicesPlugin and
//                   EnginePlugin in which nothing changed, against one
//                   update of an empty app, single-threaded (never skips)
//   idle_update     the same with the skipping multi-threaded executor on
//                   Update (goal <= 2)
//   idle_floor      the imports of that update alone: an app with as many
//                   external sources as the engine has (each import marks
//                   its store changed in every update, so none is ever
//                   skipped), on the skipping executor, against an empty
//                   app; idle_over_floor is the engine's idle update
//                   against that floor, interleaved with it
//   publishers_idle an app holding only the app-shell entity and the 58
//                   publishers, all skipped, against an empty app, both on
//                   the skipping executor: what the publishers cost when
//                   nothing changed (goal <= 1.5)
//
// Usage: quon_engine_bench [directory for the storage files] [storage|idle]
// For profiling: QUON_BENCH_ROUNDS sets the idle rounds (default 2000), and
// QUON_BENCH_ONLY_ST / QUON_BENCH_ONLY_MT keep one executor's idle update;
// QUON_BENCH_TRACE=<file> writes the scheduler trace of one idle update after
// the warm-up (which systems ran, which were skipped and why);
// QUON_BENCH_LIST=1 prints each Update entry's unchanged-skip setting.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/system_frame_trace.hpp"
#include "event_loop_bridge/external.hpp"
#include "quon_engine/features/call/shell.hpp"
#include "quon_engine/features/sync/sync.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_engine/resources/storage/file_store.hpp"

#include "../common/measure.hpp"
#include "../../crates/engine/tests/update_pacer.hpp"

namespace {

namespace fs = std::filesystem;
using quon_engine::resources::storage::StorageResult;

using quon_bench::nanos;

using quon_bench::median;

struct Pair {
  double engine, baseline;
};

// QUON_BENCH_ROUNDS scales the idle rounds (for profiling a longer run).
int idle_rounds() {
  const char* r = std::getenv("QUON_BENCH_ROUNDS");
  return r ? std::max(1, std::atoi(r)) : 2000;
}

Pair interleaved(int rounds, const std::function<void()>& engine, const std::function<void()>& baseline) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(nanos(engine));
    b.push_back(nanos(baseline));
  }
  return {median(a), median(b)};
}

void report(const char* name, Pair p, double goal) {
  const double ratio = p.engine / p.baseline;
  std::printf("%-22s engine %10.0f ns  baseline %10.0f ns  ratio %5.2f  (goal <= %.1f) %s\n", name, p.engine,
              p.baseline, ratio, goal, ratio <= goal ? "ok" : "OVER");
}

void bench_storage_write(const fs::path& root) {
  const fs::path dir = root / "kv";
  fs::remove_all(root);
  fs::create_directories(dir);
  ecs::App app;
  auto writer = ecs::add_external_message<StorageResult>(app, 1024, ecs::FullQueuePolicy::Grow);
  auto service = quon_engine::resources::storage::spawn_storage_worker(dir, writer.value(), {}, nullptr).value();
  auto& reader = app.world().resource<ecs::ExternalMessageReader<StorageResult>>();
  const std::vector<std::uint8_t> value(1024, 0x5a);

  std::uint64_t id = 0;
  auto through_service = [&] {
    service.write(++id, "bench.key", std::span<const std::uint8_t>(value));
    std::size_t got = 0;
    while ((got = reader.drain([](StorageResult&&) {})) == 0) std::this_thread::yield();
  };
  std::uint64_t n = 0;
  auto bare_with = [&](bool dir_sync) {
    const fs::path tmp = dir / ("bare-" + std::to_string(n++) + ".tmp");
    const fs::path target = dir / "bare.value";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, value.data(), value.size()) != static_cast<ssize_t>(value.size()) || ::fsync(fd) != 0) {
      std::perror("baseline write");
    }
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    if (dir_sync) {
      const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::fsync(d);
      ::close(d);
    }
  };
  auto bare = [&] { bare_with(false); };
  auto bare_dir_sync = [&] { bare_with(true); };
  for (int i = 0; i < 20; ++i) {  // warm up both paths
    through_service();
    bare();
  }
  report("storage_write", interleaved(400, through_service, bare), 1.2);
  report("storage_write_dirsync", interleaved(400, through_service, bare_dir_sync), 1.2);
  const quon_engine::resources::storage::native::FileStore store(dir);
  auto direct = [&] { (void)store.write("bench.direct", value); };
  report("file_store_write", interleaved(400, direct, bare_dir_sync), 1.2);
  fs::remove_all(root);
}

// The scheduler trace of one update of `app`, as JSON lines into `path`.
void write_idle_trace(ecs::App& app, ecs::ManualRunner& runner, const char* path) {
  auto sink = std::make_shared<ecs::SystemFrameTraceSink>();
  auto queue = std::make_shared<ecs::TraceBatchQueue>(64);
  sink->set_sender(queue);
  app.world().insert_resource(ecs::SystemFrameTrace{"main", sink, 1, 0});
  runner.update();
  app.world().remove_resource<ecs::SystemFrameTrace>();
  if (FILE* f = std::fopen(path, "w")) {
    while (auto batch = queue->try_pop()) std::fwrite(batch->data(), 1, batch->size(), f);
    std::fclose(f);
  }
}

// Each Update entry of `app` with its unchanged-skip setting (0 inherit,
// 1 allow, 2 never) and its condition count.
void list_update_entries(ecs::App& app) {
  for (const ecs::ScheduleEntry& e : app.world().resource<ecs::Schedules>().entry(ecs::Update).executable()) {
    std::printf("update-entry skip=%d conditions=%zu %.*s\n", static_cast<int>(e.fields.unchanged_skip),
                e.conditions.size() + e.set_conditions.size(), static_cast<int>(e.system->name().size()),
                e.system->name().data());
  }
}

// How many entries of schedule `l` of `app` run a system whose name starts
// with `prefix`.
size_t count_entries(ecs::App& app, ecs::ScheduleLabel l, std::string_view prefix) {
  auto& all = app.world().resource<ecs::Schedules>();
  if (!all.contains(l)) return 0;
  const auto& order = all.entry(l).executable();
  return static_cast<size_t>(std::count_if(order.begin(), order.end(), [&](const ecs::ScheduleEntry& e) {
    return e.system->name().starts_with(prefix);
  }));
}

template <int K>
struct FloorMessage {
  int value = K;
};

// `n` external sources (at most 64) imported in Update, `render` of them
// in RenderOnly instead.
template <int... K>
void add_floor_sources(ecs::App& app, size_t n, size_t render, std::integer_sequence<int, K...>) {
  size_t i = 0;
  auto add = [&]<int J>() {
    if (i >= n) return;
    if (i++ < render) (void)ecs::add_external_render_message<FloorMessage<J>>(app, 16);
    else (void)ecs::add_external_message<FloorMessage<J>>(app, 16);
  };
  (add.template operator()<K>(), ...);
}

// The engine's idle update against its imports alone, both against the
// empty app, interleaved three ways.
void report_floor(ecs::App& engine, ecs::ManualRunner& engine_runner, ecs::ManualRunner& empty_runner) {
  const size_t imports = count_entries(engine, ecs::Update, "ecs::import_external_messages<");
  const size_t render = count_entries(engine, ecs::RenderOnly, "ecs::import_external_render_messages<");
  ecs::App floor;
  floor.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
  add_floor_sources(floor, imports + render, render, std::make_integer_sequence<int, 64>{});
  floor.schedule(ecs::Update).set_executor(
      std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset));
  ecs::ManualRunner floor_runner(floor);
  for (int i = 0; i < 50; ++i) floor_runner.update();
  std::vector<double> e, f, b;
  for (int i = 0, rounds = idle_rounds(); i < rounds; ++i) {
    e.push_back(nanos([&] { engine_runner.update(); }));
    f.push_back(nanos([&] { floor_runner.update(); }));
    b.push_back(nanos([&] { empty_runner.update(); }));
  }
  std::printf("idle_floor: %zu imports in Update, %zu in RenderOnly\n", imports, render);
  report("idle_floor", {median(f), median(b)}, 2.0);
  report("idle_over_floor", {median(e), median(f)}, 2.0);
}

void bench_idle_update(const fs::path& root) {
  namespace tr = vorla_framework::transport;
  quon_engine::app::PlatformServiceFactories offline;
  offline.transport = [](ecs::ExternalMessageWriter<tr::TransportEvent> events)
      -> base::Result<std::shared_ptr<tr::TransportBackend>, std::string> {
    return std::shared_ptr<tr::TransportBackend>(
        std::make_shared<quon_engine::app::UnavailableTransport>(std::move(events)));
  };
  for (bool skipping : {false, true}) {
    if (std::getenv("QUON_BENCH_ONLY_ST") && skipping) continue;
    if (std::getenv("QUON_BENCH_ONLY_MT") && !skipping) continue;
    ecs::App engine;
    engine.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[] {}});
    quon_engine::PlatformServicesPlugin services("quon-call-bench");
    services.with_storage_dir(root / "idle-kv").with_factories(offline);
    engine.add_plugins(std::move(services));
    engine.add_plugins(quon_engine::EnginePlugin{});
    quon_engine::testing::add_update_pacer(engine);
    ecs::App empty;
    if (skipping) {
      for (ecs::App* a : {&engine, &empty}) {
        a->schedule(ecs::Update).set_executor(
            std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset));
      }
    }
    ecs::ManualRunner engine_runner(engine);
    ecs::ManualRunner empty_runner(empty);
    for (int i = 0; i < 50; ++i) {
      engine_runner.update();
      empty_runner.update();
    }
    if (const char* path = std::getenv("QUON_BENCH_TRACE")) write_idle_trace(engine, engine_runner, path);
    if (std::getenv("QUON_BENCH_LIST")) list_update_entries(engine);
    report(skipping ? "idle_update" : "idle_update_st", interleaved(idle_rounds(), [&] { engine_runner.update(); },
                                                                   [&] { empty_runner.update(); }),
           2.0);
    if (skipping) report_floor(engine, engine_runner, empty_runner);
  }
  fs::remove_all(root);
}

void bench_publishers_idle() {
  ecs::App publishers;
  publishers.init_resource<quon_engine::resources::queue::EventQueue>();
  publishers.add_plugins(quon_engine::features::sync::SyncPlugin{});
  publishers.add_systems(ecs::Last, ecs::system<&quon_engine::app::drain_events>());
  auto call = quon_engine::features::call::shell::bundle();
  std::apply([&](auto&&... parts) {
    publishers.world().spawn(quon_engine::features::common::shell::AppShell{}, std::move(parts)...);
  }, std::move(call));
  ecs::App empty;
  for (ecs::App* a : {&publishers, &empty}) {
    a->schedule(ecs::Update).set_executor(std::make_unique<ecs::MultiThreadedExecutor>(ecs::SkipUnchangedDefault::Unset));
  }
  ecs::ManualRunner p_runner(publishers);
  ecs::ManualRunner e_runner(empty);
  for (int i = 0; i < 50; ++i) {
    p_runner.update();
    e_runner.update();
  }
  report("publishers_idle", interleaved(idle_rounds(), [&] { p_runner.update(); }, [&] { e_runner.update(); }), 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("quon-engine-bench-" +
                                                                                     std::to_string(::getpid()));
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "storage") bench_storage_write(root);
  if (only.empty() || only == "idle") {
    bench_idle_update(root);
    bench_publishers_idle();
  }
  return 0;
}
