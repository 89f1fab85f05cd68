// The scene on a real window (SDL on Xvfb, scripts/test-env) updating only
// on demand, driven through XTest: a 320 x 240 surface, one world point per
// pixel under an orthographic camera, with a transparent title strip (the
// top 40 px), a world button in the middle and, in the second test, a world
// editor. Pointer motion over nothing runs no update; entering and leaving
// the button runs one each; a right click on nothing runs none; a left
// press in the title strip runs one and asks for a window move; typed keys
// reach the focused editor's text. An idle window runs no update.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/window/desktop.hpp"
#include "vorla_framework/plugin/window/window.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "event_loop_bridge/retained_input.hpp"
#include "ecs/app/app.hpp"

#include <X11/keysym.h>

namespace vorla_framework::world {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace cfg = event_loop_bridge::config;
namespace xt = event_loop_bridge::testing;
using xt::Display;
using xt::KeySym;
namespace rs = reactive_render::surface;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

constexpr sp::Color IDLE{0.2F, 0.2F, 0.2F, 1.0F};
constexpr sp::Color HOVERED{0.6F, 0.2F, 0.2F, 1.0F};

struct Seen {
  std::mutex mutex;
  std::string text;
  uint64_t motion_wakes = 0;  // motions the retained pointer filter let wake the loop
  bool hover_colour = false;
  int moves = 0;
  bool move_pending = false;
  std::atomic<uint64_t> updates{0};
  std::atomic<unsigned long> x_window{0};
};
struct SeenRes {
  std::shared_ptr<Seen> seen;
};
// Before the bridge takes the window's requests after the update.
void observe(ecs::Res<SeenRes> res, ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles,
             ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows,
             ecs::Query<const rs::ReactiveSurface&, ecs::With<button::WorldButton>> buttons,
             ecs::Query<const text::EditableTextBox&, ecs::With<editor::WorldEditor>> editors,
             ecs::Res<event_loop_bridge::retained_input::RetainedPointerWakeDiagnostics> d) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  // Moves asked for: updates whose window newly carries the request.
  for (const sp::Window& w : windows) {
    if (w.drag_move_request && !s.move_pending) ++s.moves;
    s.move_pending = w.drag_move_request;
  }
  for (const rs::ReactiveSurface& b : buttons) {
    const rs::ReactivePaint hover = rs::paint::Solid{rs::ReactiveColor{HOVERED.r, HOVERED.g, HOVERED.b, HOVERED.a}};
    s.hover_colour = !b.fills.empty() && b.fills.front() == hover;
  }
  for (const text::EditableTextBox& e : editors) s.text = e.editor.text();
  s.motion_wakes = d->cursor_motion_woken;
  s.updates.fetch_add(1);
}

class DesktopWindow : public xt::RealWindowTest<Seen> {
 protected:
  void SetUp() override {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("desktop window test", false);
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::HeadlessWidgetsPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(paint::PaintPlugin{}).add_plugins(interaction::InteractionPlugin{});
    app.add_plugins(button::WorldButtonPlugin{}).add_plugins(plugin::window::DesktopWindowPlugin{});
    app.add_plugins(text::EditableTextPlugin{});
    app.add_plugins(text::EditableTextInputPlugin{}).add_plugins(editor::EditorRenderPlugin{});
    app.add_plugins(editor::WorldEditorPlugin{});
    app.insert_resource(SeenRes{seen});
    add_quit();
    // After the update's systems, before the bridge takes the window's requests in `Last`.
    app.add_systems(ecs::PostUpdate, ecs::system<&observe>().after(editor::EditorRenderSystems::Present));
    scene();
  }

  // The surface, the title strip, and a column centred on it: the button
  // at (130..190, 67.5..97.5) and the editor at (60..260, 142.5..172.5),
  // window pixels.
  void scene() {
    ecs::World& w = app.world();
    sp::Projection ortho{sp::OrthographicProjection{}};
    w.spawn(sp::Camera3d{}, ortho, sp::Transform::from_xyz(0, 0, 10));
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    const ecs::Entity surface = surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{320, 240, 320, 240});
    UiFlow column = UiFlow::column();
    column.align_items = ui_layout::flow::FlowAlign::Center;
    column.justify_content = ui_layout::flow::FlowJustify::Center;
    column.row_gap = FlowLength::px(45.0F);
    const ecs::Entity box =
        c.spawn(node::LayoutNode{}, column, sp::Pickable{false, false}, ecs::ChildOf(surface)).id();

    auto strip = panel::new_panel().set_width(320.0F).set_height(40.0F);
    strip.flow.position = ui_layout::flow::FlowPosition::Absolute;
    strip.flow.left = FlowLength::px(0.0F);
    strip.flow.top = FlowLength::px(0.0F);
    strip.surface.fills = {rs::paint::Solid{rs::ReactiveColor{0, 0, 0, 0}}};
    strip.picking = {true, true};
    c.entity(std::move(strip).spawn(c)).insert(ecs::ChildOf(box));

