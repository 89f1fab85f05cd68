#pragma once
// Native labels: text drawn in the scene world and laid out as a flow node.
//
//   const ecs::Entity title = text::apply_theme_font_family(text::NativeLabel("Quon Call"), theme)
//                                 .set_font_size(24.0F)
//                                 .set_align(1)
//                                 .spawn(commands);
//
// The label entity carries the 3D text facility's components (text3d.hpp)
// with one plain-string run; its size reaches the flow layout through the
// facility's measurement. Its text changes through `LabelValue`,
// `RichLabelValue` or `set_label` / `SetLabel`.
//
// Spawning stops the program, naming the fault, when no font family was
// resolved ("command-native label created at {file:line:column} requires
// explicit theme or family resolution"), or when the font size, line height,
// letter spacing, world scale, maximum width or depth is out of range.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/relationship.hpp"
#include "ecs/world.hpp"
#include "reactive_render/plan/components.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/flow/flow_builder.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::text {

struct LabelStyle {
  std::string family = "sans-serif";
  std::pair<float, float> anchor{0.0F, 0.0F};
  float font_size = 16.0F;
  float line_height = 1.0F;
  float letter_spacing = 0.0F;
  float max_width = std::numeric_limits<float>::max();
  uint32_t max_lines = 0;
  std::optional<GlyphEffect> glyph_effect;
  Color color = Color::white();
  std::optional<std::pair<float, float>> world_scale;
  uint16_t weight = 400;
  uint8_t wrap = 3;
  uint8_t slant = 0;
  uint8_t align = 0;  // 0 start, 1 centre, 2 end
  bool ellipsis = false;
};

// Marker of every native label entity.
struct LabelNode {};

// The label's plain text; writing it changes the drawn text.
struct LabelValue {
  static constexpr bool tracks_column_changes = true;
  std::string text;
};

// Styled runs; writing it replaces every run of the drawn text.
struct RichLabelValue {
  static constexpr bool tracks_column_changes = true;
  std::vector<Text3dRun> runs;
};

// The wrap width follows the parent's inner width times `fraction`, capped
// by `max_width`.
struct ParentTextWidth {
  static constexpr bool tracks_column_changes = true;
  float max_width = std::numeric_limits<float>::max();
  float fraction = 1.0F;
};

// The layout package's text size: the size the layout reads for the text.
struct UiTextSize {
  enum class Kind : uint8_t { Inherit = 0, Px = 1 };
  Kind kind = Kind::Px;
  float value = 16.0F;
};

struct NativeLabel {
  std::string text;
  ui_layout::flow::UiFlow flow;
  std::optional<float> parent_width_fraction;
  std::optional<float> layout_text_size;
  LabelStyle style;
  flow::SourceLocation created_at;
  float depth = 0.0F;
  bool family_resolved = false;

  explicit NativeLabel(std::string label_text, flow::SourceLocation at = flow::SourceLocation::current());

  [[nodiscard]] NativeLabel set_family(std::string family) &&;
  [[nodiscard]] NativeLabel set_font_size(float size) &&;
  [[nodiscard]] NativeLabel set_line_height(float multiple) &&;
  [[nodiscard]] NativeLabel set_letter_spacing(float spacing) &&;
  [[nodiscard]] NativeLabel set_max_width(float width) &&;
  [[nodiscard]] NativeLabel set_max_lines(uint32_t lines) &&;
  [[nodiscard]] NativeLabel set_ellipsis(bool on) &&;
  [[nodiscard]] NativeLabel set_wrap(uint8_t wrap) &&;
  [[nodiscard]] NativeLabel set_align(uint8_t align) &&;
  [[nodiscard]] NativeLabel set_weight(uint16_t weight) &&;
  [[nodiscard]] NativeLabel set_slant(uint8_t slant) &&;
  [[nodiscard]] NativeLabel set_color(Color color) &&;
  [[nodiscard]] NativeLabel set_world_scale(float x, float y) &&;
  [[nodiscard]] NativeLabel set_depth(float d) &&;
  [[nodiscard]] NativeLabel set_flow(ui_layout::flow::UiFlow f) &&;
  [[nodiscard]] NativeLabel set_parent_width_fraction(float fraction) &&;
  [[nodiscard]] NativeLabel set_layout_text_size(float size) &&;

  // Validates and queues the label (see the file comment); returns the
  // reserved entity at once.
  ecs::Entity spawn(ecs::Commands& commands) &&;
};

// The theme's first font family, unless a family was already chosen; marks
// the family resolved in every case.
NativeLabel apply_theme_font_family(NativeLabel label, const widgets::theme::Theme& theme);

// Replaces a native label's single plain run with `text` at once, and keeps
// `LabelValue` in step; an equal text marks nothing changed. Does nothing on
// an entity that is not a native label or whose text is not one plain run.
void set_label(ecs::World& world, ecs::Entity entity, const std::string& text);

// The entity command form of `set_label`; a despawned target is ignored.
struct SetLabel {
  std::string text;
  void apply(ecs::EntityCommands& entity) const;
};

void sync_label_values(ecs::Query<const LabelValue&, ecs::Mut<Text3d>, ecs::Changed<LabelValue>> labels);
void sync_rich_label_values(ecs::Query<const RichLabelValue&, ecs::Mut<Text3d>, ecs::Changed<RichLabelValue>> labels);
void sync_parent_text_width(
    ecs::Query<ecs::Entity, const ParentTextWidth&, const ecs::ChildOf&, ecs::Mut<Text3dBounds>> labels,
    ecs::Query<const ui_layout::Dimension&, ecs::Opt<const ui_layout::flow::UiFlow&>> parents,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors);

// Points the material's colour texture at the text's atlas image once that
// image is loaded (only for entities whose atlas handle changed or whose
// material was just added; an equal texture is not rewritten).
void sync_text_atlas_material(
    ecs::Res<ecs::std_plugins::Assets<ecs::std_plugins::Image>> images,
    ecs::Query<const Text3dAtlas&, ecs::Mut<reactive_render::plan::ReactiveMaterial>,
               ecs::Or<ecs::Changed<Text3dAtlas>, ecs::Added<reactive_render::plan::ReactiveMaterial>>>
        labels);

}  // namespace vorla_framework::world::text
