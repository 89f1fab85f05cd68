#pragma once
// The secure store behind StorageService's keystore operations: secrets
// (keysets, PINs, API keys) kept outside the file store.
//
// `KeyringSecureStore` keeps them in the desktop keyring through the
// framework's secure store (the Secret Service; an in-memory backend in
// tests), which names each entry by service ("secure_kv", or "secure_kv.bio"
// for entries gated behind the user's consent), namespace and key. Values
// are UTF-8 texts: other bytes are refused. Gated operations first ask for
// the user's consent through polkit (the framework's platform verifier) and
// answer `BiometricUnavailable` when polkit does not answer on the system
// bus. Nothing here logs a value.
//
// Thread: implementations are called from the short-lived keystore threads,
// several at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/secure/store.hpp"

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

class KeyringSecureStore final : public SecureStore {
 public:
  // The session bus's Secret Service and polkit's consent by default.
  explicit KeyringSecureStore(std::shared_ptr<vorla_framework::secure::store::SecretBackend> backend =
                                  vorla_framework::secure::store::secret_service_backend(),
                              std::shared_ptr<vorla_framework::secure::store::ConsentVerifier> consent =
                                  vorla_framework::secure::store::platform_consent_verifier());

  base::Result<SecureBytes, SecureStoreError> get(const SecureNamespace& ns, std::string_view key,
                                                  bool gated) override;
  base::Result<void, SecureStoreError> set(const SecureNamespace& ns, std::string_view key,
                                           const SecureBytes& value, bool gated) override;
  base::Result<void, SecureStoreError> remove(const SecureNamespace& ns, std::string_view key) override;
  base::Result<bool, SecureStoreError> contains(const SecureNamespace& ns, std::string_view key) override;

 private:
  vorla_framework::secure::store::SecureStore store_for(const SecureNamespace& ns) const;

  std::shared_ptr<vorla_framework::secure::store::SecretBackend> backend_;
  std::shared_ptr<vorla_framework::secure::store::ConsentVerifier> consent_;
};

}  // namespace quon_engine::resources::storage
