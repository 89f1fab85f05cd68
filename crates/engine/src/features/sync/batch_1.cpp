// The systems of the sync batch 1 (batches.hpp).

#include "batches.hpp"

namespace quon_engine::features::sync::detail {

ecs::Configs batch_1() { return Batch1::systems(); }

}  // namespace quon_engine::features::sync::detail
