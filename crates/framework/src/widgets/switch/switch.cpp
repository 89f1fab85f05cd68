/*
 * Builds an on/off switch from a track panel that doubles as a button and a thumb panel inside it,
 * and keeps their look in step with a stored value. Spawning computes geometry and colours from
 * the theme and saves the thumb entity, travel and border limit on the root. Activating the button
 * flips the value and announces it; the observer paints nothing itself. A system then compares the
 * wanted look with the current one and writes the differences, so it also picks up theme changes
 * and values set from elsewhere. Both paths use the same helper functions, which keeps a fresh
 * switch and an updated one alike.
 */
#include "vorla_framework/widgets/switch/switch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::switch_ {
namespace {

namespace rs = reactive_render::surface;
using world::button::WorldButton;
using world::panel::linear_color;
using world::ui_layout::flow::FlowLength;

rs::ReactivePaint solid(const ThemeColor& c) { return rs::paint::Solid{interaction::to_linear(c)}; }

// The relative depth of the track over its holder and of the thumb over
// the track.
constexpr float SWITCH_PART_DEPTH = 1.0F;

}  // namespace

// Splits the track width into two sides, the thumb and the travel left between them. With a 52 by
// 32 track, a thumb of 24 and a widest border of 2, the inset is 4, the side 6 and the travel 52 -
// 12 - 24 = 16. Each result is held at 0 or above, so a thumb larger than its track gives no
// negative padding or travel.
SwitchGeometry switch_geometry(const Theme& theme) {
  SwitchGeometry g;
  g.width = theme.metrics.switch_track_width;
  g.height = theme.metrics.switch_track_height;
  g.thumb = theme.metrics.switch_thumb;
  g.inset = std::max((g.height - g.thumb) / 2.0F, 0.0F);
  // The wider of the on and off borders is reserved for both states, so the travel does not change
  // when the switch flips.
  const float widest = std::max(theme.switch_border_on, theme.switch_border_off.value_or(theme.switch_border_on));
  // Capped at the inset, the border fits in the gap above and below the thumb.
  g.border_limit = std::min(std::max(widest, 0.0F), g.inset);
  g.side = g.inset + g.border_limit;
  g.travel = std::max(g.width - 2.0F * g.side - g.thumb, 0.0F);
  return g;
}

// Off-state colours fall back to the general control colours when the theme sets none. Hover and
// press are mixed from the current track colour, so they differ between on and off; disabled is
// the same track colour at alpha 0.42.
SwitchColors switch_colors(const Theme& theme, bool on) {
  SwitchColors c;
  c.track = on ? theme.primary : theme.switch_off_track.value_or(theme.control_track);
  c.thumb = on ? theme.switch_on_thumb : theme.switch_off_thumb.value_or(theme.control_thumb);
  ThemeColor disabled = c.track;
  disabled.a = 0.42F;
  c.button_colors.idle_color = linear_color(c.track);
  c.button_colors.hovered_color = linear_color(interaction::mix(c.track, theme.state_tint, theme.hover_opacity));
  c.button_colors.pressed_color = linear_color(interaction::mix(c.track, theme.state_tint, theme.pressed_opacity));
  c.button_colors.disabled_color = linear_color(disabled);
  return c;
}

// An unset off border uses the on border. The result stays within 0 and the limit: a wanted 3 with
// a limit of 2 gives 2.
float switch_border(const Theme& theme, bool on, float limit) {
  const float wanted = on ? theme.switch_border_on : theme.switch_border_off.value_or(theme.switch_border_on);
  return std::min(std::max(wanted, 0.0F), limit);
}

// present_switches compares the second track layer with this value, so the spawning code must use
// the same function or the layer would be replaced.
rs::ReactivePaint switch_gloss_layer() { return interaction::shade_gradient(0.32F); }

// The margin is measured from the left in both states. With a travel of 16 and an inset of 2 the
// thumb sits at 2 when off and at 14 when on.
float switch_thumb_margin(const Theme& theme, float travel, bool on) {
  const float inset = on ? theme.switch_thumb_inset : theme.switch_thumb_inset_off.value_or(theme.switch_thumb_inset);
  const float margin = on ? travel - inset : inset;
  // The upper bound is raised to 0 because std::clamp requires it not to lie below the lower one.
  return std::clamp(margin, 0.0F, std::max(travel, 0.0F));
}

