// A dropdown in a real window: SDL under Xvfb (scripts/test-env), the
// engine's layout picking, pointer and keys posted with the X test
// extension. The menu opens hidden and shows one update later; keys pick,
// type ahead and close; a press that opened the menu never picks; the
// barrier closes; keys do not reach a menu under another modal. After the
// scenario the window rests 5 s: no update and no paced wake-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
#include "event_loop_bridge/testing/real_window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/widgets/menu/anchored/project.hpp"
#include "vorla_framework/widgets/overlay/dropdown.hpp"
#include "vorla_framework/widgets/select/select.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/label.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/keysym.h>

namespace vorla_framework::widgets::overlay {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace xt = event_loop_bridge::testing;
using xt::Display;
using namespace menu::anchored;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// A rectangle in window pixels with y growing downwards. The centres are cut to whole pixels for
// the pointer: 20 to 180 gives 100.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return static_cast<int>((x0 + x1) / 2); }
  int cy() const { return static_cast<int>((y0 + y1) / 2); }
};

// What the scenario knows of the app. `observe` and `note_pick` write it from inside the app and
// the scenario reads it through `read`, so the plain fields are touched under the mutex. The
// atomic members can be read without it.
struct Seen {
  std::mutex mutex;
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
  Rect trigger;
  std::vector<Rect> rows;
  bool open = false;
  bool shown = false;
  int opened_hidden = 0;  // updates that ended with the menu open and hidden
  std::vector<std::string> picks;
  std::string label;
  std::optional<uint32_t> highlighted;
  std::optional<ecs::Entity> focus;
  size_t modals = 0;
};
// Gives the systems the shared record and the entities to watch. The record is held by shared_ptr
// because the fixture keeps using it as well.
struct SeenRes {
  std::shared_ptr<Seen> seen;
  ecs::Entity owner;
  ecs::Entity value;
};

// Window pixels of a node: the surface is 320 x 240 world units centred on
// the camera, one unit per pixel.
std::optional<Rect> window_rect(const world::ui_layout::Dimension& d, const sp::GlobalTransform& g) {
  // A node without a layout yet has no size, and callers then keep the rectangle they had. For a
  // 160 x 40 node centred at (-60, 80), x runs from 160 - 60 - 80 = 20 to 180 and y from 120 - 80
  // - 20 = 20 to 60; y is subtracted because world y points up.
  if (!(d.width > 0 && d.height > 0)) return std::nullopt;
  const sp::Vec3 c = g.translation();
  return Rect{160 + c.x - d.width / 2, 120 - c.y - d.height / 2, 160 + c.x + d.width / 2, 120 - c.y + d.height / 2};
}

// Copies the end state of an update into Seen. One lock spans the whole copy, so the scenario
// cannot see an open flag from one update beside rows from another.
void observe(ecs::Res<SeenRes> res, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Res<sp::InputFocus> focus, ecs::Res<plugin::modal::ModalStack> stack, ecs::Query<const AnchoredMenuState&, const AnchoredMenuParts&> menus,
             ecs::Query<const AnchoredMenuRowView&, const world::ui_layout::Dimension&, const sp::GlobalTransform&> rows,
             ecs::Query<const world::ui_layout::Dimension&, const sp::GlobalTransform&> nodes,
             ecs::Query<const sp::Visibility&> visibility, ecs::Query<const world::text::LabelValue&> labels,
             ecs::Query<const button::NativeButtonVisual&> visuals,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  s.pacer_keys.store(pacer->size());
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  s.focus = focus->focus;
  s.modals = stack->entries.size();
  if (auto n = nodes.get(res->owner)) {
    if (auto r = window_rect(std::get<0>(*n), std::get<1>(*n))) s.trigger = *r;
  }
  // The label lives on its own entity, reached through the button's visual, so a relabel shows up
  // here without any call from the menu.
  if (auto v = visuals.get(res->owner); v && v->label) {
    if (auto l = labels.get(*v->label)) s.label = l->text;
  }
  if (auto m = menus.get(res->owner)) {
    const auto& [state, parts] = *m;
    s.open = state.open;
    s.shown = visibility.get(parts.root)->kind == sp::VisibilityKind::Inherited;
    // Counts updates that ended open but hidden. Such a state may last a single update, too short
    // for the scenario to catch by polling, so it is counted here and never reset.
    if (s.open && !s.shown) ++s.opened_hidden;
    s.highlighted = state.highlighted ? std::optional<uint32_t>(state.highlighted->index) : std::nullopt;
    // Rebuilt on each update, so rows that are gone do not linger.
    s.rows.clear();
    for (auto [view, d, g] : rows) {
      if (view.owner != res->owner) continue;
      // The query may give the rows in any order, so the list grows to fit the index. If row 2
      // comes first the size becomes 3, and rows 0 and 1 stay all zero until their turn; a row
      // without a layout stays zero too.
      if (s.rows.size() <= view.index) s.rows.resize(view.index + 1);
      if (auto r = window_rect(d, g)) s.rows[view.index] = *r;
    }
  }
  s.updates.fetch_add(1);
}

