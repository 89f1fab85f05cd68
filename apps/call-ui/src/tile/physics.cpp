/*
 * Moves tiles with five independent channels each: position, size and scale. A channel follows a
 * spring or a coast, evaluated from the time since its last change, so errors do not build up from
 * step to step. retarget_tiles matches tiles by key and starts the motions, step_tiles advances
 * them and drops tiles that have shrunk away, and both keep the settled flag up to date.
 */
#include "quon_call_ui/tile/physics.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "quon_call_ui/tile/mod.hpp"

namespace quon_call_ui::tile::physics {

namespace {

// Raised to at least 0; a NaN gives 0.
float non_negative(float v) { return v > 0.0F ? v : 0.0F; }

// Not equal, or unordered (a NaN counts as a change).
bool differs(float a, float b) { return !(a == b); }

vorla_framework::physics::SpringDescription description(const SpringParams& p) {
  return {p.mass, p.stiffness, p.damping};
}

// Releases a moving channel into a coast on its spring's damping; a channel
// at rest (or whose drag is unusable) stays where it is.
void release(MotionChannel& c) {
  const float drag = std::exp(-c.spring.damping / c.spring.mass);
  // The logarithm of drag is a divisor later: a drag of 1 would make it zero, and a drag that
  // underflowed to 0 would make it infinite.
  if (std::abs(c.velocity) > c.tolerance.velocity && drag > 0.0F && drag < 1.0F) {
    const CoastMotion coast{c.tolerance.velocity, drag, std::log(drag), c.value, c.velocity};
    c.motion = coast;
    c.target = coast.rest_point();
    c.settled = false;
  } else {
    c.target = c.value;
    c.velocity = 0.0F;
    c.settled = true;
  }
  c.elapsed = 0.0F;
}

void step_channel(MotionChannel& c, float dt) {
  if (c.settled) return;
  c.elapsed += dt;
  if (const auto* spring = std::get_if<SpringMotion>(&c.motion)) {
    if (spring->is_done(c.elapsed)) {
      // Lands exactly on the target, so the small remainder within the tolerance does not stay.
      c.value = c.target;
      c.velocity = 0.0F;
      c.settled = true;
    } else {
      c.value = spring->position(c.elapsed);
      c.velocity = spring->velocity(c.elapsed);
    }
    return;
  }
  const CoastMotion& coast = std::get<CoastMotion>(c.motion);
  const float v = coast.velocity(c.elapsed);
  if (std::abs(v) < coast.velocity_tolerance) {
    c.value = c.target;
    c.velocity = 0.0F;
    c.settled = true;
  } else {
    // The distance covered is the integral of the decaying velocity. From velocity 100 with
    // ln_drag -26, the whole coast is 100 / 26, about 3.85.
    c.value = coast.start + (v - coast.start_velocity) / coast.ln_drag;
    c.velocity = v;
  }
}

// An empty list counts as settled.
bool all_settled(const std::vector<TileMotion>& tiles) {
  return std::all_of(tiles.begin(), tiles.end(), [](const TileMotion& t) { return t.settled(); });
}

}  // namespace

float CoastMotion::velocity(float t) const { return start_velocity * std::pow(drag, t); }
float CoastMotion::position(float t) const { return start + (velocity(t) - start_velocity) / ln_drag; }
bool CoastMotion::is_done(float t) const { return std::abs(velocity(t)) < velocity_tolerance; }

MotionChannel MotionChannel::at_rest(float v, SettleTolerance tolerance, SpringParams spring) {
  MotionChannel c;
  c.motion = SpringMotion::create(description(spring), v, v, 0.0F, tolerance.distance, tolerance.velocity);
  c.tolerance = tolerance;
  c.value = v;
  c.velocity = 0.0F;
  c.target = v;
  c.elapsed = 0.0F;
  c.spring = spring;
  c.settled = true;
  return c;
}

// Starts from the current value and velocity, so a new target in mid-flight causes no jump. The
// clock restarts because the new spring counts from zero.
void MotionChannel::retarget(float to) {
  motion = SpringMotion::create(description(spring), value, to, velocity, tolerance.distance, tolerance.velocity);
  target = to;
  elapsed = 0.0F;
  settled = false;
}

void retarget_tiles(Tiling& tiling, std::span<const std::pair<std::uint64_t, TileRect>> targets) {
  std::unordered_map<std::uint64_t, TileMotion> old;
  old.reserve(tiling.tiles.size());
  for (TileMotion& t : tiling.tiles) old.emplace(t.key, std::move(t));
  std::unordered_set<std::uint64_t> wanted;
  wanted.reserve(targets.size());
  for (const auto& [key, rect] : targets) wanted.insert(key);

  std::vector<TileMotion> next;
  next.reserve(old.size() + targets.size());

  std::vector<std::uint64_t> gone;
  // Keys are collected first because extracting an element invalidates the iterator standing on
  // it. They are then sorted, as the map's own order is unspecified.
  for (const auto& [key, motion] : old) {
    if (!wanted.contains(key)) gone.push_back(key);
  }
  std::sort(gone.begin(), gone.end());
  for (const std::uint64_t key : gone) {
    auto node = old.extract(key);
    TileMotion& t = node.mapped();
    // A tile already on its way out keeps its motion; releasing it again on each call would
    // restart its coast.
    if (!t.leaving) {
      for (MotionChannel* c : {&t.x, &t.y, &t.width, &t.height}) release(*c);
      if (t.scale.target != 0.0F) t.scale.retarget(0.0F);
      t.leaving = true;
    }
    next.push_back(std::move(t));
  }

  std::unordered_set<std::uint64_t> placed;
  placed.reserve(targets.size());
  for (const auto& [key, rect] : targets) {
    // For a repeated key the first rectangle counts.
    if (!placed.insert(key).second) continue;
    TileMotion t;
    // A known tile, even one that was leaving, goes on from where it is now. A new one is created
    // at its place, so that only its scale moves, from 0 to 1.
    if (auto node = old.extract(key)) {
      t = std::move(node.mapped());
    } else {
      t.key = key;
      t.x = MotionChannel::at_rest(rect.x, FRAME_TOLERANCE, tiling.spring);
      t.y = MotionChannel::at_rest(rect.y, FRAME_TOLERANCE, tiling.spring);
      t.width = MotionChannel::at_rest(rect.width, FRAME_TOLERANCE, tiling.spring);
      t.height = MotionChannel::at_rest(rect.height, FRAME_TOLERANCE, tiling.spring);
      t.scale = MotionChannel::at_rest(0.0F, SCALE_TOLERANCE, tiling.spring);
    }
    const float width = non_negative(rect.width);
    const float height = non_negative(rect.height);
    // Compares with the target and not the current value, so repeating the same layout does not
    // restart a running spring. A position that is not finite leaves the old target.
    if (std::isfinite(rect.x) && differs(rect.x, t.x.target)) t.x.retarget(rect.x);
    if (std::isfinite(rect.y) && differs(rect.y, t.y.target)) t.y.retarget(rect.y);
    if (!std::isinf(width) && differs(width, t.width.target)) t.width.retarget(width);
    if (!std::isinf(height) && differs(height, t.height.target)) t.height.retarget(height);
    if (t.scale.target != 1.0F) t.scale.retarget(1.0F);
    t.leaving = false;
    next.push_back(std::move(t));
  }

  tiling.tiles = std::move(next);
  tiling.settled = all_settled(tiling.tiles);
}

bool step_tiles(Tiling& tiling, float dt) {
  // Zero, negative and NaN steps change nothing and report the last known state.
  if (!(dt > 0.0F)) return tiling.settled;
  for (TileMotion& t : tiling.tiles) {
    for (MotionChannel* c : {&t.x, &t.y, &t.width, &t.height, &t.scale}) step_channel(*c, dt);
  }
  // Taken before the erase: if a removed tile was still coasting, this step reports unsettled and
  // one more follows.
  const bool settled = all_settled(tiling.tiles);
  // Scale alone decides, since at scale 0 the rest of the coast cannot be seen.
  std::erase_if(tiling.tiles, [](const TileMotion& t) { return t.leaving && t.scale.settled; });
  tiling.settled = settled;
  return settled;
}

}  // namespace quon_call_ui::tile::physics
