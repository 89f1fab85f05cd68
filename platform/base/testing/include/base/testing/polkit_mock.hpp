#pragma once
// python-dbusmock's polkitd template, extended by testing/polkitd_scripted.py
// (a challenge or a dismissed dialog for a refused check, the last check
// kept), on a private message bus that stands in for the system bus.
// Link quon_polkit_mock (GIO, and the paths of the interpreter and the
// template). Tests start one PrivateBus for the process and a PolkitMock
// per test, so that no test sees another's answers; ending them stops the
// processes.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace base::testing {

// A child process, ended (SIGTERM, then reaped) with its owner.
class ChildProcess {
 public:
  // Starts `argv` (searched on the path). With `out` its standard output
  // goes to a pipe whose reading end is returned there, else to /dev/null
  // (the mock logs every call there).
  static ChildProcess spawn(std::vector<std::string> argv, int* out = nullptr) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out && ::pipe2(fds, O_CLOEXEC) != 0) return ChildProcess(-1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
      ::close(fds[1]);
      *out = fds[0];
    }
    return ChildProcess(pid);
  }

  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    return *this;
  }
  ~ChildProcess() { stop(); }

  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// A message bus of its own (dbus-daemon with the session configuration).
class PrivateBus {
 public:
  PrivateBus() {
    int out = -1;
    daemon_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out);
    if (!daemon_.running() || out < 0) return;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
  }
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

  // A connection of the caller's own; nullptr when the bus is not there.
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  ChildProcess daemon_;
  std::string address_;
};

class PolkitMock {
 public:
  static constexpr const char* NAME = "org.freedesktop.PolicyKit1";
  static constexpr const char* AUTHORITY = "/org/freedesktop/PolicyKit1/Authority";

  // Starts the mock on the bus at `address` and waits until it owns
  // polkit's name; `ready()` tells whether it did. Refuses every check
  // until told otherwise.
  explicit PolkitMock(const std::string& address) : bus_(PrivateBus::connect(address)) {
    if (!bus_) return;
    const std::string env = "DBUS_SYSTEM_BUS_ADDRESS=" + address;
    process_ = ChildProcess::spawn(
        {"env", env, QUON_DBUSMOCK_PYTHON, "-m", "dbusmock", "--system", "-t", QUON_POLKITD_TEMPLATE});
    // Readiness only: the mock owns its name once its template is loaded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process_.running() && !owned(bus_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = process_.running() && owned(bus_);
  }
  PolkitMock(const PolkitMock&) = delete;
  PolkitMock& operator=(const PolkitMock&) = delete;
  ~PolkitMock() {
    process_.stop();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  bool ready() const { return ready_; }

  // Authorizes checks of `action` only (the empty text: none).
  void allow(std::string_view action) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&b, "s", std::string(action).c_str());
    run("SetAllowed", g_variant_new("(as)", &b));
  }
  // How a refused check is answered: "denied", "challenge" or "dismissed".
  void refuse_with(const char* refusal) { run("SetRefusal", g_variant_new("(s)", refusal)); }
  // Checks get no answer until the mock ends.
  void hang() { run("SimulateHang", g_variant_new("(b)", TRUE)); }

  // A method of the mock's control interface: its reply (the caller
  // unrefs it), or nullptr after a test failure.
  GVariant* call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, NAME, AUTHORITY, "org.freedesktop.DBus.Mock", method, args,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }

  // Whether anyone owns polkit's name on the bus.
  static bool owned(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", NAME),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean yes = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &yes);
      g_variant_unref(r);
    }
    return yes != FALSE;
  }

 private:
  void run(const char* method, GVariant* args) {
    if (GVariant* r = call(method, args)) g_variant_unref(r);
  }

  GDBusConnection* bus_ = nullptr;
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace base::testing
