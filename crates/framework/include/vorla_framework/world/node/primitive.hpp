#pragma once
// Checks for spawning a painted primitive under a parent.

namespace vorla_framework::world::node {

// Stops the program with "native primitive depth must be finite" when
// `depth` is NaN or infinite; any finite depth, negative ones included,
// passes.
void require_primitive_depth(float depth);

}  // namespace vorla_framework::world::node
