// The storage service's keystore operations against a real gnome-keyring:
// the default secure store is the desktop keyring. main() runs the binary
// inside a private session bus with a private keyring
// (base/testing/keyring_session.hpp).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/keyring_session.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/secure/store.hpp"

namespace quon_engine::resources::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string describe(const StorageOutcome& o) {
  if (auto* v = std::get_if<StorageOutcome::Value>(&o.value)) {
    return v->bytes ? "value:" + std::string(v->bytes->begin(), v->bytes->end()) : "missing";
  }
  if (std::holds_alternative<StorageOutcome::Written>(o.value)) return "written";
  return "failed:" + std::get<StorageOutcome::Failed>(o.value).text;
}

TEST(KeystoreOnTheKeyring, OperationsReachTheSecretService) {
  const fs::path dir = fs::temp_directory_path() / ("quon-keyring-storage-" + std::to_string(::getpid()));
  auto queue = std::make_shared<ecs::detail::ExternalQueue<StorageResult>>();
  queue->capacity = 64;
  queue->policy = ecs::FullQueuePolicy::Grow;
  ecs::ExternalMessageReader<StorageResult> results(queue);
  const SecureNamespace ns = std::make_shared<const std::string>("dev_7");
  auto spawned = spawn_storage_worker(dir, results.writer(), ns, nullptr);  // the default store
  ASSERT_TRUE(spawned);
  StorageService service = std::move(spawned).value();

  // One operation at a time: keystore operations complete in any order.
  auto run = [&](const std::function<void()>& op) {
    op();
    std::vector<StorageResult> got;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (got.empty() && std::chrono::steady_clock::now() < end) {
      results.drain([&](StorageResult&& r) { got.push_back(std::move(r)); });
      if (got.empty()) std::this_thread::sleep_for(5ms);
    }
    return got.size() == 1 ? describe(got[0].outcome) : "no single result";
  };
  const std::string key = "keyset." + std::to_string(::getpid());
  EXPECT_EQ(run([&] { service.keystore_read(1, key, false); }), "missing");
  EXPECT_EQ(run([&] { service.keystore_contains(2, key); }), "missing");
  EXPECT_EQ(run([&] { service.keystore_write(3, key, Bytes{'s', 'e', 'c'}, false); }), "written");
  EXPECT_EQ(run([&] { service.keystore_read(4, key, false); }), "value:sec");
  EXPECT_EQ(run([&] { service.keystore_contains(5, key); }), "value:\x01");
  EXPECT_EQ(run([&] { service.keystore_write(6, key, Bytes{'1'}, true); }), "failed:BiometricUnavailable");

  // The entry sits in the keyring under the namespaced target name.
  namespace fw = vorla_framework::secure::store;
  auto direct = fw::SecureStore(fw::secret_service_backend(), fw::SecureNamespace("dev_7")).get(key);
  ASSERT_TRUE(direct) << direct.error().to_text();
  EXPECT_EQ(*direct, "sec");

  EXPECT_EQ(run([&] { service.keystore_delete(7, key); }), "written");
  // Deleting an absent entry is done, not a failure.
  EXPECT_EQ(run([&] { service.keystore_delete(8, key); }), "written");
  EXPECT_FALSE(fs::exists(dir / (key)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quon_engine::resources::storage

int main(int argc, char** argv) { return base::testing::run_in_private_keyring(argc, argv); }
