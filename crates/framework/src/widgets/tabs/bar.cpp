/*
 * Spawns a tab bar, in a segmented or an underlined look, and repaints it when its selection
 * changes. TabBar::spawn layers a track, a row of buttons, a divider, an indicator and a focus
 * ring under one root, and stores on the root a TabBarBinding with what later updates need. The
 * selected index lives on a separate selection entity, which the bar refers to. Spawning queues
 * InitializeTabBar, which checks that entity and then paints through the same PresentTabBar event
 * that later changes use. present_bar handles colours and accessibility state, while SyncTabTarget
 * places the indicator.
 */
#include "vorla_framework/widgets/tabs/bar.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/text/default_style.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::tabs {

namespace rs = reactive_render::surface;
using theme::ThemeColor;
using world::ui_layout::flow::FlowAlign;
using world::ui_layout::flow::FlowJustify;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;
using world::ui_layout::flow::UiFlow;

namespace {

constexpr float ICON_SIZE = 18.0F;
constexpr float LABEL_SIZE = 14.0F;
constexpr float CONTENT_GAP = 6.0F;
constexpr float BUTTON_PADDING_X = 12.0F;
constexpr float BUTTON_PADDING_Y = 10.0F;
constexpr float COMPACT_BUTTON_PADDING_Y = 4.0F;
constexpr float INDICATOR_HEIGHT = 3.0F;
constexpr float INDICATOR_RADIUS = 1.5F;
// The focus ring's layer, in front of the tabs, divider (0.01) and indicator (0.02).
constexpr float RING_DEPTH = 0.03F;

constexpr ThemeColor TRANSPARENT = ThemeColor::linear(0, 0, 0, 0);

// Converts a theme colour to the engine's colour type.
sp::Color engine(const ThemeColor& c) { return world::panel::linear_color(c); }

// The selected tab's surface fill, when the theme has a visible one.
std::optional<ThemeColor> surface_fill(const theme::Theme& theme) {
  // A surface with zero alpha counts as none, so callers fall back to the ordinary container
  // colour.
  const auto fill = theme::selected_tab_colors(theme).surface;
  if (fill && fill->a > 0.0F) return fill;
  return std::nullopt;
}

// The array order is idle, hovered, pressed, disabled, the same order that tab_button_colors
// returns. The button is taken by value, so its label and target come through unchanged.
world::button::WorldButton with_colors(world::button::WorldButton wb, const std::array<ThemeColor, 4>& c) {
  wb.idle_color = engine(c[0]);
  wb.hovered_color = engine(c[1]);
  wb.pressed_color = engine(c[2]);
  wb.disabled_color = engine(c[3]);
  return wb;
}

}  // namespace

// Only a selected tab in a segmented bar has a container colour. The others start from transparent
// and get a tint of the content colour on hover and press.
std::array<ThemeColor, 4> tab_button_colors(const theme::Theme& theme, bool segmented, bool selected) {
  ThemeColor base = TRANSPARENT;
  ThemeColor content = theme.content;
  if (segmented && selected) {
    const theme::SelectedTabColors pair = theme::selected_tab_colors(theme);
    base = pair.container;
    content = pair.label;
  }
  ThemeColor disabled = base;
  // Scales the base's own alpha: an opaque container drops to 0.38, and a transparent one stays at
  // 0.
  disabled.a *= 0.38F;
  return {base, interaction::mix(base, content, theme.hover_opacity),
          interaction::mix(base, content, theme.pressed_opacity), disabled};
}

// Used for a tab's icon as well as its text. In the underlined look the selected label takes the
// indicator's colour.
ThemeColor tab_label_color(const theme::Theme& theme, bool segmented, bool selected) {
  if (!selected) return theme.muted;
  return segmented ? theme::selected_tab_colors(theme).label : theme.colors.tab_indicator;
}

