// The text field's editing core on a real world editor: the committed value
// apart from the display (masking, filter, length cut, read-only refusal),
// line limits and growth, the undo history and its chords, the submit
// rules, the requests, the focus notifications, the caret's wake-ups and
// the latency records that inputs and edits leave.

#include "vorla_framework/widgets/field/field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "field_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/widgets/field/plugin.hpp"
#include "vorla_framework/widgets/field/system.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/editor/render.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text_input.hpp"

namespace vorla_framework::widgets::field {
namespace {

using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// ----------------------------------------------------------- pure helpers

TEST(FieldUndoHistory, RunsCoalesceAndTheListIsBounded) {
  UndoHistory h;
  h.current = UndoSnapshot{"", 0, 0};
  h.record({"a", 1, 1});
  h.record({"ab", 2, 2});
  h.record({"ab", 0, 0});  // selection only: no step, the next edit starts one
  h.record({"xab", 1, 1});
  h.record({"xa", 1, 1});  // deletion: a step of its own
  ASSERT_EQ(h.undo.size(), 3U);
  EXPECT_EQ(h.undo[0].text, "");
  EXPECT_EQ(h.undo[1], (UndoSnapshot{"ab", 0, 0}));
  EXPECT_EQ(h.undo[2].text, "xab");
  EXPECT_EQ(h.undo_step()->text, "xab");
  h.record({"xab", 3, 3});  // a caret move after undo keeps redo
  EXPECT_EQ(h.redo.size(), 1U);
  h.record({"xabc", 4, 4});  // a text change clears it
  EXPECT_TRUE(h.redo.empty());
  EXPECT_FALSE(UndoHistory{}.undo_step());
  EXPECT_FALSE(UndoHistory{}.redo_step());

  // 130 edits alternating insert and delete, every state distinct.
  UndoHistory alt;
  std::vector<std::string> states{""};
  std::string t;
  for (int i = 0; i < 130; ++i) {
    if (i % 2 == 0) t += std::string(2, static_cast<char>('a' + (i / 2) % 26));
    else t.pop_back();
    alt.record({t, 0, 0});
    states.push_back(t);
  }
  EXPECT_EQ(alt.undo.size(), UndoHistory::LIMIT);
  EXPECT_EQ(alt.undo.front().text, states[2]);  // the two oldest states are gone
  size_t total = alt.undo.size() + alt.redo.size();
  while (alt.undo_step()) EXPECT_EQ(alt.undo.size() + alt.redo.size(), total);
}

TEST(FieldText, MasksCountsCutsAndLines) {
  EXPECT_EQ(mask("héllo"), "*****");
  EXPECT_EQ(char_count("héllo"), 5U);
  EXPECT_EQ(cut_chars("héllo", 2), "hé");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(line_count(""), 1U);
  EXPECT_EQ(line_count("a\nb\nc\nd\ne"), 5U);
}

TEST(FieldText, ObscuredEditsArePlacedAtTheCaret) {
  struct Row {
    const char* value;
    const char* shown;
    uint32_t caret;
    const char* want;
    size_t want_caret;
  };
  const Row rows[] = {
      {"abcd", "**X**", 3, "abXcd", 3},  // typed after the second of four
      {"abcd", "X****", 1, "Xabcd", 1},
      {"abcd", "****X", 5, "abcdX", 5},
      {"abcd", "***", 0, "bcd", 0},    // Backspace after the first
      {"abcd", "***", 1, "acd", 1},    // Delete after the first
      {"abcd", "*Y**", 2, "aYcd", 2},  // a selection of one replaced
      {"", "é", 2, "é", 1},
  };
  for (const Row& r : rows) {
    const ObscuredEdit e = unmask_edit(r.value, r.shown, r.caret);
    EXPECT_EQ(e.value, r.want) << r.shown;
    EXPECT_EQ(e.caret, r.want_caret) << r.shown;
  }
}

// ------------------------------------------------------------ a live field

using testing::FieldApp;
using testing::FieldSetup;

TEST(FieldEditing, TypingDeletingAndUndoSteps) {
  FieldApp s;
  const ecs::Entity f = s.field({"hi", {}});
  s.focus(f);
  s.type("abc");
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  s.type("d");
  EXPECT_EQ(s.value(f), "hiabd");
  EXPECT_EQ(s.get<UndoHistory>(f).undo.size(), 3U);
  const auto ctrl = sp::KeyCode::ControlLeft;
  s.chord({ctrl}, sp::KeyCode::KeyZ, "z");
  EXPECT_EQ(s.value(f), "hiab");
  s.chord({ctrl}, sp::KeyCode::KeyZ, "z");
  EXPECT_EQ(s.value(f), "hiabc");
  s.chord({ctrl}, sp::KeyCode::KeyZ, "z");
  EXPECT_EQ(s.value(f), "hi");
  // The first step restores the caret where it was: at the end, not at 0.
  EXPECT_EQ(s.editor(f).focus(), 2U);
  EXPECT_EQ(s.get<TextSelection>(f), (TextSelection{2, 2}));
  s.chord({ctrl, sp::KeyCode::AltLeft}, sp::KeyCode::KeyZ, "z");  // exact modifiers only
  s.chord({ctrl, sp::KeyCode::ShiftLeft}, sp::KeyCode::KeyY, "y");
  EXPECT_EQ(s.value(f), "hi");
  s.chord({ctrl, sp::KeyCode::ShiftLeft}, sp::KeyCode::KeyZ, "z");
  EXPECT_EQ(s.value(f), "hiabc");
  s.chord({ctrl}, sp::KeyCode::KeyY, "y");
  EXPECT_EQ(s.value(f), "hiab");
  EXPECT_EQ(s.editor(f).text(), "hiab");
  EXPECT_EQ(s.log().seen.back(), "changed hiab");
}

// Ctrl+A whose presses and releases all arrive in one update still selects
// everything: the next text replaces the field's.
TEST(FieldEditing, ASelectAllDeliveredInOneUpdateSelects) {
  FieldApp s;
  const ecs::Entity f = s.field({"relay.example", {}});
  s.focus(f);
  s.chord({sp::KeyCode::ControlLeft}, sp::KeyCode::KeyA, "a", true);
  s.type("x");
  EXPECT_EQ(s.value(f), "x");
}

// Undo and redo chords whose keys all arrive in one update keep the
// modifiers held at the letter.
TEST(FieldEditing, UndoAndRedoDeliveredInOneUpdateKeepTheirModifiers) {
  FieldApp s;
  const ecs::Entity f = s.field({"hi", {}});
  s.focus(f);
  s.type("ab");
  ASSERT_EQ(s.value(f), "hiab");
  const auto ctrl = sp::KeyCode::ControlLeft;
  const auto shift = sp::KeyCode::ShiftLeft;
  struct Row {
    std::vector<sp::KeyCode> modifiers;
    sp::KeyCode key;
    const char* letter;
    const char* value;
  };
  const Row rows[] = {
      {{ctrl}, sp::KeyCode::KeyZ, "z", "hi"},
      {{ctrl, shift}, sp::KeyCode::KeyZ, "z", "hiab"},
      {{ctrl}, sp::KeyCode::KeyZ, "z", "hi"},
      {{ctrl}, sp::KeyCode::KeyY, "y", "hiab"},
  };
  for (const Row& row : rows) {
    s.chord(row.modifiers, row.key, row.letter, true);
    EXPECT_EQ(s.value(f), row.value) << (row.modifiers.size() == 2 ? "Ctrl+Shift+" : "Ctrl+") << row.letter;
  }
}

TEST(FieldEditing, ObscuredFilteredAndCutEdits) {
  struct Row {
    const char* name;
    FieldSetup look;
    std::function<void(FieldApp&, ecs::Entity)> script;
    std::string value, shown;
    uint32_t caret;
  };
  TextFieldConfig obscured;
  obscured.obscured = true;
  TextFieldConfig cut;
  cut.max_length = 3;
  cut.filter = std::make_shared<const std::function<std::string(const std::string&)>>([](const std::string& t) {
    std::string out;
    for (char c : t)
      if (c < '0' || c > '9') out += c;
    return out;
  });
  const Row rows[] = {
      {"obscured insert after the second mask character", {"abcd", obscured},
       [](FieldApp& s, ecs::Entity f) {
         s.get_editable(f).set_selection(2, 2);
         s.type("X");
       },
       "abXcd", "*****", 3},
      {"a composition keeps the obscured value", {"abcd", obscured},
       [](FieldApp& s, ecs::Entity f) {
         (void)f;
         s.world().resource<ecs::Messages<sp::Ime>>().write(sp::Ime{sp::Ime::Kind::Preedit, s.window, "か", {}});
         s.update();
       },
       "abcd", "****", 4},
      {"filter before the length cut", {"", cut},
       [](FieldApp& s, ecs::Entity) { s.world().resource<ecs::Messages<sp::Ime>>().write(
                                          sp::Ime{sp::Ime::Kind::Commit, s.window, "a1b2c3d", {}});
                                      s.update(); },
       "abc", "abc", 3},
  };
  for (const Row& r : rows) {
    FieldApp s;
    const ecs::Entity f = s.field(r.look);
    s.focus(f);
    r.script(s, f);
    EXPECT_EQ(s.value(f), r.value) << r.name;
    EXPECT_EQ(s.editor(f).text(), r.shown) << r.name;
    EXPECT_EQ(s.editor(f).focus(), r.caret) << r.name;
  }
}

TEST(FieldEditing, LineLimitsSetTheVisibleLinesAndGrowTheSurface) {
  FieldApp s;
  TextFieldConfig limits;
  limits.line_limits = LineLimits{1, 4};
  const ecs::Entity f = s.field({"", limits, true});
  const ecs::Entity target = s.world().spawn(UiFlow::row());
  s.world().insert(f, TextFieldGrowth{target, 40.0F, 20.0F});
  s.focus(f);
  s.world().resource<ecs::Messages<sp::Ime>>().write(sp::Ime{sp::Ime::Kind::Commit, s.window, "a\nb\nc", {}});
  s.update();
  EXPECT_EQ(s.editor(f).visible_lines, std::optional<float>(3.0F));
  s.update();
  EXPECT_EQ(s.get<UiFlow>(target).height, FlowLength::px(80.0F));
  s.world().resource<ecs::Messages<sp::Ime>>().write(sp::Ime{sp::Ime::Kind::Commit, s.window, "\nd\ne", {}});
  s.update();
  EXPECT_EQ(s.editor(f).visible_lines, std::optional<float>(4.0F));
  s.get_editable(f).push(font::edit::SelectAll{});
  s.named(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  EXPECT_EQ(s.value(f), "");
  EXPECT_EQ(s.editor(f).visible_lines, std::optional<float>(1.0F));
  s.update();
  EXPECT_EQ(s.get<UiFlow>(target).height, FlowLength::px(40.0F));
}

TEST(FieldEditing, AReadOnlyFieldPutsItsEditorBackAndRefusesUndo) {
  FieldApp s;
  TextFieldConfig ro;
  ro.read_only = true;
  const ecs::Entity f = s.field({"keep", ro});
  s.focus(f);
  s.get_editable(f).mode = font::EditMode::Editable;  // an edit reaching the editor anyway
  s.get_editable(f).push(font::edit::Insert{"x"});
  s.update();
  EXPECT_EQ(s.editor(f).text(), "keep");
  EXPECT_EQ(s.editor(f).focus(), 4U);
  EXPECT_EQ(s.value(f), "keep");
  s.chord({sp::KeyCode::ControlLeft}, sp::KeyCode::KeyZ, "z");
  EXPECT_EQ(s.value(f), "keep");
  EXPECT_TRUE(s.log().seen.empty() || s.log().seen.back().rfind("changed", 0) != 0);
}

TEST(FieldSubmit, EnterRules) {
  struct Row {
    const char* name;
    FieldSetup look;
    bool shift;
    bool composing;
    bool submits;
    std::string text_after;
    bool select_all = false;
  };
  TextFieldConfig disabled;
  disabled.disabled = true;
  TextFieldConfig ro;
  ro.read_only = true;
  const Row rows[] = {
      {"single line", {"v", {}}, false, false, true, "v"},
      {"disabled: a pending request is not sent again", {"v", disabled}, false, false, false, "v"},
      {"read-only still submits", {"v", ro}, false, false, true, "v"},
      {"multi-line standard takes the line break", {"v", {}, true}, false, false, false, "v\n"},
      {"multi-line enter-submits", {"v", {}, true, TextFieldSubmitPolicy::EnterSubmits}, false, false, true, "v"},
      {"enter-submits with shift breaks the line", {"v", {}, true, TextFieldSubmitPolicy::EnterSubmits}, true,
       false, false, "v\n"},
      {"composing confirms the composition", {"v", {}}, false, true, false, "v"},
      {"a selection stays when Enter submits", {"v", {}}, false, false, true, "v", true},
  };
  for (const Row& r : rows) {
    FieldApp s;
    const ecs::Entity f = s.field(r.look);
    s.focus(f);
    if (r.composing) {
      s.get_editable(f).push(font::edit::Preedit{"か"});
      s.update();
    }
    if (r.select_all) s.chord({sp::KeyCode::ControlLeft}, sp::KeyCode::KeyA, "a");
    sp::KeyboardInput shift;
    shift.key_code = sp::KeyCode::ShiftLeft;
    shift.logical_key = sp::Key(sp::NamedKey::Shift);
    if (r.shift) s.send(shift);
    s.named(sp::NamedKey::Enter, sp::KeyCode::Enter);
    s.update();
    const bool submitted = std::find(s.log().seen.begin(), s.log().seen.end(), "submitted v") != s.log().seen.end();
    EXPECT_EQ(submitted, r.submits) << r.name;
    EXPECT_EQ(s.editor(f).text(), r.text_after) << r.name;
  }
}

// What the field's value was when an Escape reached the focused field.
struct ValueAtEscape {
  std::vector<std::string> seen;
};
void note_value_at_escape(ecs::On<sp::FocusedInput<sp::KeyboardInput>> e, ecs::Query<const TextValue&> values,
                          ecs::ResMut<ValueAtEscape> out) {
  if (e->input.logical_key.named() != sp::NamedKey::Escape || e->input.state != sp::ButtonState::Pressed) return;
  if (auto v = values.get(e.entity())) out->seen.push_back(v->value);
}

// Keys that reach the app in one update (a loaded machine, a quick typist)
// land one by one: a later key of the update and the submit read the typed
// text, not the text the update started with. Before, the letters waited for
// the post-update pass, so Tab and Space on a button right after typing a
// call code sent the code without its last letters.
TEST(FieldSubmit, KeysOfOneUpdateSeeTheLettersBeforeThem) {
  FieldApp s;
  s.app.init_resource<ValueAtEscape>();
  s.app.add_observer<&note_value_at_escape>();
  const ecs::Entity f = s.field({"v", {}});
  s.focus(f);
  auto key = [&](sp::NamedKey named, sp::KeyCode code) {
    sp::KeyboardInput k;
    k.logical_key = sp::Key(named);
    k.key_code = code;
    s.send(k);
  };
  for (const char ch : std::string("ab")) {
    sp::KeyboardInput k;
    k.logical_key = sp::Key::character(std::string(1, ch));
    k.text = std::string(1, ch);
    s.send(k);
  }
  key(sp::NamedKey::Escape, sp::KeyCode::Escape);
  key(sp::NamedKey::Backspace, sp::KeyCode::Backspace);
  key(sp::NamedKey::Enter, sp::KeyCode::Enter);
  s.update();
  EXPECT_EQ(s.world().resource<ValueAtEscape>().seen, (std::vector<std::string>{"vab"}));
  EXPECT_EQ(s.value(f), "va");
  EXPECT_NE(std::find(s.log().seen.begin(), s.log().seen.end(), "submitted va"), s.log().seen.end());
}

TEST(FieldRequests, EditFocusAndBlur) {
  FieldApp s;
  const ecs::Entity f = s.field({"one", {}});
  auto edit = [&](ecs::Entity at, std::string v) {
    EditTextField e;
    e.target = e.entity = at;
    e.value = std::move(v);
    s.world().trigger(e);
    s.update();
  };
  edit(f, "one");  // the same value: nothing
  edit(f, "two!");
  EXPECT_EQ(s.value(f), "two!");
  EXPECT_EQ(s.editor(f).text(), "two!");
  EXPECT_EQ(s.get<TextSelection>(f), (TextSelection{4, 4}));
  // A root forwards to its editor once.
  const ecs::Entity root = s.world().spawn(TextFieldParts{f, f});
  edit(root, "three");
  EXPECT_EQ(s.value(f), "three");
  EXPECT_TRUE(std::none_of(s.log().seen.begin(), s.log().seen.end(),
                           [](const std::string& l) { return l.rfind("changed", 0) == 0; }));

  auto request = [&](ecs::Entity at) {
    RequestTextFocus r;
    r.target = r.entity = at;
    s.world().trigger(r);
    s.update();
  };
  s.edit<TextFieldEnabled>(f).enabled = false;
  s.update();
  request(root);
  EXPECT_FALSE(s.world().resource<sp::InputFocus>().get());
  s.edit<TextFieldEnabled>(f).enabled = true;
  s.edit<TextFieldReadOnly>(f).read_only = true;
  s.update();
  request(root);
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), f);
  BlurTextField b;
  b.target = b.entity = root;
  s.world().trigger(b);
  s.update();
  EXPECT_FALSE(s.world().resource<sp::InputFocus>().get());
}

// What the latency probe holds for the field after one script, with the
// probe switched on. A field built by the view shows an edit through its
// refresh, so its record gets no applied mark; any other editor's text
// takes the edit at once and its record is marked applied.
TEST(FieldLatency, InputsAndEditsThatRecordAndMark) {
  using world::editor::InputLatencyDiagnostics;
  struct Row {
    const char* name;
    bool native;
    TextFieldConfig config;
    std::function<void(FieldApp&, ecs::Entity)> script;
    std::optional<uint32_t> inputs;  // none: no record
    bool committed, applied;
  };
  auto ime = [](FieldApp& s, sp::Ime::Kind kind, std::string text) {
    s.world().resource<ecs::Messages<sp::Ime>>().write(sp::Ime{kind, s.window, std::move(text), {}});
  };
  auto edit = [](FieldApp& s, ecs::Entity f, std::string v) {
    EditTextField e;
    e.target = e.entity = f;
    e.value = std::move(v);
    s.world().trigger(e);
    s.update();
  };
  auto record = [](FieldApp& s, ecs::Entity f) {
    s.world().resource<InputLatencyDiagnostics>().record_input(f, s.world().resource<sp::FrameCount>().value);
  };
  TextFieldConfig ro;
  ro.read_only = true;
  const Row rows[] = {
      {"a key press, on a view field", true, {}, [](FieldApp& s, ecs::Entity) { s.type("a"); }, 1, true, false},
      {"a key press, on another editor", false, {}, [](FieldApp& s, ecs::Entity) { s.type("a"); }, 1, true, true},
      {"a key release", true, {},
       [](FieldApp& s, ecs::Entity) {
         sp::KeyboardInput k;
         k.logical_key = sp::Key::character("a");
         k.state = sp::ButtonState::Released;
         s.send(k);
         s.update();
       },
       std::nullopt, false, false},
      {"a key press while an entity without editable text has the focus", true, {},
       [](FieldApp& s, ecs::Entity) {
         s.focus(s.sink);
         s.type("a");
       },
       std::nullopt, false, false},
      {"a key press on a read-only field, which refuses it", true, ro,
       [](FieldApp& s, ecs::Entity) { s.type("a"); }, 1, false, false},
      {"a pre-edit and a commit in one update", true, {},
       [&](FieldApp& s, ecs::Entity) {
         ime(s, sp::Ime::Kind::Preedit, "k");
         ime(s, sp::Ime::Kind::Commit, "k");
         s.update();
       },
       2, true, false},
      {"the input method turned on and off", true, {},
       [&](FieldApp& s, ecs::Entity) {
         ime(s, sp::Ime::Kind::Enabled, "");
         ime(s, sp::Ime::Kind::Disabled, "");
         s.update();
       },
       std::nullopt, false, false},
      {"input-method text with no editable focus is dropped, not kept for the next focus", true, {},
       [&](FieldApp& s, ecs::Entity f) {
         s.focus(s.sink);
         ime(s, sp::Ime::Kind::Commit, "k");
         s.update();
         s.focus(f);
       },
       std::nullopt, false, false},
      {"a programmatic edit without a record", false, {}, [&](FieldApp& s, ecs::Entity f) { edit(s, f, "new"); },
       std::nullopt, false, false},
      {"a programmatic edit of another editor marks its record applied", false, {},
       [&](FieldApp& s, ecs::Entity f) {
         record(s, f);
         edit(s, f, "new");
       },
       1, false, true},
      {"a programmatic edit of a view field leaves its record unmarked", true, {},
       [&](FieldApp& s, ecs::Entity f) {
         record(s, f);
         edit(s, f, "new");
       },
       1, false, false},
  };
  for (const Row& r : rows) {
    FieldApp s;
    s.world().resource<InputLatencyDiagnostics>().enabled = true;
    const ecs::Entity f = s.field({"v", r.config});
    if (!r.native) s.world().remove<NativeField>(f);
    s.focus(f);
    r.script(s, f);
    const auto& pending = s.world().resource<InputLatencyDiagnostics>().pending;
    const auto it = pending.find(f);
    if (!r.inputs) {
      EXPECT_TRUE(pending.empty()) << r.name;
      continue;
    }
    if (it == pending.end()) {
      ADD_FAILURE() << "no record: " << r.name;
      continue;
    }
    EXPECT_EQ(pending.size(), 1U) << r.name;
    EXPECT_EQ(it->second.sequence, 1U) << r.name;
    EXPECT_EQ(it->second.inputs, *r.inputs) << r.name;
    EXPECT_EQ(it->second.committed_frame.has_value(), r.committed) << r.name;
    EXPECT_EQ(it->second.projected_frame.has_value(), r.applied) << r.name;
    if (r.committed && r.applied) {
      EXPECT_EQ(it->second.projected_frame, it->second.committed_frame) << r.name;
    }
  }
}

TEST(FieldProjection, FocusMovesNotifyOnceAndTheCaretPacesOnlyWhileFocused) {
  FieldApp s;
  const ecs::Entity a = s.field({"a", {}});
  const ecs::Entity b = s.field({"b", {}});
  using event_loop_bridge::config::ReactiveUpdatePacer;
  EXPECT_FALSE(s.world().resource<ReactiveUpdatePacer>().contains<TextCaretPacing>());
  s.focus(a);
  const auto* wake = s.world().resource<ReactiveUpdatePacer>().get<TextCaretPacing>();
  ASSERT_TRUE(wake);
  EXPECT_EQ(wake->interval.secs * 1'000'000'000ULL + wake->interval.nanos, 500'000'000ULL);
  s.log().seen.clear();
  s.focus(b);
  s.update();
  EXPECT_EQ(s.log().seen, (std::vector<std::string>{"blurred " + std::to_string(a.index),
                                                    "focused " + std::to_string(b.index)}));
  EXPECT_EQ(s.get<UndoHistory>(b).last_kind, change_kind::NONE);
  s.world().resource<sp::InputFocus>().clear();
  s.update();
  EXPECT_FALSE(s.world().resource<ReactiveUpdatePacer>().contains<TextCaretPacing>());
}

TEST(FieldProjection, RefreshWritesOnlyDifferencesAndMasksTheAccessibleValue) {
  FieldApp s;
  TextFieldConfig obscured;
  obscured.obscured = true;
  const ecs::Entity f = s.field({"pin1", obscured});
  const auto& node = s.get<sp::AccessibilityNode>(f);
  EXPECT_EQ(node.role, sp::Role::PasswordInput);
  EXPECT_EQ(node.value, std::optional<std::string>("****"));
  const ecs::Tick tab = s.changed_at<sp::TabIndex>(f);
  const ecs::Tick a11y = s.changed_at<sp::AccessibilityNode>(f);
  s.update();
  s.update();
  EXPECT_EQ(s.changed_at<sp::TabIndex>(f), tab);
  EXPECT_EQ(s.changed_at<sp::AccessibilityNode>(f), a11y);
  s.edit<TextFieldEnabled>(f).enabled = false;
  s.update();
  EXPECT_EQ(s.world().get<sp::TabIndex>(f), nullptr);
  EXPECT_TRUE(s.get<sp::AccessibilityNode>(f).disabled);
  EXPECT_TRUE(s.get<TextFieldConfig>(f).disabled);
  EXPECT_EQ(s.editor(f).mode, font::EditMode::Inert);
}

TEST(FieldPlugins, FinishNamesTheFirstMissingPlugin) {
  world::testing::SceneApp s;
  s.app.add_plugins(theme::ThemePlugin{}).add_plugins(FieldPlugin{});
  QUON_EXPECT_PANIC(s.update(), "FieldPlugin requires FieldInputPlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::field
