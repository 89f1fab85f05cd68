#pragma once
// The world text editor: an editable text living in the retained scene as a
// flow node on a world surface. The editable-text service
// (`text::EditableTextBox`) holds, edits and lays the text out in physical
// pixels; this module owns the editor entity and binds it to the scene:
//
//  - `spawn_world_editor` makes the node ("vorla_world_editor"), its first
//    glyph layer and caret, and the editable text with the caret at the end;
//  - `sync_editor_targets` keeps the layout target (the surface's logical
//    size and the window scale), the text box in physical pixels and
//    `GlyphText` (world units per physical pixel) in step with the node,
//    writing only what differs, so an unchanged node lays nothing out again;
//  - the observers `pointer_press` and `pointer_drag` place the caret,
//    select by click count (1 place, 2 word, 3 or more all; Shift extends)
//    and drag the selection, clamped to the node's edges;
//  - `apply_world_editor_text_edits` runs the queued edits once per update
//    and triggers `text::TextEditChange` when the text or selection changed;
//  - `update_ime_position` puts the window's input-method position at the
//    bottom-left corner of the caret's input area, for a focused editable
//    editor, and writes the window only when that position moved.
//
// The four systems run chained in post-update, after the layout's
// presentation (node sizes are known) and the text facility's layout set,
// so a node that changed size is laid out again and drawn in the same
// update. Keys and input-method messages reach the editable text earlier
// (text/editable_text_input.hpp) and are applied by the service itself.
//
// Read/write modes (`font::EditMode`): editable, read-only (focus and
// selection, no typing and no input-method position), inert (no pointer,
// no Tab stop).
//
// Thread: observers and systems of the main world.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/font/editable_text.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/text/editable_text.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::editor {

namespace sp = ecs::std_plugins;
using sp::Color;

// Marker of an editor entity.
struct WorldEditor {};

// The camera through which the last press hit the editor; drags are cast
// through it, and the input-method position uses it without a view.
struct EditorDrag {
  std::optional<ecs::Entity> camera;
};

// The camera the input-method position is projected through, when set.
struct WorldEditorView {
  ecs::Entity camera = ecs::Entity::PLACEHOLDER;
};

// World units per physical pixel of the text layout. Readers ignore the
// editor while it is not finite and positive.
struct GlyphText {
  static constexpr bool tracks_column_changes = true;
  float value = 0.0F;
  bool valid() const { return value > 0.0F && value < std::numeric_limits<float>::infinity(); }
};

// The layout target of the editable text: the surface's logical size and
// the window scale.
struct EditorLayoutTarget {
  float width = 0.0F;
  float height = 0.0F;
  float scale = 1.0F;
  friend bool operator==(const EditorLayoutTarget&, const EditorLayoutTarget&) = default;
};

// The text's box inside the node and the text's scroll offset in it,
// physical pixels.
struct EditorTextViewport {
  static constexpr bool tracks_column_changes = true;
  float width = 0.0F;
  float height = 0.0F;
  float scroll_x = 0.0F;
  float scroll_y = 0.0F;
};

// Caret and selection colours (linear RGBA). The selected-text colour, when
// set, recolours glyphs inside the selection.
struct EditorCursorStyle {
  static constexpr bool tracks_column_changes = true;
  Color caret = Color::white();
  Color selection{0.2F, 0.4F, 0.9F, 0.5F};
  Color unfocused_selection{0.5F, 0.5F, 0.5F, 0.35F};
  std::optional<Color> selected_text;
  float selection_roundness = 0.0F;  // fraction of a selection rectangle's height
  friend bool operator==(const EditorCursorStyle&, const EditorCursorStyle&) = default;
};

// Colours of stretches of the text: a glyph whose source byte (an offset
// into the editor's text; pre-edit glyphs have none) lies in a range is
// drawn in that range's colour (linear RGBA) instead of the text colour.
// Ranges are half-open, sorted and do not overlap; the selected-text colour
// still wins inside a selection.
struct EditorColorRange {
  uint32_t start = 0;
  uint32_t end = 0;
  Color color;
  friend bool operator==(const EditorColorRange&, const EditorColorRange&) = default;
};
struct EditorTextColors {
  static constexpr bool tracks_column_changes = true;
  std::vector<EditorColorRange> ranges;
  friend bool operator==(const EditorTextColors&, const EditorTextColors&) = default;
};

// What the editor was built with that the text field reads back.
struct EditorSettings {
  bool multi_line = false;
  std::optional<float> height;
  std::optional<float> visible_width;
  // None: the text's box is as tall as its lines.
  std::optional<float> visible_lines = 1.0F;
  std::optional<uint32_t> max_chars;
};

// A flow item under a parent, or a standalone node.
struct EditorFlowItem {
  ecs::Entity parent = ecs::Entity::PLACEHOLDER;
  ui_layout::flow::UiFlow flow;
};
struct EditorStandalone {
  ui_layout::flow::UiFlow flow;
};
using EditorPlacement = std::variant<EditorFlowItem, EditorStandalone>;

struct WorldEditorBuilder {
  std::string text;
  font::TextStyle style;
  // The colour `set_color` gave, kept over a later `set_style`: the setters
  // compose in any order.
  std::optional<Color> color;
  float line_height = 1.2F;
  static constexpr font::Wrap DEFAULT_WRAP = font::Wrap::WordOrGlyph;
  font::Wrap wrap = DEFAULT_WRAP;
  EditorCursorStyle cursor;
  font::EditMode mode = font::EditMode::Editable;
  float depth = 0.0F;
  std::optional<ecs::Entity> view;
  reactive_render::surface::ReactiveSurface surface;
  EditorSettings settings;

