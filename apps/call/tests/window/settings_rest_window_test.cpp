// The call settings dialog in a real window (SDL under Xvfb, the bridge
// updating only on demand), drawn by the renderer on lavapipe into its
// offscreen target and read back after every frame. Once the dialog is
// built and the window rests, its frame is complete: an extra full update
// (woken by an external message that changes nothing) draws the same
// pixels. A row that some change of the dialog's build left waiting for
// another update (a switch, the background choices) shows as a difference.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "call_window.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "screens/settings/view.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"
#include "reactive_render/gpu/render_targets.hpp"
#include "support/validated_gpu.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "world/gpu_scene_app.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#undef None

namespace call {
namespace {

using namespace std::chrono_literals;
namespace sp = ::ecs::std_plugins;
namespace rr = ::reactive_render;
namespace ui = ::quon_call_ui::settings;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;

constexpr std::uint32_t W = 1280, H = 800;

struct Seen {
  std::mutex mutex;
  bool built = false;
  std::vector<std::uint8_t> frame;  // the last drawn frame (under the mutex)
  std::atomic<std::uint64_t> updates{0}, frames{0};
  std::atomic<unsigned long> x_window{0};
  std::atomic<size_t> pacer_keys{0};
};
struct Scene {
  std::shared_ptr<Seen> seen;
  std::optional<ecs::Entity> node;
};
// Wakes one full update and changes nothing.
struct Poke {};

void open_dialog(ecs::ResMut<Scene> scene,
                 ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>> hosts,
                 ecs::Query<ecs::Mut<sp::Camera>> cameras, ecs::Commands commands) {
  testing::draw_offscreen(cameras, W, H);
  if (scene->node) return;
  const std::optional<ecs::Entity> node = testing::hang_full_size_node(hosts, commands);
  if (!node) return;
  ui::insert_settings_root(commands, *node, ui::SettingsTab::Camera, std::nullopt, std::nullopt, true);
  scene->node = node;
}

void observe(ecs::Res<Scene> scene, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Query<const ui::SettingsRoot&> roots,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles,
             ecs::MessageReader<Poke> pokes) {
  pokes.clear();
  Seen& s = *scene->seen;
  if (scene->node) {
    if (auto root = roots.get(*scene->node)) {
      std::lock_guard lock(s.mutex);
      s.built = (*root).content.has_value();
    }
  }
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

struct SeenRes {
  std::shared_ptr<Seen> seen;
};

void read_back(ecs::Res<SeenRes> res, ecs::Res<rr::gpu::ReactiveGpuState> state) {
  Seen& s = *res->seen;
  std::optional<rr::gpu::CapturedFrame> captured = vorla_framework::world::testing::try_capture_offscreen(*state);
  if (!captured || captured->width != W || captured->height != H) return;
  std::lock_guard lock(s.mutex);
  s.frame = std::move(captured->pixels);
  s.frames.fetch_add(1);
}

class SettingsRestWindow : public testing::CallWindowTest<Seen> {
 protected:
  void start() {
    if (!open_call_window("settings rest test")) return;
    add_call_ui();
    app.add_plugins(vorla_framework::world::testing::offscreen_gpu_plugin(W, H, validation));
    ecs::World& w = app.world();
    auto camera = procs::CameraProcessorsState::default_();
    camera.set_entries(std::vector{testing::processor_slot(0, true), testing::processor_slot(1, true)});
    auto audio = procs::AudioProcessorsState::default_();
    audio.set_entries(std::vector{testing::processor_slot(64, true), testing::processor_slot(65, true)});
    w.spawn(quon_engine::features::common::shell::AppShell{}, ui::CallSettingState::default_(),
            ui::CallDevicesState::default_(), ui::CallLiveDevices{}, camera, audio, ui::CallMetricsState::default_());
    app.insert_resource(Scene{seen, std::nullopt});
    app.add_systems(ecs::Update, ecs::system<&open_dialog>());
    event_loop_bridge::external::add_external_message<Poke>(app, 1);
    poke.emplace(w.resource<ecs::ExternalMessageWriter<Poke>>());
    app.add_systems(ecs::Last, ecs::system<&observe>().unchanged_skip(ecs::UnchangedSkip::Never));
    testing::add_render_read_back<&read_back>(app, SeenRes{seen});
    add_quit();
  }
  ~SettingsRestWindow() override {
    for (const std::string& m : validation->take()) ADD_FAILURE() << "validation: " << m;
  }
  std::vector<std::uint8_t> last_frame() {
    std::lock_guard lock(seen->mutex);
    return seen->frame;
  }

  std::shared_ptr<rr::testing::ValidationMessages> validation = std::make_shared<rr::testing::ValidationMessages>();
  std::optional<ecs::ExternalMessageWriter<Poke>> poke;
};

TEST_F(SettingsRestWindow, TheRestingDialogsFrameIsComplete) {
  start();
  if (IsSkipped()) return;
  bool built = false;
  std::vector<std::uint8_t> resting, poked;
  std::uint64_t frames_before = 0;
  run_driven(
      [&](event_loop_bridge::testing::Display* dpy, int, int) {
        XResizeWindow(dpy, seen->x_window.load(), W, H);
        XSync(dpy, 0);
        built = wait_for([](Seen& s) { return s.built && !s.frame.empty(); }, 30s);
        settle();
        resting = last_frame();
        frames_before = seen->frames.load();
        poke->write(Poke{});
        wait_for([&](Seen&) { return seen->frames.load() > frames_before; }, 5s);
        settle();
        poked = last_frame();
      },
      [] {}, [this] { settle(); });
  ASSERT_TRUE(built) << "the dialog was never built and drawn";
  ASSERT_EQ(resting.size(), poked.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i + 3 < resting.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(resting[i + c]) - int(poked[i + c])) > 2) {
        ++differ;
        break;
      }
    }
  }
  EXPECT_EQ(differ, 0u) << "pixels an extra update changed on the resting dialog";
}

}  // namespace
}  // namespace call
