// The user's consent through polkit: CheckAuthorization of our own action
// (defaults auth_self) for this process, with user interaction allowed, so
// that the desktop's authentication agent asks the user to prove presence
// (password, or a fingerprint when the agent's PAM stack uses fprintd).
//
// Each request opens its own connection to the system bus and closes it
// afterwards: requests are rare (one per gated read or write), a private
// connection never ends the process when the bus goes away (the shared
// system-bus connection of GIO does), and the bus address is read afresh
// each time.

#include <gio/gio.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "vorla_framework/secure/store.hpp"

namespace vorla_framework::secure::store {
namespace {

constexpr const char* POLKIT_NAME = "org.freedesktop.PolicyKit1";
constexpr const char* POLKIT_PATH = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* POLKIT_IFACE = "org.freedesktop.PolicyKit1.Authority";
constexpr guint32 ALLOW_USER_INTERACTION = 1;

using Kind = SecureStoreError::Kind;

SecureResult<void> fail(Kind kind, std::string text = {}) { return base::Err{SecureStoreError{kind, std::move(text)}}; }

// The start time of this process in clock ticks since boot (field 22 of
// /proc/self/stat), which polkit pairs with the pid so that a recycled pid
// cannot borrow the authorization. Zero when it cannot be read.
guint64 process_start_time() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses: count the
  // fields after its last ')'. Field 3 follows it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t pos = close + 1;
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos + 1);
    if (pos == std::string::npos) return 0;
  }
  return std::strtoull(stat.c_str() + pos + 1, nullptr, 10);
}

struct GErrorText {
  bool unreachable = false;  // no bus, or nobody owns polkit's name
  bool cancelled = false;
  bool timed_out = false;
  std::string text;
};

// Classifies the error and frees it.
GErrorText take(GError* e) {
  GErrorText out;
  if (!e) {
    out.text = "unknown error";
    return out;
  }
  out.text = e->message ? e->message : "unknown error";
  if (g_dbus_error_is_remote_error(e)) {
    gchar* name = g_dbus_error_get_remote_error(e);
    const std::string n = name ? name : "";
    g_free(name);
    out.unreachable = n == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                      n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                      n.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0;
    out.cancelled = n == "org.freedesktop.PolicyKit1.Error.Cancelled";
  } else {
    out.timed_out = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  }
  g_error_free(e);
  return out;
}

// The bus at `given`, or the system bus when it is empty.
GDBusConnection* open_bus(const std::string& given, GErrorText* failure) {
  GError* error = nullptr;
  gchar* address = given.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                                 : g_strdup(given.c_str());
  if (!address) {
    *failure = take(error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) *failure = take(error);
  return bus;
}

void close_bus(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// The CheckAuthorization arguments for this process.
GVariant* check_arguments(const std::string& action, const std::string& cancellation_id) {
  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(::getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(process_start_time()));
  g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(::getuid())));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  return g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, action.c_str(), &details,
                       ALLOW_USER_INTERACTION, cancellation_id.c_str());
}

// The answer (authorized, challenge, details) as the store's result.
SecureResult<void> from_answer(GVariant* reply) {
  gboolean authorized = FALSE, challenge = FALSE;
  GVariant* details = nullptr;
  g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, &details);
  const char* dismissed = nullptr;
  const bool was_dismissed = g_variant_lookup(details, "polkit.dismissed", "&s", &dismissed) &&
                             dismissed != nullptr && std::string_view(dismissed) == "true";
  g_variant_unref(details);
  if (authorized) return base::ok;
  if (was_dismissed) return fail(Kind::BiometricCancelled);
  // A challenge after interaction was allowed: no authentication agent
  // could ask the user, so the facility is not there for this session.
  if (challenge) return fail(Kind::BiometricUnavailable);
  return fail(Kind::BiometricFailed, "not authorized");
}

class PolkitConsent final : public ConsentVerifier {
 public:
  explicit PolkitConsent(PolkitConsentOptions options) : options_(std::move(options)) {}

  // The prompt text is the action's message in the installed policy file:
  // polkit shows the message of the action, not one chosen by the caller.
  SecureResult<void> request(std::string_view) override {
    GErrorText failure;
    GDBusConnection* bus = open_bus(options_.bus_address, &failure);
    if (!bus) return fail(Kind::BiometricUnavailable);
    static std::atomic<uint64_t> next_id{0};
    const std::string cancellation_id = fmt::format("quon-consent-{}-{}", ::getpid(), next_id.fetch_add(1) + 1);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, POLKIT_NAME, POLKIT_PATH, POLKIT_IFACE, "CheckAuthorization",
                                                  check_arguments(options_.action_id, cancellation_id),
                                                  G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE,
                                                  options_.timeout_ms, nullptr, &error);
    if (reply) {
      auto result = from_answer(reply);
      g_variant_unref(reply);
      close_bus(bus);
      return result;
    }
    failure = take(error);
    if (failure.timed_out) {
      // Withdraw the question so the agent's dialog goes away with it.
      GVariant* r = g_dbus_connection_call_sync(bus, POLKIT_NAME, POLKIT_PATH, POLKIT_IFACE, "CancelCheckAuthorization",
                                                g_variant_new("(s)", cancellation_id.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    close_bus(bus);
    if (failure.unreachable) return fail(Kind::BiometricUnavailable);
    if (failure.cancelled) return fail(Kind::BiometricCancelled);
    if (failure.timed_out) return fail(Kind::BiometricFailed, "polkit did not answer in time");
    return fail(Kind::BiometricFailed, "polkit: " + failure.text);
  }

 private:
  PolkitConsentOptions options_;
};

}  // namespace

std::shared_ptr<ConsentVerifier> polkit_consent_verifier(PolkitConsentOptions options) {
  return std::make_shared<PolkitConsent>(std::move(options));
}

std::shared_ptr<ConsentVerifier> platform_consent_verifier() { return polkit_consent_verifier(); }

}  // namespace vorla_framework::secure::store
