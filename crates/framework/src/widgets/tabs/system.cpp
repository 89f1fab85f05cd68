/*
 * Drives tab bars and tab views that share a selection entity. Presses, keys and swipes come in
 * through activate_tab, navigate_bar and finish_swipe, which write the shared SelectedIndex and
 * trigger TabChanged. sync_selection then notices the changed selection and, for each bar or view
 * attached to it, triggers a repaint and queues SyncTabTarget. That command moves the indicator at
 * once or starts its spring, and for a view it syncs the pages. While a bar carries AnimatingTab,
 * animate_indicator moves the indicator frame by frame and keeps the event loop awake through the
 * Pacer.
 */
#include "vorla_framework/widgets/tabs/system.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/reduce_motion.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/paint/paint.hpp"

namespace vorla_framework::widgets::tabs {

using animation::Animator;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

namespace {

using Selections = ecs::Query<ecs::Mut<SelectedIndex>, ecs::Opt<ecs::Mut<TabSelectionPresent>>>;

// Makes a hidden selection present; true when it just became so.
bool make_present(std::optional<ecs::Mut<TabSelectionPresent>>& present) {
  // A selection without the component already counts as present, so there is nothing to reveal.
  if (!present || present->get().value) return false;
  present->get_mut().value = true;
  return true;
}

// Writes `index` unless stored; false when nothing is to be announced.
bool select(ecs::Mut<SelectedIndex>& stored, uint64_t index, bool just_present) {
  // The write is skipped for an equal index, so a repeat does not mark the selection as changed.
  // Revealing a hidden selection still counts as news: stored 2, picked 2 and just made present
  // returns true.
  if (stored.get().index != index) {
    stored.get_mut().index = index;
    return true;
  }
  return just_present;
}

// The position is counted in tabs and may fall between two: 1.5 in a bar of four gives 0.375 of
// its width.
FlowLength offset(float position, uint64_t count) {
  return FlowLength::percent(position / static_cast<float>(count));
}

// What the indicator branch reads of a bar's binding.
struct IndicatorParts {
  uint64_t count, last;
  ecs::Entity selection, indicator;
  bool segmented;
};

// Compares before writing, so an indicator already in place does not cause new layout work.
void place_indicator(ecs::World& world, ecs::Entity indicator, float position, uint64_t count) {
  ecs::Mut<UiFlow> flow = world.get_mut<UiFlow>(indicator);
  if (!flow) return;
  const FlowLength left = offset(position, count);
  if (flow.get().left != left) flow.get_mut().left = left;
}

// Puts the spring at rest on its target. One that is already at rest is left untouched.
void settle(ecs::Mut<Animator>& spring) {
  const Animator& a = spring.get();
  if (a.running != 0 || a.from != a.to) {
    Animator& m = spring.get_mut();
    m.running = 0;
    m.from = m.to;
  }
}

// Brings one bar's indicator in line with the stored selection. Visibility comes first because it
// applies in all the cases below; after that the indicator either jumps to its tab or is left to
// the spring.
void sync_indicator(ecs::World& world, ecs::Entity bar, const IndicatorParts& binding) {
  const SelectedIndex* stored = world.get<SelectedIndex>(binding.selection);
  if (!stored) return;
  const uint64_t index = shown_index(stored->index, binding.last);
  const float target = static_cast<float>(index);
  const TabSelectionPresent* present = world.get<TabSelectionPresent>(binding.selection);
  // Inherited rather than forced visible, so an indicator inside a hidden parent stays hidden.
  const sp::Visibility visibility = present && !present->value ? sp::Visibility::hidden() : sp::Visibility::inherited();
  if (ecs::Mut<sp::Visibility> shown = world.get_mut<sp::Visibility>(binding.indicator)) {
    if (shown.get() != visibility) shown.get_mut() = visibility;
  } else if (world.contains(binding.indicator)) {
    world.insert(binding.indicator, visibility);
  }
  const auto* time = world.get_resource<sp::Time<>>();
  const double now = time ? time->elapsed_secs_f64() : 0.0;
  const auto* reduce = world.get_resource<motion::ReduceMotion>();
  // The segmented look and reduced motion skip the animation. The spring is still moved to the
  // target, so a later animated change starts from the right tab, and the marker is removed to
  // stop a run under way.
  if (binding.segmented || (reduce && reduce->value)) {
    if (ecs::Mut<Animator> spring = world.get_mut<Animator>(bar)) {
      if (spring.get().to != target) spring.get_mut().to = target;
      settle(spring);
    }
    if (world.get<AnimatingTab>(bar)) world.remove<AnimatingTab>(bar);
    place_indicator(world, binding.indicator, target, binding.count);
    return;
  }
  ecs::Mut<Animator> spring = world.get_mut<Animator>(bar);
  if (!spring) {
    place_indicator(world, binding.indicator, target, binding.count);
    return;
  }
  // A new target starts a run. The indicator is not placed here, since animate_indicator does that
  // from the spring's value.
  if (spring.get().to != target) {
    Animator& a = spring.get_mut();
    a.start_run(now, target);
    // Inserting can move the bar's components in memory, so neither `a` nor `spring` may be used
    // after this.
    if (!world.get<AnimatingTab>(bar)) world.insert(bar, AnimatingTab{});
    return;
  }
  if (spring.get().moving_at(now)) {
    // The target is unchanged but the run is not over, so the marker has to be there for the
    // animation to go on.
    if (!world.get<AnimatingTab>(bar)) world.insert(bar, AnimatingTab{});
  } else {
    place_indicator(world, binding.indicator, target, binding.count);
  }
}

}  // namespace

// An entity can have a bar binding, a view binding or neither, and each is handled on its own.
// Neither is no error, so a target that has lost its binding is passed over.
void SyncTabTarget::apply(ecs::World& world) const {
  if (const TabBarBinding* binding = world.get<TabBarBinding>(entity)) {
    // Copied out: the branch inserts components on the bar.
    sync_indicator(world, entity,
                   IndicatorParts{binding->count, binding->last, binding->selection, binding->indicator,
                                  binding->segmented});
  }
  if (world.get<TabViewBinding>(entity)) sync_pages(world, entity);
}

// Watches the selection entity rather than the input handlers, so a SelectedIndex written by other
// code also reaches the attached bars and views.
void sync_selection(ecs::Query<const TabTargets&, ecs::Or<ecs::Changed<SelectedIndex>, ecs::Changed<TabSelectionPresent>>>
                        selections,
                    ecs::Commands commands) {
  for (auto [targets] : selections) {
    for (const ecs::Entity root : targets) {
      commands.trigger(PresentTabBar::on(root));
      commands.queue(SyncTabTarget{root}, "SyncTabTarget");
    }
  }
}

// Handles a press on a tab's button. TabChanged goes out only for a new index or a newly shown
// selection.
void activate_tab(ecs::On<button::ButtonActivated> event, ecs::Query<const TabAction&> actions, Selections selections,
                  ecs::ResMut<sp::InputFocus> focus, ecs::Commands commands) {
  const auto found = actions.get(event->source);
  if (!found) return;
  const TabAction action = *found;
  // The bar takes focus, not the button, as the bar is the single Tab stop. This comes before the
  // selection test, so pressing the current tab also focuses the bar.
  if (focus->get() != action.bar) focus->set(action.bar, sp::focus_cause::PRESS);
  auto selection = selections.get(action.selection);
  if (!selection) return;
  auto& [stored, present] = *selection;
  const bool just_present = make_present(present);
  if (!select(stored, action.index, just_present)) return;
  commands.trigger(TabChanged::on(action.bar, action.index));
}

// Moves the selection from the keyboard while the bar has focus.
void navigate_bar(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event, ecs::Query<const TabBarBinding&> bars,
                  Selections selections, ecs::Commands commands) {
  if (event->input.state != sp::ButtonState::Pressed) return;
  const ecs::Entity bar = event.entity();
  const auto found = bars.get(bar);
  if (!found) return;
  const TabBarBinding& binding = *found;
  auto selection = selections.get(binding.selection);
  if (!selection) return;
  auto& [stored, present] = *selection;
  const uint64_t current = stored.get().index;
  // Steps start from the index as shown, so a stored value beyond the last tab does not carry into
  // the arithmetic.
  const uint64_t c = shown_index(current, binding.last);
  uint64_t next = 0;
  switch (event->input.key_code) {
    case sp::KeyCode::End:
      next = binding.last;
      break;
    case sp::KeyCode::Home:
      next = 0;
      break;
    case sp::KeyCode::ArrowRight:
    case sp::KeyCode::ArrowDown:
      next = shown_index(c + 1, binding.last);
      break;
    case sp::KeyCode::ArrowLeft:
    case sp::KeyCode::ArrowUp:
      // Stays at 0 on the first tab, because the index is unsigned and 0 - 1 would wrap.
      next = c == 0 ? 0 : c - 1;
      break;
    default:
      // Tab reaches the bar as focus moves onto it: a key that picks no tab
      // must not show a hidden selection as chosen, or a later tap on that
      // tab would look like a repeat and change nothing.
      return;
  }
  // Placed after the switch so that only keys that pick a tab reveal the selection.
  const bool just_present = make_present(present);
  if (!select(stored, next, just_present)) return;
  commands.trigger(TabChanged::on(bar, next));
  // No button was pressed, so the item's action has to be triggered here. The size test matters
  // for an empty bar, where last and next are both 0 but there is no item 0.
  if (next < binding.items.size() && binding.items[next].action) {
    commands.trigger(button::ButtonActivated::on(*binding.items[next].action, binding.items[next].button));
  }
}

// Turns a finished pan on a tab view into a step of one page at most.
void finish_swipe(ecs::On<gesture::PanEnded> event, ecs::Query<const TabViewBinding&> views, Selections selections,
                  ecs::Commands commands) {
  const ecs::Entity view = event.entity();
  const auto found = views.get(view);
  if (!found) return;
  const TabViewBinding& binding = *found;
  auto selection = selections.get(binding.selection);
  if (!selection) return;
  const float dx = event->translation.x;
  const float vx = event->velocity.x;
  // A fast release counts however short the pan was, provided it ended off its starting x.
  const bool by_speed = dx != 0.0F && std::abs(vx) >= SWIPE_SPEED;
  // Written as a negated >=, so a NaN distance is rejected here as well.
  if (!by_speed && !(std::abs(dx) >= SWIPE_DISTANCE)) return;
  auto& [stored, present] = *selection;
  const bool just_present = make_present(present);
  // A fast swipe follows its speed, not its distance: a pan 30 to the right that is flicked left
  // at the end goes to the next page.
  const float direction = by_speed ? vx : dx;
  const uint64_t c = shown_index(stored.get().index, binding.last);
  // Leftward movement, a negative value, goes to the next page and rightward to the previous one.
  // The first page stays at 0.
  const uint64_t next = direction < 0.0F ? shown_index(c + 1, binding.last) : (c == 0 ? 0 : c - 1);
  if (!select(stored, next, just_present)) return;
  commands.trigger(TabChanged::on(view, next));
}

// Takes one animation step for each marked bar, then asks for the next frame or drops the request.
void animate_indicator(ecs::Query<ecs::Entity, ecs::Mut<Animator>, const TabBarBinding&, ecs::With<AnimatingTab>> bars,
                       ecs::Query<ecs::Mut<UiFlow>> indicators, ecs::Option<ecs::Res<sp::Time<>>> time,
                       ecs::ResMut<Pacer> pacer, ecs::Commands commands) {
  const double now = time ? (*time)->elapsed_secs_f64() : 0.0;
  bool moving = false;
  for (auto [bar, spring, binding] : bars) {
    const float x = spring.get().value_at(now);
    if (auto flow = indicators.get(binding.indicator)) {
      const FlowLength left = offset(x, binding.count);
      // Written before the test for movement, so the frame that finds the spring finished still
      // places the indicator.
      if ((*flow).get().left != left) (*flow).get_mut().left = left;
    }
    if (spring.get().moving_at(now)) {
      moving = true;
      continue;
    }
    settle(spring);
    commands.entity(bar).remove<AnimatingTab>();
  }
  if (moving) {
    // One request serves all bars, keyed by the marker type, and stays as long as at least one is
    // moving.
    pacer->set<AnimatingTab>(event_loop_bridge::config::WaitDuration::from_nanos(INDICATOR_FRAME_NS), false);
  } else if (pacer.get().contains<AnimatingTab>()) {
    pacer->remove<AnimatingTab>();
  }
}

// The Pacer is tested too: if a bar disappears during its run, no marker is left, but the system
// must run once more to withdraw the wake-up.
bool indicator_pending(ecs::Query<ecs::Entity, ecs::With<AnimatingTab>> moving, ecs::Res<Pacer> pacer) {
  return !moving.is_empty() || pacer->contains<AnimatingTab>();
}

void TabsPlugin::build(ecs::App& app) {
  app.init_resource<Pacer>();
  app.add_observer<&activate_tab>();
  app.add_observer<&navigate_bar>();
  app.add_observer<&finish_swipe>();
  app.add_observer<&present_bar>();
  // Runs before the button presenter, so new tab colours are in place when it paints.
  app.add_systems(ecs::Update, ecs::system<&sync_selection>().before(world::button::WorldButtonSystems::Present));
  // After the selection's queued syncs are applied, so a bar that starts
  // moving in this update takes its first frame and its wake-up in it too.
  app.add_systems(ecs::Update,
                  ecs::system<&animate_indicator>().after<&sync_selection>().run_if<&indicator_pending>());
}

// Stops at startup if a plugin that the observers and systems above depend on has not been added.
void TabsPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("TabsPlugin requires CorePlugin");
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) {
    base::fatal(
        "TabsPlugin requires the engine's input-focus plugin (ecs::std_plugins::InputFocusPlugin); add the default "
        "plugin group or the plugin itself");
  }
  if (!app.is_plugin_added<world::button::WorldButtonPlugin>()) base::fatal("TabsPlugin requires WorldButtonPlugin");
  if (!app.is_plugin_added<gesture::GesturePlugin>()) base::fatal("TabsPlugin requires GesturePlugin for swipe arbitration");
  if (!app.is_plugin_added<world::paint::PaintPlugin>()) base::fatal("TabsPlugin requires PaintPlugin");
  if (!app.is_plugin_added<world::overlay::OverlayLayoutPlugin>()) base::fatal("TabsPlugin requires OverlayLayoutPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("TabsPlugin requires ThemePlugin");
}

}  // namespace vorla_framework::widgets::tabs
