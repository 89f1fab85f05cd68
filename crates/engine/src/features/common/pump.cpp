#include "quon_engine/features/auth/pump.hpp"

namespace quon_engine::features::auth::pump {

void drain_storage(ecs::MessageReader<resources::storage::StorageResult> results, ecs::Commands commands) {
  results.for_each([&](const resources::storage::StorageResult& r) {
    StorageCompleted ev;
    ev.outcome = r.outcome;
    ev.id = r.id;
    commands.trigger(std::move(ev));
  });
}

}  // namespace quon_engine::features::auth::pump
