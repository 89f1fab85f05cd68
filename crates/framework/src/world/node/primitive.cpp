#include "vorla_framework/world/node/primitive.hpp"

#include <cmath>

#include "vorla_framework/world/stop.hpp"

namespace vorla_framework::world::node {

void require_primitive_depth(float depth) {
  if (!std::isfinite(depth)) stop_program("native primitive depth must be finite");
}

}  // namespace vorla_framework::world::node
