// Value input costs, as ratios to references measured in the same run
// (medians of interleaved rounds, single-threaded schedules):
//  1. Typing one character into a focused text field: the whole update
//     against the same update of a bare world editor (no field around it).
//     Goal <= 1.5x.
//  2. 100 fields, one focused, idle: what the field projections add to an
//     idle update (they refresh every field every update) against the
//     update that re-projects all 100 after a state change. Goal <= 5%, and
//     the idle updates change no surface.
//  3. One slider drag step (the drag event and the update that presents
//     it) against the same drag delivered to a plain pickable panel. Goal
//     <= 1.5x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/one_shot.hpp"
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
#include "reactive_render/plugin.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/field/system.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/clip/clip_rect.hpp"
#include "vorla_framework/world/display/display.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace world = vorla_framework::world;
namespace field = vorla_framework::widgets::field;
namespace slider = vorla_framework::widgets::slider;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Odd, so that a sorted set of samples has one middle value; the 41 rounds of the idle measurement
// are odd for the same reason.
constexpr int ROUNDS = 201;

using quon_bench::median;
using quon_bench::micros;

// A scene on a world surface, with the editor and, when `fields`, the
// field plugins and the slider's.
struct Scene : quon_bench::ManualApp {
  // Placeholders until the constructor body spawns the entities. `window` and `camera` are stamped
  // on the synthetic input events, and `box` is the parent of each widget a scene holds.
  ecs::Entity window = ecs::Entity::PLACEHOLDER, camera = ecs::Entity::PLACEHOLDER, box = ecs::Entity::PLACEHOLDER;

  // Both variants share the long plugin list below, so a difference between a bare and a full
  // scene comes from the extra plugins and the widgets added later, not from the base set-up.
  explicit Scene(bool fields) {
    app.add_plugins(sp::TimePlugin{})
        .add_plugins(sp::TransformPlugin{})
        .add_plugins(sp::HierarchyPlugin{})
        .add_plugins(sp::VisibilityPlugin{})
        .add_plugins(sp::ImagePlugin{})
        .add_plugins(sp::MeshPlugin{})
        .add_plugins(sp::CameraPlugin{})
        .add_plugins(sp::PickingPlugin{})
        .add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::DirectionalNavigationPlugin{})
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(vf::plugin::core::CorePlugin{})
        .add_plugins(world::paint::PaintPlugin{})
        .add_plugins(world::clip::ClipPlugin{})
        .add_plugins(world::display::DisplayPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::text::EditableTextPlugin{})
        .add_plugins(world::text::EditableTextInputPlugin{})
        .add_plugins(world::editor::EditorRenderPlugin{})
        .add_plugins(world::editor::WorldEditorPlugin{})
        .add_plugins(vf::widgets::theme::ThemePlugin{});
    if (fields) {
      app.add_plugins(vf::focus::FocusPlugin{})
          .add_plugins(vf::motion::MotionPlugin{})
          .add_plugins(field::FieldInputPlugin{})
          .add_plugins(field::FieldPlugin{})
          .add_plugins(slider::SliderPlugin{});
    }
    window = w().spawn(sp::Window{}, sp::PrimaryWindow{});
    camera = w().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
    // The surface and the box exist in the world only once this queue is applied. The ids are
    // handed out earlier, which lets `box` name `surface` as its parent within the same batch.
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w());
    const ecs::Entity surface =
        world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{1000, 4000, 4.0F, 16.0F});
    box = c.spawn(world::node::LayoutNode{}, UiFlow::column(), ecs::ChildOf(surface)).id();
    queue.apply(w());
    w().flush();
    update();
    // Comes after the set-up update and before anything is timed, so each sample is taken on
    // single-threaded schedules.
    quon_bench::single_threaded(app);
  }
  // Spawns a field and then parents its root directly in the world, which relies on `commands`
  // having applied the spawn by the time it returns. No update runs here: the caller has to run
  // some before it times anything or reads layout.
  field::FieldParts add_field(const std::string& text) {
    const field::FieldParts p = commands([&](ecs::Commands& c) {
      return field::Field(text).set_width(300).spawn_parts(c, w().resource<sp::Assets<sp::Mesh>>(),
                                                           w().resource<vf::widgets::theme::Theme>());
    });
    w().insert(p.root, ecs::ChildOf(box));
    return p;
  }
  // The counterpart of `add_field` without the field around it. The parent goes in with the flow
  // item, so no separate `ChildOf` insert follows, and the width of 300 matches the field's.
  ecs::Entity add_editor(const std::string& text) {
    UiFlow flow = UiFlow::row();
    flow.width = FlowLength::px(300.0F);
    flow.height = FlowLength::px(20.0F);
    return commands([&](ecs::Commands& c) {
      return world::editor::spawn_world_editor(world::editor::WorldEditorBuilder(text), c,
                                               w().resource<sp::Assets<sp::Mesh>>(),
                                               world::editor::EditorFlowItem{box, flow});
    });
  }
  // The update belongs to the set-up: whatever reacts to the focus change runs here rather than in
  // the first timed sample.
  void focus(ecs::Entity e) {
    w().resource<sp::InputFocus>().set(e, sp::focus_cause::NAVIGATION);
    update();
  }
  // Builds and writes the key message before the clock starts, so the sample holds one update and
  // nothing else. The message names no target entity; call `focus` on the editor first.
  double type(char ch) {
    sp::KeyboardInput k;
    k.logical_key = sp::Key::character(std::string(1, ch));
    k.text = std::string(1, ch);
    k.window = window;
    w().resource<ecs::Messages<sp::KeyboardInput>>().write(std::move(k));
    return micros([this] { update(); });
  }
  // Times one update as it stands. With nothing written beforehand this is the idle cost;
  // `idle_fields` also calls it right after changing every field, and then it is the cost of the
  // refresh.
  double idle() {
    return micros([this] { update(); });
  }
};

