/*
 * Compares fog settings by the parameters that the chosen falloff uses.
 */
#include "reactive_render/plan/components.hpp"

namespace reactive_render::plan {

bool operator==(const ReactiveDistanceFog& a, const ReactiveDistanceFog& b) {
  if (a.falloff != b.falloff) return false;
  // Counts the leading parameters that matter. Linear fogs with {1, 10, 5} and {1, 10, 9} can be
  // equal, as the third is ignored. The colors and exponent count even for None.
  size_t used = 0;
  switch (a.falloff) {
    case ReactiveDistanceFog::Falloff::None:
      used = 0;
      break;
    case ReactiveDistanceFog::Falloff::Linear:
      used = 2;
      break;
    case ReactiveDistanceFog::Falloff::Exponential:
    case ReactiveDistanceFog::Falloff::ExponentialSquared:
      used = 1;
      break;
    case ReactiveDistanceFog::Falloff::Atmospheric:
      used = 6;
      break;
  }
  for (size_t i = 0; i < used; ++i) {
    if (a.parameters[i] != b.parameters[i]) return false;
  }
  return a.color == b.color && a.directional_light_color == b.directional_light_color &&
         a.directional_light_exponent == b.directional_light_exponent;
}

}  // namespace reactive_render::plan
