#pragma once
// Tab views: retained pages stacked in one area, of which only the one at
// the selection's index (tabs.hpp) is shown.
//
// The caller builds each page as an ordinary scene subtree (a root with
// `UiFlow` and no parent) and hands the roots over; the view re-parents
// them, remembers how each was laid out and shown, and from then on takes
// every page but the selected one out of layout, hides it and keeps the
// keyboard focus out of it (its tab indices move aside and come back when
// the page is selected again). With `swipe` and at least two pages, a
// horizontal pan that ends 80 units away, or that is released at 50 units
// per second or faster, moves one page.
//
// Misuse stops the program when the initialization command runs: "tab_view
// requires a SelectedIndex entity", "a retained tab page must be a live
// entity", "a retained tab page cannot already have a visual parent", "a
// native tab page must carry UiFlow".

#include <vector>

#include "ecs/commands.hpp"
#include "vorla_framework/direction/direction.hpp"
#include "vorla_framework/widgets/tabs/system.hpp"

namespace vorla_framework::widgets::tabs {

struct TabView {
  std::vector<ecs::Entity> pages;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  bool swipe = false;

  // Queues the view and `InitializeRetainedTabView`; returns the root.
  ecs::Entity spawn(ecs::Commands& commands, direction::LayoutDirection direction) &&;
};

struct InitializeRetainedTabView {
  std::vector<ecs::Entity> pages;
  ecs::Entity view = ecs::Entity::PLACEHOLDER;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// The page branch of `SyncTabTarget`.
void sync_pages(ecs::World& world, ecs::Entity view);

}  // namespace vorla_framework::widgets::tabs
