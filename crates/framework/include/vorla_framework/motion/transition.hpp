#pragma once
// Transitions: a subtree animates out (fade or shader effect), then is
// despawned or, with `keep`, restored.
//
// `StartTransition` on a root with a `Transition` starts one (a running
// transition is never restarted). With `ReduceMotion` or kind 0 the root
// completes at once. Otherwise the root gets `ActiveTransition` and
// `FocusSuppressed`, every entity of the subtree stops taking pointer input
// (its pickable setting is remembered in `TransitionPicking`), and every
// drawing entity gets a `TransitionVisual` and an opacity (fade) or a
// `ReactiveShaderEffect` (kind 2). `tick_transitions` eases the progress
// with smoothstep; at the end it raises `TransitionCompleted` and despawns
// the root with its descendants or restores the subtree: opacities, the
// remembered picking, the tab stops, and no effects left.
//
// Pacing: one request under `TransitionPacing` every 16,666,667 ns while a
// transition runs, and once more after the last one ended.

#include <optional>

#include "ecs/commands.hpp"
#include "ecs/event.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/motion/reduce_motion.hpp"
#include "vorla_framework/motion/transition_style.hpp"

namespace vorla_framework::motion {

namespace sp = ecs::std_plugins;
using reactive_render::plan::ReactiveShaderEffect;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

struct Transition {
  TransitionStyle look;
  bool keep = false;
};

struct ActiveTransition {
  TransitionStyle look;  // resolved: kind 1 or 2
  double started_at = 0;
  bool keep = false;
};

struct TransitionVisual {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  float base_opacity = 1;
};

// The pickable setting an entity had before its transition switched it off
// (none: it had no setting).
struct TransitionPicking {
  ecs::Entity owner = ecs::Entity::PLACEHOLDER;
  std::optional<sp::Pickable> previous;
};

// The root got a drawing surface only for the transition.
struct TransitionAuxiliaryHost {};

struct StartTransition : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

struct TransitionCompleted : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
};

// Pacer key.
struct TransitionPacing {};

inline constexpr uint64_t TRANSITION_INTERVAL_NS = 16'666'667;

// The effect seed of a root: SplitMix64's finaliser of its bits, low 32
// bits scaled into [0, 4096).
float transition_seed(ecs::Entity root);

// Observer of `StartTransition`; exclusive, since it walks the subtree.
void begin_transition(ecs::On<StartTransition> event, ecs::Commands commands);

// Exclusive, since a kept subtree is restored in place. Runs while a
// transition runs or its pacer request is still held
// (`transitions_pending`).
void tick_transitions(ecs::World& world);
bool transitions_pending(ecs::Query<ecs::Entity, ecs::With<ActiveTransition>> active, ecs::Option<ecs::Res<Pacer>> pacer);

}  // namespace vorla_framework::motion