// Types the same letters into two separate scenes and compares the median update. Each round
// measures both, one after the other, so a slow drift of the machine's speed falls on both sides
// alike.
void typing() {
  Scene bare(false), full(true);
  const ecs::Entity editor = bare.add_editor("host");
  const field::FieldParts parts = full.add_field("host");
  for (int i = 0; i < 3; ++i) bare.update(), full.update();
  bare.focus(editor);
  // Focus goes to the editor entity inside the field, not to the field's root, so both scenes have
  // a text editor focused.
  full.focus(parts.editor);
  std::vector<double> with_field, without;
  for (int i = 0; i < ROUNDS; ++i) {
    // Cycles through the alphabet: round 25 types 'z' and round 26 starts again at 'a'.
    const char ch = static_cast<char>('a' + i % 26);
    without.push_back(bare.type(ch));
    with_field.push_back(full.type(ch));
    // Keep both texts short, as a host name is: clear every 20 characters.
    if (i % 20 == 19) {
      // From "host" (4 characters) a text grows to 24 before this reset, which runs after rounds
      // 19, 39 and so on up to 199. The field is reset through its own event, the bare editor by
      // setting its text. Both updates here are untimed, so the cost of resetting stays out of the
      // next samples.
      field::EditTextField reset;
      reset.target = reset.entity = parts.editor;
      reset.value = "host";
      full.w().trigger(reset);
      full.update();
      bare.w().get_mut<world::text::EditableTextBox>(editor).get_mut().editor.set_text("host");
      bare.update();
    }
  }
  const double f = median(with_field), b = median(without);
  std::printf("1. typing one character: field %.1f us, bare editor %.1f us, ratio %.2fx (goal <= 1.5x) %s\n", f, b,
              f / b, f / b <= 1.5 ? "met" : "NOT MET");
}

