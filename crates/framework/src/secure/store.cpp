/*
 * Stores text secrets through an exchangeable backend and asks a consent verifier first when the
 * options mark an access as biometric. A get or set builds a target name from service, namespace
 * and key and hands it to the backend, whose failures come back as storage errors that name the
 * operation. Removal asks for no consent and covers both services, and the existence test is a
 * plain get whose value is dropped. The in-memory backend keeps its map and its forced failure
 * under one mutex.
 */
#include "vorla_framework/secure/store.hpp"

#include <fmt/format.h>

#include "base/check.hpp"
#include "base/utf8.hpp"

namespace vorla_framework::secure::store {
namespace {

// The decoding error of a blob that is not UTF-8, or nullopt.
std::optional<std::string> utf8_error(std::string_view bytes) {
  // Moves one decoded sequence at a time, so the reported offset is the first byte of the bad
  // sequence: "ab" followed by 0xff gives byte 2. Empty input is valid.
  size_t i = 0;
  while (i < bytes.size()) {
    const auto d = base::utf8::decode_first(bytes.substr(i));
    if (!d) return fmt::format("invalid utf-8 sequence at byte {}", i);
    i += d->length;
  }
  return std::nullopt;
}

class UnavailableConsent final : public ConsentVerifier {
 public:
  SecureResult<void> request(std::string_view) override {
    return base::Err{SecureStoreError{SecureStoreError::Kind::BiometricUnavailable, {}}};
  }
};

}  // namespace

SecureNamespace::SecureNamespace(std::string_view text) {
  QUON_CHECK(!text.empty(), "secure-store namespace must not be empty");
  // Copies of a namespace share this one immutable string.
  text_ = std::make_shared<const std::string>(text);
}

std::string_view SecureStoreError::name() const {
  switch (kind) {
    case Kind::BiometricUnavailable: return "BiometricUnavailable";
    case Kind::BiometricFailed: return "BiometricFailed";
    case Kind::BiometricCancelled: return "BiometricCancelled";
    case Kind::KeyNotFound: return "KeyNotFound";
    case Kind::StorageError: return "StorageError";
    case Kind::Unsupported: return "Unsupported";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "StorageError";
}

std::string SecureStoreError::to_text() const {
  // The other kinds drop their text here, even if one was set.
  if (kind == Kind::BiometricFailed || kind == Kind::StorageError) return fmt::format("{}: {}", name(), text);
  return std::string(name());
}

std::shared_ptr<ConsentVerifier> unavailable_consent_verifier() { return std::make_shared<UnavailableConsent>(); }

// Turns a numeric consent result into the store's result. Codes without a case of their own fail
// and keep the number: 4 gives "UserConsentVerificationResult(4)".
SecureResult<void> consent_result(int32_t code) {
  using K = SecureStoreError::Kind;
  switch (code) {
    case 0: return base::ok;
    case 1:
    case 2:
    case 3: return base::Err{SecureStoreError{K::BiometricUnavailable, {}}};
    case 6: return base::Err{SecureStoreError{K::BiometricCancelled, {}}};
    default:
      return base::Err{SecureStoreError{K::BiometricFailed, fmt::format("UserConsentVerificationResult({})", code)}};
  }
}

// --------------------------------------------------------------- in memory

SecureResult<std::optional<std::string>> InMemorySecretBackend::read(const std::string& target) {
  std::lock_guard lock(mu_);
  // Tested before the map is touched, so a forced failure neither reads nor changes an entry.
  if (fail_) return base::Err{SecureStoreError::storage(*fail_)};
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecureResult<void> InMemorySecretBackend::write(const std::string& target, std::string_view blob) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Err{SecureStoreError::storage(*fail_)};
  entries_[target] = std::string(blob);
  return base::ok;
}

SecureResult<bool> InMemorySecretBackend::remove(const std::string& target) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Err{SecureStoreError::storage(*fail_)};
  return entries_.erase(target) > 0;
}

// Makes later reads, writes and removals fail with this text; nullopt lets them work again, with
// the entries as they were.
void InMemorySecretBackend::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  fail_ = std::move(error);
}

// Returns a copy made under the lock, so the caller can walk it while other threads write.
std::map<std::string, std::string> InMemorySecretBackend::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

// ------------------------------------------------------------------- store

