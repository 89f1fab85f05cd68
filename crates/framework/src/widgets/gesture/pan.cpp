// Pan (one pointer, optionally axis-locked, with a release velocity) and
// pinch (two or more touches).

#include <cfloat>

#include "widgets/gesture/recognizers.hpp"

namespace vorla_framework::widgets::gesture {

void AttachPanRecognizer::apply(ecs::World& world, ecs::Entity entity) const {
  // An existing PanState is kept whole, so attaching again with another axis changes nothing and
  // cannot disturb a running pan.
  if (!world.contains(entity) || world.get<PanState>(entity)) return;
  PanState state;
  state.axis = axis;
  world.insert(entity, std::move(state));
}

// The work is queued, so the entity may be gone by the time it runs; apply checks for that.
void attach_pan_recognizer(ecs::Commands& commands, ecs::Entity entity, PanAxis axis) {
  commands.entity(entity).queue([axis](ecs::World& world, ecs::Entity e) { AttachPanRecognizer{axis}.apply(world, e); });
}

namespace detail {

namespace {

sp::Vec2 mask(PanAxis axis, sp::Vec2 v) {
  switch (axis) {
    case PanAxis::Horizontal:
      return {v.x, 0.0F};
    case PanAxis::Vertical:
      return {0.0F, v.y};
    case PanAxis::Free:
    default:
      return v;
  }
}

// The time of a pan's sample: the input's own while the pan's samples are
// on that clock, else the engine clock. Should the inputs stop carrying
// their own times, the samples start again on the engine clock.
double sample_time(PanState& s, const std::optional<std::chrono::nanoseconds>& own, double now) {
  if (s.own_clock && own) return std::chrono::duration<double>(*own).count();
  // Samples from two clocks cannot be compared, so the old ones go before the switch. The flag
  // then stays off until a press sets it again, even if later inputs carry times.
  if (s.own_clock) {
    s.samples.clear();
    s.own_clock = false;
  }
  return now;
}

sp::Vec2 velocity_at(const PanState& s, double now) {
  // The estimate uses both coordinates and is masked afterwards, so a locked pan reports zero
  // velocity across its axis.
  const physics::Velocity2 v = physics::estimate_velocity(s.samples, now);
  return mask(s.axis, {v.x, v.y});
}

template <class E>
E pan_event(ecs::Entity e, sp::Vec2 position, sp::Vec2 delta, sp::Vec2 translation, sp::Vec2 velocity) {
  E ev;
  ev.target = e;
  ev.entity = e;
  ev.position = position;
  ev.delta = delta;
  ev.translation = translation;
  ev.velocity = velocity;
  return ev;
}

// A locked pan needs enough travel along its axis and more travel there than across it; an exact
// diagonal such as (30, 30) passes neither axis. A free pan compares the squared distance with a
// squared slop, which saves the square root.
bool passes_threshold(PanAxis axis, sp::Vec2 d) {
  switch (axis) {
    case PanAxis::Horizontal:
      return std::fabs(d.x) > PAN_AXIS_SLOP && std::fabs(d.x) > std::fabs(d.y);
    case PanAxis::Vertical:
      return std::fabs(d.y) > PAN_AXIS_SLOP && std::fabs(d.y) > std::fabs(d.x);
    case PanAxis::Free:
    default:
      return d.x * d.x + d.y * d.y > PAN_FREE_SLOP_SQUARED;
  }
}

}  // namespace

void pan_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time) {
  if (!is_primary(ev->button)) return;
  auto found = pans.get(ev.entity());
  if (!found) return;
  ecs::Mut<PanState>& s = *found;
  // While a drag owns the pan, another pointer's press must not wipe its samples. That press still
  // joins the arena of its own pointer below.
  if (!s.get().pointer) {
    s->samples.clear();
    s->rejected = false;
    // Set the clock before taking the first sample, because sample_time reads this flag to choose
    // the time.
    s->own_clock = ev->time.has_value();
    s->samples.record({sample_time(*s, ev->time, time->elapsed_secs_f64()), ev->position.x, ev->position.y});
  }
  arenas->join(ev->pointer, {ev.entity(), GestureKind::Pan});
}

void pan_drag_started(ecs::On<sp::DragStart> ev, ecs::Query<ecs::Mut<PanState>> pans,
                      ecs::ResMut<GestureArenas> arenas, ecs::Commands commands) {
  if (!is_primary(ev->button)) return;
  auto found = pans.get(ev.entity());
  if (!found) return;
  ecs::Mut<PanState>& s = *found;
  // The first pointer to start dragging owns the pan until it ends or is cancelled; later ones are
  // ignored.
  if (s.get().pointer) return;
  s->pointer = ev->pointer;
  s->started = false;
  if (s.get().axis != PanAxis::Free) return;  // a locked pan waits for its threshold
  // A free pan starts at once only as the arena's sole member or winner.
  if (!arenas->claim(ev->pointer, {ev.entity(), GestureKind::Pan})) return;
  s->started = true;
  commands.trigger(pan_event<PanStarted>(ev.entity(), ev->position, {}, {}, {}));
}

void pan_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::ResMut<GestureArenas> arenas,
                 ecs::Res<Time> time, ecs::Commands commands) {
  if (!is_primary(ev->button)) return;
  const ecs::Entity e = ev.entity();
  auto found = pans.get(e);
  if (!found) return;
  ecs::Mut<PanState>& s = *found;
  // With no owner recorded, for example when the state was attached during a drag, the moving
  // pointer takes the pan over.
  if (!s.get().pointer) s->pointer = ev->pointer;
  if (*s.get().pointer != ev->pointer) return;
  const double now = sample_time(*s, ev->time, time->elapsed_secs_f64());
  // Sample before the start checks, so that the velocity already covers the moves made while the
  // pan was waiting.
  s->samples.record({now, ev->position.x, ev->position.y});
  if (s.get().rejected) return;
  const GestureMember me{e, GestureKind::Pan};
  if (!s.get().started) {
    const bool past = passes_threshold(s.get().axis, ev->distance);
    // Another member has won this pointer, so the pan gives up. The rejected flag holds through
    // later moves until the drag ends or is cancelled, or a press finds no owner.
    if (const arena::GestureArena* a = arenas.get().find(ev->pointer); a && a->winner && *a->winner != me) {
      s->rejected = true;
      return;
    }
    // A locked pan must pass its threshold even when nothing competes with it. A free pan may
    // start on a successful claim alone, and needs the threshold only before asking the arena to
    // accept it.
    if (s.get().axis != PanAxis::Free) {
      if (!past) return;
      if (!arenas->claim(ev->pointer, me) && !arenas->accept(ev->pointer, me)) return;
    } else if (!arenas->claim(ev->pointer, me)) {
      if (!past || !arenas->accept(ev->pointer, me)) return;
    }
    s->started = true;
    commands.trigger(pan_event<PanStarted>(e, ev->position, {}, {}, {}));
  }
  const PanAxis axis = s.get().axis;
  // The move that starts a pan sends both events: PanStarted with zero vectors, then PanUpdated
  // with the whole distance, including the travel spent reaching the threshold. For a horizontal
  // pan, a distance of (12, 5) is reported as (12, 0).
  commands.trigger(pan_event<PanUpdated>(e, ev->position, mask(axis, ev->delta), mask(axis, ev->distance),
                                         velocity_at(s.get(), now)));
}

