#pragma once
// The slider's value model and input: a horizontal control choosing an f32
// between `min` and `max`, optionally on a step grid.
//
// Every value the slider stores passes `SliderConfig::snap`: nearest grid
// point (halves away from zero), then clamped into [min, max]. A NaN value
// snaps to `min`, so a value read from disk can never reach the fill
// fraction as NaN. Bounds are the builder's business: a NaN, infinite or
// unordered range stops the program with "slider range must be finite and
// ordered: min {} max {}".
//
// Input, all observers on the slider root (every query requires
// `SliderControl`; the engine's disabled marker keeps press, drag and keys
// out, while the end of a press still closes its change bracket):
// - a primary press maps the hit point to a value, focuses the slider
//   (cause: pointer) and records the pointer;
// - a drag of the recorded pointer casts the press camera's ray onto the
//   slider's plane; a touch waits until it moved more than 18 units and is
//   given up to the ancestors when it went vertical first (ties vertical);
// - release, cancel and drag end of the recorded pointer clear the record
//   and close the bracket;
// - Home, End and the arrows on the focused slider move by the key step
//   and raise only `SliderChanged`.
// The first pointer change of a press raises `SliderChangeStarted` with the
// old value; every change raises `SliderChanged`; the end of a press that
// changed something raises `SliderChangeEnded`. All three are queued
// commands, delivered in the order raised.
//
// `present_sliders` (view.hpp) writes back the snapped form of a value set
// from outside (raising nothing) and keeps the accessibility value equal to
// it.

#include <optional>

#include "ecs/commands.hpp"
#include "ecs/fwd.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::slider {

namespace sp = ecs::std_plugins;
using sp::Color;

struct SliderControl {};

struct SliderState {
  static constexpr bool tracks_column_changes = true;
  float value = 0.0F;
  friend constexpr bool operator==(SliderState, SliderState) = default;
};

struct SliderConfig {
  // Present only when positive.
  std::optional<float> step;
  Color thumb_color;
  Color fill_color;
  Color track_color;
  float min = 0.0F;
  float max = 1.0F;
  // The step when present, otherwise 1.
  float key_step = 1.0F;
  // Nominal track width, scales the thumb's stretch.
  float width = 180.0F;
  float thumb_radius = 0.0F;
  bool thumb_grows = false;
  bool thumb_picture = false;

  // The stored form of `raw`: see the header comment.
  float snap(float raw) const;
  // Stops the program unless min and max are finite and min <= max.
  void check_range() const;
};

// The press that currently drives the slider.
struct SliderPointer {
  std::optional<ecs::Entity> camera;
  std::optional<sp::PointerId> pointer;
  bool changing = false;
  bool horizontal = false;
  bool rejected = false;
  bool moved = false;
};

// Set at spawn and when the disabled state flips; cleared by presentation.
struct SliderPaintDirty {};

struct SliderChangeStarted : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};
struct SliderChanged : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};
struct SliderChangeEnded : ecs::EntityEvent {
  ecs::Entity entity = ecs::Entity::PLACEHOLDER;
  float value = 0.0F;
};

// A touch drag within this distance on both axes decides nothing yet.
inline constexpr float TOUCH_SLOP = 18.0F;

// The value under a world point: the point in the slider's local frame
// (origin at its centre), fraction (x + w/2) / w clamped to [0, 1], snapped;
// none when the laid-out width is not positive.
std::optional<float> value_at_point(const SliderConfig& config, const sp::GlobalTransform& transform, float width,
                                    sp::Vec3 point);

// Applies a pointer-driven candidate: nothing when equal; otherwise opens
// the bracket once per press (raising `SliderChangeStarted` with the old
// value), stores the candidate and raises `SliderChanged`.
void apply_pointer_value(ecs::Entity entity, float candidate, SliderState& state, SliderPointer& press,
                         ecs::Commands& commands);

// The target of a key on a slider, or none for a key the slider leaves.
std::optional<float> key_target(sp::KeyCode key, float value, const SliderConfig& config);

using PressSliders = ecs::Query<ecs::Mut<SliderState>, const SliderConfig&, const sp::GlobalTransform&,
                                ecs::Opt<const world::ui_layout::Dimension&>, ecs::Mut<SliderPointer>,
                                ecs::With<SliderControl>, ecs::Without<sp::InteractionDisabled>>;

void slider_pressed(ecs::On<sp::Press> event, ecs::ResMut<sp::InputFocus> focus, PressSliders sliders,
                    ecs::Commands commands);
void slider_dragged(ecs::On<sp::Drag> event, ecs::Query<const sp::Camera&, const sp::GlobalTransform&> cameras,
                    PressSliders sliders, ecs::Commands commands);

using PressRecords = ecs::Query<const SliderState&, ecs::Mut<SliderPointer>, ecs::With<SliderControl>>;
void slider_released(ecs::On<sp::Release> event, PressRecords sliders, ecs::Commands commands);
void slider_cancelled(ecs::On<sp::Cancel> event, PressRecords sliders, ecs::Commands commands);
void slider_drag_ended(ecs::On<sp::DragEnd> event, PressRecords sliders, ecs::Commands commands);

void slider_key_input(ecs::On<sp::FocusedInput<sp::KeyboardInput>> event,
                      ecs::Query<ecs::Mut<SliderState>, const SliderConfig&, ecs::With<SliderControl>,
                                 ecs::Without<sp::InteractionDisabled>>
                          sliders,
                      ecs::Commands commands);

using DisableTargets =
    ecs::Query<ecs::Opt<ecs::Mut<sp::Pickable>>, ecs::Opt<ecs::Mut<world::interaction::InteractionState>>,
               ecs::Opt<ecs::Mut<sp::AccessibilityNode>>, ecs::With<SliderControl>>;
void slider_disabled(ecs::On<ecs::Insert, sp::InteractionDisabled> event, DisableTargets sliders,
                     ecs::Commands commands);
void slider_enabled(ecs::On<ecs::Remove, sp::InteractionDisabled> event, DisableTargets sliders,
                    ecs::Commands commands);

// Finish, the first missing plugin stops start-up: "SliderPlugin requires
// FocusPlugin", "... MotionPlugin", "... ThemePlugin", "... CorePlugin".
struct SliderPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::widgets::slider
