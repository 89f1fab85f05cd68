#pragma once
// The scroll layer over the engine's scrolling UI nodes (a node whose
// overflow is `Scroll` on an axis; the engine shifts its children by the
// node's `ScrollPosition`). The layer decides the position and writes it;
// apart from the overscroll shift it never moves children itself.
//
// Vocabulary (logical pixels): viewport = computed size x inverse scale
// factor; scroll range per axis = content - viewport, 0 where not positive
// or where the axis does not scroll; a node whose computed size is (0, 0)
// has range and viewport (0, 0) and no upper clamp.
//
// Who carries what: the owner entity (the one intents address) carries
// `ScrollState`; the scrolling node carries `ScrollStateOwner` and, as
// wanted, `ScrollPhysics`, `ScrollNotify` and `StickToBottom`. Nothing here
// builds a scroll view.
//
// Systems (`ScrollPlugin`):
//  - Update: `scroll_physics_tick`, then `emit_scroll_notifications`;
//    `scroll_focus_into_view` when the input focus changed;
//    `sync_scrollbars`.
//  - PostUpdate, in `VorlaUiProjection` before the UI layout:
//    `sync_scroll_states` (`ScrollStateSync`), then `sync_lazy_columns`;
//    after the layout, `sync_lazy_columns_probe`.
//  - Last: `apply_pending_reveals`, while some entity has `RevealPending`.
//
// Wakes (`ReactiveUpdatePacer`, 16,666,667 ns, keyed by these types'
// names): `ScrollState` while an eased intent runs; `ScrollPhysics` while a
// simulation runs or the overscroll shift changes (installing a simulation
// asks for it at once, so a motion started at the end of an update is
// stepped 1/60 s later, not after the idle gap); `ScrollNotify` after a
// move that nothing drives, so the next update can announce the end. A
// motion started in an update is not advanced by that update's delta. At
// rest, a held overscroll included, no key is held.
//
// Every write compares first: an idle view changes no component and causes
// no layout. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/animation/easing.hpp"
#include "vorla_framework/widgets/scrollbar/scrollbar.hpp"

namespace vorla_framework::widgets::scroll {

namespace sp = ecs::std_plugins;
using animation::Easing;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

inline constexpr uint64_t SCROLL_WAKE_NS = 16'666'667;
inline constexpr float MIN_ANIMATION_SECS = 1.1920929e-7F;

// ------------------------------------------------------------ state, intents

struct OffsetAnimation {
  sp::Vec2 from;
  sp::Vec2 to;
  float elapsed = 0.0F;
  float duration = MIN_ANIMATION_SECS;
  Easing easing;
  friend constexpr bool operator==(const OffsetAnimation&, const OffsetAnimation&) = default;
};

struct ScrollState {
  sp::Vec2 offset;
  sp::Vec2 max_offset;
  sp::Vec2 viewport;
  std::optional<OffsetAnimation> animation;
  friend constexpr bool operator==(const ScrollState&, const ScrollState&) = default;
};

struct ScrollStateOwner {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  sp::Vec2 synced;  // last written into, or adopted from, the scroll position
  friend constexpr bool operator==(const ScrollStateOwner&, const ScrollStateOwner&) = default;
};

// Keeps the view at the end while content grows, when it was within
// `threshold` of the old end.
struct StickToBottom {
  float threshold = 0.0F;
};

// A message, read once per update by `sync_scroll_states`; a later intent
// for the same owner in one update replaces an earlier one.
struct ScrollIntent {
  enum class Kind : uint8_t { Jump = 0, Animate = 1 };
  Kind kind = Kind::Jump;
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  sp::Vec2 offset;
  float duration = 0.0F;  // Animate only; at least MIN_ANIMATION_SECS (a NaN too)
  Easing easing;          // Animate only

  static ScrollIntent jump(ecs::Entity owner, sp::Vec2 offset) { return {Kind::Jump, owner, offset, 0.0F, {}}; }
  static ScrollIntent animate(ecs::Entity owner, sp::Vec2 offset, float duration, Easing easing) {
    return {Kind::Animate, owner, offset, duration, easing};
  }
};

// ------------------------------------------------------------- notifications

struct ScrollNotify {
  sp::Vec2 last_offset;
  bool scrolling = false;
};

enum class ScrollPhase : uint8_t { Started = 0, Moved = 1, Ended = 2 };

struct ScrollEvent : ecs::EntityEvent {
  sp::Vec2 offset;
  sp::Vec2 max_offset;
  sp::Vec2 viewport;
  sp::Vec2 velocity;  // logical pixels per second
  sp::Vec2 delta;     // since the previous update
  ScrollPhase phase = ScrollPhase::Started;
};

// Pointer scroll events stop here and reach no enclosing scroll view.
struct ScrollBarrier {};

ECS_LABEL_ENUM(ScrollStateSync, Systems)

// ------------------------------------------------------------------- physics

// One axis of motion; t in seconds since it was installed.
class ScrollSimulation {
 public:
  virtual ~ScrollSimulation() = default;
  virtual float position(float t) const = 0;
  virtual float velocity(float t) const = 0;
  virtual bool is_done(float t) const = 0;
};

// Its debug names are the variant names.
enum class ScrollEdgeMode : uint8_t { Clamp = 0, Bounce = 1 };
const char* edge_mode_name(ScrollEdgeMode mode);

struct ScrollSimulationSlot {
  std::unique_ptr<ScrollSimulation> x;
  std::unique_ptr<ScrollSimulation> y;
  float elapsed = 0.0F;
};

struct ScrollPhysics {
  std::optional<ScrollSimulationSlot> simulation;
  sp::Vec2 overscroll;
  ScrollEdgeMode edge_mode = ScrollEdgeMode::Clamp;
  bool held = false;  // held by the pointer: counts as driven, never pulled back

