#pragma once
// The secure key-value store: small secret texts (sealed keysets, the PIN of
// biometric unlock) kept in the desktop keyring.
//
// Entries live under a target name "com.tervane.<service>:<store key>", the
// service being "secure_kv", or "secure_kv.bio" for entries that need the
// user's consent on every read and write. With a namespace the store key is
// "vorla.ns:<namespace length in bytes>:<namespace>:<key>".
//
// The backend is the Secret Service (libsecret) on this platform, or the
// in-memory backend of the tests. There is no clear-text fallback: when no
// keyring answers, every operation reports `StorageError`. The consent of
// the gated service is polkit's user-presence check (our action with
// auth_self, answered by the desktop's authentication agent); it answers
// `BiometricUnavailable` when polkit does not answer on the system bus.
// The secrets themselves stay in the Secret Service either way.
//
// Every operation blocks; call them from the storage worker, never from a
// system. The store holds no lock: the namespace is immutable and the
// backends accept concurrent calls.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vorla_framework::secure::store {

class SecureNamespace {
 public:
  // An empty text is a broken contract: "secure-store namespace must not be empty".
  explicit SecureNamespace(std::string_view text);
  const std::string& text() const { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

struct SecureStoreOptions {
  std::optional<std::string> prompt;
  std::optional<std::string> prompt_override;
  bool biometric = false;
};

struct SecureStoreError {
  enum class Kind : uint8_t {
    BiometricUnavailable,
    BiometricFailed,
    BiometricCancelled,
    KeyNotFound,
    StorageError,
    Unsupported,
  };
  Kind kind = Kind::StorageError;
  std::string text;  // BiometricFailed and StorageError only

  static SecureStoreError storage(std::string t) { return {Kind::StorageError, std::move(t)}; }
  static SecureStoreError not_found() { return {Kind::KeyNotFound, {}}; }
  std::string_view name() const;
  // The name, then ": " and the text when there is one.
  std::string to_text() const;
  friend bool operator==(const SecureStoreError&, const SecureStoreError&) = default;
};

template <class T>
using SecureResult = base::Result<T, SecureStoreError>;

inline constexpr std::string_view SERVICE = "secure_kv";
inline constexpr std::string_view BIOMETRIC_SERVICE = "secure_kv.bio";
inline constexpr std::string_view DEFAULT_CONSENT_PROMPT = "Verify your identity to continue";

// Where the secrets live. `read` gives nullopt for an absent target;
// `remove` gives whether something was deleted. Errors are storage errors
// carrying the backend's text. Blobs are bytes; the store checks UTF-8.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual SecureResult<std::optional<std::string>> read(const std::string& target) = 0;
  virtual SecureResult<void> write(const std::string& target, std::string_view blob) = 0;
  virtual SecureResult<bool> remove(const std::string& target) = 0;
};

// The Secret Service of the session bus (gnome-keyring, KWallet, ...), in
// its default collection.
std::shared_ptr<SecretBackend> secret_service_backend();

// A map in memory, for tests. `fail_with` makes every call fail.
class InMemorySecretBackend final : public SecretBackend {
 public:
  SecureResult<std::optional<std::string>> read(const std::string& target) override;
  SecureResult<void> write(const std::string& target, std::string_view blob) override;
  SecureResult<bool> remove(const std::string& target) override;

  void fail_with(std::optional<std::string> error);
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> fail_;
};

// The user's consent for the biometric service.
class ConsentVerifier {
 public:
  virtual ~ConsentVerifier() = default;
  virtual SecureResult<void> request(std::string_view prompt) = 0;
};
// The polkit action whose authorization stands for the user's consent; its
// policy file (auth_self) is installed to share/polkit-1/actions.
inline constexpr std::string_view CONSENT_ACTION = "com.tervane.secure-store.verify-user";

struct PolkitConsentOptions {
  std::string action_id = std::string(CONSENT_ACTION);
  // How long the user may take to answer the agent; then the question is
  // withdrawn and the request fails.
  int timeout_ms = 5 * 60 * 1000;
  // The bus polkit is asked on: the system bus when empty (tests give a
  // private bus of their own).
  std::string bus_address;
};

// CheckAuthorization of the action for this process (pid and start time)
// on the system bus, with user interaction allowed. Verified when polkit
// authorizes; `BiometricUnavailable` when there is no system bus, nobody
// owns polkit's name, or polkit answers with a challenge (no agent could
// ask the user); `BiometricCancelled` when the user dismissed the agent's
// dialog; `BiometricFailed` when authorization was refused, polkit failed
// or did not answer in time. Blocks until polkit answers. The prompt text
// of `request` is not sent: polkit shows the action's own message.
std::shared_ptr<ConsentVerifier> polkit_consent_verifier(PolkitConsentOptions options = {});
// The verifier of this platform: the polkit one with its defaults.
std::shared_ptr<ConsentVerifier> platform_consent_verifier();
// Always `BiometricUnavailable`, asking nobody (tests, and callers that
// must not prompt).
std::shared_ptr<ConsentVerifier> unavailable_consent_verifier();

// Maps a consent verification result code: 0 verified; 1, 2, 3 unavailable;
// 6 cancelled; anything else failed with "UserConsentVerificationResult(<code>)".
SecureResult<void> consent_result(int32_t code);

class SecureStore {
 public:
  SecureStore(std::shared_ptr<SecretBackend> backend, std::optional<SecureNamespace> ns = std::nullopt,
              std::shared_ptr<ConsentVerifier> consent = platform_consent_verifier());

  SecureResult<std::string> get(std::string_view key, const SecureStoreOptions& options = {}) const;
  // A value that is not valid UTF-8 is refused with "invalid UTF-8: ...".
  SecureResult<void> set(std::string_view key, std::string_view value, const SecureStoreOptions& options = {}) const;
  // Deletes from both services, never asking for consent. Done when at least
  // one service held the key and deleted it; `KeyNotFound` when neither held
  // it; `StorageError` when a service could not be asked, even if the other
  // deleted its entry.
  SecureResult<void> remove(std::string_view key) const;
  SecureResult<bool> exists(std::string_view key) const;

  // "com.tervane.<service>:<store key>".
  std::string target_name(std::string_view service, std::string_view key) const;

 private:
  SecureResult<void> consent_for(const SecureStoreOptions& options) const;

  std::shared_ptr<SecretBackend> backend_;
  std::optional<SecureNamespace> namespace_;
  std::shared_ptr<ConsentVerifier> consent_;
};

}  // namespace vorla_framework::secure::store
