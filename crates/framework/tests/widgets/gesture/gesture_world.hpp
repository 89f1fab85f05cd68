/*
 * Feeds scripted pointer input into an app and hands back the names of the gesture events it
 * raises. Input methods write messages that stay queued until step moves the clock and runs one
 * update. During that update report_hits tells picking what lies under the pointers, and the note
 * observers add each gesture event to Journal, which step empties for the caller. Positions in at
 * and the time in own_time are read when an input is written, so they have to be set before it.
 */
#pragma once
// A headless world for the gesture recognisers: the engine's time and
// picking plugins with a hand-driven clock, a test backend that reports the
// scene's entities under every pointer, and a journal of gesture events.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"
#include "vorla_framework/widgets/gesture/gesture.hpp"

namespace vorla_framework::widgets::gesture::testing {

namespace sp = ecs::std_plugins;

// Entities under every pointer, top first (a resource).
struct UnderPointers {
  std::vector<ecs::Entity> entities;
};

// Reports the same list for all three pointers whatever their position, so a drag of any length
// stays over the target. An empty list still sends a message, with no picks. A test that uses
// another touch id has to add it to the loop below.
inline void report_hits(ecs::Res<UnderPointers> under, ecs::Res<sp::PointerLocations> pointers,
                        ecs::MessageWriter<sp::PointerHits> out) {
  auto emit = [&](const PointerId& p) {
    sp::PointerHits h;
    h.pointer = p;
    float depth = 0;
    // Depth grows by one per entity, which makes the first in the list the nearest.
    for (ecs::Entity e : under->entities) h.picks.push_back({e, sp::HitData{ecs::Entity::PLACEHOLDER, depth++, {}, {}}});
    out.write(std::move(h));
  };
  (void)pointers;
  for (const PointerId& p : {PointerId::mouse(), PointerId::touch(1), PointerId::touch(2)}) emit(p);
}

struct Journal {
  std::vector<std::string> lines;
};

// Records the bare type name of the event. The requires check adds the suffix just for events with
// a hovered field, giving "HoverChanged on" for example, and lets the other types compile.
template <class E>
void note(ecs::On<E> ev, ecs::ResMut<Journal> j) {
  std::string name(ecs::type_name<E>());
  name = name.substr(name.rfind(':') + 1);
  if constexpr (requires { ev->hovered; }) name += ev->hovered ? " on" : " off";
  j->lines.push_back(name);
}

class GestureWorld {
 public:
  ecs::App app;
  // Shared with the lambda in TimeSource, so adding to it in step changes the time the app reads.
  std::shared_ptr<sp::Duration> now = std::make_shared<sp::Duration>(std::chrono::seconds(1));
  // Built at the end of the constructor, once app is set up. Declared after app, so it is
  // destroyed first.
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity parent, target;
  std::map<PointerId, sp::Vec2> at;

  GestureWorld() {
    app.add_plugins(sp::TimePlugin{}).add_plugins(sp::PickingPlugin{});
    app.add_plugins(plugin::core::CorePlugin{}).add_plugins(GesturePlugin{});
    auto n = now;
    app.insert_resource(sp::TimeSource{[n] { return *n; }});
    app.init_resource<UnderPointers>().init_resource<Journal>();
    app.add_systems(ecs::PreUpdate, ecs::system<&report_hits>().in_set(sp::PickingSystems::Backend));
    app.add_observer<&note<Tapped>>().add_observer<&note<DoubleTapped>>().add_observer<&note<LongPressed>>();
    app.add_observer<&note<PanStarted>>().add_observer<&note<PanUpdated>>().add_observer<&note<PanEnded>>();
    app.add_observer<&note<PanCancelled>>().add_observer<&note<PinchStarted>>();
    app.add_observer<&note<PinchUpdated>>().add_observer<&note<PinchEnded>>().add_observer<&note<HoverChanged>>();
    ecs::World& w = app.world();
    parent = w.spawn();
    target = w.spawn(ecs::ChildOf(parent));
    w.flush();
    w.resource_mut<UnderPointers>()->entities = {target};
    runner = std::make_unique<ecs::ManualRunner>(app);
    step(16);
  }

  ecs::World& world() { return app.world(); }

  // The device's own time given to the next inputs, when set.
  std::optional<std::chrono::nanoseconds> own_time;

  // at[p] creates a default position for a pointer that was not placed before. own_time goes along
  // with every input until it is changed.
  void input(const PointerId& p, sp::PointerAction a) {
    world().resource<ecs::Messages<sp::PointerInput>>().write(
        sp::PointerInput{p, {ecs::Entity::PLACEHOLDER, at[p]}, a, own_time});
  }
  void press(const PointerId& p = PointerId::mouse(), sp::PointerButton b = sp::PointerButton::Primary) {
    input(p, {sp::PointerAction::Kind::Press, b});
  }
  void release(const PointerId& p = PointerId::mouse(), sp::PointerButton b = sp::PointerButton::Primary) {
    input(p, {sp::PointerAction::Kind::Release, b});
  }
  void move(float dx, float dy, const PointerId& p = PointerId::mouse()) {
    // Updated first, so the message carries the position after the move, together with the delta
    // that led there.
    at[p] = at[p] + sp::Vec2{dx, dy};
    sp::PointerAction a{sp::PointerAction::Kind::Move};
    a.delta = {dx, dy};
    input(p, a);
  }
  void cancel(const PointerId& p = PointerId::mouse()) { input(p, {sp::PointerAction::Kind::Cancel}); }

  // Advances the clock and runs one update; returns the gesture events it
  // raised, in order.
  std::vector<std::string> step(long long after_ms) {
    *now += std::chrono::milliseconds(after_ms);
    runner->update();
    auto& j = world().resource_mut<Journal>()->lines;
    std::vector<std::string> out = std::move(j);
    // A moved-from vector is valid but its content is unspecified; clearing it makes the next step
    // start from an empty journal.
    j.clear();
    return out;
  }

  const event_loop_bridge::config::ReactiveUpdatePacer& pacer() {
    return world().resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  template <class Key>
  std::optional<uint64_t> wake_ns() {
    // Null means that no request is held under this Key, which the tests read as no pending timer.
    const auto* w = pacer().get<Key>();
    if (!w) return std::nullopt;
    // Half a second comes out as 0 * 1'000'000'000 + 500'000'000.
    return w->interval.secs * 1'000'000'000ull + w->interval.nanos;
  }
};

}  // namespace vorla_framework::widgets::gesture::testing
