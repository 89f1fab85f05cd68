/*
 * Updates each scrollbar from the node it targets: shows or hides the bar, runs its idle and fade
 * clock, then places and colours the thumb. Movement or a drag restores full opacity; after a hold
 * time the bar fades unless it is always visible. The pacer is asked for further updates while a
 * bar is holding or fading.
 */
#include "vorla_framework/widgets/scrollbar/scrollbar.hpp"

#include <algorithm>

#include "vorla_framework/widgets/scrollbar/geometry.hpp"
#include "widgets/scroll/pacing.hpp"

namespace vorla_framework::widgets::scrollbar {

using event_loop_bridge::config::WaitDuration;

// The With and Without filters keep the three queries disjoint, which matters because two of them
// write `sp::Node` while the third reads it.
void sync_scrollbars(ecs::Res<sp::Time<>> time,
                     ecs::Query<ecs::Mut<ScrollbarState>, ecs::Mut<sp::Node>, ecs::Without<ScrollbarThumb>> bars,
                     ecs::Query<const sp::ScrollPosition&, const sp::Node&, const sp::ComputedNode&,
                                ecs::And<ecs::Without<ScrollbarState>, ecs::Without<ScrollbarThumb>>>
                         targets,
                     ecs::Query<ecs::Mut<sp::Node>, ecs::Mut<sp::BackgroundColor>, ecs::Mut<sp::Pickable>,
                                ecs::And<ecs::With<ScrollbarThumb>, ecs::Without<ScrollbarState>>>
                         thumbs,
                     ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer) {
  const float dt = time->delta_secs();
  bool any_awake = false;
  bars.for_each([&](ecs::Mut<ScrollbarState> bar, ecs::Mut<sp::Node> bar_style) {
    auto target = targets.get(bar.get().target);
    if (!target) return;
    const auto& [position, style, computed] = *target;
    const auto geometry = scrollbar_thumb_geometry(style.overflow.y, computed, position.offset.y, bar.get().inset,
                                                   bar.get().min_thumb);
    // Content that fits leaves nothing to scroll, so the bar is hidden and its clock stands still.
    const bool visible = geometry && geometry->max_scroll > 0.0F;
    const sp::Display display = visible ? sp::Display::Flex : sp::Display::None;
    if (bar_style.get().display != display) bar_style->display = display;
    if (!visible) return;

    ScrollbarState next = bar.get();
    bool awake = false;
    if (!(position.offset == next.last_offset)) {
      next.last_offset = position.offset;
      next.idle = 0.0F;
      next.opacity = 1.0F;
      // An always visible bar does not fade, so it needs no wake to time one.
      awake = !next.always_visible;
    } else if (next.drag) {
      next.idle = 0.0F;
      next.opacity = 1.0F;
      awake = !next.always_visible;
    } else {
      next.idle += dt;
      if (next.always_visible) {
        next.opacity = 1.0F;
      } else if (next.idle < SCROLLBAR_HOLD_SECS) {
        next.opacity = 1.0F;
        awake = true;
      } else {
        // The fade is linear in time: a step of a quarter of the fade time takes opacity from 1 to
        // 0.75.
        next.opacity = std::max(next.opacity - dt / SCROLLBAR_FADE_SECS, 0.0F);
        awake = next.opacity > 0.0F;
      }
    }
    const bool opacity_changed = next.opacity != bar.get().opacity;
    // The idle clock alone moves while faded; it is not worth a change.
    const ScrollbarState& old = bar.get();
    // An idle change counts only while the bar is awake or its opacity moved; otherwise a resting
    // bar would be marked changed on each update.
    if (!(old.last_offset == next.last_offset) || old.opacity != next.opacity ||
        (old.idle != next.idle && (awake || opacity_changed))) {
      bar.get_mut() = next;
    } else {
      // The clock is still stored, but without marking the bar changed.
      bar.bypass_change_detection().idle = next.idle;
    }

    if (auto thumb = thumbs.get(next.thumb)) {
      auto& [thumb_style, background, pickable] = *thumb;
      const sp::Val top = sp::Val::px(geometry->thumb_offset);
      const sp::Val height = sp::Val::px(geometry->thumb_length);
      if (!(thumb_style.get().top == top) || !(thumb_style.get().height == height)) {
        thumb_style->top = top;
        thumb_style->height = height;
      }
      sp::Color color = next.color;
      // Opacity scales the configured alpha: 0.8 at half opacity gives 0.4.
      color.a *= next.opacity;
      if (!(background.get().color == color)) background->color = color;
      // A fully faded thumb must neither take hover nor block what lies beneath it.
      const bool shown = next.opacity > 0.0F;
      if (pickable.get().should_block_lower != shown || pickable.get().is_hoverable != shown) {
        pickable->should_block_lower = shown;
        pickable->is_hoverable = shown;
      }
    }
    // The step that reaches zero opacity is no longer awake, yet its change still requests another
    // update.
    if (awake || opacity_changed) any_awake = true;
  });
  widgets::detail::hold_wake<ScrollbarState>(pacer, any_awake, WaitDuration::from_nanos(16'666'667));
}

}  // namespace vorla_framework::widgets::scrollbar
