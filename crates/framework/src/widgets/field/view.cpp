/*
 * Builds a text field from its description: an editor entity that holds the state, and around it a
 * box, an input row, a content panel, a surface and a root column with label and support line.
 * Field::spawn_parts runs these steps in order, sharing a FieldSpawn, and works through queued
 * commands, so the entities take shape when the commands are applied. It leaves behind the
 * components from which the refresh and the theme projection later restyle the field. The file
 * also colours markdown in an editor's text by classing each byte, and passes a press on the
 * content panel on to the editor.
 */
#include "vorla_framework/widgets/field/view.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/widgets/field/field.hpp"
#include "vorla_framework/widgets/field/system.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/markdown/runs.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/grid/grid_node.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/clip/clip.hpp"

namespace vorla_framework::widgets::field {
namespace {

namespace rs = reactive_render::surface;
using world::panel::linear_color;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;
using C = world::node::SceneComponents;

// The logger is looked up on first use and the reference kept.
base::log::Logger& view_log() {
  static base::log::Logger& log = base::log::get("vorla_framework::widgets::field::view");
  return log;
}

// Starts from the default text style and overrides what a FieldTextStyle carries. These are the
// values style_label rewrites on a theme change, so a value added here needs its counterpart
// there.
ecs::Entity spawn_text(const std::string& text, const FieldTextStyle& style, ecs::Commands& commands) {
  return text::default_text_style(text)
      .set_family(style.family)
      .set_font_size(style.size)
      .set_line_height(style.line_height)
      .set_letter_spacing(style.letter_spacing)
      .set_weight(style.weight)
      .set_color(linear_color(style.color))
      .spawn(commands);
}

// The colour is a separate argument because the editor entry of the resolved style holds the
// hint's colour, not that of typed text. Line height and letter spacing are not passed on to the
// editor.
font::TextStyle editor_style(const FieldTextStyle& s, sp::Color color) {
  font::TextStyle t;
  t.family = s.family;
  t.font_size = s.size;
  t.weight = s.weight;
  t.color[0] = color.r;
  t.color[1] = color.g;
  t.color[2] = color.b;
  t.color[3] = color.a;
  return t;
}

}  // namespace

// Stands in when a field has no resolver, so MarkdownInput holds a callable one. It finds no
// token, and tokens therefore stay plain. One shared instance serves all fields.
MarkdownResolver resolve_nothing() {
  static const MarkdownResolver none = std::make_shared<const std::function<std::optional<std::string>(const std::string&)>>(
      [](const std::string&) { return std::optional<std::string>(); });
  return none;
}

namespace {

// The numeric order matters: overlapping stretches keep the larger value, so CODE has to stay
// above EMPHASIS and PLAIN has to stay lowest.
enum MarkdownKind : uint8_t { PLAIN = 0, EMPHASIS = 1, CODE = 2 };

// What each byte of `text` is drawn as; code wins where stretches meet.
std::vector<uint8_t> markdown_kinds(std::string_view text, const MarkdownInput& input) {
  namespace md = markdown;
  const md::MarkdownRuns runs = md::parse_markdown_runs(text);
  std::vector<uint8_t> kind(text.size(), PLAIN);
  // Marking raises a byte's kind and does not lower it, so the order of the passes below is
  // irrelevant. EMPHASIS over bytes 0 to 6 and CODE over 2 to 5 give 1 1 2 2 2 1. Ends are
  // exclusive and cut to the text's length.
  const auto mark = [&](uint64_t start, uint64_t end, uint8_t k) {
    for (uint64_t i = start; i < std::min<uint64_t>(end, kind.size()); ++i) kind[i] = std::max(kind[i], k);
  };
  for (const md::StyleRun& r : runs.styles) {
    const md::RunStyle& s = r.style;
    if (s.code) {
      mark(r.start, r.end, CODE);
    } else if (s.strong || s.emphasis || s.strikethrough || s.heading_level > 0) {
      mark(r.start, r.end, EMPHASIS);
    }
  }
  // The style runs cover the styled text; this pass adds the markers around it. Code is marked as
  // a whole, markers included, while for the others just the opening and closing markers are, as
  // the text between them may hold other styles.
  for (const md::MarkupRange& m : runs.markup) {
    if (m.code) {
      mark(m.outer_start, m.outer_end, CODE);
    } else if (m.strong || m.emphasis || m.strikethrough || m.heading_level > 0) {
      mark(m.opening_start, m.opening_end, EMPHASIS);
      mark(m.closing_start, m.closing_end, EMPHASIS);
    }
  }
  for (const md::MarkdownLink& l : runs.links) mark(l.text_start, l.text_end, EMPHASIS);
  // Images are drawn as emphasis and the content of other block kinds as code.
  for (const md::MarkdownBlock& b : runs.blocks) {
    mark(b.content_start, b.content_end, b.kind == md::BlockKind::Image ? EMPHASIS : CODE);
  }
  // A token counts only if the resolver knows its name, so an unknown one looks like ordinary
  // text. The resolved value itself is not used. The resolver runs for each token whenever the
  // text is classed, so it should be quick.
  if (input.resolver && *input.resolver) {
    for (const md::InlineToken& t : runs.tokens) {
      const std::string name(text.substr(t.name_start, t.name_end - t.name_start));
      if ((*input.resolver)(name)) mark(t.token_start, t.token_end, EMPHASIS);
    }
  }
  return kind;
}

// Calls `each(start, end, kind)` for every stretch of one kind but plain.
template <typename F>
void for_each_stretch(const std::vector<uint8_t>& kind, F&& each) {
  // Offsets are bytes and ends are exclusive. Kinds 0 1 1 2 give (1, 3, EMPHASIS) and (3, 4,
  // CODE). Neighbouring stretches of different kinds are reported apart, and an empty text reports
  // nothing.
  for (size_t i = 0; i < kind.size();) {
    size_t j = i + 1;
    while (j < kind.size() && kind[j] == kind[i]) ++j;
    if (kind[i] != PLAIN) each(static_cast<uint32_t>(i), static_cast<uint32_t>(j), kind[i]);
    i = j;
  }
}

// The ranges come out sorted and without overlap, and plain bytes are left out so they keep the
// editor's own text colour.
std::vector<world::editor::EditorColorRange> color_ranges(const std::vector<uint8_t>& kind, const MarkdownInput& input) {
  const sp::Color emphasis = linear_color(input.emphasis), code = linear_color(input.code);
  std::vector<world::editor::EditorColorRange> out;
  for_each_stretch(kind, [&](uint32_t start, uint32_t end, uint8_t k) {
    out.push_back({start, end, k == CODE ? code : emphasis});
  });
  return out;
}

// Emphasis changes the colour alone, so only code needs a range here. A changed family can change
// glyph widths, which is why these ranges lead to a new layout and the colour ranges do not.
std::vector<font::FamilyRange> code_ranges(const std::vector<uint8_t>& kind, const MarkdownInput& input) {
  std::vector<font::FamilyRange> out;
  for_each_stretch(kind, [&](uint32_t start, uint32_t end, uint8_t k) {
    if (k == CODE) out.push_back({start, end, input.code_family});
  });
  return out;
}

}  // namespace

// Gives the colours without an editor or a world, by the same rules as the projection below.
std::vector<world::editor::EditorColorRange> markdown_color_ranges(std::string_view text, const MarkdownInput& input) {
  return color_ranges(markdown_kinds(text, input), input);
}

void project_markdown_input(ecs::Res<world::text::TextFonts> fonts, MarkdownEditors editors) {
  editors.for_each([&](ecs::Mut<world::text::EditableTextBox> box, ecs::Mut<world::text::EditableTextLayout> layout,
                       const MarkdownInput& input, ecs::Mut<world::editor::EditorTextColors> colors) {
    // The text is classed again on each run for every matching editor; what is saved when nothing
    // changed is the writes and the layout.
    const std::vector<uint8_t> kind = markdown_kinds(box.get().editor.text(), input);
    std::vector<world::editor::EditorColorRange> want = color_ranges(kind, input);
    if (colors.get().ranges != want) colors.get_mut().ranges = std::move(want);
    std::vector<font::FamilyRange> code = code_ranges(kind, input);
    // Most edits outside code end here. A code stretch that merely shifts, after a letter typed
    // before it, does differ and needs the new layout.
    if (box.get().editor.families == code) return;
    // The editor laid its text out this update already: lay it out again
    // with the code stretches in their family. The box itself is left
    // unmarked, so the text services do not lay it out a third time.
    font::EditableText& editor = box.bypass_change_detection().editor;
    editor.families = std::move(code);
    const font::FontDatabase& database = *fonts->database;
    if (database.face_count() == 0) return;
    world::text::EditableTextLayout& out = layout.get_mut();
    out.layout = editor.layout(database);
    // Stored with the layout so that the two match and the layout counts as current for this text.
    out.generation = editor.generation();
  });
}

// The result keeps min at or below max, which the std::clamp calls on it require. A minimum of 3
// with a maximum of 2 gives 3 to 3; a minimum alone has no upper bound; a maximum of 0 alone gives
// 1 to 1. With neither set there are no limits.
std::optional<LineLimits> Field::line_limits() const {
  if (min_lines) {
    return LineLimits{*min_lines, max_lines ? std::max(*min_lines, *max_lines) : UINT32_MAX};
  }
  if (max_lines) return LineLimits{1, std::max<uint32_t>(*max_lines, 1)};
  return std::nullopt;
}

// Obscured input is single-line whatever else is set. Limits can make a field multi-line without
// the flag: a minimum alone does, since its upper bound is open, while a maximum of 1 does not.
bool Field::is_multi_line() const {
  if (obscured) return false;
  const auto limits = line_limits();
  return multiline || (limits && limits->max_lines >= 2);
}

// Concerns multi-line fields, where Enter would otherwise insert a line break. It also takes a
// submit action, so a field without one keeps its line breaks.
bool Field::enter_submits() const { return submit_on_enter && on_submit && is_multi_line(); }

// Filled by position, so the order has to match the members of FieldStyleOptions. The projection
// keeps this copy and resolves the style from it after the Field itself is gone.
FieldStyleOptions Field::style_options() const {
  return FieldStyleOptions{corner_radius, font_size, height, compact, plain, is_multi_line(), line_limits().has_value()};
}

// Returns 0 or less when the surface should size itself. With a base of 40, a line of 19.2 and
// limits of 2 to 3, a text of 4 lines counts as 3 and gives 40 + 2 * 19.2 = 78.4. An own height
// measures the text area, so the padding is added to it. ProjectFieldTheme repeats this
// calculation; change both together.
float Field::surface_height(const ResolvedFieldStyle& style) const {
  const float pv = style.padding_y;
  const float lh = style.line_height;
  const float b = style.base_height;
  if (height) return *height + 2.0F * pv;
  const auto limits = line_limits();
  const bool multi = is_multi_line();
  float n = multi ? 1.0F : 0.0F;
  if (limits) {
    n = static_cast<float>(std::clamp(line_count(text), limits->min_lines, limits->max_lines));
  }
  if (b > 0.0F) return b + std::max(n - 1.0F, 0.0F) * lh;
  // A multi-line field without a base height returns the base itself, which is not positive here.
  return multi ? b : 2.0F * pv + lh;
}

namespace {

// What the steps of one field's spawn share: the field and the theme, the
// derived settings and resolved style, and the editor once it is spawned.
struct FieldSpawn {
  // The references are valid during spawn_parts only. Queued commands run later, so they must copy
  // what they need instead of capturing this struct.
  const Field& field;
  const theme::Theme& theme;
  ecs::Commands& commands;
  ResolvedFieldStyle style;
  std::optional<LineLimits> limits;
  bool multi = false;
  bool submits = false;
  // The editor's text: the field's, masked when obscured.
  std::string shown;
  // Set right after spawn_editor returns; the later steps attach components to it and must not run
  // before that.
  ecs::Entity editor = ecs::Entity::PLACEHOLDER;
};

// Queued, not called, because the entity's components are themselves still waiting in the command
// queue. It has to come after their inserts, as commands are applied in order.
void queue_refresh(ecs::Commands& commands, ecs::Entity e) {
  commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField");
}

// The editor, sized for the field's lines, with its newline and caret
// settings queued for when it exists.
ecs::Entity spawn_editor(const FieldSpawn& s, sp::Assets<sp::Mesh>& meshes) {
  const Field& f = s.field;
  const font::EditMode mode =
      !f.enabled ? font::EditMode::Inert : (f.read_only ? font::EditMode::ReadOnly : font::EditMode::Editable);
  // Without limits this is the text's own line count, which is then not used further down.
  const uint32_t visible_lines =
      s.limits ? std::clamp(line_count(f.text), s.limits->min_lines, s.limits->max_lines) : line_count(f.text);
  const ThemeColor text_color = f.enabled ? s.theme.content : s.theme.muted;
  world::editor::WorldEditorBuilder editor_builder =
      world::editor::WorldEditorBuilder(s.shown)
          .set_style(editor_style(s.style.editor, linear_color(text_color)))
          .set_cursor(editor_cursor_style(s.style.editor_colors))
          .set_mode(mode)
          .set_multi_line(s.multi)
          .set_wrap(f.text_layout);
  UiFlow editor_flow = UiFlow::row();
  editor_flow.width = FlowLength::percent(1.0F);
  // An own height wins. A multi-line editor fills its box, and the minimum of 0 lets it shrink
  // below its text's height there. A single-line editor is exactly one line high, so the box can
  // centre it.
  if (f.height) {
    editor_builder = std::move(editor_builder).set_height(*f.height);
  } else if (s.multi) {
    editor_flow.height = FlowLength::percent(1.0F);
    editor_flow.min_height = FlowLength::px(0.0F);
  } else {
    editor_builder = std::move(editor_builder).set_height(s.style.line_height);
  }
  if (f.visible_width) editor_builder = std::move(editor_builder).set_visible_width(*f.visible_width);
  if (f.max_length) editor_builder = std::move(editor_builder).set_max_chars(*f.max_length);
  if (s.limits) {
    editor_builder = std::move(editor_builder).set_visible_lines(static_cast<float>(visible_lines));
  } else if (s.multi) {
    // A multi-line field without line limits shows as many lines as its
    // box holds, not the editor's single default line.
    editor_builder = std::move(editor_builder).clear_visible_lines();
  }
  const ecs::Entity editor = world::editor::spawn_world_editor(std::move(editor_builder), s.commands, meshes,
                                                               world::editor::EditorStandalone{editor_flow});

  // Where Enter submits, the editor must not take it as a line break as well.
  const bool newlines = s.multi && !s.submits;
  const float caret_factor = s.style.caret_factor;
  s.commands.queue(
      [editor, newlines, caret_factor](ecs::World& w) {
        // The editor may have been despawned between queueing and applying, in which case there is
        // nothing to configure.
        if (!w.contains(editor) || !w.get<world::text::EditableTextBox>(editor)) return;
        auto box = w.get_mut<world::text::EditableTextBox>(editor);
        if (box.get().editor.accepts_newlines != newlines) box.get_mut().editor.accepts_newlines = newlines;
        if (box.get().editor.caret_width_factor != caret_factor) box.get_mut().editor.caret_width_factor = caret_factor;
      },
      "configure field editor");
  return editor;
}

// The field's state on the editor: value, selection, configuration, undo
// history, enabled and read-only flags, and the actions it fires.
void insert_field_state(const FieldSpawn& s) {
  const Field& f = s.field;
  TextFieldConfig config;
  config.max_length = f.max_length;
  config.line_limits = s.limits;
  config.filter = f.filter;
  config.obscured = f.obscured;
  config.read_only = f.read_only;
  config.disabled = !f.enabled;
  // Measured on the shown text, because that is what the editor holds; for an obscured field the
  // mask may differ in length from the real text.
  const auto end = static_cast<uint32_t>(s.shown.size());
  UndoHistory history;
  // The first snapshot carries the caret where the editor puts it: the end.
  history.current = UndoSnapshot{f.text, end, end};
  // The error and flag components are inserted even when they hold nothing special, so later code
  // can change them in place and the change is noticed. The value is the real text, also for an
  // obscured field.
  s.commands.entity(s.editor).insert(NativeField{}, RetainedTextField{}, TextValue{f.text}, TextSelection{end, end},
                                     f.input_hints, std::move(config), TextFieldError{f.error},
                                     TextFieldEnabled{f.enabled}, TextFieldReadOnly{f.read_only},
                                     TextFieldFocusState{}, std::move(history));
  // The policy goes in together with the action, so a field without a submit action has neither.
  // Standard covers single-line fields too, since enter_submits is false for them.
  if (f.on_submit) {
    s.commands.entity(s.editor).insert(
        TextFieldSubmitAction{*f.on_submit},
        s.submits ? TextFieldSubmitPolicy::EnterSubmits : TextFieldSubmitPolicy::Standard);
  }
  if (f.on_change) s.commands.entity(s.editor).insert(TextFieldChangedAction{*f.on_change});
  if (f.on_focus) s.commands.entity(s.editor).insert(TextFieldFocusAction{*f.on_focus});
  if (f.on_blur) s.commands.entity(s.editor).insert(TextFieldBlurAction{*f.on_blur});
}

// The refresh updates an existing node but does not create one, so a field without this step would
// stay unknown to assistive technology. The role and the masked value follow the same rules as
// there.
void insert_accessibility_node(const FieldSpawn& s) {
  const Field& f = s.field;
  sp::AccessibilityNode node;
  node.role = f.obscured ? sp::Role::PasswordInput : s.multi ? sp::Role::MultilineTextInput : sp::Role::TextInput;
  // The visible label serves as the accessible one unless a separate text is given; both may be
  // unset.
  node.label = f.accessible_label ? f.accessible_label : f.label;
  node.value = s.shown;
  node.read_only = f.read_only;
  node.disabled = !f.enabled;
  s.commands.entity(s.editor).insert(std::move(node));
}

// The markdown projection's input, never on an obscured field.
void insert_markdown(const FieldSpawn& s) {
  const Field& f = s.field;
  // An obscured field gets a warning and no MarkdownInput, so the markdown projection does not
  // pick it up.
  if (f.markdown && f.obscured) {
    view_log().warn("field: markdown projection is disabled for obscured input");
  } else if (f.markdown) {
    const theme::Theme& theme = s.theme;
    // Colours fall back to the content colour and the code family to the field's own, so a theme
    // without markdown tokens draws the text uniformly. EditorTextColors starts empty and is
    // filled by project_markdown_input, which needs both components.
    s.commands.entity(s.editor).insert(
        MarkdownInput{theme.field.markdown_emphasis.value_or(theme.content),
                      theme.field.markdown_code.value_or(theme.content),
                      theme.field.code_family.value_or(s.style.family),
                      f.markdown_resolver ? f.markdown_resolver : resolve_nothing()},
        world::editor::EditorTextColors{});
  }
}

// The bare form: the editor alone, hidden and out of layout, its own root
// and surface.
FieldParts finish_bare(const FieldSpawn& s) {
  // Without a NativeFieldVisual the refresh leaves the editor unpickable and skips the visual
  // projection, but it still keeps mode, tab stop, accessibility node and focus notes up to date.
  const Field& f = s.field;
  const ecs::Entity editor = s.editor;
  // Done by a command because the editor's UiFlow does not exist until the spawn has been applied.
  s.commands.queue(
      [editor](ecs::World& w) {
        if (!w.contains(editor) || !w.get<UiFlow>(editor)) return;
        w.get_mut<UiFlow>(editor).get_mut().display = FlowDisplay::None;
      },
      "take field editor out of layout");
  s.commands.entity(editor).insert(
      TextFieldOwner{editor}, sp::Visibility::hidden(),
      TextFieldParts{editor, editor, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  if (f.themed) {
    // The 2 is the bare root mode: ProjectFieldTheme stops early on it, after the editor's own
    // styling.
    s.commands.entity(editor).insert(ThemedNativeField{editor, {}, {}, {}, {}, {}, {}, 2, f.style_options()});
  }
  queue_refresh(s.commands, editor);
  if (f.autofocus && f.enabled) s.commands.entity(editor).insert(sp::AutoFocus{});
  return FieldParts{editor, editor, editor, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The hint over the editor, shown while the field is empty.
std::optional<ecs::Entity> spawn_hint(const FieldSpawn& s) {
  const Field& f = s.field;
  if (!f.hint) return std::nullopt;
  const ecs::Entity hint = spawn_text(*f.hint, s.style.editor, s.commands);
  // Not pickable, so a press on the hint reaches what lies below it. The visibility is set at once
  // by the rule the refresh uses, so hint and text do not overlap at first.
  s.commands.entity(hint).insert(TextFieldHint{}, sp::Pickable{false, false},
                                 f.text.empty() ? sp::Visibility::inherited() : sp::Visibility::hidden());
  return hint;
}

// The field box: one cell holding the editor and, over it, the hint.
ecs::Entity spawn_field_box(const FieldSpawn& s, std::optional<ecs::Entity> hint) {
  world::grid::GridNode box;
  box.flow.display = FlowDisplay::Grid;
  box.flow.columns = {FlowLength::fr(1.0F)};
  box.flow.rows = {FlowLength::fr(1.0F)};
  // Growing takes the width the row has left, and the minimum of 0 lets the box become narrower
  // than its text instead of pushing the suffix out.
  box.flow.grow = 1.0F;
  box.flow.min_width = FlowLength::px(0.0F);
  // Editor and hint are given the same cell, so they overlap instead of lining up. The editor
  // stretches when multi-line, to fill the box's height, and is centred otherwise.
  box.children.push_back(s.editor);
  (void)world::grid::GridItem{s.editor, 1, 1, 1, 1,
                              static_cast<uint8_t>(s.multi ? FlowAlign::Stretch : FlowAlign::Center), 255}
      .spawn(s.commands);
  if (hint) {
    box.children.push_back(*hint);
    (void)world::grid::GridItem{*hint, 1, 1, 1, 1, static_cast<uint8_t>(FlowAlign::Center), 255}.spawn(s.commands);
  }
  const ecs::Entity box_entity = world::grid::spawn_grid_node(std::move(box), s.commands);
  // Text longer than the box (a long hash, say) stops at the box's edge.
  s.commands.entity(box_entity).insert(world::ui_layout::clip::UiClipRect{});
  return box_entity;
}

// The two texts are handed back so the theme projection can restyle them. They are empty when the
// field has no prefix or suffix.
struct InputRow {
  ecs::Entity row;
  std::optional<ecs::Entity> prefix, suffix;
};

// The input row: leading element, prefix, the field box, suffix, trailing
// element.
InputRow spawn_input_row(const FieldSpawn& s, ecs::Entity box) {
  const Field& f = s.field;
  world::flow::FlowBuilder row = world::flow::new_row().set_gap(6.0F);
  row.flow.align_items = FlowAlign::Center;
  // Leading and trailing elements are entities supplied with the field: they are placed but not
  // styled here, nor recorded for later theme changes.
  if (f.leading) row = std::move(row).push_child(*f.leading);
  std::optional<ecs::Entity> prefix, suffix;
  if (f.prefix) {
    prefix = spawn_text(*f.prefix, s.style.prefix, s.commands);
    row = std::move(row).push_child(*prefix);
  }
  row = std::move(row).push_child(box);
  if (f.suffix) {
    suffix = spawn_text(*f.suffix, s.style.suffix, s.commands);
    row = std::move(row).push_child(*suffix);
  }
  if (f.trailing) row = std::move(row).push_child(*f.trailing);
  row.flow.width = FlowLength::percent(1.0F);
  return InputRow{world::flow::spawn_flow_node<C>(std::move(row), s.commands), prefix, suffix};
}

// The content panel around the input row: a press anywhere on it focuses
// the editor. `h` is the surface's fixed height (0 or less: none).
ecs::Entity spawn_content_panel(const FieldSpawn& s, ecs::Entity row, float h) {
  // Pickable only while the field is enabled; the refresh keeps this flag in step afterwards.
  world::panel::NativePanel content = world::panel::new_panel()
                                          .set_axis_padding(s.style.padding_x, s.style.padding_y)
                                          .set_width_fraction(1.0F)
                                          .set_pickable(s.field.enabled)
                                          .set_child(row);
  content.flow.align_items = FlowAlign::Center;
  // Filling a surface that sizes itself would leave the percentage without a definite height to
  // refer to.
  if (h > 0.0F) content.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity content_entity = std::move(content).spawn(s.commands);
  // This link is what focus_native_field looks up to find the editor behind the press.
  s.commands.entity(content_entity).insert(NativeFieldTarget{s.editor});
  return content_entity;
}

// The surface around the content panel; the refresh queued at the end
// decorates it for the field's state. A field with line limits and no
// fixed height grows its surface with its lines.
ecs::Entity spawn_surface(const FieldSpawn& s, ecs::Entity content, float h) {
  world::panel::NativePanel surface = world::panel::new_panel()
                                          .set_corner_smoothing(s.theme.corner_smoothing)
                                          .set_corner_radius(s.style.corner_radius)
                                          .set_width_fraction(1.0F)
                                          .set_child(content);
  // A plain field has no container colour and so starts without a fill.
  if (s.style.container) surface.surface.fills = {rs::paint::Solid{interaction::to_linear(*s.style.container)}};
  if (h > 0.0F) surface = std::move(surface).set_height(h);
  const ecs::Entity surface_entity = std::move(surface).spawn(s.commands);

  // Growth needs a starting height, so a surface that sizes itself gets none, and an own height
  // rules it out. ProjectFieldTheme applies the same condition and may add or remove the component
  // when the theme changes.
  if (s.limits && h > 0.0F && !s.field.height) {
    s.commands.entity(s.editor).insert(TextFieldGrowth{surface_entity, s.style.base_height, s.style.line_height});
  }
  return surface_entity;
}

std::optional<ecs::Entity> spawn_label(const FieldSpawn& s) {
  if (!s.field.label) return std::nullopt;
  const ecs::Entity label = spawn_text(*s.field.label, s.style.label, s.commands);
  s.commands.entity(label).insert(TextFieldLabel{});
  return label;
}

// `row` goes into the root column, while `text` and `counter` are kept for the refresh, which
// rewrites both. All three are empty when there is no line.
struct SupportLine {
  std::optional<ecs::Entity> row, text, counter;
};

// The line below the surface: the error or the supporting text, and the
// character counter at its end; none when the field has neither.
SupportLine spawn_support_line(const FieldSpawn& s) {
  const Field& f = s.field;
  // An explicit setting wins; otherwise the counter appears when there is a maximum length.
  const bool show_counter = f.counter.value_or(f.max_length.has_value());
  if (!f.error && !f.support && !show_counter) return {};
  SupportLine line;
  FieldTextStyle line_style = s.style.support;
  line_style.color = f.error ? s.theme.error : s.theme.muted;
  // The text is spawned even if it is empty: beside a lone counter it holds the start of the row,
  // so that the spacing below pushes the counter to the end. An error takes the place of the
  // support text.
  line.text = spawn_text(f.error ? *f.error : f.support.value_or(""), line_style, s.commands);
  s.commands.entity(*line.text).insert(TextFieldSupportLine{});
  world::flow::FlowBuilder support_flow = world::flow::new_row().push_child(*line.text);
  if (show_counter) {
    const size_t chars = char_count(f.text);
    // With a maximum of 10 and three characters this reads "3/10", without one "3". The refresh
    // builds the same string, so the text does not change form at the first edit.
    const std::string count =
        f.max_length ? std::to_string(chars) + "/" + std::to_string(*f.max_length) : std::to_string(chars);
    line.counter = spawn_text(count, s.style.counter, s.commands);
    s.commands.entity(*line.counter).insert(TextFieldCounter{});
    support_flow.flow.justify_content = world::ui_layout::flow::FlowJustify::SpaceBetween;
    support_flow = std::move(support_flow).push_child(*line.counter);
  }
  support_flow.flow.width = FlowLength::percent(1.0F);
  line.row = world::flow::spawn_flow_node<C>(std::move(support_flow), s.commands);
  return line;
}

struct RootColumn {
  ecs::Entity root;
  // A single-line field without a support line keeps the surface's height.
  bool fixed_height = false;
};

// The root column: label, surface, support line.
RootColumn spawn_root_column(const FieldSpawn& s, std::optional<ecs::Entity> label, ecs::Entity surface,
                             std::optional<ecs::Entity> support_row, float h) {
  const Field& f = s.field;
  world::flow::FlowBuilder root_flow = world::flow::new_column().set_gap(s.theme.field.gap.value_or(4.0F));
  root_flow.flow.align_items = FlowAlign::Stretch;
  // Stretch gives label, surface and support line the column's full width.
  if (f.width) {
    root_flow = std::move(root_flow).set_width(*f.width);
  } else {
    root_flow.flow.width = FlowLength::percent(1.0F);
  }
  // Line limits let the surface grow, so the root stays free unless an own height switches growth
  // off. A field with limits of 1 to 1 and no own height is therefore not fixed, although it is
  // single-line.
  const bool fixed_root = !s.multi && !support_row && h > 0.0F && (!s.limits || f.height);
  if (fixed_root) root_flow = std::move(root_flow).set_height(h);
  if (label) root_flow = std::move(root_flow).push_child(*label);
  root_flow = std::move(root_flow).push_child(surface);
  if (support_row) root_flow = std::move(root_flow).push_child(*support_row);
  return RootColumn{world::flow::spawn_flow_node<C>(std::move(root_flow), s.commands), fixed_root};
}

// What the projection re-styles the surface and the texts from.
NativeFieldVisual field_visual(const FieldSpawn& s, const FieldParts& parts, ecs::Entity content) {
  const Field& f = s.field;
  const theme::Theme& theme = s.theme;
  NativeFieldVisual visual;
  visual.max_length = f.max_length;
  visual.support_text = f.support.value_or("");
  // A plain field does not take the theme's layered glow.
  visual.focus_glow = f.plain ? std::nullopt : theme.field.focus_glow;
  visual.surface = parts.surface;
  visual.content = content;
  visual.hint = parts.hint;
  visual.support = parts.support;
  visual.counter = parts.counter;
  visual.fill = s.style.container;
  visual.outline = s.style.outline;
  visual.focus = s.style.focus;
  visual.error = theme.error;
  visual.primary_text = theme.content;
  visual.secondary_text = theme.muted;
  visual.corner_radius = s.style.corner_radius;
  visual.rest_outline = s.style.rest_outline;
  visual.focused_outline = s.style.focused_outline;
  visual.glow_opacity = theme.field.glow_opacity;
  visual.glow_blur = theme.field.glow_blur;
  return visual;
}

}  // namespace

// The order of the steps matters. The editor comes first because the rest attaches to it, the hint
// exists before the box that holds it, and containers are built from the inside out since each
// takes its child's entity. The caller gets the entity ids at once, but their components arrive
// when the commands are applied.
FieldParts Field::spawn_parts(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const {
  FieldSpawn s{.field = *this,
               .theme = theme,
               .commands = commands,
               .style = ResolvedFieldStyle::resolve(theme, style_options()),
               .limits = line_limits(),
               .multi = is_multi_line(),
               .submits = enter_submits(),
               .shown = obscured ? mask(text) : text};
  s.editor = spawn_editor(s, meshes);
  insert_field_state(s);
  insert_accessibility_node(s);
  insert_markdown(s);
  // The bare form leaves before any surface, text or column is spawned; its editor already has its
  // state, accessibility node and markdown input.
  if (bare) return finish_bare(s);

  FieldParts parts;
  parts.editor = s.editor;
  parts.hint = spawn_hint(s);
  const ecs::Entity box = spawn_field_box(s, parts.hint);
  const InputRow row = spawn_input_row(s, box);
  // Computed once and shared by the content panel, the surface and the root, which have to agree
  // on whether the height is fixed.
  const float h = surface_height(s.style);
  const ecs::Entity content = spawn_content_panel(s, row.row, h);
  parts.surface = spawn_surface(s, content, h);
  parts.label = spawn_label(s);
  const SupportLine support = spawn_support_line(s);
  parts.support = support.text;
  parts.counter = support.counter;
  const RootColumn root = spawn_root_column(s, parts.label, parts.surface, support.row, h);
  parts.root = root.root;

  // Lets code that holds the root reach the parts; the TextFieldOwner inserted below leads back
  // from the editor to the root.
  commands.entity(parts.root).insert(
      TextFieldParts{parts.editor, parts.surface, parts.label, parts.hint, parts.support, parts.counter});
  if (themed) {
    // Mode 0 lets the theme projection set the root's height, mode 1 leaves it free. The parts are
    // listed by position, in the order of ThemedNativeField's members.
    commands.entity(parts.editor)
        .insert(ThemedNativeField{parts.root, parts.label, parts.hint, row.prefix, row.suffix, parts.support,
                                  parts.counter, static_cast<uint8_t>(root.fixed_height ? 0 : 1), style_options()});
  }
  commands.entity(parts.editor).insert(TextFieldOwner{parts.root}, field_visual(s, parts, content));
  // Comes after the inserts so that it finds the visual; it paints the outline and sets up picking
  // and the tab stop for the first time.
  queue_refresh(commands, parts.editor);
  // A disabled field does not ask for focus, even if autofocus is set.
  if (autofocus && enabled) commands.entity(parts.editor).insert(sp::AutoFocus{});
  return parts;
}

// For callers that need just the root to place the field; the other parts stay reachable through
// the TextFieldParts on it.
ecs::Entity Field::spawn(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const {
  return spawn_parts(commands, meshes, theme).root;
}

// Passes a primary press on the padding, prefix or other parts of the content panel on to the
// editor, as if it had been pressed itself. Other buttons are ignored, and so is an entity without
// a NativeFieldTarget.
void focus_native_field(ecs::On<sp::Press> event, ecs::Query<const NativeFieldTarget&> targets,
                        ecs::Query<const TextFieldConfig&> configs, ecs::Commands commands) {
  if (event->button != sp::PointerButton::Primary) return;
  const auto target = targets.get(event.entity());
  if (!target) return;
  const ecs::Entity editor = target->editor;
  // This press began on the editor and has bubbled up from it, so forwarding it would deliver the
  // same press twice, and bring it back here again.
  if (editor == event.original_entity()) return;
  const auto config = configs.get(editor);
  // A read-only field still takes the press, so it can be focused; a disabled one does not.
  if (!config || config->disabled) return;
  // The copy keeps the press's other data and changes only the target.
  sp::Press copy = event.event();
  copy.target = editor;
  commands.trigger(std::move(copy));
}

}  // namespace vorla_framework::widgets::field
