// Typing into a world editor holding 2,000 characters (25 lines of 80): the
// whole update after one typed character (edit, layout, glyph and
// decoration presentation, the rest of the scene's systems) against the
// editable-text work alone on an identical text (applying the insert and
// laying the text out), measured in the same run, medians of interleaved
// rounds. Goal: <= 3x. Also printed: entities and mesh assets the typing
// created (goal 0 after the first character) and how many updates the
// latency probe saw between a key and its glyphs (goal 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/latency.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"
#include "vorla_framework/world/text/text3d.hpp"

#include "../common/manual_app.hpp"
#include "../common/measure.hpp"

namespace {

namespace sp = ecs::std_plugins;
namespace world = vorla_framework::world;
namespace editor = vorla_framework::world::editor;
namespace font = vorla_framework::font;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

using quon_bench::median;
using quon_bench::micros;

// Each of the 25 lines gets 79 letters, the first 24 also a newline and the last a full stop:
// 1,975 + 24 + 1 = 2,000.
std::string two_thousand() {
  std::string text;
  for (int line = 0; line < 25; ++line) {
    for (int i = 0; i < 79; ++i) text.push_back(static_cast<char>('a' + (line * 7 + i) % 26));
    if (line < 24) text.push_back('\n');
  }
  text.push_back('.');
  return text;
}

// Tells the probe in which frame a key reached the focused entity; releases are left out. The
// event's target is the entity recorded, which is why record() can look the result up by the
// editor.
void record_key(ecs::On<sp::FocusedInput<sp::KeyboardInput>> ev, ecs::ResMut<editor::InputLatencyDiagnostics> probe,
                ecs::Res<sp::FrameCount> frame) {
  if (ev->input.state == sp::ButtonState::Pressed) probe->record_input(ev.entity(), frame->value);
}

// The constructor returns with the editor spawned, updated and given the focus, so that the first
// type() can already reach it.
struct Typing : quon_bench::ManualApp {
  ecs::Entity window = ecs::Entity::PLACEHOLDER;
  ecs::Entity editor_entity = ecs::Entity::PLACEHOLDER;

  Typing() {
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
        .add_plugins(reactive_render::ReactiveRenderPlugin{})
        .add_plugins(vorla_framework::plugin::core::CorePlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::text::EditableTextPlugin{})
        .add_plugins(world::text::EditableTextInputPlugin{})
        .add_plugins(editor::EditorRenderPlugin{})
        .add_plugins(editor::WorldEditorPlugin{});
    // Inserted after the plugins, so that this enabled probe is the one in place whatever they
    // added.
    editor::InputLatencyDiagnostics probe;
    probe.enabled = true;
    app.insert_resource(std::move(probe));
    app.add_observer<&record_key>();
    // Each key message from type() names this window, so it has to exist before any typing.
    window = w().spawn(sp::Window{}, sp::PrimaryWindow{});
    w().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
    ecs::CommandQueue queue;
    ecs::Commands c(queue, w());
    const ecs::Entity surface =
        world::surface::spawn_world_surface(c, sp::Transform{}, world::surface::Surface{1000, 600, 4.0F, 2.4F});
    UiFlow column = UiFlow::column();
    const ecs::Entity box = c.spawn(world::node::LayoutNode{}, column, ecs::ChildOf(surface)).id();
    UiFlow flow = UiFlow::row();
    flow.width = FlowLength::px(900.0F);
    flow.height = FlowLength::px(560.0F);
    editor_entity = editor::spawn_world_editor(
        editor::WorldEditorBuilder(two_thousand()).set_multi_line(true).set_visible_lines(25.0F), c,
        w().resource<sp::Assets<sp::Mesh>>(), editor::EditorFlowItem{box, flow});
    // The ids returned above could serve as parents while the spawns were still queued; the
    // updates and the focus below need the entities in the world.
    queue.apply(w());
    w().flush();
    // The focus is set once three updates have settled the editor, and one more update takes in
    // the focus change outside the timing.
    for (int i = 0; i < 3; ++i) update();
    w().resource<sp::InputFocus>().set(editor_entity, sp::focus_cause::NAVIGATION);
    update();
  }

