/*
 * Runs the storage worker behind a headless ECS app and checks the completions that come back. A
 * service call queues a request under an id chosen by the caller; its result passes through an
 * external message queue and `drain_storage`, and an observer appends it to Completions. The list
 * grows only while the app is updated, so tests issue requests and then call wait_for, which steps
 * the app. File operations are expected back in request order, while keystore operations are
 * issued one at a time. Secrets go to an in-memory backend, so no desktop keyring is needed.
 */
#include "quon_engine/resources/storage/storage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "ecs/app/app.hpp"
#include "quon_engine/features/auth/pump.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quon_engine::resources::storage;
using quon_engine::features::auth::pump::StorageCompleted;

// Kept as a list in arrival order, not a map by id: order is itself under test, and ids may
// repeat.
struct Completions {
  std::vector<std::pair<std::uint64_t, StorageOutcome>> list;
};
void record(ecs::On<StorageCompleted> ev, ecs::ResMut<Completions> out) {
  out->list.emplace_back(ev->id, ev->outcome);
}

// A headless app with the storage results source, `drain_storage` and an
// observer that records every StorageCompleted.
class StorageApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quon-storage-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto writer = ecs::add_external_message<StorageResult>(app_, 1024, ecs::FullQueuePolicy::Grow);
    writer_.emplace(writer.value());
    app_.init_resource<Completions>();
    // Draining after the import step lets a result be handled in the same update that brought it
    // in.
    app_.add_systems(ecs::Update, ecs::system<&quon_engine::features::auth::pump::drain_storage>().after(
                                      ecs::ExternalMessageSystems::Import));
    app_.add_observer<&record>();
    runner_.emplace(app_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `ns_` and `secure_` are read at this call, so a test that wants another namespace must set it
  // before spawning.
  StorageService spawn() {
    auto s = spawn_storage_worker(dir_ / "kv", *writer_, ns_, secure_);
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }
  // Runs updates until `n` completions arrived (or 10 s passed).
  std::vector<std::pair<std::uint64_t, StorageOutcome>>& wait_for(std::size_t n) {
    // The list is never cleared, so `n` counts all completions since the test began, not new ones.
    // On a timeout the short list is returned, which is why callers check its size before
    // indexing.
    auto& c = app_.world().resource<Completions>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.list.size() < n && std::chrono::steady_clock::now() < deadline) {
      runner_->update();
      if (c.list.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return c.list;
  }

  fs::path dir_;
  ecs::App app_;
  std::optional<ResultWriter> writer_;
  std::optional<ecs::ManualRunner> runner_;
  SecureNamespace ns_;
  // The test keeps its own handle to the backend, so it can inspect the stored entries without
  // going through the worker.
  std::shared_ptr<vorla_framework::secure::store::InMemorySecretBackend> keyring_ =
      std::make_shared<vorla_framework::secure::store::InMemorySecretBackend>();
  // Gated operations answer unavailable without asking anyone.
  std::shared_ptr<SecureStore> secure_ =
      std::make_shared<KeyringSecureStore>(keyring_, vorla_framework::secure::store::unavailable_consent_verifier());
};

// Flattens an outcome into one string for comparison. A present but empty value gives "value:",
// which stays distinct from "missing".
std::string describe(const StorageOutcome& o) {
  if (auto* v = std::get_if<StorageOutcome::Value>(&o.value)) {
    return v->bytes ? "value:" + std::string(v->bytes->begin(), v->bytes->end()) : "missing";
  }
  if (std::holds_alternative<StorageOutcome::Written>(o.value)) return "written";
  return "failed:" + std::get<StorageOutcome::Failed>(o.value).text;
}

// The model predicts each answer when the request is issued, before any has completed. The
// predictions hold only if the worker applies requests in the order they were queued.
TEST_F(StorageApp, ThousandMixedOperationsCompleteInOrder) {
  StorageService service = spawn();
  std::map<std::string, std::string> model;
  std::vector<std::string> expected;
  std::mt19937 rng(7);
  for (std::uint64_t id = 0; id < 1000; ++id) {
    // With only eight keys, the thousand operations keep hitting the same ones, so overwrites and
    // reads after a removal are exercised. The fixed seed repeats the same sequence on each run.
    const std::string key = "k" + std::to_string(rng() % 8);
    switch (rng() % 3) {
      case 0:
        service.read(id, key);
        expected.push_back(model.contains(key) ? "value:" + model[key] : "missing");
        break;
      case 1: {
        // About one write in five stores an empty value, which a later read must report as
        // present.
        const std::string value = (rng() % 5 == 0) ? "" : "v" + std::to_string(id);
        service.write(id, key, std::string_view(value));
        model[key] = value;
        expected.push_back("written");
        break;
      }
      // Removing a key that is not in the model is also expected to succeed.
      default:
        service.remove(id, key);
        model.erase(key);
        expected.push_back("written");
    }
  }
  auto& got = wait_for(1000);
  ASSERT_EQ(got.size(), 1000u);
  for (std::uint64_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_EQ(describe(got[i].second), expected[i]) << "request " << i;
  }
}

TEST_F(StorageApp, IdentifiersAreEchoedAndQueuedWorkSurvivesTheService) {
  {
    StorageService service = spawn();
    // Both writes use id 5 on purpose: an id is only echoed, so a repeat must neither merge nor
    // drop a completion.
    service.write(5, "a", std::string_view("1"));
    service.write(5, "b", std::string_view("2"));
    service.read(9, "never");
  }  // the last handle goes: queued requests are still served
  auto& got = wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 5u);
  EXPECT_EQ(got[1].first, 5u);
  EXPECT_EQ(describe(got[2].second), "missing");
  EXPECT_TRUE(fs::exists(dir_ / "kv"));
}

