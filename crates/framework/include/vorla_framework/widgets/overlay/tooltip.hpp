#pragma once
// Tooltips: a host (`TooltipHost`) names its tooltip entity, whose one-byte
// `TooltipState` (0 hidden, 1 visible) says whether its `TooltipProjection`
// node is displayed. Pointer entry shows it after the host's delay (at
// once for a delay of 0 or less), a long press shows it at once, leaving
// hides it, and `hide_after` hides a shown tooltip again. Pending changes
// are `TooltipTimer`s on the engine clock; one pacer wake under
// `TooltipPacing` is kept for the earliest deadline (at least 1 ns away)
// and withdrawn when no timer remains. Visuals and placement belong to the
// caller. Main thread.

#include <cstdint>
#include <optional>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"

namespace vorla_framework::widgets::overlay {

namespace sp = ecs::std_plugins;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

struct TooltipHost {
  ecs::Entity tooltip = ecs::Entity::PLACEHOLDER;
  float show_delay = 0.5F;  // seconds; 0 or less shows at once
};

struct TooltipState {
  static constexpr bool tracks_column_changes = true;
  static constexpr uint8_t HIDDEN = 0;
  static constexpr uint8_t VISIBLE = 1;
  uint8_t value = HIDDEN;
};

struct TooltipTimer {
  double deadline = 0.0;  // engine clock, elapsed seconds
  bool show = false;      // the state applied at the deadline
};

struct TooltipProjection {
  std::optional<float> hide_after;  // seconds visible before hiding again
  ecs::Entity node = ecs::Entity::PLACEHOLDER;
};

struct TooltipPacing {};

using HostQuery = ecs::Query<const TooltipHost&>;
using TimerQuery = ecs::Query<ecs::Entity, const TooltipTimer&>;

void tooltip_entered(ecs::On<sp::Enter> event, HostQuery hosts, TimerQuery timers, ecs::Res<sp::Time<>> time,
                     ecs::Query<ecs::Mut<TooltipState>> states, ecs::Commands commands, ecs::ResMut<Pacer> pacer);
void tooltip_left(ecs::On<sp::Leave> event, HostQuery hosts, TimerQuery timers, ecs::Res<sp::Time<>> time,
                  ecs::Query<ecs::Mut<TooltipState>> states, ecs::Commands commands, ecs::ResMut<Pacer> pacer);
void tooltip_long_pressed(ecs::On<gesture::LongPressed> event, HostQuery hosts,
                          ecs::Query<ecs::Mut<TooltipState>> states);
void project_tooltip_states(
    ecs::Query<ecs::Entity, const TooltipState&, const TooltipProjection&, ecs::Changed<TooltipState>> changed,
    TimerQuery timers, ecs::Query<ecs::Mut<sp::Node>> styles, ecs::Commands commands, ecs::Res<sp::Time<>> time,
    ecs::ResMut<Pacer> pacer);
void tick_tooltip_timers(ecs::Res<sp::Time<>> time,
                         ecs::Query<ecs::Entity, ecs::Mut<TooltipState>, const TooltipTimer&> tooltips,
                         ecs::Commands commands, ecs::ResMut<Pacer> pacer);

class TooltipPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  // Stops start-up with "TooltipPlugin requires GesturePlugin".
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::overlay
