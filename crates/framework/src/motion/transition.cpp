/*
 * Runs a timed exit of an entity subtree, by fading its opacity or by driving a shader effect's
 * progress. StartTransition queues begin, which marks the root with ActiveTransition, turns
 * picking off in its subtree and tags drawing entities with TransitionVisual. tick_transitions
 * then recomputes the eased progress from the start time on each run and writes it to the entities
 * tagged with that root. At the end it triggers TransitionCompleted and either despawns the root
 * or, with keep, restores the saved state. A pacing entry keeps updates coming while this goes on.
 */
#include "vorla_framework/motion/transition.hpp"

#include <algorithm>
#include <vector>

#include "ecs/relationship.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/system_state.hpp"
#include "event_loop_bridge/pacing.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::motion {
namespace {

using reactive_render::surface::ReactiveSurface;
using event_loop_bridge::config::WaitDuration;

bool draws(const ecs::World& w, ecs::Entity e) {
  return w.has<ReactiveSurface>(e) || w.has<world::text::Text3dStyle>(e) || w.has<sp::Mesh3d>(e);
}

float opacity_of(const ecs::World& w, ecs::Entity e) {
  const sp::UiOpacity* o = w.get<sp::UiOpacity>(e);
  return o != nullptr ? o->value : 1.0F;
}

void complete(ecs::World& w, ecs::Entity root) {
  TransitionCompleted done;
  done.target = root;
  done.entity = root;
  w.trigger(done);
}

ReactiveShaderEffect effect_from(const TransitionStyle& look, float seed, uint8_t second_flag) {
  ReactiveShaderEffect fx = look.effect;
  ReactiveShaderEffect::Effect e = fx.effect.value_or(ReactiveShaderEffect::Effect{});
  e.progress = 0;
  e.seed = seed;
  e.variant = second_flag;
  fx.effect = e;
  return fx;
}

uint8_t first_flag(const TransitionStyle& look) { return look.effect.effect ? look.effect.effect->flag : 0; }
uint8_t second_flag(const TransitionStyle& look) { return look.effect.effect ? look.effect.effect->variant : 0; }

bool has_particle_passes(const TransitionStyle& look) {
  return look.effect.effect && look.effect.effect->program != nullptr && !look.effect.effect->program->passes.empty();
}

void pace(ecs::World& w) {
  event_loop_bridge::config::set_pacing<TransitionPacing>(w, WaitDuration::from_nanos(TRANSITION_INTERVAL_NS));
}

void begin(ecs::World& w, ecs::Entity root) {
  const Transition* transition = w.get<Transition>(root);
  // A second start during a running transition is ignored, so neither the start time nor the saved
  // opacities are overwritten.
  if (transition == nullptr || w.has<ActiveTransition>(root)) return;
  TransitionStyle look = transition->look;
  const bool keep = transition->keep;
  // Kind -1 defers to the theme; with no theme it stays -1 and the transition completes at once
  // below.
  if (look.kind == -1) {
    if (const auto* theme = w.get_resource<widgets::theme::Theme>()) look = theme->default_transition;
  }
  const ReduceMotion* reduce = w.get_resource<ReduceMotion>();
  // Kinds other than fade and shader effect have nothing to animate.
  if ((reduce != nullptr && reduce->value) || (look.kind != 1 && look.kind != 2)) {
    complete(w, root);
    // A handler of the completion event may already have despawned the root.
    if (!keep && w.contains(root)) w.despawn(root);
    return;
  }
  const auto* time = w.get_resource<sp::Time<>>();
  const double now = time != nullptr ? time->elapsed_secs_f64() : 0.0;
  w.insert(root, ActiveTransition{look, now, keep}, focus::FocusSuppressed{});

  const float seed = transition_seed(root);
  // A root that draws nothing has no surface to carry the particle passes, so it gets a fully
  // transparent one. The auxiliary mark makes the walk below leave this effect alone and lets
  // restore remove the surface again.
  if (look.kind == 2 && has_particle_passes(look) && w.has<world::ui_layout::Dimension>(root) && !draws(w, root)) {
    ReactiveSurface surface;
    surface.fills = {reactive_render::surface::paint::Solid{{0, 0, 0, 0}}};
    ReactiveShaderEffect fx = effect_from(look, seed, 1);
    fx.effect->flag = 1;
    w.insert(root, std::move(surface), std::move(fx), TransitionVisual{root, opacity_of(w, root)},
             TransitionAuxiliaryHost{});
  }

  std::vector<ecs::Entity> stack{root};
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    if (!w.contains(e)) continue;
    // Remember the setting once: an auxiliary or repeated visit keeps the
    // first one.
    if (!w.has<TransitionPicking>(e)) {
      std::optional<sp::Pickable> previous;
      if (const sp::Pickable* p = w.get<sp::Pickable>(e)) previous = *p;
      w.insert(e, TransitionPicking{root, previous});
    }
    // Set after the earlier value is saved; the other order would save this override.
    w.insert(e, sp::Pickable{false, false});
    if (draws(w, e) && !w.has<TransitionAuxiliaryHost>(e)) {
      const float base = opacity_of(w, e);
      w.insert(e, TransitionVisual{root, base});
      if (look.kind == 2) {
        // Entities of the subtree share the root's seed, but the style's variant goes to the root
        // alone; the others get 0.
        ReactiveShaderEffect fx = effect_from(look, seed, e == root ? second_flag(look) : 0);
        fx.effect->flag = first_flag(look);
        w.insert(e, std::move(fx));
      } else {
        // Adds the component where it is absent, since the tick fades just those entities that
        // have one.
        w.insert(e, sp::UiOpacity{base});
      }
    }
    if (const ecs::Children* children = w.get<ecs::Children>(e)) {
      for (ecs::Entity c : *children) stack.push_back(c);
    }
  }
  pace(w);
}

