# vorla_framework_transport: the QUIC transport (ngtcp2 + GnuTLS), its stream
# framing, and the session core shared with tools/test-service.
#
# Public headers (include/) expose no ngtcp2, GnuTLS or spdlog. The session
# core and its TLS pieces sit in the internal tier (internal/, target
# vorla_framework_transport_internal), which the transport links privately
# and tools/test-service links explicitly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)

set(_anchors_file "/etc/ssl/certs/ca-certificates.crt")
if(NOT EXISTS "${_anchors_file}")
  message(FATAL_ERROR "transport: the system CA bundle ${_anchors_file} is missing (install ca-certificates)")
endif()
file(STRINGS "${_anchors_file}" _anchor_begins REGEX "-----BEGIN CERTIFICATE-----")
list(LENGTH _anchor_begins _anchor_count)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_anchors_file}")

add_library(vorla_framework_transport_internal INTERFACE)
target_include_directories(vorla_framework_transport_internal INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/internal")
target_link_libraries(vorla_framework_transport_internal INTERFACE PkgConfig::QUON_NGTCP2)

quon_library(vorla_framework_transport
  SOURCES
    src/transport/connect_config.cpp
    src/transport/framing.cpp
    src/transport/trust_anchors.cpp
    src/transport/quic/client_tls.cpp
    src/transport/quic/connection_run.cpp
    src/transport/quic/gop_sender.cpp
    src/transport/quic/inbound.cpp
    src/transport/quic/quic_transport.cpp
    src/transport/quic/session.cpp
    src/transport/quic/tls.cpp
    src/transport/quic/udp_io.cpp
  DEPS quon_base
  PRIVATE_DEPS vorla_framework_transport_internal fmt::fmt Threads::Threads)
set_source_files_properties(src/transport/trust_anchors.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUON_TRUST_ANCHORS_FILE=${_anchors_file};QUON_TRUST_ANCHOR_COUNT=${_anchor_count}"
  OBJECT_DEPENDS "${_anchors_file}")

# The loopback tests dial the real QUIC core of tools/test-service.
quon_tests(vorla_framework_transport_tests
  SOURCES
    tests/transport/connect_config_test.cpp
    tests/transport/framing_test.cpp
    tests/transport/quic/connection_run_test.cpp
    tests/transport/quic/gop_sender_test.cpp
    tests/transport/quic/inbound_test.cpp
    tests/transport/quic/quic_transport_test.cpp
    tests/transport/quic/refusal_burst_test.cpp
    tests/transport/quic/session_test.cpp
    tests/transport/quic/udp_io_test.cpp
  DEPS vorla_framework_transport vorla_framework_transport_internal quon_test_service_core quon_base_testing
    spdlog::spdlog
  LABELS threads)

# libFuzzer targets over the session core's read path (built with
# -DQUON_FUZZ=ON, see cmake/QuonCommon.cmake): datagrams into server sessions
# routed as the test service routes them, and into a client session that has
# sent its first Initial. quic_seeds prints the packets their seed corpora
# are made from (scripts/fuzz-seeds).
set(_transport_fuzz "${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/fuzz")
set(_transport_fuzz_deps vorla_framework_transport vorla_framework_transport_internal quon_test_service_core)
foreach(_side server client)
  quon_fuzz_target(vorla_framework_transport_fuzz_quic_${_side}
    SOURCES ${_transport_fuzz}/quic_${_side}_read_fuzz.cpp
    DEPS ${_transport_fuzz_deps}
    INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/src"
    DIR "${_transport_fuzz}")
endforeach()
if(QUON_FUZZ)
  add_executable(vorla_framework_transport_quic_seeds ${_transport_fuzz}/quic_seeds.cpp)
  target_link_libraries(vorla_framework_transport_quic_seeds PRIVATE ${_transport_fuzz_deps})
  target_include_directories(vorla_framework_transport_quic_seeds PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  quon_warnings(vorla_framework_transport_quic_seeds)
  add_dependencies(quon_fuzz_targets vorla_framework_transport_quic_seeds)
endif()
