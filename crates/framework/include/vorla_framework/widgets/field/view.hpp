#pragma once
// The text field's view: `Field` assembles a complete field in the scene
// world — a world editor inside a decorated surface, with an optional label
// above, a hint over the empty editor, prefix and suffix texts, leading and
// trailing elements, and a line below carrying the supporting text or the
// error and a character counter. It gives the editor the field's state
// (state.hpp), wires the requests and returns the parts. The bare variant is
// the editor alone, hidden and out of layout.
//
//   const FieldParts parts = Field("").set_label("Host").set_hint("example.org")
//                                .spawn_parts(commands, meshes, theme);
//
// `ResolvedFieldStyle::resolve` turns the theme and the field's style
// options into the texts' styles, metrics and colours; nothing there touches
// the world. `NativeFieldVisual` keeps what the projection (system.hpp)
// re-styles the surface and labels from.
//
// Markdown: `MarkdownInput` is attached here (never to an obscured field,
// which logs "field: markdown projection is disabled for obscured input"),
// and `project_markdown_input` colours the editor's text from it and lays
// its code out in the code family.
//
// Bad numbers stop the program with the builders' messages: "native editor
// {} must be finite and non-negative", "native editor {} must be finite and
// positive", "native panel {} must be finite and non-negative", "native
// panel corner smoothing must be finite and between -1 and 1", "native flow
// {} must be finite and non-negative".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/world.hpp"
#include "vorla_framework/widgets/field/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/editor/input.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::field {

namespace sp = ecs::std_plugins;
using theme::ThemeColor;

// The style of one of the field's texts.
struct FieldTextStyle {
  std::string family;
  float size = 14.0F;
  // Multiple of the size.
  float line_height = 1.0F;
  float letter_spacing = 0.0F;
  uint16_t weight = 400;
  ThemeColor color;
  friend bool operator==(const FieldTextStyle&, const FieldTextStyle&) = default;
};

struct FieldStyleOptions {
  std::optional<float> corner_radius;
  std::optional<float> font_size;
  std::optional<float> height;
  bool compact = false;
  bool plain = false;
  bool multi_line = false;
  bool line_limits = false;
  friend bool operator==(const FieldStyleOptions&, const FieldStyleOptions&) = default;
};

// The editor's caret-style colours as the theme gives them; unset ones keep
// the editor's defaults.
struct FieldEditorColors {
  std::optional<ThemeColor> caret, selection, unfocused_selection, selected_text;
  friend bool operator==(const FieldEditorColors&, const FieldEditorColors&) = default;
};

struct ResolvedFieldStyle {
  std::string family;
  FieldTextStyle label, editor, prefix, suffix, support, counter;
  FieldEditorColors editor_colors;
  // Fill, outline and focus; none for a plain field.
  std::optional<ThemeColor> container, outline, focus;
  float caret_factor = 0.0F;
  float line_height = 0.0F;
  float base_height = 0.0F;
  float padding_x = 0.0F, padding_y = 0.0F;
  float corner_radius = 0.0F;
  float rest_outline = 0.0F, focused_outline = 0.0F;

  static ResolvedFieldStyle resolve(const theme::Theme& theme, const FieldStyleOptions& options);
};

// The editor's caret style from the resolved colours: the editor's default
// style with every set colour (linear) in place, and square selections.
world::editor::EditorCursorStyle editor_cursor_style(const FieldEditorColors& colors);

// Projects an editor's text as markdown (`project_markdown_input`). The
// resolver maps an inline token's name (a mention or a shortcode) to what
// it stands for; none: the token is unknown.
using MarkdownResolver = std::shared_ptr<const std::function<std::optional<std::string>(const std::string&)>>;
struct MarkdownInput {
  static constexpr bool tracks_column_changes = true;
  ThemeColor emphasis;
  ThemeColor code;
  std::string code_family;
  MarkdownResolver resolver;
};
// A resolver that resolves nothing.
MarkdownResolver resolve_nothing();

