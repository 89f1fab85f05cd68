// The polkit consent against python-dbusmock's polkitd template (extended
// by polkitd_scripted.py) on a private bus that stands in for the system
// bus: main() starts a dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at it
// before any test runs; each test of PolkitConsent starts its own mock, so
// none sees another's state. Without a mock the bus has no polkit.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/polkit_mock.hpp"
#include "vorla_framework/secure/store.hpp"

namespace vorla_framework::secure::store {
namespace {

using Kind = SecureStoreError::Kind;

// The private bus, started by main().
std::string& bus_address() {
  static std::string address;
  return address;
}

guint64 own_start_time() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string rest = stat.substr(stat.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  return std::strtoull(rest.c_str(), nullptr, 10);
}

class PolkitConsent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mock_.ready()) << "the polkitd mock did not start"; }

  base::testing::PolkitMock mock_{bus_address()};
};

std::string describe(const SecureResult<void>& r) { return r ? "verified" : r.error().to_text(); }

TEST_F(PolkitConsent, AnswersMapToTheStoreErrors) {
  struct Case {
    const char* allowed;  // the action the mock authorizes, or nullptr
    const char* refusal;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {CONSENT_ACTION.data(), "denied", "verified"},
      {nullptr, "denied", "BiometricFailed: not authorized"},
      {"com.tervane.other-action", "denied", "BiometricFailed: not authorized"},
      {nullptr, "dismissed", "BiometricCancelled"},
      {nullptr, "challenge", "BiometricUnavailable"},  // no agent could ask the user
  };
  const auto consent = polkit_consent_verifier();
  for (const Case& c : cases) {
    mock_.allow(c.allowed ? c.allowed : "");
    mock_.refuse_with(c.refusal);
    EXPECT_EQ(describe(consent->request(DEFAULT_CONSENT_PROMPT)), c.expected)
        << (c.allowed ? c.allowed : "nothing allowed") << ", refusal " << c.refusal;
  }
}

TEST_F(PolkitConsent, AsksForThisProcessWithInteractionAllowed) {
  mock_.allow(CONSENT_ACTION);
  ASSERT_TRUE(polkit_consent_verifier()->request("ignored"));
  GVariant* r = mock_.call("LastCheck", nullptr);
  ASSERT_NE(r, nullptr);
  const char* kind = nullptr;
  const char* action = nullptr;
  guint32 pid = 0, flags = 0;
  guint64 start = 0;
  gint32 uid = -1;
  g_variant_get(r, "((&suti&su))", &kind, &pid, &start, &uid, &action, &flags);
  EXPECT_STREQ(kind, "unix-process");
  EXPECT_EQ(pid, static_cast<guint32>(::getpid()));
  EXPECT_EQ(start, own_start_time());
  EXPECT_NE(start, 0u);
  EXPECT_EQ(uid, static_cast<gint32>(::getuid()));
  EXPECT_EQ(std::string_view(action), CONSENT_ACTION);
  EXPECT_EQ(flags, 1u);  // AllowUserInteraction
  g_variant_unref(r);
}

// The gated service of the store behind the consent: a refusal touches no
// secret, a consent reads and writes it.
TEST_F(PolkitConsent, GatesTheBiometricServiceOfTheStore) {
  auto backend = std::make_shared<InMemorySecretBackend>();
  const SecureStore store(backend, SecureNamespace("ns"));
  SecureStoreOptions gated;
  gated.biometric = true;
  EXPECT_EQ(store.set("biometric_pin.7", "123456", gated).error().kind, Kind::BiometricFailed);
  EXPECT_TRUE(backend->entries().empty());

  mock_.allow(CONSENT_ACTION);
  ASSERT_TRUE(store.set("biometric_pin.7", "123456", gated));
  EXPECT_EQ(*store.get("biometric_pin.7", gated), "123456");

  mock_.allow("");
  mock_.refuse_with("dismissed");
  EXPECT_EQ(store.get("biometric_pin.7", gated).error().kind, Kind::BiometricCancelled);
  // The plain service and deletes never ask.
  ASSERT_TRUE(store.set("keyset.7", "sealed"));
  EXPECT_EQ(*store.get("keyset.7"), "sealed");
  EXPECT_TRUE(store.remove("biometric_pin.7"));
  EXPECT_EQ(backend->entries().size(), 1u);
}

TEST_F(PolkitConsent, AnUnansweredCheckTimesOut) {
  mock_.allow(CONSENT_ACTION);
  mock_.hang();
  PolkitConsentOptions options;
  options.timeout_ms = 300;
  EXPECT_EQ(describe(polkit_consent_verifier(options)->request("")),
            "BiometricFailed: polkit did not answer in time");
}

// The bus runs, but nobody owns polkit's name.
TEST(PolkitAbsent, IsUnavailable) {
  GDBusConnection* bus = base::testing::PrivateBus::connect(bus_address());
  ASSERT_NE(bus, nullptr);
  ASSERT_FALSE(base::testing::PolkitMock::owned(bus));
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  EXPECT_EQ(describe(polkit_consent_verifier()->request("")), "BiometricUnavailable");
  EXPECT_EQ(describe(platform_consent_verifier()->request("")), "BiometricUnavailable");
}

// No system bus at all. A fresh process (threadsafe death test), so the
// address is changed before any thread of GIO runs.
TEST(PolkitAbsentDeathTest, NoSystemBusIsUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quon-system-bus", 1);
        const auto r = polkit_consent_verifier()->request("");
        std::_Exit(!r && r.error().kind == Kind::BiometricUnavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorla_framework::secure::store

// Starts the private bus and points the system bus at it before any thread
// runs (not for listing tests, nor in a death test's child, which needs
// none), then runs the tests.
int main(int argc, char** argv) {
  bool wants_bus = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a.rfind("--gtest_internal_run_death_test", 0) == 0 || a == "--gtest_list_tests") wants_bus = false;
  }
  ::testing::InitGoogleTest(&argc, argv);
  std::optional<base::testing::PrivateBus> bus;
  if (wants_bus) {
    bus.emplace();
    if (bus->address().empty()) return 2;
    vorla_framework::secure::store::bus_address() = bus->address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
