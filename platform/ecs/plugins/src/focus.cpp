/*
 * Keeps track of which entity has keyboard focus, moves that focus, and delivers key events to it.
 * In PreUpdate, Tab navigation runs first and records its moves by key position in FocusSteps;
 * dispatch then uses those positions to send a key to the entity focused at that key, and the
 * announcer triggers FocusGained last. The free functions hold the logic for modifiers, focus per
 * key, tab order and visibility, working on plain data and callbacks. Directional navigation is
 * separate: callers invoke navigate, which tries hand-made edges before geometry.
 */
#include "ecs/std_plugins/focus.hpp"

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/visibility.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace ecs::std_plugins {

namespace {

// The focus last announced with FocusGained.
struct AnnouncedFocus {
  std::optional<Entity> focus;
};

// Runs in both PreUpdate and PostUpdate and shares AnnouncedFocus between the two runs, so a focus
// that one run has announced is not announced again by the other.
void announce_focus(Res<InputFocus> focus, ResMut<AnnouncedFocus> announced, Commands commands) {
  // A change mark alone is not enough, because setting the focus to the entity it already had also
  // marks the resource. Comparing with the stored value filters that out.
  if (!focus.is_changed() || focus->focus == announced.get().focus) return;
  announced->focus = focus->focus;
  // Losing focus is recorded above but triggers nothing. Because it is recorded, giving focus back
  // to the same entity later counts as a new gain.
  if (focus->focus) commands.trigger(FocusGained{{*focus->focus}, *focus->focus, focus->cause});
}

// Sends one FocusedInput per key event, aimed at the entity focused at that key. If that entity is
// missing or despawned, the primary window is the target, and with no such window the event is
// dropped.
void dispatch_focused_input(MessageReader<KeyboardInput> input, Res<InputFocus> focus, ResMut<FocusSteps> steps,
                            Query<Entity, With<PrimaryWindow>> primary, Query<Entity> alive,
                            Res<ButtonInput<KeyCode>> keys, Commands commands) {
  if (input.is_empty()) return;
  std::vector<const KeyboardInput*> events;
  input.for_each([&](const KeyboardInput& k) { events.push_back(&k); });
  std::optional<Entity> window;
  if (auto w = primary.single()) window = *w;
  // Must be computed before the moves are cleared, since they are its input.
  const std::vector<std::optional<Entity>> focused = focus_at_each(steps.get(), focus->focus, events.size());
  // The positions index this batch of events, so moves left behind would be applied to the wrong
  // keys next time. The emptiness check avoids marking the resource as changed for nothing.
  if (!steps.get().moves.empty()) steps->moves.clear();
  const std::vector<KeyModifiers> modifiers = modifiers_at_each(events, *keys);
  for (size_t i = 0; i < events.size(); ++i) {
    std::optional<Entity> target;
    if (focused[i] && alive.get(*focused[i])) target = focused[i];
    if (!target) target = window;
    if (!target) continue;
    FocusedInput<KeyboardInput> ev;
    ev.target = *target;
    ev.input = *events[i];
    ev.window = events[i]->window;
    ev.modifiers = modifiers[i];
    commands.trigger(std::move(ev));
  }
}

// The modifier a key code is, if any.
bool* modifier_of(KeyModifiers& m, KeyCode code) {
  // Left and right keys share one flag, so a caller combining both sides has to OR into it; plain
  // assignment would let a released right Shift hide a held left one. The returned pointer points
  // into `m`.
  switch (code) {
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight: return &m.shift;
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight: return &m.control;
    case KeyCode::AltLeft:
    case KeyCode::AltRight: return &m.alt;
    case KeyCode::SuperLeft:
    case KeyCode::SuperRight: return &m.super;
    default: return nullptr;
  }
}

// Whether `e` is `root` or lies below it.
bool within(Entity e, Entity root, const std::function<Entity(Entity)>& parent_of) {
  Entity cur = e;
  // The hop limit ends the walk even if the parent links form a loop. A root further up than
  // MAX_TAB_DEPTH steps is not found, and the entity counts as outside it.
  for (uint32_t hops = 0; hops < MAX_TAB_DEPTH && cur != Entity::PLACEHOLDER; ++hops) {
    if (cur == root) return true;
    cur = parent_of(cur);
  }
  return false;
}

// Replays the batch in key order, merging recorded pointer presses with Tab steps, and leaves the
// merged list for dispatch. Example: order A, B, C, focus on A, Tab at key 0, a press on C
// recorded at position 1, Tab at key 2. The first Tab gives B, the press gives C, and the second
// Tab wraps to A, so the moves are (0,B), (1,C), (2,A).
void tab_navigation(MessageReader<KeyboardInput> input, Res<ButtonInput<KeyCode>> keys, ResMut<InputFocus> focus,
                    ResMut<InputFocusVisible> visible, ResMut<FocusSteps> moves, Option<Res<TabScope>> scope,
                    Query<Entity, const TabIndex&> tabbable, Query<const ChildOf&> parents,
                    Query<const Children&> children, Query<const Visibility&> visibility, Query<Entity> alive,
                    Commands commands) {
  // The moves the event loop recorded for presses between this update's
  // keys; navigation's own are merged with them below.
  FocusSteps pressed;
  // Taken out before the input check, so presses recorded in an update without keys are discarded
  // rather than matched against the positions of a later batch.
  if (!moves.get().moves.empty()) pressed = std::exchange(*moves, FocusSteps{});
  if (input.is_empty()) return;
  const std::vector<const KeyboardInput*> events = input.read();
  // Each Tab press steps by the Shift held at it: one update may deliver
  // Shift pressed, Tab pressed and both released.
  const std::vector<KeyModifiers> modifiers = modifiers_at_each(events, *keys);
  std::vector<std::pair<size_t, bool>> steps;
  for (size_t i = 0; i < events.size(); ++i) {
    const KeyboardInput& k = *events[i];
    // Auto-repeat is ignored: holding Tab down moves the focus once.
    if (k.key_code == KeyCode::Tab && k.state == ButtonState::Pressed && !k.repeat) {
      steps.emplace_back(i, !modifiers[i].shift);
    }
  }
  if (steps.empty()) {
    *moves = std::move(pressed);
    // With no Tab in the batch the recorded presses go back unchanged, because dispatch still
    // needs them to route the keys around them.
    return;
  }
  const auto parent_of = [&](Entity e) {
    auto p = parents.get(e);
    return p ? p->parent : Entity::PLACEHOLDER;
  };
  std::optional<Entity> inside;
  // A scope whose root has been despawned is ignored, so Tab then moves through the whole tree
  // instead of finding no candidates.
  if (scope && (*scope)->root && alive.get(*(*scope)->root)) inside = (*scope)->root;
  std::vector<std::pair<Entity, int32_t>> candidates;
  tabbable.for_each([&](Entity e, const TabIndex& t) {
    // A negative index keeps an entity out of the Tab order, though it can still be focused in
    // other ways.
    if (t.index < 0 || hidden_in_tree(e, parents, visibility)) return;
    if (inside && !within(e, *inside, parent_of)) return;
    candidates.emplace_back(e, t.index);
  });
  const std::vector<Entity> order = tab_order(
      candidates, parent_of,
      [&](Entity e) -> const std::vector<Entity>* {
        auto c = children.get(e);
        return c ? &c->collection() : nullptr;
      });
  // Each Tab steps from the focus in effect at its key: a press recorded
  // before it (at the same position or earlier) moved the focus first.
  const std::optional<Entity> before = pressed.moves.empty() ? focus.get().focus : pressed.before;
  std::optional<Entity> at = before;
  std::vector<std::pair<size_t, std::optional<Entity>>> made;
  size_t next_press = 0;
  bool tab_last = false;
  // Applies the presses up to a key position and clears tab_last, so that after the loop the flag
  // tells whether a Tab or a press had the final word.
  const auto take_presses_up_to = [&](size_t position) {
    for (; next_press < pressed.moves.size() && pressed.moves[next_press].first <= position; ++next_press) {
      at = pressed.moves[next_press].second;
      made.push_back(pressed.moves[next_press]);
      tab_last = false;
    }
  };
  for (const auto& [position, forward] : steps) {
    take_presses_up_to(position);
    const auto next = tab_step(order, at, forward);
    // An empty order gives no step, and the focus stays where it was.
    if (!next) continue;
    at = *next;
    made.emplace_back(position, *next);
    tab_last = true;
  }
  // Drains the presses recorded after the last Tab. Without this they would be missing from the
  // list that dispatch reads.
  take_presses_up_to(SIZE_MAX);
  if (made.empty()) return;
  moves->before = before;
  moves->moves = std::move(made);
  // A press after the last Tab already left the focus where it belongs.
  if (!tab_last) return;
  // Dereferencing is valid here because tab_last is set only right after a step assigned `at`, and
  // a later press resets it.
  focus->set(*at, focus_cause::NAVIGATION);
  visible.set_if_neq(InputFocusVisible{true});
  commands.trigger(ScrollIntoView{{*at}});
}

}  // namespace

// Gives the entity focus when the component is added. Without an InputFocus resource the hook does
// nothing, so the component can exist in an app that has no focus plugin.
void AutoFocus::on_add(DeferredWorld w, HookContext ctx) {
  if (!w.get_resource<InputFocus>()) return;
  w.resource_mut<InputFocus>()->set(ctx.entity, focus_cause::AUTO_FOCUS);
}

void InputFocusPlugin::build(App& app) {
  app.init_resource<InputFocus>().init_resource<InputFocusVisible>().init_resource<AnnouncedFocus>();
  // Dispatch takes FocusSteps as a parameter even when no Tab navigation is installed, so the
  // resource is created here as well.
  app.init_resource<FocusSteps>();
  app.add_message<KeyboardInput>();
  // Dispatch consumes the moves that navigation writes, so swapping these two sets would send keys
  // according to stale focus.
  app.configure_sets(PreUpdate, chain(InputFocusSystems::Navigate, InputFocusSystems::Dispatch,
                                      InputFocusSystems::Announce));
  // Navigation and dispatch rebuild past modifier states from ButtonInput, which therefore has to
  // include this batch already.
  app.configure_sets(PreUpdate, Configs(InputFocusSystems::Navigate).after(InputSystems::Input));
  app.add_systems(PreUpdate, system<&dispatch_focused_input>()
                                 .in_set(InputFocusSystems::Dispatch)
                                 .wake_ignored_inputs<Messages<KeyboardInput>>());
  app.add_systems(PreUpdate, system<&announce_focus>().in_set(InputFocusSystems::Announce));
  // Catches focus changes made after the PreUpdate run, which would otherwise wait until the next
  // update.
  app.add_systems(PostUpdate, system<&announce_focus>());
}

// Returns the modifiers in effect at each event, that event included, from the state after the
// batch. Example: Shift pressed, Tab pressed, Tab released, Shift released ends with Shift up.
// Undoing backwards finds it up at the start, and replaying forwards gives shift = true for the
// first three events and false for the last.
std::vector<KeyModifiers> modifiers_at_each(std::span<const KeyboardInput* const> events,
                                            const ButtonInput<KeyCode>& held_after) {
  // Per modifier and side: held before the first event, found by undoing
  // the events from the last one (a press means it was up before, a
  // release that it was down).
  constexpr KeyCode SIDES[] = {KeyCode::ShiftLeft, KeyCode::ShiftRight,   KeyCode::ControlLeft, KeyCode::ControlRight,
                               KeyCode::AltLeft,   KeyCode::AltRight,     KeyCode::SuperLeft,   KeyCode::SuperRight};
  std::map<KeyCode, bool> down;
  for (const KeyCode side : SIDES) down[side] = held_after.pressed(side);
  // Walking backwards lets the earliest event of a key write last, and that event is the one that
  // tells the state before the batch.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (auto found = down.find((*it)->key_code); found != down.end()) {
      found->second = (*it)->state == ButtonState::Released;
    }
  }
  const auto modifiers = [&] {
    KeyModifiers m;
    for (const auto& [side, is_down] : down) {
      // ORed because two sides share a flag: releasing the left Shift while the right is held
      // keeps shift true.
      if (bool* flag = modifier_of(m, side)) *flag = *flag || is_down;
    }
    return m;
  };
  std::vector<KeyModifiers> out;
  out.reserve(events.size());
  for (const KeyboardInput* e : events) {
    if (auto found = down.find(e->key_code); found != down.end()) found->second = e->state == ButtonState::Pressed;
    out.push_back(modifiers());
  }
  return out;
}