// The colour stretches of `text` read as composer markdown: emphasis,
// strong, strikethrough and heading stretches, link texts, picture
// descriptions and inline tokens the resolver knows in the emphasis colour;
// inline code and fenced blocks in the code colour (code wins where they
// meet). Delimiters the parser records as markup take the colour of their
// stretch; the others stay plain text.
std::vector<world::editor::EditorColorRange> markdown_color_ranges(std::string_view text, const MarkdownInput& input);

// Colours the text of every editor with a `MarkdownInput` whose text or
// input changed, and lays its code (inline code with its delimiters, fenced
// block contents) out in the input's code family, as stretches of the
// editor's own layout, redone at once when they move. Writes only what
// differs.
using MarkdownEditors =
    ecs::Query<ecs::Mut<world::text::EditableTextBox>, ecs::Mut<world::text::EditableTextLayout>, const MarkdownInput&,
               ecs::Mut<world::editor::EditorTextColors>,
               ecs::Or<ecs::Changed<world::text::EditableTextBox>, ecs::Changed<MarkdownInput>>>;
void project_markdown_input(ecs::Res<world::text::TextFonts> fonts, MarkdownEditors editors);

// On the content panel: the editor a press on the panel focuses.
struct NativeFieldTarget {
  ecs::Entity editor = ecs::Entity::PLACEHOLDER;
};

// On the editor of a full field: what the projection draws with.
struct NativeFieldVisual {
  std::optional<uint32_t> max_length;
  std::string support_text;
  std::optional<theme::FocusGlowStyle> focus_glow;
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> hint;
  std::optional<ecs::Entity> support;
  std::optional<ecs::Entity> counter;
  // None: no fill, outline or focus colour (a plain field).
  std::optional<ThemeColor> fill, outline, focus;
  ThemeColor error;
  ThemeColor primary_text;
  ThemeColor secondary_text;
  float corner_radius = 0.0F;
  float rest_outline = 0.0F, focused_outline = 0.0F;
  float glow_opacity = 0.0F, glow_blur = 0.0F;
  friend bool operator==(const NativeFieldVisual&, const NativeFieldVisual&) = default;
};

// On the editor of a field built `themed`: what re-styling it under a new
// theme needs. `root_mode` 0: the root takes the surface height; 1: it
// follows its content; 2: a bare field.
struct ThemedNativeField {
  static constexpr bool tracks_column_changes = true;
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> label, hint, prefix, suffix, support, counter;
  uint8_t root_mode = 0;
  FieldStyleOptions options;
  friend bool operator==(const ThemedNativeField&, const ThemedNativeField&) = default;
};

// Re-styles one themed field from the current theme (needs the world):
// editor font, visual snapshot, layout heights and paddings, growth, label
// styles, then a refresh; a bare field only gets its font and text colour.
struct ProjectFieldTheme {
  void apply(ecs::World& world, ecs::Entity editor) const;
};

// Queues `ProjectFieldTheme` for every themed field when the theme changed,
// else for the fields whose `ThemedNativeField` was added or changed.
void project_theme(ecs::Option<ecs::Res<theme::Theme>> theme,
                   ecs::Query<ecs::Entity, ecs::With<ThemedNativeField>> all,
                   ecs::Query<ecs::Entity, ecs::Changed<ThemedNativeField>> changed, ecs::Commands commands);

// The parts of a spawned field; in the bare variant root, editor and
// surface are all the editor.
struct FieldParts {
  ecs::Entity root = ecs::Entity::PLACEHOLDER;
  ecs::Entity editor = ecs::Entity::PLACEHOLDER;
  ecs::Entity surface = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> label, hint, support, counter;
};

