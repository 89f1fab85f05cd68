/*
 * Builds a strip of equal-width tabs and keeps its selection, colours and events in step.
 * spawn_tab_strip turns a TabStripBuilder into a track panel around a row of button panels, stores
 * the selection on the track entity and links each tab back to it. An activated button reaches
 * select_tab, which writes the new index there and triggers TabStripChanged. present_tabs then
 * picks up the changed components and repaints, so code that writes those components directly gets
 * the same repaint. TabPlugin registers both functions, and a spawned strip does not react without
 * it.
 */
#include "vorla_framework/widgets/tab/tab.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/widgets/typography/step.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/paint/paint.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::tab {

namespace rs = reactive_render::surface;
namespace sp = ecs::std_plugins;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;

// Tabs sit 2 units apart and 2 units inside the track.
inline constexpr float TAB_GAP = 2.0F;
inline constexpr float TRACK_PADDING = 2.0F;
// Taken off the theme's label size on compact strips: a theme size of 14 gives labels of 12.
inline constexpr float COMPACT_LABEL_REDUCTION = 2.0F;

// The setters work on an rvalue builder and hand it back by move, so calls chain straight from
// new_tab_strip, and a named builder needs std::move. The list must hold one entity per label, in
// label order; spawn_tab_strip checks the length.
TabStripBuilder TabStripBuilder::set_item_actions(std::vector<ecs::Entity> actions) && {
  item_actions = std::move(actions);
  return std::move(*this);
}
// The index is not checked here; spawn_tab_strip stops on one that is not below the label count.
TabStripBuilder TabStripBuilder::set_selected(size_t index) && {
  selected = index;
  return std::move(*this);
}
// The entity that TabStripChanged is triggered on. Without this call the strip's own root takes
// that role.
TabStripBuilder TabStripBuilder::set_action(ecs::Entity entity) && {
  action = entity;
  return std::move(*this);
}
// With false no tab is drawn as chosen, yet the selected index is still stored and must still be
// in range.
TabStripBuilder TabStripBuilder::set_selection_shown(bool shown) && {
  selection_shown = shown;
  return std::move(*this);
}
TabStripBuilder TabStripBuilder::set_compact(bool on) && {
  compact = on;
  return std::move(*this);
}

// The location is handed on to the labels, panels and row, so they carry the caller's place rather
// than this one.
TabStripBuilder new_tab_strip(std::vector<std::string> labels, world::flow::SourceLocation at) {
  TabStripBuilder b;
  b.labels = std::move(labels);
  b.created_at = at;
  return b;
}

// Both the first spawn and later repaints take their colours and weight from here, which keeps the
// two in agreement.
TabLook tab_look(const theme::Theme& theme, bool selected) {
  TabLook look;
  if (selected) {
    const theme::SelectedTabColors pair = theme::selected_tab_colors(theme);
    look.container = pair.container;
    look.label = pair.label;
    look.weight = 700;
  } else {
    // Zero alpha, so the track shows through an unselected tab.
    look.container = theme::ThemeColor::linear(0, 0, 0, 0);
    look.label = theme.muted;
    look.weight = 400;
  }
  // Worked out after the branch because both mix the container and label colours it has just
  // chosen. Press uses the larger share, 0.14 against 0.08, to stand out from hover.
  look.hovered = interaction::mix(look.container, look.label, 0.08F);
  look.pressed = interaction::mix(look.container, look.label, 0.14F);
  return look;
}

namespace {

world::button::WorldButton tab_button(const std::string& label, const TabLook& look) {
  world::button::WorldButton wb;
  wb.label = label;
  wb.idle_color = world::panel::linear_color(look.container);
  wb.hovered_color = world::panel::linear_color(look.hovered);
  wb.pressed_color = world::panel::linear_color(look.pressed);
  // A disabled tab looks like an idle one. present_tabs writes the same pairing, so a different
  // disabled colour has to be set in both places or the next repaint drops it.
  wb.disabled_color = wb.idle_color;
  // Keyboard users reach the tabs with Tab and the arrow keys.
  wb.focusable = true;
  return wb;
}

}  // namespace

