/*
 * Turns pointer and key input on a slider into value changes and events, and takes a disabled
 * slider out of focus and hover. A press picks a value from the hit point and records which
 * pointer holds the slider; drags by that pointer move the value on, and the first release, cancel
 * or drag end from it closes the record. Pointer changes are bracketed by a started and an ended
 * event, key changes are not. Drawing is left to present_sliders, which picks up changed state and
 * the SliderPaintDirty mark.
 */
#include "vorla_framework/widgets/slider/state.hpp"

#include <cmath>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/widgets/slider/view.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::widgets::slider {

namespace {

using world::interaction::InteractionState;

template <class E>
void raise(ecs::Commands& commands, ecs::Entity entity, float value) {
  E e;
  e.target = entity;
  e.entity = entity;
  e.value = value;
  commands.trigger(e);
}

// Closes the press held by this event's pointer; events of another pointer leave it alone.
// Release, cancel and drag end can arrive for one and the same press: the first clears the record,
// so the later ones find no pointer and the ended event is raised once.
template <class E>
void end_press(const ecs::On<E>& event, PressRecords& sliders, ecs::Commands& commands) {
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item) return;
  auto& [state, press_mut] = *item;
  SliderPointer& press = *press_mut;
  if (!press.pointer || *press.pointer != event->pointer) return;
  // Read before the reset below wipes it. A press that left the value alone ends without an event.
  const bool changing = press.changing;
  press = SliderPointer{};
  if (changing) raise<SliderChangeEnded>(commands, entity, state.value);
}

cursor::HoverCursor pointing_hand() { return cursor::HoverCursor{sp::CursorIcon{sp::SystemCursorIcon::Pointer}}; }

}  // namespace

// A range with min equal to max passes here; NaN or infinite ends do not.
void SliderConfig::check_range() const {
  if (!(std::isfinite(min) && std::isfinite(max) && min <= max)) {
    base::fatal(fmt::format("slider range must be finite and ordered: min {} max {}", min, max));
  }
}

float SliderConfig::snap(float raw) const {
  check_range();
  float v = raw;
  // Steps are counted from min, not from zero, and rounding can overshoot max, so the clamp comes
  // after it. With min 0, max 10 and step 4, a raw 10 rounds from 2.5 to 3 steps, which is 12, and
  // is cut to 10; with step 3 it lands on 9, so max itself need not be reachable.
  if (step && *step > 0.0F) v = std::round((raw - min) / *step) * *step + min;
  // fmax/fmin drop a NaN operand, so a NaN value lands on min.
  return std::fmin(max, std::fmax(min, v));
}

std::optional<float> value_at_point(const SliderConfig& config, const sp::GlobalTransform& transform, float width,
                                    sp::Vec3 point) {
  // Written as a negated test so that a NaN width is refused along with zero and negative ones,
  // before the division below.
  if (!(width > 0.0F)) return std::nullopt;
  const sp::Vec3 local = transform.affine.inverse().transform_point(point);
  // Local x is zero at the slider's centre, so half the width is added first. At width 200, local
  // x 50 gives 150 / 200 = 0.75, which is 7.5 on a stepless 0 to 10 range. Points past either end
  // are held at that end.
  float fraction = (local.x + width / 2.0F) / width;
  fraction = std::fmin(1.0F, std::fmax(0.0F, fraction));
  return config.snap(config.min + (config.max - config.min) * fraction);
}

// Writes a pointer's value and raises its events. The first real change of a press raises the
// started event with the old value, before the state is overwritten, and sets the flag that later
// makes end_press raise the ended event.
void apply_pointer_value(ecs::Entity entity, float candidate, SliderState& state, SliderPointer& press,
                         ecs::Commands& commands) {
  if (candidate == state.value) return;
  if (!press.changing) {
    press.changing = true;
    raise<SliderChangeStarted>(commands, entity, state.value);
  }
  state.value = candidate;
  raise<SliderChanged>(commands, entity, candidate);
}