  explicit WorldEditorBuilder(std::string initial_text);
  [[nodiscard]] WorldEditorBuilder set_style(font::TextStyle s) &&;
  [[nodiscard]] WorldEditorBuilder set_color(Color c) &&;
  [[nodiscard]] WorldEditorBuilder set_cursor(EditorCursorStyle c) &&;
  [[nodiscard]] WorldEditorBuilder set_mode(font::EditMode m) &&;
  [[nodiscard]] WorldEditorBuilder set_depth(float d) &&;
  [[nodiscard]] WorldEditorBuilder set_view(ecs::Entity camera) &&;
  [[nodiscard]] WorldEditorBuilder set_surface(reactive_render::surface::ReactiveSurface s) &&;
  [[nodiscard]] WorldEditorBuilder set_multi_line(bool on) &&;
  // The node's height (layout units), over the placement's flow height.
  // Stops the program with "native editor height must be finite and
  // non-negative".
  [[nodiscard]] WorldEditorBuilder set_height(float h) &&;
  // Stop it with "native editor visible width must be finite and positive"
  // and "native editor visible lines must be finite and positive".
  [[nodiscard]] WorldEditorBuilder set_visible_width(float w) &&;
  [[nodiscard]] WorldEditorBuilder set_visible_lines(float lines) &&;
  // Drops the visible-lines setting (see `EditorSettings`).
  [[nodiscard]] WorldEditorBuilder clear_visible_lines() &&;
  [[nodiscard]] WorldEditorBuilder set_max_chars(uint32_t n) &&;
  [[nodiscard]] WorldEditorBuilder set_wrap(font::Wrap w) &&;
};

// Queues the editor (see the file comment) and returns its entity; a depth
// that is not finite stops the program with "native editor depth must be
// finite".
ecs::Entity spawn_world_editor(WorldEditorBuilder builder, ecs::Commands& commands,
                               sp::Assets<sp::Mesh>& meshes, EditorPlacement placement);

// The editor's drawing state (render.hpp) is made by the spawn.
struct GlyphLayers;

using EditorTargets =
    ecs::Query<ecs::Entity, const ui_layout::presentation::UiVisualSize&, ecs::Mut<text::EditableTextBox>,
               ecs::Mut<EditorLayoutTarget>, ecs::Mut<EditorTextViewport>, ecs::Mut<GlyphText>,
               ecs::With<WorldEditor>>;
using SurfaceAncestors = ecs::Query<ecs::Opt<const surface::Surface&>, ecs::Opt<const ecs::ChildOf&>>;

void sync_editor_targets(ecs::Query<const sp::Window&, ecs::With<sp::PrimaryWindow>> windows, EditorTargets editors,
                         SurfaceAncestors ancestors);

using EditorHits = ecs::Query<const sp::GlobalTransform&, const ui_layout::presentation::UiVisualSize&,
                              ecs::Mut<text::EditableTextBox>, const EditorTextViewport&, const GlyphText&,
                              ecs::Mut<EditorDrag>, ecs::With<WorldEditor>>;

void pointer_press(ecs::On<sp::Press> event, EditorHits editors, ecs::ResMut<sp::InputFocus> focus,
                   ecs::Option<ecs::Res<sp::ButtonInput<sp::KeyCode>>> keys);
void pointer_drag(ecs::On<sp::Drag> event, EditorHits editors,
                  ecs::Query<const interaction::InteractionState&> states,
                  ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras);

using EditorEdits = ecs::Query<ecs::Entity, ecs::Mut<text::EditableTextBox>, ecs::Mut<text::EditableTextLayout>,
                               ecs::Ref<EditorLayoutTarget>, ecs::Mut<EditorTextViewport>, ecs::With<WorldEditor>>;

// Runs an editor's queued edits and lays its text out again when it had
// edits or its target or viewport changed. Text shorter than its box sits
// in the box's vertical middle, as a label does in its slot: the
// viewport's vertical scroll is set to the negative half of the spare
// height (0 when the text fills the box). Text that does not wrap scrolls
// sideways, while the editor holds the input focus, as little as shows the
// caret (or the input-method pre-edit's end) inside the box, back to 0 once
// the text fits; an editor without the focus shows the start of its text,
// and wrapped text does not scroll sideways.
void apply_world_editor_text_edits(ecs::Res<text::TextFonts> fonts,
                                   ecs::Option<ecs::NonSend<text::TextClipboardHandle>> clipboard,
                                   ecs::Res<sp::InputFocus> focus, EditorEdits editors, ecs::Commands commands);
void flush_world_editor_text_edits(ecs::World& world);

void update_ime_position(
    ecs::Res<sp::InputFocus> focus,
    ecs::Query<const sp::GlobalTransform&, const text::EditableTextBox&, const text::EditableTextLayout&,
               const EditorTextViewport&, const GlyphText&, const EditorDrag&, ecs::Opt<const WorldEditorView&>,
               ecs::With<WorldEditor>>
        editors,
    ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras,
    ecs::Query<ecs::Mut<sp::Window>, ecs::With<sp::PrimaryWindow>> windows);

// Where a world point lands in the camera's viewport, logical pixels; none
// behind the camera or without a target size.
std::optional<sp::Vec2> world_to_viewport(const sp::Camera& camera, const sp::GlobalTransform& camera_transform,
                                          sp::Vec3 world);

ECS_LABEL_ENUM(WorldEditorSystems, Targets, Edits, Ime)

// Registers the observers and the four systems. Finish: "WorldEditorPlugin
// requires CorePlugin", then "WorldEditorPlugin requires EditorRenderPlugin",
// then the first missing engine plugin (input focus, picking, editable-text
// input, editable-text layout) with the hint to add it.
struct WorldEditorPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::editor
