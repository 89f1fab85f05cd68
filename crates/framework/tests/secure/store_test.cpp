/*
 * Runs the secure store over in-memory backends, so that naming, UTF-8 checks, error reports and
 * consent are tested without a keyring or a user. A SecureStore turns a service and a key into one
 * target name and passes it to its backend. The tests hold the same backend through a shared_ptr,
 * so they can look at its entries, write past the store or make it fail. Biometric calls go to a
 * ConsentVerifier before the backend; the scripted one records each prompt and answers with a
 * fixed code through consent_result.
 */
#include "vorla_framework/secure/store.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::secure::store {
namespace {

using Kind = SecureStoreError::Kind;

// Counts consent requests and answers with a scripted result.
class ScriptedConsent final : public ConsentVerifier {
 public:
  explicit ScriptedConsent(int32_t code) : code_(code) {}
  SecureResult<void> request(std::string_view prompt) override {
    // Kept as an owned string, since the view need not outlive the call. It is recorded before the
    // answer, so a refused request counts too.
    prompts.emplace_back(prompt);
    return consent_result(code_);
  }
  std::vector<std::string> prompts;

 private:
  int32_t code_;
};

TEST(SecureStoreTarget, Names) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  EXPECT_EQ(SecureStore(backend).target_name(SERVICE, "keyset.42"), "com.tervane.secure_kv:keyset.42");
  // The 5 is the length of dev.a. With the length in front, a colon in a namespace or key cannot
  // make two pairs collide: a:b with key c gives 3:a:b:c, a with key b:c gives 1:a:b:c.
  EXPECT_EQ(SecureStore(backend, SecureNamespace("dev.a")).target_name(SERVICE, "k"),
            "com.tervane.secure_kv:vorla.ns:5:dev.a:k");
  // The length counts bytes, not characters: é takes two bytes in UTF-8, so the three characters
  // give 4.
  EXPECT_EQ(SecureStore(backend, SecureNamespace("dév")).target_name(BIOMETRIC_SERVICE, "k"),
            "com.tervane.secure_kv.bio:vorla.ns:4:dév:k");
  QUON_EXPECT_PANIC(SecureNamespace(""), "secure-store namespace must not be empty");
}

TEST(SecureStore, RoundTripsMissingKeysAndDelete) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  const SecureStore store(backend, SecureNamespace("ns"));
  EXPECT_EQ(store.get("k").error().kind, Kind::KeyNotFound);
  // Absence is an answer here, not an error: the result is a success that holds false, while get
  // and remove report KeyNotFound.
  EXPECT_FALSE(*store.exists("k"));
  EXPECT_EQ(store.remove("k").error().kind, Kind::KeyNotFound);

  // The empty value comes first, while the key is still missing: it must then count as present.
  // The later rounds overwrite the same key.
  for (std::string_view v : {"", "secret", "Grüße — 鍵"}) {
    ASSERT_TRUE(store.set("k", v));
    EXPECT_EQ(*store.get("k"), v);
    EXPECT_TRUE(*store.exists("k"));
  }
  // Another namespace does not see it.
  EXPECT_EQ(SecureStore(backend).get("k").error().kind, Kind::KeyNotFound);
  EXPECT_TRUE(store.remove("k"));
  EXPECT_EQ(store.get("k").error().kind, Kind::KeyNotFound);
}

TEST(SecureStore, NonUtf8IsRefused) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  const SecureStore store(backend);
  const std::string bad("ab\xff", 3);
  auto set = store.set("k", bad);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, Kind::StorageError);
  EXPECT_EQ(set.error().text.rfind("invalid UTF-8: ", 0), 0u) << set.error().text;
  // The value is refused before it reaches the backend, so no entry is left behind.
  EXPECT_TRUE(backend->entries().empty());

  // Written by another program.
  ASSERT_TRUE(backend->write("com.tervane.secure_kv:k", bad));
  // The direct write skipped the check in set, so get has to validate what it reads as well.
  auto get = store.get("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().text.rfind("invalid UTF-8: ", 0), 0u) << get.error().text;
}

TEST(SecureStore, BackendFailuresAreErrorsNeverSuccess) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  const SecureStore store(backend);
  ASSERT_TRUE(store.set("k", "v"));
  backend->fail_with("org.freedesktop.DBus.Error.ServiceUnknown");
  for (auto e : {store.get("k").error(), store.set("k", "w").error(), store.remove("k").error(),
                 store.exists("k").error()}) {
    EXPECT_EQ(e.kind, Kind::StorageError);
    EXPECT_NE(e.text.find("ServiceUnknown"), std::string::npos) << e.text;
  }
  backend->fail_with(std::nullopt);
  // The old value is still there: neither the failed set of w nor the failed remove changed the
  // entry.
  EXPECT_EQ(*store.get("k"), "v");
}

