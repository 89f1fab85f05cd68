/*
 * Resolves a button's look from the theme and spawns the entities that show it. Setters validate
 * numbers as they arrive, and resolve_native_style turns the gathered inputs and the theme into
 * concrete colours, sizes and shadows. build_native_button then works from the leaves up: label
 * and icon, the row around them, the spinner, a stack of both, and the root panel. Row and spinner
 * share one grid cell and both exist from the start, so loading only swaps their visibility. The
 * inputs of a themed button are stored on its root, so the same resolution can be repeated later.
 */
#include "vorla_framework/widgets/button/native.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/spinner/spinner.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/grid/grid_node.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::button {
namespace {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;

// The test is negated around isfinite so that NaN, which would slip through a plain v <= 0 check,
// is refused as well.
void require_positive(float v, const char* message) {
  if (!(std::isfinite(v) && v > 0.0F)) base::fatal(message);
}
void require_non_negative(float v, const char* message) {
  if (!(std::isfinite(v) && v >= 0.0F)) base::fatal(message);
}

rs::ReactiveColor linear(const ThemeColor& c) { return interaction::to_linear(c); }

ThemeColor scale_alpha(ThemeColor c, float f) {
  c.a *= f;
  return c;
}

// The clamp means a factor can dim shadows but never strengthen them: 1.5 leaves the list as it
// was, and 0.5 halves each alpha.
std::vector<ReactiveShadow> scaled(std::vector<ReactiveShadow> list, float factor) {
  const float f = std::clamp(factor, 0.0F, 1.0F);
  for (ReactiveShadow& s : list) s.color.a *= f;
  return list;
}

ReactiveBorder border_of(const ThemeColor& c, float width) {
  return ReactiveBorder{rs::paint::Solid{linear(c)}, width, width, width, width};
}

}  // namespace

// Width wins over height, so a square given width 40 and height 60 has sides of 40. Building and
// theme projection both go through here, which keeps the side the same in both.
float square_extent(const NativeButtonStyleInputs& in, const theme::Theme& theme) {
  if (in.width) return *in.width;
  if (in.height) return *in.height;
  return theme.button_extent;
}

