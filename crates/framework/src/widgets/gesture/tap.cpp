// Tap, double tap and long press.

#include <algorithm>

#include "widgets/gesture/recognizers.hpp"

namespace vorla_framework::widgets::gesture {

void attach_tap_recognizer(ecs::Commands& commands, ecs::Entity entity, bool taps, bool double_taps) {
  // With both flags off the entity gets no TapState, and the tap observers return when their
  // lookup finds nothing.
  if (!taps && !double_taps) return;
  TapState state;
  state.taps = taps;
  state.double_taps = double_taps;
  commands.entity(entity).insert(ecs::std_plugins::Pickable{true, true}, std::move(state));
}

namespace detail {

namespace {

// A release, cancel, leave or drag end of the tracked pointer ends the
// press; the last position is kept only while a first tap waits.
void end_tracking(ecs::Mut<TapState>& s, const PointerId& pointer) {
  // An empty tracked pointer equals no pointer, so a second ending event for the same press does
  // nothing. The moved flag is left alone: a click handled after the release is still refused if
  // the press had dragged, and the next accepted press clears it.
  if (s.get().pointer != pointer) return;
  s->pointer.reset();
  if (!s.get().pending_deadline) s->last_position.reset();
}

void end_timer(ecs::Mut<LongPressTimer>& t, const PointerId& pointer) {
  // The presence of remaining is what marks the timer as running.
  if (t.get().pointer != pointer || !t.get().remaining) return;
  t->remaining.reset();  // `fired` keeps its value; the member stays in the arena
}

// A hold whose press and release are handled in one late update leaves
// the timer no update to fire in: the inputs' own times decide then (the
// update clock would count the lateness as holding). Called by every click
// observer of the entity, so the long press fires (and consumes the click)
// whichever of them runs first.
void fire_held_long_press(ecs::Entity e, const sp::Click& click, ecs::Query<ecs::Mut<LongPressTimer>>& timers,
                          GestureArenas& arenas, ecs::Commands& commands) {
  auto found = timers.get(e);
  if (!found) return;
  ecs::Mut<LongPressTimer>& t = *found;
  // This is also what prevents a double firing: the first click observer to get past the time
  // check clears remaining, and the next one returns here.
  if (!t.get().remaining || t.get().pointer != click.pointer) return;
  // Without both input times the hold cannot be judged here, and only tick_long_press can fire it.
  if (!click.time || !t.get().pressed_time) return;
  // A hold of exactly the duration fires: with 0.5 s, a press at 10.0 s and a click at 10.5 s pass
  // this test.
  if (*click.time - *t.get().pressed_time < std::chrono::duration<float>(t.get().duration)) return;
  t->remaining.reset();
  // The timer is already spent, so a refusal by the arena is final. Since fired stays false, the
  // click then goes on to be judged as a possible tap.
  if (!arenas.accept(click.pointer, {e, GestureKind::LongPress})) return;
  t->fired = true;
  commands.trigger(LongPressed{{e}, e});
}

}  // namespace

void tap_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<TapState>> taps, ecs::ResMut<GestureArenas> arenas) {
  if (!is_primary(ev->button)) return;
  auto found = taps.get(ev.entity());
  if (!found) return;
  ecs::Mut<TapState>& s = *found;
  // While one pointer is tracked, a press by another is ignored. The same pointer pressing again
  // starts afresh.
  if (s.get().pointer && *s.get().pointer != ev->pointer) return;
  s->pointer = ev->pointer;
  s->moved = false;
  // The second press of a pair cancels the deadline, or tick_double_tap could deliver a single tap
  // while that press is still held down. The click is then matched by first_tap_time or by its
  // click count.
  if (ev->click_count >= 2) s->pending_deadline.reset();
  arenas->join(ev->pointer, {ev.entity(), GestureKind::Tap});
}

void tap_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<TapState>> taps, ecs::ResMut<GestureArenas> arenas) {
  if (!is_primary(ev->button)) return;
  auto found = taps.get(ev.entity());
  if (!found) return;
  ecs::Mut<TapState>& s = *found;
  const sp::Vec2 d = ev->distance;
  // Squared lengths avoid a square root, and the negated comparison makes a NaN distance count as
  // no movement.
  if (!(d.x * d.x + d.y * d.y > TAP_SLOP_SQUARED)) return;
  // Once moved is set, later drags stop here, so the tap withdraws from the arena once per press.
  if ((s.get().pointer && *s.get().pointer != ev->pointer) || s.get().moved) return;
  s->moved = true;
  arenas->withdraw(ev->pointer, {ev.entity(), GestureKind::Tap});
}

