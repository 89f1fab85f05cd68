# Audio playback (vorla_media_playback): the output service over a device
# host, with one mixer per output device feeding the echo reference.
set(_pb_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime/playback")
set(_pb_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime/playback")

find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(QUON_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)

# The PulseAudio connection shared by the playback and capture hosts.
quon_library(vorla_media_pulse
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime/pulse/connection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime/pulse/buffer.cpp
  DEPS vorla_media quon_base
  PRIVATE_DEPS PkgConfig::QUON_PULSE)

quon_library(vorla_media_playback
  SOURCES
    ${_pb_src}/mixer.cpp
    ${_pb_src}/service.cpp
    ${_pb_src}/pulse.cpp
  DEPS vorla_media vorla_media_processing vorla_media_pulse quon_base fmt::fmt
  PRIVATE_DEPS PkgConfig::QUON_PULSE)

quon_tests(vorla_media_playback_tests
  SOURCES
    ${_pb_tests}/service_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime/pulse/connection_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime/pulse/buffer_test.cpp
  DEPS vorla_media_playback quon_base_testing PkgConfig::QUON_PULSE_SIMPLE PkgConfig::QUON_PULSE
  LABELS threads)

# Playback through a null sink it loads on the test sound server, which
# other tests' device watches would see: each runs on a display of its own,
# whose sound server no other test uses meanwhile.
quon_tests(vorla_media_playback_pulse_tests
  SOURCES ${_pb_tests}/pulse_test.cpp
  DEPS vorla_media_playback quon_base_testing PkgConfig::QUON_PULSE_SIMPLE PkgConfig::QUON_PULSE
  LABELS threads
  OWN_DISPLAY)
