# core (vorla_framework_core): the platform services that need no outside
# library: localisation, media queries, the modal stack, theme, anchored menu
# placement, device information, presentation and the clipboard.
#
# The core plugin itself (vorla_framework_core_plugin) is a target of its
# own: it adds the 3D text facility and the label systems, which build on
# this library, so it sits above both.
find_package(JPEG REQUIRED)
quon_library(vorla_framework_core
  SOURCES
    src/l10n/catalog.cpp
    src/l10n/text.cpp
    src/l10n/plugin.cpp
    src/direction/locale.cpp
    src/widgets/menu/anchored.cpp
    src/device/info.cpp
    src/media/query/media_query.cpp
    src/plugin/modal/modal.cpp
    src/widgets/theme/theme.cpp
    src/widgets/theme/plugin.cpp
    src/permissions/permissions.cpp
    src/permissions/reset.cpp
    src/render/presentation.cpp
    src/render/animation.cpp
    src/clipboard/clipboard.cpp
    src/plugin/window/window.cpp
    src/motion/dissolve.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins vorla_framework_asset vorla_world_ecs quon_reactive_render quon_event_loop_bridge)

quon_library(vorla_framework_core_plugin
  SOURCES
    src/plugin/core/core_plugin.cpp
  DEPS vorla_framework_core vorla_world_text)

quon_tests(vorla_framework_core_tests
  SOURCES
    tests/l10n/l10n_test.cpp
    tests/widgets/menu/anchored_test.cpp
    tests/device/info_test.cpp
    tests/media/query/media_query_test.cpp
    tests/plugin/modal/modal_test.cpp
    tests/widgets/theme/theme_test.cpp
    tests/widgets/theme/plugin_test.cpp
    tests/permissions/permissions_test.cpp
    tests/render/render_test.cpp
    tests/plugin/core/core_plugin_test.cpp
    tests/clipboard/clipboard_test.cpp
    tests/plugin/window/window_test.cpp
  DEPS vorla_framework_core vorla_framework_core_plugin quon_base_testing JPEG::JPEG)

# A real window through the bridge's runner with the real GPU plugin (SDL on
# X11 and lavapipe, under scripts/test-env).
find_package(X11 REQUIRED)
quon_tests(vorla_framework_render_window_tests
  SOURCES
    tests/render/window_present_test.cpp
  DEPS vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing quon_event_loop_bridge_testing
       quon_base_testing X11::X11
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>"
  RESOURCE_LOCK x11_input
  RUN_SERIAL)
target_link_libraries(vorla_framework_render_window_tests PRIVATE quon_reactive_render_testing)

# The dissolve's particle texture: a soft wisp on black drawn by a small
# generator at build time and embedded in vorla_framework_core as PNG bytes.
find_package(PNG REQUIRED)
add_executable(vorla_dissolve_wisp tools/dissolve_wisp.cpp)
target_link_libraries(vorla_dissolve_wisp PRIVATE PNG::PNG)
quon_warnings(vorla_dissolve_wisp)
set(_dissolve_wisp_cpp "${CMAKE_CURRENT_BINARY_DIR}/generated/motion/dissolve_wisp_png.cpp")
add_custom_command(
  OUTPUT "${_dissolve_wisp_cpp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated/motion"
  COMMAND vorla_dissolve_wisp "${_dissolve_wisp_cpp}"
  DEPENDS vorla_dissolve_wisp
  COMMENT "Drawing the dissolve's particle texture"
  VERBATIM)
target_sources(vorla_framework_core PRIVATE "${_dissolve_wisp_cpp}")