// The result depends on nothing but the two arguments, so project_theme can call it again after a
// theme change and get the look a fresh build would have. Explicit colours, radii and icon size
// win over the theme's values.
NativeButtonStyle resolve_native_style(const NativeButtonStyleInputs& in, const theme::Theme& theme) {
  NativeButtonStyle out;
  ThemeColor variant_container, variant_content;
  switch (in.variant) {
    case NativeButtonVariant::Primary:
      variant_container = theme.primary_container;
      variant_content = theme.primary_content;
      break;
    case NativeButtonVariant::Secondary:
      variant_container = theme.secondary_container;
      variant_content = theme.secondary_content;
      break;
    case NativeButtonVariant::Danger:
      variant_container = theme.danger_container;
      variant_content = theme.danger_content;
      break;
    case NativeButtonVariant::Plain:
      variant_container = ThemeColor::linear(0, 0, 0, 0);
      variant_content = theme.plain_content;
      break;
  }
  const ThemeColor container = in.container_color.value_or(variant_container);
  // An explicit content colour covers label and icon alike and so overrides the theme's icon
  // colour. Without one, the icon may differ from the label.
  if (in.content_color) {
    out.content = out.icon = *in.content_color;
  } else {
    out.content = variant_content;
    out.icon = theme.icon_color.value_or(variant_content);
  }
  // Ink is the colour mixed into the container for the hovered and pressed states. It is normally
  // the label colour. A plain button uses the theme's surface colour instead, and a button with a
  // leading entity but no label uses the icon colour.
  ThemeColor ink = out.content;
  if (in.variant == NativeButtonVariant::Plain) {
    ink = theme.surface_container;
  } else if (!in.has_label && in.has_leading) {
    ink = out.icon;
  }
  const ThemeColor disabled = interaction::mix(container, theme.disabled_tint, theme.disabled_mix);
  // The order is a contract: idle, hovered, pressed, disabled. build_native_button and
  // project_theme both index this array by position.
  out.states = {container, interaction::mix(container, ink, theme.hover_opacity),
                interaction::mix(container, ink, theme.pressed_opacity), disabled};

  // Height.
  float height = 0;
  bool auto_height = false;
  // An explicit height is taken as it is; compact and auto height matter only when the theme
  // supplies the height.
  if (in.height) {
    height = *in.height;
  } else {
    height = theme.metrics.button_height;
    if (in.compact) {
      // Compact can lower the height but not raise it. With a compact height of 32, a theme height
      // of 40 becomes 32, while 28 stays 28.
      const float compact = theme.button_compact_height;
      // The compact height wins when the comparison is undefined.
      height = height <= 0.0F ? 0.0F : (height < compact ? height : compact);
    }
    // A square never sizes itself to its content, because its sides come from square_extent.
    auto_height = in.auto_height && !in.square;
  }

  // An explicit radius comes first, then the pill shape, then the theme. A pill 40 high gets a
  // radius of 20. Per-corner radii, where given, replace whatever is chosen here.
  const float radius = in.radius ? *in.radius : in.pill ? height / 2.0F : theme.metrics.button_radius;
  out.radii = in.corner_radii.value_or(std::array<float, 4>{radius, radius, radius, radius});

  const float base_label = theme.button_label_size.value_or(theme.body_text_size);
  // A compact label falls back to the regular button size, which itself falls back to the body
  // text size.
  const float compact_label = theme.button_compact_label_size.value_or(base_label);
  out.label_size = in.compact ? compact_label : base_label;
  if (theme.button_weight) {
    // A theme weight of 0 is read as 400, and anything above 1000 is cut to 1000. When the theme
    // sets no weight, the style's own default stands.
    out.weight = *theme.button_weight == 0 ? uint16_t{400} : std::min<uint16_t>(*theme.button_weight, 1000);
  }
  // The icon scales with the label unless it has its own size: an adjustment of 4 on a 14 label
  // gives 18.
  out.icon_size = in.icon_size.value_or(theme.icon_size_adjust + out.label_size);
  // The gap is zero unless a label has something beside it, so an icon on its own is not pushed
  // off centre.
  out.gap = in.has_label && (in.has_icon || in.has_leading) ? theme.metrics.button_gap : 0.0F;

  if (in.square) {
    out.padding_x = out.padding_y = 0;
  } else {
    out.padding_x = in.horizontal_padding.value_or(theme.metrics.button_padding_x);
    // Vertical padding applies only when the height is not fixed. A fixed height already decides
    // the vertical size, so padding would only take room from the content.
    out.padding_y = (!(height > 0.0F) || auto_height) ? theme.button_padding_y : 0.0F;
  }
  // At most one of the two is set. A fixed 40 becomes the height, and an automatic 40 becomes a
  // minimum that content can exceed. A zero height without auto height sets neither, leaving
  // content and padding to decide.
  if (height > 0.0F && !auto_height) out.height = height;
  if (auto_height) out.min_height = std::max(height, 0.0F);
  // Smoothing is dropped for pills so that their ends stay true half circles.
  out.corner_smoothing = in.pill ? 0.0F : theme.corner_smoothing;

  // An explicit border is honoured for every variant, plain included, and replaces the theme's. A
  // width of zero is therefore the way to switch theme borders off for one button.
  if (in.border) {
    out.border = border_of(in.border->color, in.border->width);
    out.disabled_border =
        border_of(interaction::mix(in.border->color, theme.disabled_tint, theme.disabled_mix), in.border->width);
  } else if (in.variant != NativeButtonVariant::Plain && theme.button_borders) {
    out.border = border_of(container, theme.button_border_width);
    out.disabled_border = border_of(disabled, theme.button_border_width);
  }

  switch (in.elevation) {
    case NativeButtonElevation::Flat:
      break;
    case NativeButtonElevation::ThemeDefault:
      // The default glow needs both a primary or danger variant and a theme that defines one;
      // otherwise the shadow lists stay as they were.
      if ((in.variant == NativeButtonVariant::Primary || in.variant == NativeButtonVariant::Danger) &&
          theme.focus_glow) {
        out.shadows = interaction::focus_glow_layers(*theme.focus_glow, container, 1.0F);
        out.disabled_shadows = interaction::focus_glow_layers(*theme.focus_glow, container, theme.disabled_shadow_factor);
      }
      break;
    case NativeButtonElevation::Raised: {
      std::optional<ThemeColor> tint;
      // Only the alpha of the theme's elevation colour is used; the hue comes from the container.
      // A container alpha of 0.8 and an elevation alpha of 0.5 give a tint at 0.4.
      if (theme.elevation_color) tint = scale_alpha(container, theme.elevation_color->a);
      out.shadows = interaction::to_surface_shadows(interaction::elevation_shadows(tint, 1));
      out.disabled_shadows = scaled(out.shadows, theme.disabled_shadow_factor);
      break;
    }
  }
  if (in.variant != NativeButtonVariant::Plain && theme.button_shade) {
    out.overlay = interaction::shade_gradient(theme.button_shade_alpha);
  }
  return out;
}

