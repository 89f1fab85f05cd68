// Value inputs on a real window (SDL on Xvfb, scripts/test-env), driven
// through XTest: one world point per window pixel under an orthographic
// camera. A connect form (host field, port field with the numeric hint, a
// disabled field, a button) is clicked and typed into; a slider is dragged
// and a switch toggled with Space. After each scenario focus is cleared and
// the window must rest: no update, no paced wake-up.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/command_output.hpp"
#include "ecs/app/external.hpp"
#include "ecs/std_plugins/accessibility.hpp"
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
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/l10n/plugin.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"
#include "ecs/app/app.hpp"

#include <X11/keysym.h>

namespace vorla_framework::widgets {
namespace {

using namespace std::chrono_literals;
namespace sp = ecs::std_plugins;
namespace xt = event_loop_bridge::testing;
using xt::Display;
using xt::KeySym;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// A window rectangle, pixels.
struct Rect {
  // All four edges start at zero, so a rectangle that was never measured has right == 0. The
  // scripts wait for right > 0 to know that an entity has been laid out.
  float left = 0, top = 0, right = 0, bottom = 0;
  // Maps a fraction of the width to a pixel column and truncates it: with left 8 and right 288,
  // x(0.5F) is 148.
  int x(float f) const { return static_cast<int>(left + (right - left) * f); }
  int y() const { return static_cast<int>((top + bottom) / 2); }
};

// State shared between the app's systems, which fill it during updates, and the driver script,
// which reads it while the app runs. The plain fields may be touched only with the mutex held; the
// atomics can be read without it.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;
  // Filled for every entity with a text value, watched or not, whereas rects holds only watched
  // ones. The key is the bare index without a generation, which is enough while no field is
  // despawned during a test.
  std::map<uint32_t, std::string> values;  // by entity index
  std::map<uint32_t, Rect> rects;
  // Empty when nothing has the focus, so comparing it with an index is then simply false.
  std::optional<uint32_t> focused;
  bool switch_on = false;
  float slider = 0;
  // Counts the runs of observe, one per update. The caret test subtracts two readings to get the
  // updates within a time span.
  std::atomic<uint64_t> updates{0};
  std::atomic<size_t> pacer_keys{0};
  std::atomic<unsigned long> x_window{0};
};
// Hands the systems the same Seen the fixture holds. The watched list, returned by the scene's
// fill function, limits which entities are measured and read for switch and slider state.
struct SeenRes {
  std::shared_ptr<Seen> seen;
  std::vector<ecs::Entity> watched;
};

// Copies what the scripts need out of the world at the end of each update. It takes the lock once
// for the whole copy, so a reader holding the mutex gets values from a single update.
void observe(ecs::Res<SeenRes> res, ecs::Res<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
             ecs::Res<sp::InputFocus> focus,
             ecs::Query<const sp::RawHandleWrapper&, ecs::With<sp::PrimaryWindow>> handles,
             ecs::Query<ecs::Entity, const field::TextValue&> values,
             ecs::Query<const sp::GlobalTransform&, const world::ui_layout::Dimension&> boxes,
             ecs::Query<const switch_::SwitchValue&> switches, ecs::Query<const slider::SliderState&> sliders) {
  Seen& s = *res->seen;
  std::lock_guard lock(s.mutex);
  for (const sp::RawHandleWrapper& h : handles) s.x_window.store(h.window_handle);
  values.for_each([&](ecs::Entity e, const field::TextValue& v) { s.values[e.index] = v.value; });
  for (const ecs::Entity e : res->watched) {
    // An entity lacking a transform or a dimension is passed over. Its rectangle then stays at
    // zero and still counts as not laid out.
    if (auto b = boxes.get(e)) {
      const auto& [at, size] = *b;
      // The surface is centred on the origin, y up; the window's y runs down.
      const float cx = at.affine.translation.x + 160.0F, cy = 120.0F - at.affine.translation.y;
      // The transform marks the middle of the box, so half the size goes to each side. A 90 by 32
      // node at world (-107, 96) has its centre at pixel (53, 24) and the rectangle 8, 8, 98, 40.
      // The offsets 160 and 120 are half of the 320 by 240 surface in scene() and must change with
      // it.
      s.rects[e.index] = Rect{cx - size.width / 2, cy - size.height / 2, cx + size.width / 2, cy + size.height / 2};
    }
    // There is one slot for a switch and one for a slider, so with two of a kind watched the later
    // one in the list would win. Each scene here watches at most one of each.
    if (auto v = switches.get(e)) s.switch_on = v->on;
    if (auto v = sliders.get(e)) s.slider = v->value;
  }
  s.focused = focus->get() ? std::optional<uint32_t>(focus->get()->index) : std::nullopt;
  s.pacer_keys.store(pacer->size());
  // Raised last, so a new count means that the snapshot of that update has already been written.
  s.updates.fetch_add(1);
}

// One observer body for all recorded events, with the branch picked at compile time. They share
// one list, so their relative order can be checked. The last branch takes any type not named above
// it: a new event registered without its own branch would be logged as "ended".
template <class E>
void note(ecs::On<E> ev, ecs::Res<SeenRes> res) {
  std::lock_guard lock(res->seen->mutex);
  if constexpr (std::is_same_v<E, field::TextFieldSubmitted>) {
    res->seen->events.push_back("submitted " + ev->value);
  } else if constexpr (std::is_same_v<E, button::ButtonToggled>) {
    res->seen->events.push_back(ev->checked ? "on" : "off");
  } else if constexpr (std::is_same_v<E, slider::SliderChangeStarted>) {
    res->seen->events.push_back("started");
  } else if constexpr (std::is_same_v<E, slider::SliderChanged>) {
    res->seen->events.push_back("changed");
  } else {
    res->seen->events.push_back("ended");
  }
}

// Focus set from the driver; none clears it.
struct FocusOn {
  std::optional<ecs::Entity> entity;
};
// Applies the driver's requests inside an update, so the driver never touches the world itself.
// Requests are handled in order, and the last of several read in one update decides the focus.
void apply_focus(ecs::MessageReader<FocusOn> in, ecs::ResMut<sp::InputFocus> focus) {
  for (const FocusOn* f : in.read()) {
    if (f->entity) {
      focus->set(*f->entity, sp::focus_cause::NAVIGATION);
    } else {
      focus->clear();
    }
  }
}

// Fixture for a whole widget stack in one real window. A test first calls scene() to spawn its
// widgets, then run() with a script of input, and checks the copied results after run() returns.
// Entity ids stored by the fill function stay usable in the script.
class FormWindow : public xt::RealWindowTest<Seen> {
 protected:
  void SetUp() override {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::InputPlugin{});
    open_window("value inputs test", false);
    // A skip raised inside a helper only ends that helper, so SetUp has to look for it and return.
    // Otherwise the remaining plugins would be added without the window.
    if (IsSkipped()) return;
    app.add_plugins(sp::TransformPlugin{}).add_plugins(sp::HierarchyPlugin{}).add_plugins(sp::VisibilityPlugin{});
    app.add_plugins(sp::ImagePlugin{}).add_plugins(sp::MeshPlugin{}).add_plugins(sp::CameraPlugin{});
    app.add_plugins(sp::PickingPlugin{}).add_plugins(sp::InputFocusPlugin{}).add_plugins(sp::TabNavigationPlugin{});
    app.add_plugins(sp::DirectionalNavigationPlugin{}).add_plugins(sp::HeadlessWidgetsPlugin{});
    app.add_plugins(reactive_render::ReactiveRenderPlugin{}).add_plugins(plugin::core::CorePlugin{});
    app.add_plugins(world::paint::PaintPlugin{}).add_plugins(world::clip::ClipPlugin{});
    app.add_plugins(world::display::DisplayPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    app.add_plugins(world::button::WorldButtonPlugin{}).add_plugins(theme::ThemePlugin{});
    app.add_plugins(focus::FocusPlugin{}).add_plugins(motion::MotionPlugin{});
    app.add_plugins(world::text::EditableTextPlugin{}).add_plugins(world::text::EditableTextInputPlugin{});
    app.add_plugins(world::editor::EditorRenderPlugin{}).add_plugins(world::editor::WorldEditorPlugin{});
    app.add_plugins(field::FieldInputPlugin{}).add_plugins(field::FieldPlugin{});
    app.add_plugins(slider::SliderPlugin{}).add_plugins(switch_::SwitchPlugin{});
    app.add_plugins(direction::DirectionPlugin{}).add_plugins(l10n::L10nPlugin{});
    add_quit();
    event_loop_bridge::external::add_external_message<FocusOn>(app, 4);
    // Running after the import means that a focus request is applied in the same update that
    // brings it in, not one update later.
    app.add_systems(ecs::Update, ecs::system<&apply_focus>().after(ecs::ExternalMessageSystems::Import));
    // Taken only after the message type has been registered above, and kept in the fixture so that
    // the script can send requests without reading the world.
    focus_writer = app.world().resource<ecs::ExternalMessageWriter<FocusOn>>();
    // Placed behind the editor's Present set in PostUpdate, so values, boxes and focus are
    // recorded after the Update systems and that set have done their work for the frame.
    app.add_systems(ecs::PostUpdate, ecs::system<&observe>().after(world::editor::EditorRenderSystems::Present));
    app.add_observer<&note<field::TextFieldSubmitted>>().add_observer<&note<button::ButtonToggled>>();
    app.add_observer<&note<slider::SliderChangeStarted>>().add_observer<&note<slider::SliderChanged>>();
    app.add_observer<&note<slider::SliderChangeEnded>>();
  }

