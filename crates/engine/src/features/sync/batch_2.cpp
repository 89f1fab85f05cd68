// The systems of the sync batch 2 (batches.hpp).

#include "batches.hpp"

namespace quon_engine::features::sync::detail {

ecs::Configs batch_2() { return Batch2::systems(); }

}  // namespace quon_engine::features::sync::detail
