// Start-up to the first presented window frame: the whole call application
// (`call::build_app()`) against a bare app with the bridge, the renderer,
// the framework's core plugin, one camera, a world surface and one label.
//
// Each sample is a child process of this driver (`--child call|bare`): it
// builds its app, runs it, and when the renderer's present counter first
// reads 1 it prints the milliseconds since it began building and quits.
// The two kinds alternate, five samples each; medians of the two.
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

// One sample: prints the milliseconds to the first presented frame, or
// fails when none is presented within a minute.
int child(bool call_app) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<ecs::App> app = call_app ? call::build_app() : bare_app();
  event_loop_bridge::external::add_external_message<Quit>(*app, 4);
  app->add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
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
  std::printf("%.3f\n", presented_ms.load());
  return 0;
}

// Runs this program as a child of `kind`; its milliseconds, or -1.
double sample(const char* self, const char* kind) {
  int out[2];
  if (pipe(out) != 0) return -1;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // The last line is the figure; the app may have printed before it.
  const size_t line = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(std::strcmp(argv[2], "call") == 0);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display: run under scripts/test-env\n");
    return 1;
  }
  constexpr int SAMPLES = 5;
  std::vector<double> call_ms, bare_ms;
  for (int i = 0; i < SAMPLES; ++i) {
    for (const char* kind : {"bare", "call"}) {
      const double ms = sample(argv[0], kind);
      if (ms < 0) {
        std::fprintf(stderr, "the %s app presented no frame\n", kind);
        return 1;
      }
      (std::strcmp(kind, "call") == 0 ? call_ms : bare_ms).push_back(ms);
    }
  }
  const double call = quon_bench::median(call_ms), bare = quon_bench::median(bare_ms);
  std::printf("start-up to the first presented frame: bare app %.1f ms, call app %.1f ms\n", bare, call);
  std::printf("  call / bare = %.2f (goal <= 1.5)\n", call / bare);
  return 0;
}
