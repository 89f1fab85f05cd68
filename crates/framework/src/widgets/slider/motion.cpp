/*
 * Animates sliders in two steps. The first derives targets from value, pointer, hover and focus,
 * stores them in SliderMotion and marks the slider as animating; the second moves marked sliders
 * toward those targets, draws thumb and halo, and removes the marker once they rest. Both share
 * one pacer entry that asks for frames while a slider moves, so idle sliders cost no wake-ups.
 */
#include <algorithm>
#include <cmath>

#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/slider/view.hpp"

namespace vorla_framework::widgets::slider {
namespace {

using event_loop_bridge::config::WaitDuration;

// One sixtieth of a second in nanoseconds, the wake-up interval requested while a slider moves.
constexpr uint64_t FRAME_NS = 16'666'667;
constexpr float GROWN_SCALE = 1.12F;
constexpr float STRETCH_LIMIT = 0.15F;
// Smallest time step used for the speed, so two updates at nearly the same time cannot divide by
// zero or give a huge stretch.
constexpr double MIN_STEP = 1.0 / 240.0;

// Marks the pacer changed only when the wake-up it holds differs: a drag
// asks again every step.
void request_frames(ecs::ResMut<Pacer>& pacer) {
  const WaitDuration interval = WaitDuration::from_nanos(FRAME_NS);
  const auto* wake = pacer.get().get<AnimatingSlider>();
  if (!wake || wake->interval.secs != interval.secs || wake->interval.nanos != interval.nanos) {
    pacer->set<AnimatingSlider>(interval);
  }
}

// A run started at 10.0 with a duration of 0.2 is moving at 10.1 and done by 10.3. A start later
// than now counts as no time elapsed.
bool still_moving(const Animator& a, double now) {
  return a.running != 0 && static_cast<double>(a.duration) > std::max(now - a.start, 0.0);
}

// Ends a run at its target: running is cleared, and from equals to, so no distance is left to
// cover.
void settle(Animator& a) {
  a.running = 0;
  a.from = a.to;
}

}  // namespace

// Works out where each slider should be heading and writes only when a target differs. It starts
// no run itself: animate_sliders does that when it sees that a channel's target has changed.
void retarget_slider_motion(
    ecs::Query<ecs::Entity, const SliderState&, const SliderConfig&, const SliderPointer&,
               ecs::Opt<const world::interaction::InteractionState&>, ecs::Mut<SliderMotion>,
               ecs::Has<sp::InteractionDisabled>, ecs::Has<AnimatingSlider>, ecs::With<SliderControl>>
        sliders,
    ecs::Res<sp::InputFocus> focus, ecs::Option<ecs::Res<sp::InputFocusVisible>> visible,
    ecs::Option<ecs::Res<motion::ReduceMotion>> reduce, ecs::Res<theme::Theme> theme, ecs::Commands commands,
    ecs::ResMut<Pacer> pacer) {
  const theme::Theme& t = *theme;
  const bool focus_visible = visible && (*visible)->visible;
  const bool reduced = reduce && (*reduce)->value;
  bool any = false;
  sliders.for_each([&](ecs::Entity entity, const SliderState& state, const SliderConfig& config,
                       const SliderPointer& press, const auto& interaction, ecs::Mut<SliderMotion> motion,
                       bool disabled, bool animating) {
    const bool focused = focus_visible && focus->get() == entity;
    const bool hovered = interaction && interaction->hovered;
    const bool pressed = interaction && interaction->pressed;
    // Focus takes precedence over hover when both apply, and it counts only while focus is set to
    // be visible.
    const float resting_layer = focused ? t.focus_opacity : hovered ? t.hover_opacity : 0.0F;
    bool emphasis = false;
    float layer = resting_layer;
    // A disabled slider keeps its resting layer, but its emphasis target is 0. The halo's opacity
    // is the product of the two, so it still fades out.
    if (disabled) {
      emphasis = false;
    } else if (pressed || press.horizontal) {
      emphasis = true;
      layer = t.pressed_opacity;
    } else {
      emphasis = hovered || focused;
    }
    // The thumb grows only once the press has actually moved, and not at all under reduced motion.
    const float scale = config.thumb_grows && press.moved && !reduced ? GROWN_SCALE : 1.0F;
    // The fill target is a length, not a fraction: a quarter of the range on a slider 200 wide
    // gives 50.
    const float fill = slider_fraction(config, state.value) * config.width;
    const float emphasis_target = emphasis ? 1.0F : 0.0F;
    const float focus_target = focused && !disabled ? 1.0F : 0.0F;

    // Compared through read access first; taking the mutable reference earlier would mark every
    // slider as changed on every pass.
    const SliderMotion& seen = motion.get();
    const bool changed = seen.layer_target != layer || seen.scale_target != scale || seen.fill_target != fill ||
                         seen.emphasis_target != emphasis_target || seen.focus_target != focus_target;
    if (!changed) return;
    SliderMotion& m = motion.get_mut();
    m.layer_target = layer;
    m.scale_target = scale;
    m.fill_target = fill;
    // The duration is chosen only when the target flips, so rising and falling can differ and a
    // run under way keeps its own timing.
    if (m.emphasis_target != emphasis_target) {
      m.emphasis_target = emphasis_target;
      m.emphasis.duration = emphasis ? t.state_rise_duration : t.state_fall_duration;
    }
    if (m.focus_target != focus_target) {
      m.focus_target = focus_target;
      m.focus.duration = t.focus_ring_duration;
    }
    // A drag retargets the fill every step: the marker is inserted once.
    if (!animating) commands.entity(entity).insert(AnimatingSlider{});
    any = true;
  });
  if (any) request_frames(pacer);
}

// Advances the marked sliders by one step. Starting runs comes before reading values, and reading
// comes before the check for movement, which decides whether the slider stays marked.
void animate_sliders(ecs::Res<sp::Time<>> time, ecs::Res<theme::Theme> theme,
                     ecs::Query<ecs::Entity, const SliderConfig&, const SliderParts&, ecs::Mut<SliderMotion>,
                                ecs::With<AnimatingSlider>, ecs::With<SliderControl>>
                         sliders,
                     SliderPartViews parts, ecs::Commands commands, ecs::ResMut<Pacer> pacer) {
  const double now = time->elapsed_secs_f64();
  const theme::Theme& t = *theme;
  bool any = false;
  sliders.for_each([&](ecs::Entity entity, const SliderConfig& config, const SliderParts& slider_parts,
                       ecs::Mut<SliderMotion> motion) {
    SliderMotion& m = motion.get_mut();
    const std::pair<Animator*, float> channels[] = {
        {&m.scale, m.scale_target}, {&m.fill, m.fill_target}, {&m.emphasis, m.emphasis_target},
        {&m.focus, m.focus_target}};
    for (const auto& [channel, target] : channels) {
      // A new run starts only when the target differs from the one already pursued; restarting on
      // every step would keep the animation from finishing.
      if (channel->to != target) channel->start_run(now, target);
    }
    const float s = m.scale.value_at(now);
    const float l = m.fill.value_at(now);
    const float e = std::clamp(m.emphasis.value_at(now), 0.0F, 1.0F);
    const float g = std::clamp(m.focus.value_at(now), 0.0F, 1.0F);

    const bool moving = still_moving(m.scale, now) || still_moving(m.fill, now) || still_moving(m.emphasis, now) ||
                        still_moving(m.focus, now);
    // The last step of a run draws the thumb at rest: a stretch measured on
    // it would stay on screen once the slider stops updating.
    float c = 1.0F;
    // A last_time of 0 means there is no earlier step to measure a speed from.
    if (m.last_time != 0.0 && moving) {
      const double dt = std::max(now - m.last_time, MIN_STEP);
      // The stretch follows the speed of the fill. Moving 10 units in 1/60 s gives 600 * 1.5e-4 =
      // 0.09, so c is 1.09; moving 20 would give 0.18 and is capped at 0.15.
      c = 1.0F + std::min(static_cast<float>(std::fabs(l - m.last_fill) / dt * 1.5e-4), STRETCH_LIMIT);
    }
    m.last_fill = l;
    m.last_time = now;

    if (auto thumb = parts.get(slider_parts.thumb)) {
      auto& [transform, surface] = *thumb;
      if (transform) {
        // The thumb widens by c and flattens by its square root: at c = 1.15 and s = 1 it is 1.15
        // wide and about 0.93 high.
        const sp::Vec3 scale{s * c, s / std::sqrt(c), 1.0F};
        if (!(transform->get().scale == scale)) transform->get_mut().scale = scale;
      }
      if (surface) {
        // Without a focus glow in the theme the list stays empty, which also clears shadows left
        // from before.
        std::vector<reactive_render::surface::ReactiveShadow> shadows;
        if (t.focus_glow) {
          const sp::Color tc = config.thumb_color;
          shadows = interaction::focus_glow_layers(*t.focus_glow, theme::ThemeColor::linear(tc.r, tc.g, tc.b, tc.a), g);
        }
        if (!(surface->get().shadows == shadows)) surface->get_mut().shadows = std::move(shadows);
      }
    }
    if (auto halo = parts.get(slider_parts.halo)) {
      auto& [transform, surface] = *halo;
      if (transform) {
        // With a thumb radius the halo grows from nothing with the emphasis; without one it keeps
        // full size and only its opacity changes.
        const sp::Vec3 scale = config.thumb_radius > 0.0F ? sp::Vec3{e, e, e} : sp::Vec3{1.0F, 1.0F, 1.0F};
        if (!(transform->get().scale == scale)) transform->get_mut().scale = scale;
      }
      if (surface) {
        sp::Color tint = config.fill_color;
        // The layer opacity itself is not animated, only the emphasis is: halfway through, a layer
        // of 0.12 shows as 0.06.
        tint.a = e * m.layer_target;
        set_solid_fill(*surface, tint);
      }
    }

    if (moving) {
      any = true;
      return;
    }
    // Reached only when no channel is moving. The marker is removed here, so the slider is skipped
    // until a new target marks it again.
    settle(m.scale);
    settle(m.fill);
    settle(m.emphasis);
    settle(m.focus);
    commands.entity(entity).remove<AnimatingSlider>();
  });
  if (any) {
    request_frames(pacer);
  } else if (pacer.get().contains<AnimatingSlider>()) {
    pacer->remove<AnimatingSlider>();
  }
}

}  // namespace vorla_framework::widgets::slider