  // The surface and a column at its top-left holding what `fill` spawns.
  void scene(const std::function<std::vector<ecs::Entity>(ecs::Commands&, ecs::Entity)>& fill) {
    ecs::World& w = app.world();
    w.spawn(sp::Camera3d{}, sp::Projection{sp::OrthographicProjection{}}, sp::Transform::from_xyz(0, 0, 10));
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w);
    // The surface measures 320 by 240 in world units, centred on the origin. observe() relies on
    // exactly this to turn world positions into window pixels.
    const ecs::Entity surface =
        world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{320, 240, 320, 240});
    UiFlow column = UiFlow::column();
    column.align_items = world::ui_layout::flow::FlowAlign::Start;
    // The padding and the gap are both 8, so two children 32 high start at 8 and at 8 + 32 + 8 =
    // 48 from the top.
    column.row_gap = FlowLength::px(8.0F);
    column.padding_left = column.padding_top = FlowLength::px(8.0F);
    column.width = FlowLength::percent(1.0F);
    const ecs::Entity box = c.spawn(world::node::LayoutNode{}, column, sp::Pickable{false, false}, ecs::ChildOf(surface)).id();
    const std::vector<ecs::Entity> watched = fill(c, box);
    // Up to here the spawns are only recorded in the queue. Applying it creates the entities, and
    // the resource naming them is inserted afterwards, still before run() starts the updates that
    // read it.
    queue.apply(w);
    w.flush();
    app.insert_resource(SeenRes{seen, watched});
  }

  // Spawns a field 280 wide and hangs its root in the column. Of the returned parts, the surface
  // is the one measured and clicked, while the editor is the one that takes the focus and carries
  // the text value. Mixing them up makes a wait time out.
  field::FieldParts field_in(ecs::Commands& c, ecs::Entity box, field::Field f) {
    ecs::World& w = app.world();
    const field::FieldParts parts =
        f.set_width(280).spawn_parts(c, w.resource<sp::Assets<sp::Mesh>>(), w.resource<theme::Theme>());
    c.entity(parts.root).insert(ecs::ChildOf(box));
    return parts;
  }

  // Runs the script between two pauses: 2.5 seconds for start-up before it, and the closing step
  // below after it. Results must be copied out within the script, because that closing step
  // changes the focus.
  void run(const std::function<void(Display*, int, int)>& drive) {
    run_driven(drive, [] { std::this_thread::sleep_for(2500ms); },  // start-up settles (fonts, first frames)
               [this] {
                 // A request without an entity clears the focus, which ends the caret's blinking.
                 // The pause gives the app time to finish the updates this causes before it is
                 // expected to be at rest.
                 focus_writer->write(FocusOn{});
                 std::this_thread::sleep_for(1500ms);
               });
  }

  // Takes the lock itself, so it must not be called while the caller holds it: the mutex is not
  // recursive. The same goes for value() and events(). An entity not seen yet yields a zero
  // rectangle, since the map lookup inserts a default.
  Rect rect(ecs::Entity e) {
    std::lock_guard lock(seen->mutex);
    return seen->rects[e.index];
  }
  std::string value(ecs::Entity e) {
    std::lock_guard lock(seen->mutex);
    return seen->values[e.index];
  }
  std::vector<std::string> events() {
    std::lock_guard lock(seen->mutex);
    return seen->events;
  }
  // Tests think in window pixels while the pointer is moved in screen pixels, so the window's
  // origin is added. With the origin at (100, 50), window point (148, 24) becomes (248, 74).
  void move_to(Display* dpy, int x, int y) { xt::move_to(dpy, origin.x + x, origin.y + y); }
  // The pauses let the motion arrive before the press and keep press and release apart. The longer
  // one at the end gives the app time to react before the next step.
  void click(Display* dpy, int x, int y) {
    move_to(dpy, x, y);
    std::this_thread::sleep_for(60ms);
    xt::press_button(dpy, 1, true);
    std::this_thread::sleep_for(60ms);
    xt::press_button(dpy, 1, false);
    std::this_thread::sleep_for(300ms);
  }
  // The keys in one call form a single chord, such as Ctrl with Z. Keys to be struck one after
  // another need separate calls.
  static void keys(Display* dpy, std::initializer_list<KeySym> chord) { xt::tap_keys(dpy, chord, 40ms, 120ms); }
  // Meant for lower-case letters, digits and the full stop, which is all the tests type. Keysyms
  // follow by offset: '4' is XK_0 + 4 and 'e' is XK_a + 4. No modifier is pressed, so text that
  // needs Shift cannot be typed this way.
  static void type(Display* dpy, const std::string& text) {
    for (const char ch : text) {
      KeySym sym = ch == '.' ? XK_period : ch >= '0' && ch <= '9' ? XK_0 + (ch - '0') : XK_a + (ch - 'a');
      xt::tap_keys(dpy, {sym}, 20ms, 60ms);
    }
  }

  // Empty until SetUp has registered the message type, and still empty when SetUp skipped.
  std::optional<ecs::ExternalMessageWriter<FocusOn>> focus_writer;
};

