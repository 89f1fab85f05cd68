/*
 * Re-applies the theme to fields that already exist. project_theme picks the fields, all of them
 * after a theme change and otherwise just those whose ThemedNativeField changed, and queues
 * ProjectFieldTheme for each. Its apply resolves the style again from the stored options, then
 * updates the editor, the stored visual, the layout heights and the texts. It ends with
 * RefreshNativeField, because the surface's paint depends on the new visual and on the field's
 * present state together. The heights must follow the same rules as the spawn code, or a field
 * would jump on its first projection.
 */
#include <algorithm>

#include "vorla_framework/widgets/field/field.hpp"
#include "vorla_framework/widgets/field/system.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::field {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Edits a copy and stores it only if it differs, so an unchanged flow is not marked changed. An
// entity that is gone or has no UiFlow is skipped.
template <class F>
void edit_flow(ecs::World& world, ecs::Entity e, F&& change) {
  if (!world.contains(e) || !world.get<UiFlow>(e)) return;
  UiFlow next = *world.get<UiFlow>(e);
  change(next);
  if (!(next == *world.get<UiFlow>(e))) world.get_mut<UiFlow>(e).get_mut() = std::move(next);
}

// With `colour` false the label's present colour survives. An existing UiTextSize is turned into
// pixels as well, so that it states the same size as the style.
void style_label(ecs::World& world, std::optional<ecs::Entity> e, const FieldTextStyle& s, bool colour) {
  if (!e || !world.contains(*e) || !world.get<world::text::Text3dStyle>(*e)) return;
  world::text::Text3dStyle next = *world.get<world::text::Text3dStyle>(*e);
  next.family = s.family;
  next.font_size = s.size;
  next.weight = s.weight;
  next.line_height = s.line_height;
  next.letter_spacing = s.letter_spacing;
  if (colour) next.color = world::panel::linear_color(s.color);
  if (!(next == *world.get<world::text::Text3dStyle>(*e))) world.get_mut<world::text::Text3dStyle>(*e).get_mut() = next;
  using world::text::UiTextSize;
  if (const auto* size = world.get<UiTextSize>(*e); size && (size->kind != UiTextSize::Kind::Px || size->value != s.size)) {
    world.get_mut<UiTextSize>(*e).get_mut() = UiTextSize{UiTextSize::Kind::Px, s.size};
  }
}

void set_text_colour(ecs::World& world, ecs::Entity e, sp::Color c) {
  const auto* box = world.get<EditableTextBox>(e);
  if (!box) return;
  const float* now = box->editor.style.color;
  if (now[0] == c.r && now[1] == c.g && now[2] == c.b && now[3] == c.a) return;
  float* m = world.get_mut<EditableTextBox>(e).get_mut().editor.style.color;
  m[0] = c.r, m[1] = c.g, m[2] = c.b, m[3] = c.a;
}

}  // namespace

