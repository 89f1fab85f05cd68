/*
 * Guards primitive depths: the check fails for NaN and infinities, while any finite value,
 * negative ones included, passes.
 */
#include "vorla_framework/world/node/primitive.hpp"

#include <cmath>

#include "base/check.hpp"

namespace vorla_framework::world::node {

void require_primitive_depth(float depth) {
  QUON_CHECK(std::isfinite(depth), "native primitive depth must be finite");
}

}  // namespace vorla_framework::world::node
