#pragma once
// The text field's plugins.
//
// `FieldInputPlugin`: the editing core (requests, the edit observer, undo
// and redo, submit, caret pacing) and the text-input latency recorders:
// `record_keyboard_input_latency` records every key press that reaches a
// focused editable editor, `record_ime_input_latency` every input-method
// preedit or commit for the focused editor, in the pre-update schedule
// before the editors apply them. Finish: the engine's input focus plugin,
// the editable-text input plugin, the editable-text layout plugin, then
// "FieldInputPlugin requires CorePlugin".
//
// `FieldPlugin`: the projection, chained `project_theme`,
// `project_native_field_focus`, `project_native_field_state`,
// `grow_native_fields`; and `project_markdown_input` in post-update, after
// the editors' edits and before their glyphs are drawn. Finish: "FieldPlugin
// requires CorePlugin", "... FieldInputPlugin", "... PaintPlugin",
// "... ThemePlugin".

#include "ecs/fwd.hpp"
#include "ecs/message.hpp"
#include "ecs/plugin.hpp"
#include "vorla_framework/widgets/field/field.hpp"

namespace vorla_framework::widgets::field {

void record_keyboard_input_latency(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                                   ecs::Query<const EditableTextBox&> editors, Frames frames, LatencyProbe probe);
void record_ime_input_latency(ecs::MessageReader<sp::Ime> messages, ecs::Res<sp::InputFocus> focus,
                              ecs::Query<const EditableTextBox&> editors, Frames frames, LatencyProbe probe);

struct FieldInputPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

struct FieldPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::field
