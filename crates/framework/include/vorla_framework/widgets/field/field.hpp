#pragma once
// The text field's editing core, on top of the world editor: the editor
// applies keys and input-method text; this code keeps the field's value in
// step with what the editor shows and adds what a field has beyond a bare
// editor.
//
// - `text_edit_observer` (on `TextEditChange`) turns the editor's new text
//   into the value: refused while read-only or disabled (the editor is put
//   back), unmasked for an obscured field (the edit is placed where the
//   caret ends), filtered and cut to `max_length`; it sets the visible
//   lines from the line limits, records an undo snapshot and raises
//   `TextFieldChanged` when the value changed.
// - `edit_text_field`, `request_text_focus`, `blur_text_field` carry out
//   the requests; the `forward_*` observers pass a request sent to a full
//   field's root on to its editor.
// - `text_field_undo_redo`: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo,
//   with exact modifiers held at the key's press (not at the end of the
//   update delivering it), on the focused field unless it refuses edits.
// - `text_field_submit`: Enter (or keypad Enter) raises
//   `TextFieldSubmitted` unless the field is disabled, the editor is
//   composing or the editor takes the line break itself. A read-only field
//   submits. Under `EnterSubmits`, Shift+Enter inserts a line break.
// - `redraw_caret_blink` holds a `TextCaretPacing` wake-up at half the
//   focused editor's blink period, and none while no editor is focused.
// - `grow_native_fields` sets a growing field's surface height from its
//   visible lines.
//
// The undo history keeps the clear text of obscured fields so that undo
// restores it; snapshot texts are wiped when dropped or overwritten and are
// never logged.
//
// Thread: observers and systems of the main world.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/world/editor/latency.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::field {

namespace sp = ecs::std_plugins;
using world::text::EditableTextBox;

struct UndoSnapshot {
  std::string text;
  uint32_t anchor = 0;
  uint32_t focus = 0;

  UndoSnapshot() = default;
  UndoSnapshot(std::string t, uint32_t a, uint32_t f) : text(std::move(t)), anchor(a), focus(f) {}
  UndoSnapshot(const UndoSnapshot&) = default;
  UndoSnapshot(UndoSnapshot&&) noexcept = default;
  UndoSnapshot& operator=(const UndoSnapshot& other);
  UndoSnapshot& operator=(UndoSnapshot&& other) noexcept;
  ~UndoSnapshot();
  friend bool operator==(const UndoSnapshot& a, const UndoSnapshot& b) {
    return a.text == b.text && a.anchor == b.anchor && a.focus == b.focus;
  }
};

namespace change_kind {
inline constexpr uint8_t GREW = 0;
inline constexpr uint8_t SHRANK = 1;
inline constexpr uint8_t SELECTION = 2;
inline constexpr uint8_t NONE = 255;
}  // namespace change_kind

struct UndoHistory {
  static constexpr size_t LIMIT = 128;
  std::vector<UndoSnapshot> undo;  // oldest first
  std::vector<UndoSnapshot> redo;  // most recently undone last
  UndoSnapshot current;
  uint8_t last_kind = change_kind::NONE;

  // Runs of one kind coalesce; a change of kind (or after a selection-only
  // change, undo, redo or a focus gain) starts a new step.
  void record(UndoSnapshot next);
  std::optional<UndoSnapshot> undo_step();
  std::optional<UndoSnapshot> redo_step();
};

// 0 Standard: Enter submits unless the editor takes line breaks.
// 1 EnterSubmits: Enter submits; Shift+Enter inserts a line break.
enum class TextFieldSubmitPolicy : uint8_t { Standard = 0, EnterSubmits = 1 };