NativeButton::NativeButton(std::string text, SourceLocation at) : label(std::move(text)), created_at(at) {}

// Square and pill together make a circle: with set_extent(40) the sides are 40 and the radius is
// 20.
NativeButton icon_button(uint32_t code_point, SourceLocation at) {
  NativeButton b("", at);
  b.icon = code_point;
  b.style.square = true;
  b.style.pill = true;
  return b;
}

NativeButton new_icon_button(uint32_t code_point, SourceLocation at) { return icon_button(code_point, at); }

NativeButton NativeButton::set_extent(float x) && {
  require_positive(x, "native button extent must be finite and positive");
  // Writes both sides, so a later set_width changes the width alone.
  style.width = style.height = x;
  return std::move(*this);
}
NativeButton NativeButton::set_width(float x) && {
  require_positive(x, "native button width must be finite and positive");
  style.width = x;
  return std::move(*this);
}
NativeButton NativeButton::set_horizontal_padding(float x) && {
  require_non_negative(x, "native button horizontal padding must be finite and non-negative");
  style.horizontal_padding = x;
  return std::move(*this);
}
NativeButton NativeButton::set_radius(float x) && {
  require_non_negative(x, "native button radius must be finite and non-negative");
  style.radius = x;
  // Per-corner radii take precedence during resolution, so leaving old ones in place would make
  // this call have no effect. Clearing them lets the later of the two setters win.
  style.corner_radii.reset();
  return std::move(*this);
}
NativeButton NativeButton::set_corner_radii(float tl, float tr, float br, float bl) && {
  for (float r : {tl, tr, br, bl}) require_non_negative(r, "native button corner radius must be finite and non-negative");
  style.corner_radii = std::array<float, 4>{tl, tr, br, bl};
  return std::move(*this);
}
NativeButton NativeButton::set_icon_size(float x) && {
  require_positive(x, "native button icon size must be finite and positive");
  style.icon_size = x;
  return std::move(*this);
}
NativeButton NativeButton::set_border(ThemeColor color, float width) && {
  require_non_negative(width, "native button border width must be finite and non-negative");
  style.border = ButtonBorder{color, width};
  return std::move(*this);
}

// Generates the setters that have no range to check. They are rvalue-qualified like the
// handwritten ones, so a chain works on a temporary, and a named button must be moved in and
// assigned back, as build_combo_button does.
#define VORLA_BUTTON_SETTER(name, type, field) \
  NativeButton NativeButton::name(type v) && { \
    field = std::move(v);                      \
    return std::move(*this);                   \
  }