struct Field {
  std::string text;
  std::optional<std::string> label, accessible_label, hint, support, error, prefix, suffix;
  std::optional<ecs::Entity> leading, trailing;
  std::optional<uint32_t> max_length, min_lines, max_lines;
  bool multiline = false;
  bool obscured = false;
  bool read_only = false;
  bool enabled = true;
  bool autofocus = false;
  bool submit_on_enter = false;
  std::optional<ecs::Entity> on_submit, on_change, on_focus, on_blur;
  TextFilter filter;
  TextInputHints input_hints;
  bool markdown = false;
  MarkdownResolver markdown_resolver;
  std::optional<bool> counter;
  std::optional<float> width, visible_width, height, font_size, corner_radius;
  bool compact = false;
  bool plain = false;
  bool themed = false;
  bool bare = false;
  // Handed unchanged to the editor builder: how a multi-line editor wraps.
  font::Wrap text_layout = world::editor::WorldEditorBuilder::DEFAULT_WRAP;

  explicit Field(std::string initial) : text(std::move(initial)) {}

#define VORLA_FIELD_SETTER(name, type) \
  Field& set_##name(type v) {          \
    name = std::move(v);               \
    return *this;                      \
  }
  VORLA_FIELD_SETTER(label, std::string)
  VORLA_FIELD_SETTER(accessible_label, std::string)
  VORLA_FIELD_SETTER(hint, std::string)
  VORLA_FIELD_SETTER(support, std::string)
  VORLA_FIELD_SETTER(error, std::string)
  VORLA_FIELD_SETTER(prefix, std::string)
  VORLA_FIELD_SETTER(suffix, std::string)
  VORLA_FIELD_SETTER(leading, ecs::Entity)
  VORLA_FIELD_SETTER(trailing, ecs::Entity)
  VORLA_FIELD_SETTER(max_length, uint32_t)
  VORLA_FIELD_SETTER(min_lines, uint32_t)
  VORLA_FIELD_SETTER(max_lines, uint32_t)
  VORLA_FIELD_SETTER(multiline, bool)
  VORLA_FIELD_SETTER(obscured, bool)
  VORLA_FIELD_SETTER(read_only, bool)
  VORLA_FIELD_SETTER(enabled, bool)
  VORLA_FIELD_SETTER(autofocus, bool)
  VORLA_FIELD_SETTER(submit_on_enter, bool)
  VORLA_FIELD_SETTER(on_submit, ecs::Entity)
  VORLA_FIELD_SETTER(on_change, ecs::Entity)
  VORLA_FIELD_SETTER(on_focus, ecs::Entity)
  VORLA_FIELD_SETTER(on_blur, ecs::Entity)
  VORLA_FIELD_SETTER(filter, TextFilter)
  VORLA_FIELD_SETTER(input_hints, TextInputHints)
  VORLA_FIELD_SETTER(markdown, bool)
  VORLA_FIELD_SETTER(markdown_resolver, MarkdownResolver)
  VORLA_FIELD_SETTER(counter, bool)
  VORLA_FIELD_SETTER(width, float)
  VORLA_FIELD_SETTER(visible_width, float)
  VORLA_FIELD_SETTER(height, float)
  VORLA_FIELD_SETTER(font_size, float)
  VORLA_FIELD_SETTER(corner_radius, float)
  VORLA_FIELD_SETTER(compact, bool)
  VORLA_FIELD_SETTER(plain, bool)
  VORLA_FIELD_SETTER(themed, bool)
  VORLA_FIELD_SETTER(bare, bool)
  VORLA_FIELD_SETTER(text_layout, font::Wrap)
#undef VORLA_FIELD_SETTER

  // Derived settings, as the spawn uses them.
  std::optional<LineLimits> line_limits() const;
  bool is_multi_line() const;
  bool enter_submits() const;
  FieldStyleOptions style_options() const;
  // The surface's fixed height; 0 or less: it follows its content.
  float surface_height(const ResolvedFieldStyle& style) const;

  FieldParts spawn_parts(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const;
  ecs::Entity spawn(ecs::Commands& commands, sp::Assets<sp::Mesh>& meshes, const theme::Theme& theme) const;
};

// A press of the primary button on a field's content panel focuses its
// editor, unless it landed on the editor itself or the field is disabled.
void focus_native_field(ecs::On<sp::Press> event, ecs::Query<const NativeFieldTarget&> targets,
                        ecs::Query<const TextFieldConfig&> configs, ecs::Commands commands);

}  // namespace vorla_framework::widgets::field
