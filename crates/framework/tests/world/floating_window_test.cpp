// Wakes of the floating scene on the real event loop: a window on the SDL
// backend under Xvfb (scripts/test-env) with the bridge, updating only on
// demand. A 0.25 s scroll animation is driven by the pacer's 60 Hz wake
// alone and runs about 15 updates; an unprepared dialog is shown by the
// pacer's 1 ns follow-ups alone. Afterwards the window runs no update and
// the pacer holds nothing.
//
// One windowing loop per process: each test runs in its own process under
// CTest.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ecs/app/external.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "event_loop_bridge/config.hpp"
#include "event_loop_bridge/external.hpp"
#include "event_loop_bridge/plugin.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/dialog/dialog.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/scroll/scroll_systems.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "windowing/sdl.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::world::scroll {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace cfg = event_loop_bridge::config;

// Written by count() on the thread that runs the app and read by the test's driver thread while
// the loop is running, hence the atomics. The fields are stored one by one, so they don't form a
// single snapshot.
struct Counters {
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<bool> animating{false};
  std::atomic<float> offset{0.0F};
  std::atomic<bool> dialog_shown{false};
};
struct CountersRes {
  std::shared_ptr<Counters> counters;
};

// Sent from the driver thread through external message writers, the only way it acts on the
// running app.
struct Start {};
struct Quit {};

// Serves both tests: it triggers every scroll area and every dialog it finds, and each test spawns
// just one of the two kinds, so the other loop runs zero times.
void start(ecs::MessageReader<Start> in, ecs::Query<ecs::Entity, ecs::With<ScrollArea>> areas,
           ecs::Query<ecs::Entity, ecs::With<dialog::DialogPanel>> dialogs, ecs::Commands commands) {
  if (in.is_empty()) return;
  // Consuming the messages makes one Start trigger one animation. Left unread, they could restart
  // it in a following update.
  in.clear();
  for (const ecs::Entity a : areas) commands.trigger(AnimateScrollTo{{a}, 0, 400, 0.25F, ScrollEasing::Linear});
  for (const ecs::Entity d : dialogs) commands.trigger(dialog::SetDialogPanelOpen{{d}, true});
}
void quit(ecs::MessageReader<Quit> in, ecs::MessageWriter<ecs::AppExit> exit) {
  if (!in.is_empty()) exit.write(ecs::AppExit::success());
  in.clear();
}
// Samples the state at the end of an update. It is the only writer of the counters.
void count(ecs::Res<CountersRes> res, ecs::Res<cfg::ReactiveUpdatePacer> pacer,
           ecs::Query<const ScrollArea&, ecs::Has<ScrollAnimation>> areas,
           ecs::Query<const sp::Visibility&, ecs::With<dialog::DialogPanel>> dialogs) {
  Counters& c = *res.get().counters;
  // Only Inherited counts as shown. With several dialogs the last one visited would decide; the
  // test has one.
  for (const sp::Visibility& v : dialogs) c.dialog_shown.store(v.kind == sp::VisibilityKind::Inherited);
  c.pacer_keys.store(pacer->size());
  bool running = false;
  for (auto [area, animating] : areas) {
    running = running || animating;
    c.offset.store(area.offset.y);
  }
  c.animating.store(running);
  // Raised after the other stores, so a thread that sees the new count also sees values at least
  // as recent as that update.
  c.updates.fetch_add(1);
}