TEST_F(FormWindow, ConnectFormTypesTabsSubmitsUndoesAndRedoes) {
  field::FieldParts host, port, locked;
  ecs::Entity sink = ecs::Entity::PLACEHOLDER;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    // A bare entity that serves as the target of the submit events. The note observers are added
    // on the app, not on this entity, and record what is sent to it.
    sink = c.spawn().id();
    host = field_in(c, box, field::Field("").set_hint("Host").set_on_submit(sink));
    port = field_in(c, box, field::Field("").set_hint("Port").set_input_hints({true, false}).set_on_submit(sink));
    locked = field_in(c, box, field::Field("kept").set_enabled(false).set_on_submit(sink));
    world::button::WorldButton b;
    b.label = "Connect";
    c.entity(world::panel::new_panel().set_width(90).set_height(32).set_button(b).spawn(c)).insert(ecs::ChildOf(box));
    return std::vector<ecs::Entity>{host.surface, port.surface};
  });
  std::string host_value, port_value, after_undo, after_redo, locked_value;
  std::vector<std::string> submitted, after_locked;
  run([&](Display* dpy, int, int) {
    // A wait that runs out leaves its text in failure and the script carries on, so the closing
    // steps in run() still take place.
    if (!wait_for([&](Seen& s) { return s.rects[host.surface.index].right > 0; })) failure = "never laid out";
    const Rect h = rect(host.surface);
    click(dpy, h.x(0.5F), h.y());
    if (!wait_for([&](Seen& s) { return s.focused == host.editor.index; })) failure = "the click did not focus the host";
    type(dpy, "example.org");
    keys(dpy, {XK_Tab});
    type(dpy, "4433");
    keys(dpy, {XK_Return});
    wait_for([&](Seen& s) { return !s.events.empty(); }, 3000ms);
    // The wait above ends with the first event. This pause leaves room for a second one, so that a
    // double submit would show up in the copied list.
    std::this_thread::sleep_for(300ms);
    submitted = events();
    host_value = value(host.editor);
    port_value = value(port.editor);
    // The port field still has the focus after Enter, so undo and redo act on its text and leave
    // the host alone.
    keys(dpy, {XK_Control_L, XK_z});
    wait_for([&](Seen& s) { return s.values[port.editor.index].empty(); }, 3000ms);
    after_undo = value(port.editor);
    keys(dpy, {XK_Control_L, XK_Shift_L, XK_z});
    wait_for([&](Seen& s) { return s.values[port.editor.index] == "4433"; }, 3000ms);
    after_redo = value(port.editor);

    // The focus is put on the disabled editor directly. The keys that follow are then ignored
    // because the field is disabled, not because they went elsewhere.
    focus_writer->write(FocusOn{locked.editor});
    std::this_thread::sleep_for(300ms);
    type(dpy, "x");
    keys(dpy, {XK_Return});
    // Nothing is expected to happen here, so there is no condition to wait for and a fixed pause
    // has to do.
    std::this_thread::sleep_for(500ms);
    locked_value = value(locked.editor);
    after_locked = events();
  });
  EXPECT_EQ(host_value, "example.org");
  EXPECT_EQ(port_value, "4433");
  EXPECT_EQ(submitted, (std::vector<std::string>{"submitted 4433"})) << "one submit, from the port field";
  EXPECT_EQ(after_undo, "") << "Ctrl+Z takes the typed port back in one step";
  EXPECT_EQ(after_redo, "4433");
  EXPECT_EQ(locked_value, "kept") << "a disabled field ignores typing";
  EXPECT_EQ(after_locked, submitted) << "and Enter";
}