void pan_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::Res<Time> time,
                    ecs::Commands commands) {
  if (!is_primary(ev->button)) return;
  auto found = pans.get(ev.entity());
  if (!found) return;
  ecs::Mut<PanState>& s = *found;
  if (s.get().pointer && *s.get().pointer != ev->pointer) return;
  // The release position is not recorded as a sample; its time only serves as the reference for
  // the final velocity.
  const double now = sample_time(*s, ev->time, time->elapsed_secs_f64());
  // Read this before the reset below, which clears it. A drag that never became a pan ends without
  // an event.
  const bool was_started = s.get().started;
  s->pointer.reset();
  s->started = false;
  s->rejected = false;
  if (!was_started) return;
  commands.trigger(pan_event<PanEnded>(ev.entity(), ev->position, {}, mask(s.get().axis, ev->distance),
                                       velocity_at(s.get(), now)));
}

// A cancel ends the pan whatever the button, and reports zero translation and velocity, so
// listeners get no release motion to act on.
void pan_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<PanState>> pans, ecs::Commands commands) {
  auto found = pans.get(ev.entity());
  if (!found) return;
  ecs::Mut<PanState>& s = *found;
  if (s.get().pointer && *s.get().pointer != ev->pointer) return;
  const bool was_started = s.get().started;
  s->pointer.reset();
  s->started = false;
  s->rejected = false;
  if (was_started) commands.trigger(pan_event<PanCancelled>(ev.entity(), ev->position, {}, {}, {}));
}

