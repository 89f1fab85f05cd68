/*
 * Keeps a text field's stored value, its editor buffer and its selection in step. Edits made in
 * the editor come back through text_edit_observer, which filters, cuts or unmasks them before
 * storing; edits from code arrive as EditTextField and go the other way, from value to buffer.
 * Events sent to an outer field entity are first triggered again on its editor entity. An obscured
 * field shows only stars in the buffer while TextValue holds the real text, so code that needs the
 * content must read TextValue. The remaining systems handle undo, submit, caret wake-ups and
 * growing height.
 */
#include "vorla_framework/widgets/field/field.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/widgets/field/system.hpp"

namespace vorla_framework::widgets::field {
namespace {

using world::ui_layout::flow::FlowLength;

// Splits text into one view per UTF-8 character; a byte that does not decode stands alone, so
// joining the views gives back the exact input. The views point into the caller's text and must
// not outlive it.
std::vector<std::string_view> chars_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < text.size();) {
    const auto d = base::utf8::decode_first(text.substr(i));
    const size_t n = d ? d->length : 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Byte offset limited to the text and moved back to a character start.
uint32_t char_start(std::string_view text, uint32_t at) {
  // An offset past the end becomes the text size, which is a valid boundary already. In a text of
  // one two-byte character, offset 1 lies on its continuation byte and moves back to 0.
  uint32_t i = std::min<uint32_t>(at, static_cast<uint32_t>(text.size()));
  while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) --i;
  return i;
}

// What the buffer should hold for a value: stars for an obscured field, the value itself
// otherwise, also when there is no config.
std::string display_of(const std::string& value, const TextFieldConfig* config) {
  return config && config->obscured ? mask(value) : value;
}

// Picks the entity that listeners know as the field: the owner when the editor is a part of a
// larger field, else the editor itself.
ecs::Entity field_of(ecs::Entity editor, const TextFieldOwner* owner) { return owner ? owner->entity : editor; }

// Lets optional query items be passed as nullable pointers. The pointer refers to the component in
// place, so it must not be kept beyond the query item.
template <class T>
const T* ptr(const ecs::Maybe<const T&>& m) {
  return m ? &*m : nullptr;
}

// Filters before cutting, so the limit counts only characters that survive. With a filter that
// drops digits and a limit of 3, "a1b2c3d" becomes "abcd" and then "abc"; cutting first would
// leave just "ab".
std::string filtered_and_cut(std::string text, const TextFieldConfig& config) {
  if (config.filter && *config.filter) text = (*config.filter)(text);
  if (config.max_length) text = cut_chars(text, *config.max_length);
  return text;
}

// The text becomes the buffer (any composition dropped), caret at its end.
void set_editor_text(font::EditableText& editor, std::string text) { editor.set_text(std::move(text)); }

// A field built by the view shows an edit through its refresh, which brings
// the hint, counter and accessibility value along in this update; its
// latency record gets no applied mark. The text of any other editor took
// the edit when it was set, so its record is marked applied now.
void project_edit(ecs::Entity e, bool native, const Frames& frames, LatencyProbe& probe, ecs::Commands& commands) {
  if (native) {
    // The refresh needs the whole world, so it is queued as a command. The closure runs later and
    // therefore captures the entity by value and nothing from this call.
    commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField");
  } else if (probe && frames) {
    (*probe)->mark_projected(e, (*frames)->value);
  }
}

bool held(const sp::ButtonInput<sp::KeyCode>& keys, sp::KeyCode left, sp::KeyCode right) {
  return keys.pressed(left) || keys.pressed(right);
}

}  // namespace

// One single-byte star per character, so in a masked text a byte offset and a character count are
// the same number.
std::string mask(std::string_view text) { return std::string(char_count(text), '*'); }

// Steps exactly as chars_of does, a malformed byte counting as one, so that a mask has as many
// stars as unmask_edit finds characters in the value.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    const auto d = base::utf8::decode_first(text.substr(i));
    i += d ? d->length : 1;
  }
  return n;
}

// Cuts between characters, never inside one. A limit above the length returns the whole text, and
// zero returns an empty one.
std::string cut_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    const auto d = base::utf8::decode_first(text.substr(i));
    i += d ? d->length : 1;
  }
  return std::string(text.substr(0, i));
}

