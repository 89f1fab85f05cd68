/*
 * Keeps spawned native buttons in step with gestures, label changes, loading and the theme.
 * Observers react to events: taps and long presses are passed on to the targets a button names,
 * and new label text is written to its parts. Two chained systems handle state: the loading
 * projection settles the disabled flag first, then project_theme resolves the style again and
 * repaints. Both compare before writing or bypass change detection, so unchanged buttons do not
 * wake later systems.
 */
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/button/visual.hpp"

#include "base/check.hpp"
#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::button {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// The static reference means the logger is looked up by name only once.
base::log::Logger& input_log() {
  static base::log::Logger& log = base::log::get("vorla::input");
  return log;
}

// A part that no longer exists is passed over, and an equal value is not written, so no change is
// flagged.
void set_visibility(ecs::Query<ecs::Mut<sp::Visibility>>& parts, ecs::Entity e, sp::Visibility v) {
  if (auto part = parts.get(e)) (*part).set_if_neq(v);
}

rs::ReactiveColor linear(const ThemeColor& c) { return interaction::to_linear(c); }
sp::Color engine(const ThemeColor& c) {
  const rs::ReactiveColor l = linear(c);
  return sp::Color{l.r, l.g, l.b, l.a};
}

}  // namespace

namespace plugin {

// Events for entities that are not native buttons are ignored. The label part may be a label node,
// which is updated through SetLabel, or a bare 3D text, whose runs are replaced directly. Any
// other content entity is left alone.
void set_label(ecs::On<SetButtonLabel> event, ecs::Commands commands, ecs::Query<const NativeButtonVisual&> visuals,
               ecs::Query<ecs::Entity, ecs::With<world::text::LabelNode>, ecs::With<world::text::LabelValue>> labels,
               ecs::Query<ecs::Mut<world::text::Text3d>> texts, ecs::Query<ecs::Mut<world::button::WorldButton>> buttons) {
  const ecs::Entity root = event->entity;
  auto visual = visuals.get(root);
  if (!visual) return;
  const NativeButtonVisual& v = *visual;
  const std::string& text = event->label;
  if (v.label) {
    if (labels.get(*v.label)) {
      ecs::EntityCommands label = commands.entity(*v.label);
      world::text::SetLabel{text}.apply(label);
    } else if (auto t = texts.get(*v.label)) {
      ecs::Mut<world::text::Text3d>& runs = *t;
      const auto& current = runs.get().runs;
      // Only a single plain run with the same text counts as unchanged. Several runs, or one with
      // styling, are replaced by one plain run even if they read the same.
      const bool same = current.size() == 1 && current[0].plain() && current[0].text == text;
      if (!same) runs->runs = {world::text::Text3dRun{text, std::nullopt}};
    }
  }
  // A button given its own accessible label keeps it when the visible text changes.
  if (!v.mirrors_label) return;
  if (auto b = buttons.get(root)) {
    ecs::Mut<world::button::WorldButton>& wb = *b;
    if (wb.get().label == text) return;
    wb->label = text;
  }
}

}  // namespace plugin

// Sends ButtonActivated to the action target, with the tapped button as its source. A tap is
// dropped when the button is disabled, loading or has no action target.
void forward_activation(ecs::On<gesture::Tapped> event, ActionTargets targets, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto t = targets.get(e);
  if (!t) return;
  auto& [action, long_press, toggle, disabled, loading, checked] = *t;
  (void)long_press;
  (void)toggle;
  (void)checked;
  if (disabled || loading || !action) return;
  input_log().debug("button tap activated source={}v{} action={}v{}", e.index, e.generation, action->target.index,
                    action->target.generation);
  commands.trigger(ButtonActivated::on(action->target, e));
}

void forward_long_press(ecs::On<gesture::LongPressed> event, ActionTargets targets, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto t = targets.get(e);
  if (!t) return;
  auto& [action, long_press, toggle, disabled, loading, checked] = *t;
  (void)action;
  (void)toggle;
  (void)checked;
  // Long presses have a target of their own, so a button with only an action target ignores them.
  if (disabled || loading || !long_press) return;
  commands.trigger(ButtonLongPressed::on(long_press->target, e));
}