// Fails only for the biometric service, so one delete succeeds and the other cannot be asked.
class HalfBrokenBackend final : public SecretBackend {
 public:
  SecureResult<std::optional<std::string>> read(const std::string& t) override { return inner.read(t); }
  SecureResult<void> write(const std::string& t, std::string_view b) override {
    return inner.write(t, b);
  }
  SecureResult<bool> remove(const std::string& t) override {
    // Matches the service part of names such as com.tervane.secure_kv.bio:k. A plain key that
    // itself contains .bio: would match too, so tests on this backend must avoid one.
    if (t.find(".bio:") != std::string::npos) return base::Err{SecureStoreError::storage("keyring locked")};
    return inner.remove(t);
  }
  InMemorySecretBackend inner;
};

TEST(SecureStore, DeleteWithOneFailedServiceIsAFailure) {
  auto backend = std::make_shared<HalfBrokenBackend>();
  const SecureStore store(backend);
  ASSERT_TRUE(store.set("k", "v"));
  // Remove covers both services. The plain entry can go, but a biometric one might remain, so
  // reporting success would be wrong.
  auto r = store.remove("k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_text(), "StorageError: secret service delete: keyring locked");
}

TEST(SecureStore, BiometricAsksEveryTimeAndUsesItsOwnService) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  auto consent = std::make_shared<ScriptedConsent>(0);
  const SecureStore store(backend, std::nullopt, consent);
  SecureStoreOptions bio;
  bio.biometric = true;
  bio.prompt = "Unlock";
  ASSERT_TRUE(store.set("pin", "1234", bio));
  EXPECT_EQ(*store.get("pin", bio), "1234");
  EXPECT_EQ(store.get("pin").error().kind, Kind::KeyNotFound);  // ordinary service
  // exists looks at the plain service alone, so it gives false although the biometric service
  // holds pin.
  EXPECT_FALSE(*store.exists("pin"));
  // One prompt for the set and one for the biometric get: consent is not remembered between calls,
  // and the plain get and exists added none.
  EXPECT_EQ(consent->prompts, (std::vector<std::string>{"Unlock", "Unlock"}));
  EXPECT_EQ(backend->entries().count("com.tervane.secure_kv.bio:pin"), 1u);

  // Delete of a key held only by the biometric service asks nothing.
  EXPECT_TRUE(store.remove("pin"));
  EXPECT_EQ(consent->prompts.size(), 2u);

  // The override wins although prompt still holds Unlock. The key is already deleted, so the get's
  // result is dropped; the prompt is asked and recorded all the same.
  bio.prompt_override = "Override";
  (void)store.get("pin", bio);
  EXPECT_EQ(consent->prompts.back(), "Override");
  bio.prompt.reset();
  bio.prompt_override.reset();
  (void)store.get("pin", bio);
  EXPECT_EQ(consent->prompts.back(), DEFAULT_CONSENT_PROMPT);
}

TEST(SecureStore, UnavailableConsentTouchesNothing) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  const SecureStore store(backend, std::nullopt, unavailable_consent_verifier());
  SecureStoreOptions bio;
  bio.biometric = true;
  EXPECT_EQ(store.set("pin", "1", bio).error().kind, Kind::BiometricUnavailable);
  // Nothing is stored under pin, so a lookup made before the consent would have given KeyNotFound
  // instead.
  EXPECT_EQ(store.get("pin", bio).error().kind, Kind::BiometricUnavailable);
  EXPECT_TRUE(backend->entries().empty());
}

TEST(ConsentResult, Mapping) {
  struct Case {
    int32_t code;
    std::optional<Kind> kind;
    std::string text;
  };
  // Of these codes only 0 is consent. 4 and 99 end as BiometricFailed with the number kept in the
  // text, so an unfamiliar code is not taken for a yes.
  const Case cases[] = {
      {0, std::nullopt, ""},
      {1, Kind::BiometricUnavailable, "BiometricUnavailable"},
      {2, Kind::BiometricUnavailable, "BiometricUnavailable"},
      {3, Kind::BiometricUnavailable, "BiometricUnavailable"},
      {6, Kind::BiometricCancelled, "BiometricCancelled"},
      {4, Kind::BiometricFailed, "BiometricFailed: UserConsentVerificationResult(4)"},
      {99, Kind::BiometricFailed, "BiometricFailed: UserConsentVerificationResult(99)"},
  };
  for (const Case& c : cases) {
    auto r = consent_result(c.code);
    EXPECT_EQ(r.ok(), !c.kind) << c.code;
    if (c.kind) {
      EXPECT_EQ(r.error().kind, *c.kind);
      EXPECT_EQ(r.error().to_text(), c.text);
    }
  }
}

}  // namespace
}  // namespace vorla_framework::secure::store