// Layer order matters: the solid colour comes first and the shade goes over it. The shade is clear
// at the centre and reaches 32 percent black at the rim, and appears just in the on state.
std::vector<rs::ReactivePaint> switch_thumb_fills(const Theme& theme, const ThemeColor& color, bool on) {
  std::vector<rs::ReactivePaint> fills{solid(color)};
  if (theme.switch_thumb_shade && on) {
    rs::paint::RadialRelative shade;
    shade.center = {0.5F, 0.5F};
    shade.radius = {0.5F, 0.5F};
    shade.stops = {rs::ReactiveGradientStop{{0, 0, 0, 0}, 0.0F}, rs::ReactiveGradientStop{{0, 0, 0, 0.32F}, 1.0F}};
    fills.emplace_back(std::move(shade));
  }
  return fills;
}

ecs::Entity spawn_switch(const SwitchBuilder& builder, ecs::Commands& commands, const Theme& theme) {
  const SwitchGeometry g = switch_geometry(theme);
  const SwitchColors colors = switch_colors(theme, builder.on);

  // Panels at one depth draw in no promised order, and a row's or card's
  // fill at the switch's depth could cover the track or the thumb: the
  // track sits one step in front of what holds it, the thumb one in front
  // of the track.
  const float thumb_radius = theme.control_corner_radius.value_or(g.thumb * theme.control_corner_factor);
  world::panel::NativePanel thumb_panel = world::panel::new_panel()
                                              .set_width(g.thumb)
                                              .set_height(g.thumb)
                                              .set_left_margin(switch_thumb_margin(theme, g.travel, builder.on))
                                              .set_corner_radius(thumb_radius)
                                              .set_depth(SWITCH_PART_DEPTH);
  thumb_panel.surface.fills = switch_thumb_fills(theme, colors.thumb, builder.on);
  const ecs::Entity thumb = std::move(thumb_panel).spawn(commands);

  world::panel::NativePanel track = world::panel::new_panel()
                                        .set_width(g.width)
                                        .set_height(g.height)
                                        .set_edge_padding(g.side, g.side, g.inset, g.inset)
                                        .set_corner_radius(g.height / 2.0F)
                                        .set_border(switch_border(theme, builder.on, g.border_limit),
                                                    linear_color(colors.track))
                                        .set_depth(SWITCH_PART_DEPTH)
                                        .set_child(thumb);
  track.surface.fills = {solid(colors.track)};
  if (theme.switch_gloss && builder.on) track.surface.fills.push_back(switch_gloss_layer());

  WorldButton button = colors.button_colors;
  button.label = builder.label;
  button.focusable = builder.button;
  // The root is the track itself, so presses, focus and the switch components all live on one
  // entity.
  const ecs::Entity root = std::move(track).set_button(std::move(button)).spawn(commands);

  (void)world::interaction::spawn_hit_target(commands, root, g.width, g.height, theme.min_hit_target);

  sp::AccessibilityNode node;
  node.role = sp::Role::Switch;
  node.label = builder.label;
  node.toggled = builder.on ? sp::Toggled::True : sp::Toggled::False;
  // Travel and border limit are stored as computed here, and later presentation reuses them
  // instead of measuring again. Without an explicit action target, toggles are reported on the
  // switch itself.
  commands.entity(root).insert(Switch{}, SwitchValue{builder.on}, SwitchParts{thumb, g.travel, g.border_limit},
                               SwitchAction{builder.action.value_or(root)}, std::move(node),
                               world::button::FocusRing{interaction::focus_ring_shadow(theme)});
  return root;
}

