// The Secret Service backend against a real gnome-keyring.
//
// main() re-runs this binary inside a private session bus with a private
// gnome-keyring (base/testing/keyring_session.hpp). Its folder is searched
// for the written secrets to show none is stored in clear.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/keyring_session.hpp"
#include "vorla_framework/secure/store.hpp"

namespace vorla_framework::secure::store {
namespace {

namespace fs = std::filesystem;
using Kind = SecureStoreError::Kind;

std::string unique_key(const char* base) { return std::string(base) + "." + std::to_string(::getpid()); }

TEST(SecretServiceStore, WriteReadDeleteWithAndWithoutNamespace) {
  const auto backend = secret_service_backend();
  for (const std::optional<SecureNamespace>& ns : {std::optional<SecureNamespace>(), std::optional(SecureNamespace("dev.a"))}) {
    const SecureStore store(backend, ns);
    const std::string key = unique_key("keyset");
    EXPECT_EQ(store.get(key).error().kind, Kind::KeyNotFound);
    EXPECT_FALSE(*store.exists(key));
    EXPECT_EQ(store.remove(key).error().kind, Kind::KeyNotFound);

    for (std::string_view v : {"first", "", "Grüße — 鍵 overwritten"}) {
      auto w = store.set(key, v);
      ASSERT_TRUE(w) << w.error().to_text();
      auto r = store.get(key);
      ASSERT_TRUE(r) << r.error().to_text();
      EXPECT_EQ(*r, v);
      EXPECT_TRUE(*store.exists(key));
    }
    EXPECT_TRUE(store.remove(key));
    EXPECT_EQ(store.get(key).error().kind, Kind::KeyNotFound);
  }
}

TEST(SecretServiceStore, NamespacesAreSeparate) {
  const auto backend = secret_service_backend();
  const SecureStore a(backend, SecureNamespace("a")), b(backend, SecureNamespace("b")), none(backend);
  const std::string key = unique_key("sep");
  ASSERT_TRUE(a.set(key, "in a"));
  EXPECT_EQ(b.get(key).error().kind, Kind::KeyNotFound);
  EXPECT_EQ(none.get(key).error().kind, Kind::KeyNotFound);
  EXPECT_TRUE(a.remove(key));
}

TEST(SecretServiceStore, NonUtf8BlobIsRefusedOnRead) {
  const auto backend = secret_service_backend();
  const SecureStore store(backend);
  const std::string key = unique_key("binary");
  ASSERT_TRUE(backend->write(store.target_name(SERVICE, key), std::string("\xc3\x28\xff", 3)));
  auto r = store.get(key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::StorageError);
  EXPECT_EQ(r.error().text.rfind("invalid UTF-8: ", 0), 0u) << r.error().text;
  EXPECT_TRUE(store.remove(key));
}

TEST(SecretServiceStore, NothingInClearOnDisk) {
  const char* dir = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(dir, nullptr);
  const auto backend = secret_service_backend();
  const SecureStore store(backend);
  const std::string key = unique_key("disk");
  const std::string secret = "plain-secret-marker-" + std::to_string(::getpid());
  ASSERT_TRUE(store.set(key, secret));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);  // the keyring did write its (encrypted) file here
  EXPECT_TRUE(store.remove(key));
}

// Without a reachable keyring every operation reports an error; nothing
// falls back to another storage. Runs in a fresh process (threadsafe death
// test) so that libsecret has not yet connected to the bus.
TEST(SecretServiceStoreDeathTest, NoKeyringIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorla-bus", 1);
        const SecureStore store(secret_service_backend());
        const bool all_errors = store.set("k", "v").error().kind == Kind::StorageError &&
                                store.get("k").error().kind == Kind::StorageError &&
                                store.remove("k").error().kind == Kind::StorageError &&
                                !store.exists("k").ok();
        std::_Exit(all_errors ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorla_framework::secure::store

int main(int argc, char** argv) { return base::testing::run_in_private_keyring(argc, argv); }