    button::WorldButton b;
    b.idle_color = IDLE;
    b.hovered_color = HOVERED;
    b.pressed_color = HOVERED;
    b.disabled_color = IDLE;
    c.entity(panel::new_panel().set_width(60.0F).set_height(30.0F).set_button(b).spawn(c)).insert(ecs::ChildOf(box));

    UiFlow item = UiFlow::row();
    item.width = FlowLength::px(200.0F);
    item.height = FlowLength::px(30.0F);
    editor_entity = editor::spawn_world_editor(editor::WorldEditorBuilder("abc"), c,
                                               w.resource<sp::Assets<sp::Mesh>>(), editor::EditorFlowItem{box, item});
    queue.apply(w);
    w.flush();
  }

  // The updates that `act` caused, counted once the window is quiet again
  // (no update for `quiet`, at most 10 s).
  uint64_t updates_of(const std::function<void()>& act, std::chrono::milliseconds quiet = 400ms) {
    const uint64_t before = seen->updates.load();
    act();
    uint64_t last = seen->updates.load();
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      std::this_thread::sleep_for(quiet);
      const uint64_t now = seen->updates.load();
      if (now == last) break;
      last = now;
    } while (std::chrono::steady_clock::now() < end);
    return last - before;
  }

  void run(const std::function<void(Display*, int, int)>& drive) {
    run_driven(
        drive, [this] { (void)updates_of([] {}, 3000ms); },  // start-up settles (fonts, assets, first frames)
        [] {});
  }

  // To (x, y) of the window.
  void move_to(Display* dpy, int x, int y) { xt::move_to(dpy, origin.x + x, origin.y + y); }
  static void button(Display* dpy, unsigned b, bool down) { xt::press_button(dpy, b, down); }
  static void tap_key(Display* dpy, KeySym sym) { xt::tap_keys(dpy, {sym}, 0ms, 30ms); }

  ecs::Entity editor_entity = ecs::Entity::PLACEHOLDER;
};

TEST_F(DesktopWindow, PointerWakesOnlyForWhatReacts) {
  uint64_t motions = 99, motion_wakes = 99, enter = 99, leave = 99, right_click = 99, strip_press = 99;
  bool hovered = false, left = true;
  int moves = 0;
  run([&](Display* dpy, int, int) {
    move_to(dpy, 20, 60);
    (void)updates_of([] {});
    const uint64_t wakes_before = [&] {
      std::lock_guard lock(seen->mutex);
      return seen->motion_wakes;
    }();
    motions = updates_of([&] {
      for (int i = 0; i < 200; ++i) {
        move_to(dpy, 20 + i % 100, 60 + (i / 100) * 40);  // empty surface, below the strip, left of the button
        std::this_thread::sleep_for(2ms);
      }
    });
    {
      std::lock_guard lock(seen->mutex);
      motion_wakes = seen->motion_wakes - wakes_before;
    }
    enter = updates_of([&] { move_to(dpy, 160, 82); });
    hovered = wait_for([](Seen& s) { return s.hover_colour; }, 100ms);
    leave = updates_of([&] { move_to(dpy, 20, 80); });
    left = wait_for([](Seen& s) { return !s.hover_colour; }, 100ms);
    right_click = updates_of([&] {
      button(dpy, 3, true);
      button(dpy, 3, false);
    });
    // Into the strip (its hover may wake), then the press alone.
    (void)updates_of([&] { move_to(dpy, 20, 20); });
    const int moves_before = [&] {
      std::lock_guard lock(seen->mutex);
      return seen->moves;
    }();
    strip_press = updates_of([&] { button(dpy, 1, true); });
    (void)updates_of([&] { button(dpy, 1, false); });
    std::lock_guard lock(seen->mutex);
    moves = seen->moves - moves_before;
  });
  EXPECT_EQ(motion_wakes, 0u) << "motion over nothing woke the window";
  EXPECT_EQ(motions, 0u) << "motion over nothing ran an update";
  EXPECT_EQ(enter, 1u);
  EXPECT_TRUE(hovered) << "the button did not show its hover colour";
  EXPECT_EQ(leave, 1u);
  EXPECT_TRUE(left);
  EXPECT_EQ(right_click, 0u) << "a right click on nothing woke the window";
  EXPECT_EQ(strip_press, 1u);
  EXPECT_EQ(moves, 1) << "the press in the title strip asked for no window move";
}

TEST_F(DesktopWindow, TypedKeysReachTheFocusedEditor) {
  bool typed = false;
  run([&](Display* dpy, int, int) {
    // A click at the editor's right end focuses it with the caret at the end.
    move_to(dpy, 255, 157);
    button(dpy, 1, true);
    button(dpy, 1, false);
    (void)updates_of([] {});
    for (KeySym k : {XK_d, XK_e, XK_f}) tap_key(dpy, k);
    typed = wait_for([](Seen& s) { return s.text == "abcdef"; }, 10000ms);
    (void)updates_of([] {});
  });
  EXPECT_TRUE(typed) << "editor text: " << seen->text;
}

}  // namespace
}  // namespace vorla_framework::world