// Spawns from the inside out (label, tab, row, track) because each parent is given an entity that
// already exists. The state goes on last, once the root is known. The returned root is the entity
// that carries the selection.
ecs::Entity spawn_tab_strip(TabStripBuilder b, ecs::Commands& commands, const theme::Theme& theme) {
  using C = world::node::SceneComponents;
  const size_t count = b.labels.size();
  // Checked first, since with no labels no index could pass the next check. With three labels,
  // indices 0 to 2 pass and 3 stops.
  QUON_CHECK(count > 0, "a tab strip requires at least one tab");
  QUON_CHECK(b.selected < count, "selected tab {} is outside {} tabs", b.selected, count);
  if (b.item_actions) {
    QUON_CHECK(b.item_actions->size() == count, "a tab strip requires one item action per label (left: {}, right: {})",
               b.item_actions->size(), count);
  }
  const float height = b.compact ? theme.tabs.strip_compact_height : theme.tabs.strip_height;
  world::flow::require_flow_length(height, "height");
  const float label_size = theme.tabs.label_size - (b.compact ? COMPACT_LABEL_REDUCTION : 0.0F);
  const float radius = theme.tabs.corner_radius;

  TabVisuals visuals;
  std::vector<ecs::Entity> tabs;
  for (size_t i = 0; i < count; ++i) {
    // A hidden selection leaves all tabs in the unselected look, even the one whose index is
    // stored.
    const bool selected = b.selection_shown && i == b.selected;
    const TabLook look = tab_look(theme, selected);
    world::text::NativeLabel l = typography::apply_typography_step(
        text::default_text_style(b.labels[i], b.created_at), theme.style(theme::TextStyle::TabStripLabel), theme);
    // These setters run after the typography step, so the strip's own size, weight and colour
    // replace what the step chose.
    const ecs::Entity label = std::move(l)
                                  .set_font_size(label_size)
                                  .set_weight(look.weight)
                                  .set_color(world::panel::linear_color(look.label))
                                  .spawn(commands);
    // A step in front of the track: at its depth its fill could cover the tab's.
    world::panel::NativePanel panel = world::panel::new_panel(b.created_at).set_corner_radius(radius).set_depth(1.0F);
    // Zero base width and equal growth give the tabs equal shares whatever their label lengths. In
    // a row 304 units wide, three tabs with two gaps of 2 get 100 each. The zero minimum keeps a
    // long label from forcing its tab wider.
    panel.flow.width = FlowLength::px(0.0F);
    panel.flow.min_width = FlowLength::px(0.0F);
    panel.flow.grow = 1.0F;
    panel.flow.height = FlowLength::percent(1.0F);
    panel.flow.align_items = FlowAlign::Center;
    panel.flow.justify_content = FlowJustify::Center;
    panel = world::panel::set_fill_color(std::move(panel), world::panel::linear_color(look.container));
    const ecs::Entity tab =
        std::move(panel).set_child(label).set_button(tab_button(b.labels[i], look)).spawn(commands);
    sp::AccessibilityNode node;
    node.role = sp::Role::Tab;
    node.label = b.labels[i];
    node.selected = selected;
    commands.entity(tab).insert(std::move(node), world::button::FocusRing{interaction::focus_ring_shadow(theme)});
    // The position in this list is the tab's index; present_tabs compares it with the stored
    // selection.
    visuals.tabs.emplace_back(tab, label);
    tabs.push_back(tab);
  }

  world::flow::FlowBuilder row = world::flow::new_row(b.created_at).set_gap(TAB_GAP).set_height(height);
  row.flow.width = FlowLength::percent(1.0F);
  row.flow.align_items = FlowAlign::Center;
  // Copied rather than moved, because the last loop still needs the tab entities.
  row.children = tabs;
  const ecs::Entity row_entity = world::flow::spawn_flow_node<C>(std::move(row), commands);
  // The row holds the tabs, so its node is their parent in the tree.
  sp::AccessibilityNode list;
  list.role = sp::Role::TabList;
  commands.entity(row_entity).insert(std::move(list));

  world::panel::NativePanel track = world::panel::new_panel(b.created_at)
                                        .set_width_fraction(1.0F)
                                        .set_height(height)
                                        .set_padding(TRACK_PADDING)
                                        .set_corner_radius(radius);
  track = world::panel::set_fill_color(std::move(track), world::panel::linear_color(theme.tabs.track));
  const ecs::Entity root = std::move(track).set_child(row_entity).spawn(commands);

  const ecs::Entity action = b.action.value_or(root);
  commands.entity(root).insert(TabSelection{b.selected}, TabSelectionPresent{b.selection_shown}, std::move(visuals),
                               TabAction{action});
  // Inserted only when item actions were given; select_tab reads the component as optional.
  if (b.item_actions) commands.entity(root).insert(TabItemActions{std::move(*b.item_actions)});
  // Has to wait for the root entity. This link is how select_tab gets from a pressed tab to its
  // strip and index.
  for (size_t i = 0; i < count; ++i) commands.entity(tabs[i]).insert(TabChoice{root, i});
  return root;
}

