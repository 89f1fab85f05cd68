#include "vorla_framework/world/node/primitive.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorla_framework::world::node {
namespace {

TEST(PrimitiveDepth, AnyFiniteDepthPasses) {
  for (float depth : {-5.0F, 0.0F, -0.0F, 1e30F}) require_primitive_depth(depth);
}

TEST(PrimitiveDepthDeathTest, NonFiniteDepthStops) {
  for (float depth : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    EXPECT_DEATH(require_primitive_depth(depth), "native primitive depth must be finite") << depth;
  }
}

}  // namespace
}  // namespace vorla_framework::world::node