void ProjectFieldTheme::apply(ecs::World& world, ecs::Entity e) const {
  const auto* theme_res = world.get_resource<theme::Theme>();
  if (!theme_res || !world.contains(e) || !world.get<ThemedNativeField>(e)) return;
  const theme::Theme& t = *theme_res;
  // Copied, since the writes below change components on this same entity.
  const ThemedNativeField themed = *world.get<ThemedNativeField>(e);
  const FieldStyleOptions& o = themed.options;
  const ResolvedFieldStyle style = ResolvedFieldStyle::resolve(t, o);

  // Editor font.
  if (const auto* box = world.get<EditableTextBox>(e)) {
    const font::TextStyle& now = box->editor.style;
    if (now.family != style.editor.family || now.font_size != style.editor.size || now.weight != style.editor.weight) {
      font::TextStyle& m = world.get_mut<EditableTextBox>(e).get_mut().editor.style;
      m.family = style.editor.family;
      m.font_size = style.editor.size;
      m.weight = style.editor.weight;
    }
  }

  // Caret style and caret width.
  if (const auto* cursor = world.get<world::editor::EditorCursorStyle>(e)) {
    const world::editor::EditorCursorStyle want = editor_cursor_style(style.editor_colors);
    if (!(*cursor == want)) world.get_mut<world::editor::EditorCursorStyle>(e).get_mut() = want;
  }
  if (const auto* box = world.get<EditableTextBox>(e); box && box->editor.caret_width_factor != style.caret_factor) {
    world.get_mut<EditableTextBox>(e).get_mut().editor.caret_width_factor = style.caret_factor;
  }

  const auto* visual_c = world.get<NativeFieldVisual>(e);
  // Mode 2 is the bare field, which has no surface or texts to restyle: beyond the editor's font,
  // cursor and caret set above, only its text colour follows the theme.
  if (themed.root_mode == 2 || !visual_c) {
    const auto* enabled = world.get<TextFieldEnabled>(e);
    set_text_colour(world, e, world::panel::linear_color(!enabled || enabled->enabled ? t.content : t.muted));
    return;
  }

  NativeFieldVisual visual = *visual_c;
  visual.focus_glow = o.plain ? std::nullopt : t.field.focus_glow;
  visual.fill = style.container;
  visual.outline = style.outline;
  visual.focus = style.focus;
  visual.error = t.error;
  visual.primary_text = t.content;
  visual.secondary_text = t.muted;
  visual.corner_radius = style.corner_radius;
  visual.rest_outline = style.rest_outline;
  visual.focused_outline = style.focused_outline;
  visual.glow_opacity = t.field.glow_opacity;
  visual.glow_blur = t.field.glow_blur;
  if (!(visual == *visual_c)) world.get_mut<NativeFieldVisual>(e).get_mut() = visual;

  float extra = 0.0F;
  // Lines beyond the first, because the base height already holds one: 3 visible lines give 2, and
  // anything up to 1 gives 0.
  if (const auto* box = world.get<EditableTextBox>(e); box && box->editor.visible_lines) {
    extra = std::max(*box->editor.visible_lines - 1.0F, 0.0F);
  }
  const float pv = style.padding_y, lh = style.line_height, b = style.base_height;
  // With padding 6 and a line of 19.2: an own height of 60 gives 72; a base of 40 with two extra
  // lines gives 78.4; a single line without a base gives 31.2. A multi-line field without a base
  // stays at 0 or less, which means automatic height below.
  const float f = o.height ? *o.height + 2.0F * pv : b > 0.0F ? b + extra * lh : !o.multi_line ? 2.0F * pv + lh : b;

  edit_flow(world, e, [&](UiFlow& flow) {
    if (o.height) {
      flow.height = FlowLength::px(*o.height);
    } else {
      flow.height = o.multi_line ? FlowLength::percent(1.0F) : FlowLength::px(lh);
    }
  });
  edit_flow(world, visual.content, [&](UiFlow& flow) {
    flow.padding_left = flow.padding_right = FlowLength::px(style.padding_x);
    flow.padding_top = flow.padding_bottom = FlowLength::px(pv);
    // A percentage needs a parent of definite height, so the content fills the surface only when
    // that has a fixed one.
    flow.height = f > 0.0F ? FlowLength::percent(1.0F) : FlowLength::auto_length();
  });
  const FlowLength fixed = f > 0.0F ? FlowLength::px(f) : FlowLength::auto_length();
  edit_flow(world, visual.surface, [&](UiFlow& flow) { flow.height = fixed; });
  const float gap = t.field.gap.value_or(4.0F);
  edit_flow(world, themed.root, [&](UiFlow& flow) {
    // Other modes leave the root's height alone, so that the label, support line or growing text
    // can add to it.
    if (themed.root_mode == 0) flow.height = fixed;
    flow.row_gap = flow.column_gap = FlowLength::px(gap);
  });

  if (!o.height && o.line_limits) {
    const auto* growth = world.get<TextFieldGrowth>(e);
    const TextFieldGrowth want{visual.surface, b, lh};
    // Growth starts from the base height and adds lines, so it follows the theme's new numbers. If
    // the theme no longer gives a height, the surface sizes itself and the component is removed.
    if (f > 0.0F) {
      if (!growth || growth->target != want.target || growth->base_height != b || growth->line_height != lh) {
        world.insert(e, want);
      }
    } else if (growth) {
      world.remove<TextFieldGrowth>(e);
    }
  }

  // The refresh paints corners, fills, border and shadows but not the smoothing, so it is set
  // here.
  if (world.contains(visual.surface) && world.get<rs::ReactiveSurface>(visual.surface) &&
      world.get<rs::ReactiveSurface>(visual.surface)->corner_smoothing != t.corner_smoothing) {
    world.get_mut<rs::ReactiveSurface>(visual.surface).get_mut().corner_smoothing = t.corner_smoothing;
  }

  style_label(world, themed.label, style.label, true);
  style_label(world, themed.hint, style.editor, true);
  style_label(world, themed.prefix, style.prefix, true);
  style_label(world, themed.suffix, style.suffix, true);
  // The support line's colour depends on whether it shows an error, so it is left to the refresh
  // at the end.
  style_label(world, themed.support, style.support, false);
  style_label(world, themed.counter, style.counter, true);

  RefreshNativeField{}.apply(world, e);
}

void project_theme(ecs::Option<ecs::Res<theme::Theme>> theme,
                   ecs::Query<ecs::Entity, ecs::With<ThemedNativeField>> all,
                   ecs::Query<ecs::Entity, ecs::Changed<ThemedNativeField>> changed, ecs::Commands commands) {
  if (!theme) return;
  const auto queue = [&](ecs::Entity e) {
    commands.queue([e](ecs::World& w) { ProjectFieldTheme{}.apply(w, e); }, "ProjectFieldTheme");
  };
  // Changed fields are among all fields, so using one query or the other avoids queueing a field
  // twice.
  if ((*theme).is_changed()) {
    all.for_each(queue);
  } else {
    changed.for_each(queue);
  }
}

}  // namespace vorla_framework::widgets::field
