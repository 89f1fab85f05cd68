#pragma once
// Tile motion: every tile's position, size and scale follow their targets
// on damped springs, evaluated in closed form at the time since the last
// retarget, so the result does not depend on how frame time is sliced.
//
//  - `retarget_tiles` merges a new layout into the motion list: tiles that
//    stay spring from where they are, at their current speed, to the new
//    rectangle; new tiles appear at their rectangle and grow from scale 0;
//    tiles that left coast to a stop on the spring's damping alone (a
//    further v / 26 units for the tile springs) while their scale springs
//    to 0. A key that comes back while leaving is revived in place. A
//    repeated key keeps its first rectangle.
//  - `step_tiles` advances every unsettled channel by dt (dt <= 0 changes
//    nothing) and drops leaving tiles whose scale has settled.
//
// The list holds the leaving tiles first (ascending key per retarget), then
// the layout's tiles in layout order. Main thread, inside the stage
// systems; the state lives in the `Tiling` resource (mod.hpp).

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "quon_call_ui/tile/grid.hpp"
#include "vorla_framework/physics/spring.hpp"

namespace quon_call_ui::tile {
struct Tiling;
}

namespace quon_call_ui::tile::physics {

using grid::TileRect;

struct SpringParams {
  float mass = 1.0F;
  float stiffness = 220.0F;
  float damping = 26.0F;
  friend constexpr bool operator==(const SpringParams&, const SpringParams&) = default;
};

// A channel has arrived when its distance to the target and its speed are
// both below these.
struct SettleTolerance {
  float distance = 0.5F;
  float velocity = 4.0F;
};

inline constexpr SettleTolerance FRAME_TOLERANCE{0.5F, 4.0F};
inline constexpr SettleTolerance SCALE_TOLERANCE{0.001F, 0.025F};

// A value released from its spring, slowed by the damping alone:
// velocity(t) = start_velocity x drag^t, position(t) = start +
// (velocity(t) - start_velocity) / ln_drag, done once |velocity| is below
// the tolerance; it comes to rest at start - start_velocity / ln_drag.
struct CoastMotion {
  float velocity_tolerance = 0.0F;
  float drag = 0.0F;     // e^(-damping / mass)
  float ln_drag = 0.0F;  // its natural logarithm
  float start = 0.0F;
  float start_velocity = 0.0F;

  float velocity(float t) const;
  float position(float t) const;
  bool is_done(float t) const;
  float rest_point() const { return start - start_velocity / ln_drag; }
};

using SpringMotion = vorla_framework::physics::SpringSimulation;

struct MotionChannel {
  std::variant<SpringMotion, CoastMotion> motion;
  SettleTolerance tolerance;  // kept across retargets
  float value = 0.0F;
  float velocity = 0.0F;
  float target = 0.0F;   // for a coast, its rest point
  float elapsed = 0.0F;  // seconds since the motion started
  SpringParams spring;   // kept across retargets
  bool settled = true;

  // At rest on `v`: a spring from `v` to itself, velocity 0, settled.
  static MotionChannel at_rest(float v, SettleTolerance tolerance, SpringParams spring);
  // A new spring from the current value and velocity to `to`.
  void retarget(float to);
};

struct TileMotion {
  std::uint64_t key = 0;
  MotionChannel x, y, width, height, scale;
  bool leaving = false;

  bool settled() const { return x.settled && y.settled && width.settled && height.settled && scale.settled; }
};

// Rebuilds the motion list from the layout's (key, rectangle) list and
// recomputes `settled`. Never fails.
void retarget_tiles(Tiling& tiling, std::span<const std::pair<std::uint64_t, TileRect>> targets);

// Advances the motion by `dt` seconds; true (also stored in `settled`) when
// every channel of every tile is settled after the step.
bool step_tiles(Tiling& tiling, float dt);

}  // namespace quon_call_ui::tile::physics
