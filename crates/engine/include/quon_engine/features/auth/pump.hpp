#pragma once
// StorageCompleted: one finished storage operation, raised by `drain_storage`
// for every StorageResult that arrived, in arrival order. Observers match
// `id` against the identifier they are waiting for.

#include <cstdint>
#include <string>

#include "ecs/ecs.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/storage/storage.hpp"

namespace quon_engine::features::auth::pump {

struct StorageCompleted : ecs::Event {
  resources::storage::StorageOutcome outcome;
  std::uint64_t id = 0;
};

// Raises one StorageCompleted per StorageResult read, in order; keeps no
// state and filters nothing.
// The outcome as failure lines print it: "Done", "Failed(\"text\")", and for
// a value only its length ("Value(None)", "Value(Some(<32 bytes>))"): a value
// may be a secret.
std::string debug_text(const resources::storage::StorageOutcome& outcome);

void drain_storage(ecs::MessageReader<resources::storage::StorageResult> results, ecs::Commands commands);

// One finished seal or open of the passphrase worker, raised by
// `drain_passphrase` in arrival order; observers match `id`.
struct PassphraseCompleted : ecs::Event {
  std::optional<resources::crypto::SecretBytes> output;
  std::uint64_t id = 0;
};

void drain_passphrase(ecs::MessageReader<resources::crypto::PassphraseDone> results, ecs::Commands commands);

}  // namespace quon_engine::features::auth::pump
