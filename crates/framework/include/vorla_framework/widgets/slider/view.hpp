#pragma once
// The slider's entities and its motion.
//
// `spawn_slider` builds, under one root (an overlay node of the builder's
// width, or the parent's, and the theme's control height): the track, the
// fill (a fraction of the root's width), and an anchor placed at the value's
// fraction of the width that holds the halo (a state-layer disc) and the
// thumb, both centred on it. Theme values are copied at spawn; a later theme
// change does not restyle a slider.
//
// `present_sliders` (see state.hpp) places the fill and the anchor and
// paints the fill and thumb for the enabled or disabled state.
// `retarget_slider_motion` turns hover, press, drag and visible keyboard
// focus into the targets of four `Animator` channels; `animate_sliders`
// runs them while `AnimatingSlider` is present: the thumb grows while
// dragged (theme flag, not under reduced motion) and stretches with the
// value's speed up to 15 % keeping its area, the halo swells and tints on
// hover and press, a glow rings the thumb while it has visible focus. The
// pacer holds an `AnimatingSlider` wake-up at 60 per second only while some
// slider moves.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ecs/commands.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/config.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/animation/animator.hpp"
#include "vorla_framework/motion/reduce_motion.hpp"
#include "vorla_framework/widgets/slider/state.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::slider {

using animation::Animator;
using reactive_render::surface::ReactiveSurface;

struct SliderBuilder {
  std::optional<float> step;
  std::optional<uint32_t> divisions;
  std::optional<float> width;
  float value = 0.0F;
  float min = 0.0F;
  float max = 1.0F;
  bool disabled = false;
  // The name assistive technologies read; none when empty.
  std::string label;

  SliderBuilder(float v, float lo, float hi) : value(v), min(lo), max(hi) {}
  SliderBuilder& set_step(float s) {
    step = s;
    return *this;
  }
  // Stored as at least 1.
  SliderBuilder& set_divisions(uint32_t n) {
    divisions = n < 1 ? 1 : n;
    return *this;
  }
  SliderBuilder& set_width(float w) {
    width = w;
    return *this;
  }
  SliderBuilder& set_disabled(bool d) {
    disabled = d;
    return *this;
  }
  SliderBuilder& set_label(std::string text) {
    label = std::move(text);
    return *this;
  }
};

struct SliderParts {
  ecs::Entity fill = ecs::Entity::PLACEHOLDER;
  ecs::Entity thumb = ecs::Entity::PLACEHOLDER;
  ecs::Entity halo = ecs::Entity::PLACEHOLDER;
  // Placed at the value's fraction of the width; holds the halo and thumb.
  ecs::Entity anchor = ecs::Entity::PLACEHOLDER;
  // The control height.
  float height = 0.0F;
};

struct SliderMotion {
  Animator scale;
  // The fill length in nominal units; measures the value's speed.
  Animator fill;
  Animator emphasis;
  Animator focus;
  double last_time = 0.0;
  float layer_target = 0.0F;
  float scale_target = 1.0F;
  float fill_target = 0.0F;
  float emphasis_target = 0.0F;
  float focus_target = 0.0F;
  float last_fill = 0.0F;
  // The disabled state the thumb picture was last painted for.
  bool presented_disabled = false;

  // Channels settled at rest for a slider at `fraction` of `width`.
  static SliderMotion at_rest(float fraction, float width, bool disabled);
};

// Marker (and pacer key): the slider's channels may still move.
struct AnimatingSlider {};

// Repaints a pictured thumb with `tint` (needs the whole world).
struct RedressSliderThumb {
  ecs::Entity thumb = ecs::Entity::PLACEHOLDER;
  sp::Color tint;
  float size = 0.0F;
  void apply(ecs::World& world) const;
};

// The derived range: an empty or inverted range widened above `min`.
struct SliderRange {
  float min = 0.0F, max = 0.0F;
  std::optional<float> step;
};
SliderRange slider_range(const SliderBuilder& builder);

// The decoded sheet of the theme's slider skin: looked up in `SkinSheets`
// by the skin's bytes, decoded into the image store and kept there when
// missing. None without a skin, a sheet cache or an image store, or when
// the skin does not decode (logged; the thumb then stays solid).
std::optional<sp::Handle<sp::Image>> slider_skin_sheet(ecs::World& world);

// Queues the slider and returns its root. `thumb_image`: a picture that
// replaces the thumb's solid colour; without one, the theme's skin sheet
// does when the theme has a skin.
ecs::Entity spawn_slider(const SliderBuilder& builder, ecs::Commands& commands, const theme::Theme& theme,
                         std::optional<sp::Handle<sp::Image>> thumb_image = std::nullopt);

