#pragma once
// The shared machinery of tab bars and tab views: the bindings on their
// roots, the change event, the commands that make a root follow its
// selection, and the systems and observers `TabsPlugin` registers.
//
// Selection changes by the user: a tap on a bar's tab (`activate_tab`), a key
// on a focused bar (`navigate_bar`: Home, End and the arrows, no wrap, the
// same in either layout direction), a swipe on a view (`finish_swipe`). Each
// writes `SelectedIndex` (and makes the selection present) and then raises
// `TabChanged` on the root the user acted on. `sync_selection` then sends
// every attached root a `PresentTabBar` and a `SyncTabTarget`, in that
// order.
//
// The indicator of a standard bar slides over 0.3 s on the engine clock
// (a critically damped `Animator` run); while it moves the bar carries
// `AnimatingTab` and the update loop is woken every 16,666,667 ns under that
// key. A segmented bar, or `ReduceMotion`, jumps. Every write compares
// first, so a frame without changes writes nothing. Main thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/animation/animator.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::tabs {

namespace sp = ecs::std_plugins;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

// Wake-up period of a moving indicator.
inline constexpr uint64_t INDICATOR_FRAME_NS = 16'666'667;
inline constexpr float INDICATOR_DURATION = 0.3F;
// A swipe is taken at this distance, or at this release speed (units per
// second) when it moved at all.
inline constexpr float SWIPE_DISTANCE = 80.0F;
inline constexpr float SWIPE_SPEED = 50.0F;

// On every tab button of a bar.
struct TabAction {
  ecs::Entity bar = ecs::Entity::PLACEHOLDER;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  uint64_t index = 0;
};

// Raised on the bar or view root the user changed the selection on.
struct TabChanged : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  uint64_t index = 0;
  static TabChanged on(ecs::Entity root, uint64_t index) {
    TabChanged e;
    e.target = root;
    e.entity = root;
    e.index = index;
    return e;
  }
};

// Repaint a bar's tabs (does nothing on a view root).
struct PresentTabBar : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  static PresentTabBar on(ecs::Entity root) {
    PresentTabBar e;
    e.target = root;
    e.entity = root;
    return e;
  }
};

// Command: the root's indicator (bar) and pages (view) follow its selection.
struct SyncTabTarget {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// Marker and pacing key: the bar's indicator moves.
struct AnimatingTab {};

struct TabBarItem {
  // The icon label first when the tab has an icon, then the text label.
  std::vector<ecs::Entity> labels;
  ecs::Entity button = ecs::Entity::PLACEHOLDER;
  std::optional<ecs::Entity> action;
};

struct TabBarBinding {
  // The theme as it was when the bar was built; the bar paints with it.
  theme::Theme theme;
  uint64_t count = 1;  // tabs, at least 1
  uint64_t last = 0;   // tabs - 1, at least 0
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  ecs::Entity indicator = ecs::Entity::PLACEHOLDER;
  std::vector<TabBarItem> items;
  bool segmented = false;
};

struct TabPage {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  // As the page was laid out and shown when the view took it.
  world::ui_layout::flow::FlowDisplay display = world::ui_layout::flow::FlowDisplay::Flex;
  sp::Visibility visibility;
};

struct TabViewBinding {
  std::vector<TabPage> pages;
  ecs::Entity selection = ecs::Entity::PLACEHOLDER;
  uint64_t last = 0;  // pages - 1, at least 0
};

// The index a root shows: the stored one, at most `last`.
inline uint64_t shown_index(uint64_t stored, uint64_t last) { return stored < last ? stored : last; }

void sync_selection(ecs::Query<const TabTargets&, ecs::Or<ecs::Changed<SelectedIndex>, ecs::Changed<TabSelectionPresent>>>
                        selections,
                    ecs::Commands commands);

void activate_tab(ecs::On<button::ButtonActivated> event, ecs::Query<const TabAction&> actions,
                  ecs::Query<ecs::Mut<SelectedIndex>, ecs::Opt<ecs::Mut<TabSelectionPresent>>> selections,
                  ecs::ResMut<sp::InputFocus> focus, ecs::Commands commands);

void navigate_bar(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event, ecs::Query<const TabBarBinding&> bars,
                  ecs::Query<ecs::Mut<SelectedIndex>, ecs::Opt<ecs::Mut<TabSelectionPresent>>> selections,
                  ecs::Commands commands);

void finish_swipe(ecs::On<gesture::PanEnded> event, ecs::Query<const TabViewBinding&> views,
                  ecs::Query<ecs::Mut<SelectedIndex>, ecs::Opt<ecs::Mut<TabSelectionPresent>>> selections,
                  ecs::Commands commands);

void animate_indicator(ecs::Query<ecs::Entity, ecs::Mut<animation::Animator>, const TabBarBinding&,
                                  ecs::With<AnimatingTab>>
                           bars,
                       ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>> indicators,
                       ecs::Option<ecs::Res<sp::Time<>>> time, ecs::ResMut<Pacer> pacer, ecs::Commands commands);

// Run condition of `animate_indicator`: an indicator moves, or a wake-up
// is still held for one that stopped moving some other way (a jump, a
// despawned bar), which the next run withdraws.
bool indicator_pending(ecs::Query<ecs::Entity, ecs::With<AnimatingTab>> moving, ecs::Res<Pacer> pacer);

}  // namespace vorla_framework::widgets::tabs
