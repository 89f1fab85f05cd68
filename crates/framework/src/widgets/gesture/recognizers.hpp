/*
 * Declares the observers and systems that turn pointer events into taps, long presses, pans,
 * pinches and hover changes. Observers look up a state component on the event's entity, and those
 * that compete for a press also take the shared GestureArenas. Tick systems finish what no further
 * event would finish, such as a hold or a tap waiting for its second half. They use pace to ask
 * the event loop for an update when the next deadline falls due.
 */
#pragma once
// The gesture module's observers and systems, shared by the plugin and the
// tests. Each observer reads its component on the entity the pointer event
// is currently delivered to.

#include <chrono>
#include <cmath>

#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/gesture/arena.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"

namespace vorla_framework::widgets::gesture::detail {

namespace sp = ecs::std_plugins;
namespace arena = ::vorla_framework::gesture::arena;
using arena::GestureArenas;
using arena::GestureKind;
using arena::GestureMember;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
using Time = sp::Time<>;

// Tap and long press ignore presses and clicks of other buttons through this test.
inline bool is_primary(sp::PointerButton b) { return b == sp::PointerButton::Primary; }
inline bool is_touch(const PointerId& p) { return p.kind() == PointerId::Kind::Touch; }

// Keeps one wake-up under `Key`: after `seconds` (at least 1 ns) while
// something waits, none otherwise. Touches the pacer only to change it.
template <class Key>
void pace(ecs::ResMut<Pacer>& pacer, std::optional<double> seconds) {
  // An empty value means nothing waits. The lookup through get() comes first, so an idle
  // recognizer leaves the pacer unwritten on every update.
  if (!seconds) {
    if (pacer.get().contains<Key>()) pacer->remove<Key>();
    return;
  }
  // Rounding up keeps the wake-up from landing just before the deadline: 0.25 s becomes 250000000
  // ns. Zero, negative and NaN waits fail the comparison and become 1 ns. The cap of 1.8e19 lies
  // below the uint64_t maximum of about 1.845e19, so the cast stays defined.
  const double ns = std::ceil(*seconds * 1e9);
  const uint64_t wait = ns >= 1.0 ? static_cast<uint64_t>(std::min(ns, 1.8e19)) : 1u;
  pacer->set<Key>(event_loop_bridge::config::WaitDuration::from_nanos(wait), false);
}

// Tap and long press.
void tap_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<TapState>> taps, ecs::ResMut<GestureArenas> arenas);
void tap_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<TapState>> taps, ecs::ResMut<GestureArenas> arenas);
// Takes the long-press timers as well, because a hold that has fired must swallow the click that
// ends it.
void tap_clicked(ecs::On<sp::Click> ev, ecs::Query<ecs::Mut<TapState>> taps,
                 ecs::Query<ecs::Mut<LongPressTimer>> timers, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time, ecs::Res<sp::PickingSettings> settings, ecs::Commands commands);
void tap_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<TapState>> taps);
void tap_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<TapState>> taps);
void tap_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<TapState>> taps);
void tap_left(ecs::On<sp::Leave> ev, ecs::Query<ecs::Mut<TapState>> taps);
// Delivers a single tap once its time for a second one has run out, and paces the loop under the
// TapState key.
void tick_double_tap(ecs::Query<ecs::Entity, ecs::Mut<TapState>> taps, ecs::Res<Time> time,
                     ecs::ResMut<Pacer> pacer, ecs::Commands commands);

void long_press_started(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers,
                        ecs::ResMut<GestureArenas> arenas, ecs::Res<Time> time);
void long_press_clicked(ecs::On<sp::Click> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers,
                        ecs::ResMut<GestureArenas> arenas, ecs::Commands commands);
void long_press_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers);
void long_press_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers);
void long_press_left(ecs::On<sp::Leave> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers);
void long_press_dragged(ecs::On<sp::DragStart> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers);
// Counts down all running holds and asks the arena before firing, so a hold that lost its press to
// another gesture stays silent.
void tick_long_press(ecs::Query<ecs::Entity, ecs::Mut<LongPressTimer>> timers, ecs::Res<Time> time,
                     ecs::ResMut<GestureArenas> arenas, ecs::ResMut<Pacer> pacer, ecs::Commands commands);

// Pan and pinch.
void pan_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time);
void pan_drag_started(ecs::On<sp::DragStart> ev, ecs::Query<ecs::Mut<PanState>> pans,
                      ecs::ResMut<GestureArenas> arenas, ecs::Commands commands);
void pan_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time, ecs::Commands commands);
void pan_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::Res<Time> time,
                    ecs::Commands commands);
void pan_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::Commands commands);

void pinch_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<PinchState>> pinches,
                   ecs::ResMut<GestureArenas> arenas);
void pinch_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<PinchState>> pinches,
                   ecs::ResMut<GestureArenas> arenas, ecs::Commands commands);
void pinch_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands);
void pinch_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands);
void pinch_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands);

// Hover.
void hover_over(ecs::On<sp::Over> ev, ecs::Query<ecs::Mut<HoverState>> hovers);
void hover_out(ecs::On<sp::Out> ev, ecs::Query<ecs::Mut<HoverState>> hovers);
void hover_cancel(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<HoverState>> hovers);
// The hover observers have no command queue and can only update HoverState. This system has one,
// and its Changed filter limits it to entities whose state was written.
void deliver_hover_changes(ecs::Query<ecs::Entity, ecs::Mut<HoverState>, ecs::Changed<HoverState>> hovers,
                           ecs::Commands commands);

}  // namespace vorla_framework::widgets::gesture::detail
