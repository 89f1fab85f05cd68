/*
 * Turns finished storage and passphrase results read from message queues into triggered completion
 * events, one for each message. Every event carries the id of its result, which is how an observer
 * tells completions apart.
 */
#include "quon_engine/features/auth/pump.hpp"

#include <fmt/format.h>

namespace quon_engine::features::auth::pump {

std::string debug_text(const resources::storage::StorageOutcome& outcome) {
  using O = resources::storage::StorageOutcome;
  if (const auto* v = std::get_if<O::Value>(&outcome.value)) {
    // Only the length is printed, not the content: three stored bytes give Value(Some(<3 bytes>)),
    // while a value without bytes gives Value(None).
    return v->bytes ? fmt::format("Value(Some(<{} bytes>))", v->bytes->size()) : std::string("Value(None)");
  }
  if (const auto* f = std::get_if<O::Failed>(&outcome.value)) return "Failed(\"" + f->text + "\")";
  return "Done";
}

void drain_storage(ecs::MessageReader<resources::storage::StorageResult> results, ecs::Commands commands) {
  results.for_each([&](const resources::storage::StorageResult& r) {
    StorageCompleted ev;
    ev.outcome = r.outcome;
    ev.id = r.id;
    commands.trigger(std::move(ev));
  });
}

void drain_passphrase(ecs::MessageReader<resources::crypto::PassphraseDone> results, ecs::Commands commands) {
  results.for_each([&](const resources::crypto::PassphraseDone& r) {
    PassphraseCompleted ev;
    ev.output = r.output;
    ev.id = r.id;
    commands.trigger(std::move(ev));
  });
}

}  // namespace quon_engine::features::auth::pump
