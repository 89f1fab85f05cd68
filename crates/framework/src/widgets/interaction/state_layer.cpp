/*
 * Tints a layer's background according to the interaction state of another entity, its target.
 * Each update resolves the state to a goal opacity, and a changed goal starts an animator run and
 * inserts `AnimatingStateLayer`. While that marker exists, the animation system blends the base
 * colour towards the tint and keeps the pacer waking the loop. The plugin registers these systems
 * together with the ripples.
 */
#include "vorla_framework/widgets/interaction/state_layer.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/widgets/interaction/ripple.hpp"

namespace vorla_framework::widgets::interaction {

// Blends each channel, alpha included, and does not clamp `t`: alpha 0 towards 1 at 0.08 gives
// 0.08.
sp::Color mix_color(sp::Color a, sp::Color b, float t) {
  auto lerp = [t](float x, float y) { return x + (y - x) * t; };
  return sp::Color{lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

void resolve_state_layer_targets(
    ecs::Query<const StateLayer&, ecs::Mut<StateLayerTarget>> layers,
    ecs::Query<const sp::Hovered&, ecs::Has<sp::Pressed>, ecs::Has<sp::InteractionDisabled>> targets,
    ecs::Option<ecs::Res<sp::InputFocus>> focus, ecs::Option<ecs::Res<sp::InputFocusVisible>> focus_visible,
    ecs::Res<theme::Theme> theme) {
  std::optional<ecs::Entity> focused;
  // Focus counts only while it is marked visible; otherwise `focused` stays empty and equals no
  // target.
  if (focus && (*focus)->focus && focus_visible && (*focus_visible)->visible) focused = (*focus)->focus;
  for (auto [layer, goal] : layers) {
    auto t = targets.get(layer.target);
    if (!t) continue;
    auto [hovered, pressed, disabled] = *t;
    float g = 0.0F;
    // The first matching state wins: disabled, pressed, focused, then hovered. A control both
    // pressed and hovered gets the pressed opacity alone; the values do not add up.
    if (disabled) {
      g = 0.0F;
    } else if (pressed) {
      g = theme->pressed_opacity;
    } else if (focused == layer.target) {
      g = theme->focus_opacity;
    } else if (hovered.hovered) {
      g = theme->hover_opacity;
    }
    // An unconditional write would mark each goal changed in every update and defeat the `Changed`
    // filter in `retarget_state_layers`.
    goal.set_if_neq(StateLayerTarget{g});
  }
}

void retarget_state_layers(
    ecs::Query<ecs::Entity, const StateLayerTarget&, ecs::Mut<Animator>, ecs::Changed<StateLayerTarget>> layers,
    ecs::Res<theme::Theme> theme, ecs::Option<ecs::Res<sp::Time<>>> time, ecs::Commands commands) {
  const double now = time ? (*time)->elapsed_secs_f64() : 0.0;
  for (auto [e, goal, anim] : layers) {
    if (goal.value == anim.get().to) continue;
    const float current = anim.get().value_at(now);
    // The direction is judged from the value shown now, not the old goal: turning back at 0.05 on
    // the way to 0.08 is a fall towards 0.
    anim->duration = current < goal.value ? theme->state_rise_duration : theme->state_fall_duration;
    anim->start_run(now, goal.value);
    commands.entity(e).insert(AnimatingStateLayer{});
  }
}

void animate_state_layers(
    ecs::Query<ecs::Entity, const StateLayer&, ecs::Mut<Animator>, ecs::Mut<sp::BackgroundColor>,
               ecs::With<AnimatingStateLayer>>
        layers,
    ecs::Res<sp::Time<>> time, ecs::ResMut<Pacer> pacer, ecs::Commands commands) {
  const double now = time->elapsed_secs_f64();
  bool moving = false;
  for (auto [e, layer, anim, background] : layers) {
    const float v = anim.get().value_at(now);
    background.set_if_neq(sp::BackgroundColor{mix_color(layer.base, layer.tint, v)});
    if (anim.get().moving_at(now)) {
      moving = true;
      continue;
    }
    // The final colour is already written, so the animator is parked at its goal.
    anim->running = 0;
    anim->from = anim.get().to;
    commands.entity(e).remove<AnimatingStateLayer>();
  }
  if (moving) {
    pacer->set<AnimatingStateLayer>(event_loop_bridge::config::WaitDuration::from_nanos(FRAME_INTERVAL_NS), false);
  } else if (pacer.get().contains<AnimatingStateLayer>()) {
    pacer->remove<AnimatingStateLayer>();
  }
}

void restyle_state_layer(ecs::World& world, ecs::Entity layer, sp::Color tint, double now) {
  ecs::Mut<StateLayer> sl = world.get_mut<StateLayer>(layer);
  if (!sl) return;
  sl->tint = tint;
  const Animator* anim = world.get<Animator>(layer);
  // The background is rewritten at once because a resting layer has no marker, and
  // `animate_state_layers` would not repaint it with the new tint.
  const float v = anim != nullptr ? anim->value_at(now) : 0.0F;
  world.insert(layer, sp::BackgroundColor{mix_color(sl.get().base, tint, v)});
}

void InteractionPlugin::build(ecs::App& app) {
  // Both animation systems take the pacer as a required resource.
  app.init_resource<Pacer>();
  // Chained so that a new goal starts its run in the same update.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&resolve_state_layer_targets>(), ecs::system<&retarget_state_layers>()));
  app.add_systems(ecs::Update,
                  ecs::system<&animate_state_layers>().run_if<&ecs::any_with_component<AnimatingStateLayer>>());
  add_ripples(app);
}

void InteractionPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("InteractionPlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::interaction