  // One typed character through the keyboard path, and the update that shows it.
  double type(char ch) {
    // The message is built and written before the clock starts; only the update that reads it is
    // timed, just as Reference::type() leaves its push() untimed.
    sp::KeyboardInput k;
    k.logical_key = sp::Key::character(std::string(1, ch));
    k.text = std::string(1, ch);
    k.window = window;
    w().resource<ecs::Messages<sp::KeyboardInput>>().write(std::move(k));
    return micros([this] { update(); });
  }
  double idle() {
    return micros([this] { update(); });
  }
  void single_threaded() {
    // The update after the switch takes the first run of the changed schedules, so that it does
    // not land in a sample.
    quon_bench::single_threaded(app);
    update();
  }
  // at() needs an entry, so call this only after a type() whose key record_key has passed to the
  // probe.
  const editor::LatencyRecord& record() {
    return w().resource<editor::InputLatencyDiagnostics>().pending.at(editor_entity);
  }
};

// The editable-text work alone on the same text, caret in the same place.
struct Reference {
  // Null until the caller sets it, which must happen before type() dereferences it.
  std::shared_ptr<font::FontDatabase> fonts;
  // text.pages points at this member, so a Reference has to stay where it was built: a copy's text
  // would still point into the first object.
  font::GlyphPages pages;
  font::EditableText text;
  explicit Reference(const font::EditableText& like) : text(like.text()) {
    text.style = like.style;
    text.params = like.params;
    text.scale = like.scale;
    text.accepts_newlines = like.accepts_newlines;
    text.pages = &pages;
  }
  double type(char ch) {
    text.push(font::edit::Insert{std::string(1, ch)});
    return micros([&] {
      (void)text.apply(*fonts);
      const font::EditLayout layout = text.layout(*fonts);
      sink = layout.text.glyphs.size();
    });
  }
  // Storing the glyph count in a volatile gives the layout a use the compiler has to keep, so that
  // it cannot drop the work being timed.
  volatile size_t sink = 0;
};

// Builds a fresh app for each mode. A round types the same letter into the app and the reference,
// then times an idle update, so that load drift reaches all three.
void run(bool single) {
  std::printf("%s\n", single ? "-- single-threaded main schedules" : "-- multi-threaded executor (as the app runs)");
  Typing t;
  if (single) t.single_threaded();
  // Refers to the component inside the world; it is used only to copy the text and its settings
  // before a key changes them.
  const font::EditableText& live = t.w().get<world::text::EditableTextBox>(t.editor_entity)->editor;
  Reference ref(live);
  ref.fonts = t.w().resource<world::text::TextFonts>().database;
  (void)ref.type('x');  // the same first character on both sides
  (void)t.type('x');
  // Counted after the first 'x', so that what the first key creates once is not held against the
  // 201 that follow.
  const uint32_t entities = t.w().entity_count();
  const size_t meshes = t.w().resource<sp::Assets<sp::Mesh>>().len();
  std::vector<double> whole, alone, idle;
  uint32_t worst_frames = 0;
  for (int i = 0; i < 201; ++i) {
    const char ch = static_cast<char>('a' + i % 26);
    whole.push_back(t.type(ch));
    alone.push_back(ref.type(ch));
    // Read before the idle update below, which could otherwise bring in a late report and hide the
    // delay. One key not reported by its own update sets this to 1 for the rest of the run,
    // however late the report is.
    worst_frames = std::max<uint32_t>(worst_frames, t.record().reported ? 0 : 1);
    idle.push_back(t.idle());
  }
  const double fixed = median(idle);
  std::printf("fixed cost: an idle update of the same app %.1f us\n", fixed);
  std::printf("%-62s %9.1f us / %9.1f us = %7.4f  (goal <= 3)\n",
              "typing into a 2,000-character editor: update / text alone", median(whole), median(alone),
              median(whole) / median(alone));
  // The fixed cost comes off the update only, as the reference runs outside the app. With 900 us
  // whole, 300 fixed and 250 alone, the line above would show 3.6 and this one 2.4.
  std::printf("%-62s %9.1f us / %9.1f us = %7.4f  (goal <= 3)\n", "  the same, less the fixed cost",
              median(whole) - fixed, median(alone), (median(whole) - fixed) / median(alone));
  // The counts are cast to signed, so that a fall prints as a negative number instead of wrapping
  // round.
  std::printf("%-62s %d entities, %d mesh assets  (goal 0)\n", "created by 201 typed characters after the first",
              static_cast<int>(t.w().entity_count()) - static_cast<int>(entities),
              static_cast<int>(t.w().resource<sp::Assets<sp::Mesh>>().len()) - static_cast<int>(meshes));
  std::printf("%-62s %u  (goal 0)\n", "updates between a key and its glyphs, worst", worst_frames);
}

}  // namespace

int main() {
  // The probe's report is an information log per key; keep it off the timing.
  base::log::get("vorla::input_latency").set_level(base::log::Level::warn);
  run(false);
  run(true);
  return 0;
}