// The window, the bridge updating only on demand, the scene plugins, and
// the test's Start and Quit messages and update counter.
void build_app(ecs::App& app, std::unique_ptr<windowing::WindowingBackend>& backend,
               const std::shared_ptr<Counters>& counters) {
  app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
  sp::WindowPlugin wp;
  wp.primary_window->title = "scroll test";
  wp.primary_window->resolution.physical_width = 320;
  wp.primary_window->resolution.physical_height = 240;
  app.add_plugins(std::move(wp));
  // The factory captures the caller's pointer by reference and moves the backend out of it. The
  // pointer must therefore still exist when the bridge calls the factory, and only the first call
  // gets a backend.
  app.add_plugins(event_loop_bridge::BridgePlugin([&backend] { return std::move(backend); }));
  app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
  app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
  app.add_plugins(sp::PickingPlugin{}).add_plugins(reactive_render::ReactiveRenderPlugin{});
  app.add_plugins(plugin::core::CorePlugin{}).add_plugins(clip::ClipPlugin{}).add_plugins(ScrollPlugin{});
  app.add_plugins(plugin::modal::ModalPlugin{}).add_plugins(widgets::theme::ThemePlugin{});
  app.add_plugins(paint::PaintPlugin{}).add_plugins(overlay::OverlayLayoutPlugin{});
  app.add_plugins(dialog::DialogPanelPlugin{});
  // The longest possible wait keeps a timeout from causing updates, which the tests would count as
  // a window that doesn't idle. The same value fills both settings, so it makes no difference
  // which of them applies.
  const cfg::Reactive on_demand{cfg::WaitDuration::max(), false, true, true};
  app.insert_resource(cfg::BridgeSettings{on_demand, on_demand});
  app.insert_resource(CountersRes{counters});
  event_loop_bridge::external::add_external_message<Start>(app, 4);
  event_loop_bridge::external::add_external_message<Quit>(app, 4);
  // Running after the import lets start() see a message in the update that brings it in. Otherwise
  // it could need one more update, which an on-demand loop doesn't run by itself.
  app.add_systems(ecs::Update, ecs::system<&start>().after(ecs::ExternalMessageSystems::Import));
  app.add_systems(ecs::Update, ecs::system<&quit>().after(ecs::ExternalMessageSystems::Import));
  // Last comes after Update, so the sample includes what start() and the animation did in the same
  // update.
  app.add_systems(ecs::Last, ecs::system<&count>());
}

// The test thread runs the event loop while a second thread waits, sends Start, samples the
// counters and sends Quit. The update count is split into two windows: 1.5 s that hold the whole
// animation, then 2 s that must stay silent.
TEST(FloatingWindow, AnAnimationRunsOnThePacerThenTheWindowIdles) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();
  const auto counters = std::make_shared<Counters>();
  ecs::App app;
  build_app(app, backend, counters);
  // The writers are copied out before the loop starts, because the driver thread must not touch
  // the world while app.run() is using it.
  auto start_writer = app.world().resource<ecs::ExternalMessageWriter<Start>>();
  auto quit_writer = app.world().resource<ecs::ExternalMessageWriter<Quit>>();

  // An area of 100 × 100 over 900 of content, sizes by hand.
  ecs::World& w = app.world();
  const ecs::Entity content = w.spawn(ui_layout::flow::UiFlow::column(), ui_layout::Dimension{100, 900}, sp::Transform{});
  {
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    CommandScroll b = CommandScroll::new_area(ScrollAxis::Vertical);
    b.content = content;
    const ecs::Entity area = std::move(b).spawn(c);
    queue.apply(w);
    w.flush();
    // The area exists only once the queue is applied, so its size is inserted afterwards. A height
    // of 100 over 900 of content leaves a scroll range of 800, so the target of 400 is reachable
    // without clamping.
    w.insert(area, ui_layout::Dimension{100, 100}, sp::Transform{});
  }

  uint64_t during = 0, after = 0;
  // Starts at a failing value, so the final check passes only if the driver really sampled an
  // empty pacer.
  size_t keys = 1;
  float final_offset = 0;
  // The driver writes plain locals through its reference captures. That is sound because the test
  // thread reads them only after join().
  std::jthread driver([&] {
    // Start-up settles: no update for 500 ms (at most 10 s).
    const auto limit = std::chrono::steady_clock::now() + 10s;
    uint64_t seen = counters->updates.load();
    while (std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(500ms);
      const uint64_t now = counters->updates.load();
      // Two equal samples 500 ms apart mean the app has settled. The test for now > 0 keeps a loop
      // that has not run its first update from passing as idle.
      if (now == seen && now > 0) break;
      seen = now;
    }
    const uint64_t before = counters->updates.load();
    start_writer.write(Start{});
    std::this_thread::sleep_for(1500ms);
    during = counters->updates.load() - before;
    std::this_thread::sleep_for(2s);
    // Leaves only the updates of the 2 s window: with 12 before and 17 during, a total of 29 gives
    // 0.
    after = counters->updates.load() - before - during;
    keys = counters->pacer_keys.load();
    final_offset = counters->offset.load();
    // Sent after the last sample, because the update that handles Quit would otherwise count as
    // activity after the animation.
    quit_writer.write(Quit{});
  });
  EXPECT_EQ(app.run(), ecs::AppExit::success());
  // Must come before the checks: it ends the driver's writes to the locals they read.
  driver.join();
  // Compared exactly: the animation has to end on its target, not merely close to it.
  EXPECT_EQ(final_offset, 400.0F);
  // 0.25 s at 60 updates a second is about 15; a loaded machine runs fewer.
  EXPECT_GE(during, 3u);
  // Updating at 60 Hz for the whole 1.5 s would give about 90, so 40 tells an animation that stops
  // from a loop that keeps going.
  EXPECT_LE(during, 40u);
  EXPECT_EQ(after, 0u) << "the window kept updating after the animation";
  EXPECT_EQ(keys, 0u) << "the pacer still holds a wake-up";
  std::printf("updates during the animation: %llu\n", static_cast<unsigned long long>(during));
}

