/*
 * Turns mouse and touch input into pointer events on entities. Raw window and touch messages
 * become PointerInput; PointerHits messages are sorted and filtered into the HoverMap; then
 * pointer_events compares that map with the previous one for enter and leave events and replays
 * the inputs against it for presses, clicks, drags and scrolls. The steps run in that order within
 * one PreUpdate, so a press is judged by the newest hover. PointerStates carries held buttons,
 * click counts and last positions from one update to the next.
 */
#include "ecs/std_plugins/picking.hpp"

#include <algorithm>
#include <set>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/time.hpp"

namespace ecs::std_plugins {

namespace {

// One held button of one pointer, from its press until release or cancel. `pressed` is a copy of
// what was hovered at the press, so drags keep going to those entities after the pointer has left
// them.
struct ButtonPress {
  std::map<Entity, HitData> pressed;
  Vec2 press_position;
  // Updated after each move, so that Drag can report the step since the previous move as well as
  // the distance from the press.
  Vec2 last_position;
  std::chrono::nanoseconds press_time{};
  std::optional<std::chrono::nanoseconds> press_input_time;
  bool dragging = false;
};

// The time from one input to a later one: by their own times when both
// have one, else by the updates that handled them.
struct InputTime {
  std::chrono::nanoseconds update{};
  std::optional<std::chrono::nanoseconds> own;
};
std::chrono::nanoseconds between(const InputTime& from, const InputTime& to) {
  // The two kinds of time may have different origins, so they are not mixed: if either input lacks
  // its own time, both fall back to update times.
  if (from.own && to.own) return *to.own - *from.own;
  return to.update - from.update;
}

struct PointerState {
  PointerLocation location;
  std::map<PointerButton, ButtonPress> presses;
  // Multi-click counting per button.
  std::map<PointerButton, std::pair<InputTime, uint32_t>> last_press;
};

struct PointerStates {
  std::map<PointerId, PointerState> pointers;
  // The hover map as of the last comparison, used to find what was entered and left.
  HoverMap previous;
};

std::optional<PointerButton> pointer_button(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return PointerButton::Primary;
    case MouseButton::Right:
      return PointerButton::Secondary;
    case MouseButton::Middle:
      return PointerButton::Middle;
    default:
      return std::nullopt;
  }
}

// Reads the combined window event stream instead of separate queues, so moves, presses and scrolls
// keep their relative order and a press gets the position the cursor had at that moment.
void mouse_pick_events(MessageReader<WindowEvent> events, MessageWriter<PointerInput> out,
                       ResMut<PointerLocations> locations) {
  if (events.is_empty()) return;
  const PointerId mouse = PointerId::mouse();
  events.for_each([&](const WindowEvent& ev) {
    if (const auto* moved = std::get_if<CursorMoved>(&ev)) {
      auto& loc = locations->pointers[mouse];
      PointerAction a{PointerAction::Kind::Move};
      // Positions in different windows have no common origin, so a move into another window
      // reports a zero delta.
      a.delta = loc.window == moved->window ? moved->position - loc.position : Vec2{};
      loc = PointerLocation{moved->window, moved->position};
      out.write(PointerInput{mouse, loc, a, moved->time});
    } else if (const auto* button = std::get_if<MouseButtonInput>(&ev)) {
      const auto b = pointer_button(button->button);
      auto it = locations.get().pointers.find(mouse);
      // Until the first cursor move the mouse has no known location, so button events are dropped,
      // as are buttons with no pointer equivalent.
      if (!b || it == locations.get().pointers.end()) return;
      PointerAction a{button->state == ButtonState::Pressed ? PointerAction::Kind::Press : PointerAction::Kind::Release};
      a.button = *b;
      out.write(PointerInput{mouse, it->second, a, button->time});
    } else if (const auto* wheel = std::get_if<MouseWheel>(&ev)) {
      auto it = locations.get().pointers.find(mouse);
      if (it == locations.get().pointers.end()) return;
      PointerAction a{PointerAction::Kind::Scroll};
      a.unit = wheel->unit;
      a.scroll = Vec2{wheel->x, wheel->y};
      out.write(PointerInput{mouse, it->second, a});
    }
  });
}

// A touch has a location entry from Started until Ended or Canceled. The entry is erased at the
// end, but the message still carries the final position.
void touch_pick_events(MessageReader<TouchInput> touches, MessageWriter<PointerInput> out,
                       ResMut<PointerLocations> locations) {
  if (touches.is_empty()) return;
  touches.for_each([&](const TouchInput& t) {
    const PointerId id = PointerId::touch(t.id);
    const PointerLocation loc{t.window, t.position};
    PointerAction a;
    switch (t.phase) {
      case TouchPhase::Started:
        a.kind = PointerAction::Kind::Press;
        locations->pointers[id] = loc;
        break;
      case TouchPhase::Moved: {
        // A reference into the map: the delta has to be taken before the entry is overwritten with
        // the new position.
        auto& prev = locations->pointers[id];
        a.kind = PointerAction::Kind::Move;
        a.delta = loc.position - prev.position;
        prev = loc;
        break;
      }
      case TouchPhase::Ended:
        a.kind = PointerAction::Kind::Release;
        locations->pointers.erase(id);
        break;
      case TouchPhase::Canceled:
        a.kind = PointerAction::Kind::Cancel;
        locations->pointers.erase(id);
        break;
    }
    out.write(PointerInput{id, loc, a});
  });
}

// Rebuilds the hover sets of the pointers that got hits messages this update. Others keep theirs,
// and with no messages the map stays as it is.
void update_hover(MessageReader<PointerHits> hits, Query<const Pickable&> pickables, ResMut<HoverMap> map) {
  if (hits.is_empty()) return;
  struct Pick {
    float order;
    Entity e;
    HitData hit;
  };
  std::map<PointerId, std::vector<Pick>> merged;
  hits.for_each([&](const PointerHits& h) {
    // Creates the entry even when a message has no picks. That is how a pointer that has moved off
    // everything gets its hover set emptied.
    auto& list = merged[h.pointer];
    for (const auto& [e, hit] : h.picks) list.push_back({h.order, e, hit});
  });
  HoverMap next = map.get();
  for (auto& [pointer, picks] : merged) {
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
      // Front to back: the higher order first, then the smaller depth, then the entity so that
      // ties resolve the same way each time.
      if (a.order != b.order) return a.order > b.order;
      if (a.hit.depth != b.hit.depth) return a.hit.depth < b.hit.depth;
      return a.e < b.e;
    });
    auto& hovered = next.pointers[pointer];
    hovered.clear();
    for (const Pick& p : picks) {
      // An entity without a Pickable component gets the default settings.
      const Pickable settings = pickables.get(p.e) ? *pickables.get(p.e) : Pickable{};
      if (settings.is_hoverable) hovered.emplace(p.e, p.hit);
      // Blocking is independent of being hoverable. With picks A (not blocking), B (blocking) and
      // C, the set becomes A and B; if B is not hoverable it still hides C, leaving A alone.
      if (settings.should_block_lower) break;
    }
    // Touch ids are fresh per touch: pointers over nothing leave the map so
    // it does not grow for the whole session.
    if (hovered.empty()) next.pointers.erase(pointer);
  }
  // An equal map is not written, which lets pointer_events return early while the pointer rests.
  map.set_if_neq(std::move(next));
}

