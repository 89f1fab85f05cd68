# The engine core (quon_engine): engine and platform-services plugins, the
# app-shell entity, intents, configuration, the storage service and file
# store, state publication and the event queue.
set(_core_src "${CMAKE_CURRENT_SOURCE_DIR}/src")
set(_core_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests")
find_package(spdlog REQUIRED)

quon_library(quon_engine
  SOURCES
    ${_core_src}/app/config.cpp
    ${_core_src}/app/engine.cpp
    ${_core_src}/app/platform.cpp
    ${_core_src}/app/resources.cpp
    ${_core_src}/features/common/pump.cpp
    ${_core_src}/features/form/recompute.cpp
    ${_core_src}/features/nav/nav.cpp
    ${_core_src}/features/sync/sync.cpp
    ${_core_src}/resources/query/query.cpp
    ${_core_src}/resources/storage/file_store.cpp
    ${_core_src}/resources/storage/secure_store.cpp
    ${_core_src}/resources/storage/storage.cpp
  DEPS quon_base quon_ecs fenk_protocol quon_engine_resources_crypto vorla_framework_crypto
       vorla_framework_transport vorla_media vorla_media_processing fenk_wire quon_event_loop_bridge
       vorla_framework_secure vorla_media_playback vorla_media_record
  PRIVATE_DEPS quon::sodium)

quon_tests(quon_engine_tests
  SOURCES
    ${_core_tests}/app/config_test.cpp
    ${_core_tests}/app/engine_test.cpp
    ${_core_tests}/features/form_test.cpp
    ${_core_tests}/features/nav_test.cpp
    ${_core_tests}/resources/query/query_test.cpp
    ${_core_tests}/resources/storage/file_store_test.cpp
    ${_core_tests}/resources/storage/storage_test.cpp
  DEPS quon_engine quon_base_testing spdlog::spdlog)

# The engine inside the real event loop (SDL on the test environment's
# virtual display): worker posts wake a sleeping app. Run alone, since it
# counts the updates of an idle app.
quon_tests(quon_engine_loop_tests
  SOURCES ${_core_tests}/app/loop_test.cpp
  DEPS quon_engine quon_base_testing
  RUN_SERIAL)

# The keystore operations against a private gnome-keyring on a private
# session bus.
find_program(QUON_GNOME_KEYRING gnome-keyring-daemon)
find_program(QUON_DBUS_RUN_SESSION dbus-run-session)
if(QUON_GNOME_KEYRING AND QUON_DBUS_RUN_SESSION)
  quon_tests(quon_engine_keyring_tests NO_MAIN
    SOURCES ${_core_tests}/resources/storage/keyring_test.cpp
    DEPS quon_engine quon_base_testing)
endif()
