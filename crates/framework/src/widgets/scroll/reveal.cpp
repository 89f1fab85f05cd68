/*
 * Carries out pending requests to bring a target into view by scrolling the containers above it.
 * Requests are copied out first, and each is removed once its target has a rectangle. The walk
 * then climbs the parent links from the inside out, and each scrolling container either jumps to
 * its new offset or gets a tween for the physics tick to run. The target's rectangle moves along
 * with each step, so outer containers aim at its coming place.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ecs/world.hpp"
#include "vorla_framework/widgets/scroll/geometry.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"

namespace vorla_framework::widgets::scroll {

namespace {

constexpr int MAX_REVEAL_DEPTH = 64;
constexpr float MIN_REVEAL_SECS = 0.001F;

bool scrolls(sp::OverflowAxis o) { return o == sp::OverflowAxis::Scroll; }

// The new offset on one axis of a container (see `RevealPending`).
float reveal_axis(const RevealPending& r, float align, float cur, float t_min, float t_size, float c_min,
                  float c_size) {
  // `start` lines up the leading edges and `end` the trailing ones. With cur 100, a container at
  // 50 sized 200 and a target at 300 sized 40, rel is 250, start 350 and end 190.
  const float rel = t_min - c_min;
  const float start = cur + rel;
  const float end = start + t_size - c_size;
  // In that example align 0 gives 350, 0.5 gives 270 and 1 gives 190.
  if (!r.nearest) return start - (c_size - t_size) * align;
  const bool fits_after = rel + t_size <= c_size;
  // A target that lies wholly inside causes no movement; one that runs past the trailing edge is
  // brought to `end`.
  if (rel >= 0.0F) return fits_after ? cur : end;
  if (fits_after) return start;
  // Larger than the viewport and hanging over it: the nearer edge; a tie
  // goes to the start.
  return std::fabs(end - cur) < std::fabs(start - cur) ? end : start;
}

void reveal(ecs::World& world, ecs::Entity target, const RevealPending& r, NodeRect t) {
  // NaN would pass through std::clamp unchanged, so it is turned into 0 first.
  const float align = std::clamp(std::isnan(r.align) ? 0.0F : r.align, 0.0F, 1.0F);
  // std::fmax prefers a number to NaN, so a NaN, zero or negative duration becomes 0.001 s.
  const float duration = std::fmax(r.duration, MIN_REVEAL_SECS);
  ecs::Entity current = target;
  for (int depth = 0; depth < MAX_REVEAL_DEPTH; ++depth) {
    const auto* link = world.get<ecs::ChildOf>(current);
    if (!link) return;
    current = link->parent;
    const auto* style = world.get<sp::Node>(current);
    // Ancestors that do not scroll are passed over, and the climb goes on to the next parent.
    if (!style || !(scrolls(style->overflow.x) || scrolls(style->overflow.y))) continue;
    const auto c = node_logical_rect(world, current);
    if (!c) continue;
    const auto* position = world.get<sp::ScrollPosition>(current);
    const sp::Vec2 cur = position ? position->offset : sp::Vec2{};
    sp::Vec2 next{
        scrolls(style->overflow.x) ? reveal_axis(r, align, cur.x, t.min.x, t.size.x, c->min.x, c->size.x) : 0.0F,
        scrolls(style->overflow.y) ? reveal_axis(r, align, cur.y, t.min.y, t.size.y, c->min.y, c->size.y) : 0.0F};
    next.x = scrolls(style->overflow.x) ? std::fmax(next.x, 0.0F) : 0.0F;
    next.y = scrolls(style->overflow.y) ? std::fmax(next.y, 0.0F) : 0.0F;
    if (const auto* computed = world.get<sp::ComputedNode>(current);
        computed && !(computed->size.x == 0.0F && computed->size.y == 0.0F)) {
      const sp::Vec2 range = scroll_range(*style, *computed);
      // The offset is capped at the range: a wanted 350 in a range of 300 becomes 300, and the
      // delta below counts only what can really be scrolled.
      next.x = std::min(next.x, range.x);
      next.y = std::min(next.y, range.y);
    }
    const sp::Vec2 delta = next - cur;
    if (delta == sp::Vec2{}) continue;
    t.min = t.min - delta;  // where this container will put the target
    const bool has_physics = world.has<ScrollPhysics>(current);
    if (!r.easing) {
      if (position && !(position->offset == next)) world.get_mut<sp::ScrollPosition>(current)->offset = next;
      // A simulation left running would overwrite the jump on the next tick.
      if (has_physics && world.get<ScrollPhysics>(current)->simulation) {
        world.get_mut<ScrollPhysics>(current)->clear_simulation();
      }
      continue;
    }
    if (!has_physics) continue;  // a tween needs the physics to run it
    std::unique_ptr<ScrollSimulation> x, y;
    // An axis with no distance to cover gets no tween.
    if (delta.x != 0.0F) x = std::make_unique<ScrollTween>(cur.x, next.x, duration, *r.easing);
    if (delta.y != 0.0F) y = std::make_unique<ScrollTween>(cur.y, next.y, duration, *r.easing);
    world.get_mut<ScrollPhysics>(current)->install(std::move(x), std::move(y));
    // Installed after this update's physics tick: the next update steps it,
    // 1/60 s from now rather than whenever input next arrives.
    if (world.get_resource<Pacer>()) request_physics_wake(*world.resource_mut<Pacer>());
  }
}

}  // namespace

void apply_pending_reveals(ecs::World& world) {
  // Requests are copied because the loop below removes and inserts components, which must not
  // happen while the query is iterating.
  std::vector<std::pair<ecs::Entity, RevealPending>> pending;
  for (auto [e, r] : world.query<ecs::Entity, const RevealPending&>()) pending.emplace_back(e, r);
  for (const auto& [target, request] : pending) {
    if (!node_logical_rect(world, target)) continue;  // tried again once laid out
    world.remove<RevealPending>(target);
    // Measured again after the removal; if the rectangle is gone, the request is put back for a
    // later call.
    const auto rect = node_logical_rect(world, target);
    if (!rect) {
      world.insert(target, RevealPending(request));
      continue;
    }
    reveal(world, target, request, *rect);
  }
}

}  // namespace vorla_framework::widgets::scroll
