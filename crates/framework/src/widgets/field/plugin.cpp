/*
 * Wires the field code into the application through two plugins. FieldInputPlugin registers the
 * handlers for editing, focus, undo, submit and input latency; FieldPlugin builds on it with
 * autocomplete, theming, state and growth of the built-in fields. Both register in build and check
 * what they depend on in finish, where a missing plugin is fatal.
 */
#include "vorla_framework/widgets/field/plugin.hpp"

#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/field/view.hpp"

#include "base/check.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/field/search.hpp"
#include "vorla_framework/widgets/field/system.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::widgets::field {

// Stamps the current frame on the focused editor for each key press, repeats included, while
// diagnostics are enabled. Key releases do not count as input.
void record_keyboard_input_latency(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                                   ecs::Query<const EditableTextBox&> editors, Frames frames, LatencyProbe probe) {
  if (!probe || !frames || !(*probe).get().enabled) return;
  if (event->input.state != sp::ButtonState::Pressed) return;
  // A key counts whenever an editor has the focus, read-only or not, as an
  // input-method entry does.
  if (!editors.get(event.entity())) return;
  (*probe)->record_input(event.entity(), (*frames)->value);
}

// Does the same for input-method text, which arrives as messages without a target entity, so the
// focused editor is looked up here.
void record_ime_input_latency(ecs::MessageReader<sp::Ime> messages, ecs::Res<sp::InputFocus> focus,
                              ecs::Query<const EditableTextBox&> editors, Frames frames, LatencyProbe probe) {
  if (messages.is_empty()) return;
  const auto focused = focus->get();
  const bool on = probe && frames && (*probe).get().enabled && focused && editors.get(*focused);
  // The test sits inside the loop so that messages are read even while recording is off and are
  // not measured in a later update.
  messages.for_each([&](const sp::Ime& m) {
    if (!on) return;
    // Just these two kinds carry text into the editor; others, such as the input method being
    // switched on, are no input to time.
    if (m.kind == sp::Ime::Kind::Preedit || m.kind == sp::Ime::Kind::Commit)
      (*probe)->record_input(*focused, (*frames)->value);
  });
}

void FieldInputPlugin::build(ecs::App& app) {
  // The resources are created first because the systems below take them as parameters;
  // redraw_caret_blink requires the pacer unconditionally.
  app.init_resource<world::editor::InputLatencyDiagnostics>();
  app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  app.add_observer<&record_keyboard_input_latency>();
  // The input stamp must exist before the text input is applied, since applying it can lead to the
  // commit and projection marks.
  app.add_systems(ecs::PreUpdate,
                  ecs::system<&record_ime_input_latency>().before(world::text::EditableTextInputSystems::Apply));
  app.add_systems(ecs::Update, ecs::system<&text_field_submit>());
  app.add_systems(ecs::Update, ecs::system<&text_field_undo_redo>());
  // After the update, so that a focus moved anywhere in it paces the caret.
  app.add_systems(ecs::PostUpdate, ecs::system<&redraw_caret_blink>());
  app.add_observer<&text_edit_observer>();
  // These handlers and the forwarders below observe the same events. The components decide which
  // one acts: a forwarder needs TextFieldParts naming another editor, a handler needs the
  // components of the editor itself.
  app.add_observer<&edit_text_field>();
  app.add_observer<&request_text_focus>();
  app.add_observer<&blur_text_field>();
  app.add_observer<&forward_text_edit>();
  app.add_observer<&forward_text_focus>();
  app.add_observer<&forward_text_blur>();
}

// The checks run in finish rather than build so that the required plugins may also be added after
// this one.
void FieldInputPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) {
    base::fatal(
        "FieldInputPlugin requires the engine's input focus plugin (ecs::std_plugins::InputFocusPlugin); add the "
        "default plugin group or the plugin itself");
  }
  if (!app.is_plugin_added<world::text::EditableTextInputPlugin>()) {
    base::fatal(
        "FieldInputPlugin requires the editable-text input plugin (world::text::EditableTextInputPlugin); add the "
        "default plugin group or the plugin itself");
  }
  if (!app.is_plugin_added<world::text::EditableTextPlugin>()) {
    base::fatal(
        "FieldInputPlugin requires the editable-text layout plugin (world::text::EditableTextPlugin); add the "
        "default plugin group or the plugin itself");
  }
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("FieldInputPlugin requires CorePlugin");
}

void FieldPlugin::build(ecs::App& app) {
  app.add_observer<&autocomplete_changed>();
  app.add_observer<&autocomplete_focused>();
  app.add_observer<&autocomplete_blurred>();
  app.add_observer<&autocomplete_activated>();
  app.add_observer<&autocomplete_keyboard>();
  app.add_observer<&focus_native_field>();
  // After the editors applied this update's edits, before their glyphs are
  // drawn.
  app.add_systems(ecs::PostUpdate, ecs::system<&project_markdown_input>()
                                       .after(world::editor::WorldEditorSystems::Edits)
                                       .before(world::editor::EditorRenderSystems::Present));
  // Chained so that each step sees the results of the one before: theme first, then focus, then
  // state. Growth comes last and sets the height from the visible line count.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&project_theme>(), ecs::system<&project_native_field_focus>(),
                                          ecs::system<&project_native_field_state>(),
                                          ecs::system<&grow_native_fields>()));
}

void FieldPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("FieldPlugin requires CorePlugin");
  // Autocomplete changes and focuses fields by triggering EditTextField and RequestTextFocus, and
  // the observers that carry those out are registered by FieldInputPlugin.
  if (!app.is_plugin_added<FieldInputPlugin>()) base::fatal("FieldPlugin requires FieldInputPlugin");
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("FieldPlugin requires PaintPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("FieldPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::field