// Uses the same driver scheme as the scroll test, but no animation runs here. Start opens a dialog
// marked as unprepared, and the updates that prepare and show it have to be requested through the
// pacer.
TEST(FloatingWindow, AnUnpreparedDialogIsShownByThePacersFollowUpsAlone) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  auto made = windowing::make_sdl_backend();
  if (!made) GTEST_SKIP() << "no windowing loop: " << made.error().message;
  std::unique_ptr<windowing::WindowingBackend> backend = std::move(made).value();
  const auto counters = std::make_shared<Counters>();
  ecs::App app;
  build_app(app, backend, counters);
  auto start_writer = app.world().resource<ecs::ExternalMessageWriter<Start>>();
  auto quit_writer = app.world().resource<ecs::ExternalMessageWriter<Quit>>();

  ecs::World& w = app.world();
  // Declared outside the block because the world is queried for this entity again after the loop
  // has ended.
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  {
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const ecs::Entity surface =
        surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{320, 240, 3.2F, 2.4F});
    const ecs::Entity pane = c.spawn(node::LayoutNode{}, ui_layout::flow::UiFlow::column()).id();
    dialog::DialogPanelConfig config;
    config.card_size = {200, 120};
    root = dialog::spawn_dialog_panel(c, widgets::theme::Theme{}, direction::LayoutDirection::LeftToRight, config, pane);
    c.entity(root).insert(ecs::ChildOf(surface), overlay::PendingSurfaceOverlay{root});
    queue.apply(w);
    w.flush();
    // Puts the dialog on the unprepared path, whatever the spawn function set. This has to follow
    // apply(), since the panel component doesn't exist before it.
    w.get_mut<dialog::DialogPanel>(root).get_mut().prepared = false;
  }

  uint64_t during = 0, after = 0;
  size_t keys = 1;
  bool shown = false;
  std::jthread driver([&] {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    uint64_t seen = counters->updates.load();
    while (std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(500ms);
      const uint64_t now = counters->updates.load();
      if (now == seen && now > 0) break;
      seen = now;
    }
    const uint64_t before = counters->updates.load();
    start_writer.write(Start{});
    std::this_thread::sleep_for(1500ms);
    during = counters->updates.load() - before;
    // Read at the end of the first window, so a dialog that appears only during the idle period
    // fails the test.
    shown = counters->dialog_shown.load();
    std::this_thread::sleep_for(2s);
    after = counters->updates.load() - before - during;
    keys = counters->pacer_keys.load();
    quit_writer.write(Quit{});
  });
  EXPECT_EQ(app.run(), ecs::AppExit::success());
  driver.join();
  EXPECT_TRUE(shown);
  // The update that handles Start is one; a reveal by follow-up needs at least one more.
  EXPECT_GE(during, 2u) << "the reveal needs the pacer's follow-up updates";
  EXPECT_LE(during, 10u);
  EXPECT_EQ(after, 0u) << "the window kept updating after the reveal";
  EXPECT_EQ(keys, 0u) << "the pacer still holds a wake-up";
  // The world is still readable after run() returns. A null result means the preparation component
  // was removed, so no work is left pending on the dialog.
  EXPECT_EQ(w.get<dialog::PendingDialogPreparation>(root), nullptr);
}

}  // namespace
}  // namespace vorla_framework::world::scroll