void toggle_activation(ecs::On<gesture::Tapped> event, ActionTargets targets, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto t = targets.get(e);
  if (!t) return;
  auto& [action, long_press, toggle, disabled, loading, checked] = *t;
  (void)action;
  (void)long_press;
  (void)loading;
  if (!toggle || disabled) return;
  // Here checked is the state before the tap, so the event carries its opposite: tapping a checked
  // button removes Checked and reports false.
  if (checked) {
    commands.entity(e).remove<sp::Checked>();
  } else {
    commands.entity(e).insert(sp::Checked{});
  }
  commands.trigger(ButtonToggled::on(toggle->target, e, !checked));
}

// The filter limits this to buttons whose enabled or loading value changed. It is the step that
// turns those two values into the world button's disabled flag and the visibility of content and
// spinner.
void project_native_button_loading(
    ecs::Query<const NativeButtonVisual&, ecs::Ref<NativeButtonEnabled>, ecs::Ref<NativeButtonLoading>,
               ecs::Mut<world::button::WorldButton>,
               ecs::Or<ecs::Changed<NativeButtonEnabled>, ecs::Changed<NativeButtonLoading>>>
        buttons,
    ecs::Query<ecs::Mut<sp::Visibility>> parts) {
  for (auto [visual, enabled, loading, wb] : buttons) {
    // Both conditions must hold, so a button disabled by its owner does not become usable merely
    // because loading ended.
    const bool interactive = enabled->value && !loading->value;
    if (wb.get().disabled != !interactive) wb->disabled = !interactive;
    set_visibility(parts, visual.content, loading->value ? sp::Visibility::hidden() : sp::Visibility::inherited());
    set_visibility(parts, visual.spinner, loading->value ? sp::Visibility::inherited() : sp::Visibility::hidden());
  }
}