// Gives the focus for `count` key positions. With before = A, moves (1,B) and (3,C), and now = C,
// four keys get A, B, B, C. A move at position i already applies to key i, so a Tab press is
// delivered to the entity it moved to. Moves must be sorted by position.
std::vector<std::optional<Entity>> focus_at_each(const FocusSteps& steps, std::optional<Entity> now, size_t count) {
  if (steps.moves.empty()) return std::vector<std::optional<Entity>>(count, now);
  std::vector<std::optional<Entity>> out;
  out.reserve(count);
  std::optional<Entity> at = steps.before;
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    while (next < steps.moves.size() && steps.moves[next].first <= i) at = steps.moves[next++].second;
    // From the last move on, the focus is what navigation left.
    out.push_back(next == steps.moves.size() ? now : at);
  }
  return out;
}

// Sorts by tab index first, then by position in the tree. Under root R with children X and Y, and
// Z below Y, the paths are X = [R,0], Y = [R,1] and Z = [R,1,0], giving X, Y, Z when their indices
// are equal. A parent precedes its children because a prefix sorts before its extensions.
std::vector<Entity> tab_order(std::span<const std::pair<Entity, int32_t>> candidates,
                              const std::function<Entity(Entity)>& parent_of,
                              const std::function<const std::vector<Entity>*(Entity)>& children_of) {
  // Pre-order position as a path: the root's bits, then the child index at
  // every level. Lexicographic order of paths is pre-order.
  struct Keyed {
    int32_t index;
    std::vector<uint64_t> path;
    Entity e;
  };
  std::vector<Keyed> keyed;
  for (auto [e, index] : candidates) {
    if (index < 0) continue;
    std::vector<uint64_t> path;
    Entity cur = e;
    for (uint32_t hops = 0; hops < MAX_TAB_DEPTH; ++hops) {
      const Entity p = parent_of(cur);
      if (p == Entity::PLACEHOLDER) break;
      const std::vector<Entity>* siblings = children_of(p);
      uint64_t pos = 0;
      // An entity missing from its parent's child list gets the list's size as position and so
      // sorts after the listed siblings.
      if (siblings) pos = static_cast<uint64_t>(std::find(siblings->begin(), siblings->end(), cur) - siblings->begin());
      path.push_back(pos);
      cur = p;
    }
    // The path was collected from the entity upwards, so the root goes in last and the reversal
    // brings it to the front.
    path.push_back(cur.bits());
    std::reverse(path.begin(), path.end());
    keyed.push_back({index, std::move(path), e});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.index != b.index) return a.index < b.index;
    if (a.path != b.path) return a.path < b.path;
    // Paths can tie, for instance when a parent has no child list and its children get position 0.
    // The entity then decides, which keeps the order stable between runs.
    return a.e < b.e;
  });
  std::vector<Entity> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(k.e);
  return out;
}

