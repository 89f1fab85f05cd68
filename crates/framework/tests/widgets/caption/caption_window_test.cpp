// The caption buttons on a real window (SDL on Xvfb, scripts/test-env),
// clicked through XTest: the maximise button maximises the native window
// and the next press restores it, the glyph following each change; the
// close button ends the application with success, with no other way out of
// the loop. (Xvfb runs no window manager: SDL takes the maximised state at
// once and the window keeps its size.)
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/window/desktop.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/widgets/caption/caption.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "windowing/sdl.hpp"

// X11 last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef InputFocus
#undef Absolute

namespace vorla_framework::widgets::caption {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace cfg = event_loop_bridge::config;
namespace win = plugin::window;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

struct Seen {
  std::mutex mutex;
  int maximize_asks = 0;
  std::vector<bool> maximize_requests;
  bool restore_glyph = false;
  int move_asks = 0;
  std::vector<sp::CompassOctant> resizes;
  uint32_t width = 0;
  uint32_t height = 0;
  std::atomic<unsigned long> x_window{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
struct Quit {};

void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
  if (!in.is_empty()) exit.write(ecs::AppExit::success());
  in.clear();
}

// After the update, before the bridge takes the window's requests.
void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles,
             ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
             ecs::Query<const world::display::DisplayValue&, ecs::With<CaptionCluster>> clusters) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  for (const world::display::DisplayValue& v : clusters) s.restore_glyph = v.shown;
  for (const sp::Window& w : windows) {
    if (w.maximize_request == true) ++s.maximize_asks;
    if (w.maximize_request) s.maximize_requests.push_back(*w.maximize_request);
    if (w.drag_move_request) ++s.move_asks;
    if (w.drag_resize_request) s.resizes.push_back(*w.drag_resize_request);
    s.width = w.resolution.physical_width;
    s.height = w.resolution.physical_height;
  }
}

class CaptionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    auto made = windowing::make_sdl_backend();
    if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
    backend = std::move(made).value();
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    sp::WindowPlugin wp;
    wp.primary_window->title = "caption test";
    wp.primary_window->resolution.physical_width = 320;
    wp.primary_window->resolution.physical_height = 240;
    wp.primary_window->decorations = false;
    app.add_plugins(std::move(wp));
    app.add_plugins(event_loop_bridge::BridgePlugin([this] { return std::move(backend); }));
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::HeadlessWidgetsPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(world::paint::PaintPlugin{}).add_plugins(world::clip::ClipPlugin{});
    app.add_plugins(world::display::DisplayPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    app.add_plugins(world::button::WorldButtonPlugin{}).add_plugins(win::DesktopWindowPlugin{});
    app.init_resource<theme::Theme>();
    const cfg::Reactive r{cfg::WaitDuration::max(), false, true, true};
    app.insert_resource(cfg::BridgeSettings{r, r});
    app.insert_resource(SeenRes{seen});
    event_loop_bridge::external::add_external_message<Quit>(app, 4);
    app.add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
    app.add_systems(ecs::PostUpdate, ecs::system<&observe>());
    quit_writer = app.world().resource<ecs::ExternalMessageWriter<Quit>>();
    scene();
  }

  // A 320 x 240 surface, one world point per window pixel, whose root
  // node fills it and hosts the caption.
  void scene() {
    ecs::World& w = app.world();
    sp::Projection ortho{sp::OrthographicProjection{}};
    w.spawn(sp::Camera3d{}, ortho, sp::Transform::from_xyz(0, 0, 10));
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const ecs::Entity surface =
        world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{320, 240, 320, 240});
    UiFlow root = UiFlow::column();
    root.width = FlowLength::percent(1.0F);
    root.height = FlowLength::percent(1.0F);
    c.spawn(world::node::LayoutNode{}, root, sp::Pickable{false, false}, ecs::ChildOf(surface),
            win::DesktopWindowHost{});
    queue.apply(w);
    w.flush();
  }

  bool wait_for(const std::function<bool(Seen&)>& done, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(seen->mutex);
        if (done(*seen)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A left click at window pixel (x, y). With `taken`, the press starts a
  // window move, and this client takes the pointer over for it (once the
  // window let its own grab go) as a window manager does: the release goes
  // here.
  void click(Display* dpy, int x, int y, bool taken = false) {
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(dpy, seen->x_window.load(), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx + x, ry + y, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(200ms);
    press_release(dpy, taken);
  }
  void press_release(Display* dpy, bool taken) {
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    if (taken) {
      wait_for([](Seen& s) { return s.move_asks > 0; }, 3000ms);
      int grabbed = GrabNotViewable;
      for (int i = 0; i < 200 && grabbed != GrabSuccess; ++i) {
        grabbed = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask | ButtonReleaseMask,
                               GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
        if (grabbed != GrabSuccess) std::this_thread::sleep_for(2ms);
      }
    } else {
      std::this_thread::sleep_for(50ms);
    }
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    if (taken) XUngrabPointer(dpy, CurrentTime);
    XFlush(dpy);
  }

  // Runs `drive` on a thread of its own with a display connection once the
  // window shows, then ends the application; empty, or what went wrong.
  std::string drive(const std::function<void(Display*)>& body) {
    std::string failure;
    std::jthread driver([&] {
      if (!wait_for([](Seen& s) { return s.x_window.load() != 0 && s.width != 0; })) {
        failure = "the window never showed";
      } else if (Display* dpy = XOpenDisplay(nullptr); dpy == nullptr) {
        failure = "no connection to the X server";
      } else {
        std::this_thread::sleep_for(1000ms);  // start-up settles (fonts, first frames)
        body(dpy);
        XCloseDisplay(dpy);
      }
      quit_writer->write(Quit{});
    });
    const ecs::AppExit exit = app.run();
    driver.join();
    if (exit != ecs::AppExit::success()) failure += " the application failed";
    return failure;
  }

  std::unique_ptr<windowing::WindowingBackend> backend;
  ecs::App app;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::optional<ecs::ExternalMessageWriter<Quit>> quit_writer;
};

TEST_F(CaptionWindow, MaximiseAsksTheWindowAndCloseEndsTheApplication) {
  std::string failure;
  std::atomic<bool> closing{false};
  std::atomic<bool> done{false};
  bool asked = false;
  std::jthread driver([&] {
    if (!wait_for([](Seen& s) { return s.x_window.load() != 0 && s.width != 0; })) {
      failure = "the window never showed";
      quit_writer->write(Quit{});
      return;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
      failure = "no connection to the X server";
      quit_writer->write(Quit{});
      return;
    }
    std::this_thread::sleep_for(2000ms);  // start-up settles (fonts, first frames)
    // The cluster fills the top-right 144 x 40; its buttons sit in 46 px
    // slots after 3 px of padding: the maximise button's centre is 72 px
    // from the right edge, the close button's 26 px.
    const auto right_edge = [&] {
      std::lock_guard lock(seen->mutex);
      return static_cast<int>(seen->width);
    };
    click(dpy, right_edge() - 72, 20);
    asked = wait_for([](Seen& s) { return s.maximize_asks > 0; });
    std::this_thread::sleep_for(1000ms);  // the native window settles in its new size
    closing = true;
    click(dpy, right_edge() - 26, 20);
    XCloseDisplay(dpy);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    if (!done) {
      failure = "the close button did not end the application";
      quit_writer->write(Quit{});
    }
  });
  const ecs::AppExit exit = app.run();
  done = true;
  driver.join();
  EXPECT_EQ(exit, ecs::AppExit::success());
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(closing.load()) << "the application ended before the close button was clicked";
  EXPECT_TRUE(asked) << "the maximise button asked the window for nothing";
}

// The maximise button maximises the window and switches its glyph with no
// further input; the first press after that restores the window to its
// earlier size and brings the maximise glyph back.
TEST_F(CaptionWindow, ThePressAfterMaximisingRestores) {
  struct Step {
    std::vector<bool> asked;
    bool restore_glyph = false;
    int width = 0, height = 0;
  };
  std::vector<Step> steps;
  int width = 0, height = 0;
  const std::string failure = drive([&](Display* dpy) {
    const ::Window xw = seen->x_window.load();
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, xw, &attributes);
    width = attributes.width;
    height = attributes.height;
    for (const bool restore_after : {true, false}) {
      // The button's centre, taken anew as the window's width may change.
      XGetWindowAttributes(dpy, xw, &attributes);
      const int x = attributes.width - 72, y = 20;
      const size_t asked_before = steps.size();
      click(dpy, x, y);
      wait_for([&](Seen& s) { return s.maximize_requests.size() > asked_before && s.restore_glyph == restore_after; },
               3000ms);
      Step step;
      XGetWindowAttributes(dpy, xw, &attributes);
      step.width = attributes.width;
      step.height = attributes.height;
      std::lock_guard lock(seen->mutex);
      step.asked = seen->maximize_requests;
      step.restore_glyph = seen->restore_glyph;
      steps.push_back(step);
    }
  });
  EXPECT_EQ(failure, "");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].asked, (std::vector<bool>{true}));
  EXPECT_TRUE(steps[0].restore_glyph) << "maximised: the restore glyph, without further input";
  EXPECT_EQ(steps[1].asked, (std::vector<bool>{true, false})) << "the first press after maximising restores";
  EXPECT_FALSE(steps[1].restore_glyph) << "restored: the maximise glyph";
  EXPECT_EQ(std::pair(steps[1].width, steps[1].height), std::pair(width, height)) << "the earlier size";
}

// Presses within the resize border of the left, right and bottom edges
// (where the application draws nothing that takes presses) wake the loop and
// resize from that edge or corner.
TEST_F(CaptionWindow, EdgePressesResize) {
  const std::vector<std::pair<int, int>> at = {{2, 120}, {317, 120}, {160, 237}, {2, 237}, {317, 237}};
  const std::vector<sp::CompassOctant> want = {sp::CompassOctant::West, sp::CompassOctant::East,
                                               sp::CompassOctant::South, sp::CompassOctant::SouthWest,
                                               sp::CompassOctant::SouthEast};
  std::vector<sp::CompassOctant> got;
  const std::string failure = drive([&](Display* dpy) {
    for (size_t i = 0; i < at.size(); ++i) {
      click(dpy, at[i].first, at[i].second);
      wait_for([&](Seen& s) { return s.resizes.size() > i; }, 3000ms);
    }
    std::lock_guard lock(seen->mutex);
    got = seen->resizes;
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(got, want);
}

// A double click in the title strip: the first press starts a move, which a
// window manager carries out with the pointer grabbed, so the release goes
// to it; the second press still reaches the application and maximises.
TEST_F(CaptionWindow, DoubleClickAfterAMoveMaximises) {
  int moves = 0, maximises = 0;
  const std::string failure = drive([&](Display* dpy) {
    click(dpy, 60, 20, true);
    std::this_thread::sleep_for(30ms);
    press_release(dpy, false);
    wait_for([](Seen& s) { return s.maximize_asks > 0; }, 3000ms);
    std::lock_guard lock(seen->mutex);
    moves = seen->move_asks;
    maximises = seen->maximize_asks;
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(maximises, 1);
}

}  // namespace
}  // namespace vorla_framework::widgets::caption
