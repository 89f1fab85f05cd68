/*
 * Brings a native field's editor, surface, texts, tab stop and accessibility node in line with the
 * state components on its editor entity. Two systems watch for work, one for focus and one for
 * changed state, and both queue RefreshNativeField instead of writing directly. Its apply reads
 * the enabled, read-only, value, error and focus state, then projects it in one pass. Nearly every
 * write is preceded by a comparison, so a refresh that finds nothing new leaves change detection
 * quiet. Focus and blur notes are triggered last, once the field already shows its new state.
 */
#include "vorla_framework/widgets/field/system.hpp"

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/widgets/field/view.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::field {
namespace {

namespace rs = reactive_render::surface;

// Both flags move together: an entity that is off neither receives hover nor blocks what lies
// below it. A missing component counts as different and is inserted.
void set_pickable(ecs::World& world, ecs::Entity e, bool on) {
  const auto* pick = world.get<sp::Pickable>(e);
  if (!pick || pick->should_block_lower != on || pick->is_hoverable != on) world.insert(e, sp::Pickable{on, on});
}

void set_label_color(ecs::World& world, ecs::Entity e, sp::Color color) {
  const auto* style = world.get<world::text::Text3dStyle>(e);
  if (style && !(style->color == color)) world.get_mut<world::text::Text3dStyle>(e).get_mut().color = color;
}

ThemeColor half_alpha(ThemeColor c) {
  c.a *= 0.5F;
  return c;
}

// Outline, fill, radii and glow of the field's surface for its state.
void decorate(ecs::World& world, const NativeFieldVisual& v, bool enabled, bool error, bool focused) {
  if (!world.contains(v.surface) || !world.get<rs::ReactiveSurface>(v.surface)) return;
  std::optional<ThemeColor> outline = v.outline;
  float width = v.rest_outline;
  bool glow = false;
  // The order is the priority: disabled beats error, and error beats focus. A disabled field keeps
  // its resting width and halves the outline's alpha, 0.8 to 0.4 for example. A focused field in
  // error takes the focused width and a glow, but in the error colour.
  if (!enabled) {
    if (outline) outline = half_alpha(*outline);
  } else if (error) {
    outline = v.error;
    if (focused) width = v.focused_outline, glow = true;
  } else if (focused) {
    outline = v.focus;
    width = v.focused_outline;
    glow = true;
  }
  std::vector<rs::ReactiveShadow> shadows;
  if (glow && outline) {
    if (v.focus_glow) {
      shadows = interaction::focus_glow_layers(*v.focus_glow, *outline, 1.0F);
    } else {
      rs::ReactiveShadow shadow;
      ThemeColor c = *outline;
      c.a *= v.glow_opacity;
      shadow.color = interaction::to_linear(c);
      shadow.blur = v.glow_blur;
      shadows.push_back(shadow);
    }
  }
  // Taken from a throwaway panel so the radii have the same form as those the surface was spawned
  // with; otherwise the comparison below could report a difference on every refresh.
  const rs::ReactiveCornerRadii corners = world::panel::new_panel().set_corner_radius(v.corner_radius).surface.corners;
  std::vector<rs::ReactivePaint> fills;
  if (v.fill) fills.push_back(rs::paint::Solid{interaction::to_linear(*v.fill)});
  rs::ReactiveBorder border;
  if (outline) border = rs::ReactiveBorder{rs::paint::Solid{interaction::to_linear(*outline)}, width, width, width, width};

  const rs::ReactiveSurface& now = *world.get<rs::ReactiveSurface>(v.surface);
  // The parts are compared through a read first, because taking the surface mutably marks it
  // changed even if equal values are written.
  const bool radii = !(now.corners == corners), fill = !(now.fills == fills), edge = !(now.border == border),
             shadow = !(now.shadows == shadows);
  if (!(radii || fill || edge || shadow)) return;
  auto edit = world.get_mut<rs::ReactiveSurface>(v.surface);
  rs::ReactiveSurface& m = edit.get_mut();
  if (radii) m.corners = corners;
  if (fill) m.fills = std::move(fills);
  if (edge) m.border = std::move(border);
  if (shadow) m.shadows = std::move(shadows);
}

void project_visual(ecs::World& world, ecs::Entity e, const NativeFieldVisual& v, bool enabled,
                    const std::string& text, const TextFieldError* error, bool focused) {
  if (world.contains(v.content)) {
    const auto* cursor = world.get<cursor::HoverCursor>(v.content);
    if (enabled && !cursor) {
      world.insert(v.content, cursor::HoverCursor{sp::CursorIcon{sp::SystemCursorIcon::Text}});
    } else if (!enabled && cursor) {
      world.remove<cursor::HoverCursor>(v.content);
    }
    set_pickable(world, v.content, enabled);
  }
  if (const auto* box = world.get<EditableTextBox>(e)) {
    const sp::Color c = world::panel::linear_color(enabled ? v.primary_text : v.secondary_text);
    const float* now = box->editor.style.color;
    if (now[0] != c.r || now[1] != c.g || now[2] != c.b || now[3] != c.a) {
      float* m = world.get_mut<EditableTextBox>(e).get_mut().editor.style.color;
      m[0] = c.r, m[1] = c.g, m[2] = c.b, m[3] = c.a;
    }
  }
  // The component stays on the field without an error; only a set text counts, and an empty string
  // is still set.
  const bool has_error = error && error->text.has_value();
  decorate(world, v, enabled, has_error, focused);
  if (v.hint && world.contains(*v.hint)) {
    // Inherited rather than forced visible, so the hint of an empty field still disappears
    // together with a hidden parent.
    const sp::Visibility want = text.empty() ? sp::Visibility::inherited() : sp::Visibility::hidden();
    const auto* vis = world.get<sp::Visibility>(*v.hint);
    if (!vis || !(*vis == want)) world.insert(*v.hint, want);
  }
  if (v.support && world.contains(*v.support)) {
    world::text::set_label(world, *v.support, has_error ? *error->text : v.support_text);
    set_label_color(world, *v.support, world::panel::linear_color(has_error ? v.error : v.secondary_text));
  }
  if (v.counter && world.contains(*v.counter)) {
    const std::string count = v.max_length ? std::to_string(char_count(text)) + "/" + std::to_string(*v.max_length)
                                           : std::to_string(char_count(text));
    world::text::set_label(world, *v.counter, count);
  }
}

}  // namespace

// Safe to repeat, and a no-op for an entity that was despawned while the command waited. Missing
// components have defaults: no TextFieldEnabled means enabled, no TextFieldReadOnly means
// editable, and no TextValue means empty text.
void RefreshNativeField::apply(ecs::World& world, ecs::Entity e) const {
  if (!world.contains(e)) return;
  const auto* enabled_c = world.get<TextFieldEnabled>(e);
  const auto* read_only_c = world.get<TextFieldReadOnly>(e);
  const bool enabled = !enabled_c || enabled_c->enabled;
  const bool read_only = read_only_c && read_only_c->read_only;
  const auto* value_c = world.get<TextValue>(e);
  const std::string text = value_c ? value_c->value : std::string();
  const auto focused_now = world.resource<sp::InputFocus>().get();
  const bool focused = focused_now == e;

  // The two flag components are the source and the config follows them, so changing the config's
  // flags alone is undone here. This write can itself bring one more refresh through
  // project_native_field_state; that one finds both sides equal and stops.
  if (const auto* config = world.get<TextFieldConfig>(e);
      config && (config->disabled != !enabled || config->read_only != read_only)) {
    auto c = world.get_mut<TextFieldConfig>(e);
    c.get_mut().disabled = !enabled;
    c.get_mut().read_only = read_only;
  }
  const auto* config = world.get<TextFieldConfig>(e);
  const bool obscured = config && config->obscured;

  if (const auto* box = world.get<EditableTextBox>(e)) {
    const font::EditMode mode =
        !enabled ? font::EditMode::Inert : (read_only ? font::EditMode::ReadOnly : font::EditMode::Editable);
    if (box->editor.mode != mode) world.get_mut<EditableTextBox>(e).get_mut().editor.mode = mode;
  }

  // A field without its view's surface is never picked.
  const auto* visual_c = world.get<NativeFieldVisual>(e);
  set_pickable(world, e, visual_c && enabled);
  if (visual_c) {
    // Visual and error are copied so that project_visual does not read through pointers into the
    // world while it inserts and removes components.
    const NativeFieldVisual visual = *visual_c;
    const auto* error = world.get<TextFieldError>(e);
    const std::optional<TextFieldError> error_copy = error ? std::optional<TextFieldError>(*error) : std::nullopt;
    project_visual(world, e, visual, enabled, text, error_copy ? &*error_copy : nullptr, focused);
  }

  const auto* tab = world.get<sp::TabIndex>(e);
  // A read-only field remains a tab stop, since its text can still be selected; a disabled one
  // loses it.
  if (enabled && (!tab || tab->index != 0)) world.insert(e, sp::TabIndex{0});
  if (!enabled && tab) world.remove<sp::TabIndex>(e);

  if (world.get<sp::AccessibilityNode>(e)) {
    const auto* box = world.get<EditableTextBox>(e);
    const sp::Role role = obscured ? sp::Role::PasswordInput
                          : box && box->editor.accepts_newlines ? sp::Role::MultilineTextInput
                                                                : sp::Role::TextInput;
    // An obscured field exposes its mask here, so the clear text does not reach assistive
    // technology through this node.
    const std::string shown = obscured ? mask(text) : text;
    auto node = world.get_mut<sp::AccessibilityNode>(e);
    const sp::AccessibilityNode& n = node.get();
    if (n.disabled != !enabled || n.read_only != read_only || n.role != role || n.value != shown) {
      sp::AccessibilityNode& m = node.get_mut();
      m.disabled = !enabled;
      m.read_only = read_only;
      m.role = role;
      m.value = shown;
    }
  }

  // The stored flag turns a level into an edge: notes go out on a change of focus and not on each
  // refresh. It is updated before the trigger, so a further refresh finds no difference and sends
  // no second note.
  if (const auto* state = world.get<TextFieldFocusState>(e); state && state->focused != focused) {
    world.get_mut<TextFieldFocusState>(e).get_mut().focused = focused;
    const auto* owner = world.get<TextFieldOwner>(e);
    // Notes name the field's root, which is what the spawning code was given; without an owner the
    // editor stands for itself.
    const ecs::Entity field = owner ? owner->entity : e;
    if (focused) {
      // Typing after a return to the field starts a new undo step instead of joining the one from
      // the earlier visit.
      if (world.get<UndoHistory>(e)) world.get_mut<UndoHistory>(e).get_mut().last_kind = change_kind::NONE;
      if (const auto* action = world.get<TextFieldFocusAction>(e)) {
        TextFieldFocused note;
        note.target = note.entity = action->target;
        note.field = field;
        world.trigger(note);
      }
    } else if (const auto* action = world.get<TextFieldBlurAction>(e)) {
      TextFieldBlurred note;
      note.target = note.entity = action->target;
      note.field = field;
      world.trigger(note);
    }
  }
}

// Looks at all native fields because the focus resource changes without touching their components.
// When focus moves from one field to another, both stored flags disagree with it and both fields
// are queued. A field without the state component is queued on each run.
void project_native_field_focus(ecs::Res<sp::InputFocus> focus,
                                ecs::Query<ecs::Entity, ecs::Opt<const TextFieldFocusState&>, ecs::With<NativeField>> fields,
                                ecs::Commands commands) {
  const std::optional<ecs::Entity> focused = focus->get();
  fields.for_each([&](ecs::Entity e, const auto& state) {
    // Everything else a refresh projects is caught by the state projection.
    if (state && state->focused == (focused == e)) return;
    commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField");
  });
}

// Catches changes to value, configuration, flags and error. The work is queued because a refresh
// needs the whole world, which a running query does not offer.
void project_native_field_state(
    ecs::Query<ecs::Entity, ecs::With<NativeField>,
               ecs::Or<ecs::Changed<TextValue>, ecs::Changed<TextFieldConfig>, ecs::Changed<TextFieldEnabled>,
                       ecs::Changed<TextFieldReadOnly>, ecs::Changed<TextFieldError>>>
        fields,
    ecs::Commands commands) {
  fields.for_each([&](ecs::Entity e) { commands.queue([e](ecs::World& w) { RefreshNativeField{}.apply(w, e); }, "RefreshNativeField"); });
}

}  // namespace vorla_framework::widgets::field
