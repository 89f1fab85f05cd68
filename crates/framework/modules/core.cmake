# core (vorla_framework_core): render presentation and render animations,
# and media queries. The platform services that used to sit here are
# libraries of their own below: localisation with the locale's layout
# direction, device information, permissions, the clipboard, the modal
# stack and the window policy.
#
# The core plugin itself (vorla_framework_core_plugin) is a target of its
# own: it adds the 3D text facility and the label systems, which build on
# this library, so it sits above both.
find_package(JPEG REQUIRED)
quon_library(vorla_framework_l10n
  SOURCES
    src/l10n/catalog.cpp
    src/l10n/text.cpp
    src/l10n/plugin.cpp
    src/direction/locale.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins)

quon_library(vorla_framework_device
  SOURCES
    src/device/info.cpp
  DEPS quon_base)

quon_library(vorla_framework_permissions
  SOURCES
    src/permissions/permissions.cpp
    src/permissions/reset.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins quon_event_loop_bridge)

quon_library(vorla_framework_clipboard
  SOURCES
    src/clipboard/clipboard.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins quon_event_loop_bridge)

quon_library(vorla_framework_modal
  SOURCES
    src/plugin/modal/modal.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins)

quon_library(vorla_framework_window
  SOURCES
    src/plugin/window/window.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins quon_event_loop_bridge)

quon_library(vorla_framework_core
  SOURCES
    src/media/query/media_query.cpp
    src/render/presentation.cpp
    src/render/animation.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins vorla_framework_asset quon_image_codec vorla_world_ecs quon_reactive_render quon_event_loop_bridge)

quon_library(vorla_framework_core_plugin
  SOURCES
    src/plugin/core/core_plugin.cpp
  DEPS vorla_framework_core vorla_world_text)

quon_tests(vorla_framework_core_tests
  SOURCES
    tests/l10n/l10n_test.cpp
    tests/device/info_test.cpp
    tests/media/query/media_query_test.cpp
    tests/plugin/modal/modal_test.cpp
    tests/permissions/permissions_test.cpp
    tests/render/render_test.cpp
    tests/plugin/core/core_plugin_test.cpp
    tests/clipboard/clipboard_test.cpp
    tests/plugin/window/window_test.cpp
  DEPS vorla_framework_core vorla_framework_core_plugin vorla_framework_l10n vorla_framework_device
       vorla_framework_permissions vorla_framework_clipboard vorla_framework_modal vorla_framework_window
       quon_base_testing JPEG::JPEG)

# A real window through the bridge's runner with the real GPU plugin (SDL on
# X11 and lavapipe, under scripts/test-env).
find_package(X11 REQUIRED)
quon_tests(vorla_framework_render_window_tests
  SOURCES
    tests/render/window_present_test.cpp
    tests/render/window_change_test.cpp
    tests/render/window_blend_test.cpp
    tests/render/window_partial_test.cpp
    tests/world/text/label_window_test.cpp
  DEPS vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing quon_event_loop_bridge_testing
       vorla_video_bridge vorla_world_scene quon_base_testing X11::X11
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>"
  OWN_DISPLAY
  ALONE
    tests/world/text/label_window_test.cpp
    tests/render/window_present_test.cpp
    tests/render/window_change_test.cpp
    tests/render/window_blend_test.cpp
    tests/render/window_partial_test.cpp)
target_link_libraries(vorla_framework_render_window_tests PRIVATE vorla_world_gpu_scene_testing)