// Repeats at run time what build_native_button did with the style, part by part, on the existing
// entities. The flows query leaves out themed buttons so that its mutable access to UiFlow cannot
// overlap with that of the buttons query.
void project_theme(
    ecs::Res<theme::Theme> theme,
    ecs::Query<ecs::Entity, ecs::Ref<ThemedNativeButton>, const NativeButtonVisual&, ecs::Mut<world::button::WorldButton>,
               ecs::Mut<world::button::WorldButtonDecoration>, const world::interaction::InteractionState&,
               ecs::Mut<UiFlow>, ecs::Mut<rs::ReactiveSurface>>
        buttons,
    ecs::Query<ecs::Mut<UiFlow>, ecs::Without<ThemedNativeButton>> flows,
    ecs::Query<ecs::Mut<world::text::Text3dStyle>, ecs::Opt<ecs::Mut<world::text::UiTextSize>>> texts,
    ecs::Query<ecs::Mut<spinner::SpinnerStyle>> spinners,
    ecs::Query<ecs::Mut<world::panel::SkinnedSurface>, ecs::Opt<ecs::Mut<world::panel::SkinSliceSet>>> skins) {
  const bool theme_changed = theme.is_changed();
  for (auto [entity, themed, visual, wb, decoration, state, flow, surface] : buttons) {
    // A new theme touches every themed button; otherwise only those whose own inputs changed are
    // resolved again.
    if (!theme_changed && !themed.is_changed()) continue;
    const NativeButtonStyleInputs& in = themed->inputs;
    const NativeButtonStyle style = resolve_native_style(in, *theme);

    // State colours.
    const std::array<sp::Color, 4> colors = {engine(style.states[0]), engine(style.states[1]), engine(style.states[2]),
                                             engine(style.states[3])};
    const world::button::WorldButton& w = wb.get();
    if (w.idle_color != colors[0] || w.hovered_color != colors[1] || w.pressed_color != colors[2] ||
        w.disabled_color != colors[3]) {
      wb->idle_color = colors[0];
      wb->hovered_color = colors[1];
      wb->pressed_color = colors[2];
      wb->disabled_color = colors[3];
    }
    // Decoration.
    const world::button::WorldButtonDecoration& d = decoration.get();
    if (d.shadows != style.shadows || d.disabled_shadows != style.disabled_shadows || !(d.border == style.border) ||
        !(d.disabled_border == style.disabled_border)) {
      *decoration = world::button::WorldButtonDecoration{style.shadows, style.disabled_shadows, style.border,
                                                         style.disabled_border};
    }
    // Root flow.
    UiFlow f = flow.get();
    // Works on a copy of the current flow, so fields not assigned here, such as the width of a
    // button that is not square, keep their values. The final comparison covers the whole struct.
    f.padding_left = f.padding_right = FlowLength::px(style.padding_x);
    f.padding_top = f.padding_bottom = FlowLength::px(style.padding_y);
    if (in.square) {
      const float side = square_extent(in, *theme);
      f.width = f.height = f.min_width = f.min_height = FlowLength::px(side);
    } else {
      // Going back to an automatic length matters when the new theme no longer fixes the height;
      // the old one would otherwise stick.
      f.height = style.height ? FlowLength::px(*style.height) : FlowLength::auto_length();
      if (style.min_height) f.min_height = FlowLength::px(*style.min_height);
    }
    flow.set_if_neq(f);
    // Content row gaps.
    if (auto row = flows.get(visual.content)) {
      ecs::Mut<UiFlow>& rf = *row;
      if (rf.get().column_gap != FlowLength::px(style.gap) || rf.get().row_gap != FlowLength::px(style.gap)) {
        rf->column_gap = rf->row_gap = FlowLength::px(style.gap);
      }
    }
    // Root surface for the present state; under a skin's slices the paint
    // goes to the slices' set, which keeps it until they go.
    const bool disabled = wb.get().disabled;
    // Disabled outranks pressed, and pressed outranks hovered, so a button held under the pointer
    // uses index 2. The numbers follow the order of style.states.
    const size_t present = disabled ? 3 : state.pressed ? 2 : state.hovered ? 1 : 0;
    std::vector<rs::ReactivePaint> fills = {rs::paint::Solid{linear(style.states[present])}};
    if (style.overlay) fills.push_back(*style.overlay);
    const rs::ReactiveBorder& border = disabled ? style.disabled_border : style.border;
    const std::vector<rs::ReactiveShadow>& shadows = disabled ? style.disabled_shadows : style.shadows;
    auto skin = skins.get(entity);
    world::panel::SkinSliceSet* kept = nullptr;
    if (skin) {
      auto& [skinned, set] = *skin;
      // Only the surface kind that build_native_button assigns is retinted; another kind keeps its
      // tint.
      if (skinned.get().kind == 4 && !(skinned.get().tint == std::optional<ThemeColor>(style.states[0]))) {
        skinned->tint = style.states[0];
      }
      // The paint is merely stored in the set for later, so change detection is bypassed to avoid
      // flagging the set as modified.
      if (set) kept = &(*set).bypass_change_detection();
    }
    if (kept != nullptr) {
      kept->fills = fills;
      kept->border = border;
      kept->shadows = shadows;
    } else {
      // Fields are compared one at a time, so a theme that alters only shadows leaves fills and
      // border untouched.
      const rs::ReactiveSurface& s = surface.get();
      if (s.fills != fills) surface->fills = fills;
      if (!(s.border == border)) surface->border = border;
      if (s.shadows != shadows) surface->shadows = shadows;
    }
    const rs::ReactiveSurface& s = surface.get();
    // Each radius is written twice in a row, top corners first and bottom corners second. Radii of
    // 8, 0, 0, 8 become 8, 8, 0, 0 and 0, 0, 8, 8.
    const rs::ReactiveCornerRadii corners{{style.radii[0], style.radii[0], style.radii[1], style.radii[1]},
                                          {style.radii[2], style.radii[2], style.radii[3], style.radii[3]}};
    if (s.corners != corners) surface->corners = corners;
    if (s.corner_smoothing != style.corner_smoothing) surface->corner_smoothing = style.corner_smoothing;
    // Label and icon.
    auto restyle = [&](std::optional<ecs::Entity> part, const ThemeColor& color, float size,
                       std::optional<uint16_t> weight, bool family) {
      // Absent parts are normal: a button may have no icon, or a label supplied by the caller that
      // was never recorded.
      if (!part) return;
      auto t = texts.get(*part);
      if (!t) return;
      auto& [text_style, text_size] = *t;
      world::text::Text3dStyle next = text_style.get();
      // The family is replaced only for the label. The icon's glyph depends on its icon font and
      // would be lost under the theme's text font.
      if (family) next.family = theme->font_families[0].value_or("sans-serif");
      if (weight) next.weight = *weight;
      next.font_size = size;
      next.color = engine(color);
      text_style.set_if_neq(next);
      // Where the entity also carries a separate text size, it has to agree with the style, so one
      // in another unit is converted to pixels.
      if (text_size) {
        const world::text::UiTextSize& ts = text_size->get();
        if (ts.kind != world::text::UiTextSize::Kind::Px || ts.value != size) {
          **text_size = world::text::UiTextSize{world::text::UiTextSize::Kind::Px, size};
        }
      }
    };
    restyle(themed->label, style.content, style.label_size, style.weight, true);
    restyle(themed->icon, style.icon, style.icon_size, std::nullopt, false);
    // Spinner.
    const float size = spinner_size_for(style.icon_size, *theme);
    // The floor in spinner_size_for rules out small values but lets infinity and NaN through, and
    // this check stops on those.
    if (!(std::isfinite(size) && size > 0.0F)) base::fatal("spinner size must be finite and positive");
    if (auto sp_style = spinners.get(visual.spinner)) {
      (*sp_style).set_if_neq(spinner::SpinnerStyle{style.content, size});
    }
  }
}

