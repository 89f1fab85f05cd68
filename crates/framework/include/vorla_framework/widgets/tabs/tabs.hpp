#pragma once
// Tab bars and tab views share one selection: a selection entity carrying
// `SelectedIndex` (selection.hpp) and, optionally, `TabSelectionPresent`.
// Every bar and view root points at it with `TabSelection`; the engine keeps
// the selection's `TabTargets` list. A bar and a view on the same selection
// always show the same tab and page.
//
// (The tab strip, widgets/tab, has its own unrelated selection types.)
//
// `TabsPlugin` registers, in order: the observers `activate_tab`
// (`ButtonActivated`), `navigate_bar` (keys on a focused bar),
// `finish_swipe` (`PanEnded` on a view) and `present_bar`
// (`PresentTabBar`); the systems `sync_selection` (Update, before
// `WorldButtonSystems`) and `animate_indicator` (Update, while an indicator
// moves or a wake-up is still held for one). Finish, the first missing
// plugin stops start-up: "TabsPlugin requires CorePlugin", the engine's
// input-focus plugin, "... WorldButtonPlugin", "TabsPlugin requires
// GesturePlugin for swipe arbitration", "... PaintPlugin", "...
// OverlayLayoutPlugin", "... ThemePlugin".

#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"

namespace vorla_framework::widgets::tabs {

using selection::SelectedIndex;

struct TabTargets;

// On a bar or view root: its selection entity.
struct TabSelection : ecs::Relationship<TabSelection, TabTargets> {
  TabSelection() = default;
  explicit TabSelection(ecs::Entity s) : selection(s) {}
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  ecs::Entity target() const { return selection; }
};

// On the selection entity: the attached roots in insertion order.
struct TabTargets : ecs::RelationshipTarget<TabTargets, TabSelection> {};

// On the selection entity. False: no tab is shown as selected. Missing
// counts as true; every user selection makes it true.
struct TabSelectionPresent {
  static constexpr bool tracks_column_changes = true;
  bool value = true;
  friend constexpr bool operator==(TabSelectionPresent, TabSelectionPresent) = default;
};

class TabsPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::tabs
