#pragma once
// State layers: a tinted node over a control whose opacity follows the
// control's hover, keyboard focus and press state.
//
// A widget that wants one spawns an entity with `StateLayer` (target, base
// colour at value 0, tint at value 1), `StateLayerTarget`, `Animator` and
// the engine's `BackgroundColor`; the systems take it from there:
//  - `resolve_state_layer_targets` picks the goal opacity, first match of
//    disabled (0), pressed, focused with visible focus, hovered, else 0; a
//    target without the picking layer's `Hovered` is ignored;
//  - `retarget_state_layers` starts an `Animator` run toward a changed goal
//    (rise duration when rising, fall duration when falling) and marks the
//    layer `AnimatingStateLayer`;
//  - `animate_state_layers` paints base mixed toward tint by the animator's
//    value, settles finished runs and keeps one pacer request under
//    `AnimatingStateLayer` (every 16,666,667 ns) only while a layer moves.
// Every write compares first.

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "vorla_framework/animation/animator.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"

namespace vorla_framework::widgets::interaction {

namespace sp = ecs::std_plugins;
using animation::Animator;
using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

struct StateLayer {
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  sp::Color base;
  sp::Color tint;
  friend constexpr bool operator==(const StateLayer&, const StateLayer&) = default;
};

struct StateLayerTarget {
  static constexpr bool tracks_column_changes = true;
  float value = 0;
  friend constexpr bool operator==(StateLayerTarget, StateLayerTarget) = default;
};

// Marker and pacer key: the layer's animator runs.
struct AnimatingStateLayer {};

inline constexpr uint64_t FRAME_INTERVAL_NS = 16'666'667;

// Linear mix of every component, alpha included.
sp::Color mix_color(sp::Color a, sp::Color b, float t);

void resolve_state_layer_targets(
    ecs::Query<const StateLayer&, ecs::Mut<StateLayerTarget>> layers,
    ecs::Query<const sp::Hovered&, ecs::Has<sp::Pressed>, ecs::Has<sp::InteractionDisabled>> targets,
    ecs::Option<ecs::Res<sp::InputFocus>> focus, ecs::Option<ecs::Res<sp::InputFocusVisible>> focus_visible,
    ecs::Res<theme::Theme> theme);

void retarget_state_layers(
    ecs::Query<ecs::Entity, const StateLayerTarget&, ecs::Mut<Animator>, ecs::Changed<StateLayerTarget>> layers,
    ecs::Res<theme::Theme> theme, ecs::Option<ecs::Res<sp::Time<>>> time, ecs::Commands commands);

void animate_state_layers(
    ecs::Query<ecs::Entity, const StateLayer&, ecs::Mut<Animator>, ecs::Mut<sp::BackgroundColor>,
               ecs::With<AnimatingStateLayer>>
        layers,
    ecs::Res<sp::Time<>> time, ecs::ResMut<Pacer> pacer, ecs::Commands commands);

// Replaces the layer's tint and repaints it at the animator's value at
// `now` (0 without an animator). Entities without `StateLayer` stay as
// they are.
void restyle_state_layer(ecs::World& world, ecs::Entity layer, sp::Color tint, double now);

// Registers the state-layer systems. Finish: "InteractionPlugin requires
// CorePlugin".
struct InteractionPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::interaction
