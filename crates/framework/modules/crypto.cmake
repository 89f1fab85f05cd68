# Crypto primitives (vorla_framework_crypto): Ed25519, sealed values,
# HKDF-SHA256, passphrase keys, secure random (libsodium) and ML-KEM-768
# (ours, with SHA-3 from OpenSSL).
set(_crypto_src "${CMAKE_CURRENT_SOURCE_DIR}/src/crypto")
set(_crypto_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/crypto")

find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

set(_crypto_sources
  ${_crypto_src}/detail.cpp
  ${_crypto_src}/ed25519.cpp
  ${_crypto_src}/error.cpp
  ${_crypto_src}/hkdf.cpp
  ${_crypto_src}/keccak.cpp
  ${_crypto_src}/mlkem/kem.cpp
  ${_crypto_src}/mlkem/poly.cpp
  ${_crypto_src}/passphrase_key.cpp
  ${_crypto_src}/random.cpp
  ${_crypto_src}/seal.cpp)

# The ring arithmetic runs in loops that GCC vectorises only at -O3; that
# halves the time of an ML-KEM decapsulation.
set_source_files_properties(
  ${_crypto_src}/mlkem/kem.cpp ${_crypto_src}/mlkem/poly.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O3>")

quon_library(vorla_framework_crypto
  SOURCES ${_crypto_sources}
  DEPS quon_base
  PRIVATE_DEPS quon::sodium OpenSSL::Crypto)

quon_tests(vorla_framework_crypto_tests
  SOURCES
    ${_crypto_tests}/ed25519_test.cpp
    ${_crypto_tests}/hkdf_test.cpp
    ${_crypto_tests}/keccak_test.cpp
    ${_crypto_tests}/mlkem/kem_test.cpp
    ${_crypto_tests}/mlkem/poly_test.cpp
    ${_crypto_tests}/passphrase_key_test.cpp
    ${_crypto_tests}/random_test.cpp
    ${_crypto_tests}/seal_test.cpp
    ${_crypto_tests}/wiped_test.cpp
  DEPS vorla_framework_crypto quon::sodium)
target_compile_definitions(vorla_framework_crypto_tests PRIVATE
  VORLA_CRYPTO_TEST_DATA="${_crypto_tests}/data")

# Constant-time check of ML-KEM decapsulation: the same sources built with
# the valgrind declassification hook, and a program that marks the seed as
# undefined so that memcheck reports any branch or memory index that
# depends on it. A second run with a deliberate leak proves the check bites.
# valgrind comes from scripts/packages/crypto.txt; it cannot run the
# sanitizer build's AddressSanitizer code, so that build leaves it out.
find_path(QUON_VALGRIND_INCLUDE valgrind/memcheck.h)
find_program(QUON_VALGRIND valgrind)
if(QUON_VALGRIND_INCLUDE AND QUON_VALGRIND AND NOT CMAKE_BUILD_TYPE STREQUAL "Asan")
  add_library(vorla_framework_crypto_ct STATIC ${_crypto_sources})
  target_include_directories(vorla_framework_crypto_ct
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src" "${QUON_VALGRIND_INCLUDE}")
  target_compile_definitions(vorla_framework_crypto_ct PRIVATE VORLA_CRYPTO_CT_CHECK=1)
  target_link_libraries(vorla_framework_crypto_ct
    PUBLIC quon_base
    PRIVATE quon::sodium OpenSSL::Crypto)
  quon_warnings(vorla_framework_crypto_ct)

  add_executable(vorla_framework_crypto_ct_check ${_crypto_tests}/mlkem/constant_time_check.cpp)
  target_include_directories(vorla_framework_crypto_ct_check PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/src" "${QUON_VALGRIND_INCLUDE}")
  target_link_libraries(vorla_framework_crypto_ct_check PRIVATE vorla_framework_crypto_ct)
  quon_warnings(vorla_framework_crypto_ct_check)

  set(_ct_valgrind ${QUON_VALGRIND} --tool=memcheck --error-exitcode=3 --quiet
    --track-origins=yes)
  add_test(NAME vorla_framework_crypto.decapsulate_constant_time
    COMMAND ${_ct_valgrind} $<TARGET_FILE:vorla_framework_crypto_ct_check>)
  add_test(NAME vorla_framework_crypto.constant_time_check_catches_leak
    COMMAND ${_ct_valgrind} $<TARGET_FILE:vorla_framework_crypto_ct_check> --leak)
  set_tests_properties(vorla_framework_crypto.constant_time_check_catches_leak
    PROPERTIES PASS_REGULAR_EXPRESSION "Conditional jump or move depends on uninitialised value")
  set_tests_properties(vorla_framework_crypto.decapsulate_constant_time
    vorla_framework_crypto.constant_time_check_catches_leak PROPERTIES TIMEOUT 300)
else()
  message(STATUS "valgrind missing or sanitizer build: the ML-KEM constant-time check is left out")
endif()
