# secure (vorla_framework_secure): the secure key-value store over the
# Secret Service (libsecret), with an in-memory backend for tests, and the
# user's consent for its gated service through polkit (GDBus).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

quon_library(vorla_framework_secure
  SOURCES
    src/secure/store.cpp
    src/secure/secret_service.cpp
    src/secure/polkit.cpp
  DEPS quon_base
  PRIVATE_DEPS PkgConfig::LIBSECRET PkgConfig::GIO)

# The polkit action of the consent (auth_self), read by polkitd from here.
install(FILES data/polkit/com.tervane.secure-store.policy DESTINATION share/polkit-1/actions)

quon_tests(vorla_framework_secure_tests
  SOURCES tests/secure/store_test.cpp
  DEPS vorla_framework_secure quon_base_testing)

# The real backend against a private gnome-keyring on a private session bus.
find_program(QUON_GNOME_KEYRING gnome-keyring-daemon)
find_program(QUON_DBUS_RUN_SESSION dbus-run-session)
if(QUON_GNOME_KEYRING AND QUON_DBUS_RUN_SESSION)
  quon_tests(vorla_framework_secure_keyring_tests NO_MAIN
    SOURCES tests/secure/secret_service_test.cpp
    DEPS vorla_framework_secure quon_base_testing)
else()
  message(STATUS "gnome-keyring-daemon or dbus-run-session missing: the keyring tests are left out")
endif()

# The consent against python-dbusmock's polkitd on a private bus that the
# test binary starts itself.
if(TARGET quon_polkit_mock)
  quon_tests(vorla_framework_secure_polkit_tests NO_MAIN
    SOURCES tests/secure/polkit_test.cpp
    DEPS vorla_framework_secure quon_polkit_mock)
endif()
