#include "quon_engine/resources/storage/secure_store.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace quon_engine::resources::storage {

namespace {
// The detail as a quoted string with quotes, backslashes and control
// characters escaped, so a detail cannot forge the text around it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out += HEX[c >> 4];
          out += HEX[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
}  // namespace

std::string SecureStoreError::text() const {
  switch (kind) {
    case SecureStoreErrorKind::BiometricUnavailable: return "BiometricUnavailable";
    case SecureStoreErrorKind::BiometricFailed: return "BiometricFailed(" + quoted(detail) + ")";
    case SecureStoreErrorKind::BiometricCancelled: return "BiometricCancelled";
    case SecureStoreErrorKind::KeyNotFound: return "KeyNotFound";
    case SecureStoreErrorKind::StorageError: return "StorageError(" + quoted(detail) + ")";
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