// Places `flow` at `fraction` of its parent's width (left inset).
bool place_horizontal_fraction(world::ui_layout::flow::UiFlow& flow, float fraction);

// The fill length's fraction of the range for `value`.
float slider_fraction(const SliderConfig& config, float value);

// `color` mixed toward `toward` by `t`, every component alike.
sp::Color mix_color(sp::Color color, sp::Color toward, float t);

// Makes the first paint layer a solid layer of `color` unless it already is
// one; later layers stay. Returns whether it wrote.
bool set_solid_fill(ecs::Mut<ReactiveSurface>& surface, sp::Color color);

using Pacer = event_loop_bridge::config::ReactiveUpdatePacer;

using SliderPartViews = ecs::Query<ecs::Opt<ecs::Mut<sp::Transform>>, ecs::Opt<ecs::Mut<ReactiveSurface>>,
                                   ecs::Without<SliderControl>>;
using SliderPartFlows = ecs::Query<ecs::Mut<world::ui_layout::flow::UiFlow>, ecs::Without<SliderControl>>;
using SliderPartGeometry =
    ecs::Query<ecs::Mut<sp::Transform>, ecs::Mut<world::ui_layout::Dimension>, ecs::Without<SliderControl>>;

// Where layout puts the fill and the anchor for `fraction` of a root
// `width` wide (world units; the root has no padding): the fill's width
// and both centres' x, relative to the root's centre.
struct SliderTrackGeometry {
  float fill_width = 0.0F;
  float fill_x = 0.0F;
  float anchor_x = 0.0F;
};
SliderTrackGeometry slider_track_geometry(float fraction, float width);

// For every slider whose value changed or that is marked dirty: the value
// snapped and written back, the accessibility value, and, for a slider with
// parts, the fill's width, the anchor's place and the paint of the enabled
// or disabled state (a pictured thumb is repainted by `RedressSliderThumb`).
//
// A value change on a laid-out slider writes the fill's and the anchor's
// geometry itself, as layout would place them, and their flow settings
// without marking them changed: a drag step then runs no layout pass over
// the tree around the slider, while any later pass finds the same result.
// A slider marked dirty, or whose parts are not where layout put them for
// their current settings, goes through layout.
void present_sliders(
    ecs::Query<ecs::Mut<SliderState>, const SliderConfig&, ecs::Opt<ecs::Mut<sp::AccessibilityNode>>,
               ecs::Opt<const SliderParts&>, ecs::Opt<ecs::Mut<SliderMotion>>, ecs::Has<sp::InteractionDisabled>,
               ecs::Has<SliderPaintDirty>, ecs::Opt<const world::ui_layout::Dimension&>,
               ecs::Opt<const world::ui_layout::flow::UiFlow&>, ecs::With<SliderControl>,
               ecs::Or<ecs::Changed<SliderState>, ecs::With<SliderPaintDirty>>>
        sliders,
    ecs::Query<ecs::Entity, ecs::With<SliderPaintDirty>, ecs::With<SliderControl>> dirty, SliderPartFlows flows,
    SliderPartGeometry geometry, ecs::Query<ecs::Mut<ReactiveSurface>, ecs::Without<SliderControl>> surfaces,
    ecs::Commands commands);

void retarget_slider_motion(
    ecs::Query<ecs::Entity, const SliderState&, const SliderConfig&, const SliderPointer&,
               ecs::Opt<const world::interaction::InteractionState&>, ecs::Mut<SliderMotion>,
               ecs::Has<sp::InteractionDisabled>, ecs::Has<AnimatingSlider>, ecs::With<SliderControl>>
        sliders,
    ecs::Res<sp::InputFocus> focus, ecs::Option<ecs::Res<sp::InputFocusVisible>> visible,
    ecs::Option<ecs::Res<motion::ReduceMotion>> reduce, ecs::Res<theme::Theme> theme, ecs::Commands commands,
    ecs::ResMut<Pacer> pacer);

void animate_sliders(ecs::Res<sp::Time<>> time, ecs::Res<theme::Theme> theme,
                     ecs::Query<ecs::Entity, const SliderConfig&, const SliderParts&, ecs::Mut<SliderMotion>,
                                ecs::With<AnimatingSlider>, ecs::With<SliderControl>>
                         sliders,
                     SliderPartViews parts, ecs::Commands commands, ecs::ResMut<Pacer> pacer);

}  // namespace vorla_framework::widgets::slider