// The tests run in order of priority: a long press consumes the click, a drag voids it, a double
// tap comes next and a single tap last.
void tap_clicked(ecs::On<sp::Click> ev, ecs::Query<ecs::Mut<TapState>> taps,
                 ecs::Query<ecs::Mut<LongPressTimer>> timers, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time, ecs::Res<sp::PickingSettings> settings, ecs::Commands commands) {
  if (!is_primary(ev->button)) return;
  const ecs::Entity e = ev.entity();
  auto found = taps.get(e);
  if (!found) return;
  ecs::Mut<TapState>& s = *found;
  // An empty pointer lets the click through, so it still counts when the release was handled
  // first.
  if (s.get().pointer && *s.get().pointer != ev->pointer) return;
  // Must run before fired is read. If this observer runs ahead of long_press_clicked, a hold that
  // is due would otherwise be taken for a tap.
  fire_held_long_press(e, ev.event(), timers, *arenas, commands);
  if (auto timer = timers.get(e); timer && timer->get().fired) {
    (*timer)->fired = false;  // the long press consumes the click
    return;
  }
  if (s.get().moved) return;

  const double now = time->elapsed_secs_f64();
  const sp::Vec2 at = ev->position;
  bool near = true;
  if (s.get().last_position) {
    const sp::Vec2 d = at - *s.get().last_position;
    near = d.x * d.x + d.y * d.y <= DOUBLE_TAP_SLOP_SQUARED;
  }
  // Stored only after the comparison, so a third tap is measured against the second, not the
  // first.
  s->last_position = at;

  const TapState& st = s.get();
  const auto interval = settings->multi_click_interval;
  // The deadline is on the update clock, which can lag behind the input, so it decides only when
  // an input time is lacking.
  bool waiting = st.pending_deadline && now < *st.pending_deadline;
  if (ev->time && st.first_tap_time) {
    // With an interval of 500 ms, a gap of 300 ms waits and one of 600 ms does not, however late
    // the update runs. A negative gap does not count as waiting.
    const auto gap = *ev->time - *st.first_tap_time;
    waiting = gap.count() >= 0 && gap <= interval;
  }
  const GestureMember me{e, GestureKind::Tap};
  // An even click count pairs clicks without any deadline, so four quick clicks give two double
  // taps, at counts 2 and 4. Count 3 starts a new pair.
  if (st.double_taps && near && (waiting || ev->click_count % 2 == 0)) {
    // Cleared before the arena is asked, so the first tap is forgotten even when another gesture
    // wins this press.
    s->pending_deadline.reset();
    s->first_tap_time.reset();
    if (!arenas->accept(ev->pointer, me)) return;
    commands.trigger(DoubleTapped{{e}, e});
    return;
  }
  if (!arenas->accept(ev->pointer, me)) return;  // another member won the press
  if (st.double_taps) {
    // Reached when this tap is too far from the earlier one or too late to pair with it. The
    // earlier tap is still owed and must go out before its deadline is overwritten below.
    if (st.pending_deadline && st.taps) commands.trigger(Tapped{{e}, e});  // the earlier tap
    // Kept in seconds on the update clock: a click at 12.0 s with a 500 ms interval waits until
    // 12.5 s.
    s->pending_deadline = now + std::chrono::duration<double>(interval).count();
    s->first_tap_time = ev->time;
  } else if (st.taps) {
    commands.trigger(Tapped{{e}, e});
  }
}

void tap_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<TapState>> taps) {
  if (auto s = taps.get(ev.entity())) end_tracking(*s, ev->pointer);
}
void tap_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<TapState>> taps) {
  if (auto s = taps.get(ev.entity())) end_tracking(*s, ev->pointer);
}
void tap_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<TapState>> taps) {
  if (auto s = taps.get(ev.entity())) end_tracking(*s, ev->pointer);
}
void tap_left(ecs::On<sp::Leave> ev, ecs::Query<ecs::Mut<TapState>> taps) {
  if (auto s = taps.get(ev.entity())) end_tracking(*s, ev->pointer);
}

