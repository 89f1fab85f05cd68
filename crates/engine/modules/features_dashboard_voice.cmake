# The dashboard's voice rooms, added to the engine core (quon_engine) and its
# tests.
set(_voice_src "${CMAKE_CURRENT_SOURCE_DIR}/src/features/dashboard/voice")
set(_voice_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/features/dashboard/voice")

target_sources(quon_engine PRIVATE
  ${_voice_src}/control.cpp
  ${_voice_src}/view.cpp)

target_sources(quon_engine_tests PRIVATE
  ${_voice_tests}/control_test.cpp
  ${_voice_tests}/view_test.cpp)
# Its constants share names with the call view test's.
set_source_files_properties(${_voice_tests}/view_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
