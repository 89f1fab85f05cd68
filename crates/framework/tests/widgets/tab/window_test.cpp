// A tab strip and a swipeable tab view in a real window: SDL under Xvfb
// (scripts/test-env), pointer and keys posted with the X test extension.
// Picking reports the tabs and the view for fixed rectangles of the window
// (the strip's laid-out geometry is checked by the headless tests). After
// the scenario the window rests 5 s: no update and no paced wake-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/tab/tab.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

#include <X11/keysym.h>

namespace vorla_framework::widgets::tab {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace cfg = event_loop_bridge::config;
namespace xt = event_loop_bridge::testing;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::UiFlow;

// The state shared between the app's systems and observers and the code that drives the window.
// The plain fields are read and written under the mutex; the atomics can be read without it.
struct Seen {
  std::mutex mutex;
  size_t strip_index = 0;
  int strip_changes = 0;
  uint64_t page = 0;
  int page_changes = 0;
  bool second_page_shown = false;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};

struct Scene {
  // The scene is stored as a resource, and through this pointer the systems write to the same Seen
  // that the test reads.
  std::shared_ptr<Seen> seen;
  ecs::Entity strip, tab0, tab1, view, swipe_surface, selection, second_page;
};

// Tabs along the top (the strip is 36 high; each tab about 157 wide), the
// view's swipe surface below.
void rect_backend(ecs::Res<sp::PointerLocations> pointers, ecs::Res<Scene> scene,
                  ecs::MessageWriter<sp::PointerHits> out) {
  // Stands in for a real picking backend. A message is written for each pointer even when nothing
  // was hit, so an empty list tells picking that the pointer is over none of these entities.
  for (const auto& [pointer, at] : pointers->pointers) {
    sp::PointerHits hits;
    hits.pointer = pointer;
    const sp::Vec2 p = at.position;
    // The ranges include their lower bound and leave out the upper one. The tabs' rectangles lie a
    // little inside the tabs, so a pointer between x 150 and 170 hits neither. The click at (240,
    // 18) falls in the second one.
    if (p.y >= 6 && p.y < 30 && p.x >= 10 && p.x < 150) hits.picks.push_back({scene->tab0, sp::HitData{}});
    if (p.y >= 6 && p.y < 30 && p.x >= 170 && p.x < 310) hits.picks.push_back({scene->tab1, sp::HitData{}});
    // The whole width counts, so a horizontal swipe cannot leave the surface sideways.
    if (p.y >= 60 && p.y < 230) hits.picks.push_back({scene->swipe_surface, sp::HitData{}});
    out.write(std::move(hits));
  }
}

// Copies what the test wants to know out of the world, so the driving code never has to touch the
// world itself. It runs in the Last schedule and so sees what the earlier schedules of the update
// did.
void observe(ecs::Res<Scene> scene, ecs::Res<cfg::ReactiveUpdatePacer> pacer, ecs::Query<const TabSelection&> strips,
             ecs::Query<const tabs::SelectedIndex&> selections, ecs::Query<const UiFlow&> flows,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *scene->seen;
  std::lock_guard lock(s.mutex);
  // A lookup that finds nothing leaves the last value in place.
  if (auto sel = strips.get(scene->strip)) s.strip_index = (*sel).index;
  if (auto sel = selections.get(scene->selection)) s.page = (*sel).index;
  if (auto flow = flows.get(scene->second_page)) s.second_page_shown = (*flow).display != FlowDisplay::None;
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  // The count goes up after the other atomics are stored, so whoever sees the new count also sees
  // the window handle and pacer size of that update.
  s.updates.fetch_add(1);
}

// Counts events, where observe() only sees the resulting index, so a change raised twice does not
// go unnoticed. The mutex is not recursive: code that holds it must not raise this event.
void count_strip(ecs::On<TabStripChanged>, ecs::Res<Scene> scene) {
  std::lock_guard lock(scene->seen->mutex);
  ++scene->seen->strip_changes;
}
void count_page(ecs::On<tabs::TabChanged>, ecs::Res<Scene> scene) {
  std::lock_guard lock(scene->seen->mutex);
  ++scene->seen->page_changes;
}

class TabWindow : public xt::RealWindowTest<Seen> {
 protected:
  void start() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("tab test");
    // A skip inside open_window only leaves that function, so it has to be checked here, and once
    // more in the test body after start().
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::TabNavigationPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(theme::ThemePlugin{}).add_plugins(world::paint::PaintPlugin{});
    app.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    app.add_plugins(world::button::WorldButtonPlugin{}).add_plugins(world::overlay::OverlayLayoutPlugin{});
    app.add_plugins(gesture::GesturePlugin{}).add_plugins(TabPlugin{}).add_plugins(tabs::TabsPlugin{});