// Fills the fields the pointer events share; callers then add those of the specific event, such as
// button or distance.
template <class E>
E make_event(Entity target, PointerId pointer, const PointerLocation& loc, const HitData& hit) {
  E ev;
  ev.target = target;
  ev.pointer = pointer;
  ev.position = loc.position;
  ev.window = loc.window;
  ev.hit = hit;
  return ev;
}

// Handles hover changes first and then the inputs in order, so entities get their Over and Enter
// before a Press from the same update.
void pointer_events(Commands commands, MessageReader<PointerInput> input, Res<HoverMap> hover,
                    ResMut<PointerStates> states, Option<Res<Time<>>> time, Res<PickingSettings> settings,
                    Query<const ChildOf&> parents, Query<Entity, Mut<Hovered>> hovered_flags) {
  const bool hover_changed = hover.is_changed();
  if (!hover_changed && input.is_empty()) return;
  PointerStates& st = *states;
  // Without a Time resource update times are zero, and gaps and durations are meaningful only for
  // inputs that carry their own times.
  const std::chrono::nanoseconds now = time ? (*time)->elapsed() : std::chrono::nanoseconds{};
  // Static so that the lambda can return a reference to an empty map for pointers that hover
  // nothing.
  static const std::map<Entity, HitData> none;
  auto hovered_of = [&](PointerId p) -> const std::map<Entity, HitData>& {
    auto it = hover->pointers.find(p);
    return it == hover->pointers.end() ? none : it->second;
  };

  if (hover_changed) {
    // The union of old and new pointers: one that vanished from the map still has entities to
    // leave, and a new one has entities to enter.
    std::set<PointerId> ids;
    for (const auto& [p, m] : st.previous.pointers) ids.insert(p);
    for (const auto& [p, m] : hover->pointers) ids.insert(p);
    for (PointerId p : ids) {
      const auto before_it = st.previous.pointers.find(p);
      const auto& before = before_it == st.previous.pointers.end() ? none : before_it->second;
      const auto& after = hovered_of(p);
      // The location of the last input handled earlier, because this update's inputs are applied
      // further down.
      const PointerLocation loc = st.pointers[p].location;
      for (const auto& [e, hit] : before) {
        if (after.count(e)) continue;
        commands.trigger(make_event<Out>(e, p, loc, hit));
        commands.trigger(make_event<Leave>(e, p, loc, hit));
      }
      for (const auto& [e, hit] : after) {
        if (before.count(e)) continue;
        commands.trigger(make_event<Over>(e, p, loc, hit));
        commands.trigger(make_event<Enter>(e, p, loc, hit));
      }
    }
    // Stored only after the comparison, which needs the old map.
    st.previous = hover.get();

    // Hovered: the hovered entities and all their ancestors.
    std::set<Entity> lit;
    for (const auto& [p, m] : hover->pointers) {
      for (const auto& [e, hit] : m) {
        Entity cur = e;
        // The walk stops at an ancestor already in the set, since an earlier walk went on upwards
        // from there. This also ends a loop in the parent links.
        for (uint32_t hops = 0; cur != Entity::PLACEHOLDER && hops < 4096 && lit.insert(cur).second; ++hops) {
          auto parent = parents.get(cur);
          cur = parent ? parent->parent : Entity::PLACEHOLDER;
        }
      }
    }
    // Visits the entities with the component, unlit ones included, so the flag is also cleared;
    // values that stay the same are not marked as changed.
    hovered_flags.for_each([&](Entity e, Mut<Hovered> h) { h.set_if_neq(Hovered{lit.count(e) != 0}); });
  }

  input.for_each([&](const PointerInput& in) {
    PointerState& ps = st.pointers[in.pointer];
    ps.location = in.location;
    const auto& hovered = hovered_of(in.pointer);
    switch (in.action.kind) {
      case PointerAction::Kind::Press: {
        auto& [last, count] = ps.last_press[in.action.button];
        const InputTime at{now, in.time};
        const std::chrono::nanoseconds gap = between(last, at);
        // A count of 0 means no earlier press, so its time is not trusted as a start. With an
        // interval of 500 ms, presses at 0, 300 and 900 ms count 1, 2, 1, because the last gap is
        // 600 ms. A negative gap also restarts at 1.
        count = (count > 0 && gap.count() >= 0 && gap <= settings->multi_click_interval) ? count + 1 : 1;
        // Updated on each press, so the interval applies between neighbouring presses and not from
        // the first of the series.
        last = at;
        ButtonPress& bp = ps.presses[in.action.button];
        bp = ButtonPress{hovered, in.location.position, in.location.position, now, in.time, false};
        for (const auto& [e, hit] : hovered) {
          auto ev = make_event<Press>(e, in.pointer, in.location, hit);
          ev.button = in.action.button;
          ev.click_count = count;
          ev.time = in.time;
          commands.trigger(ev);
        }
        break;
      }
      case PointerAction::Kind::Move: {
        // A move drags with each button held. The first one after a press sends DragStart followed
        // by Drag, with no minimum distance.
        for (auto& [button, bp] : ps.presses) {
          if (!bp.dragging) {
            bp.dragging = true;
            for (const auto& [e, hit] : bp.pressed) {
              auto ev = make_event<DragStart>(e, in.pointer, in.location, hit);
              ev.button = button;
              ev.time = in.time;
              commands.trigger(ev);
            }
          }
          for (const auto& [e, hit] : bp.pressed) {
            auto ev = make_event<Drag>(e, in.pointer, in.location, hit);
            ev.button = button;
            // With a press at (10,10) and moves to (13,10) and (20,10), the second move reports
            // distance (10,0) and delta (7,0).
            ev.distance = in.location.position - bp.press_position;
            ev.delta = in.location.position - bp.last_position;
            ev.time = in.time;
            commands.trigger(ev);
          }
          bp.last_position = in.location.position;
        }
        break;
      }
      // The order is Click, Release, DragEnd. The press record is needed by the first and the
      // last, so it is erased at the end.
      case PointerAction::Kind::Release: {
        auto it = ps.presses.find(in.action.button);
        if (it != ps.presses.end()) {
          const ButtonPress& bp = it->second;
          const uint32_t count = ps.last_press[in.action.button].second;
          for (const auto& [e, hit] : bp.pressed) {
            auto h = hovered.find(e);
            // A click needs the entity under the pointer at both press and release. Dragging in
            // between does not prevent it if the pointer comes back.
            if (h == hovered.end()) continue;
            auto ev = make_event<Click>(e, in.pointer, in.location, h->second);
            ev.button = in.action.button;
            ev.click_count = count;
            ev.duration = between({bp.press_time, bp.press_input_time}, {now, in.time});
            ev.time = in.time;
            commands.trigger(ev);
          }
        }
        // Goes to whatever is hovered now, even if the press began elsewhere or was not seen.
        for (const auto& [e, hit] : hovered) {
          auto ev = make_event<Release>(e, in.pointer, in.location, hit);
          ev.button = in.action.button;
          commands.trigger(ev);
        }
        if (it != ps.presses.end()) {
          if (it->second.dragging) {
            for (const auto& [e, hit] : it->second.pressed) {
              auto ev = make_event<DragEnd>(e, in.pointer, in.location, hit);
              ev.button = in.action.button;
              ev.distance = in.location.position - it->second.press_position;
              ev.time = in.time;
              commands.trigger(ev);
            }
          }
          ps.presses.erase(it);
        }
        break;
      }
      case PointerAction::Kind::Scroll:
        for (const auto& [e, hit] : hovered) {
          auto ev = make_event<Scroll>(e, in.pointer, in.location, hit);
          ev.unit = in.action.unit;
          ev.scroll = in.action.scroll;
          commands.trigger(ev);
        }
        break;
      case PointerAction::Kind::Cancel:
        for (const auto& [e, hit] : hovered) commands.trigger(make_event<Cancel>(e, in.pointer, in.location, hit));
        // Dropping the presses here ends them without Click or DragEnd, so a listener that tracks
        // a drag has to handle Cancel too.
        ps.presses.clear();
        break;
    }
    // A touch pointer ends with its release or cancel; its state goes too
    // (touch ids are not reused, so keeping them would grow without bound).
    const bool ends = in.action.kind == PointerAction::Kind::Cancel ||
                      (in.action.kind == PointerAction::Kind::Release && ps.presses.empty());
    // Done last, since `ps` refers into the entry being erased. The mouse keeps its state, and
    // with it the click count for the next press.
    if (ends && in.pointer.kind() == PointerId::Kind::Touch) st.pointers.erase(in.pointer);
  });
}

}  // namespace