// The nearest entity with an explicit setting decides, starting at `e` itself: a child set to
// visible under a hidden parent counts as shown. If nothing up the tree, or within the hop limit,
// has a setting, the entity is not hidden.
bool hidden_in_tree(Entity e, const std::function<Entity(Entity)>& parent_of,
                    const std::function<std::optional<bool>(Entity)>& shown_by) {
  Entity cur = e;
  for (uint32_t hops = 0; hops < MAX_TAB_DEPTH; ++hops) {
    if (const std::optional<bool> shown = shown_by(cur)) return !*shown;
    const Entity p = parent_of(cur);
    if (p == Entity::PLACEHOLDER) return false;
    cur = p;
  }
  return false;
}

bool hidden_in_tree(Entity e, const Query<const ChildOf&>& parents, const Query<const Visibility&>& visibility) {
  return hidden_in_tree(
      e,
      [&](Entity c) {
        auto p = parents.get(c);
        return p ? p->parent : Entity::PLACEHOLDER;
      },
      [&](Entity c) -> std::optional<bool> {
        auto v = visibility.get(c);
        // An entity without the component is treated like one that inherits, so the walk goes on
        // to its parent.
        if (!v || v->kind == VisibilityKind::Inherited) return std::nullopt;
        return v->kind == VisibilityKind::Visible;
      });
}

