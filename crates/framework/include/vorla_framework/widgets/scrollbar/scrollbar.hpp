#pragma once
// Scrollbars: a vertical overlay indicator for one scrolling UI node, made
// of a track node with `ScrollbarState` and a thumb node with
// `ScrollbarThumb`. `sync_scrollbars` (Update, registered by the scroll
// plugin) hides the bar while its target cannot scroll vertically, places
// and sizes the thumb (`scrollbar_thumb_geometry`), and fades the thumb out
// 0.6 s after the scroll position last changed, over 0.3 s. A faded thumb
// is not pickable. While a bar is active or fading it keeps a 60 Hz wake
// under this type's name; none at rest. Every write is made only when the
// value differs. Bars are built by their callers; no pointer handling
// exists here. Main thread.

#include <optional>

#include "ecs/entity.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"

namespace vorla_framework::widgets::scrollbar {

namespace sp = ecs::std_plugins;

inline constexpr float SCROLLBAR_HOLD_SECS = 0.6F;
inline constexpr float SCROLLBAR_FADE_SECS = 0.3F;

// While a thumb is dragged (nothing here sets it).
struct ScrollbarDrag {
  float grab_offset = 0.0F;
};

struct ScrollbarThumb {};

struct ScrollbarState {
  std::optional<ScrollbarDrag> drag;
  sp::Vec2 last_offset;
  ecs::Entity target = ecs::Entity::PLACEHOLDER;
  ecs::Entity thumb = ecs::Entity::PLACEHOLDER;
  float inset = 0.0F;
  float min_thumb = 0.0F;
  float idle = 0.0F;     // seconds since the position last changed
  float opacity = 1.0F;  // 0..1
  sp::Color color = sp::Color::white();
  bool always_visible = false;
};

void sync_scrollbars(ecs::Res<sp::Time<>> time,
                     ecs::Query<ecs::Mut<ScrollbarState>, ecs::Mut<sp::Node>, ecs::Without<ScrollbarThumb>> bars,
                     ecs::Query<const sp::ScrollPosition&, const sp::Node&, const sp::ComputedNode&,
                                ecs::And<ecs::Without<ScrollbarState>, ecs::Without<ScrollbarThumb>>>
                         targets,
                     ecs::Query<ecs::Mut<sp::Node>, ecs::Mut<sp::BackgroundColor>, ecs::Mut<sp::Pickable>,
                                ecs::And<ecs::With<ScrollbarThumb>, ecs::Without<ScrollbarState>>>
                         thumbs,
                     ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer);

}  // namespace vorla_framework::widgets::scrollbar