// The entity a field's notifications name as `field`.
struct TextFieldOwner {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

// Whether the editor had the input focus when the projection last looked.
struct TextFieldFocusState {
  bool focused = false;
};

// Grows `target`'s flow height line by line.
struct TextFieldGrowth {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  float base_height = 0.0F;
  float line_height = 0.0F;
};

// On a field's editor in the update (frame) whose Enter a suggestion list
// took: that Enter fills the field and does not submit it.
struct AutocompleteEnter {
  uint32_t frame = 0;
};

// Pacer key of the caret blink.
struct TextCaretPacing {};

// One "*" per character (Unicode scalar value).
std::string mask(std::string_view text);
size_t char_count(std::string_view text);
// The first `n` characters.
std::string cut_chars(std::string_view text, size_t n);
// Pieces at "\n"; an empty text is one line.
uint32_t line_count(std::string_view text);

// The clear text after an edit of an obscured field: `old_value` was shown
// masked, the editor now shows `shown` with its caret at byte `caret`. The
// typed characters sit unmasked in `shown`; the edit is placed so that it
// ends at the caret. Returns the new clear text (before filter and cut) and
// the caret in characters.
struct ObscuredEdit {
  std::string value;
  size_t caret = 0;
};
ObscuredEdit unmask_edit(std::string_view old_value, std::string_view shown, uint32_t caret);

void forward_text_edit(ecs::On<EditTextField> event, ecs::Query<const TextFieldParts&> parts, ecs::Commands commands);
void forward_text_focus(ecs::On<RequestTextFocus> event, ecs::Query<const TextFieldParts&> parts,
                        ecs::Commands commands);
void forward_text_blur(ecs::On<BlurTextField> event, ecs::Query<const TextFieldParts&> parts, ecs::Commands commands);

void request_text_focus(ecs::On<RequestTextFocus> event, ecs::Query<const TextFieldConfig&> configs,
                        ecs::ResMut<sp::InputFocus> focus, ecs::Commands commands);
void blur_text_field(ecs::On<BlurTextField> event, ecs::ResMut<sp::InputFocus> focus);

using LatencyProbe = ecs::Option<ecs::ResMut<world::editor::InputLatencyDiagnostics>>;
using Frames = ecs::Option<ecs::Res<sp::FrameCount>>;

void edit_text_field(ecs::On<EditTextField> event,
                     ecs::Query<const TextFieldConfig&, ecs::Mut<TextValue>, ecs::Mut<EditableTextBox>,
                                ecs::Mut<TextSelection>, ecs::Has<NativeField>>
                         fields,
                     Frames frames, LatencyProbe probe, ecs::Commands commands);

using EditedFields =
    ecs::Query<ecs::Mut<EditableTextBox>, ecs::Mut<TextValue>, ecs::Mut<TextSelection>,
               ecs::Opt<const TextFieldConfig&>, ecs::Opt<ecs::Mut<UndoHistory>>,
               ecs::Opt<const TextFieldChangedAction&>, ecs::Opt<const TextFieldOwner&>, ecs::Has<NativeField>>;
void text_edit_observer(ecs::On<world::text::TextEditChange> event, EditedFields fields, Frames frames,
                        LatencyProbe probe, ecs::Commands commands);

using KeyState = ecs::Option<ecs::Res<sp::ButtonInput<sp::KeyCode>>>;

void text_field_undo_redo(ecs::MessageReader<sp::KeyboardInput> input, KeyState keys, ecs::Res<sp::InputFocus> focus,
                          ecs::Query<ecs::Mut<EditableTextBox>, ecs::Mut<TextValue>, ecs::Mut<TextSelection>,
                                     ecs::Mut<UndoHistory>, ecs::Opt<const TextFieldConfig&>,
                                     ecs::Opt<const TextFieldChangedAction&>, ecs::Opt<const TextFieldOwner&>>
                              fields,
                          ecs::Commands commands);

void text_field_submit(KeyState keys, ecs::Res<sp::InputFocus> focus,
                       ecs::Query<ecs::Mut<EditableTextBox>, const TextValue&, const TextFieldSubmitAction&,
                                  ecs::Opt<const TextFieldSubmitPolicy&>, ecs::Opt<const TextFieldOwner&>,
                                  ecs::Opt<const TextFieldConfig&>, ecs::Opt<const AutocompleteEnter&>>
                           fields,
                       Frames frames, ecs::Commands commands);

void redraw_caret_blink(ecs::Res<sp::InputFocus> focus, ecs::Query<const EditableTextBox&> editors,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

void grow_native_fields(
    ecs::Query<const EditableTextBox&, const TextFieldGrowth&, ecs::Changed<EditableTextBox>> fields,
    ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>> flows);

}  // namespace vorla_framework::widgets::field
