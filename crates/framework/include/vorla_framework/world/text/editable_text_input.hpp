#pragma once
// Keyboard and input-method input for editable texts: what reaches the
// focused entity's `EditableTextBox` becomes edit actions on its queue, run
// by the service in the same update. A key's action runs at once (with
// `TextEditChange`), so what the next key or press of the update reaches
// sees the typed text; only Enter's line break waits for the service.
//
// Keys (the observer `edit_on_key`, on `FocusedInput<KeyboardInput>` at the
// focused entity; presses and repeats only): printable text inserts; Enter
// inserts a line end (the service drops it unless new lines are accepted);
// Backspace and Delete remove a grapheme, or a word with Ctrl; the arrows
// move by grapheme (Ctrl: word) or visual line, Home and End to the line's
// edges (Ctrl: the text's), extending the selection with Shift; Ctrl+A
// selects everything, Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste. A key
// the editor takes stops the input from reaching the entity's ancestors.
//
// Input methods (`edit_on_ime`, pre-update, in `EditableTextInputSystems::
// Apply`): a pre-edit shows its text at the caret, a commit replaces the
// pre-edit (and the selection), disabling the input method clears the
// pre-edit. Messages with no focused editable text are consumed.
//
// Thread: the main world's.

#include "ecs/fwd.hpp"
#include "ecs/message.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/window.hpp"
#include "vorla_framework/world/text/editable_text.hpp"

namespace vorla_framework::world::text {

void edit_on_key(ecs::On<ecs::std_plugins::FocusedInput<ecs::std_plugins::KeyboardInput>> event,
                 ecs::Query<ecs::Mut<EditableTextBox>> boxes, ecs::Option<ecs::Res<TextFonts>> fonts,
                 ecs::Option<ecs::NonSend<TextClipboardHandle>> clipboard, ecs::Commands commands);

void edit_on_ime(ecs::MessageReader<ecs::std_plugins::Ime> messages, ecs::Res<ecs::std_plugins::InputFocus> focus,
                 ecs::Query<ecs::Mut<EditableTextBox>> boxes);

ECS_LABEL_ENUM(EditableTextInputSystems, Apply)

// The observer and, in pre-update after focus dispatch, the input-method system.
struct EditableTextInputPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace vorla_framework::world::text
