/*
 * Decides when tooltips show and hide, and asks the event loop to wake at the next deadline.
 * Entering a host starts a show timer or shows at once, a long press shows at once, and leaving
 * hides and cancels. The projection turns a changed state into a display value and may start a
 * timer that hides the tooltip again, while the tick system applies timers that ran out. All of
 * them share one pacing entry in the Pacer resource, which has to match the earliest timer left.
 */
#include "vorla_framework/widgets/overlay/tooltip.hpp"

#include <algorithm>
#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/conditions.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/overlay/command_tooltip.hpp"
#include "vorla_framework/world/ui_layout/ui_node/layout.hpp"

namespace vorla_framework::widgets::overlay {

using event_loop_bridge::config::WaitDuration;

namespace {

WaitDuration after_secs(double secs) {
  const double ns = std::ceil(std::max(secs, 0.000001) * 1e9);
  return WaitDuration::from_nanos(std::max<uint64_t>(static_cast<uint64_t>(ns), 1));
}

// One wake for the earliest deadline: `replaced`'s own timer is about to be
// replaced by `deadline` or removed (commands apply later), so it is left
// out of the existing ones.
void rearm(ecs::ResMut<Pacer>& pacer, const TimerQuery& timers, double now, std::optional<double> deadline,
           ecs::Entity replaced) {
  // With now at 10.0, a new deadline of 10.5 and another tooltip's timer at 10.2, the wake is set
  // 0.2 seconds ahead. The later deadline gets its turn when the tick system sets the pacing
  // again.
  std::optional<double> earliest = deadline;
  timers.for_each([&](ecs::Entity e, const TooltipTimer& t) {
    if (e == replaced) return;
    if (!earliest || t.deadline < *earliest) earliest = t.deadline;
  });
  if (!earliest) {
    // Looks through the read-only access first, so the resource is not touched when there is
    // nothing to remove.
    if (pacer.get().contains<TooltipPacing>()) pacer->remove<TooltipPacing>();
    return;
  }
  pacer->set<TooltipPacing>(after_secs(*earliest - now));
}

// A tooltip that no longer exists is skipped. Since setting the same value counts as a change, a
// repeated show request runs the projection again and restarts the time until hiding.
void set_state(ecs::Query<ecs::Mut<TooltipState>>& states, ecs::Entity tooltip, uint8_t value) {
  if (auto state = states.get(tooltip)) (*state)->value = value;  // marks it changed, as a request should
}

}  // namespace

void tooltip_entered(ecs::On<sp::Enter> event, HostQuery hosts, TimerQuery timers, ecs::Res<sp::Time<>> time,
                     ecs::Query<ecs::Mut<TooltipState>> states, ecs::Commands commands, ecs::ResMut<Pacer> pacer) {
  const auto host = hosts.get(event.entity());
  if (!host) return;
  const ecs::Entity tooltip = host->tooltip;
  // Written as a negated comparison so that NaN, like zero and negative delays, shows the tooltip
  // at once.
  if (!(host->show_delay > 0.0F)) {
    set_state(states, tooltip, TooltipState::VISIBLE);
    return;
  }
  const double now = time->elapsed_secs_f64();
  const double deadline = now + static_cast<double>(host->show_delay);
  // Inserting replaces a timer the tooltip already has, so each tooltip has one at most; the flag
  // true means that this one shows.
  commands.entity(tooltip).insert(TooltipTimer{deadline, true});
  rearm(pacer, timers, now, deadline, tooltip);
}

void tooltip_left(ecs::On<sp::Leave> event, HostQuery hosts, TimerQuery timers, ecs::Res<sp::Time<>> time,
                  ecs::Query<ecs::Mut<TooltipState>> states, ecs::Commands commands, ecs::ResMut<Pacer> pacer) {
  const auto host = hosts.get(event.entity());
  if (!host) return;
  const ecs::Entity tooltip = host->tooltip;
  set_state(states, tooltip, TooltipState::HIDDEN);
  // Hiding alone is not enough: if the pointer leaves before the delay is over, the state was not
  // visible yet, and the pending timer would still show the tooltip.
  commands.entity(tooltip).try_remove<TooltipTimer>();
  rearm(pacer, timers, time->elapsed_secs_f64(), std::nullopt, tooltip);
}

// Needs no timer of its own. A show timer that is still pending finds the state already visible
// when it runs out.
void tooltip_long_pressed(ecs::On<gesture::LongPressed> event, HostQuery hosts,
                          ecs::Query<ecs::Mut<TooltipState>> states) {
  const auto host = hosts.get(event.entity());
  if (!host) return;
  set_state(states, host->tooltip, TooltipState::VISIBLE);
}

// Covers tooltips that have a TooltipProjection, that is, a node whose display is switched;
// command tooltips go through popover events instead.
void project_tooltip_states(
    ecs::Query<ecs::Entity, const TooltipState&, const TooltipProjection&, ecs::Changed<TooltipState>> changed,
    TimerQuery timers, ecs::Query<ecs::Mut<sp::Node>> styles, ecs::Commands commands, ecs::Res<sp::Time<>> time,
    ecs::ResMut<Pacer> pacer) {
  const double now = time->elapsed_secs_f64();
  changed.for_each([&](ecs::Entity tooltip, const TooltipState& state, const TooltipProjection& projection) {
    const bool visible = state.value == TooltipState::VISIBLE;
    if (auto style = styles.get(projection.node)) {
      const sp::Display display = visible ? sp::Display::Flex : sp::Display::None;
      // Compared first, so that the node is not marked as changed without need.
      if ((*style).get().display != display) (*style)->display = display;
    }
    // A hidden tooltip keeps no timer, whoever hid it.
    if (!visible) {
      commands.entity(tooltip).try_remove<TooltipTimer>();
      rearm(pacer, timers, now, std::nullopt, tooltip);
    } else if (projection.hide_after) {
      // Shown at 20.0 with hide_after 1.5, it gets a timer for 21.5 whose flag false means hide.
      // This also replaces a leftover show timer.
      const double deadline = now + static_cast<double>(*projection.hide_after);
      commands.entity(tooltip).insert(TooltipTimer{deadline, false});
      rearm(pacer, timers, now, deadline, tooltip);
    }
  });
}

void tick_tooltip_timers(ecs::Res<sp::Time<>> time,
                         ecs::Query<ecs::Entity, ecs::Mut<TooltipState>, const TooltipTimer&> tooltips,
                         ecs::Commands commands, ecs::ResMut<Pacer> pacer) {
  const double now = time->elapsed_secs_f64();
  std::optional<double> remaining;
  tooltips.for_each([&](ecs::Entity tooltip, ecs::Mut<TooltipState> state, const TooltipTimer& timer) {
    // A timer that is due exactly now counts as run out. Its state is written only when it
    // differs, but the timer goes either way, or it would fire again on the next run.
    if (now >= timer.deadline) {
      const uint8_t wanted = timer.show ? TooltipState::VISIBLE : TooltipState::HIDDEN;
      if (state.get().value != wanted) state->value = wanted;
      commands.entity(tooltip).try_remove<TooltipTimer>();
      return;
    }
    // Reached only by timers still running, so the wake set below leaves out the ones that have
    // just fired.
    const double left = timer.deadline - now;
    if (!remaining || left < *remaining) remaining = left;
  });
  if (remaining) {
    pacer->set<TooltipPacing>(after_secs(*remaining));
  } else if (pacer.get().contains<TooltipPacing>()) {
    // The run that fires the last timer has to clear the pacing itself, because this system does
    // not run while no timer exists.
    pacer->remove<TooltipPacing>();
  }
}

void TooltipPlugin::build(ecs::App& app) {
  app.init_resource<Pacer>();
  app.add_observer<&tooltip_entered>().add_observer<&tooltip_left>().add_observer<&tooltip_long_pressed>();
  // Runs before layout, so a tooltip takes or gives up its space in the same update in which its
  // state changed.
  app.add_systems(ecs::PostUpdate, ecs::system<&project_tooltip_states>()
                                       .in_set(plugin::core::VorlaUiProjection::Systems)
                                       .before(world::ui_layout::ui_node::UiNodeLayoutSystems::Layout));
  app.add_systems(ecs::Update,
                  ecs::system<&tick_tooltip_timers>().run_if<&ecs::any_with_component<TooltipTimer>>());
  // The tooltip layer of command widgets: built as they appear, opened
  // and closed as their state changes, before the popovers are placed.
  app.add_systems(ecs::PostUpdate, ecs::system<&attach_command_tooltips>()
                                       .run_if<&ecs::any_with_component<world::tooltip::CommandTooltip>>()
                                       .in_set(plugin::core::VorlaUiProjection::Systems)
                                       .before(world::ui_layout::ui_node::UiNodeLayoutSystems::Layout));
  app.add_systems(ecs::PostUpdate, ecs::system<&project_command_tooltips>()
                                       .run_if<&ecs::any_with_component<CommandTooltipPopover>>()
                                       .in_set(plugin::core::VorlaUiProjection::Systems)
                                       .after<&attach_command_tooltips>());
}

// Checked here and not in build, so that the gesture plugin may be added after this one. The long
// press observer depends on its events.
void TooltipPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<gesture::GesturePlugin>()) base::fatal("TooltipPlugin requires GesturePlugin");
}

}  // namespace vorla_framework::widgets::overlay
