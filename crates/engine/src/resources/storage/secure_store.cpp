#include "quon_engine/resources/storage/secure_store.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace quon_engine::resources::storage {

std::string SecureStoreError::text() const {
  switch (kind) {
    case SecureStoreErrorKind::BiometricUnavailable: return "BiometricUnavailable";
    case SecureStoreErrorKind::BiometricFailed: return "BiometricFailed(\"" + detail + "\")";
    case SecureStoreErrorKind::BiometricCancelled: return "BiometricCancelled";
    case SecureStoreErrorKind::KeyNotFound: return "KeyNotFound";
    case SecureStoreErrorKind::StorageError: return "StorageError(\"" + detail + "\")";
    case SecureStoreErrorKind::Unsupported: return "Unsupported";
  }
  return "Unsupported";
}

std::string secure_target_name(const SecureNamespace& ns, std::string_view key) {
  if (!ns || !*ns) return std::string(key);
  const std::string& n = **ns;
  return "vorla.ns:" + std::to_string(n.size()) + ":" + n + ":" + std::string(key);
}

namespace {
SecureStoreError not_found() { return {SecureStoreErrorKind::KeyNotFound, {}}; }
SecureStoreError no_consent() { return {SecureStoreErrorKind::BiometricUnavailable, {}}; }
}  // namespace

base::Result<SecureBytes, SecureStoreError> MemorySecureStore::get(const SecureNamespace& ns, std::string_view key,
                                                                   bool gated) {
  if (gated) return base::Err{no_consent()};
  std::lock_guard lock(mutex_);
  auto it = plain_.find(secure_target_name(ns, key));
  if (it == plain_.end()) return base::Err{not_found()};
  const std::string_view text(reinterpret_cast<const char*>(it->second.data()), it->second.size());
  if (!base::utf8::valid(text)) {
    return base::Err{SecureStoreError{SecureStoreErrorKind::StorageError, "invalid UTF-8: stored value"}};
  }
  return it->second;
}

base::Result<void, SecureStoreError> MemorySecureStore::set(const SecureNamespace& ns, std::string_view key,
                                                            const SecureBytes& value, bool gated) {
  if (gated) return base::Err{no_consent()};
  std::lock_guard lock(mutex_);
  plain_[secure_target_name(ns, key)] = value;
  return base::ok;
}

base::Result<void, SecureStoreError> MemorySecureStore::remove(const SecureNamespace& ns, std::string_view key) {
  std::lock_guard lock(mutex_);
  const std::string target = secure_target_name(ns, key);
  const bool a = plain_.erase(target) > 0;
  const bool b = gated_.erase(target) > 0;
  if (!a && !b) return base::Err{not_found()};
  return base::ok;
}

base::Result<bool, SecureStoreError> MemorySecureStore::contains(const SecureNamespace& ns, std::string_view key) {
  std::lock_guard lock(mutex_);
  return plain_.contains(secure_target_name(ns, key));
}

}  // namespace quon_engine::resources::storage
