#pragma once
// StorageService: the engine's persistence, never blocking its caller.
//
// File-store operations (read, write, remove) queue a request for the one
// "quon-storage" worker, which performs them one at a time in queue order.
// Secure-store operations (keystore_*) each start one short-lived
// "quon-keystore-op" thread. Every operation completes later with one
// StorageResult carrying the caller's request identifier, delivered through
// the storage results source (an external message); `drain_storage` turns
// each into a StorageCompleted event. Identifiers belong to the callers and
// are echoed unchanged.
//
// Plain values only go to the file store; secrets go to the secure store.
// No value is ever logged.
//
// Lifetime: the service is a shared handle. When the last handle goes, the
// worker serves what was queued, then ends and is joined; keystore threads
// still running are joined too.
//
// Thread: operations may be called from any thread (systems and observers
// call them on the main thread).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ecs/app/external.hpp"
#include "quon_engine/resources/crypto/secret.hpp"
#include "quon_engine/resources/storage/secure_store.hpp"

namespace quon_engine::resources::storage {

using Bytes = std::vector<std::uint8_t>;

struct StorageRequest {
  struct Read {
    std::string key;
    std::uint64_t id = 0;
  };
  struct Write {
    std::string key;
    Bytes value;
    std::uint64_t id = 0;
  };
  struct Delete {
    std::string key;
    std::uint64_t id = 0;
  };
  std::variant<Read, Write, Delete> value;
};

struct StorageOutcome {
  // The answer of a read: present = the stored bytes (maybe empty),
  // absent = the key has no value. The bytes may be a secret (a gated PIN):
  // they sit in a buffer zero-filled when freed, copies included.
  struct Value {
    std::optional<crypto::SecretBytes> bytes;
  };
  // A write or delete succeeded.
  struct Written {};
  struct Failed {
    std::string text;
  };
  std::variant<Value, Written, Failed> value;

  // Takes a copy into a wiped buffer and zero-fills `b`.
  static StorageOutcome found(Bytes b) {
    StorageOutcome o{Value{crypto::SecretBytes(b.begin(), b.end())}};
    vorla_framework::crypto::wipe_bytes(b);
    return o;
  }
  static StorageOutcome found_secret(crypto::SecretBytes b) { return {Value{std::move(b)}}; }
  static StorageOutcome missing() { return {Value{std::nullopt}}; }
  static StorageOutcome written() { return {Written{}}; }
  static StorageOutcome failed(std::string text) { return {Failed{std::move(text)}}; }
  // 0 Value, 1 Written, 2 Failed.
  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(value.index()); }
};

struct StorageResult {
  StorageOutcome outcome;
  std::uint64_t id = 0;
};

using ResultWriter = ecs::ExternalMessageWriter<StorageResult>;

// "keyset." / "biometric_pin." and the account identifier in decimal.
std::string keyset_key(std::uint64_t account_id);
std::string biometric_pin_key(std::uint64_t account_id);

class StorageService {
 public:
  struct State;

  explicit StorageService(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The operations only queue a request to the worker, which is safe from
  // any thread: they leave the handle as it is, so they are const, and
  // systems that store things take the service as a plain resource.

  // The file-store operations return false when the request could not be
  // queued (the worker has ended); no result follows then.
  bool read(std::uint64_t id, std::string key) const;
  bool write(std::uint64_t id, std::string key, Bytes value) const;
  bool write(std::uint64_t id, std::string key, std::span<const std::uint8_t> value) const;
  bool write(std::uint64_t id, std::string key, std::string_view text) const;
  // The delete operation (`delete` is a C++ keyword).
  void remove(std::uint64_t id, std::string key) const;

  void keystore_read(std::uint64_t id, std::string key, bool gated) const;
  void keystore_write(std::uint64_t id, std::string key, Bytes value, bool gated) const;
  // Done also when the entry was not there.
  void keystore_delete(std::uint64_t id, std::string key) const;
  // Present: Value with the byte 0x01; absent: Value absent.
  void keystore_contains(std::uint64_t id, std::string key) const;

 private:
  std::shared_ptr<State> state_;
};

// Starts the "quon-storage" worker over `dir` (its first job is the legacy
// import). Err: "storage worker: " and the system's reason.
base::Result<StorageService, std::string> spawn_storage_worker(std::filesystem::path dir, ResultWriter results,
                                                               SecureNamespace secure_namespace,
                                                               std::shared_ptr<SecureStore> secure_store);

namespace native {
// Hands one result to the results source; a refusal is logged with the id.
void deliver_result(ResultWriter& results, StorageResult result);
}  // namespace native

}  // namespace quon_engine::resources::storage