    ecs::World& w = app.world();
    Scene scene{seen};
    {
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      const theme::Theme& theme = w.resource<theme::Theme>();
      scene.strip = spawn_tab_strip(new_tab_strip({"Create", "Join"}), c, theme);
      // The view begins on its second page, so a swipe back has a page to go to.
      scene.selection = c.spawn(tabs::SelectedIndex{1}).id();
      const ecs::Entity first = c.spawn(UiFlow::column()).id();
      scene.second_page = c.spawn(UiFlow::column()).id();
      // The direction matters for the scenario: with a left-to-right layout the swipe to the right
      // has to lead to the page before.
      scene.view = tabs::TabView{{first, scene.second_page}, scene.selection, true}.spawn(
          c, direction::LayoutDirection::LeftToRight);
      // With the strip's padding and gap the tabs get (320 - 2 * 2 - 2) / 2 = 157 each, which is
      // what the picking rectangles are based on.
      const ecs::Entity root = c.spawn(world::ui_layout::UiLayoutRoot{1.0F},
                                       world::ui_layout::Dimension{320.0F, 240.0F}, sp::Transform{})
                                   .id();
      const ecs::Entity column = c.spawn(UiFlow::column()).id();
      c.entity(root).add_child(column);
      c.entity(column).add_child(scene.strip);
      c.entity(column).add_child(scene.view);
      // Until the queue is applied the spawned entities have no components. The tabs and the
      // view's children can therefore be looked up only after this block.
      queue.apply(w);
      w.flush();
    }
    const auto& tabs_of = w.get<TabVisuals>(scene.strip)->tabs;
    scene.tab0 = tabs_of[0].first;
    scene.tab1 = tabs_of[1].first;
    // The view's transparent surface under its pages takes the pointer; the
    // pan reaches the view through it.
    scene.swipe_surface = w.get<ecs::Children>(scene.view)->collection().front();
    // Inserted once all its entities are filled in, because the backend, observe() and both
    // observers read them from this resource.
    app.insert_resource(scene);
    // Hits are written in the backend step of picking, ahead of the steps that use them, so a
    // pointer move counts in the same update.
    app.add_systems(ecs::PreUpdate, ecs::system<&rect_backend>().in_set(sp::PickingSystems::Backend));
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&count_strip>().add_observer<&count_page>();
    add_quit();
  }

};

TEST_F(TabWindow, TheStripSwitchesByClickAndKeyboardAndTheViewFollowsASwipe) {
  start();
  if (IsSkipped()) return;
  // The starting values are all different from the expected ones, so the test cannot pass if the
  // driver stops before it has filled them in.
  size_t after_click = 9, after_keys = 9;
  int clicks_heard = 0, strip_heard = 0;
  uint64_t after_swipe = 9;
  bool shown_before = false, shown_after = true;
  run_driven(
      [&](xt::Display* dpy, int rx, int ry) {
        // A click on the second tab.
        xt::move_to(dpy, rx + 240, ry + 18);
        // Gives the app time to take in the new pointer position, so that the press lands on the
        // tab and not on whatever was under the pointer before.
        std::this_thread::sleep_for(100ms);
        xt::press_button(dpy, 1, true);
        std::this_thread::sleep_for(60ms);
        xt::press_button(dpy, 1, false);
        // A timeout is noted in failure and the scenario goes on, so the later steps still run and
        // the final checks report as well.
        if (!wait_for([](Seen& s) { return s.strip_index == 1; })) failure = "the click did not select the tab";
        // The index may already be right while a second event is still on its way. This pause lets
        // it arrive, so that the count of exactly one means something.
        std::this_thread::sleep_for(200ms);
        {
          // The lock is held for this short block only, because observe() needs the same mutex and
          // the app would stall if it were kept during the next waits.
          std::lock_guard lock(seen->mutex);
          after_click = seen->strip_index;
          clicks_heard = seen->strip_changes;
        }
        // Tab reaches the first tab, Enter selects it.
        xt::tap_keys(dpy, {XK_Tab}, 50ms, 300ms);
        // The pointer still rests over the second tab, so a return to index 0 shows that Enter
        // went to the focused tab and not to the one under the pointer.
        xt::tap_keys(dpy, {XK_Return}, 50ms, 300ms);
        if (!wait_for([](Seen& s) { return s.strip_index == 0; })) failure = "the keys did not select the tab";
        {
          std::lock_guard lock(seen->mutex);
          after_keys = seen->strip_index;
          // This is the total so far: one change from the click and one from Enter. Moving the
          // focus with the Tab key must not add a third.
          strip_heard = seen->strip_changes;
          // Read before the swipe to show that the second page was in the layout at first;
          // otherwise its absence afterwards would prove nothing.
          shown_before = seen->second_page_shown;
        }
        // A 90 px swipe to the right, over 300 ms: back one page.
        xt::move_to(dpy, rx + 100, ry + 140);
        std::this_thread::sleep_for(100ms);
        xt::press_button(dpy, 1, true);
        // Small steps make this a pan and not a jump. Nine moves of 10 px, 30 ms apart, take x
        // from 100 to 190 in 270 ms, and the pause before the release makes it 300 ms. At y 140
        // the pointer stays on the swipe surface all the way.
        for (int step = 1; step <= 9; ++step) {
          std::this_thread::sleep_for(30ms);
          xt::move_to(dpy, rx + 100 + step * 10, ry + 140);
        }
        std::this_thread::sleep_for(30ms);
        xt::press_button(dpy, 1, false);
        if (!wait_for([](Seen& s) { return s.page == 0; })) failure = "the swipe did not move the view";
        std::this_thread::sleep_for(200ms);
        // Nothing is waited for after this point, so the lock can be held until the driver
        // returns.
        std::lock_guard lock(seen->mutex);
        after_swipe = seen->page;
        shown_after = seen->second_page_shown;
      },
      [this] { settle(); }, [this] { settle(); });
  EXPECT_EQ(after_click, 1u);
  EXPECT_EQ(clicks_heard, 1);
  EXPECT_EQ(after_keys, 0u);
  EXPECT_EQ(strip_heard, 2);
  EXPECT_TRUE(shown_before);
  EXPECT_EQ(after_swipe, 0u);
  EXPECT_FALSE(shown_after) << "the second page left the layout";
  std::lock_guard lock(seen->mutex);
  // One swipe must raise exactly one change. The page set at the start must not be reported as
  // one.
  EXPECT_EQ(seen->page_changes, 1);
}

}  // namespace
}  // namespace vorla_framework::widgets::tab
