/*
 * Puts the framework's keyring store behind the engine's SecureStore interface. Each operation
 * builds a framework store for the given namespace, makes one call on it and translates a failure
 * through from_framework, so callers see engine error kinds only. An error can also be rendered as
 * text, with its free-form detail quoted and escaped.
 */
#include "quon_engine/resources/storage/secure_store.hpp"

#include <string_view>


namespace quon_engine::resources::storage {

namespace {
// The detail as a quoted string with quotes, backslashes and control
// characters escaped, so a detail cannot forge the text around it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Taken as unsigned so that bytes from 0x80 up do not turn negative and match the control
  // character test; UTF-8 text passes through unchanged.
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

// Only BiometricFailed and StorageError show their detail; the other kinds are the bare name.
std::string SecureStoreError::text() const {
  switch (kind) {
    case SecureStoreErrorKind::BiometricUnavailable: return "BiometricUnavailable";
    case SecureStoreErrorKind::BiometricFailed: return "BiometricFailed(" + quoted(detail) + ")";
    case SecureStoreErrorKind::BiometricCancelled: return "BiometricCancelled";
    case SecureStoreErrorKind::KeyNotFound: return "KeyNotFound";
    case SecureStoreErrorKind::StorageError: return "StorageError(" + quoted(detail) + ")";
    case SecureStoreErrorKind::Unsupported: return "Unsupported";
  }
  // Reached only when kind holds a value outside the cases above.
  return "Unsupported";
}

namespace {
namespace fw = ::vorla_framework::secure::store;

// Takes the error by value so that its text can be moved into the detail. Kinds without a detail
// drop the text.
SecureStoreError from_framework(fw::SecureStoreError e) {
  using K = fw::SecureStoreError::Kind;
  switch (e.kind) {
    case K::BiometricUnavailable: return {SecureStoreErrorKind::BiometricUnavailable, {}};
    case K::BiometricFailed: return {SecureStoreErrorKind::BiometricFailed, std::move(e.text)};
    case K::BiometricCancelled: return {SecureStoreErrorKind::BiometricCancelled, {}};
    case K::KeyNotFound: return {SecureStoreErrorKind::KeyNotFound, {}};
    case K::StorageError: return {SecureStoreErrorKind::StorageError, std::move(e.text)};
    case K::Unsupported: return {SecureStoreErrorKind::Unsupported, {}};
  }
  // A kind not listed above is reported as a storage error and keeps its text.
  return {SecureStoreErrorKind::StorageError, std::move(e.text)};
}

// Sets only the biometric flag and leaves the other options at the framework's defaults.
fw::SecureStoreOptions gated_options(bool gated) {
  fw::SecureStoreOptions o;
  o.biometric = gated;
  return o;
}
}  // namespace

KeyringSecureStore::KeyringSecureStore(std::shared_ptr<fw::SecretBackend> backend,
                                       std::shared_ptr<fw::ConsentVerifier> consent)
    : backend_(std::move(backend)), consent_(std::move(consent)) {}

fw::SecureStore KeyringSecureStore::store_for(const SecureNamespace& ns) const {
  // The instance namespace is never empty when present; an empty one names
  // no namespace rather than breaking the store's contract.
  if (!ns || !*ns || (*ns)->empty()) return fw::SecureStore(backend_, std::nullopt, consent_);
  return fw::SecureStore(backend_, fw::SecureNamespace(**ns), consent_);
}

// On success the text is copied byte for byte into SecureBytes, with no decoding or trimming.
base::Result<SecureBytes, SecureStoreError> KeyringSecureStore::get(const SecureNamespace& ns, std::string_view key,
                                                                    bool gated) {
  auto r = store_for(ns).get(key, gated_options(gated));
  if (!r) return base::Err{from_framework(std::move(r).error())};
  const std::string& text = r.value();
  return SecureBytes(text.begin(), text.end());
}

base::Result<void, SecureStoreError> KeyringSecureStore::set(const SecureNamespace& ns, std::string_view key,
                                                             const SecureBytes& value, bool gated) {
  // A view over the caller's bytes and not a copy. The length is passed along, so zero bytes
  // inside the value do not cut it short.
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  auto r = store_for(ns).set(key, text, gated_options(gated));
  if (!r) return base::Err{from_framework(std::move(r).error())};
  return base::ok;
}

// Takes no gated flag and passes no biometric option. A KeyNotFound from the framework is handed
// on as an error, and the caller decides whether that matters.
base::Result<void, SecureStoreError> KeyringSecureStore::remove(const SecureNamespace& ns, std::string_view key) {
  auto r = store_for(ns).remove(key);
  if (!r) return base::Err{from_framework(std::move(r).error())};
  return base::ok;
}

// Absence can reach the caller in two ways, as false or as a KeyNotFound error, so both need
// handling.
base::Result<bool, SecureStoreError> KeyringSecureStore::contains(const SecureNamespace& ns, std::string_view key) {
  auto r = store_for(ns).exists(key);
  if (!r) return base::Err{from_framework(std::move(r).error())};
  return r.value();
}

}  // namespace quon_engine::resources::storage