TEST_F(StorageApp, FileStoreErrorsFailWithoutStoppingTheWorker) {
  fs::create_directories(dir_);
  // A regular file at the store's path makes the write fail. The read queued behind it then shows
  // that the worker is still serving.
  std::ofstream(dir_ / "kv") << "a file where the directory should be";
  StorageService service = spawn();
  service.write(1, "k", std::string_view("v"));
  service.read(2, "k");
  auto& got = wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second.tag(), 2) << describe(got[0].second);
  // A path through a file counts as "not found" for a read.
  EXPECT_EQ(describe(got[1].second), "missing");
}

TEST_F(StorageApp, KeystoreOperations) {
  ns_ = std::make_shared<const std::string>("dev_2");
  StorageService service = spawn();
  // One at a time: keystore operations complete in any order.
  struct Step {
    std::function<void()> op;
    std::string expected;
  };
  // A contains request answers with the same outcome type as a read: the single byte 0x01 when the
  // entry is present, "missing" when it is not. The lone 0xff is refused because it is not valid
  // UTF-8.
  const std::vector<Step> steps = {
      {[&] { service.keystore_read(1, keyset_key(42), false); }, "missing"},
      {[&] { service.keystore_contains(2, keyset_key(42)); }, "missing"},
      {[&] { service.keystore_write(3, keyset_key(42), Bytes{'s', 'e', 'c'}, false); }, "written"},
      {[&] { service.keystore_read(4, keyset_key(42), false); }, "value:sec"},
      {[&] { service.keystore_contains(5, keyset_key(42)); }, "value:\x01"},
      {[&] { service.keystore_write(6, biometric_pin_key(42), Bytes{'1'}, true); }, "failed:BiometricUnavailable"},
      {[&] { service.keystore_read(7, biometric_pin_key(42), true); }, "failed:BiometricUnavailable"},
      {[&] { service.keystore_delete(8, keyset_key(42)); }, "written"},
      // An entry that is not there is deleted already.
      {[&] { service.keystore_delete(9, keyset_key(42)); }, "written"},
      {[&] { service.keystore_write(10, "bad", Bytes{0xff}, false); },
       "failed:StorageError(\"invalid UTF-8: invalid utf-8 sequence at byte 0\")"},
      {[&] { service.keystore_write(11, "plain", Bytes{'p'}, false); }, "written"},
  };
  // Each step waits for its own completion before the next is issued. Ids run from 1, so step i
  // must return id i + 1.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].op();
    auto& got = wait_for(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got[i].first, i + 1);
    EXPECT_EQ(describe(got[i].second), steps[i].expected) << "step " << i;
  }
  EXPECT_EQ(keyset_key(42), "keyset.42");
  // The largest unsigned 64-bit number; a signed conversion would print -1.
  EXPECT_EQ(biometric_pin_key(18446744073709551615u), "biometric_pin.18446744073709551615");
  // The namespace names the keyring entry; nothing lands in the file store.
  EXPECT_TRUE(secure_->contains(ns_, "plain").value());
  // The same key without a namespace must not find the namespaced entry.
  EXPECT_FALSE(secure_->contains(std::nullopt, "plain").value());
  using Entries = std::map<std::string, std::string>;
  // Comparing the whole map also shows that the deleted keyset, the refused PIN and the invalid
  // write left nothing behind.
  EXPECT_EQ(keyring_->entries(), (Entries{{"com.tervane.secure_kv:vorla.ns:5:dev_2:plain", "p"}}));
  EXPECT_FALSE(fs::exists(dir_ / "kv"));
}

TEST(SecureStoreError, TextForms) {
  using K = SecureStoreErrorKind;
  const std::pair<SecureStoreError, std::string> cases[] = {
      {{K::BiometricUnavailable, {}}, "BiometricUnavailable"},
      {{K::BiometricFailed, "no match"}, "BiometricFailed(\"no match\")"},
      {{K::BiometricCancelled, {}}, "BiometricCancelled"},
      {{K::KeyNotFound, {}}, "KeyNotFound"},
      {{K::StorageError, "say \"hi\"\\\n\x01"}, "StorageError(\"say \\\"hi\\\"\\\\\\n\\u{1}\")"},
      {{K::Unsupported, {}}, "Unsupported"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