// Counts line breaks plus one: an empty text has one line and "a\n" has two.
uint32_t line_count(std::string_view text) {
  return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Works out what an edit of the stars did to the hidden value. The first p and last s characters
// that are still stars are taken as kept, the middle as replaced, and the caret then settles where
// among identical stars the edit happened. For "abcd" shown as "***" with the caret at 1, p is 3,
// s is 0 and one character is gone; the caret moves the edit to 1, so the result is "acd" and not
// "abc".
ObscuredEdit unmask_edit(std::string_view old_value, std::string_view shown, uint32_t caret) {
  const auto value = chars_of(old_value);
  const size_t w = value.size();  // the mask shows one "*" per character
  const auto now = chars_of(shown);
  const size_t n = now.size();
  auto old_at = [](size_t) { return std::string_view("*"); };
  size_t p = 0;
  while (p < w && p < n && now[p] == old_at(p)) ++p;
  // The suffix may use only what the prefix left over in both texts. Without these bounds the two
  // could overlap and the unsigned subtractions below would wrap around.
  size_t s = 0;
  while (s < w - p && s < n - p && now[n - 1 - s] == old_at(w - 1 - s)) ++s;
  const size_t ins = n - p - s;
  const size_t del = w - p - s;
  const size_t c = chars_of(shown.substr(0, char_start(shown, caret))).size();
  // After an insertion the caret stands behind the new characters, so the edit began ins
  // characters earlier, but no later than the common prefix. Typing a star after the first
  // character of "ab" shows "***" with the caret at 2: p is 2, ins is 1, so l becomes 1 and the
  // value is "a*b".
  size_t l = std::min(c >= ins ? c - ins : 0, p);
  // The edit must explain the whole display from l on; otherwise keep it at
  // the common prefix.
  for (size_t i = 0; l + ins + i < n || l + del + i < w; ++i) {
    const bool a = l + ins + i < n, b = l + del + i < w;
    if (a != b || (a && now[l + ins + i] != old_at(l + del + i))) {
      l = p;
      break;
    }
  }
  ObscuredEdit out;
  // Kept characters come from the old value and only the inserted ones from the display; taking
  // more from the display would store mask stars as text.
  for (size_t i = 0; i < std::min(l, w); ++i) out.value += value[i];
  for (size_t i = l; i < l + ins; ++i) out.value += now[i];
  for (size_t i = l + del; i < w; ++i) out.value += value[i];
  // Counted in characters, which the caller can use as a byte offset because it masks the result
  // again.
  out.caret = l + ins;
  return out;
}

// Lets callers address the field as a whole: when its parts name another entity as editor, the
// edit is triggered again there with the same value.
void forward_text_edit(ecs::On<EditTextField> event, ecs::Query<const TextFieldParts&> parts, ecs::Commands commands) {
  const auto item = parts.get(event.entity());
  if (!item) return;
  const TextFieldParts& p = *item;
  // An editor that is its own field is handled by edit_text_field directly. Forwarding to itself
  // would trigger this observer again without end.
  if (p.editor == event.entity()) return;
  EditTextField copy;
  copy.target = p.editor;
  copy.entity = p.editor;
  copy.value = event->value;
  commands.trigger(std::move(copy));
}

// Passes a focus request on to the editor, which is the entity that must hold the input focus,
// with the same guard against forwarding to itself.
void forward_text_focus(ecs::On<RequestTextFocus> event, ecs::Query<const TextFieldParts&> parts,
                        ecs::Commands commands) {
  const auto item = parts.get(event.entity());
  if (!item) return;
  const TextFieldParts& p = *item;
  if (p.editor == event.entity()) return;
  RequestTextFocus copy;
  copy.target = copy.entity = p.editor;
  commands.trigger(copy);
}

// Blur must be forwarded as well, because blur_text_field compares its entity with the focused
// one, and that is the editor.
void forward_text_blur(ecs::On<BlurTextField> event, ecs::Query<const TextFieldParts&> parts, ecs::Commands commands) {
  const auto item = parts.get(event.entity());
  if (!item) return;
  const TextFieldParts& p = *item;
  if (p.editor == event.entity()) return;
  BlurTextField copy;
  copy.target = copy.entity = p.editor;
  commands.trigger(copy);
}

// Disabled fields refuse the focus, read-only ones accept it.
void request_text_focus(ecs::On<RequestTextFocus> event, ecs::Query<const TextFieldConfig&> configs,
                        ecs::ResMut<sp::InputFocus> focus, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  const auto item = configs.get(e);
  if (!item) return;
  const TextFieldConfig& config = *item;
  if (config.disabled) return;
  // The focus is set only if it actually moves, while the ProgrammaticFocus component is inserted
  // even when the field already had the focus.
  if (focus.get().get() != e) focus->set(e, sp::focus_cause::NAVIGATION);
  commands.entity(e).insert(focus::ProgrammaticFocus{});
}

// Clears the focus only while this entity still holds it, so a blur that arrives late cannot take
// the focus from another field.
void blur_text_field(ecs::On<BlurTextField> event, ecs::ResMut<sp::InputFocus> focus) {
  if (focus.get().get() == event.entity()) focus->clear();
}

// Sets the text from code. The value is stored as given, without the filter or length limit, and
// this handler sends no TextFieldChanged; the sender already knows the new text.
void edit_text_field(ecs::On<EditTextField> event,
                     ecs::Query<const TextFieldConfig&, ecs::Mut<TextValue>, ecs::Mut<EditableTextBox>,
                                ecs::Mut<TextSelection>, ecs::Has<NativeField>>
                         fields,
                     Frames frames, LatencyProbe probe, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto item = fields.get(e);
  if (!item) return;
  auto& [config, value, box, selection, native] = *item;
  // Setting the text a field already has must not disturb it: the buffer, caret and any running
  // composition stay as they are.
  if (event->value == value.get().value) return;
  value->value = event->value;
  set_editor_text(box->editor, display_of(event->value, &config));
  const auto end = static_cast<uint32_t>(event->value.size());
  selection.get_mut() = TextSelection{end, end};
  if (probe) probe->set_changed();
  project_edit(e, native, frames, probe, commands);
}

// Takes an edit from the buffer into TextValue. Depending on the config the shown text is accepted
// as it is, put back, unmasked, or filtered and cut; the buffer is rewritten only where the result
// must look different. Selection and history follow in all cases, but latency marks, refresh and
// TextFieldChanged only when the stored value changed.
void text_edit_observer(ecs::On<world::text::TextEditChange> event, EditedFields fields, Frames frames,
                        LatencyProbe probe, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto item = fields.get(e);
  if (!item) return;
  auto& [box_mut, value_mut, selection_mut, config, history, changed_action, owner, native] = *item;
  font::EditableText& editor = box_mut.get_mut().editor;
  TextValue& value = value_mut.get_mut();
  TextSelection& selection = selection_mut.get_mut();
  const std::string shown = editor.text();
  bool changed = false;
  // Filled only when a configured field worked out a new text; it is what tells the line count
  // below to run.
  std::optional<std::string> computed;

  if (!config) {
    changed = shown != value.value;
    value.value = shown;
  } else if (config->read_only || config->disabled) {
    // A locked field restores its display if an edit got into the buffer. The value stays
    // untouched, so no change is reported.
    const std::string display = display_of(value.value, ptr(config));
    if (shown != display) set_editor_text(editor, display);
  } else if (config->obscured) {
    // Waits for a running composition to end, since rewriting the buffer with stars would drop it.
    if (!editor.composing() && shown != mask(value.value)) {
      ObscuredEdit edit = unmask_edit(value.value, shown, editor.focus());
      std::string result = filtered_and_cut(std::move(edit.value), *config);
      const std::string display = mask(result);
      set_editor_text(editor, display);
      // The caret was worked out before filtering and cutting, so it may lie beyond the shortened
      // text: caret 5 with a limit of 4 becomes 4.
      const auto caret = static_cast<uint32_t>(std::min(display.size(), edit.caret));
      editor.set_selection(caret, caret);
      changed = result != value.value;
      value.value = result;
      computed = value.value;
    }
  } else if (shown != value.value) {
    std::string result = filtered_and_cut(shown, *config);
    // Left alone when nothing was filtered or cut, because setting the text would drop the
    // composition and send the caret to the end on every key.
    if (result != shown) set_editor_text(editor, result);
    changed = result != value.value;
    value.value = std::move(result);
    computed = value.value;
  }

  if (computed && config && config->line_limits) {
    // Five lines with limits of 1 and 3 show as 3. The minimum must not exceed the maximum, or the
    // clamp is undefined. grow_native_fields turns the number into a height.
    const auto lines = std::clamp(line_count(*computed), config->line_limits->min_lines, config->line_limits->max_lines);
    if (editor.visible_lines != std::optional<float>(static_cast<float>(lines)))
      editor.visible_lines = static_cast<float>(lines);
  }

  // Read back after any rewrite above, so the stored offsets fit the buffer's final text. The
  // snapshot is recorded before the change test, so caret moves without an edit reach the history
  // too.
  selection = TextSelection{editor.anchor(), editor.focus()};
  if (history) history->get_mut().record(UndoSnapshot{value.value, selection.anchor, selection.focus});
  if (!changed) return;
  if (probe && frames) (*probe)->mark_committed(e, (*frames)->value);
  project_edit(e, native, frames, probe, commands);
  if (changed_action) {
    TextFieldChanged note;
    note.target = note.entity = changed_action->target;
    // Listeners get the action's target as receiver and the outer field, if there is one, as
    // sender, with the real text even for an obscured field.
    note.field = field_of(e, ptr(owner));
    note.value = value.value;
    commands.trigger(std::move(note));
  }
}

namespace {

// Undo (-1), redo (+1) or neither (0) for one key press, by the modifiers
// held at it: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, exactly those.
int undo_chord(const sp::KeyboardInput& k, const sp::KeyModifiers& m) {
  // Repeats are ignored, so holding the keys down makes one step only.
  if (k.state != sp::ButtonState::Pressed || k.repeat || !m.control || m.alt || m.super) return 0;
  if (k.key_code == sp::KeyCode::KeyZ) return m.shift ? 1 : -1;
  if (k.key_code == sp::KeyCode::KeyY && !m.shift) return 1;
  return 0;
}

}  // namespace

// Applies undo and redo to the focused field. All chords of one update are walked in order, but
// only the final snapshot is written, so several steps cause one buffer change and at most one
// TextFieldChanged.
void text_field_undo_redo(ecs::MessageReader<sp::KeyboardInput> input, KeyState keys, ecs::Res<sp::InputFocus> focus,
                          ecs::Query<ecs::Mut<EditableTextBox>, ecs::Mut<TextValue>, ecs::Mut<TextSelection>,
                                     ecs::Mut<UndoHistory>, ecs::Opt<const TextFieldConfig&>,
                                     ecs::Opt<const TextFieldChangedAction&>, ecs::Opt<const TextFieldOwner&>>
                              fields,
                          ecs::Commands commands) {
  if (input.is_empty()) return;
  const std::vector<const sp::KeyboardInput*> events = input.read();
  if (!keys) return;
  // Each press with the modifiers held at it: one update may deliver a
  // whole chord, after which the key state no longer shows Ctrl held.
  const std::vector<sp::KeyModifiers> modifiers = sp::modifiers_at_each(events, **keys);
  std::vector<int> steps;
  for (size_t i = 0; i < events.size(); ++i) {
    if (const int step = undo_chord(*events[i], modifiers[i])) steps.push_back(step);
  }
  if (steps.empty()) return;
  const auto focused = focus->get();
  if (!focused) return;
  auto item = fields.get(*focused);
  if (!item) return;
  auto& [box, value, selection, history, config, changed_action, owner] = *item;
  if (config && (config->read_only || config->disabled)) return;
  std::optional<UndoSnapshot> last;
  for (const int direction : steps) {
    // A step with nothing left to undo or redo keeps the snapshot found before it. Two undos and a
    // redo with only one undo available end on the redone text.
    if (auto step = direction < 0 ? history->undo_step() : history->redo_step()) last = std::move(step);
  }
  if (!last) return;
  const UndoSnapshot& step = *last;
  font::EditableText& editor = box->editor;
  const std::string display = display_of(step.text, ptr(config));
  // Buffer and value are compared separately: two obscured texts of equal length show the same
  // stars although the values differ.
  if (editor.text() != display) set_editor_text(editor, display);
  editor.set_selection(char_start(display, step.anchor), char_start(display, step.focus));
  if (value.get().value != step.text) {
    value->value = step.text;
    if (changed_action) {
      TextFieldChanged note;
      note.target = note.entity = changed_action->target;
      note.field = field_of(*focused, ptr(owner));
      note.value = step.text;
      commands.trigger(std::move(note));
    }
  }
  const TextSelection now{editor.anchor(), editor.focus()};
  if (selection.get() != now) selection.get_mut() = now;
}

// Sends the focused field's value to its submit target on Enter. The early returns cover the cases
// in which the key belongs to something else: an accepted suggestion, a composition or a line
// break.
void text_field_submit(KeyState keys, ecs::Res<sp::InputFocus> focus,
                       ecs::Query<ecs::Mut<EditableTextBox>, const TextValue&, const TextFieldSubmitAction&,
                                  ecs::Opt<const TextFieldSubmitPolicy&>, ecs::Opt<const TextFieldOwner&>,
                                  ecs::Opt<const TextFieldConfig&>, ecs::Opt<const AutocompleteEnter&>>
                           fields,
                       Frames frames, ecs::Commands commands) {
  if (!keys) return;
  const auto& k = **keys;
  if (!k.just_pressed(sp::KeyCode::Enter) && !k.just_pressed(sp::KeyCode::NumpadEnter)) return;
  const auto focused = focus->get();
  if (!focused) return;
  auto item = fields.get(*focused);
  if (!item) return;
  auto& [box, value, action, policy, owner, config, taken] = *item;
  // A field disabled while its request runs must not send it again; a
  // read-only field still submits.
  if (config && config->disabled) return;
  // Autocomplete leaves the frame number when it uses Enter, so the same press does not submit the
  // field as well. The mark needs no removal, as it fails to match from the next frame on.
  if (taken && frames && taken->frame == (*frames)->value) return;
  // During a composition Enter confirms the input method's text.
  if (box.get().editor.composing()) return;
  // With EnterSubmits, Shift+Enter pushes a line break and plain Enter goes on to submit. Without
  // that policy an editor that accepts newlines keeps Enter for itself, and a single-line one
  // submits.
  if (policy && *policy == TextFieldSubmitPolicy::EnterSubmits) {
    if (held(k, sp::KeyCode::ShiftLeft, sp::KeyCode::ShiftRight)) {
      box->editor.push(font::edit::Insert{"\n", true});
      return;
    }
  } else if (box.get().editor.accepts_newlines) {
    return;
  }
  TextFieldSubmitted note;
  note.target = note.entity = action.target;
  note.field = field_of(*focused, ptr(owner));
  note.value = value.value;
  commands.trigger(std::move(note));
}

// Wakes the application often enough to draw the blinking caret, and only while an editor with a
// blink period has the focus.
void redraw_caret_blink(ecs::Res<sp::InputFocus> focus, ecs::Query<const EditableTextBox&> editors,
                        ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer) {
  uint64_t half = 0;
  if (const auto focused = focus->get()) {
    if (const auto item = editors.get(*focused)) {
      const EditableTextBox& box = *item;
      // One period has a visible and a hidden half, so a blink of 1,000,000,000 ns needs a wake-up
      // every 500,000,000 ns.
      half = box.editor.caret_blink_ns / 2;
    }
  }
  const auto* wake = pacer.get().get<TextCaretPacing>();
  // With no focused editor or no blinking the entry is removed, so the caret causes no further
  // wake-ups.
  if (half == 0) {
    if (wake) pacer->remove<TextCaretPacing>();
    return;
  }
  const auto interval = event_loop_bridge::config::WaitDuration::from_nanos(half);
  if (!wake || wake->interval.secs != interval.secs || wake->interval.nanos != interval.nanos) pacer->set<TextCaretPacing>(interval);
}

// Turns the editor's visible lines into the height of the target's layout, for editors that
// changed. The base height already covers one line: base 40, line height 20 and three lines give
// 80, while an unset count or one below 1 gives 40.
void grow_native_fields(
    ecs::Query<const EditableTextBox&, const TextFieldGrowth&, ecs::Changed<EditableTextBox>> fields,
    ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>> flows) {
  fields.for_each([&](const EditableTextBox& box, const TextFieldGrowth& growth) {
    const float extra = box.editor.visible_lines ? std::max(*box.editor.visible_lines, 1.0F) - 1.0F : 0.0F;
    const FlowLength height = FlowLength::px(growth.base_height + extra * growth.line_height);
    auto flow = flows.get(growth.target);
    if (!flow) return;
    ecs::Mut<world::ui_layout::flow::UiFlow>& f = *flow;
    // Equal heights are not written, which spares the layout a change on edits that leave the line
    // count alone.
    if (f.get().height == height) return;
    f->height = height;
  });
}

}  // namespace vorla_framework::widgets::field