// ------------------------------------------------------------------- pinch

namespace {

sp::Vec2 centroid(const std::vector<PinchTouch>& touches) {
  if (touches.empty()) return {};
  sp::Vec2 sum;
  for (const PinchTouch& t : touches) sum = sum + t.position;
  return sum * (1.0F / static_cast<float>(touches.size()));
}

// Mean distance of the touches from their centroid.
float span_of(const std::vector<PinchTouch>& touches) {
  if (touches.empty()) return 0.0F;
  // For two touches 100 apart, each lies 50 from the centroid, so the span is 50, half the
  // distance between them. The pinch slop is compared with changes in this measure.
  const sp::Vec2 c = centroid(touches);
  float sum = 0.0F;
  for (const PinchTouch& t : touches) sum += (t.position - c).length();
  return sum / static_cast<float>(touches.size());
}

// The result points into the vector, so it must not be used after a touch is added or erased.
PinchTouch* find_touch(std::vector<PinchTouch>& touches, const PointerId& p) {
  for (PinchTouch& t : touches) {
    if (t.pointer == p) return &t;
  }
  return nullptr;
}

template <class E>
E pinch_event(ecs::Entity e, sp::Vec2 center, float scale) {
  E ev;
  ev.target = e;
  ev.entity = e;
  ev.center = center;
  ev.scale = scale;
  return ev;
}

// Release, cancel and drag end all come here. The first one for a pointer removes its touch and
// later ones find nothing, so a pinch ends once however many of them arrive.
void lift(ecs::Entity e, const PointerId& pointer, ecs::Mut<PinchState>& s, ecs::Commands& commands) {
  std::vector<PinchTouch>& touches = s.get_mut().touches;
  auto it = std::find_if(touches.begin(), touches.end(), [&](const PinchTouch& t) { return t.pointer == pointer; });
  if (it == touches.end()) return;
  touches.erase(it);
  // Going from three touches to two keeps the pinch active; going from two to one ends it. The
  // touch is already erased, so the reported center is that of the touches that remain.
  if (s.get().active && touches.size() < 2) {
    s->active = false;
    commands.trigger(pinch_event<PinchEnded>(e, centroid(touches), s.get().scale));
  }
  // A lost pinch stays lost until the last touch lifts, so the remaining fingers cannot revive it.
  if (touches.empty()) s->lost = false;
}

}  // namespace

void pinch_pressed(ecs::On<sp::Press> ev, ecs::Query<ecs::Mut<PinchState>> pinches,
                   ecs::ResMut<GestureArenas> arenas) {
  if (!is_touch(ev->pointer)) return;
  auto found = pinches.get(ev.entity());
  if (!found) return;
  ecs::Mut<PinchState>& s = *found;
  // A repeated press of a known pointer moves its touch instead of adding a second entry, which
  // would distort the count and the centroid.
  if (PinchTouch* t = find_touch(s->touches, ev->pointer)) {
    t->position = ev->position;
  } else {
    s->touches.push_back({ev->pointer, ev->position});
  }
  if (s.get().touches.size() == 1) s->lost = false;
  // The spans are measured when there are exactly two touches, so a third finger leaves the
  // baseline as it was.
  if (s.get().touches.size() == 2) {
    const float span = span_of(s.get().touches);
    s->initial_span = span;
    s->start_span = span;
  }
  arenas->join(ev->pointer, {ev.entity(), GestureKind::Pinch});
}