void PickingPlugin::build(App& app) {
  // The window and touch messages are registered here as well because the systems below read them.
  app.add_message<PointerInput>().add_message<PointerHits>().add_message<WindowEvent>().add_message<TouchInput>();
  app.init_resource<HoverMap>().init_resource<PointerStates>().init_resource<PickingSettings>();
  app.init_resource<PointerLocations>();
  // Backend sits between input and hover so that PointerHits written there are merged in the same
  // update. No system is added to that set here.
  app.configure_sets(PreUpdate, chain(PickingSystems::Input, PickingSystems::Backend, PickingSystems::Hover,
                                      PickingSystems::Events));
  // Runs after the input systems, so code reading both button state and pointer events sees the
  // same update's input.
  app.configure_sets(PreUpdate, Configs(PickingSystems::Input).after(InputSystems::Input));
  app.add_systems(PreUpdate, system<&mouse_pick_events>()
                                 .in_set(PickingSystems::Input)
                                 .wake_ignored_inputs<Messages<WindowEvent>>());
  app.add_systems(PreUpdate, system<&touch_pick_events>().in_set(PickingSystems::Input));
  app.add_systems(PreUpdate, system<&update_hover>().in_set(PickingSystems::Hover));
  app.add_systems(PreUpdate, system<&pointer_events>().in_set(PickingSystems::Events));
}

}  // namespace ecs::std_plugins
