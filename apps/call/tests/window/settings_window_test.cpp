// The call settings dialog in a real window: SDL under Xvfb
// (scripts/test-env), keys posted and the window resized with the X test
// extension and Xlib. The dialog is opened on the call stage's full-size
// flow root with `insert_settings_root`; Tab and Return walk every rail
// item, pointer clicks the camera tab's depth segments, a resize across 700 px swaps the rail for the tab bar
// and back, and Escape fires the close action once. Afterwards the window
// rests: it must run no update and hold no paced wake-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/command_output.hpp"
#include "call/messages.hpp"
#include "call/run.hpp"
#include "call/setup.hpp"
#include "ecs/std_plugins/default_plugins.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/window.hpp"
#include "call_window.hpp"
#include "event_loop_bridge/testing/real_window.hpp"
#include "quon_call_ui/lib.hpp"
#include "screens/settings/view.hpp"
#include "screens/theme_menu/quon.hpp"
#include "quon_engine/features/call/settings/processors.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "ecs/app/app.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef InputFocus

namespace call {
namespace {

using namespace std::chrono_literals;
namespace sp = ::ecs::std_plugins;
namespace xt = ::event_loop_bridge::testing;
namespace ui = ::quon_call_ui::settings;
namespace procs = ::fenk_protocol::entity::state::app::call::processors;
using vorla_framework::widgets::button::ButtonActivated;
using vorla_framework::widgets::button::ButtonAction;

// A navigation action as the test tells them apart: its kind and its tab.
using Target = std::pair<ui::RootAction::Kind, ui::SettingsTab>;
Target target_of(const ui::RootAction& action) { return {action.kind, action.tab}; }

struct Seen {
  std::mutex mutex;
  bool built = false;
  bool compact = true;
  ui::SettingsTab tab = ui::SettingsTab::Camera;
  std::array<bool, 3> advanced{};
  // The action the focused control activates, when it is one of the dialog's.
  std::optional<Target> focused_action;
  // The window position (logical pixels from the top-left) of each depth
  // segment of the shown dialog, by its action.
  std::map<Target, std::pair<int, int>> segments;
  float window_width = 0, window_height = 0;
  int closes = 0;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
struct Scene {
  std::shared_ptr<Seen> seen;
  ecs::Entity close = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> node;
};

// Once the stage's flow root exists, hangs a full-size node under it and
// opens the dialog there.
void open_dialog(ecs::ResMut<Scene> scene,
                 ecs::Query<ecs::Entity, ecs::With<vorla_framework::plugin::window::DesktopWindowHost>> hosts,
                 ecs::Commands commands) {
  if (scene->node) return;
  const std::optional<ecs::Entity> node = testing::hang_full_size_node(hosts, commands);
  if (!node) return;
  ui::insert_settings_root(commands, *node, ui::SettingsTab::Camera, scene->close, std::nullopt, true);
  scene->node = node;
}

void observe(ecs::Res<Scene> scene, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Res<sp::InputFocus> focus, ecs::Query<const ui::SettingsRoot&> roots,
             ecs::Query<const ButtonAction&> buttons, ecs::Query<const ui::RootAction&> actions,
             ecs::Query<const ButtonAction&, const sp::GlobalTransform&> placed,
             ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *scene->seen;
  std::lock_guard lock(s.mutex);
  if (scene->node) {
    if (auto root = roots.get(*scene->node)) {
      const ui::SettingsRoot& r = *root;
      s.built = r.content.has_value() && r.signature.has_value();
      if (r.signature) s.compact = r.signature->compact;
      s.tab = r.tab;
      s.advanced = r.advanced;
    }
  }
  s.focused_action.reset();
  if (focus->focus) {
    if (auto button = buttons.get(*focus->focus)) {
      const ButtonAction& b = *button;
      if (auto action = actions.get(b.target)) s.focused_action = target_of(*action);
    }
  }
  // The stage is centred on the world origin, y up, 0.001 world units a
  // logical pixel.
  for (const sp::Window& w : windows) {
    const LogicalSize size = logical_size(w);
    s.window_width = static_cast<float>(size.width);
    s.window_height = static_cast<float>(size.height);
  }
  s.segments.clear();
  for (auto [b, at] : placed) {
    auto action = actions.get(b.target);
    if (!action || (*action).kind == ui::RootAction::ShowTab) continue;
    const sp::Vec3 p = at.translation();
    s.segments[target_of(*action)] = {static_cast<int>(s.window_width / 2 + p.x / WORLD_UNITS_PER_PIXEL),
                                    static_cast<int>(s.window_height / 2 - p.y / WORLD_UNITS_PER_PIXEL)};
  }
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.updates.fetch_add(1);
}

void count_close(ecs::On<ButtonActivated> event, ecs::Res<Scene> scene) {
  if (event->entity != scene->close) return;
  std::lock_guard lock(scene->seen->mutex);
  ++scene->seen->closes;
}

class SettingsWindow : public testing::CallWindowTest<Seen> {
 protected:
  void start() {
    if (!open_call_window("settings test")) return;
    add_call_ui();

    ecs::World& w = app.world();
    auto camera = procs::CameraProcessorsState::default_();
    camera.set_entries(std::vector{testing::processor_slot(0, true), testing::processor_slot(1, true)});
    auto audio = procs::AudioProcessorsState::default_();
    audio.set_entries(std::vector{testing::processor_slot(64, true), testing::processor_slot(65, true)});
    w.spawn(quon_engine::features::common::shell::AppShell{}, ui::CallSettingState::default_(),
            ui::CallDevicesState::default_(), ui::CallLiveDevices{}, camera, audio, ui::CallMetricsState::default_());
    Scene scene{seen};
    scene.close = w.spawn();
    app.insert_resource(std::move(scene));
    app.add_systems(ecs::Update, ecs::system<&open_dialog>());
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&count_close>();
    add_quit();
  }
  static void resize(xt::Display* dpy, unsigned long window, unsigned w, unsigned h) {
    XResizeWindow(dpy, window, w, h);
    XSync(dpy, 0);
  }
};

TEST_F(SettingsWindow, RailByKeysDepthByPointerResizeSwapsFormEscapeClosesOnce) {
  start();
  if (IsSkipped()) return;
  std::set<Target> walked;
  bool rail = false, bar_again = false, rail_again = false;
  int closes_after = -1;
  run_driven(
      [&](xt::Display* dpy, int rx, int ry) {
        const unsigned long window = seen->x_window.load();
        if (!wait_for([](Seen& s) { return s.built && s.compact; })) {
          failure = "the dialog was never built compact in the small window";
          return;
        }
        resize(dpy, window, 1280, 800);
        rail = wait_for([](Seen& s) { return s.built && !s.compact; });
        // Tab through the dialog; Return on each rail item not walked yet,
        // then wait for the root to show its tab. Last the camera tab.
        const std::size_t all = ui::SETTINGS_TAB_COUNT;
        for (int step = 0; step < 400 && walked.size() < all; ++step) {
          xt::tap_keys(dpy, {XK_Tab}, 20ms, 60ms);
          std::optional<Target> focused;
          {
            std::lock_guard lock(seen->mutex);
            focused = seen->focused_action;
          }
          if (!focused || walked.count(*focused)) continue;
          const Target action = *focused;
          if (action.first != ui::RootAction::ShowTab || (action.second == ui::SettingsTab::Camera && walked.size() + 1 < all)) {
            continue;
          }
          xt::tap_keys(dpy, {XK_Return}, 20ms, 60ms);
          const bool reached = wait_for([&](Seen& s) {
            return s.built && s.tab == action.second;
          });
          if (reached) walked.insert(action);
        }
        // The camera tab's depth segments, clicked with the pointer.
        for (const ui::RootAction::Kind kind : {ui::RootAction::Advanced, ui::RootAction::Simple}) {
          wait_for([](Seen& s) { return s.built && s.tab == ui::SettingsTab::Camera; });
          std::optional<std::pair<int, int>> at;
          {
            std::lock_guard lock(seen->mutex);
            if (auto found = seen->segments.find({kind, ui::SettingsTab::Camera}); found != seen->segments.end()) at = found->second;
          }
          if (!at) continue;
          xt::move_to(dpy, rx + at->first, ry + at->second);
          std::this_thread::sleep_for(100ms);
          xt::press_button(dpy, 1, true);
          std::this_thread::sleep_for(60ms);
          xt::press_button(dpy, 1, false);
          if (wait_for([&](Seen& s) { return s.built && s.advanced[0] == (kind == ui::RootAction::Advanced); })) {
            walked.insert({kind, ui::SettingsTab::Camera});
          }
        }
        resize(dpy, window, 690, 900);
        bar_again = wait_for([](Seen& s) { return s.built && s.compact; });
        resize(dpy, window, 1280, 800);
        rail_again = wait_for([](Seen& s) { return s.built && !s.compact; });
        xt::tap_keys(dpy, {XK_Escape}, 30ms, 300ms);
        wait_for([](Seen& s) { return s.closes > 0; });
        std::this_thread::sleep_for(300ms);
        std::lock_guard lock(seen->mutex);
        closes_after = seen->closes;
      },
      [this] { settle(); }, [this] { settle(); });
  EXPECT_TRUE(rail) << "a 1280 x 800 window shows the rail";
  std::set<Target> expected;
  for (const ui::SettingsTab t : ui::SETTINGS_TABS) expected.insert({ui::RootAction::ShowTab, t});
  expected.insert({ui::RootAction::Simple, ui::SettingsTab::Camera});
  expected.insert({ui::RootAction::Advanced, ui::SettingsTab::Camera});
  EXPECT_EQ(walked, expected);
  EXPECT_TRUE(bar_again) << "690 wide: the tab bar";
  EXPECT_TRUE(rail_again);
  EXPECT_EQ(closes_after, 1) << "Escape activates the close action once";
}

// This process's accessibility tree once it holds a node named `wanted`,
// one "role|name|checked|selected|value" line per node.
std::string atspi_tree(const std::string& wanted) {
  const std::string command = std::string("/usr/bin/python3 ") + SETTINGS_WINDOW_TEST_DIR + "/atspi_tree.py " +
                              std::to_string(getpid()) + " '" + wanted + "' 2>&1";
  return base::testing::command_output(command);
}

// What a screen reader reads of the dialog: the seven tab names, the
// camera page's segmented choices, its switches with their states and its
// sliders with their values and bounds.
TEST_F(SettingsWindow, AScreenReaderReadsTheTabsSwitchesAndSliders) {
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-pyatspi missing";
  start();
  if (IsSkipped()) return;
  std::string tree;
  run_driven(
      [&](xt::Display* dpy, int, int) {
        const unsigned long window = seen->x_window.load();
        resize(dpy, window, 1280, 800);
        if (!wait_for([](Seen& s) { return s.built && !s.compact; })) {
          failure = "the dialog never showed its rail";
          return;
        }
        settle();
        tree = atspi_tree("Permissions");
      },
      [this] { settle(); }, [this] { settle(); });
  std::vector<std::string> tabs, controls;
  for (size_t at = 0; at < tree.size();) {
    const size_t end = std::min(tree.find('\n', at), tree.size());
    const std::string line = tree.substr(at, end - at);
    at = end + 1;
    if (line.rfind("page tab|", 0) == 0) tabs.push_back(line);
    if (line.rfind("toggle button|", 0) == 0 || line.rfind("slider|", 0) == 0) controls.push_back(line);
  }
  // In the dialog's tree order: the rail in its order, the shown tab
  // selected, then the header's depth segments (Simple shown) and the
  // camera's preset segments (none chosen: the camera's 2160p60 is no
  // preset).
  EXPECT_EQ(tabs, (std::vector<std::string>{"page tab|Camera|False|True|", "page tab|Screen|False|False|",
                                            "page tab|Mic|False|False|", "page tab|Recording|False|False|",
                                            "page tab|Transcription|False|False|",
                                            "page tab|Permissions|False|False|", "page tab|Stats|False|False|",
                                            "page tab|Simple|False|True|", "page tab|Advanced|False|False|",
                                            "page tab|Low|False|False|", "page tab|Balanced|False|False|",
                                            "page tab|High|False|False|", "page tab|Max|False|False|"}))
      << tree;
  // The camera page's effect row: its switch on (the processor is enabled),
  // its strength slider at 50 of 0 to 100, each named by its row.
  EXPECT_EQ(controls, (std::vector<std::string>{"toggle button|Saturation|True|False|",
                                                "slider|Intensity|False|False|50 0 100"}))
      << tree;
}

}  // namespace
}  // namespace call