void idle_fields() {
  // Both scenes load the field plugins, so the difference between them is the hundred fields and
  // not the plugins' fixed cost. The empty one gets a single bare editor, so that it has something
  // focused too.
  Scene empty(true), hundred(true);
  std::vector<field::FieldParts> fields;
  for (int i = 0; i < 100; ++i) fields.push_back(hundred.add_field("field " + std::to_string(i)));
  const ecs::Entity other = empty.add_editor("x");
  for (int i = 0; i < 3; ++i) empty.update(), hundred.update();
  hundred.focus(fields[0].editor);
  empty.focus(other);
  // Settles the effects of the focus change before the ticks below are recorded; otherwise they
  // could be counted as surfaces that changed while idle.
  for (int i = 0; i < 3; ++i) empty.update(), hundred.update();
  // One change tick per field surface, in the order of `fields`; the count of moved surfaces below
  // pairs them by index.
  std::vector<ecs::Tick> ticks;
  for (const auto& p : fields) {
    ticks.push_back(hundred.w().get_ref<reactive_render::surface::ReactiveSurface>(p.surface).last_changed());
  }
  std::vector<double> idle_with, idle_without, change;
  bool error = false;
  for (int i = 0; i < 41; ++i) {
    idle_with.push_back(hundred.idle());
    idle_without.push_back(empty.idle());
  }
  // The projections alone, as an update runs them with nothing changed:
  // both systems and the refreshes they queue.
  const auto focus_system = ecs::register_system<&field::project_native_field_focus>(hundred.w());
  const auto state_system = ecs::register_system<&field::project_native_field_state>(hundred.w());
  // Untimed runs first, so that what a newly registered system does only on its first run stays
  // out of the samples.
  for (int i = 0; i < 3; ++i) (void)ecs::run_system(hundred.w(), focus_system), (void)ecs::run_system(hundred.w(), state_system);
  std::vector<double> alone;
  for (int i = 0; i < 41; ++i) {
    alone.push_back(micros([&] {
      (void)ecs::run_system(hundred.w(), focus_system);
      (void)ecs::run_system(hundred.w(), state_system);
      // Inside the timed part on purpose: the refreshes the two systems queue are carried out
      // here, and without it only the queueing would be measured.
      hundred.w().flush();
    }));
  }
  // Has to stay ahead of the error loop, which changes the fields deliberately. It covers the idle
  // updates and the separate projection runs alike, since the ticks were taken before both.
  int moved = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (hundred.w().get_ref<reactive_render::surface::ReactiveSurface>(fields[i].surface).last_changed() != ticks[i]) {
      ++moved;
    }
  }
  for (int i = 0; i < 41; ++i) {
    // Flipping the value makes each round a real change: round 0 sets "Required" on all 100
    // fields, round 1 clears it again. The writes are untimed; only the update that follows is
    // measured.
    error = !error;
    for (const auto& p : fields) {
      hundred.w().get_mut<field::TextFieldError>(p.editor).get_mut().text =
          error ? std::optional<std::string>("Required") : std::nullopt;
    }
    change.push_back(hundred.idle());
  }
  // Noise can make the scene with fields come out faster, hence the floor at zero. This figure is
  // only printed; the verdict uses `projections` against `refresh`, so with a refresh of 2000 us
  // the projections may take up to 100 us, and no surface may have moved.
  const double extra = std::max(median(idle_with) - median(idle_without), 0.0);
  const double projections = median(alone);
  const double refresh = median(change);
  std::printf(
      "2. 100 fields idle: update %.1f us (%.1f us more than without the fields); the projections alone %.1f us; "
      "refreshing all 100 after a change %.1f us; ratio %.1f%% (goal <= 5%%) %s; surfaces changed while idle: %d "
      "(goal 0)\n",
      median(idle_with), extra, projections, refresh, 100.0 * projections / refresh,
      projections <= 0.05 * refresh && moved == 0 ? "met" : "NOT MET", moved);
}

// One step each, kept out of line (and apart: identical bodies would be
// folded into one function) so that a profiler can collect them alone,
// e.g. valgrind --tool=callgrind --toggle-collect='*slider_step*'.
[[gnu::noipa]] void slider_step(Scene& s, const sp::Drag& d) {
  s.w().trigger(d);
  s.update();
}
[[gnu::noipa]] void panel_step(Scene& s, const sp::Drag& d) {
  s.w().trigger(d);
  s.update();
}

