# The engine's crypto service (quon_engine_resources_crypto):
# the crypto service over the framework's primitives.
set(_crypto_src "${CMAKE_CURRENT_SOURCE_DIR}/src/resources/crypto")
set(_crypto_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/resources/crypto")

quon_library(quon_engine_resources_crypto
  SOURCES ${_crypto_src}/crypto_service.cpp
  DEPS quon_base vorla_framework_crypto
  PRIVATE_DEPS quon::sodium)

quon_tests(quon_engine_resources_crypto_tests
  SOURCES ${_crypto_tests}/crypto_service_test.cpp
  DEPS quon_engine_resources_crypto quon_base_testing)
