# The camera's pre-call warm sessions and their adoption by the call, and
# its effect processors, and the video slots' statistics records.
quon_tests(quon_engine_camera_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/features/call/camera_warm_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/features/call/camera_effects_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/features/call/slot_stats_test.cpp
  DEPS quon_engine quon_base_testing spdlog::spdlog)