// Activation events for buttons that are not switches find no match in the query and are ignored.
void toggle_switch(ecs::On<button::ButtonActivated> event,
                   ecs::Query<ecs::Mut<SwitchValue>, const SwitchAction&, ecs::With<Switch>> switches,
                   ecs::Commands commands) {
  auto item = switches.get(event->entity);
  if (!item) return;
  auto& [value, action] = *item;
  // The value flips before the event is sent, so listeners receive the new state, not the old one.
  value->on = !value.get().on;
  commands.trigger(button::ButtonToggled::on(action.entity, event->source, value.get().on));
}

// Each part is compared before it is written, so a switch that already looks right causes no
// writes and no needless change marks.
void present_switches(ecs::Res<Theme> theme, PresentedSwitches switches, SwitchThumbs thumbs) {
  const Theme& t = *theme;
  switches.for_each([&](const SwitchValue& value, const SwitchParts& parts, auto button, auto surface, auto node) {
    const SwitchColors colors = switch_colors(t, value.on);
    const WorldButton& current = button.get();
    const WorldButton& wanted = colors.button_colors;
    // Just the four colours are compared and copied. Assigning the whole button would wipe the
    // label and focus setting given at spawn.
    if (current.idle_color != wanted.idle_color || current.hovered_color != wanted.hovered_color ||
        current.pressed_color != wanted.pressed_color || current.disabled_color != wanted.disabled_color) {
      WorldButton& edit = button.get_mut();
      edit.idle_color = wanted.idle_color;
      edit.hovered_color = wanted.hovered_color;
      edit.pressed_color = wanted.pressed_color;
      edit.disabled_color = wanted.disabled_color;
    }

    const float b = switch_border(t, value.on, parts.border_limit);
    const rs::ReactiveBorder border{solid(colors.track), b, b, b, b};
    if (!(surface.get().border == border)) surface.get_mut().border = border;

    // The first layer is the button layer's state colour; the gloss follows.
    const auto& fills = surface.get().fills;
    const bool glossy = t.switch_gloss && value.on;
    const size_t want = glossy ? 2 : 1;
    // The gloss is right when it is not wanted, or when the second layer is exactly the gloss.
    const bool gloss_ok = !glossy || (fills.size() >= 2 && fills[1] == switch_gloss_layer());
    // Turning off leaves two layers where one is wanted, so the list is cut to one. Turning on
    // finds one layer, which makes gloss_ok false, and the gloss is added.
    if (fills.size() > want || !gloss_ok) {
      auto& edit = surface.get_mut().fills;
      if (edit.size() > 1) edit.resize(1);
      if (glossy) {
        // The gloss must be the second layer, so an empty list first gets the track colour as its
        // base.
        if (edit.empty()) edit.push_back(solid(colors.track));
        edit.push_back(switch_gloss_layer());
      }
    }

    // A thumb entity that no longer matches the query is skipped; the track and the accessibility
    // state are still updated.
    if (auto thumb = thumbs.get(parts.thumb)) {
      auto& [flow, paint] = *thumb;
      const FlowLength margin = FlowLength::px(switch_thumb_margin(t, parts.travel, value.on));
      if (!(flow.get().margin_left == margin)) flow->margin_left = margin;
      std::vector<rs::ReactivePaint> layers = switch_thumb_fills(t, colors.thumb, value.on);
      if (!(paint.get().fills == layers)) paint->fills = std::move(layers);
    }

    if (node) {
      const sp::Toggled toggled = value.on ? sp::Toggled::True : sp::Toggled::False;
      // The role is restored along with the state, so a node that was replaced with another role
      // is announced as a switch again.
      if (node->get().role != sp::Role::Switch) node->get_mut().role = sp::Role::Switch;
      if (node->get().toggled != toggled) node->get_mut().toggled = toggled;
    }
  });
}

void SwitchPlugin::build(ecs::App& app) {
  app.add_observer<&toggle_switch>();
  // Running before the button layer presents lets that layer see the colours for the new value in
  // the same update.
  app.add_systems(ecs::Update,
                  ecs::system<&present_switches>().before(world::button::WorldButtonSystems::Present));
}

void SwitchPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("SwitchPlugin requires CorePlugin");
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) base::fatal("SwitchPlugin requires WorldButtonPlugin");
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("SwitchPlugin requires PaintPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("SwitchPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::switch_