// Ctrl+V takes what another program put on the clipboard, at once; Ctrl+C
// hands the field's text to the others. The window's clipboard answers on
// the event loop's thread only.
TEST_F(FormWindow, PasteAndCopyGoThroughTheDesktopClipboard) {
  field::FieldParts host;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    host = field_in(c, box, field::Field("").set_hint("Host"));
    return std::vector<ecs::Entity>{host.surface};
  });
  std::string pasted, copied;
  std::chrono::milliseconds paste_took{0};
  run([&](Display* dpy, int, int) {
    if (!wait_for([&](Seen& s) { return s.rects[host.surface.index].right > 0; })) failure = "never laid out";
    const Rect h = rect(host.surface);
    click(dpy, h.x(0.5F), h.y());
    if (!wait_for([&](Seen& s) { return s.focused == host.editor.index; })) failure = "the click did not focus the host";
    // printf adds no line break, so the clipboard holds exactly the text compared below. The
    // output is discarded because xclip's background child would otherwise keep the pipe open and
    // the command would not finish.
    base::testing::command_output("printf %s pasted.example.org | xclip -selection clipboard -i >/dev/null 2>&1");
    // xclip serves the selection from a child it forks: on a loaded machine
    // the press could come before that child answers.
    for (int i = 0; i < 50; ++i) {
      if (base::testing::command_output("timeout 2 xclip -selection clipboard -o 2>/dev/null") == "pasted.example.org") break;
      std::this_thread::sleep_for(100ms);
    }
    // Started only once the clipboard is known to answer, so the time covers the key press and the
    // window's own paste, not the start of xclip.
    const auto start = std::chrono::steady_clock::now();
    keys(dpy, {XK_Control_L, XK_v});
    // The wait is longer than the 3000 ms allowed below, so a slow paste is still measured: one of
    // 3500 ms gives the right text and fails on time alone.
    wait_for([&](Seen& s) { return s.values[host.editor.index] == "pasted.example.org"; }, 4000ms);
    paste_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    pasted = value(host.editor);
    // Selecting everything and deleting it empties the field, so the text copied next holds
    // nothing of the paste. The second Ctrl+A is needed because copying takes the selection.
    keys(dpy, {XK_Control_L, XK_a});
    keys(dpy, {XK_BackSpace});
    type(dpy, "copied.org");
    keys(dpy, {XK_Control_L, XK_a});
    keys(dpy, {XK_Control_L, XK_c});
    // Reads the clipboard from another process, as a different program would, up to 30 times. The
    // copy has no sign in Seen to wait for, so the outside view is polled instead.
    for (int i = 0; i < 30 && copied != "copied.org"; ++i) {
      std::this_thread::sleep_for(100ms);
      copied = base::testing::command_output("timeout 2 xclip -selection clipboard -o 2>/dev/null");
    }
  });
  EXPECT_EQ(pasted, "pasted.example.org");
  EXPECT_LT(paste_took, 3000ms) << "the paste waited for the clipboard";
  EXPECT_EQ(copied, "copied.org");
}

