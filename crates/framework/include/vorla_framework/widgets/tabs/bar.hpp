#pragma once
// Tab bars: a row of equally wide tab buttons with a selection indicator
// along the bottom, bound to a selection entity (tabs.hpp).
//
//   const ecs::Entity bar = tabs::TabBar{{{"Screens"}, {"Windows"}}, {}, std::nullopt, selection}
//                               .spawn(commands, theme, icons, direction, 0, true);
//
// Standard look: a transparent track, a one-unit divider along the bottom
// and an indicator, 1/count of the width and 3 units high, in the selection
// colour that slides to the selected tab. Segmented look: a rounded track in
// the tab strip track colour, the selected tab's button filled, no divider,
// and a transparent indicator that always jumps.
//
// The bar root is a Tab stop (index 0) and claims the arrows, Home and End.
// The bar keeps a copy of the theme and paints with it: a later theme change
// does not repaint it.
//
// Misuse stops the program: "tab_bar cannot route more actions than it has
// tab items" (at spawn), "tab_bar requires a SelectedIndex entity" (when the
// initialization command runs), and the overlay and panel builders' messages
// for bad heights, radii or smoothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/widgets/icon/icon.hpp"
#include "vorla_framework/widgets/tabs/system.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/text/text3d.hpp"

namespace vorla_framework::widgets::tabs {

inline constexpr uint32_t NO_ICON = 0xFFFF'FFFF;

struct TabEntry {
  std::string label;  // already localised
  uint32_t icon = NO_ICON;
};

struct TabBar {
  std::vector<TabEntry> tabs;
  // Entry i is tab i's routed action; may be shorter than `tabs`.
  std::vector<ecs::Entity> actions;
  // None: the theme's regular or compact tab strip height.
  std::optional<float> height;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  bool compact = false;
  // None: the theme's default look.
  std::optional<bool> segmented;

  // Queues the whole bar and `InitializeTabBar`; returns the root.
  ecs::Entity spawn(ecs::Commands& commands, const theme::Theme& theme, const icon::IconFamily& icons,
                    direction::LayoutDirection direction, uint64_t initial, bool initially_present) &&;
};

// Command queued last by `TabBar::spawn`: checks the selection and queues
// the first `PresentTabBar` and `SyncTabTarget`.
struct InitializeTabBar {
  ecs::Entity bar = ecs::Entity::PLACEHOLDER;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// Button colours of a tab: rest, hovered, pressed, disabled.
std::array<theme::ThemeColor, 4> tab_button_colors(const theme::Theme& theme, bool segmented, bool selected);
// The label colour of a tab.
theme::ThemeColor tab_label_color(const theme::Theme& theme, bool segmented, bool selected);

// Restyles the tabs after the selection and keeps each tab's accessibility
// node (role tab, its label) marked selected exactly when it is drawn so.
void present_bar(ecs::On<PresentTabBar> event, ecs::Query<const TabBarBinding&> bars,
                 ecs::Query<const SelectedIndex&, ecs::Opt<const TabSelectionPresent&>> selections,
                 ecs::Query<ecs::Mut<world::button::WorldButton>, ecs::Mut<reactive_render::surface::ReactiveSurface>,
                            ecs::Opt<ecs::Mut<ecs::std_plugins::AccessibilityNode>>>
                     buttons,
                 ecs::Query<ecs::Mut<world::text::Text3dStyle>> labels);

}  // namespace vorla_framework::widgets::tabs