// Puts the subtree of `root` back as it was before its transition.
void restore(ecs::World& w, ecs::Entity root) {
  // Matches are collected first, because the inserts and removals below change the components
  // these queries iterate over.
  std::vector<std::pair<ecs::Entity, TransitionVisual>> visuals;
  std::vector<std::pair<ecs::Entity, TransitionPicking>> picks;
  {
    ecs::SystemState<ecs::Query<ecs::Entity, const TransitionVisual&>, ecs::Query<ecs::Entity, const TransitionPicking&>>
        state(w);
    auto [vq, pq] = state.get(w);
    for (auto [e, v] : vq) {
      if (v.owner == root) visuals.emplace_back(e, v);
    }
    for (auto [e, p] : pq) {
      if (p.owner == root) picks.emplace_back(e, p);
    }
  }
  for (const auto& [e, v] : visuals) {
    w.insert(e, sp::UiOpacity{v.base_opacity});
    w.remove<TransitionVisual, ReactiveShaderEffect>(e);
  }
  for (const auto& [e, p] : picks) {
    if (p.previous) {
      w.insert(e, *p.previous);
    } else {
      w.remove<sp::Pickable>(e);
    }
    w.remove<TransitionPicking>(e);
  }
  w.remove<ActiveTransition>(root);
  // Gives the saved tab stops back and drops the suppression.
  focus::set_subtree_focusable(w, root, true);
  if (w.has<TransitionAuxiliaryHost>(root)) w.remove<ReactiveSurface, TransitionAuxiliaryHost>(root);
}

}  // namespace

// Same entity, same seed: the entity bits go through the splitmix64 finalizer, so that
// neighbouring ids give unrelated values, and the low 32 bits are scaled to the range 0 to 4096.
// Low bits of 0x80000000 give 0.5 * 4096 = 2048.
float transition_seed(ecs::Entity root) {
  uint64_t z = root.bits();
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const auto low = static_cast<uint32_t>(z);
  return static_cast<float>(low) * 0x1p-32F * 4096.0F;
}

void begin_transition(ecs::On<StartTransition> event, ecs::Commands commands) {
  const ecs::Entity root = event->entity;
  commands.queue([root](ecs::World& w) { begin(w, root); });
}

// The leftover pacing entry also counts, which gives the tick one more run after the last
// transition to clear it.
bool transitions_pending(ecs::Query<ecs::Entity, ecs::With<ActiveTransition>> active, ecs::Option<ecs::Res<Pacer>> pacer) {
  return !active.is_empty() || (pacer && (*pacer)->contains<TransitionPacing>());
}

void tick_transitions(ecs::World& w) {
  const auto* time = w.get_resource<sp::Time<>>();
  const double now = time != nullptr ? time->elapsed_secs_f64() : 0.0;
  std::vector<std::pair<ecs::Entity, ActiveTransition>> active;
  {
    ecs::SystemState<ecs::Query<ecs::Entity, const ActiveTransition&>> state(w);
    auto [q] = state.get(w);
    for (auto [e, a] : q) active.emplace_back(e, a);
  }
  for (const auto& [root, a] : active) {
    // The floor of 0.01 s avoids a division by zero; a start time later than now clamps to 0.
    const float p =
        std::clamp(static_cast<float>(now - a.started_at) / std::max(a.look.duration, 0.01F), 0.0F, 1.0F);
    // Smoothstep: p = 0.25 gives 2.5 * 0.0625 = 0.15625, so a base opacity of 0.8 is drawn at
    // 0.675.
    const float eased = (3.0F - 2.0F * p) * p * p;
    {
      ecs::SystemState<ecs::Query<const TransitionVisual&, ecs::Opt<ecs::Mut<sp::UiOpacity>>,
                                  ecs::Opt<ecs::Mut<ReactiveShaderEffect>>>>
          state(w);
      auto [q] = state.get(w);
      for (auto [v, opacity, fx] : q) {
        if (v.owner != root) continue;
        if (opacity) opacity->set_if_neq(sp::UiOpacity{v.base_opacity * (1.0F - eased)});
        if (fx && fx->get().effect && fx->get().effect->progress != eased) (*fx)->effect->progress = eased;
      }
    }
    if (p < 1.0F) continue;
    complete(w, root);
    if (!w.contains(root)) continue;
    if (a.keep) {
      restore(w, root);
    } else {
      w.despawn(root);
    }
  }
  // Tests the list taken at the start, so the run that ends the last transition still paces and
  // the next one clears.
  if (!active.empty()) {
    pace(w);
  } else {
    event_loop_bridge::config::clear_pacing<TransitionPacing>(w);
  }
}

}  // namespace vorla_framework::motion