// initial_index and initially_present decide just the first look. The queued InitializeTabBar
// repaints from the selection entity, so what is stored there wins if the two differ.
ecs::Entity TabBar::spawn(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                          direction::LayoutDirection direction, uint64_t initial_index, bool initially_present) && {
  using C = world::node::SceneComponents;
  // Actions pair with tabs by position and may be fewer: with four tabs and two actions, tabs 0
  // and 1 get one and tabs 2 and 3 have none.
  QUON_CHECK(actions.size() <= tabs.size(), "tab_bar cannot route more actions than it has tab items");
  // At least 1, because the indicator's width and offset are divided by it, even for a bar with no
  // tabs.
  const uint64_t count = std::max<uint64_t>(tabs.size(), 1);
  // The empty case is handled apart, since size() - 1 would wrap round to a huge unsigned value.
  const uint64_t last = tabs.empty() ? 0 : tabs.size() - 1;
  // Limits the index to the last tab: with three tabs, an initial index of 7 becomes 2.
  const uint64_t initial = std::min(last, initial_index);
  // A value set on the bar wins over the theme's; the same goes for the height below.
  const bool look_segmented = segmented.value_or(theme.tabs.segmented);
  const float bar_height = height.value_or(compact ? theme.tabs.strip_compact_height : theme.tabs.strip_height);

  world::overlay::OverlayNode node = world::overlay::OverlayNode::new_node();
  node.width(FlowLength::percent(1.0F)).height(bar_height);
  const ecs::Entity root = world::overlay::spawn_overlay_node(std::move(node), commands);

  // Track, behind the tabs.
  world::panel::NativePanel track = world::panel::new_panel();
  if (look_segmented) {
    track = world::panel::set_fill_color(std::move(track), engine(theme.tabs.track))
                .set_corner_radius(theme.tabs.corner_radius)
                .set_corner_smoothing(theme.corner_smoothing);
  } else {
    track = std::move(track).set_corner_smoothing(theme.corner_smoothing);
  }
  const ecs::Entity track_entity = std::move(track).spawn(commands);
  commands.entity(track_entity).insert(ecs::ChildOf(root));
  // Zero insets on all four sides stretch the track over the whole bar, and the negative depth
  // puts it behind the buttons.
  world::overlay::OverlayLayer(track_entity).left(0).right(0).top(0).bottom(0).with_depth(-0.02F).spawn(commands,
                                                                                                   direction);

  // Row of buttons.
  world::flow::FlowBuilder row_builder = world::flow::new_row();
  row_builder.flow.width = FlowLength::percent(1.0F);
  row_builder.flow.height = FlowLength::percent(1.0F);
  const ecs::Entity row = world::flow::spawn_flow_node<C>(std::move(row_builder), commands);
  commands.entity(row).insert(ecs::ChildOf(root));
  world::overlay::OverlayLayer(row).left(0).right(0).top(0).bottom(0).spawn(commands, direction);

  std::vector<TabBarItem> items;
  items.reserve(tabs.size());
  // Looked up once before the loop, as it depends on the theme and not on the tab.
  const auto fill = surface_fill(theme);
  for (uint64_t i = 0; i < tabs.size(); ++i) {
    const TabEntry& tab = tabs[i];
    const bool selected = initially_present && i == initial;
    const sp::Color label_color = engine(tab_label_color(theme, look_segmented, selected));
    TabBarItem item;
    if (tab.icon != NO_ICON) {
      icon::IconDescription d;
      d.color = label_color;
      d.code_point = tab.icon;
      d.size = ICON_SIZE;
      const ecs::Entity glyph = icon::spawn_icon_label(d, theme, icons).label.spawn(commands);
      commands.entity(glyph).insert(icon::IconGlyph{});
      // The icon goes in before the text, which puts it first in the content row.
      item.labels.push_back(glyph);
    }
    const ecs::Entity text =
        world::text::apply_theme_font_family(text::default_text_style(tab.label), theme)
            .set_font_size(LABEL_SIZE)
            .set_color(label_color)
            .spawn(commands);
    item.labels.push_back(text);

    world::flow::FlowBuilder content = world::flow::new_row().set_gap(CONTENT_GAP);
    content.flow.align_items = FlowAlign::Center;
    content.flow.justify_content = FlowJustify::Center;
    // Copied, because the item keeps the same list for present_bar to recolour.
    content.children = item.labels;
    const ecs::Entity content_entity = world::flow::spawn_flow_node<C>(std::move(content), commands);

    world::panel::NativePanel panel =
        world::panel::new_panel().set_axis_padding(BUTTON_PADDING_X, compact ? COMPACT_BUTTON_PADDING_Y : BUTTON_PADDING_Y);
    // Zero width and minimum with equal growth make the tabs equally wide, which the indicator
    // relies on: it is sized and moved in steps of one tab's share of the bar.
    panel.flow.width = FlowLength::px(0.0F);
    panel.flow.min_width = FlowLength::px(0.0F);
    panel.flow.grow = 1.0F;
    panel.flow.height = FlowLength::percent(1.0F);
    panel.flow.align_items = FlowAlign::Center;
    panel.flow.justify_content = FlowJustify::Center;
    const auto colors = tab_button_colors(theme, look_segmented, selected);
    if (look_segmented) {
      panel = std::move(panel).set_corner_radius(theme.tabs.corner_radius).set_corner_smoothing(theme.corner_smoothing);
    }
    // A visible surface fill replaces the container colour on the selected segmented tab. The
    // button's idle colour stays the container, so present_bar has to put this fill back after a
    // repaint.
    panel = world::panel::set_fill_color(std::move(panel), engine(selected && look_segmented && fill ? *fill : colors[0]));
    world::button::WorldButton wb;
    wb.label = tab.label;
    // The target is the tab's own action entity. A tab past the end of the actions keeps the
    // button's default target.
    if (i < actions.size()) wb.target = actions[i];
    const ecs::Entity button =
        std::move(panel).set_child(content_entity).set_button(with_colors(std::move(wb), colors)).spawn(commands);
    sp::AccessibilityNode readout;
    readout.role = sp::Role::Tab;
    readout.label = tab.label;
    readout.selected = selected;
    // Carries the bar, the selection entity and the index, which is all activate_tab needs to
    // handle a press.
    commands.entity(button).insert(ecs::ChildOf(row), TabAction{root, selection, i}, std::move(readout));
    item.button = button;
    if (i < actions.size()) item.action = actions[i];
    items.push_back(std::move(item));
  }

  // Divider along the bottom edge.
  world::panel::NativePanel divider = world::panel::set_fill_color(
      world::panel::new_panel().set_width_fraction(1.0F).set_height(1.0F).set_depth(0.01F),
      engine(look_segmented ? TRANSPARENT : theme.tabs.divider));
  // Spawned in the segmented look too, where its fill is transparent, so both looks have the same
  // children.
  const ecs::Entity divider_entity = std::move(divider).spawn(commands);
  commands.entity(divider_entity).insert(ecs::ChildOf(root));
  world::overlay::OverlayLayer(divider_entity).start(0).end(0).bottom(0).spawn(commands, direction);

  // Indicator: placed by its own offset (a fraction of the bar's width),
  // not by overlay insets, which would pin it to the start edge.
  world::panel::NativePanel indicator =
      world::panel::new_panel()
          .set_width_fraction(1.0F / static_cast<float>(count))
          .set_height(INDICATOR_HEIGHT)
          .set_corner_radius(INDICATOR_RADIUS)
          .set_depth(0.02F);
  indicator = world::panel::set_fill_color(std::move(indicator),
                                           engine(look_segmented ? TRANSPARENT : theme.colors.tab_indicator));
  indicator.flow.position = FlowPosition::Absolute;
  indicator.flow.bottom = FlowLength::px(0.0F);
  // With four tabs the width is 0.25 of the bar, and an initial index of 2 puts the left edge at 2
  // / 4 = 0.5. The tab count has to be the same in both, or the indicator drifts off its tab.
  indicator.flow.left = FlowLength::percent(static_cast<float>(initial) / static_cast<float>(count));
  const ecs::Entity indicator_entity = std::move(indicator).spawn(commands);
  commands.entity(indicator_entity).insert(ecs::ChildOf(root));
  // The bar is one Tab stop: its ring goes round the whole bar, over the
  // indicator.
  const ecs::Entity ring = world::panel::spawn_focus_ring_layer(commands, root, interaction::focus_ring_shadow(theme),
                                                                theme.tabs.corner_radius, RING_DEPTH);
  commands.entity(ring).insert(ecs::ChildOf(root));

  animation::Animator spring;
  spring.duration = INDICATOR_DURATION;
  // Equal ends mean the spring starts at rest on the initial tab.
  spring.from = spring.to = static_cast<float>(initial);
  TabBarBinding binding{theme, count, last, selection, indicator_entity, std::move(items), look_segmented};
  // The same keys that navigate_bar acts on; a key added there belongs in this claim as well.
  focus::KeyClaim claim{{sp::KeyCode::ArrowLeft, sp::KeyCode::ArrowRight, sp::KeyCode::ArrowUp, sp::KeyCode::ArrowDown,
                         sp::KeyCode::Home, sp::KeyCode::End}};
  sp::AccessibilityNode list;
  list.role = sp::Role::TabList;
  // Placed on the root, which is the entity that takes focus and that PresentTabBar and
  // SyncTabTarget are aimed at.
  commands.entity(root).insert(std::move(binding), TabSelection(selection), sp::TabIndex{0}, std::move(claim), spring,
                               std::move(list));
  // Queued after the insert above, so the binding is already on the root when it runs.
  commands.queue(InitializeTabBar{root, selection}, "InitializeTabBar");
  return root;
}