// Steps with wrap-around at both ends. If the current focus is absent or not in the order, forward
// starts at the first entry and backward at the last.
std::optional<Entity> tab_step(std::span<const Entity> order, std::optional<Entity> current, bool forward) {
  if (order.empty()) return std::nullopt;
  auto it = current ? std::find(order.begin(), order.end(), *current) : order.end();
  if (it == order.end()) return forward ? order.front() : order.back();
  const size_t i = static_cast<size_t>(it - order.begin());
  const size_t n = order.size();
  // Adding n before subtracting keeps the unsigned value from wrapping below zero: with n = 3 and
  // i = 0, backward gives (0 + 3 - 1) % 3 = 2.
  return order[forward ? (i + 1) % n : (i + n - 1) % n];
}

// The system also takes InputFocus and InputFocusVisible, and its set is ordered by
// InputFocusPlugin, so that plugin has to be in the app too.
void TabNavigationPlugin::build(App& app) {
  app.init_resource<FocusSteps>().init_resource<TabScope>();
  app.add_systems(PreUpdate, system<&tab_navigation>().in_set(InputFocusSystems::Navigate));
}

void DirectionalNavigationMap::add_symmetrical_edge(Entity a, CompassOctant dir, Entity b) {
  add_edge(a, dir, b);
  // The eight octants go round in a circle, so four further is the opposite one: 1 becomes 5, and
  // 6 becomes 10 % 8 = 2.
  add_edge(b, static_cast<CompassOctant>((static_cast<size_t>(dir) + 4) % 8), a);
}