// Sends drags at the same fractions of the width to a slider and to a plain panel, each in its own
// scene, and compares the medians. The panel's figure stands for the cost of delivering a drag and
// updating the scene.
void drag_step() {
  // Two like scenes: one holds the slider, the other the plain panel.
  Scene with_slider(true), with_panel(true);
  const ecs::Entity knob = with_slider.commands([&](ecs::Commands& c) {
    return slider::spawn_slider(slider::SliderBuilder(0, 0, 100).set_step(1).set_width(400), c,
                                with_slider.w().resource<vf::widgets::theme::Theme>());
  });
  with_slider.w().insert(knob, ecs::ChildOf(with_slider.box));
  const ecs::Entity plain = with_panel.commands([&](ecs::Commands& c) {
    return world::panel::new_panel().set_width(400).set_height(20).set_pickable(true).spawn(c);
  });
  with_panel.w().insert(plain, ecs::ChildOf(with_panel.box));
  // Layout has to have run before `event_at` is called, because it dereferences the target's
  // transform and dimension without a check.
  for (int i = 0; i < 3; ++i) with_slider.update(), with_panel.update();

  // Turns a fraction of the target's width into a drag at that point. Local x is measured from the
  // centre: with a width of 400, fraction 0 gives -200, 0.25 gives -100 and 1 gives 200. The
  // target's transform then takes the point to world space, and the camera projects it to the
  // viewport.
  const auto event_at = [](Scene& s, ecs::Entity target, float fraction) {
    const sp::GlobalTransform& at = *s.w().get<sp::GlobalTransform>(target);
    const float width = s.w().get<world::ui_layout::Dimension>(target)->width;
    const sp::Vec3 point = at.affine.transform_point({(fraction - 0.5F) * width, 0, 0});
    sp::Drag d;
    d.target = target;
    d.pointer = sp::PointerId::mouse();
    d.window = s.window;
    d.hit.camera = s.camera;
    d.hit.position = point;
    const auto viewport = world::editor::world_to_viewport(*s.w().get<sp::Camera>(s.camera),
                                                           *s.w().get<sp::GlobalTransform>(s.camera), point);
    // If the point does not project, the position keeps its default, while the world-space hit is
    // set in either case.
    if (viewport) d.position = *viewport;
    return d;
  };
  // The slider's press record, as a press at its left end leaves it.
  const sp::Drag first = event_at(with_slider, knob, 0.0F);
  // Pointer, window, hit and position are those of the first drag event, so the press and the
  // later drags describe one gesture. No release is sent, so all the rounds belong to this single
  // press.
  sp::Press press;
  press.target = knob;
  press.pointer = first.pointer;
  press.window = with_slider.window;
  press.hit = first.hit;
  press.position = first.position;
  with_slider.w().trigger(press);
  with_slider.update();

  std::vector<double> on_slider, on_panel;
  for (int i = 0; i < ROUNDS; ++i) {
    // Runs from 1/101 to 100/101, so neither end is touched, and wraps to the start every 100
    // rounds. Neighbouring rounds lie about 4 units apart on a width of 400, so the pointer moves
    // each time.
    const float f = static_cast<float>(i % 100 + 1) / 101.0F;
    // Both events are built before the timers start; the projection work in `event_at` is in
    // neither sample.
    const sp::Drag a = event_at(with_slider, knob, f), b = event_at(with_panel, plain, f);
    on_slider.push_back(micros([&] { slider_step(with_slider, a); }));
    on_panel.push_back(micros([&] { panel_step(with_panel, b); }));
  }
  const double k = median(on_slider), p = median(on_panel);
  std::printf("3. slider drag step %.1f us, plain panel %.1f us, ratio %.2fx (goal <= 1.5x) %s\n", k, p, k / p,
              k / p <= 1.5 ? "met" : "NOT MET");
}

}  // namespace

// With arguments, runs only the named measurements ("typing", "idle",
// "drag"), e.g. to profile one of them.
int main(int argc, char** argv) {
  // True for every name when no argument is given, otherwise only for an exact match. Several
  // names can be combined, and an unknown one selects nothing.
  const auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == name) return true;
    }
    return false;
  };
  if (wanted("typing")) typing();
  if (wanted("idle")) idle_fields();
  if (wanted("drag")) drag_step();
  // The exit code is 0 even when a goal is missed; the verdict is only in the printed lines.
  return 0;
}