void note_pick(ecs::On<SelectDropdown<std::string>> e, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  res->seen->picks.push_back(e->value);
}

// A stand-in dialog on top of the modal stack (or off it again).
struct Dialog {
  bool on = false;
};
// The entity that `dialog` pushes. It stays the same for opening and closing, so the removal finds
// the entry that was pushed.
struct DialogEntity {
  ecs::Entity e;
};
// Applies the messages in the order they were written, so an open followed by a close in one
// update leaves the stack as it was.
void dialog(ecs::MessageReader<Dialog> in, ecs::Res<DialogEntity> d, ecs::ResMut<plugin::modal::ModalStack> stack) {
  in.for_each([&](const Dialog& m) {
    if (m.on) {
      stack->push(d->e);
    } else {
      stack->remove(d->e);
    }
  });
}

// Builds the window, the app and a single dropdown, and adds helpers that turn window positions
// into pointer and key input. The helpers pause after each action because the app runs on its own
// meanwhile and needs time to handle it.
class DropdownWindow : public xt::RealWindowTest<Seen> {
 protected:
  void SetUp() override {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("dropdown test", false);
    // Opening the window may skip the test. Nothing below is set up in that case, which is why the
    // test body checks IsSkipped again.
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::HeadlessWidgetsPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(theme::ThemePlugin{}).add_plugins(world::paint::PaintPlugin{});
    app.add_plugins(world::clip::ClipPlugin{}).add_plugins(world::display::DisplayPlugin{});
    app.add_plugins(world::interaction::InteractionPlugin{}).add_plugins(world::button::WorldButtonPlugin{});
    app.add_plugins(spinner::SpinnerPlugin{}).add_plugins(gesture::GesturePlugin{}).add_plugins(button::ButtonPlugin{});
    app.add_plugins(plugin::modal::ModalPlugin{}).add_plugins(world::overlay::OverlayLayoutPlugin{});
    app.add_plugins(AnchoredMenuPlugin{}).add_plugins(select::SelectPlugin{});

    ecs::World& w = app.world();
    sp::Projection ortho{sp::OrthographicProjection{}};
    // The camera sits at x = y = 0, which window_rect relies on when it adds 160 and 120 to world
    // positions.
    w.spawn(sp::Camera3d{}, ortho, sp::Transform::from_xyz(0, 0, 10));
    const ecs::Entity value = w.spawn(DropdownValue<std::string>{"alpha"});
    ecs::Entity owner;
    {
      ecs::CommandQueue queue;
      ecs::Commands c(queue, w);
      // The 320 x 240 size is repeated as the half sizes 160 and 120 in window_rect, so both have
      // to change together.
      const ecs::Entity surface =
          world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{320, 240, 320, 240});
      UiFlow root = UiFlow::column();
      root.width = FlowLength::percent(1.0F);
      root.height = FlowLength::percent(1.0F);
      // The padding puts the trigger near the top left corner. With its width of 160 it spans x
      // from 20 to 180, leaving the right side free for the click on the barrier.
      root.padding_left = FlowLength::px(20);
      root.padding_top = FlowLength::px(20);
      root.align_items = world::ui_layout::flow::FlowAlign::Start;
      // The column covers the whole surface, so it opts out of picking and does not take the
      // pointer from other nodes.
      const ecs::Entity column =
          c.spawn(world::node::LayoutNode{}, root, sp::Pickable{false, false}, ecs::ChildOf(surface)).id();
      DropdownBuilder<std::string> b;
      b.config.width = 160.0F;
      b.value_entity = value;
      // The order matters to the scenario: Coral is row 1 and Camera row 2, both start with "c",
      // and a search by first letter alone would stop at Coral.
      b.options = std::make_shared<const std::vector<DropdownOption<std::string>>>(std::vector<DropdownOption<std::string>>{
          {"alpha", "Alpha", {}, true},
          {"coral", "Coral", {}, true},
          {"camera", "Camera", {}, true},
          {"screen", "Screen", {}, true}});
      owner = spawn_dropdown(std::move(b), c, std::string("alpha"), MenuBuildContext{w.resource<theme::Theme>()}, false);
      c.entity(owner).insert(ecs::ChildOf(column));
      // Commands only queue work, so the entities get their components here, before the systems
      // and resources below refer to them.
      queue.apply(w);
      w.flush();
    }
    // An entity without components is enough, since the modal stack is given nothing but its id.
    const ecs::Entity stand_in = w.spawn();
    app.insert_resource(DialogEntity{stand_in});
    app.insert_resource(SeenRes{seen, owner, value});
    // Runs in Last, so it records what the update ended with and not a state halfway through.
    app.add_systems(ecs::Last, ecs::system<&observe>());
    app.add_observer<&note_pick>();
    add_quit();
    event_loop_bridge::external::add_external_message<Dialog>(app, 4);
    // Ordered after the import, so a message from the scenario reaches the modal stack in the same
    // update that brings it into the app.
    app.add_systems(ecs::Update, ecs::system<&dialog>().after(ecs::ExternalMessageSystems::Import));
    // The writer can be fetched only once the message type has been registered above. The scenario
    // uses it to reach the app from outside the schedule.
    dialog_writer = w.resource<ecs::ExternalMessageWriter<Dialog>>();
    trigger = owner;
  }

  // Holds the lock just while `f` runs. The plain auto return type makes a copy, so no reference
  // to guarded data outlives the lock.
  template <class F>
  auto read(F&& f) {
    std::lock_guard lock(seen->mutex);
    return f(*seen);
  }
  static void key(Display* dpy, xt::KeySym k) { xt::tap_keys(dpy, {k}, 40ms, 250ms); }
  // Takes window coordinates and adds the window's origin on the screen. The pause lets the app
  // notice the new position before a button event follows.
  void move(Display* dpy, int x, int y) {
    xt::move_to(dpy, origin.x + x, origin.y + y);
    std::this_thread::sleep_for(150ms);
  }
  // Press and release each have their own pause, so the two do not fall together and a test can
  // act while the button is down.
  static void button(Display* dpy, bool down) {
    xt::press_button(dpy, 1, down);
    std::this_thread::sleep_for(150ms);
  }
  void click(Display* dpy, int x, int y) {
    move(dpy, x, y);
    button(dpy, true);
    button(dpy, false);
  }
  // Keeps just the first failure, because once one step goes wrong the later waits tend to fail as
  // a result of it. The return value lets the scenario stop where going on makes no sense.
  bool wait(const std::function<bool(Seen&)>& f, const char* what) {
    if (wait_for(f)) return true;
    if (failure.empty()) failure = what;
    return false;
  }

  ecs::Entity trigger;
  std::optional<ecs::ExternalMessageWriter<Dialog>> dialog_writer;
};

