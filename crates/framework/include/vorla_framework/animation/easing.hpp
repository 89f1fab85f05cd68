#pragma once
// Easing curves: the nine shapes that transitions, widget motions and the
// scroll layer give their progress. A pure function of the curve and the
// progress, in single precision.
//
// Callers clamp the progress to [0, 1] where they need it; outside that
// range each curve's formula is simply evaluated (`Ease` answers 0 below 0
// and 1 above 1).

#include <cstdint>

namespace vorla_framework::animation {

struct Easing {
  // Stored as one byte; the values are part of the contract.
  enum Kind : std::uint8_t {
    Linear = 0,          // t
    EaseInQuad = 1,      // t^2
    EaseOutQuad = 2,     // 1 - (1 - t)^2
    Smoothstep = 3,      // t^2 (3 - 2t)
    EaseInCubic = 4,     // t^3
    EaseOutCubic = 5,    // 1 - (1 - t)^3
    EaseInOutCubic = 6,  // 4t^3 below 0.5, else 1 - (2 - 2t)^3 / 2
    Ease = 7,            // cubic Bezier (0.25, 0.1), (0.25, 1.0)
    EaseOutBack = 8,     // 1 + 2.70158 a^3 + 1.70158 a^2, a = t - 1 (overshoots)
  };

  Kind kind = Linear;

  constexpr Easing(Kind k = Linear) : kind(k) {}  // NOLINT(implicit): `Easing e = Easing::Ease;`

  // The eased value of progress `t`. An unknown kind byte eases linearly.
  float apply(float t) const;
  static float apply(Kind kind, float t) { return Easing(kind).apply(t); }

  friend constexpr bool operator==(Easing, Easing) = default;
};

}  // namespace vorla_framework::animation