void tick_double_tap(ecs::Query<ecs::Entity, ecs::Mut<TapState>> taps, ecs::Res<Time> time,
                     ecs::ResMut<Pacer> pacer, ecs::Commands commands) {
  const double now = time->elapsed_secs_f64();
  std::optional<double> soonest;
  for (auto [e, s] : taps) {
    if (!s.get().pending_deadline) continue;
    const double deadline = *s.get().pending_deadline;
    // The exact deadline counts as expired here and as no longer waiting in tap_clicked, so the
    // two agree on the boundary.
    if (now >= deadline) {
      s->pending_deadline.reset();
      s->last_position.reset();
      if (s.get().taps) commands.trigger(Tapped{{e}, e});
    } else {
      // Keeps the nearest deadline: waits of 0.3 s and 0.1 s give one wake-up after 0.1 s.
      soonest = std::min(soonest.value_or(deadline - now), deadline - now);
    }
  }
  // Runs even when nothing waits, because the empty value is what removes an old wake-up.
  pace<TapState>(pacer, soonest);
}

void long_press_started(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers,
                        ecs::ResMut<GestureArenas> arenas, ecs::Res<Time> time) {
  if (!is_primary(ev->button)) return;
  auto found = timers.get(ev.entity());
  if (!found) return;
  ecs::Mut<LongPressTimer>& t = *found;
  // Another pointer cannot take over a running countdown, but once it has stopped any pointer may
  // start a new one.
  if (t.get().remaining && t.get().pointer != ev->pointer) return;
  t->remaining = t.get().duration;
  t->pointer = ev->pointer;
  // A long press whose click never arrived leaves fired set, and without this reset it would
  // swallow the next ordinary click.
  t->fired = false;
  t->armed_at = time->elapsed_secs_f64();
  t->pressed_time = ev->time;
  arenas->join(ev->pointer, {ev.entity(), GestureKind::LongPress});
}

void long_press_clicked(ecs::On<sp::Click> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers,
                        ecs::ResMut<GestureArenas> arenas, ecs::Commands commands) {
  if (!is_primary(ev->button)) return;
  fire_held_long_press(ev.entity(), ev.event(), timers, *arenas, commands);
}

void long_press_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers) {
  if (!is_primary(ev->button)) return;
  if (auto t = timers.get(ev.entity())) end_timer(*t, ev->pointer);
}
void long_press_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers) {
  if (auto t = timers.get(ev.entity())) end_timer(*t, ev->pointer);
}
void long_press_left(ecs::On<sp::Leave> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers) {
  if (auto t = timers.get(ev.entity())) end_timer(*t, ev->pointer);
}
// The start of a drag ends the hold at once; no distance is tested here.
void long_press_dragged(ecs::On<sp::DragStart> ev, ecs::Query<ecs::Mut<LongPressTimer>> timers) {
  if (auto t = timers.get(ev.entity())) end_timer(*t, ev->pointer);
}

void tick_long_press(ecs::Query<ecs::Entity, ecs::Mut<LongPressTimer>> timers, ecs::Res<Time> time,
                     ecs::ResMut<GestureArenas> arenas, ecs::ResMut<Pacer> pacer, ecs::Commands commands) {
  const double now = time->elapsed_secs_f64();
  const double delta = time->delta_secs_f64();
  std::optional<double> soonest;
  for (auto [e, t] : timers) {
    if (!t.get().remaining) continue;
    // Only time that passed after arming counts: the update that delivers
    // the press carries the whole idle gap before it as its delta.
    const double since_armed = std::max(0.0, now - t.get().armed_at);
    // If the press arrives in an update with a delta of 3 s and armed_at equals now, a 0.5 s hold
    // keeps its full 0.5 s. A following update of 0.016 s leaves 0.484 s.
    const float left = *t.get().remaining - static_cast<float>(std::min(delta, since_armed));
    if (left > 0.0F) {
      t->remaining = left;
      soonest = std::min<double>(soonest.value_or(left), left);
      continue;
    }
    // Cleared before the arena decides, so a refused hold is not tried again on the next update.
    t->remaining.reset();
    if (!arenas->accept(t.get().pointer, {e, GestureKind::LongPress})) continue;
    t->fired = true;
    commands.trigger(LongPressed{{e}, e});
  }
  pace<LongPressPacing>(pacer, soonest);
}

}  // namespace detail
}  // namespace vorla_framework::widgets::gesture