// A quick typist clicks the next field straight after the last letter: the
// letters and the press reach the window together, and the press moves the
// focus when it arrives, before the update that delivers the letters. Each
// letter still lands in the field it was typed into.
TEST_F(FormWindow, LettersTypedJustBeforeAClickOnAnotherFieldStayInTheirField) {
  field::FieldParts host, port;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    host = field_in(c, box, field::Field("").set_hint("Host"));
    port = field_in(c, box, field::Field("").set_hint("Port"));
    return std::vector<ecs::Entity>{host.surface, port.surface};
  });
  // The host's and the port's text after each round, in that order.
  std::vector<std::pair<std::string, std::string>> rounds;
  run([&](Display* dpy, int, int) {
    if (!wait_for([&](Seen& s) { return s.rects[port.surface.index].right > 0; })) failure = "never laid out";
    const Rect h = rect(host.surface);
    const Rect p = rect(port.surface);
    const std::vector<std::string> words = {"ab", "cd", "ef"};
    for (size_t round = 0; round < words.size(); ++round) {
      click(dpy, h.x(0.9F), h.y());
      if (!wait_for([&](Seen& s) { return s.focused == host.editor.index; })) failure = "the click did not focus the host";
      // The pointer waits over the port field; the letters and the press
      // are sent in one go, with no pause between them.
      move_to(dpy, p.x(0.9F), p.y());
      std::this_thread::sleep_for(100ms);
      for (const char ch : words[round]) {
        // Keys are sent one by one here because type() pauses between letters, which would let an
        // update run before the press.
        xt::press_key(dpy, static_cast<KeySym>(XK_a + (ch - 'a')), true);
        xt::press_key(dpy, static_cast<KeySym>(XK_a + (ch - 'a')), false);
      }
      xt::press_button(dpy, 1, true);
      xt::press_button(dpy, 1, false);
      if (!wait_for([&](Seen& s) { return s.focused == port.editor.index; })) failure = "the click did not focus the port";
      // The port receives only digits and the host only letters, so a character in the wrong field
      // gives itself away.
      type(dpy, std::to_string(round));
      const std::string digit = std::to_string(round);
      wait_for([&](Seen& s) {
        return s.values[host.editor.index].ends_with(words[round]) && s.values[port.editor.index].ends_with(digit);
      }, 3000ms);
      rounds.emplace_back(value(host.editor), value(port.editor));
    }
  });
  // A field focused by a click may take its text as selected, so each
  // round's letters may replace the last; none may reach the other field.
  ASSERT_EQ(rounds.size(), 3u);
  // Only the ending is compared, so in round 1 both "cd" and "abcd" pass for the host. A digit in
  // the host or a letter in the port fails in either case.
  for (size_t round = 0; round < rounds.size(); ++round) {
    const auto& [host_text, port_text] = rounds[round];
    EXPECT_TRUE(host_text.ends_with(std::array{"ab", "cd", "ef"}[round])) << "round " << round << ": " << host_text;
    EXPECT_EQ(host_text.find_first_of("0123456789"), std::string::npos) << "round " << round << ": " << host_text;
    EXPECT_TRUE(port_text.ends_with(std::to_string(round))) << "round " << round << ": " << port_text;
    EXPECT_EQ(port_text.find_first_not_of("0123456789"), std::string::npos) << "round " << round << ": " << port_text;
  }
}