// The result may lie outside the range or between steps; slider_key_input snaps it. An empty
// result means the key is not one the slider uses.
std::optional<float> key_target(sp::KeyCode key, float value, const SliderConfig& config) {
  switch (key) {
    case sp::KeyCode::End: return config.max;
    case sp::KeyCode::Home: return config.min;
    case sp::KeyCode::ArrowLeft:
    case sp::KeyCode::ArrowDown: return value - config.key_step;
    case sp::KeyCode::ArrowRight:
    case sp::KeyCode::ArrowUp: return value + config.key_step;
    default: return std::nullopt;
  }
}

void slider_pressed(ecs::On<sp::Press> event, ecs::ResMut<sp::InputFocus> focus, PressSliders sliders,
                    ecs::Commands commands) {
  if (event->button != sp::PointerButton::Primary) return;
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item || !event->hit.position) return;
  auto& [state, config, transform, size, press_mut] = *item;
  const float width = size ? size->width : 0.0F;
  const auto candidate = value_at_point(config, transform, width, *event->hit.position);
  if (!candidate) return;
  // Focus moves only once the hit has given a value, so a press on a slider without a usable width
  // changes neither focus nor the press record.
  focus->set(entity, sp::focus_cause::PRESS);
  SliderPointer& press = *press_mut;
  press.camera = event->hit.camera;
  press.pointer = event->pointer;
  press.horizontal = press.rejected = press.moved = false;
  SliderState& s = *state;
  if (*candidate != s.value) apply_pointer_value(entity, *candidate, s, press, commands);
}

void slider_dragged(ecs::On<sp::Drag> event, ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras,
                    PressSliders sliders, ecs::Commands commands) {
  if (event->button != sp::PointerButton::Primary) return;
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item) return;
  auto& [state, config, transform, size, press_mut] = *item;
  const SliderPointer& seen = *press_mut;
  if (!seen.pointer || *seen.pointer != event->pointer || seen.rejected) return;
  // A touch must first show its direction. Until it leaves the slop nothing is decided, and the
  // event travels on; other pointers skip this test.
  if (event->pointer.kind() == sp::PointerId::Kind::Touch && !seen.horizontal) {
    const float dx = std::fabs(event->distance.x);
    const float dy = std::fabs(event->distance.y);
    if (dx <= TOUCH_SLOP && dy <= TOUCH_SLOP) return;
    // A tie counts as vertical: dx 12 and dy 12 past the slop reject the touch. The rejection
    // lasts until the next press clears it, so a finger that later turns sideways does not grab
    // the slider.
    if (dy >= dx) {
      press_mut->rejected = true;
      return;
    }
    press_mut->horizontal = true;
    press_mut->moved = true;
  }
  if (!seen.camera) return;
  auto cam = cameras.get(*seen.camera);
  if (!cam) return;
  const auto& [camera, camera_at] = *cam;
  const auto ray = camera.viewport_to_world(camera_at, event->position);
  if (!ray) return;
  const auto hit = world::interaction::pointer_ray_to_plane(*ray, transform);
  if (!hit) return;
  const auto candidate = value_at_point(config, transform, size ? size->width : 0.0F, *hit);
  if (!candidate) return;
  // Propagation stops only after the drag has given a value, so undecided and rejected touches
  // still reach the ancestors.
  event.propagate(false);
  // Each step of a drag finds the press record as the last one left it:
  // it is marked changed only when this step writes it.
  if (!seen.horizontal || !seen.moved) {
    SliderPointer& press = *press_mut;
    press.horizontal = true;
    press.moved = true;
  }
  // Leaves before the state is taken for writing, since a change mark on it would make
  // present_sliders run for this slider.
  if (*candidate == state.get().value) return;
  // Once changing is set, apply_pointer_value writes nothing to the press record, so no change
  // mark is due on it.
  SliderPointer& press = seen.changing ? press_mut.bypass_change_detection() : *press_mut;
  apply_pointer_value(entity, *candidate, *state, press, commands);
}

void slider_released(ecs::On<sp::Release> event, PressRecords sliders, ecs::Commands commands) {
  end_press(event, sliders, commands);
}
void slider_cancelled(ecs::On<sp::Cancel> event, PressRecords sliders, ecs::Commands commands) {
  end_press(event, sliders, commands);
}
void slider_drag_ended(ecs::On<sp::DragEnd> event, PressRecords sliders, ecs::Commands commands) {
  end_press(event, sliders, commands);
}

