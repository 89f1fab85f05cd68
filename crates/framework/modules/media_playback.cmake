# Audio playback (vorla_media_playback): the output service over a device
# host, with one mixer per output device feeding the echo reference.
set(_pb_src "${CMAKE_CURRENT_SOURCE_DIR}/src/media/runtime/playback")
set(_pb_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/media/runtime/playback")

find_package(fmt REQUIRED)

quon_library(vorla_media_playback
  SOURCES
    ${_pb_src}/mixer.cpp
    ${_pb_src}/service.cpp
  DEPS vorla_media vorla_media_processing quon_base fmt::fmt)

quon_tests(vorla_media_playback_tests
  SOURCES
    ${_pb_tests}/service_test.cpp
  DEPS vorla_media_playback quon_base_testing)
