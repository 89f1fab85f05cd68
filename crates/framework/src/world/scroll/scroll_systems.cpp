/*
 * Keeps each scroll area's offset within its content and moves the content to match. Layout sizes
 * become limits in logical pixels, events and animations change the offset inside those limits,
 * and projection turns it into a translation relative to where layout put the content.
 * ScrollContent remembers both that base and the last projected position, which is how a
 * translation written by layout is told from one written here. A reveal request waits as a
 * component on its target until sizes are known, then turns into ordinary offset events. Writes
 * are mostly guarded by comparisons because the systems are driven by change detection.
 */
#include <cmath>

#include "vorla_framework/world/scroll/scroll_systems.hpp"

namespace vorla_framework::world::scroll {

namespace sp = ecs::std_plugins;
using ui_layout::Dimension;
using ui_layout::flow::FlowDisplay;

namespace {

// Floor for the scale used as a divisor. Through fmax it also replaces a NaN scale.
constexpr float MIN_SCALE = 1.1920929e-7F;
// A 60 Hz animation step.
constexpr uint64_t ANIMATION_WAKE_NS = 16'666'667;
// The largest double that does not round to 1.0F is just below this; a
// progress at or past it means the curve was evaluated at exactly 1.
constexpr double ANIMATION_END = 0.9999999701976776;
// Reveals climb at most this many parents.
constexpr int MAX_REVEAL_STEPS = 64;

// Both helpers test by exclusion, so an axis value that is neither Vertical nor Horizontal enables
// both directions.
bool x_enabled(ScrollAxis a) { return a != ScrollAxis::Vertical; }
bool y_enabled(ScrollAxis a) { return a != ScrollAxis::Horizontal; }

// The content or any ancestor (the area included) has display `None`.
bool hidden(ecs::Entity content, const ParentQuery& parents, const FlowQuery& flows) {
  ecs::Entity c = content;
  // A parent chain that reaches the limit, such as a loop, counts as visible.
  for (int hops = 0; hops < 4096; ++hops) {
    if (const auto flow = flows.get(c); flow && flow->display == FlowDisplay::None) return true;
    const auto link = parents.get(c);
    if (!link) return false;
    c = link->parent;
  }
  return false;
}

// Stores `next` and announces it when it differs from the stored offset.
void store_offset(ecs::Entity area, ecs::Mut<ScrollArea>& state, Vec2f next, ecs::Commands& commands) {
  // Returning before get_mut keeps the area unmarked, so project_changed_areas is not run for an
  // offset that stayed the same.
  if (state.get().offset == next) return;
  state.get_mut().offset = next;
  commands.trigger(ScrollOffsetChanged{{area}, next.x, next.y});
}

void remove_animation(ecs::Entity area, ecs::Commands& commands) {
  // The removal runs later as a command, when the entity may already be gone.
  commands.entity(area).queue([](ecs::World& w, ecs::Entity e) {
    if (w.contains(e)) w.remove<ScrollAnimation>(e);
  });
}

// Shared by both measuring systems, as a new size of either the area or the content changes the
// scroll range. If a size or component is missing, nothing is measured until a later size change.
void measure(ecs::Entity area_entity, ecs::Entity content_entity, ecs::Query<ecs::Mut<ScrollContent>>& contents,
             AreaState& areas, const ecs::Query<const Dimension&>& sizes, const ParentQuery& parents,
             const SurfaceQuery& surfaces, ecs::Commands& commands) {
  auto content = contents.get(content_entity);
  const auto area_size = sizes.get(area_entity);
  const auto content_size = sizes.get(content_entity);
  if (!content || !area_size || !content_size) return;
  const float scale = pixel_scale_above(area_entity, parents, surfaces);
  if (!((*content).get().pixel_scale == scale)) (*content).get_mut().pixel_scale = scale;
  auto item = areas.get(area_entity);
  if (!item) return;
  auto& [area, follow, animation] = *item;
  FollowScrollEnd* f = follow ? &(*follow).get_mut() : nullptr;
  ScrollAnimation* a = animation ? &(*animation).get_mut() : nullptr;
  if (const auto changed = apply_scroll_metrics(area, f, a, {area_size->width, area_size->height},
                                                {content_size->width, content_size->height}, scale)) {
    commands.trigger(ScrollOffsetChanged{{area_entity}, changed->x, changed->y});
  }
}

// Scrolling moves the content against the offset: x falls, and y rises because world y points up.
// With base.y = 1, pixel_scale = 0.01 and offset.y = 200 the content goes to y = 3. The result is
// stored in `projected` for rebase_changed_content to compare with.
void project(ecs::Mut<ScrollContent>& content, ecs::Mut<sp::Transform>& transform, const ScrollArea& area) {
  // On first use the current translation is the layout's own. It has to be saved before the offset
  // is applied, or the shift would become part of the base.
  if (!content.get().has_base) {
    const sp::Vec3 t = transform.get().translation;
    content.get_mut().base = {t.x, t.y, t.z};
    content.get_mut().has_base = 1;
  }
  const ScrollContent& c = content.get();
  const Vec3f projected{c.base.x - c.pixel_scale * area.offset.x, c.base.y + c.pixel_scale * area.offset.y, c.base.z};
  if (!(c.projected == projected)) content.get_mut().projected = projected;
  const sp::Vec3 t = transform.get().translation;
  // Compared with the transform itself and not with `projected`, so a translation that layout has
  // reset is shifted again even when the projected value did not change.
  if (!(t.x == projected.x && t.y == projected.y && t.z == projected.z)) {
    transform.get_mut().translation = {projected.x, projected.y, projected.z};
  }
}

// The wanted offset on one axis of a reveal. `pos` is the target's near
// edge from the viewport's near edge, `size` and `view` in layout units.
float reveal_axis(float offset, float pos, float size, float view, float free, float align, bool nearest) {
  // `free` is the view size minus the target size: align 0 lines up the near edges, 1 the far
  // edges. With offset 40, pos 100, free 60 and align 0.5 the result is 40 + 100 - 30 = 110.
  if (!nearest) return offset + pos - free * align;
  // How far the target reaches past the far edge. With offset 40, pos 110, size 20 and view 100 it
  // is 30, so the offset becomes 70; a target that fits entirely leaves the offset alone.
  const float beyond = (pos + size) - view;
  if (pos >= 0.0F) return beyond > 0.0F ? offset + beyond : offset;
  // The target starts before the near edge. If it ends inside the view, scroll back to its start.
  // If it overhangs both edges, take the shorter move: pos -10, size 140 and view 100 overhang by
  // 10 and 40, so the offset drops by 10.
  return (beyond <= 0.0F || std::fabs(pos) <= beyond) ? offset + pos : offset + beyond;
}

}  // namespace

// World units per logical pixel of the nearest surface above the area, not counting the area
// itself. Without one the scale is 1, so layout units and offsets coincide.
float pixel_scale_above(ecs::Entity area, const ParentQuery& parents, const SurfaceQuery& surfaces) {
  auto link = parents.get(area);
  for (int hops = 0; link && hops < 4096; ++hops) {
    if (const auto s = surfaces.get(link->parent)) return s->pixel_scale();
    link = parents.get(link->parent);
  }
  return 1.0F;
}

// Returns the offset only when it changed, so the caller announces nothing else. `follow` and
// `animation` may be null.
std::optional<Vec2f> apply_scroll_metrics(ecs::Mut<ScrollArea>& area, FollowScrollEnd* follow,
                                          ScrollAnimation* animation, Vec2f viewport, Vec2f content, float scale) {
  const ScrollArea before = area.get();
  const float s = std::fmax(scale, MIN_SCALE);
  // Content smaller than the viewport gives no room instead of a negative one. With content 800,
  // viewport 300 and scale 2 the room is 250, and an old offset of 400 is cut to 250.
  const Vec2f room{std::fmax((content.x - viewport.x) / s, 0.0F), std::fmax((content.y - viewport.y) / s, 0.0F)};
  const bool ex = x_enabled(before.axis);
  const bool ey = y_enabled(before.axis);
  const Vec2f max_offset{ex ? room.x : 0.0F, ey ? room.y : 0.0F};
  Vec2f offset{ex ? std::fmin(room.x, std::fmax(0.0F, before.offset.x)) : 0.0F,
               ey ? std::fmin(room.y, std::fmax(0.0F, before.offset.y)) : 0.0F};
  if (follow) {
    const bool first = follow->measured == 0;
    // Closeness to the end is judged by the old range, before the new one is stored. With
    // threshold 20, old maximum 250 and offset 240 only 10 remain, so the offset follows to the
    // new end; from offset 200 it stays put.
    const bool fx = ex && (first || follow->threshold >= before.max_offset.x - before.offset.x);
    const bool fy = ey && (first || follow->threshold >= before.max_offset.y - before.offset.y);
    if (fx) offset.x = max_offset.x;
    if (fy) offset.y = max_offset.y;
    follow->measured = 1;
    // animate_scroll would otherwise carry the offset back to the old end, so the target of a
    // running animation moves along.
    if (animation) {
      if (fx) animation->to.x = max_offset.x;
      if (fy) animation->to.y = max_offset.y;
    }
  }
  const Vec2f view{viewport.x / s, viewport.y / s};
  if (!(before.max_offset == max_offset)) area.get_mut().max_offset = max_offset;
  if (!(before.viewport == view)) area.get_mut().viewport = view;
  if (!(before.offset == offset)) {
    area.get_mut().offset = offset;
    return offset;
  }
  return std::nullopt;
}

void measure_changed_content(
    ecs::Query<ecs::Entity, ecs::And<ecs::With<ScrollContent>, ecs::Changed<Dimension>>> changed,
    ecs::Query<ecs::Mut<ScrollContent>> contents, AreaState areas, ecs::Query<const Dimension&> sizes,
    ParentQuery parents, SurfaceQuery surfaces, FlowQuery flows, ecs::Commands commands) {
  changed.for_each([&](ecs::Entity content) {
    // Content under a display of `None` keeps its last metrics. Measuring a collapsed size could
    // shrink the range and lose the scroll position.
    if (hidden(content, parents, flows)) return;
    const auto c = contents.get(content);
    if (!c) return;
    measure((*c).get().area, content, contents, areas, sizes, parents, surfaces, commands);
  });
}

void measure_changed_viewports(
    ecs::Query<ecs::Entity, ecs::And<ecs::With<ScrollArea>, ecs::Changed<Dimension>>> changed,
    ecs::Query<const ScrollAreaParts&> parts, ecs::Query<ecs::Mut<ScrollContent>> contents, AreaState areas,
    ecs::Query<const Dimension&> sizes, ParentQuery parents, SurfaceQuery surfaces, FlowQuery flows,
    ecs::Commands commands) {
  changed.for_each([&](ecs::Entity area) {
    const auto p = parts.get(area);
    if (!p || hidden(p->content, parents, flows)) return;
    measure(area, p->content, contents, areas, sizes, parents, surfaces, commands);
  });
}

void rebase_changed_content(
    ecs::Query<ecs::Mut<ScrollContent>, const sp::Transform&, ecs::Changed<sp::Transform>> changed) {
  changed.for_each([](ecs::Mut<ScrollContent> content, const sp::Transform& transform) {
    const sp::Vec3 t = transform.translation;
    const ScrollContent& c = content.get();
    // x and y equal to the last projection mean the change came from projecting, or left the
    // scrolled position alone, so the base stays valid. Only z is taken over, since scrolling does
    // not alter it.
    if (c.has_base && t.x == c.projected.x && t.y == c.projected.y) {
      if (!(t.z == c.base.z)) {
        content.get_mut().base.z = t.z;
        content.get_mut().projected.z = t.z;
      }
      return;
    }
    // Another x or y is a new unscrolled position. With base.y 1 and projected.y 3, a layout that
    // writes 1 again lands here; project_changed_content, next in the chain, sees the changed
    // ScrollContent and restores 3.
    content.get_mut().base = {t.x, t.y, t.z};
    content.get_mut().has_base = 1;
  });
}

void project_changed_content(
    ecs::Query<ecs::Mut<ScrollContent>, ecs::Mut<sp::Transform>, ecs::Changed<ScrollContent>> changed,
    ecs::Query<const ScrollArea&> areas) {
  changed.for_each([&](ecs::Mut<ScrollContent> content, ecs::Mut<sp::Transform> transform) {
    const auto area = areas.get(content.get().area);
    if (!area) return;
    project(content, transform, *area);
  });
}

// Goes from area to content, the other way round from project_changed_content, so that a new
// offset moves content whose own component did not change.
void project_changed_areas(ecs::Query<const ScrollArea&, const ScrollAreaParts&, ecs::Changed<ScrollArea>> changed,
                           ecs::Query<ecs::Mut<ScrollContent>, ecs::Mut<sp::Transform>> contents) {
  changed.for_each([&](const ScrollArea& area, const ScrollAreaParts& parts) {
    auto item = contents.get(parts.content);
    if (!item) return;
    auto& [content, transform] = *item;
    project(content, transform, area);
  });
}

// Climbs from the target to the root and gives every scroll area met on the way, innermost first,
// the offset that brings the target into view. cx and cy hold the target's centre relative to the
// centre of the ancestor reached so far. Only translations are added up, so the nodes in between
// are taken to be unrotated and unscaled.
void apply_scroll_reveals(
    ecs::Query<ecs::Entity, const ScrollRevealPending&, const Dimension&,
               ecs::Or<ecs::Added<ScrollRevealPending>, ecs::Changed<Dimension>>> pending,
    ParentQuery parents, ecs::Query<const sp::Transform&> transforms, ecs::Query<const Dimension&, const ScrollArea&> areas,
    SurfaceQuery surfaces, ecs::Commands commands) {
  pending.for_each([&](ecs::Entity target, const ScrollRevealPending& r, const Dimension& size) {
    // The request stays on the target, and its next Dimension change selects it again.
    if (!(size.width > 0.0F && size.height > 0.0F)) return;
    float cx = 0.0F;
    float cy = 0.0F;
    ecs::Entity e = target;
    for (int step = 0; step < MAX_REVEAL_STEPS; ++step) {
      if (const auto t = transforms.get(e)) {
        cx += t->translation.x;
        cy += t->translation.y;
      }
      const auto link = parents.get(e);
      if (!link) break;
      const ecs::Entity p = link->parent;
      e = p;
      const auto item = areas.get(p);
      if (!item) continue;
      const auto& [view_size, area] = *item;
      // The area is not laid out yet: wait for the target's next size.
      if (!(view_size.width > 0.0F && view_size.height > 0.0F)) return;
      const float s = std::fmax(pixel_scale_above(p, parents, surfaces), MIN_SCALE);
      Vec2f wanted{0.0F, 0.0F};
      if (x_enabled(area.axis)) {
        const float free = (view_size.width - size.width) / s;
        // Positions run between centres, so the near edge is half the free space plus the centre
        // distance. With view 400, target 100, s = 1 and cx = -50: free is 300 and left is 150 -
        // 50 = 100. The content's translation already includes its scrolling, which makes this
        // relative to the current view.
        const float left = free / 2.0F + cx / s;
        wanted.x = reveal_axis(area.offset.x, left, size.width / s, view_size.width / s, free, r.align_x, r.nearest != 0);
      }
      if (y_enabled(area.axis)) {
        const float free = (view_size.height - size.height) / s;
        // The sign of cy is flipped because world y points up while offsets grow downwards.
        const float top = free / 2.0F - cy / s;
        wanted.y = reveal_axis(area.offset.y, top, size.height / s, view_size.height / s, free, r.align_y, r.nearest != 0);
      }
      const Vec2f next = clamp_offset(area, wanted);
      if (!(next == area.offset)) {
        if (r.animate) {
          commands.trigger(AnimateScrollTo{{p}, next.x, next.y, r.duration, r.easing});
        } else {
          commands.trigger(SetScrollOffset{{p}, next.x, next.y});
        }
        // The transforms have not moved yet, so the planned shift is applied to the running
        // centre. Outer areas then aim at where the target will end up, for an animated scroll as
        // well.
        cx -= s * (next.x - area.offset.x);
        cy += s * (next.y - area.offset.y);
      }
    }
    // One complete climb settles the request, even if no area had to move. The target may be gone
    // by the time the command runs.
    commands.entity(target).queue([](ecs::World& w, ecs::Entity revealed) {
      if (w.contains(revealed)) w.remove<ScrollRevealPending>(revealed);
    });
  });
}

void animate_scroll(ecs::Res<sp::Time<>> time, ecs::Query<ecs::Entity, ecs::Mut<ScrollArea>, const ScrollAnimation&> running,
                    ecs::Option<ecs::ResMut<Pacer>> pacer, ecs::Commands commands) {
  const double now = time->elapsed_secs_f64();
  bool still_running = false;
  running.for_each([&](ecs::Entity e, ecs::Mut<ScrollArea> area, const ScrollAnimation& a) {
    // animate_scroll_to inserts only finite, positive durations, so the division is well defined.
    const double p = (now - a.start) / static_cast<double>(a.duration);
    float t = static_cast<float>(p);
    t = t < 0.0F ? 0.0F : (t > 1.0F ? 1.0F : t);
    const float u = scroll_easing(a.easing, t);
    // Computed from the fixed end points and the elapsed time, so updates that were skipped add no
    // error. Clamping is still needed, as the range may have shrunk since the start.
    const Vec2f wanted{a.from.x * (1.0F - u) + a.to.x * u, a.from.y * (1.0F - u) + a.to.y * u};
    store_offset(e, area, clamp_offset(area.get(), wanted), commands);
    // The end value has been stored just above, so the animation can go without losing its last
    // step.
    if (p >= ANIMATION_END) {
      remove_animation(e, commands);
    } else {
      still_running = true;
    }
  });
  if (!pacer) return;
  if (still_running) {
    const auto* wake = (*pacer).get().get<ScrollAnimation>();
    // Setting the wake only when it differs keeps the Pacer from being marked changed on every
    // animation step.
    if (!wake || wake->interval != event_loop_bridge::config::WaitDuration::from_nanos(ANIMATION_WAKE_NS)) {
      (*pacer)->set<ScrollAnimation>(event_loop_bridge::config::WaitDuration::from_nanos(ANIMATION_WAKE_NS));
    }
  } else if ((*pacer).get().contains<ScrollAnimation>()) {
    (*pacer)->remove<ScrollAnimation>();
  }
}

void set_scroll_offset(ecs::On<SetScrollOffset> event, ecs::Query<ecs::Mut<ScrollArea>> areas, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto area = areas.get(e);
  if (!area) return;
  const Vec2f next = clamp_offset((*area).get(), {event->x, event->y});
  // A running animation would overwrite the offset set here on its next step.
  remove_animation(e, commands);
  store_offset(e, *area, next, commands);
}

void animate_scroll_to(ecs::On<AnimateScrollTo> event, ecs::Res<sp::Time<>> time, ecs::Query<ecs::Mut<ScrollArea>> areas,
                       ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto area = areas.get(e);
  if (!area) return;
  const Vec2f target = clamp_offset((*area).get(), {event->x, event->y});
  const Vec2f current = (*area).get().offset;
  const float d = event->duration;
  // Starts from the current offset, so a new request during an animation continues from where the
  // content is. A zero, negative or non-finite duration, or a target already reached, takes the
  // immediate path below.
  if (std::isfinite(d) && d > 0.0F && !(target == current)) {
    commands.entity(e).insert(ScrollAnimation{current, target, time->elapsed_secs_f64(), d, event->easing});
    return;
  }
  store_offset(e, *area, target, commands);
  remove_animation(e, commands);
}

void scroll_pointer(ecs::On<sp::Scroll> event, ecs::Option<ecs::Res<PixelsPerWheelLine>> per_line,
                    ecs::Query<ecs::Mut<ScrollArea>> areas, ecs::Commands commands) {
  const ecs::Entity e = event.entity();
  auto area = areas.get(e);
  if (!area) return;
  // Pixel deltas are used as they come; other units are multiplied by the resource, or by 100
  // without it. Deltas are subtracted: at offset 300, a scroll.y of 2 lines at 100 each leads to
  // 100.
  const float unit = event->unit == sp::MouseScrollUnit::Pixel ? 1.0F : (per_line ? (*per_line)->value : 100.0F);
  const Vec2f at = (*area).get().offset;
  const Vec2f next = clamp_offset((*area).get(), {at.x - event->scroll.x * unit, at.y - event->scroll.y * unit});
  // The innermost area takes the wheel, also at its limit.
  event.propagate(false);
  remove_animation(e, commands);
  store_offset(e, *area, next, commands);
}

void queue_scroll_reveal(ecs::On<RevealScrollTarget> event, ecs::Commands commands) {
  commands.entity(event.entity()).insert(event->settings);
}

void queue_standard_scroll_reveal(ecs::On<sp::ScrollIntoView> event, ParentQuery parents,
                                  ecs::Query<ecs::Entity, ecs::With<ScrollArea>> areas, ecs::Commands commands) {
  auto link = parents.get(event.entity());
  bool inside = false;
  for (int hops = 0; link && hops < 4096 && !inside; ++hops) {
    inside = areas.contains(link->parent);
    link = parents.get(link->parent);
  }
  // Outside a scroll area the event is left to propagate to other handlers; it is claimed only
  // when there is an area to move.
  if (!inside) return;
  event.propagate(false);
  commands.entity(event.entity()).insert(ScrollRevealPending{0, ScrollEasing::Linear, 0.0F, 0.0F, 0.0F, 1});
}

}  // namespace vorla_framework::world::scroll
