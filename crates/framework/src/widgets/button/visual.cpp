/*
 * Turns the state of a button into its colours, images and shadows. Observers and systems queue
 * RefreshButton, which compares the wanted disabled and focus targets with those held in
 * ButtonMotion, starts the channels that differ and marks the entity with AnimatingButton.
 * animate_buttons samples the channels of marked buttons, paints from ButtonVisual and takes the
 * marker off at rest. Toggles go another way: ProjectTogglePaint writes the checked or unchecked
 * paint both to the live components and into ButtonVisual, so later animation passes keep it.
 */
#include "vorla_framework/widgets/button/visual.hpp"

#include <algorithm>

#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/interaction/ripple.hpp"
#include "vorla_framework/widgets/interaction/state_layer.hpp"

namespace vorla_framework::widgets::button {

namespace {

using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;
// Wait asked of the pacer while a channel moves, about 60 wake-ups a second.
constexpr uint64_t BUTTON_FRAME_NS = 16'666'667;

// Falls back to 0.0 without a clock, as animate_buttons does, so runs start and are sampled on the
// same time base.
double clock_now(ecs::World& world) {
  const auto* time = world.get_resource<sp::Time<>>();
  return time != nullptr ? time->elapsed_secs_f64() : 0.0;
}

// Stores a new target and restarts the channel toward it unless it already
// runs there. Returns whether the target changed.
bool retarget(animation::Animator& channel, float& stored, float target, double now) {
  if (stored == target) return false;
  stored = target;
  if (!(channel.running == 1 && channel.to == target)) channel.start_run(now, target);
  return true;
}

// Clears the run and puts both ends on the target, so the `to` checks in animate_buttons find
// nothing left to correct.
void settle(animation::Animator& channel, float target) {
  channel.running = 0;
  channel.from = target;
  channel.to = target;
}

// Only Srgb is told apart; a colour in any other space goes through the linear constructor with
// its components unconverted.
theme::ThemeColor theme_color(sp::Color c) {
  return c.space == sp::ColorSpace::Srgb ? theme::ThemeColor::srgb(c.r, c.g, c.b, c.a)
                                         : theme::ThemeColor::linear(c.r, c.g, c.b, c.a);
}

// Compares through read access first, so an equal colour never takes the mutable path. An entity
// without TextColor is left as it is, not given one.
void set_text_color(ecs::World& world, std::optional<ecs::Entity> entity, sp::Color color) {
  if (!entity) return;
  const sp::TextColor* held = world.get<sp::TextColor>(*entity);
  if (held == nullptr || held->color == color) return;
  world.get_mut<sp::TextColor>(*entity)->color = color;
}

// RefreshButton needs the whole world, so it is queued. It reads the disabled and loading markers
// itself, which is why the four refresh observers need not say what changed.
void refresh_on_disabled(ecs::On<ecs::Insert, sp::InteractionDisabled> event, ecs::Commands commands) {
  commands.queue(RefreshButton{event.entity()}, "refresh button");
}
void refresh_on_enabled(ecs::On<ecs::Remove, sp::InteractionDisabled> event, ecs::Commands commands) {
  commands.queue(RefreshButton{event.entity()}, "refresh button");
}
void refresh_on_loading(ecs::On<ecs::Insert, ButtonLoading> event, ecs::Commands commands) {
  commands.queue(RefreshButton{event.entity()}, "refresh button");
}
void refresh_on_loaded(ecs::On<ecs::Remove, ButtonLoading> event, ecs::Commands commands) {
  commands.queue(RefreshButton{event.entity()}, "refresh button");
}
// Checked may sit on entities that are not toggles, hence the filter. The command carries the new
// state as a flag and does not look up Checked again.
void paint_checked(ecs::On<ecs::Insert, sp::Checked> event, ecs::Query<ecs::Entity, ecs::With<ToggleVisual>> toggles,
                   ecs::Commands commands) {
  if (toggles.contains(event.entity())) commands.queue(ProjectTogglePaint{event.entity(), true}, "toggle paint");
}
void paint_unchecked(ecs::On<ecs::Remove, sp::Checked> event,
                     ecs::Query<ecs::Entity, ecs::With<ToggleVisual>> toggles, ecs::Commands commands) {
  if (toggles.contains(event.entity())) commands.queue(ProjectTogglePaint{event.entity(), false}, "toggle paint");
}

}  // namespace

void RefreshButton::operator()(ecs::World& world) const {
  if (!world.has<ButtonVisual>(entity) || !world.has<ButtonMotion>(entity)) return;
  const bool disabled = world.has<sp::InteractionDisabled>(entity);
  const bool loading = world.has<ButtonLoading>(entity);
  const auto* focus = world.get_resource<sp::InputFocus>();
  const auto* visible = world.get_resource<sp::InputFocusVisible>();
  // Both focus resources must exist and agree; if either is absent the button counts as unfocused.
  const bool focus_shown = focus != nullptr && focus->focus == entity && visible != nullptr && visible->visible;
  const float disabled_target = disabled ? 1.0F : 0.0F;
  // Loading hides the focus glow but does not raise the disabled target: a focused, loading button
  // gets disabled 0 and focus 0, a disabled one gets 1 and 0.
  const float focus_target = focus_shown && !disabled && !loading ? 1.0F : 0.0F;
  const double now = clock_now(world);
  const ButtonMotion& held = *world.get<ButtonMotion>(entity);
  // Commands arrive for buttons whose state is unchanged, so this check keeps them from taking
  // mutable access or gaining the marker.
  if (held.disabled_target == disabled_target && held.focus_target == focus_target) return;
  ecs::Mut<ButtonMotion> motion = world.get_mut<ButtonMotion>(entity);
  retarget(motion->disabled, motion->disabled_target, disabled_target, now);
  retarget(motion->focus, motion->focus_target, focus_target, now);
  world.insert(entity, AnimatingButton{});
}

void ProjectTogglePaint::operator()(ecs::World& world) const {
  const ToggleVisual* toggle = world.get<ToggleVisual>(entity);
  if (toggle == nullptr) return;
  // Held by value, so nothing below reads through `toggle` once the world has been modified.
  const TogglePaint paint = checked ? toggle->checked : toggle->unchecked;
  if (const sp::BackgroundColor* bg = world.get<sp::BackgroundColor>(entity); bg != nullptr) {
    if (bg->color != paint.container) world.insert(entity, sp::BackgroundColor{paint.container});
  } else {
    world.insert(entity, sp::BackgroundColor{paint.container});
  }
  if (const ButtonVisual* visual = world.get<ButtonVisual>(entity)) {
    // The animation repaints from the visual, so the paint goes there too.
    const std::optional<ecs::Entity> label = visual->label;
    if (visual->base_color != paint.container || visual->text_color != paint.content) {
      ecs::Mut<ButtonVisual> v = world.get_mut<ButtonVisual>(entity);
      v->base_color = paint.container;
      v->text_color = paint.content;
    }
    // Only the label is recoloured directly; second_text and the tinted image pick up text_color
    // when animate_buttons next paints this button.
    set_text_color(world, label, paint.content);
  }
  if (world.has<interaction::StateLayer>(entity)) {
    interaction::restyle_state_layer(world, entity, paint.state_layer_tint, clock_now(world));
  }
  interaction::mirror_ripple_color(world, entity, paint.ripple);
}

// The command runs after it was queued, and the entity may have been despawned in between.
void ProjectButtonShadows::operator()(ecs::World& world) const {
  if (!world.contains(entity)) return;
  interaction::set_base_shadows(world, entity, shadows, shadow_opacity);
  interaction::set_focus_glow_shadows(world, entity, glow, default_color, glow_intensity);
}

// Returns a reference into `images`, so the result must not outlive it. Pressed falls back to
// hovered and then to rest, while Disabled falls straight back to rest: with only `hovered` set,
// Pressed yields the hovered image and Disabled the rest image.
const sp::Handle<sp::Image>& button_image(const ButtonImages& images, ButtonImageState state) {
  switch (state) {
    case ButtonImageState::Pressed:
      if (images.pressed) return *images.pressed;
      if (images.hovered) return *images.hovered;
      return images.rest;
    case ButtonImageState::Hovered:
      return images.hovered ? *images.hovered : images.rest;
    case ButtonImageState::Disabled:
      return images.disabled ? *images.disabled : images.rest;
    case ButtonImageState::Rest:
      break;
  }
  return images.rest;
}

// Focus is held in resources, not on the buttons, so every button is rechecked; this covers the
// one that lost focus as well as the one that gained it.
void project_button_focus(ecs::Query<ecs::Entity, ecs::With<ButtonVisual>> buttons, ecs::Commands commands) {
  for (ecs::Entity e : buttons) commands.queue(RefreshButton{e}, "refresh button");
}

// Hover and press have no animated channel. The marker alone gets the button into animate_buttons,
// which picks the image again.
void project_button_pointer(ecs::Query<ecs::Entity, ecs::With<ButtonVisual>> buttons, ecs::Commands commands) {
  for (ecs::Entity e : buttons) commands.entity(e).insert(AnimatingButton{});
}

void animate_buttons(
    ecs::Query<ecs::Entity, ecs::Mut<ButtonMotion>, const ButtonVisual&, ecs::Opt<const sp::Hovered&>,
               ecs::Has<sp::Pressed>, ecs::With<AnimatingButton>>
        buttons,
    ecs::Query<ecs::Mut<sp::BackgroundColor>> backgrounds, ecs::Query<ecs::Mut<sp::UiBorderColor>> borders,
    ecs::Query<ecs::Mut<sp::TextColor>> texts, ecs::Query<ecs::Mut<sp::ImageNode>> images,
    ecs::Option<ecs::Res<sp::Time<>>> time, ecs::ResMut<Pacer> pacer, ecs::Commands commands) {
  const double now = time ? (*time)->elapsed_secs_f64() : 0.0;
  bool moving = false;
  for (auto [e, motion, visual, hovered, pressed] : buttons) {
    const float d = motion.get().disabled.value_at(now);
    const float f = motion.get().focus.value_at(now);
    // Shared weight of the disabled look: a disabled_blend of 0.6 halfway through the run (d =
    // 0.5) gives w = 0.3, so text keeps 70% of its alpha while background and border mix with
    // weight 0.3.
    const float w = visual.disabled_blend * d;
    if (visual.paint == ButtonPaint::Background) {
      const sp::Color bg = visual.transparent_background ? sp::Color{0, 0, 0, 0}
                                                         : interaction::mix_color(visual.base_color, visual.disabled_color, w);
      if (auto b = backgrounds.get(e)) (*b).set_if_neq(sp::BackgroundColor{bg});
    }
    sp::Color text = visual.text_color;
    text.a *= 1.0F - w;
    for (const std::optional<ecs::Entity>& part : {visual.label, visual.second_text}) {
      if (!part) continue;
      if (auto t = texts.get(*part)) (*t).set_if_neq(sp::TextColor{text});
    }
    if (visual.tint) {
      if (auto img = images.get(*visual.tint); img && (*img).get().color != text) (*img)->color = text;
    }
    if (visual.border || visual.border_from_base) {
      const sp::Color from = visual.border_from_base ? visual.base_color : visual.border_color;
      if (auto b = borders.get(e)) {
        (*b).set_if_neq(sp::UiBorderColor{interaction::mix_color(from, visual.disabled_color, w)});
      }
    }
    if (visual.images && visual.image) {
      // Images cannot be blended, so the disabled one takes over once d passes 0.5; at exactly 0.5
      // the pointer state still decides. Disabled beats pressed, and pressed beats hovered.
      const ButtonImageState state = d > 0.5F                     ? ButtonImageState::Disabled
                                     : pressed                    ? ButtonImageState::Pressed
                                     : hovered && hovered->hovered ? ButtonImageState::Hovered
                                                                  : ButtonImageState::Rest;
      const sp::Handle<sp::Image>& want = button_image(*visual.images, state);
      if (auto img = images.get(*visual.image); img && (*img).get().image.id() != want.id()) (*img)->image = want;
    }
    // Shadow opacity runs from 1 to the clamped disabled opacity: with 0.4 and d = 0.5 it is 1 +
    // 0.5 * (0.4 - 1) = 0.7. The focus value serves directly as glow intensity.
    ProjectButtonShadows shadows{e,
                                 visual.shadows,
                                 visual.glow,
                                 theme_color(visual.base_color),
                                 1.0F + d * (std::clamp(visual.disabled_shadow_opacity, 0.0F, 1.0F) - 1.0F),
                                 f};
    commands.queue(std::move(shadows), "project button shadows");
    const ButtonMotion& m = motion.get();
    // A button still in motion keeps its marker and skips the settling below.
    if (m.disabled.moving_at(now) || m.focus.moving_at(now)) {
      moving = true;
      continue;
    }
    if (m.disabled.running != 0 || m.focus.running != 0 || m.disabled.to != m.disabled_target ||
        m.focus.to != m.focus_target) {
      settle(motion->disabled, m.disabled_target);
      settle(motion->focus, m.focus_target);
    }
    commands.entity(e).remove<AnimatingButton>();
  }
  // One pacer entry serves all buttons, so a single moving one keeps it. It is dropped in the pass
  // that finds none moving, because the run condition may stop this system afterwards.
  if (moving) {
    pacer->set<AnimatingButton>(event_loop_bridge::config::WaitDuration::from_nanos(BUTTON_FRAME_NS), false);
  } else if (pacer.get().contains<AnimatingButton>()) {
    pacer->remove<AnimatingButton>();
  }
}

void add_button_visuals(ecs::App& app) {
  // animate_buttons takes the pacer as a required resource, so it has to exist before the first
  // run.
  app.init_resource<Pacer>();
  app.add_observer<&refresh_on_disabled>()
      .add_observer<&refresh_on_enabled>()
      .add_observer<&refresh_on_loading>()
      .add_observer<&refresh_on_loaded>()
      .add_observer<&paint_checked>()
      .add_observer<&paint_unchecked>();
  // The chain puts both projections ahead of animate_buttons, which only sees entities that carry
  // the marker.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&project_button_focus>(), ecs::system<&project_button_pointer>(),
                                          ecs::system<&animate_buttons>().run_if<
                                              &ecs::any_with_component<AnimatingButton>>()));
}

}  // namespace vorla_framework::widgets::button