VORLA_BUTTON_SETTER(set_accessible_label, std::string, accessible_label)
VORLA_BUTTON_SETTER(set_accessible_description, std::string, accessible_description)
VORLA_BUTTON_SETTER(set_container_color, ThemeColor, style.container_color)
VORLA_BUTTON_SETTER(set_content_color, ThemeColor, style.content_color)
VORLA_BUTTON_SETTER(set_compact, bool, style.compact)
VORLA_BUTTON_SETTER(set_auto_height, bool, style.auto_height)
VORLA_BUTTON_SETTER(set_square, bool, style.square)
VORLA_BUTTON_SETTER(set_pill, bool, style.pill)
VORLA_BUTTON_SETTER(set_elevation, NativeButtonElevation, style.elevation)
VORLA_BUTTON_SETTER(set_variant, NativeButtonVariant, style.variant)
VORLA_BUTTON_SETTER(set_icon, uint32_t, icon)
VORLA_BUTTON_SETTER(set_trailing_icon, bool, trailing_icon)
VORLA_BUTTON_SETTER(set_content_entity, ecs::Entity, content_entity)
VORLA_BUTTON_SETTER(set_action_target, ecs::Entity, action_target)
VORLA_BUTTON_SETTER(set_leading, ecs::Entity, leading)
VORLA_BUTTON_SETTER(set_disabled, bool, disabled)
VORLA_BUTTON_SETTER(set_loading, bool, loading)
VORLA_BUTTON_SETTER(set_fill_width, bool, fill_width)
VORLA_BUTTON_SETTER(set_align_start, bool, align_start)
VORLA_BUTTON_SETTER(set_spread, bool, spread)
VORLA_BUTTON_SETTER(set_label_fills, bool, label_fills)
VORLA_BUTTON_SETTER(set_themed, bool, themed)
#undef VORLA_BUTTON_SETTER

NativeButtonStyleInputs NativeButton::style_inputs() const {
  NativeButtonStyleInputs in = style;
  // These three flags are derived from the button itself and overwrite whatever the style held. A
  // content entity counts as a label even when the text is empty; an accessible label does not.
  in.has_label = !label.empty() || content_entity.has_value();
  in.has_leading = leading.has_value();
  in.has_icon = icon.has_value();
  return in;
}

// The floor keeps the spinner legible beside tiny icons. With an adjustment of -2, an icon of 18
// gives 16, while an icon of 8 gives 12 rather than 6.
float spinner_size_for(float icon_size, const theme::Theme& theme) {
  return std::max(icon_size + theme.spinner_size_adjust, 12.0F);
}