void InitializeTabBar::apply(ecs::World& world) const {
  // Stops early if the selection entity is gone or has no SelectedIndex, since present_bar and the
  // indicator sync would otherwise return without a word.
  QUON_CHECK(world.contains(selection) && world.get<SelectedIndex>(selection),
             "tab_bar requires a SelectedIndex entity");
  world.trigger(PresentTabBar::on(bar));
  // Lets work queued by the trigger land before the indicator is synced.
  world.flush();
  SyncTabTarget{bar}.apply(world);
}

// Repaints one bar from its selection entity. An event for an entity without a TabBarBinding, such
// as a tab view sharing the selection, is ignored.
void present_bar(ecs::On<PresentTabBar> event, ecs::Query<const TabBarBinding&> bars,
                 ecs::Query<const SelectedIndex&, ecs::Opt<const TabSelectionPresent&>> selections,
                 ecs::Query<ecs::Mut<world::button::WorldButton>, ecs::Mut<rs::ReactiveSurface>,
                            ecs::Opt<ecs::Mut<sp::AccessibilityNode>>>
                     buttons,
                 ecs::Query<ecs::Mut<world::text::Text3dStyle>> labels) {
  const auto found = bars.get(event.entity());
  if (!found) return;
  const TabBarBinding& binding = *found;
  const auto selection = selections.get(binding.selection);
  if (!selection) return;
  const auto& [stored, present_flag] = *selection;
  const uint64_t index = shown_index(stored.index, binding.last);
  // A selection without the presence component counts as shown; only an explicit false hides it.
  const bool present = !present_flag || (*present_flag).value;
  const theme::Theme& theme = binding.theme;
  const auto fill = surface_fill(theme);
  for (uint64_t i = 0; i < binding.items.size(); ++i) {
    const TabBarItem& item = binding.items[i];
    const bool selected = present && i == index;
    if (auto button = buttons.get(item.button)) {
      auto& [wb, surface, node] = *button;
      if (node && node->get().selected != std::optional<bool>(selected)) node->get_mut().selected = selected;
      // Built from a copy of the current button, so the comparison below can differ only in the
      // four colours.
      const world::button::WorldButton want = with_colors(wb.get(), tab_button_colors(theme, binding.segmented, selected));
      if (!(want == wb.get())) wb.get_mut() = want;
      // The presenter paints the rest colour into the first fill layer; a
      // selected segmented tab shows the theme's surface fill there instead.
      if (binding.segmented && selected && fill) {
        std::vector<rs::ReactivePaint> fills = surface.get().fills;
        // The copied layers are stored only if set_decoration_color reports true.
        if (world::button::set_decoration_color(fills, engine(*fill))) surface.get_mut().fills = std::move(fills);
      }
    }
    const sp::Color color = engine(tab_label_color(theme, binding.segmented, selected));
    // Covers the icon, if the tab has one, and the text.
    for (const ecs::Entity label : item.labels) {
      if (auto style = labels.get(label)) {
        if ((*style).get().color != color) (*style).get_mut().color = color;
      }
    }
  }
}

}  // namespace vorla_framework::widgets::tabs
