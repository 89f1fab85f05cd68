/*
 * Builds a tab view whose pages all stay alive in one stack, and shows one of them by switching
 * display, visibility and focus. `TabView::spawn` creates the root and the layers through commands
 * and leaves the binding to `InitializeRetainedTabView`, which needs the world itself. That
 * command records how each page looked, parents the pages and starts the first presentation.
 * `sync_pages` then reads the selected index, restores the recorded state on the chosen page and
 * hides the others.
 */
#include "vorla_framework/widgets/tabs/view.hpp"

#include "base/check.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::tabs {

using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

ecs::Entity TabView::spawn(ecs::Commands& commands, direction::LayoutDirection direction) && {
  // With fewer than two pages there is nothing to swipe to, so neither the pan surface nor the
  // recognizer is added.
  const bool swiping = swipe && pages.size() >= 2;
  world::overlay::OverlayNode node = world::overlay::OverlayNode::new_node();
  node.width(FlowLength::percent(1.0F)).height(FlowLength::percent(1.0F));
  const ecs::Entity root = world::overlay::spawn_overlay_node(std::move(node), commands);
  if (swiping) {
    // A transparent surface under the pages, so a pan that starts between
    // page contents still lands on the view.
    world::panel::NativePanel panel = world::panel::new_panel().set_width_fraction(1.0F).set_depth(-0.001F).set_pickable(true);
    panel.flow.height = FlowLength::percent(1.0F);
    const ecs::Entity under = std::move(panel).spawn(commands);
    commands.entity(under).insert(ecs::ChildOf(root));
    world::overlay::OverlayLayer(under).left(0).right(0).top(0).bottom(0).spawn(commands, direction);
  }
  for (const ecs::Entity page : pages) {
    world::overlay::OverlayLayer(page).left(0).right(0).top(0).bottom(0).spawn(commands, direction);
  }
  commands.queue(InitializeRetainedTabView{pages, root, selection}, "InitializeRetainedTabView");
  if (swiping) gesture::attach_pan_recognizer(commands, root, gesture::PanAxis::Horizontal);
  return root;
}

void InitializeRetainedTabView::apply(ecs::World& world) const {
  QUON_CHECK(world.contains(selection) && world.get<SelectedIndex>(selection),
             "tab_view requires a SelectedIndex entity");
  TabViewBinding binding;
  binding.selection = selection;
  // An empty view gets 0, since `size() - 1` would wrap around on an unsigned size; three pages
  // give 2.
  binding.last = pages.empty() ? 0 : pages.size() - 1;
  for (const ecs::Entity page : pages) {
    QUON_CHECK(world.contains(page), "a retained tab page must be a live entity");
    QUON_CHECK(!world.get<ecs::ChildOf>(page), "a retained tab page cannot already have a visual parent");
    const UiFlow* flow = world.get<UiFlow>(page);
    QUON_CHECK(flow != nullptr, "a native tab page must carry UiFlow");
    const sp::Visibility* visibility = world.get<sp::Visibility>(page);
    // Keeps the page's own display and visibility, because hiding a page overwrites both and
    // `sync_pages` needs them to show it again.
    binding.pages.push_back(TabPage{page, flow->display, visibility ? *visibility : sp::Visibility::inherited()});
  }
  // Parenting waits for a second loop, so a page that fails a check above stops the command before
  // any page has been changed.
  for (const TabPage& page : binding.pages) {
    if (!world.get<sp::Visibility>(page.entity)) world.insert(page.entity, page.visibility);
    world.insert(page.entity, ecs::ChildOf(view));
  }
  // Without the binding `sync_pages` returns at once, so it has to be on the view before the event
  // and the sync below.
  world.insert(view, std::move(binding), TabSelection(selection));
  world.flush();
  world.trigger(PresentTabBar::on(view));
  world.flush();
  SyncTabTarget{view}.apply(world);
}

void sync_pages(ecs::World& world, ecs::Entity view) {
  const TabViewBinding* binding = world.get<TabViewBinding>(view);
  if (!binding) return;
  const SelectedIndex* stored = world.get<SelectedIndex>(binding->selection);
  if (!stored) return;
  const uint64_t index = shown_index(stored->index, binding->last);
  const std::vector<TabPage> pages = binding->pages;  // the writes below may move the binding
  for (uint64_t i = 0; i < pages.size(); ++i) {
    const TabPage& page = pages[i];
    const bool selected = i == index;
    if (ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(page.entity)) {
      const FlowDisplay display = selected ? page.display : FlowDisplay::None;
      // Compared first so that a page already in the right state is not written and flagged as
      // changed.
      if (flow.get().display != display) flow.get_mut().display = display;
    }
    if (ecs::Mut<sp::Visibility> shown = world.get_mut<sp::Visibility>(page.entity)) {
      const sp::Visibility visibility = selected ? page.visibility : sp::Visibility::hidden();
      if (shown.get() != visibility) shown.get_mut() = visibility;
    }
    if (!world.contains(page.entity)) continue;
    const bool suppressed = world.get<focus::FocusSuppressed>(page.entity) != nullptr;
    // Equal flags mean a mismatch: a selected page that is still suppressed is released, and an
    // unselected page that is not suppressed yet becomes so. In the other two cases the subtree is
    // left alone.
    if (selected == suppressed) focus::set_subtree_focusable(world, page.entity, selected);
  }
}

}  // namespace vorla_framework::widgets::tabs