// Lets the whole system be skipped while nothing has changed. The test inside the loop is still
// needed, because one changed button makes the system run and the others must be passed over.
bool themed_buttons_stale(ecs::Res<theme::Theme> theme,
                          ecs::Query<ecs::Entity, ecs::Changed<ThemedNativeButton>> changed) {
  return theme.is_changed() || !changed.is_empty();
}

void ButtonPlugin::build(ecs::App& app) {
  app.add_observer<&plugin::set_label>()
      .add_observer<&forward_activation>()
      .add_observer<&forward_long_press>()
      .add_observer<&toggle_activation>();
  add_button_visuals(app);
  // Projection has to finish before the world button presents its colours and before the spinner
  // applies its style, so that both see this update's values.
  app.configure_sets(ecs::Update, ecs::Configs(NativeButtonStateProjection::Project)
                                      .before(world::button::WorldButtonSystems::Present)
                                      .before(spinner::SpinnerStyleProjection::Project));
  // The chain order matters: project_theme reads the disabled flag that the loading projection has
  // just written. It also runs ahead of the skin sync, which can then pick up the new tint.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&project_native_button_loading>(),
                             ecs::system<&project_theme>()
                                 .run_if<&themed_buttons_stale>()
                                 .before<&world::panel::sync_surface_skins>())
                      .in_set(NativeButtonStateProjection::Project));
}

// These checks stand in finish and not in build, so the required plugins may be added after this
// one. The first one missing stops the app with a message that names it.
void ButtonPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("ButtonPlugin requires CorePlugin");
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) base::fatal("ButtonPlugin requires WorldButtonPlugin");
  if (!app.is_plugin_added<spinner::SpinnerPlugin>()) base::fatal("ButtonPlugin requires SpinnerPlugin");
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("ButtonPlugin requires PaintPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("ButtonPlugin requires ThemePlugin");
  if (!app.is_plugin_added<gesture::GesturePlugin>()) base::fatal("ButtonPlugin requires GesturePlugin");
}

}  // namespace vorla_framework::widgets::button
