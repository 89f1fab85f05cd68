// Start-up to the first presented window frame: the whole call application
// (`call::build_app()`) against a bare app with the bridge, the renderer,
// the framework's core plugin, one camera, a world surface and one label.
//
// Each sample is a child process of this driver (`--child call|bare`): it
// builds its app, runs it, and when the renderer's present counter first
// reads 1 it prints the milliseconds since it began building and quits.
// The two kinds alternate, five samples each; medians of the two. Each
// sample also counts the render-only passes the loop ran before the app's
// first full update: a loop that polls a start-up still running runs
// thousands.
// Goal: call / bare <= 1.5. Run under scripts/test-env (a display and
// lavapipe; the call app also reaches the sound server and the keyring).

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "call/run.hpp"
#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "event_loop_bridge/types.hpp"
#include "reactive_render/gpu/startup.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"

#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace rr = reactive_render;
using namespace std::chrono_literals;

struct Quit {};

void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
  if (!in.is_empty()) exit.write(ecs::AppExit::success());
  in.clear();
}

// The render-only passes before the first full update (main thread).
struct FirstUpdate {
  std::shared_ptr<std::atomic<int64_t>> passes_before = std::make_shared<std::atomic<int64_t>>(-1);
};

void note_first_update(ecs::Res<FirstUpdate> first, ecs::Res<event_loop_bridge::ReactiveUpdateDiagnostics> d) {
  int64_t unset = -1;
  first->passes_before->compare_exchange_strong(unset, static_cast<int64_t>(d->render_only_updates));
}

void bare_scene(ecs::Commands commands) {
  commands.spawn(sp::Camera3d{}, sp::Camera{}, sp::Projection{sp::OrthographicProjection{}},
                 sp::Transform::from_xyz(0, 0, 10));
  namespace ws = vorla_framework::world::surface;
  const ecs::Entity surface = ws::spawn_world_surface(commands, sp::Transform{}, ws::Surface{1280, 720, 1280, 720});
  const ecs::Entity label = vorla_framework::world::text::NativeLabel("Quon Call").set_family("DejaVu Sans").set_font_size(24.0F).spawn(commands);
  commands.entity(surface).add_child(label);
}

std::unique_ptr<ecs::App> bare_app() {
  auto app = std::make_unique<ecs::App>();
  app->add_plugins(sp::DefaultPlugins{});
  app->add_plugins(event_loop_bridge::BridgePlugin{});
  app->add_plugins(rr::ReactiveRenderPlugins{{}, rr::gpu::vulkan_gpu_startup()});
  app->add_plugins(vorla_framework::plugin::core::CorePlugin{});
  app->add_systems(ecs::Startup, ecs::system<&bare_scene>());
  return app;
}

// One sample: prints the milliseconds to the first presented frame and the
// render-only passes before the first full update, or fails when no frame
// is presented within a minute.
int child(bool call_app) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<ecs::App> app = call_app ? call::build_app() : bare_app();
  event_loop_bridge::external::add_external_message<Quit>(*app, 4);
  app->add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
  const FirstUpdate first;
  app->insert_resource(first);
  app->add_systems(ecs::First, ecs::system<&note_first_update>());
  ecs::ExternalMessageWriter<Quit> quit_writer = app->world().resource<ecs::ExternalMessageWriter<Quit>>();
  const rr::gpu::ReactiveGpuMetrics metrics = app->world().resource<rr::gpu::ReactiveGpuMetrics>();
  std::atomic<double> presented_ms{-1};
  std::jthread watch([&] {
    const auto end = start + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (rr::gpu::snapshot(metrics).presented_frames >= 1) {
        presented_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    quit_writer.write(Quit{});
  });
  app->run();
  watch.join();
  if (presented_ms.load() < 0) return 1;
  std::printf("%.3f %lld\n", presented_ms.load(), static_cast<long long>(first.passes_before->load()));
  return 0;
}

struct Sample {
  double ms = -1;
  double passes = -1;
};

// Runs this program as a child of `kind`; its figures, or -1 ms.
Sample sample(const char* self, const char* kind) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(self, self, "--child", kind, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // The last line holds the figures; the app may have printed before it.
  const size_t line = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
  char* rest = nullptr;
  Sample s;
  s.ms = std::strtod(text.c_str() + (line == std::string::npos ? 0 : line + 1), &rest);
  s.passes = std::strtod(rest, nullptr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(std::strcmp(argv[2], "call") == 0);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display: run under scripts/test-env\n");
    return 1;
  }
  constexpr int SAMPLES = 5;
  std::vector<double> call_ms, bare_ms, call_passes, bare_passes;
  for (int i = 0; i < SAMPLES; ++i) {
    for (const char* kind : {"bare", "call"}) {
      const Sample s = sample(argv[0], kind);
      if (s.ms < 0) {
        std::fprintf(stderr, "the %s app presented no frame\n", kind);
        return 1;
      }
      const bool is_call = std::strcmp(kind, "call") == 0;
      (is_call ? call_ms : bare_ms).push_back(s.ms);
      (is_call ? call_passes : bare_passes).push_back(s.passes);
    }
  }
  const double call = quon_bench::median(call_ms), bare = quon_bench::median(bare_ms);
  std::printf("render-only passes before the first full update: bare app %.0f, call app %.0f (medians)\n",
              quon_bench::median(bare_passes), quon_bench::median(call_passes));
  std::printf("start-up to the first presented frame: bare app %.1f ms, call app %.1f ms\n", bare, call);
  std::printf("  call / bare = %.2f (goal <= 1.5)\n", call / bare);
  return 0;
}