TEST_F(FormWindow, ADragBracketsSliderChangesAndSpaceTogglesTheSwitch) {
  ecs::Entity slider_root = ecs::Entity::PLACEHOLDER, switch_root = ecs::Entity::PLACEHOLDER;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    const theme::Theme& t = app.world().resource<theme::Theme>();
    // The arguments are value, minimum and maximum: the slider starts at 0 on a range from 0 to
    // 10.
    slider_root = slider::spawn_slider(slider::SliderBuilder(0, 0, 10).set_step(1).set_width(200), c, t);
    c.entity(slider_root).insert(ecs::ChildOf(box));
    switch_root = switch_::spawn_switch({.label = "Noise suppression"}, c, t);
    c.entity(switch_root).insert(ecs::ChildOf(box));
    return std::vector<ecs::Entity>{slider_root, switch_root};
  });
  std::vector<std::string> dragged, toggled;
  float value_after_drag = -1;
  bool on = false;
  run([&](Display* dpy, int, int) {
    if (!wait_for([&](Seen& s) { return s.rects[slider_root.index].right > 0; })) failure = "never laid out";
    const Rect r = rect(slider_root);
    move_to(dpy, r.x(0.05F), r.y());
    std::this_thread::sleep_for(100ms);
    xt::press_button(dpy, 1, true);
    // Seven moves, from 10 % to 70 % of the width. Adding 0.1F repeatedly can end slightly above
    // 0.7, so the bound is 0.71F to keep the last move in.
    for (float f = 0.1F; f <= 0.71F; f += 0.1F) {
      std::this_thread::sleep_for(60ms);
      move_to(dpy, r.x(f), r.y());
    }
    std::this_thread::sleep_for(100ms);
    xt::press_button(dpy, 1, false);
    wait_for([&](Seen& s) { return !s.events.empty() && s.events.back() == "ended"; }, 3000ms);
    dragged = events();
    {
      // The drag's events were copied just above. Clearing the list leaves the switch's events
      // alone in it for the second half.
      std::lock_guard lock(seen->mutex);
      value_after_drag = seen->slider;
      seen->events.clear();
    }
    // The switch gets the focus by request, not by a click, so Space is the only input that can
    // toggle it.
    focus_writer->write(FocusOn{switch_root});
    std::this_thread::sleep_for(300ms);
    keys(dpy, {XK_space});
    wait_for([&](Seen& s) { return s.switch_on; }, 3000ms);
    std::this_thread::sleep_for(300ms);
    toggled = events();
    // Locked only after events() has returned, since that call takes the same mutex and would
    // deadlock if it were already held.
    std::lock_guard lock(seen->mutex);
    on = seen->switch_on;
  });
  // Start, at least one change, and end. Stopping here on a shorter list also keeps front() and
  // back() off an empty vector.
  ASSERT_GE(dragged.size(), 3U);
  EXPECT_EQ(dragged.front(), "started");
  EXPECT_EQ(dragged.back(), "ended");
  for (size_t i = 1; i + 1 < dragged.size(); ++i) EXPECT_EQ(dragged[i], "changed") << i;
  // 70 % of the range 0 to 10 is 7, and the tolerance is one step.
  EXPECT_NEAR(value_after_drag, 7, 1) << "the pointer ended at 70 % of the track";
  EXPECT_EQ(toggled, (std::vector<std::string>{"on"})) << "Space toggles once";
  EXPECT_TRUE(on);
}


