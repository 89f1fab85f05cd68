// The systems of the sync batch 3 (batches.hpp).

#include "batches.hpp"

namespace quon_engine::features::sync::detail {

ecs::Configs batch_3() { return Batch3::systems(); }

}  // namespace quon_engine::features::sync::detail
