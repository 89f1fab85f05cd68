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
       vorla_framework_transport vorla_media vorla_media_processing vorla_media_capture fenk_wire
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
