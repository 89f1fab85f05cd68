# The call feature's settings, devices, screen sources, recording and
# transcription control, added to the engine core (quon_engine) and its tests.
set(_call_src "${CMAKE_CURRENT_SOURCE_DIR}/src/features/call")
set(_call_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests/features/call")

target_sources(quon_engine PRIVATE
  ${_call_src}/record.cpp
  ${_call_src}/session/participant/track/local/capture/encoder.cpp
  ${_call_src}/session/participant/track/local/video.cpp
  ${_call_src}/session/participant/track/local/video_pipeline.cpp
  ${_call_src}/session/participant/track/remote/present.cpp
  ${_call_src}/session/participant/track/remote/video/playout.cpp
  ${_call_src}/settings/apply.cpp
  ${_call_src}/settings/devices.cpp
  ${_call_src}/settings/plugin.cpp
  ${_call_src}/settings/processors.cpp
  ${_call_src}/settings/screen.cpp
  ${_call_src}/settings/thumbs.cpp
  ${_call_src}/transcribe/kv.cpp
  ${_call_src}/transcribe/plugin.cpp
  ${_call_src}/util/adapt.cpp)

target_sources(quon_engine_tests PRIVATE
  ${_call_tests}/local_video_pipeline_test.cpp
  ${_call_tests}/local_video_test.cpp
  ${_call_tests}/record_test.cpp
  ${_call_tests}/remote/media_order_test.cpp
  ${_call_tests}/remote/video_playout_test.cpp
  ${_call_tests}/remote/video_receive_test.cpp
  ${_call_tests}/settings/apply_test.cpp
  ${_call_tests}/settings/devices_test.cpp
  ${_call_tests}/settings/screen_test.cpp
  ${_call_tests}/settings/thumbs_test.cpp
  ${_call_tests}/side_by_side_test.cpp
  ${_call_tests}/transcribe/kv_test.cpp
  ${_call_tests}/util/adapt_test.cpp
  ${_call_tests}/video_encoder_test.cpp)

# Device watching loads and unloads sinks on the test sound server, which
# every other test's engine watches too: each runs on a display of its own,
# whose sound server no other test uses meanwhile.
quon_tests(quon_engine_device_watch_tests
  SOURCES ${_call_tests}/settings/device_watch_test.cpp
  DEPS quon_engine quon_base_testing quon_test_service_core spdlog::spdlog
  LABELS threads
  OWN_DISPLAY)

# A headless client process for restart tests, and the test that runs it.
add_executable(quon_engine_headless_client ${_call_tests}/../../tools/headless_client.cpp)
target_link_libraries(quon_engine_headless_client PRIVATE quon_engine)
quon_warnings(quon_engine_headless_client)
quon_tests(quon_engine_restart_tests
  SOURCES ${_call_tests}/restart_test.cpp
  DEPS quon_base_testing)
add_dependencies(quon_engine_restart_tests quon_engine_headless_client)
target_compile_definitions(quon_engine_restart_tests PRIVATE
  QUON_HEADLESS_CLIENT="$<TARGET_FILE:quon_engine_headless_client>")