void pinch_dragged(ecs::On<sp::Drag> ev, ecs::Query<ecs::Mut<PinchState>> pinches,
                   ecs::ResMut<GestureArenas> arenas, ecs::Commands commands) {
  if (!is_touch(ev->pointer)) return;
  const ecs::Entity e = ev.entity();
  auto found = pinches.get(e);
  if (!found) return;
  ecs::Mut<PinchState>& s = *found;
  // Look the touch up without marking the state changed, so that a drag by an unknown pointer
  // leaves no trace. The mark is set by hand once a position is really written.
  PinchTouch* touch = find_touch(s.bypass_change_detection().touches, ev->pointer);
  if (!touch) return;
  touch->position = ev->position;
  s.set_changed();
  // Positions are updated even when no pinch can run, so that a later span is measured from where
  // the fingers are.
  if (s.get().lost || s.get().touches.size() < 2) return;
  const sp::Vec2 center = centroid(s.get().touches);
  const float span = span_of(s.get().touches);
  if (s.get().active) {
    // With a start span of 60, a span of 90 gives a scale of 1.5 and a span of 30 gives 0.5.
    s->scale = span / s.get().start_span;
    commands.trigger(pinch_event<PinchUpdated>(e, center, s.get().scale));
    return;
  }
  // Spreading and closing count alike. The negated test also keeps the pinch waiting if the span
  // is NaN.
  if (!(std::fabs(span - s.get().initial_span) > PINCH_SLOP)) return;
  const GestureMember me{e, GestureKind::Pinch};
  // Check the arena of each touch before accepting in any of them, so that the pinch does not take
  // one pointer after losing another.
  for (const PinchTouch& t : s.get().touches) {
    const arena::GestureArena* a = arenas.get().find(t.pointer);
    if (a && a->winner && *a->winner != me) {
      s->lost = true;
      return;
    }
  }
  for (const PinchTouch& t : s.get().touches) arenas->accept(t.pointer, me);
  s->active = true;
  // Measuring afresh here leaves the slop travel out of the scale, which therefore begins at 1
  // without a jump. The lower bound avoids a division by zero when the touches sit on the same
  // point.
  s->start_span = std::max(span, FLT_EPSILON);
  s->scale = 1.0F;
  commands.trigger(pinch_event<PinchStarted>(e, center, 1.0F));
}

void pinch_released(ecs::On<sp::Release> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands) {
  if (!is_touch(ev->pointer)) return;
  if (auto s = pinches.get(ev.entity())) lift(ev.entity(), ev->pointer, *s, commands);
}
void pinch_cancelled(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands) {
  if (!is_touch(ev->pointer)) return;
  if (auto s = pinches.get(ev.entity())) lift(ev.entity(), ev->pointer, *s, commands);
}
void pinch_drag_ended(ecs::On<sp::DragEnd> ev, ecs::Query<ecs::Mut<PinchState>> pinches, ecs::Commands commands) {
  if (!is_touch(ev->pointer)) return;
  if (auto s = pinches.get(ev.entity())) lift(ev.entity(), ev->pointer, *s, commands);
}

// ------------------------------------------------------------------- hover

void hover_over(ecs::On<sp::Over> ev, ecs::Query<ecs::Mut<HoverState>> hovers) {
  // Touch pointers are ignored by the hover handlers, so hover follows only the other pointers.
  if (is_touch(ev->pointer)) return;
  if (auto s = hovers.get(ev.entity())) (*s)->hovered = true;  // marked changed even when already true
}
void hover_out(ecs::On<sp::Out> ev, ecs::Query<ecs::Mut<HoverState>> hovers) {
  if (is_touch(ev->pointer)) return;
  if (auto s = hovers.get(ev.entity())) (*s)->hovered = false;
}
void hover_cancel(ecs::On<sp::Cancel> ev, ecs::Query<ecs::Mut<HoverState>> hovers) {
  if (is_touch(ev->pointer)) return;
  if (auto s = hovers.get(ev.entity())) (*s)->hovered = false;
}

void deliver_hover_changes(ecs::Query<ecs::Entity, ecs::Mut<HoverState>, ecs::Changed<HoverState>> hovers,
                           ecs::Commands commands) {
  for (auto [e, s] : hovers) {
    // Compare with the last value sent, not the last event: an out followed by an over before this
    // system runs leaves both equal and sends nothing.
    if (s.get().hovered == s.get().reported) continue;
    s->reported = s.get().hovered;
    commands.trigger(HoverChanged{{e}, e, s.get().hovered});
  }
}

}  // namespace detail
}  // namespace vorla_framework::widgets::gesture
