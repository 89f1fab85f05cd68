# The call feature's settings, devices, screen sources, recording and
# transcription control, added to the engine core (quon_engine) and its tests.
set(_call_src "${CMAKE_CURRENT_SOURCE_DIR}/src/features/call")
set(_call_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/features/call")

target_sources(quon_engine PRIVATE
  ${_call_src}/record.cpp
  ${_call_src}/settings/apply.cpp
  ${_call_src}/settings/devices.cpp
  ${_call_src}/settings/plugin.cpp
  ${_call_src}/settings/processors.cpp
  ${_call_src}/settings/screen.cpp
  ${_call_src}/transcribe/kv.cpp
  ${_call_src}/transcribe/plugin.cpp)

target_sources(quon_engine_tests PRIVATE
  ${_call_tests}/record_test.cpp
  ${_call_tests}/settings/apply_test.cpp
  ${_call_tests}/settings/devices_test.cpp
  ${_call_tests}/settings/screen_test.cpp
  ${_call_tests}/transcribe/kv_test.cpp)