void DirectionalNavigationMap::remove(Entity e) {
  edges.erase(e);
  // Edges pointing at the entity are stored under other entities, so the whole map is searched;
  // otherwise navigation could move focus to a removed entity.
  for (auto& [from, dirs] : edges) {
    for (auto& to : dirs) {
      if (to == e) to.reset();
    }
  }
}

std::optional<Entity> DirectionalNavigationMap::get_neighbor(Entity from, CompassOctant dir) const {
  auto it = edges.find(from);
  if (it == edges.end()) return std::nullopt;
  return it->second[static_cast<size_t>(dir)];
}

// A hand-made edge wins over geometry and works even if neither entity has an area. Otherwise the
// nearest area in the wanted direction is taken. On error the focus is unchanged.
base::Result<Entity, DirectionalNavigationError> navigate(InputFocus& focus, const DirectionalNavigationMap& map,
                                                          std::span<const FocusableArea> areas, CompassOctant dir) {
  if (!focus.focus) return base::Err{DirectionalNavigationError::NoFocus};
  const Entity from = *focus.focus;
  if (auto to = map.get_neighbor(from, dir)) {
    focus.set(*to, focus_cause::NAVIGATION);
    return *to;
  }
  const FocusableArea* origin = nullptr;
  for (const auto& a : areas) {
    if (a.entity == from) origin = &a;
  }
  if (!origin) return base::Err{DirectionalNavigationError::NoNeighborInDirection};
  // Unit vectors of the octants, screen space (y grows downwards).
  constexpr float D = 0.70710678f;
  // Indexed by the value of CompassOctant, so the order has to match that enum: up first, then
  // clockwise.
  static constexpr Vec2 DIRS[8] = {{0, -1}, {D, -D}, {1, 0}, {D, D}, {0, 1}, {-D, D}, {-1, 0}, {-D, -D}};
  const Vec2 want = DIRS[static_cast<size_t>(dir)];
  const FocusableArea* best = nullptr;
  float best_dist = 0;
  for (const auto& a : areas) {
    if (a.entity == from) continue;
    // The dot product below equals the distance times the cosine of the angle to the wanted
    // direction. For an offset of (10,10) and direction right it is 10, against a limit of about
    // 10.0001, so the area is skipped; for the down-right diagonal it is about 14.14 and passes.
    const Vec2 d = a.position - origin->position;
    const float dist = d.length();
    // Written as a negation so that NaN is rejected too, along with areas at the same spot as the
    // origin.
    if (!(dist > 0) || !std::isfinite(dist)) continue;
    // Strictly within 45 degrees of the wanted direction, so a grid
    // neighbour on the diagonal's edge belongs to the cardinal direction.
    if ((d.x * want.x + d.y * want.y) <= D * dist * (1 + 1e-5f)) continue;
    // Equal distances go to the lower entity, so the result does not depend on the order of
    // `areas`.
    if (!best || dist < best_dist || (dist == best_dist && a.entity < best->entity)) {
      best = &a;
      best_dist = dist;
    }
  }
  if (!best) return base::Err{DirectionalNavigationError::NoNeighborInDirection};
  focus.set(best->entity, focus_cause::NAVIGATION);
  return best->entity;
}

void DirectionalNavigationPlugin::build(App& app) { app.init_resource<DirectionalNavigationMap>(); }

}  // namespace ecs::std_plugins