// A form of two fields, a switch and two buttons in a row (each with
// margins, the row sized by its content): Tab visits them in order, the
// arrows move between the buttons and up to the switch, a focused field
// keeps the arrows for its caret, and a click lands on the button under
// the pointer for every button of the row.
class FormWalk : public FormWindow {
 public:
  // Under a right-to-left locale the row is mirrored (Cancel on the right)
  // and so are the arrows, so the same keys move along the row alike.
  void walk(bool right_to_left) {
    if (IsSkipped()) return;
    // Set before the scene is spawned, so the row is laid out right-to-left from its first frame.
    if (right_to_left) app.insert_resource(l10n::Localizations{l10n::Locale::language_only("ar")});
    field::FieldParts host, port;
    ecs::Entity toggle = ecs::Entity::PLACEHOLDER, cancel = ecs::Entity::PLACEHOLDER,
                connect = ecs::Entity::PLACEHOLDER;
    ecs::Entity sink = ecs::Entity::PLACEHOLDER;
    scene([&](ecs::Commands& c, ecs::Entity box) {
      const theme::Theme& th = app.world().resource<theme::Theme>();
      sink = c.spawn().id();
      host = field_in(c, box, field::Field("").set_hint("Host"));
      port = field_in(c, box, field::Field("").set_hint("Port"));
      toggle = switch_::spawn_switch({.label = "Noise suppression"}, c, th);
      c.entity(toggle).insert(ecs::ChildOf(box));
      // Builds a button that Tab can reach and that reports to the sink. The label matters beyond
      // its looks: note_activation() logs it, and the list of clicks is compared by it.
      auto button = [&](const char* label) {
        world::button::WorldButton b;
        b.label = label;
        b.focusable = true;
        b.target = sink;
        world::panel::NativePanel p = world::panel::new_panel().set_width(90).set_height(32).set_button(b);
        // Margins of 6 on both sides leave 6 + 6 = 12 between the two buttons, the distance
        // checked at the end in either direction.
        p.flow.margin_left = p.flow.margin_right = FlowLength::px(6);
        return std::move(p).spawn(c);
      };
      cancel = button("Cancel");
      connect = button("Connect");
      const ecs::Entity row = world::flow::spawn_flow_node<world::node::SceneComponents>(
          world::flow::new_row().push_child(cancel).push_child(connect), c);
      c.entity(row).insert(ecs::ChildOf(box));
      return std::vector<ecs::Entity>{host.surface, port.surface, toggle, cancel, connect};
    });
    // Registered for the walks only, so activations do not enter the event lists of the other
    // tests.
    app.add_observer<&note_activation>();
    std::vector<uint32_t> tabbed, arrowed;
    std::vector<std::string> clicked;
    Rect cancel_at, connect_at;
    run([&](Display* dpy, int, int) {
      if (!wait_for([&](Seen& s) { return s.rects[connect.index].right > 0; })) failure = "never laid out";
      // UINT32_MAX stands for no focus. It matches none of the expected indices, so a lost focus
      // shows up as a wrong entry in the list.
      auto focused = [&] {
        std::lock_guard lock(seen->mutex);
        return seen->focused.value_or(UINT32_MAX);
      };
      // The outcome of the wait is not used. If the focus went elsewhere, the caller records where
      // it really is and the comparison after the run fails with that index.
      auto settle_on = [&](uint32_t index) { wait_for([&](Seen& s) { return s.focused == index; }, 2000ms); };
      // Tab from the host field through the form.
      focus_writer->write(FocusOn{host.editor});
      settle_on(host.editor.index);
      const uint32_t order[] = {port.editor.index, toggle.index, cancel.index, connect.index};
      for (const uint32_t next : order) {
        keys(dpy, {XK_Tab});
        settle_on(next);
        tabbed.push_back(focused());
      }
      // Arrows from the last button: along the row, then up to the switch.
      // Right-to-left, the column still aligns its children to the left and
      // only the row is reversed: Cancel then sits under the port field, not
      // under the switch, so Up lands on the field.
      const uint32_t above_cancel = right_to_left ? port.editor.index : toggle.index;
      const std::pair<KeySym, uint32_t> steps[] = {
          {XK_Left, cancel.index}, {XK_Right, connect.index}, {XK_Left, cancel.index}, {XK_Up, above_cancel}};
      for (const auto& [key, next] : steps) {
        keys(dpy, {key});
        settle_on(next);
        arrowed.push_back(focused());
      }
      // A focused field keeps its arrows.
      focus_writer->write(FocusOn{port.editor});
      settle_on(port.editor.index);
      keys(dpy, {XK_Down});
      // The focus should stay where it is, which cannot be waited for, so a fixed time passes
      // before it is read.
      std::this_thread::sleep_for(300ms);
      arrowed.push_back(focused());
      cancel_at = rect(cancel);
      connect_at = rect(connect);
      {
        // Drops whatever the keys may have logged, so the list compared with the clicks begins
        // empty.
        std::lock_guard lock(seen->mutex);
        seen->events.clear();
      }
      for (const Rect& r : {cancel_at, connect_at, cancel_at}) {
        click(dpy, r.x(0.5F), r.y());
        wait_for([&](Seen& s) { return !s.events.empty(); }, 2000ms);
      }
      std::this_thread::sleep_for(300ms);
      clicked = events();
    });
    EXPECT_EQ(tabbed, (std::vector<uint32_t>{port.editor.index, toggle.index, cancel.index, connect.index}));
    EXPECT_EQ(arrowed, (std::vector<uint32_t>{cancel.index, connect.index, cancel.index,
                                              right_to_left ? port.editor.index : toggle.index, port.editor.index}));
    // The buttons keep their size and their margins in the row.
    EXPECT_NEAR(cancel_at.right - cancel_at.left, 90.0F, 0.5F);
    EXPECT_NEAR(connect_at.right - connect_at.left, 90.0F, 0.5F);
    if (right_to_left) {
      EXPECT_NEAR(cancel_at.left - connect_at.right, 12.0F, 0.5F) << "Cancel first, on the right";
    } else {
      EXPECT_NEAR(connect_at.left - cancel_at.right, 12.0F, 0.5F);
    }
    EXPECT_EQ(clicked, (std::vector<std::string>{"Cancel", "Connect", "Cancel"}));
  }

