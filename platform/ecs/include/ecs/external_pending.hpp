#pragma once
// One count for all of a world's external message queues: how many
// messages worker threads queued and no import took yet. A writer adds to
// it under its queue's lock before it wakes the loop, an import subtracts
// what it took under the same lock, so a zero read by an update means every
// queue was empty when it was read, and a message queued after that read
// wakes the loop for the next update. Kept as the world's engine data
// (`World::engine_data<ExternalPending>()`); the queues share the count, so
// a writer that outlives the world writes into a live one.

#include <atomic>
#include <cstdint>
#include <memory>

namespace ecs {

struct ExternalPending {
  std::shared_ptr<std::atomic<uint64_t>> count = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace ecs
