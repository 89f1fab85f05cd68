# video: the bridge that brings decoded video frames from the track slots
# onto the screen (vorla_framework::video::bridge and its upload side).
quon_library(vorla_video_bridge
  SOURCES
    src/video/bridge/bridge.cpp
    src/video/bridge/upload.cpp
  DEPS vorla_media vorla_framework_core vorla_world_scene quon_reactive_render quon_reactive_render_gpu quon_gpu
       quon_event_loop_bridge quon_ecs quon_ecs_plugins fmt::fmt)

quon_tests(vorla_video_bridge_tests
  SOURCES
    tests/video/bridge/bridge_test.cpp
    tests/video/bridge/upload_test.cpp
  DEPS vorla_video_bridge quon_base_testing quon_gpu_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_video_bridge_tests PRIVATE vorla_world_gpu_scene_testing)

# The video view widget: a clipped, fitted, mirrorable picture of one image.
quon_library(vorla_widgets_video
  SOURCES
    src/widgets/video/video.cpp
  DEPS vorla_world_scene vorla_framework_core)

quon_tests(vorla_widgets_video_tests
  SOURCES
    tests/widgets/video/video_test.cpp
  DEPS vorla_widgets_video vorla_framework_core_plugin quon_base_testing)

# Video frames through the bridge, the renderer and two video views into
# the offscreen target on lavapipe.
quon_tests(vorla_video_pixels_tests
  SOURCES
    tests/video/tile_pixels_test.cpp
  DEPS vorla_video_bridge vorla_widgets_video vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing
       quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_video_pixels_tests PRIVATE vorla_world_gpu_scene_testing)

# Video wakes on a real window (SDL on X11, under scripts/test-env).
quon_tests(vorla_video_window_tests
  SOURCES
    tests/video/wake_window_test.cpp
  DEPS vorla_video_bridge vorla_framework_core_plugin quon_event_loop_bridge_testing
  OWN_DISPLAY)

# The video processor blit over libswscale.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_VIDEO_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
quon_library(vorla_video_processor
  SOURCES
    src/video/processor/blit.cpp
  DEPS vorla_media quon_base fmt::fmt
  PRIVATE_DEPS PkgConfig::QUON_VIDEO_SWSCALE)

quon_tests(vorla_video_processor_tests
  SOURCES
    tests/video/processor/blit_test.cpp
  DEPS vorla_video_processor quon_base_testing)

# Reading an asset under one root (the asset library's file source).
quon_tests(vorla_framework_asset_source_tests
  SOURCES
    tests/asset/source_test.cpp
  DEPS vorla_framework_asset quon_base_testing)

# A prepared screen capture boxed as a capture object.
quon_tests(vorla_media_capture_box_tests
  SOURCES
    tests/media/runtime/capture/screen/box_test.cpp
  DEPS vorla_media_capture quon_base_testing)

# The participant tile: video or avatar, name and caption chips, the
# speaking ring and the statistics corner.
quon_library(vorla_widgets_participant_tile
  SOURCES
    src/widgets/participant_tile/participant_tile.cpp
  DEPS vorla_widgets_video vorla_framework_widgets vorla_framework_widgets_screens vorla_world_scene vorla_world_text
       vorla_framework_core)

quon_tests(vorla_widgets_participant_tile_tests
  SOURCES
    tests/widgets/participant_tile/participant_tile_test.cpp
  DEPS vorla_widgets_participant_tile vorla_framework_core_plugin quon_base_testing)

# The tile's avatar and a frameless video drawn by the renderer into its
# offscreen target on lavapipe.
quon_tests(vorla_widgets_participant_tile_pixel_tests
  SOURCES
    tests/widgets/participant_tile/pixels_test.cpp
  DEPS vorla_widgets_participant_tile vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing
       quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_widgets_participant_tile_pixel_tests PRIVATE vorla_world_gpu_scene_testing)
