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

namespace vorla_framework::widgets::field {
namespace {

namespace rs = reactive_render::surface;
using world::panel::linear_color;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;
using C = world::node::SceneComponents;

base::log::Logger& view_log() {
  static base::log::Logger& log = base::log::get("vorla_framework::widgets::field::view");
  return log;
}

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

MarkdownResolver resolve_nothing() {
  static const MarkdownResolver none = std::make_shared<const std::function<std::optional<std::string>(const std::string&)>>(
      [](const std::string&) { return std::optional<std::string>(); });
  return none;
}

namespace {

enum MarkdownKind : uint8_t { PLAIN = 0, EMPHASIS = 1, CODE = 2 };

// What each byte of `text` is drawn as; code wins where stretches meet.
std::vector<uint8_t> markdown_kinds(std::string_view text, const MarkdownInput& input) {
  namespace md = markdown;
  const md::MarkdownRuns runs = md::parse_markdown_runs(text);
  std::vector<uint8_t> kind(text.size(), PLAIN);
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
  for (const md::MarkupRange& m : runs.markup) {
    if (m.code) {
      mark(m.outer_start, m.outer_end, CODE);
    } else if (m.strong || m.emphasis || m.strikethrough || m.heading_level > 0) {
      mark(m.opening_start, m.opening_end, EMPHASIS);
      mark(m.closing_start, m.closing_end, EMPHASIS);
    }
  }
  for (const md::MarkdownLink& l : runs.links) mark(l.text_start, l.text_end, EMPHASIS);
  for (const md::MarkdownBlock& b : runs.blocks) {
    mark(b.content_start, b.content_end, b.kind == md::BlockKind::Image ? EMPHASIS : CODE);
  }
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
  for (size_t i = 0; i < kind.size();) {
    size_t j = i + 1;
    while (j < kind.size() && kind[j] == kind[i]) ++j;
    if (kind[i] != PLAIN) each(static_cast<uint32_t>(i), static_cast<uint32_t>(j), kind[i]);
    i = j;
  }
}

std::vector<world::editor::EditorColorRange> color_ranges(const std::vector<uint8_t>& kind, const MarkdownInput& input) {
  const sp::Color emphasis = linear_color(input.emphasis), code = linear_color(input.code);
  std::vector<world::editor::EditorColorRange> out;
  for_each_stretch(kind, [&](uint32_t start, uint32_t end, uint8_t k) {
    out.push_back({start, end, k == CODE ? code : emphasis});
  });
  return out;
}

std::vector<font::FamilyRange> code_ranges(const std::vector<uint8_t>& kind, const MarkdownInput& input) {
  std::vector<font::FamilyRange> out;
  for_each_stretch(kind, [&](uint32_t start, uint32_t end, uint8_t k) {
    if (k == CODE) out.push_back({start, end, input.code_family});
  });
  return out;
}

}  // namespace

std::vector<world::editor::EditorColorRange> markdown_color_ranges(std::string_view text, const MarkdownInput& input) {
  return color_ranges(markdown_kinds(text, input), input);
}

void project_markdown_input(ecs::Res<world::text::TextFonts> fonts, MarkdownEditors editors) {
  editors.for_each([&](ecs::Mut<world::text::EditableTextBox> box, ecs::Mut<world::text::EditableTextLayout> layout,
                       const MarkdownInput& input, ecs::Mut<world::editor::EditorTextColors> colors) {
    const std::vector<uint8_t> kind = markdown_kinds(box.get().editor.text(), input);
    std::vector<world::editor::EditorColorRange> want = color_ranges(kind, input);
    if (colors.get().ranges != want) colors.get_mut().ranges = std::move(want);
    std::vector<font::FamilyRange> code = code_ranges(kind, input);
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
    out.generation = editor.generation();
  });
}

std::optional<LineLimits> Field::line_limits() const {
  if (min_lines) {
    return LineLimits{*min_lines, max_lines ? std::max(*min_lines, *max_lines) : UINT32_MAX};
  }
  if (max_lines) return LineLimits{1, std::max<uint32_t>(*max_lines, 1)};
  return std::nullopt;
}

bool Field::is_multi_line() const {
  if (obscured) return false;
  const auto limits = line_limits();
  return multiline || (limits && limits->max_lines >= 2);
}

bool Field::enter_submits() const { return submit_on_enter && on_submit && is_multi_line(); }

FieldStyleOptions Field::style_options() const {
  return FieldStyleOptions{corner_radius, font_size, height, compact, plain, is_multi_line(), line_limits().has_value()};
}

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
  return multi ? b : 2.0F * pv + lh;
}

FieldParts Field::spawn_parts(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const {
  const auto limits = line_limits();
  const bool multi = is_multi_line();
  const bool submits = enter_submits();
  const font::EditMode mode =
      !enabled ? font::EditMode::Inert : (read_only ? font::EditMode::ReadOnly : font::EditMode::Editable);
  const uint32_t visible_lines =
      limits ? std::clamp(line_count(text), limits->min_lines, limits->max_lines) : line_count(text);
  const ResolvedFieldStyle style = ResolvedFieldStyle::resolve(theme, style_options());
  const ThemeColor text_color = enabled ? theme.content : theme.muted;

  // The editor.
  const std::string shown = obscured ? mask(text) : text;
  world::editor::WorldEditorBuilder editor_builder =
      world::editor::WorldEditorBuilder(shown)
          .set_style(editor_style(style.editor, linear_color(text_color)))
          .set_cursor(editor_cursor_style(style.editor_colors))
          .set_mode(mode)
          .set_multi_line(multi)
          .set_wrap(text_layout);
  UiFlow editor_flow = UiFlow::row();
  editor_flow.width = FlowLength::percent(1.0F);
  if (height) {
    editor_builder = std::move(editor_builder).set_height(*height);
  } else if (multi) {
    editor_flow.height = FlowLength::percent(1.0F);
    editor_flow.min_height = FlowLength::px(0.0F);
  } else {
    editor_builder = std::move(editor_builder).set_height(style.line_height);
  }
  if (visible_width) editor_builder = std::move(editor_builder).set_visible_width(*visible_width);
  if (max_length) editor_builder = std::move(editor_builder).set_max_chars(*max_length);
  if (limits) {
    editor_builder = std::move(editor_builder).set_visible_lines(static_cast<float>(visible_lines));
  } else if (multi) {
    // A multi-line field without line limits shows as many lines as its
    // box holds, not the editor's single default line.
    editor_builder = std::move(editor_builder).clear_visible_lines();
  }
  const ecs::Entity editor = world::editor::spawn_world_editor(std::move(editor_builder), commands, meshes,
                                                               world::editor::EditorStandalone{editor_flow});

  const bool newlines = multi && !submits;
  const float caret_factor = style.caret_factor;
  commands.queue(
      [editor, newlines, caret_factor](ecs::World& w) {
        if (!w.contains(editor) || !w.get<world::text::EditableTextBox>(editor)) return;
        auto box = w.get_mut<world::text::EditableTextBox>(editor);
        if (box.get().editor.accepts_newlines != newlines) box.get_mut().editor.accepts_newlines = newlines;
        if (box.get().editor.caret_width_factor != caret_factor) box.get_mut().editor.caret_width_factor = caret_factor;
      },
      "configure field editor");

  TextFieldConfig config;
  config.max_length = max_length;
  config.line_limits = limits;
  config.filter = filter;
  config.obscured = obscured;
  config.read_only = read_only;
  config.disabled = !enabled;
  const auto end = static_cast<uint32_t>(shown.size());
  UndoHistory history;
  // The first snapshot carries the caret where the editor puts it: the end.
  history.current = UndoSnapshot{text, end, end};
  commands.entity(editor).insert(NativeField{}, RetainedTextField{}, TextValue{text}, TextSelection{end, end},
                                 input_hints, std::move(config), TextFieldError{error}, TextFieldEnabled{enabled},
                                 TextFieldReadOnly{read_only}, TextFieldFocusState{}, std::move(history));
  if (on_submit) {
    commands.entity(editor).insert(TextFieldSubmitAction{*on_submit},
                                   submits ? TextFieldSubmitPolicy::EnterSubmits : TextFieldSubmitPolicy::Standard);
  }
  if (on_change) commands.entity(editor).insert(TextFieldChangedAction{*on_change});
  if (on_focus) commands.entity(editor).insert(TextFieldFocusAction{*on_focus});
  if (on_blur) commands.entity(editor).insert(TextFieldBlurAction{*on_blur});

  sp::AccessibilityNode node;
  node.role = obscured ? sp::Role::PasswordInput : multi ? sp::Role::MultilineTextInput : sp::Role::TextInput;
  node.label = accessible_label ? accessible_label : label;
  node.value = shown;
  node.read_only = read_only;
  node.disabled = !enabled;
  commands.entity(editor).insert(std::move(node));

  if (markdown && obscured) {
    view_log().warn("field: markdown projection is disabled for obscured input");
  } else if (markdown) {
    commands.entity(editor).insert(MarkdownInput{theme.field.markdown_emphasis.value_or(theme.content),
                                                 theme.field.markdown_code.value_or(theme.content),
                                                 theme.field.code_family.value_or(style.family),
                                                 markdown_resolver ? markdown_resolver : resolve_nothing()},
                                   world::editor::EditorTextColors{});
  }

  const auto refresh = [&commands](ecs::Entity e) {
    commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField");
  };

  if (bare) {
    commands.queue(
        [editor](ecs::World& w) {
          if (!w.contains(editor) || !w.get<UiFlow>(editor)) return;
          w.get_mut<UiFlow>(editor).get_mut().display = FlowDisplay::None;
        },
        "take field editor out of layout");
    commands.entity(editor).insert(TextFieldOwner{editor}, sp::Visibility::hidden(),
                                   TextFieldParts{editor, editor, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    if (themed) commands.entity(editor).insert(ThemedNativeField{editor, {}, {}, {}, {}, {}, {}, 2, style_options()});
    refresh(editor);
    if (autofocus && enabled) commands.entity(editor).insert(sp::AutoFocus{});
    return FieldParts{editor, editor, editor, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  }

  // Hint over the editor.
  std::optional<ecs::Entity> hint_entity;
  if (hint) {
    hint_entity = spawn_text(*hint, style.editor, commands);
    commands.entity(*hint_entity)
        .insert(TextFieldHint{}, sp::Pickable{false, false},
                text.empty() ? sp::Visibility::inherited() : sp::Visibility::hidden());
  }

  // Field box: one cell holding the editor and, over it, the hint.
  world::grid::GridNode box;
  box.flow.display = FlowDisplay::Grid;
  box.flow.columns = {FlowLength::fr(1.0F)};
  box.flow.rows = {FlowLength::fr(1.0F)};
  box.flow.grow = 1.0F;
  box.flow.min_width = FlowLength::px(0.0F);
  box.children.push_back(editor);
  (void)world::grid::GridItem{editor, 1, 1, 1, 1, static_cast<uint8_t>(multi ? FlowAlign::Stretch : FlowAlign::Center),
                              255}
      .spawn(commands);
  if (hint_entity) {
    box.children.push_back(*hint_entity);
    (void)world::grid::GridItem{*hint_entity, 1, 1, 1, 1, static_cast<uint8_t>(FlowAlign::Center), 255}.spawn(commands);
  }
  const ecs::Entity box_entity = world::grid::spawn_grid_node(std::move(box), commands);

  // Input row.
  world::flow::FlowBuilder row = world::flow::new_row().set_gap(6.0F);
  row.flow.align_items = FlowAlign::Center;
  if (leading) row = std::move(row).push_child(*leading);
  std::optional<ecs::Entity> prefix_entity, suffix_entity;
  if (prefix) {
    prefix_entity = spawn_text(*prefix, style.prefix, commands);
    row = std::move(row).push_child(*prefix_entity);
  }
  row = std::move(row).push_child(box_entity);
  if (suffix) {
    suffix_entity = spawn_text(*suffix, style.suffix, commands);
    row = std::move(row).push_child(*suffix_entity);
  }
  if (trailing) row = std::move(row).push_child(*trailing);
  row.flow.width = FlowLength::percent(1.0F);
  const ecs::Entity row_entity = world::flow::spawn_flow_node<C>(std::move(row), commands);

  const float h = surface_height(style);

  // Content panel: a press anywhere on it focuses the editor.
  world::panel::NativePanel content = world::panel::new_panel()
                                          .set_axis_padding(style.padding_x, style.padding_y)
                                          .set_width_fraction(1.0F)
                                          .set_pickable(enabled)
                                          .set_child(row_entity);
  content.flow.align_items = FlowAlign::Center;
  if (h > 0.0F) content.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity content_entity = std::move(content).spawn(commands);
  commands.entity(content_entity).insert(NativeFieldTarget{editor});

  // Surface; the refresh queued below decorates it for the field's state.
  world::panel::NativePanel surface = world::panel::new_panel()
                                          .set_corner_smoothing(theme.corner_smoothing)
                                          .set_corner_radius(style.corner_radius)
                                          .set_width_fraction(1.0F)
                                          .set_child(content_entity);
  if (style.container) surface.surface.fills = {rs::paint::Solid{interaction::to_linear(*style.container)}};
  if (h > 0.0F) surface = std::move(surface).set_height(h);
  const ecs::Entity surface_entity = std::move(surface).spawn(commands);

  if (limits && h > 0.0F && !height) {
    commands.entity(editor).insert(TextFieldGrowth{surface_entity, style.base_height, style.line_height});
  }

  std::optional<ecs::Entity> label_entity;
  if (label) {
    label_entity = spawn_text(*label, style.label, commands);
    commands.entity(*label_entity).insert(TextFieldLabel{});
  }

  const bool show_counter = counter.value_or(max_length.has_value());
  const bool has_support = error || support || show_counter;
  std::optional<ecs::Entity> support_entity;
  std::optional<ecs::Entity> counter_entity;
  std::optional<ecs::Entity> support_row;
  if (has_support) {
    FieldTextStyle line_style = style.support;
    line_style.color = error ? theme.error : theme.muted;
    support_entity = spawn_text(error ? *error : support.value_or(""), line_style, commands);
    commands.entity(*support_entity).insert(TextFieldSupportLine{});
    world::flow::FlowBuilder support_flow = world::flow::new_row().push_child(*support_entity);
    if (show_counter) {
      const size_t chars = char_count(text);
      const std::string count =
          max_length ? std::to_string(chars) + "/" + std::to_string(*max_length) : std::to_string(chars);
      counter_entity = spawn_text(count, style.counter, commands);
      commands.entity(*counter_entity).insert(TextFieldCounter{});
      support_flow.flow.justify_content = world::ui_layout::flow::FlowJustify::SpaceBetween;
      support_flow = std::move(support_flow).push_child(*counter_entity);
    }
    support_flow.flow.width = FlowLength::percent(1.0F);
    support_row = world::flow::spawn_flow_node<C>(std::move(support_flow), commands);
  }

  world::flow::FlowBuilder root_flow = world::flow::new_column().set_gap(theme.field.gap.value_or(4.0F));
  root_flow.flow.align_items = FlowAlign::Stretch;
  if (width) {
    root_flow = std::move(root_flow).set_width(*width);
  } else {
    root_flow.flow.width = FlowLength::percent(1.0F);
  }
  const bool fixed_root = !multi && !support_row && h > 0.0F && (!limits || height);
  if (fixed_root) root_flow = std::move(root_flow).set_height(h);
  if (label_entity) root_flow = std::move(root_flow).push_child(*label_entity);
  root_flow = std::move(root_flow).push_child(surface_entity);
  if (support_row) root_flow = std::move(root_flow).push_child(*support_row);
  const ecs::Entity root = world::flow::spawn_flow_node<C>(std::move(root_flow), commands);

  commands.entity(root).insert(
      TextFieldParts{editor, surface_entity, label_entity, hint_entity, support_entity, counter_entity});
  if (themed) {
    commands.entity(editor).insert(ThemedNativeField{root, label_entity, hint_entity, prefix_entity, suffix_entity,
                                                     support_entity, counter_entity,
                                                     static_cast<uint8_t>(fixed_root ? 0 : 1), style_options()});
  }
  NativeFieldVisual visual;
  visual.max_length = max_length;
  visual.support_text = support.value_or("");
  visual.focus_glow = plain ? std::nullopt : theme.field.focus_glow;
  visual.surface = surface_entity;
  visual.content = content_entity;
  visual.hint = hint_entity;
  visual.support = support_entity;
  visual.counter = counter_entity;
  visual.fill = style.container;
  visual.outline = style.outline;
  visual.focus = style.focus;
  visual.error = theme.error;
  visual.primary_text = theme.content;
  visual.secondary_text = theme.muted;
  visual.corner_radius = style.corner_radius;
  visual.rest_outline = style.rest_outline;
  visual.focused_outline = style.focused_outline;
  visual.glow_opacity = theme.field.glow_opacity;
  visual.glow_blur = theme.field.glow_blur;
  commands.entity(editor).insert(TextFieldOwner{root}, std::move(visual));
  refresh(editor);
  if (autofocus && enabled) commands.entity(editor).insert(sp::AutoFocus{});
  return FieldParts{root, editor, surface_entity, label_entity, hint_entity, support_entity, counter_entity};
}

ecs::Entity Field::spawn(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const {
  return spawn_parts(commands, meshes, theme).root;
}

void focus_native_field(ecs::On<sp::Press> event, ecs::Query<const NativeFieldTarget&> targets,
                        ecs::Query<const TextFieldConfig&> configs, ecs::Commands commands) {
  if (event->button != sp::PointerButton::Primary) return;
  const auto target = targets.get(event.entity());
  if (!target) return;
  const ecs::Entity editor = target->editor;
  if (editor == event.original_entity()) return;
  const auto config = configs.get(editor);
  if (!config || config->disabled) return;
  sp::Press copy = event.event();
  copy.target = editor;
  commands.trigger(std::move(copy));
}

}  // namespace vorla_framework::widgets::field