NativeButtonParts build_native_button(NativeButton b, ecs::Commands& commands, const NativeButtonContext& context) {
  using C = world::node::SceneComponents;
  const theme::Theme& theme = context.theme;
  const NativeButtonStyleInputs inputs = b.style_inputs();
  const NativeButtonStyle style = resolve_native_style(inputs, theme);

  // Label part.
  std::optional<ecs::Entity> label = b.content_entity;
  // Kept apart from label, which may be an entity the caller supplied. Only a label spawned here
  // is recorded for theming, so a theme change does not restyle the caller's content.
  std::optional<ecs::Entity> spawned_label;
  if (!label && !b.label.empty()) {
    world::text::NativeLabel l =
        world::text::apply_theme_font_family(text::default_text_style(b.label, b.created_at), theme);
    const rs::ReactiveColor c = linear(style.content);
    l = std::move(l).set_font_size(style.label_size).set_weight(style.weight).set_color(sp::Color{c.r, c.g, c.b, c.a});
    // Growing takes up the free space, and the zero minimum lets the label shrink below its
    // natural text width instead of pushing its neighbours out.
    if (b.label_fills || b.spread) {
      l.flow.grow = 1.0F;
      l.flow.min_width = FlowLength::px(0.0F);
    }
    if (b.label_fills) {
      l.flow.width = FlowLength::percent(1.0F);
      l = std::move(l).set_max_lines(1).set_ellipsis(true);
    }
    label = spawned_label = std::move(l).spawn(commands);
  }

  // Row children.
  std::vector<ecs::Entity> children;
  if (b.leading) children.push_back(*b.leading);
  std::optional<ecs::Entity> icon_entity;
  if (b.icon) {
    icon::IconDescription d;
    const rs::ReactiveColor c = linear(style.icon);
    d.color = sp::Color{c.r, c.g, c.b, c.a};
    d.created_at = b.created_at;
    d.code_point = *b.icon;
    d.size = style.icon_size;
    static const icon::IconFamily NO_FAMILY{};
    icon::IconLabel glyph = icon::spawn_icon_label(d, theme, context.icon_family ? *context.icon_family : NO_FAMILY);
    icon_entity = std::move(glyph.label).spawn(commands);
    commands.entity(*icon_entity).insert(icon::IconGlyph{});
    // The label goes in either before or after the icon, never both. With a leading entity the row
    // reads leading, icon, label, or leading, label, icon when the icon trails.
    if (b.trailing_icon && label) children.push_back(*label);
    children.push_back(*icon_entity);
    if (!b.trailing_icon && label) children.push_back(*label);
  } else if (label) {
    children.push_back(*label);
  }

  world::flow::FlowBuilder row = world::flow::new_row(b.created_at).set_gap(style.gap);
  // Spread wins when both it and align start are set.
  row.flow.justify_content = b.spread ? FlowJustify{6} : b.align_start ? FlowJustify{0} : FlowJustify{4};
  if (b.fill_width) {
    row.flow.grow = 1.0F;
    row.flow.align_items = FlowAlign{2};
  }
  row.children = children;
  const ecs::Entity content = world::flow::spawn_flow_node<C>(std::move(row), commands);

  // Spinner.
  const float spinner_size = spinner_size_for(style.icon_size, theme);
  spinner::SpinnerBuilder spin;
  spin.style = spinner::SpinnerStyle{style.content, spinner_size};
  spin.color = style.content;
  spin.started_at = context.now;
  const ecs::Entity spinner_entity = std::move(spin).spawn(commands);

  // Exactly one of the two is shown. The shown one inherits its visibility instead of forcing it,
  // so it still disappears when an ancestor is hidden. project_native_button_loading later writes
  // the same pair.
  commands.entity(content).insert(b.loading ? sp::Visibility::hidden() : sp::Visibility::inherited());
  commands.entity(spinner_entity).insert(b.loading ? sp::Visibility::inherited() : sp::Visibility::hidden());

  // One-cell stack.
  (void)world::grid::GridItem{content, 1, 1, 1, 1, 4, static_cast<uint8_t>(b.fill_width ? 6 : 4)}.spawn(commands);
  (void)world::grid::GridItem{spinner_entity, 1, 1, 1, 1, 4, 4}.spawn(commands);
  world::grid::GridNode stack;
  stack.flow.display = FlowDisplay::Grid;
  if (b.fill_width) stack.flow.width = FlowLength::percent(1.0F);
  stack.children = {content, spinner_entity};
  const ecs::Entity stack_entity = world::grid::spawn_grid_node(std::move(stack), commands);

  // Root.
  world::panel::NativePanel panel = world::panel::new_panel(b.created_at)
                                        .set_corner_smoothing(style.corner_smoothing)
                                        .set_axis_padding(style.padding_x, style.padding_y);
  if (style.height) panel = std::move(panel).set_height(*style.height);
  if (style.min_height) panel = std::move(panel).set_min_height(*style.min_height);
  // The square case comes first and overrides the height set above as well as any fill width.
  // Fixing the minimum and maximum width keeps the surrounding layout from stretching or squeezing
  // it. Below that, an explicit width beats fill width.
  if (inputs.square) {
    const float side = square_extent(inputs, theme);
    panel = std::move(panel).set_width(side).set_height(side);
    panel.flow.min_width = panel.flow.max_width = panel.flow.min_height = FlowLength::px(side);
  } else if (inputs.width) {
    panel = std::move(panel).set_width(*inputs.width);
  } else if (b.fill_width) {
    panel = std::move(panel).set_width_fraction(1.0F);
  }
  // The stack is as wide as its content: in a root wider than that (a
  // square or a given width) it is centred, or packed at the leading edge
  // with align start, as the row inside it would be.
  panel.flow.justify_content = b.align_start ? FlowJustify::Start : FlowJustify::Center;
  panel = std::move(panel).set_corner_radii(style.radii[0], style.radii[1], style.radii[2], style.radii[3]);
  panel.surface.fills = {rs::paint::Solid{linear(style.states[0])}};
  // A theme's skin paints native buttons as kind 4, tinted by their fill.
  panel.skin = world::panel::SkinnedSurface{4, style.states[0]};
  // The overlay follows the container colour in the list; project_theme rebuilds the fills in the
  // same order.
  if (style.overlay) panel.surface.fills.push_back(*style.overlay);
  panel.surface.border = style.border;
  panel.surface.shadows = style.shadows;
  // A step in front of the panel, row or card it sits in: surfaces at one
  // depth draw in no promised order, and the parent's fill could cover the
  // button's own fill, border, state colours and focus ring.
  panel = std::move(panel).set_child(stack_entity).set_depth(1.0F);

  world::button::WorldButton wb;
  wb.label = b.accessible_label ? *b.accessible_label : b.label;
  wb.idle_color = world::panel::linear_color(style.states[0]);
  wb.hovered_color = world::panel::linear_color(style.states[1]);
  wb.pressed_color = world::panel::linear_color(style.states[2]);
  wb.disabled_color = world::panel::linear_color(style.states[3]);
  wb.target = b.action_target;
  // Loading blocks input just as disabling does. The caller's own flag is stored separately in
  // NativeButtonEnabled, so a button that was disabled before loading is still disabled when
  // loading ends.
  wb.disabled = b.disabled || b.loading;
  wb.focusable = true;
  const ecs::Entity root = std::move(panel).set_button(std::move(wb)).spawn(commands);

  sp::AccessibilityNode node;
  node.role = sp::Role::Button;
  node.label = b.accessible_label ? *b.accessible_label : b.label;
  node.description = b.accessible_description;
  node.disabled = b.disabled || b.loading;
  // The last field of NativeButtonVisual is true only when no accessible label was given. It tells
  // set_label whether new text should also become the world button's label. Both shadow and border
  // sets are stored in the decoration so the disabled look needs no new resolution.
  commands.entity(root).insert(
      std::move(node), NativeButtonVisual{content, spinner_entity, label, !b.accessible_label.has_value()},
      NativeButtonEnabled{!b.disabled}, NativeButtonLoading{b.loading},
      world::button::WorldButtonDecoration{style.shadows, style.disabled_shadows, style.border, style.disabled_border},
      world::button::FocusRing{interaction::focus_ring_shadow(theme)});
  // Without this component project_theme does not visit the button, and it keeps the look it was
  // built with. The stored inputs are the unresolved ones, because resolved colours could not
  // follow a new theme.
  if (b.themed) commands.entity(root).insert(ThemedNativeButton{inputs, spawned_label, icon_entity});
  return NativeButtonParts{root, content, spinner_entity, label};
}

ecs::Entity spawn_native_button(NativeButton button, ecs::Commands& commands, const NativeButtonContext& context) {
  return build_native_button(std::move(button), commands, context).root;
}

}  // namespace vorla_framework::widgets::button