  // Replaces any running slot. Callers outside the physics tick also ask
  // the `ScrollPhysics` wake (`request_physics_wake`).
  void install(std::unique_ptr<ScrollSimulation> x, std::unique_ptr<ScrollSimulation> y) {
    simulation.reset();
    simulation.emplace(ScrollSimulationSlot{std::move(x), std::move(y), 0.0F});
  }
  void clear_simulation() { simulation.reset(); }
};

// The spring-back: mass 0.5, stiffness 100, damping 15.55635 (ratio about
// 1.1), tolerances 1 px and 20 px/s.
std::unique_ptr<ScrollSimulation> spring_back(float position, float range);

void request_physics_wake(Pacer& pacer);

// ------------------------------------------------------------------- reveals

// Brings its entity into view inside every scroll container above it, once
// the entity is laid out. `easing` none: at once; else a tween of
// `duration` (at least 0.001 s) run by the container's `ScrollPhysics` (a
// container without it does not move). `align` (clamped to [0, 1]) places
// the target when `nearest` is false: 0 start, 0.5 centre, 1 end.
struct RevealPending {
  float duration = 0.0F;
  std::optional<Easing> easing;
  float align = 0.0F;
  bool nearest = true;
};

// What a keyboard focus change asks of its target.
inline constexpr RevealPending FOCUS_REVEAL{0.1F, Easing::EaseOutQuad, 0.0F, true};

// The reveal's motion: from + (to - from) * easing(clamp(t / duration)).
class ScrollTween final : public ScrollSimulation {
 public:
  ScrollTween(float from, float to, float duration, Easing easing)
      : from_(from), to_(to), duration_(duration), easing_(easing) {}
  float position(float t) const override;
  float velocity(float t) const override;
  bool is_done(float t) const override { return t >= duration_; }

 private:
  float from_, to_, duration_;
  Easing easing_;
};

// The scroll range of a node (see the file comment).
sp::Vec2 scroll_range(const sp::Node& style, const sp::ComputedNode& computed);

// ------------------------------------------------------------------- systems

void sync_scroll_states(
    ecs::Res<sp::Time<>> time, ecs::MessageReader<ScrollIntent> intents, ecs::Query<ecs::Mut<ScrollState>> states,
    ecs::Query<ecs::Mut<ScrollStateOwner>, const sp::Node&, ecs::Mut<sp::ScrollPosition>,
               ecs::Opt<const sp::ComputedNode&>, ecs::Opt<ecs::Mut<ScrollPhysics>>,
               ecs::Opt<const StickToBottom&>>
        nodes,
    ecs::ResMut<Pacer> pacer, ecs::Local<std::vector<ecs::Entity>> with_intent);

void emit_scroll_notifications(ecs::Res<sp::Time<>> time,
                               ecs::Query<ecs::Entity, ecs::Mut<ScrollNotify>, const ScrollPhysics&, const sp::Node&,
                                          const sp::ComputedNode&, const sp::ScrollPosition&>
                                   nodes,
                               ecs::Commands commands, ecs::ResMut<Pacer> pacer);

void scroll_physics_tick(
    ecs::Res<sp::Time<>> time,
    ecs::Query<ecs::Mut<ScrollPhysics>, const sp::Node&, const sp::ComputedNode&, ecs::Mut<sp::ScrollPosition>,
               ecs::Opt<const ecs::Children&>>
        nodes,
    ecs::Query<ecs::Mut<sp::UiTransform>, ecs::Has<scrollbar::ScrollbarState>> children,
    ecs::ResMut<Pacer> pacer);

void scroll_barrier(ecs::On<sp::Scroll> event, ecs::Query<ecs::Has<ScrollBarrier>> barriers);

void scroll_focus_into_view(ecs::Res<sp::InputFocus> focus, ecs::Commands commands);

// Exclusive: carries out every reveal whose target is laid out.
void apply_pending_reveals(ecs::World& world);

class ScrollPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  // Stops start-up without `GesturePlugin`, `CorePlugin` or the engine's
  // input-focus plugin, in that order.
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::scroll
