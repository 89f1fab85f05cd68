#pragma once
// PassphraseWorker: seals and opens values under a PIN off the main thread.
//
// A passphrase seal or open derives its key with Argon2id (128 MiB, about
// 0.4 s at the default cost); done inside an observer it would freeze the
// window for that long. The worker runs the jobs one at a time, in queue
// order, on its own "quon-passphrase" thread, and answers each with one
// PassphraseDone carrying the caller's request identifier, written through
// an external message (which wakes the update loop).
//
// Secrets (the PIN, the plaintext, the opened bytes) travel in SecretBytes,
// wiped when freed; nothing is logged.
//
// Lifetime: a shared handle; when the last handle goes, the queued jobs are
// served, then the thread ends and is joined.
//
// Thread: `seal` and `open` may be called from any thread (observers call
// them on the main thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ecs/app/external.hpp"
#include "quon_engine/resources/crypto/crypto_service.hpp"
#include "quon_engine/resources/crypto/secret.hpp"

namespace quon_engine::resources::crypto {

struct PassphraseDone {
  std::uint64_t id = 0;
  // Seal: the sealed bytes (absent when sealing failed). Open: the plaintext,
  // absent when the bytes do not open with that passphrase.
  std::optional<SecretBytes> output;
};

using PassphraseWriter = ecs::ExternalMessageWriter<PassphraseDone>;

class PassphraseWorker {
 public:
  struct State;

  // Starts the thread over `crypto`. Err: "passphrase worker: " and the
  // system's reason.
  static base::Result<PassphraseWorker, std::string> spawn(std::unique_ptr<Crypto> crypto, PassphraseWriter results);

  // False when the job could not be queued (the worker has ended); no
  // answer follows then.
  bool seal(std::uint64_t id, SecretBytes passphrase, SecretBytes plaintext);
  bool open(std::uint64_t id, SecretBytes passphrase, SecretBytes sealed);

 private:
  explicit PassphraseWorker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quon_engine::resources::crypto