// Key presses raise SliderChanged alone, without the started and ended pair. Disabled sliders are
// kept out by the query filter.
void slider_key_input(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                      ecs::Query<ecs::Mut<SliderState>, const SliderConfig&, ecs::With<SliderControl>,
                                 ecs::Without<sp::InteractionDisabled>>
                          sliders,
                      ecs::Commands commands) {
  if (event->input.state != sp::ButtonState::Pressed) return;
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item) return;
  auto& [state, config] = *item;
  const auto target = key_target(event->input.key_code, state->value, config);
  if (!target) return;
  // A slider key is consumed even when the value cannot move, such as ArrowRight at max, so that
  // it does not act on an ancestor at the end of the range.
  event.propagate(false);
  const float v = config.snap(*target);
  if (v == state->value) return;
  state->value = v;
  raise<SliderChanged>(commands, entity, v);
}

void slider_disabled(ecs::On<ecs::Insert, sp::InteractionDisabled> event, DisableTargets sliders,
                     ecs::Commands commands) {
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item) return;
  auto& [pickable, interaction, node] = *item;
  // The dirty mark is what brings present_sliders to repaint: disabling does not touch
  // SliderState, so its change filter would miss it.
  commands.entity(entity).remove<sp::TabIndex, cursor::HoverCursor>().insert(SliderPaintDirty{});
  // Each field is compared before it is written, so that values already right are not marked
  // changed. The interaction state goes back to its default, or a hover or press under way would
  // stay on the disabled slider.
  if (pickable && pickable->get().is_hoverable) pickable->get_mut().is_hoverable = false;
  if (interaction && interaction->get() != InteractionState{}) interaction->get_mut() = InteractionState{};
  if (node && !node->get().disabled) node->get_mut().disabled = true;
}

void slider_enabled(ecs::On<ecs::Remove, sp::InteractionDisabled> event, DisableTargets sliders,
                    ecs::Commands commands) {
  const ecs::Entity entity = event.entity();
  auto item = sliders.get(entity);
  if (!item) return;
  auto& [pickable, interaction, node] = *item;
  (void)interaction;
  // Puts back what slider_disabled removed, with the same tab index and cursor that spawn_slider
  // gives an enabled slider. The interaction state was already reset on disabling and needs no
  // work here.
  commands.entity(entity).insert(sp::TabIndex{0}, pointing_hand(), SliderPaintDirty{});
  if (pickable && !pickable->get().is_hoverable) pickable->get_mut().is_hoverable = true;
  if (node && node->get().disabled) node->get_mut().disabled = false;
}

// The three observers that end a press may run in any order, because end_press acts on the first
// and ignores the rest.
void SliderPlugin::build(ecs::App& app) {
  app.add_observer<&slider_pressed>();
  app.add_observer<&slider_dragged>();
  app.add_observer<&slider_drag_ended>();
  app.add_observer<&slider_released>();
  app.add_observer<&slider_cancelled>();
  app.add_observer<&slider_key_input>();
  app.add_observer<&slider_disabled>();
  app.add_observer<&slider_enabled>();
  app.add_systems(ecs::Update, ecs::system<&present_sliders>());
  app.add_systems(ecs::Update, ecs::system<&retarget_slider_motion>());
  // The marker a retarget inserts is kept, not inserted again, while the
  // slider animates: the animation that might drop it runs after.
  app.add_systems(ecs::Update, ecs::system<&animate_sliders>()
                                   .after<&retarget_slider_motion>()
                                   .run_if<&ecs::any_with_component<AnimatingSlider>>());
}

void SliderPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<focus::FocusPlugin>()) base::fatal("SliderPlugin requires FocusPlugin");
  if (!app.is_plugin_added<motion::MotionPlugin>()) base::fatal("SliderPlugin requires MotionPlugin");
  if (!app.is_plugin_added<theme::ThemePlugin>()) base::fatal("SliderPlugin requires ThemePlugin");
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("SliderPlugin requires CorePlugin");
}

}  // namespace vorla_framework::widgets::slider