// Registered on the app rather than on single tabs, so it starts from the event's source and looks
// up the strip through TabChoice.
void select_tab(ecs::On<button::ButtonActivated> event, ecs::Query<const TabChoice&> choices,
                ecs::Query<ecs::Mut<TabSelection>, ecs::Mut<TabSelectionPresent>, const TabAction&,
                           ecs::Opt<const TabItemActions&>>
                    strips,
                ecs::Commands commands) {
  const ecs::Entity tab = event->source;
  const auto choice = choices.get(tab);
  // A button that is not a strip's tab has no TabChoice and is ignored.
  if (!choice) return;
  const TabChoice c = *choice;
  auto strip = strips.get(c.strip);
  if (!strip) return;
  auto& [selection, present, action, items] = *strip;
  // Pressing the tab already shown does nothing. A hidden selection still passes: with index 0
  // stored but hidden, a press on tab 0 shows it and announces the change.
  if (present->value && selection->index == c.index) return;
  // Both writes come before the triggers, so another activation with this same tab as its source
  // stops at the test above.
  selection->index = c.index;
  present->value = true;
  TabStripChanged changed;
  changed.target = action.entity;
  changed.entity = action.entity;
  changed.strip = c.strip;
  changed.tab = tab;
  changed.index = c.index;
  commands.trigger(changed);
  // An item's own action follows the strip's event. The bounds test covers a list shorter than the
  // tab's index.
  if (items && c.index < (*items).entities.size()) {
    commands.trigger(button::ButtonActivated::on((*items).entities[c.index], tab));
  }
}

// Runs over strips whose index or presence changed and brings their tabs to the matching look.
// Values are compared before get_mut is called, so tabs that already look right are not written
// to.
void present_tabs(ecs::Res<theme::Theme> theme,
                  ecs::Query<const TabSelection&, const TabSelectionPresent&, const TabVisuals&,
                             ecs::Or<ecs::Changed<TabSelection>, ecs::Changed<TabSelectionPresent>>>
                      strips,
                  ecs::Query<ecs::Mut<world::button::WorldButton>, ecs::Mut<rs::ReactiveSurface>,
                             ecs::Opt<ecs::Mut<sp::AccessibilityNode>>>
                      buttons,
                  ecs::Query<ecs::Mut<world::text::Text3dStyle>> labels) {
  // Computed once for all strips; slot 0 is unselected and slot 1 selected.
  const TabLook looks[2] = {tab_look(*theme, false), tab_look(*theme, true)};
  for (auto [selection, present, visuals] : strips) {
    for (size_t i = 0; i < visuals.tabs.size(); ++i) {
      const bool selected = present.value && i == selection.index;
      const TabLook& look = looks[selected ? 1 : 0];
      const auto [tab, label] = visuals.tabs[i];
      // A tab or label that no longer matches its query is skipped, and the others are still
      // painted.
      if (auto button = buttons.get(tab)) {
        auto& [wb, surface, node] = *button;
        if (node && node->get().selected != std::optional<bool>(selected)) node->get_mut().selected = selected;
        const ecs::std_plugins::Color container = world::panel::linear_color(look.container);
        const ecs::std_plugins::Color hovered = world::panel::linear_color(look.hovered);
        const ecs::std_plugins::Color pressed = world::panel::linear_color(look.pressed);
        const world::button::WorldButton& held = wb.get();
        if (held.idle_color != container || held.hovered_color != hovered || held.pressed_color != pressed ||
            held.disabled_color != container) {
          world::button::WorldButton& w = wb.get_mut();
          w.idle_color = container;
          w.hovered_color = hovered;
          w.pressed_color = pressed;
          w.disabled_color = container;
        }
        // The fill layers are edited in a copy and stored only if set_decoration_color reports
        // true.
        std::vector<rs::ReactivePaint> fills = surface.get().fills;
        if (world::button::set_decoration_color(fills, container)) surface.get_mut().fills = std::move(fills);
      }
      if (auto style = labels.get(label)) {
        const ecs::std_plugins::Color colour = world::panel::linear_color(look.label);
        const world::text::Text3dStyle& held = (*style).get();
        if (held.color != colour || held.weight != look.weight) {
          world::text::Text3dStyle& s = (*style).get_mut();
          s.color = colour;
          s.weight = look.weight;
        }
      }
    }
  }
}

void TabPlugin::build(ecs::App& app) {
  app.add_observer<&select_tab>();
  // Ordered before the button presenter, so that it works from this update's colours rather than
  // the previous ones.
  app.add_systems(ecs::Update, ecs::system<&present_tabs>().before(world::button::WorldButtonSystems::Present));
}

void TabPlugin::finish(ecs::App& app) {
  // Checked in finish rather than build, so these plugins may be added before or after this one.
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("TabPlugin requires CorePlugin");
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) base::fatal("TabPlugin requires WorldButtonPlugin");
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("TabPlugin requires PaintPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("TabPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::tab
