/*
 * Builds text labels and keeps their text and width in step after they are spawned. A NativeLabel
 * is filled through chained setters, given a family explicitly or from the theme, and consumed by
 * spawn, which checks it and turns it into one entity with its text, material and flow components.
 * Later text changes go through set_label, directly or queued by SetLabel, or through a rewritten
 * LabelValue that a sync system copies into Text3d. Two more systems follow the parent's width and
 * swap the placeholder glyph texture for the text's own atlas.
 */
#include "vorla_framework/world/text/label.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.hpp"
#include "ecs/schedule.hpp"
#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "reactive_render/plan/components.hpp"

namespace vorla_framework::world::text {

namespace sp = ecs::std_plugins;
using ui_layout::flow::FlowLengthKind;

namespace {

// Serves both as the smallest usable root scale and as the smallest width, or width change, worth
// writing in sync_parent_text_width.
constexpr float EPSILON = 1.1920929e-7F;

// Maps 1 to 0.5 and 2 to 1.0; 0 and every other value fall back to 0.0, so an unknown alignment is
// not an error.
float align_fraction(uint8_t align) { return align == 1 ? 0.5F : align == 2 ? 1.0F : 0.0F; }

// Runs at spawn rather than in the setters, so a chain may pass through incomplete states. The
// isfinite tests reject NaN as well as infinity, which a plain comparison with zero would not do
// for infinity.
void validate(const NativeLabel& label) {
  QUON_CHECK(label.family_resolved, "command-native label created at {}:{}:{} requires explicit theme or family resolution",
             label.created_at.file_name(), label.created_at.line(), label.created_at.column());
  const LabelStyle& s = label.style;
  QUON_CHECK(std::isfinite(s.font_size) && s.font_size > 0.0F, "a native label requires a finite, positive font size");
  QUON_CHECK(std::isfinite(s.line_height) && s.line_height > 0.0F, "a native label requires a finite, positive line height");
  QUON_CHECK(std::isfinite(s.letter_spacing), "a native label requires finite letter spacing");
  if (s.world_scale) {
    const auto [x, y] = *s.world_scale;
    QUON_CHECK(std::isfinite(x) && x > 0.0F && std::isfinite(y) && y > 0.0F,
               "a native label world scale requires finite positive axes");
  }
  // Zero is allowed here, unlike for the font size and line height.
  QUON_CHECK(std::isfinite(s.max_width) && s.max_width >= 0.0F,
             "a native label requires a finite, non-negative maximum width");
  QUON_CHECK(std::isfinite(label.depth), "native label depth must be finite");
}

}  // namespace

NativeLabel::NativeLabel(std::string label_text, flow::SourceLocation at) : text(std::move(label_text)), created_at(at) {}

// The setters work only on an rvalue and return the label by move, so calls chain from a
// temporary; a named label must be moved in and its result kept.
#define VORLA_LABEL_SETTER(name, type, stmt) \
  NativeLabel NativeLabel::name(type value) && { \
    stmt;                                        \
    return std::move(*this);                     \
  }
// An explicit family also marks the label as resolved, so apply_theme_font_family leaves it alone
// and validate accepts it. The comma expression fits both assignments into the one macro argument.
VORLA_LABEL_SETTER(set_family, std::string, (style.family = std::move(value), family_resolved = true))
VORLA_LABEL_SETTER(set_font_size, float, style.font_size = value)
VORLA_LABEL_SETTER(set_line_height, float, style.line_height = value)
VORLA_LABEL_SETTER(set_letter_spacing, float, style.letter_spacing = value)
VORLA_LABEL_SETTER(set_max_width, float, style.max_width = value)
VORLA_LABEL_SETTER(set_max_lines, uint32_t, style.max_lines = value)
VORLA_LABEL_SETTER(set_ellipsis, bool, style.ellipsis = value)
VORLA_LABEL_SETTER(set_wrap, uint8_t, style.wrap = value)
VORLA_LABEL_SETTER(set_align, uint8_t, style.align = value)
VORLA_LABEL_SETTER(set_weight, uint16_t, style.weight = value)
VORLA_LABEL_SETTER(set_slant, uint8_t, style.slant = value)
VORLA_LABEL_SETTER(set_color, Color, style.color = value)
VORLA_LABEL_SETTER(set_depth, float, depth = value)
VORLA_LABEL_SETTER(set_flow, ui_layout::flow::UiFlow, flow = std::move(value))
VORLA_LABEL_SETTER(set_parent_width_fraction, float, parent_width_fraction = value)
VORLA_LABEL_SETTER(set_layout_text_size, float, layout_text_size = value)
#undef VORLA_LABEL_SETTER

NativeLabel NativeLabel::set_world_scale(float x, float y) && {
  style.world_scale = std::pair{x, y};
  return std::move(*this);
}

// Consumes the label: the style and flow are moved into the entity, while the text is copied
// because both Text3d and LabelValue need it.
ecs::Entity NativeLabel::spawn(ecs::Commands& commands) && {
  validate(*this);
  const LabelStyle& s = style;
  // The flow intrinsic and the text style take the same alignment fraction, so they agree on where
  // the text sits.
  const auto intrinsic = ui_layout::flow::UiFlowIntrinsic::create(align_fraction(s.align), 0.5F);

  Text3dStyle text_style;
  text_style.family = s.family;
  text_style.font_size = s.font_size;
  text_style.weight = s.weight;
  // Clamped before the cast: a slant of 7 becomes 2, which keeps the enum value within 0 to 2.
  text_style.slant = static_cast<font::Slant>(std::min<uint8_t>(s.slant, 2));
  text_style.align = align_fraction(s.align);
  text_style.anchor = s.anchor;
  text_style.line_height = s.line_height;
  text_style.letter_spacing = s.letter_spacing;
  text_style.color = s.color;
  text_style.glyph_effect = s.glyph_effect;
  text_style.world_scale = s.world_scale;

  reactive_render::plan::ReactiveMaterial material;
  material.alpha_mode = reactive_render::plan::ReactiveAlphaMode::Blend;
  // A placeholder until mesh_text3d has made this text's atlas and sync_text_atlas_material has
  // put it into the material.
  material.base_color_texture = Text3dAtlas::default_glyph_atlas();

  ecs::EntityCommands entity = commands.spawn(
      sp::Name{"vorla_world_label"}, LabelNode{}, UiTextSize{UiTextSize::Kind::Px, layout_text_size.value_or(s.font_size)},
      Text3d{{Text3dRun{text, std::nullopt}}}, std::move(text_style), Text3dBounds{s.max_width},
      Text3dLineLayout{s.max_lines, s.wrap, s.ellipsis}, sp::Mesh3d{}, std::move(material), ui_layout::UiDepth::relative(depth),
      intrinsic, ui_layout::flow::UiFlowBaseline{0.0F}, sp::Pickable{false, false}, std::move(flow),
      ui_layout::flow::UiFlowMeasure{});
  entity.insert(LabelValue{text});
  // The original maximum width is kept as a cap, because Text3dBounds is overwritten with the
  // width that follows the parent.
  if (parent_width_fraction) entity.insert(ParentTextWidth{s.max_width, *parent_width_fraction});
  return entity.id();
}

// The theme's first family is used only when none was set explicitly. The label counts as resolved
// even if the theme has no such family, in which case style.family keeps its value.
NativeLabel apply_theme_font_family(NativeLabel label, const widgets::theme::Theme& theme) {
  if (!label.family_resolved && theme.font_families[0]) label.style.family = *theme.font_families[0];
  label.family_resolved = true;
  return label;
}

// Does nothing for entities that are not labels, or whose text has several runs or a styled run,
// since a plain string cannot replace those without losing their styling.
void set_label(ecs::World& world, ecs::Entity entity, const std::string& text) {
  if (!world.has<LabelNode>(entity)) return;
  const Text3d* current = world.get<Text3d>(entity);
  if (current == nullptr || current->runs.size() != 1 || !current->runs.front().plain()) return;
  // Decided before the world is borrowed mutably, so the pointer to the current text is not read
  // after a write. Text3d is then touched only for a real difference, as marking it changed causes
  // a new layout.
  const bool run_differs = current->runs.front().text != text;
  if (const LabelValue* value = world.get<LabelValue>(entity); value != nullptr && value->text != text)
    world.get_mut<LabelValue>(entity).get_mut().text = text;
  if (run_differs) world.get_mut<Text3d>(entity).get_mut().runs.front().text = text;
}

// The closure owns a copy of the text because it runs later, when this command may be gone. The
// entity may have been despawned by then too, hence the check.
void SetLabel::apply(ecs::EntityCommands& entity) const {
  entity.queue([text = text](ecs::World& world, ecs::Entity e) {
    if (!world.contains(e)) return;
    set_label(world, e, text);
  });
}

void sync_label_values(ecs::Query<const LabelValue&, ecs::Mut<Text3d>, ecs::Changed<LabelValue>> labels) {
  labels.for_each([](const LabelValue& value, ecs::Mut<Text3d> text) {
    Text3d& t = text.get_mut();  // a rewritten value lays the text out again
    if (t.runs.size() == 1 && t.runs.front().plain() && t.runs.front().text != value.text)
      t.runs.front().text = value.text;
  });
}

// Replaces all runs, styles included, where sync_label_values rewrites only a single plain run.
void sync_rich_label_values(ecs::Query<const RichLabelValue&, ecs::Mut<Text3d>, ecs::Changed<RichLabelValue>> labels) {
  labels.for_each([](const RichLabelValue& value, ecs::Mut<Text3d> text) { text.get_mut().runs = value.runs; });
}

// Worked example: a parent 400 wide under a root scale of 2 is 200 in label units. Padding of 10
// px on each side leaves 180, a fraction of 0.5 gives 90, and a max_width of 80 caps the result at
// 80.
void sync_parent_text_width(
    ecs::Query<ecs::Entity, const ParentTextWidth&, const ecs::ChildOf&, ecs::Mut<Text3dBounds>> labels,
    ecs::Query<const ui_layout::Dimension&, ecs::Opt<const ui_layout::flow::UiFlow&>> parents,
    ecs::Query<ecs::Opt<const ui_layout::UiLayoutRoot&>, ecs::Opt<const ecs::ChildOf&>> ancestors) {
  labels.for_each([&](ecs::Entity e, const ParentTextWidth& follow, const ecs::ChildOf& child_of,
                      ecs::Mut<Text3dBounds> bounds) {
    auto parent = parents.get(child_of.parent);
    if (!parent) return;
    auto& [size, parent_flow] = *parent;
    float scale = 1.0F;
    // Climbs from the label itself to the nearest layout root; without one the scale stays 1.
    for (ecs::Entity at = e; at != ecs::Entity::PLACEHOLDER;) {
      auto node = ancestors.get(at);
      if (!node) break;
      auto& [root, up] = *node;
      if (root) {
        scale = root->absolute_scale;
        break;
      }
      at = up ? up->parent : ecs::Entity::PLACEHOLDER;
    }
    if (!std::isfinite(scale) || scale <= EPSILON) return;
    const float parent_width = size.width / scale;
    float inner = parent_width;
    if (parent_flow) {
      for (const auto& pad : {parent_flow->padding_left, parent_flow->padding_right}) {
        // Percent padding is a fraction of the full parent width, not of what the other side left
        // over: 0.1 of 200 takes 20 on each side. Other length kinds take nothing.
        if (pad.kind == FlowLengthKind::Px) inner -= pad.value;
        else if (pad.kind == FlowLengthKind::Percent) inner -= pad.value * parent_width;
      }
    }
    float width = std::max(inner, 0.0F) * follow.fraction;
    // A NaN max_width means no cap.
    if (!std::isnan(follow.max_width)) width = std::min(width, follow.max_width);
    width = std::max(width, 0.0F);
    // Unchanged widths are not written, because a changed Text3dBounds makes layout_text3d lay the
    // text out again.
    if (width > EPSILON && std::abs(bounds.get().width - width) > EPSILON) bounds.get_mut().width = width;
  });
}

void sync_text_atlas_material(
    ecs::Res<sp::Assets<sp::Image>> images,
    ecs::Query<const Text3dAtlas&, ecs::Mut<reactive_render::plan::ReactiveMaterial>,
               ecs::Or<ecs::Changed<Text3dAtlas>, ecs::Added<reactive_render::plan::ReactiveMaterial>>>
        labels) {
  labels.for_each([&](const Text3dAtlas& atlas, ecs::Mut<reactive_render::plan::ReactiveMaterial> material) {
    if (!images->contains(atlas.image.id())) return;  // not loaded (yet)
    const auto& current = material.get().base_color_texture;
    // Compared through get first, so a material that already shows this atlas is not marked
    // changed.
    if (current && current->id() == atlas.image.id()) return;
    material.get_mut().base_color_texture = atlas.image;
  });
}

}  // namespace vorla_framework::world::text
