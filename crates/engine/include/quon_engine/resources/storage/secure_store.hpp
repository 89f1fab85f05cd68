#pragma once
// The secure store behind StorageService's keystore operations: secrets
// (keysets, PINs, API keys) kept outside the file store.
//
// Entries are named by key, or, with a namespace, by
// "vorla.ns:{len}:{ns}:{key}". Two services hold them: "secure_kv" and, for
// entries gated behind the user's consent, "secure_kv.bio". Values are read
// back as valid UTF-8 only.
//
// `MemorySecureStore` keeps entries in memory for tests and until the
// platform's credential store is wired in. It has no consent prompt, so
// gated operations answer `BiometricUnavailable`. Nothing here logs a value.
//
// Thread: implementations are called from the short-lived keystore threads,
// several at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quon_engine::resources::storage {

enum class SecureStoreErrorKind : std::uint8_t {
  BiometricUnavailable,
  BiometricFailed,
  BiometricCancelled,
  KeyNotFound,
  StorageError,
  Unsupported,
};

struct SecureStoreError {
  SecureStoreErrorKind kind = SecureStoreErrorKind::StorageError;
  std::string detail;  // BiometricFailed and StorageError only

  // The kind's name, with the detail as ("...") for the two kinds that carry one.
  std::string text() const;
};

using SecureNamespace = std::optional<std::shared_ptr<const std::string>>;
using SecureBytes = std::vector<std::uint8_t>;

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual base::Result<SecureBytes, SecureStoreError> get(const SecureNamespace& ns, std::string_view key,
                                                          bool gated) = 0;
  virtual base::Result<void, SecureStoreError> set(const SecureNamespace& ns, std::string_view key,
                                                   const SecureBytes& value, bool gated) = 0;
  // Deletes from both services; KeyNotFound when neither held the entry.
  virtual base::Result<void, SecureStoreError> remove(const SecureNamespace& ns, std::string_view key) = 0;
  // Ungated existence test: false for an entry that does not exist.
  virtual base::Result<bool, SecureStoreError> contains(const SecureNamespace& ns, std::string_view key) = 0;
};

// "vorla.ns:{len}:{ns}:{key}" with a namespace, else the key itself.
std::string secure_target_name(const SecureNamespace& ns, std::string_view key);

class MemorySecureStore final : public SecureStore {
 public:
  base::Result<SecureBytes, SecureStoreError> get(const SecureNamespace& ns, std::string_view key,
                                                  bool gated) override;
  base::Result<void, SecureStoreError> set(const SecureNamespace& ns, std::string_view key,
                                           const SecureBytes& value, bool gated) override;
  base::Result<void, SecureStoreError> remove(const SecureNamespace& ns, std::string_view key) override;
  base::Result<bool, SecureStoreError> contains(const SecureNamespace& ns, std::string_view key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, SecureBytes> plain_;  // "secure_kv"
  std::map<std::string, SecureBytes> gated_;  // "secure_kv.bio"
};

}  // namespace quon_engine::resources::storage