SecureStore::SecureStore(std::shared_ptr<SecretBackend> backend, std::optional<SecureNamespace> ns,
                         std::shared_ptr<ConsentVerifier> consent)
    : backend_(std::move(backend)), namespace_(std::move(ns)), consent_(std::move(consent)) {
  QUON_CHECK(backend_ != nullptr, "secure store needs a backend");
  QUON_CHECK(consent_ != nullptr, "secure store needs a consent verifier");
}

std::string SecureStore::target_name(std::string_view service, std::string_view key) const {
  if (!namespace_) return fmt::format("com.tervane.{}:{}", service, key);
  const std::string& ns = namespace_->text();
  // The byte length in front of the namespace keeps names apart when texts hold colons. Namespace
  // "a:b" with key "c" ends in "3:a:b:c", and namespace "a" with key "b:c" ends in "1:a:b:c";
  // without the length both would end in "a:b:c".
  return fmt::format("com.tervane.{}:vorla.ns:{}:{}:{}", service, ns.size(), ns, key);
}

SecureResult<void> SecureStore::consent_for(const SecureStoreOptions& o) const {
  if (!o.biometric) return base::ok;
  // The override wins over the prompt, and the default is used when neither is set. The view
  // points into the options, which outlive this call.
  const std::string_view prompt = o.prompt_override ? std::string_view(*o.prompt_override)
                                  : o.prompt        ? std::string_view(*o.prompt)
                                                    : DEFAULT_CONSENT_PROMPT;
  return consent_->request(prompt);
}

SecureResult<std::string> SecureStore::get(std::string_view key, const SecureStoreOptions& options) const {
  // Consent comes before the read, so a refusal leaves the backend unasked.
  if (auto c = consent_for(options); !c) return base::Err{std::move(c).error()};
  // The biometric flag is part of the entry's address: get must use the same setting as the set
  // that stored the value.
  const std::string target = target_name(options.biometric ? BIOMETRIC_SERVICE : SERVICE, key);
  auto r = backend_->read(target);
  if (!r) return base::Err{SecureStoreError::storage("secret service read: " + r.error().text)};
  // The outer result tells whether the backend worked, the inner optional whether it had an entry.
  if (!*r) return base::Err{SecureStoreError::not_found()};
  if (auto e = utf8_error(**r)) return base::Err{SecureStoreError::storage("invalid UTF-8: " + *e)};
  return std::move(**r);
}

SecureResult<void> SecureStore::set(std::string_view key, std::string_view value,
                                    const SecureStoreOptions& options) const {
  // Checked before consent, so the user is not asked about a write that cannot happen, and get can
  // decode whatever set has stored.
  if (auto e = utf8_error(value)) return base::Err{SecureStoreError::storage("invalid UTF-8: " + *e)};
  if (auto c = consent_for(options); !c) return base::Err{std::move(c).error()};
  const std::string target = target_name(options.biometric ? BIOMETRIC_SERVICE : SERVICE, key);
  if (auto r = backend_->write(target, value); !r) {
    return base::Err{SecureStoreError::storage("secret service write: " + r.error().text)};
  }
  return base::ok;
}

SecureResult<void> SecureStore::remove(std::string_view key) const {
  bool deleted = false;
  std::optional<std::string> failure;
  // Both services are asked even if the first one fails. The first failure's text is kept, and an
  // entry already deleted from the other service stays deleted although an error is returned.
  for (std::string_view service : {SERVICE, BIOMETRIC_SERVICE}) {
    auto r = backend_->remove(target_name(service, key));
    if (!r) {
      if (!failure) failure = "secret service delete: " + r.error().text;
    } else {
      deleted = deleted || *r;
    }
  }
  // A service that could not be asked may still hold the secret: that is a
  // failure, never a completed delete.
  if (failure) return base::Err{SecureStoreError::storage(*failure)};
  if (!deleted) return base::Err{SecureStoreError::not_found()};
  return base::ok;
}

// Only a missing entry counts as false. An entry whose bytes are not UTF-8 gives an error, since
// get refuses it.
SecureResult<bool> SecureStore::exists(std::string_view key) const {
  auto r = get(key);
  if (r) return true;
  if (r.error().kind == SecureStoreError::Kind::KeyNotFound) return false;
  return base::Err{std::move(r).error()};
}

}  // namespace vorla_framework::secure::store