  // Static, so it can be given to add_observer as a plain function like note(). The event carries
  // only the source entity, and the label is looked up there. A source without a button or a label
  // is logged as "?", which fails the comparison visibly.
  static void note_activation(ecs::On<button::ButtonActivated> ev, ecs::Res<SeenRes> res,
                              ecs::Query<const world::button::WorldButton&> buttons) {
    auto b = buttons.get(ev->source);
    std::lock_guard lock(res->seen->mutex);
    res->seen->events.push_back(b && b->label ? *b->label : std::string("?"));
  }
};

TEST_F(FormWalk, TabArrowsAndClicksVisitTheFormInOrder) { walk(false); }
TEST_F(FormWalk, RightToLeftMirrorsTheRowAndTheArrows) { walk(true); }

TEST_F(FormWindow, AFocusedFieldWakesTwiceASecondForItsCaret) {
  field::FieldParts host;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    host = field_in(c, box, field::Field("example.org"));
    return std::vector<ecs::Entity>{host.surface};
  });
  uint64_t focused_updates = 0;
  run([&](Display*, int, int) {
    focus_writer->write(FocusOn{host.editor});
    if (!wait_for([&](Seen& s) { return s.focused == host.editor.index; })) failure = "the field never took the focus";
    // Lets the updates caused by the focus change itself pass, so that only those of the resting,
    // focused field are counted.
    std::this_thread::sleep_for(1s);
    const uint64_t before = seen->updates.load();
    std::this_thread::sleep_for(3s);
    focused_updates = seen->updates.load() - before;
  });
  // The caret blinks every second: a wake-up each half period, so six in
  // three seconds, give or take the one at either edge of the window. The
  // idle check after the run covers the unfocused window (no update at all).
  EXPECT_GE(focused_updates, 5u);
  EXPECT_LE(focused_updates, 7u);
}


// Runs the AT-SPI client on this process; returns its output.
std::string atspi(int nodes) {
  // The process id tells the script which application to look at, and the number is how many nodes
  // it should report. Error output is merged in, so a Python failure appears in the test's
  // message.
  const std::string cmd = std::string("/usr/bin/python3 ") + VORLA_INPUTS_TEST_DIR + "/atspi_inputs.py " +
                          std::to_string(getpid()) + " " + std::to_string(nodes) + " 2>&1";
  int status = 0;
  std::string out = base::testing::command_output(cmd, &status);
  // A failed script adds its exit status to the text, so the comparison cannot pass and the status
  // is printed with it.
  if (status != 0) out += "exit " + std::to_string(status);
  return out;
}

TEST_F(FormWindow, AScreenReaderReadsMaskedTextSliderValuesAndTheSwitch) {
  // Both skips come before anything is spawned, since without a session bus or the Python module
  // there is nothing to read the tree with.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-pyatspi missing";
  // Added by this test alone, and before run() starts the app.
  app.add_plugins(sp::AccessibilityPlugin{});
  ecs::Entity switch_root = ecs::Entity::PLACEHOLDER;
  scene([&](ecs::Commands& c, ecs::Entity box) {
    const theme::Theme& t = app.world().resource<theme::Theme>();
    (void)field_in(c, box, field::Field("pin1").set_obscured(true));
    (void)field_in(c, box, field::Field("locked").set_enabled(false));
    const ecs::Entity knob = slider::spawn_slider(slider::SliderBuilder(7.3F, 0, 10).set_step(1).set_width(200), c, t);
    c.entity(knob).insert(ecs::ChildOf(box));
    switch_root = switch_::spawn_switch({.label = "Noise suppression", .on = true}, c, t);
    c.entity(switch_root).insert(ecs::ChildOf(box));
    return std::vector<ecs::Entity>{switch_root};
  });
  std::string seen_tree;
  // Four nodes: two fields, the slider and the switch.
  run([&](Display*, int, int) { seen_tree = atspi(4); });
  // The adapter's order of siblings is its own: compare the lines sorted.
  std::vector<std::string> lines;
  // Cuts the output at line breaks, keeping a last line that has none. For "a\nb\n" the starts are
  // 0, 2 and 4, and 4 is the size, so no empty line is added at the end. Empty output gives no
  // lines at all.
  for (size_t at = 0; at < seen_tree.size();) {
    const size_t end = seen_tree.find('\n', at);
    lines.push_back(seen_tree.substr(at, end - at));
    at = end == std::string::npos ? seen_tree.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  // The expected lines stand in sorted order themselves, so a new widget's line has to go in at
  // its alphabetical place.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "entry|False|False|locked|",               // a disabled field is insensitive
                       "password text|True|False|****|",          // masked, one star per character
                       "slider|True|False||7 0 10 1",             // 7.3 on step 1 reads 7, with its bounds
                       "toggle button|True|True||",               // the switch's checked state
                   }))
      << seen_tree;
}

}  // namespace
}  // namespace vorla_framework::widgets
