#pragma once
// The private Secret Service of test and benchmark binaries: the binary
// runs itself again inside a private session bus (dbus-run-session) with a
// private gnome-keyring whose files go to a temporary folder (also
// XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME), so it never touches the user's
// keyring. The system bus is pointed nowhere, so the consent of the gated
// service answers unavailable instead of asking the machine's polkit. The
// folder is removed afterwards. Works inside scripts/test-env and outside
// it alike: the session bus it is given is left for the private one.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace base::testing {

inline constexpr const char* KEYRING_SESSION_ENV = "QUON_KEYRING_TEST_SESSION";

// 0 when called inside the private session (the caller goes on with its
// work); otherwise it runs the binary again there and returns only when
// that could not start: 2 without a temporary folder, 3 without a shell.
inline int enter_private_keyring(int argc, char** argv) {
  if (std::getenv(KEYRING_SESSION_ENV) != nullptr) return 0;
  char tmpl[] = "/tmp/quon-keyring-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 2;
  ::setenv(KEYRING_SESSION_ENV, "1", 1);
  ::setenv("XDG_DATA_HOME", dir, 1);
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  ::setenv("HOME", dir, 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quon-system-bus", 1);
  // The keyring daemon unlocks (and so creates) its login keyring with a
  // throwaway password read from stdin, then the binary runs. The folder is
  // removed once the session has ended: the bus daemon makes its service
  // folder in it again when that is removed under it.
  const std::string inner =
      "printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 4; "
      "exec \"$0\" \"$@\"";
  const std::string outer = "dbus-run-session -- sh -c '" + inner +
                            "' \"$@\"; rc=$?; rm -rf \"$XDG_DATA_HOME\" 2>/dev/null; exit $rc";
  std::vector<char*> args = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(outer.c_str()),
                             const_cast<char*>("sh")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("sh", args.data());
  return 3;
}

}  // namespace base::testing
