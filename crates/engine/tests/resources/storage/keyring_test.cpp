// The storage service's keystore operations against a real gnome-keyring:
// the default secure store is the desktop keyring. main() runs the binary
// inside a private session bus with a private keyring
// (base/testing/keyring_session.hpp), and with no system bus; the gated
// entries meet polkit on a bus of their own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/keyring_session.hpp"
#ifdef QUON_POLKITD_TEMPLATE
#include "base/testing/polkit_mock.hpp"
#endif
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/secure/store.hpp"

namespace quon_engine::resources::storage {
namespace {

namespace fs = std::filesystem;
namespace fw = vorla_framework::secure::store;
using namespace std::chrono_literals;

std::string describe(const StorageOutcome& o) {
  if (auto* v = std::get_if<StorageOutcome::Value>(&o.value)) {
    return v->bytes ? "value:" + std::string(v->bytes->begin(), v->bytes->end()) : "missing";
  }
  if (std::holds_alternative<StorageOutcome::Written>(o.value)) return "written";
  return "failed:" + std::get<StorageOutcome::Failed>(o.value).text;
}

// A storage worker over `store` (the default one when null), run one
// operation at a time: keystore operations complete in any order.
class Keystore {
 public:
  explicit Keystore(std::shared_ptr<SecureStore> store)
      : dir_(fs::temp_directory_path() / ("quon-keyring-storage-" + std::to_string(::getpid()))) {
    queue_->capacity = 64;
    queue_->policy = ecs::FullQueuePolicy::Grow;
    auto spawned = spawn_storage_worker(dir_, results_.writer(), std::make_shared<const std::string>("dev_7"),
                                        std::move(store));
    EXPECT_TRUE(spawned);
    if (spawned) service_.emplace(std::move(spawned).value());
  }
  ~Keystore() {
    service_.reset();
    fs::remove_all(dir_);
  }

  std::string run(const std::function<void(StorageService&)>& op) {
    if (!service_) return "no service";
    op(*service_);
    std::vector<StorageResult> got;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (got.empty() && std::chrono::steady_clock::now() < end) {
      results_.drain([&](StorageResult&& r) { got.push_back(std::move(r)); });
      if (got.empty()) std::this_thread::sleep_for(5ms);
    }
    return got.size() == 1 ? describe(got[0].outcome) : "no single result";
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::shared_ptr<ecs::detail::ExternalQueue<StorageResult>> queue_ =
      std::make_shared<ecs::detail::ExternalQueue<StorageResult>>();
  ecs::ExternalMessageReader<StorageResult> results_{queue_};
  std::optional<StorageService> service_;
};

TEST(KeystoreOnTheKeyring, OperationsReachTheSecretService) {
  Keystore keystore(nullptr);  // the default store
  auto run = [&](const std::function<void(StorageService&)>& op) { return keystore.run(op); };
  const std::string key = "keyset." + std::to_string(::getpid());
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(1, key, false); }), "missing");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_contains(2, key); }), "missing");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_write(3, key, Bytes{'s', 'e', 'c'}, false); }), "written");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(4, key, false); }), "value:sec");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_contains(5, key); }), "value:\x01");
  // main() points the system bus nowhere: no polkit, so no consent.
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_write(6, key, Bytes{'1'}, true); }),
            "failed:BiometricUnavailable");

  // The entry sits in the keyring under the namespaced target name.
  auto direct = fw::SecureStore(fw::secret_service_backend(), fw::SecureNamespace("dev_7")).get(key);
  ASSERT_TRUE(direct) << direct.error().to_text();
  EXPECT_EQ(*direct, "sec");

  EXPECT_EQ(run([&](StorageService& s) { s.keystore_delete(7, key); }), "written");
  // Deleting an absent entry is done, not a failure.
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_delete(8, key); }), "written");
  EXPECT_FALSE(fs::exists(keystore.dir() / (key)));
}

#ifdef QUON_POLKITD_TEMPLATE
// The PIN of biometric unlock behind polkit's consent (python-dbusmock's
// polkitd on a bus of this test's own): it is kept in the Secret Service
// under the gated service only once polkit authorizes, and read back only
// while it does.
TEST(KeystoreOnTheKeyring, GatedEntriesNeedPolkitsConsent) {
  const base::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  base::testing::PolkitMock polkit(bus.address());
  ASSERT_TRUE(polkit.ready()) << "the polkitd mock did not start";
  fw::PolkitConsentOptions options;
  options.bus_address = bus.address();
  Keystore keystore(std::make_shared<KeyringSecureStore>(fw::secret_service_backend(),
                                                         fw::polkit_consent_verifier(options)));
  auto run = [&](const std::function<void(StorageService&)>& op) { return keystore.run(op); };
  const std::string key = biometric_pin_key(::getpid());
  const fw::SecureStore direct(fw::secret_service_backend(), fw::SecureNamespace("dev_7"));
  const std::string target = direct.target_name(fw::BIOMETRIC_SERVICE, key);

  EXPECT_EQ(run([&](StorageService& s) { s.keystore_write(1, key, Bytes{'1', '2'}, true); }),
            "failed:BiometricFailed(\"not authorized\")");
  EXPECT_FALSE(*fw::secret_service_backend()->read(target));

  polkit.allow(fw::CONSENT_ACTION);
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_write(2, key, Bytes{'1', '2'}, true); }), "written");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(3, key, true); }), "value:12");
  EXPECT_EQ(**fw::secret_service_backend()->read(target), "12");
  // The plain service holds nothing of it.
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(4, key, false); }), "missing");

  polkit.allow("");
  polkit.refuse_with("dismissed");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(5, key, true); }), "failed:BiometricCancelled");
  polkit.refuse_with("challenge");
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_read(6, key, true); }), "failed:BiometricUnavailable");
  // Clean-up never asks.
  EXPECT_EQ(run([&](StorageService& s) { s.keystore_delete(7, key); }), "written");
  EXPECT_FALSE(*fw::secret_service_backend()->read(target));
}
#endif

}  // namespace
}  // namespace quon_engine::resources::storage

int main(int argc, char** argv) { return base::testing::run_in_private_keyring(argc, argv); }