// The scenario stores what it sees in locals, and the checks run after run_driven has returned. If
// a step returns early, the locals keep their defaults and the later checks fail along with the
// recorded reason.
TEST_F(DropdownWindow, PickByKeysPressDragReleaseEscapeBarrierTypeAheadAndModalsAbove) {
  if (IsSkipped()) return;
  int hidden_updates = 0;
  std::vector<std::string> picks_after_keys, picks_after_drag;
  std::string label_after_pick;
  bool open_after_drag = false;
  std::optional<uint32_t> typed, under_dialog;
  std::optional<ecs::Entity> focus_before, focus_after;
  run_driven(
      [&](Display* dpy, int, int) {
        // Read once and reused for every click, since nothing in the scenario moves the trigger.
        const Rect t = read([](Seen& s) { return s.trigger; });
        // A click opens the menu hidden and shows it on a later update.
        click(dpy, t.cx(), t.cy());
        if (!wait([](Seen& s) { return s.open && s.shown; }, "the menu never showed")) return;
        hidden_updates = read([](Seen& s) { return s.opened_hidden; });
        // The first Down highlights Alpha, the second Coral, and Return picks it. Starting from
        // the checked Alpha, two steps would have reached Camera instead.
        key(dpy, XK_Down);
        key(dpy, XK_Down);
        key(dpy, XK_Return);
        wait([](Seen& s) { return !s.open && s.label == "Coral"; }, "the pick did not close and relabel");
        // Copied before the drag, so a pick made by the drag shows up as a second entry in the
        // later copy only.
        picks_after_keys = read([](Seen& s) { return s.picks; });
        label_after_pick = read([](Seen& s) { return s.label; });

        // Press on the trigger, drag onto a row, release: nothing.
        move(dpy, t.cx(), t.cy());
        button(dpy, true);
        // The size is tested before rows[2] is read, and y1 above 0 means that the row has a real
        // layout and not the zero filler.
        if (!wait([](Seen& s) { return s.shown && s.rows.size() == 4 && s.rows[2].y1 > 0; }, "no rows to drag to")) {
          // The button must not stay pressed when the scenario gives up, or the X server would go
          // on reporting it as held.
          button(dpy, false);
          return;
        }
        const Rect row = read([](Seen& s) { return s.rows[2]; });
        move(dpy, row.cx(), row.cy());
        button(dpy, false);
        // Nothing is expected to happen, so there is no condition to wait for; a fixed pause gives
        // a wrong pick time to appear.
        std::this_thread::sleep_for(300ms);
        picks_after_drag = read([](Seen& s) { return s.picks; });
        open_after_drag = read([](Seen& s) { return s.open; });

        // Escape closes it; the focus stays where it was.
        focus_before = read([](Seen& s) { return s.focus; });
        key(dpy, XK_Escape);
        wait([](Seen& s) { return !s.open && !s.shown; }, "Escape did not close the menu");
        focus_after = read([](Seen& s) { return s.focus; });

        // A click on the barrier, away from the drawer, closes it.
        click(dpy, t.cx(), t.cy());
        wait([](Seen& s) { return s.open && s.shown; }, "the menu did not open again");
        // This point is far right of the drawer, which starts at the trigger's left edge and is
        // about as wide, ending near x = 180.
        click(dpy, 300, 225);
        wait([](Seen& s) { return !s.open; }, "the barrier did not close the menu");

        // Type-ahead: "c" then "a" within a second highlights "Camera", not
        // "Coral", the first row starting with "c".
        click(dpy, t.cx(), t.cy());
        wait([](Seen& s) { return s.open && s.shown; }, "the menu did not open a third time");
        xt::tap_keys(dpy, {XK_c}, 30ms, 60ms);
        xt::tap_keys(dpy, {XK_a}, 30ms, 60ms);
        // Uses wait_for and not wait, so a miss is not recorded as a failure here; the check on
        // `typed` then reports the row that was highlighted.
        wait_for([](Seen& s) { return s.highlighted == 2u; });
        typed = read([](Seen& s) { return s.highlighted; });

        // With a dialog above the menu, keys do not reach it.
        dialog_writer->write(Dialog{true});
        // The open menu is itself one entry on the modal stack, so the dialog makes two, and
        // closing it brings the count back to one.
        wait([](Seen& s) { return s.modals == 2; }, "the stand-in dialog never opened");
        // If the key got through, the highlight would move on from row 2, so an unchanged 2 shows
        // that the menu ignored it.
        key(dpy, XK_Down);
        under_dialog = read([](Seen& s) { return s.highlighted; });
        dialog_writer->write(Dialog{false});
        wait([](Seen& s) { return s.modals == 1; }, "the stand-in dialog never closed");
        key(dpy, XK_Escape);
        wait([](Seen& s) { return !s.open; }, "the last Escape did not close the menu");
      },
      [] { std::this_thread::sleep_for(1500ms); },  // start-up settles (fonts, first frames)
      [] { std::this_thread::sleep_for(300ms); });
  EXPECT_GE(hidden_updates, 1) << "the menu showed in the update that opened it";
  EXPECT_EQ(picks_after_keys, std::vector<std::string>{"coral"});
  EXPECT_EQ(label_after_pick, "Coral");
  EXPECT_EQ(picks_after_drag, std::vector<std::string>{"coral"}) << "the opening press picked a row";
  EXPECT_TRUE(open_after_drag);
  // Makes the next comparison meaningful: without it, two empty focus values would count as
  // unchanged focus.
  EXPECT_TRUE(focus_before) << "the trigger took the focus when pressed";
  EXPECT_EQ(focus_after, focus_before);
  EXPECT_EQ(typed, 2u);
  EXPECT_EQ(under_dialog, 2u);
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay
