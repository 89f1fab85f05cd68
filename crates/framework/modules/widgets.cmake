# widgets (vorla_framework_widgets): the controls every screen builds from
# and the feedback around them: state layers, focus glow and elevation, the
# button family and the desktop window plugin.
find_package(spdlog REQUIRED)
quon_library(vorla_framework_widgets
  SOURCES
    src/widgets/interaction/glow.cpp
    src/widgets/interaction/state_layer.cpp
    src/widgets/text/default_style.cpp
    src/widgets/typography/step.cpp
    src/widgets/icon/icon.cpp
    src/widgets/status/status.cpp
    src/widgets/hairline/hairline.cpp
    src/widgets/spinner/spinner.cpp
    src/widgets/button/native.cpp
    src/widgets/button/combo.cpp
    src/widgets/button/plugin.cpp
    src/widgets/caption/caption.cpp
    src/plugin/window/desktop.cpp
  DEPS vorla_framework_motion_math vorla_framework_interaction vorla_framework_core vorla_framework_theme
       vorla_framework_cursor vorla_framework_motion vorla_framework_window vorla_world_scene vorla_world_text
       quon_reactive_render quon_event_loop_bridge
  ALONE
    src/widgets/button/plugin.cpp)

quon_tests(vorla_framework_widgets_tests
  SOURCES
    tests/widgets/interaction/glow_test.cpp
    tests/widgets/interaction/state_layer_test.cpp
    tests/motion/transition_test.cpp
    tests/cursor/paint_test.cpp
    tests/cursor/plugin_test.cpp
    tests/widgets/text/typography_test.cpp
    tests/widgets/icon/icon_test.cpp
    tests/widgets/status/status_test.cpp
    tests/widgets/hairline/hairline_test.cpp
    tests/widgets/spinner/spinner_test.cpp
    tests/widgets/button/contract_test.cpp
    tests/widgets/button/native_test.cpp
    tests/widgets/caption/caption_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_base_testing spdlog::spdlog)

# A native button in a real window (SDL on X11, under scripts/test-env); one
# windowing loop per process.
find_package(X11 REQUIRED)
quon_tests(vorla_framework_widgets_window_tests
  SOURCES
    tests/widgets/button/window_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_event_loop_bridge_testing X11::X11 X11::Xfixes
  OWN_DISPLAY)
target_compile_definitions(vorla_framework_widgets_window_tests PRIVATE
  VORLA_WIDGETS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/widgets/button")

# The hover cursor across two real windows (SDL on X11 under
# scripts/test-env), the pointer moved through XTest and read with XFixes.
quon_tests(vorla_framework_cursor_window_tests
  SOURCES
    tests/cursor/window_test.cpp
  DEPS vorla_framework_widgets quon_event_loop_bridge_testing X11::X11 X11::Xfixes
  OWN_DISPLAY)

# The caption buttons on a real window (SDL on X11 under scripts/test-env),
# clicked through XTest.
quon_tests(vorla_framework_caption_window_tests
  SOURCES
    tests/widgets/caption/caption_window_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_base_testing X11::X11 X11::Xtst
  OWN_DISPLAY)

# Value inputs: the slider's value model and input; the text field's state,
# editing core, projection and plugins on the world editor.
quon_library(vorla_framework_widgets_inputs
  SOURCES
    src/widgets/slider/state.cpp
    src/widgets/slider/view.cpp
    src/widgets/slider/motion.cpp
    src/widgets/field/undo.cpp
    src/widgets/field/field.cpp
    src/widgets/field/system.cpp
    src/widgets/field/plugin.cpp
    src/widgets/field/search.cpp
    src/widgets/field/style.cpp
    src/widgets/field/view.cpp
    src/widgets/field/theme.cpp
  DEPS vorla_framework_widgets vorla_world_editor
  PRIVATE_DEPS ICU::uc vorla_framework_markdown)

quon_tests(vorla_framework_widgets_inputs_tests
  SOURCES
    tests/widgets/slider/state_test.cpp
    tests/widgets/slider/view_test.cpp
    tests/widgets/field/field_test.cpp
    tests/widgets/field/search_test.cpp
    tests/widgets/field/view_test.cpp
  DEPS vorla_framework_widgets_inputs vorla_world_editor vorla_framework_core_plugin quon_base_testing)

# A native button's states, its loading spinner and the caption glyphs drawn
# by the renderer into its offscreen target on lavapipe.
quon_tests(vorla_framework_widgets_pixel_tests
  SOURCES
    tests/widgets/button/pixels_test.cpp
    tests/widgets/caption/pixels_test.cpp
    tests/widgets/spinner/pixels_test.cpp
    tests/widgets/status/pixels_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing
       quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_framework_widgets_pixel_tests PRIVATE vorla_world_gpu_scene_testing)

# The start preset's dissolve effect program compiled and drawn on lavapipe
# against its noise field, alone and through the renderer's frame.
quon_tests(vorla_framework_dissolve_pixel_tests
  SOURCES
    tests/motion/dissolve_pixels_test.cpp
  DEPS vorla_framework_dissolve vorla_framework_theme quon_reactive_render_gpu quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_framework_dissolve_pixel_tests PRIVATE vorla_world_gpu_scene_testing)

# Tabs and lists: the tab strip, tab bars and tab views over a shared
# selection, navigation tiles and list tiles.
quon_library(vorla_framework_widgets_tabs
  SOURCES
    src/widgets/tab/tab.cpp
    src/widgets/tabs/system.cpp
    src/widgets/tabs/bar.cpp
    src/widgets/tabs/view.cpp
    src/widgets/nav/nav.cpp
    src/widgets/list/tile.cpp
  DEPS vorla_framework_widgets)

quon_tests(vorla_framework_widgets_tabs_tests
  SOURCES
    tests/widgets/tab/tab_test.cpp
    tests/widgets/tabs/tabs_test.cpp
    tests/widgets/nav/tiles_test.cpp
  DEPS vorla_framework_widgets_tabs vorla_framework_core_plugin quon_base_testing)

# A tab strip and a tab view in a real window (SDL on X11 under
# scripts/test-env), clicked, typed at and swiped through XTest.
quon_tests(vorla_framework_widgets_tabs_window_tests
  SOURCES
    tests/widgets/tab/window_test.cpp
  DEPS vorla_framework_widgets_tabs vorla_framework_core_plugin quon_event_loop_bridge_testing X11::X11
  OWN_DISPLAY)

# Value inputs, their pictures: the switch; the slider's view and motion;
# the text field's view and theme projection.
quon_library(vorla_framework_widgets_controls
  SOURCES
    src/widgets/switch/switch.cpp
  DEPS vorla_framework_widgets_inputs vorla_framework_widgets)

quon_tests(vorla_framework_widgets_controls_tests
  SOURCES
    tests/widgets/switch/switch_test.cpp
  DEPS vorla_framework_widgets_controls vorla_framework_core_plugin quon_base_testing)

# The value inputs on a real window (SDL on X11 under scripts/test-env),
# typed into, clicked and dragged through XTest.
quon_tests(vorla_framework_widgets_inputs_window_tests
  SOURCES
    tests/widgets/field/form_window_test.cpp
  DEPS vorla_framework_widgets_controls vorla_framework_widgets_inputs vorla_world_editor vorla_framework_core_plugin
       quon_event_loop_bridge_testing
  OWN_DISPLAY)
target_compile_definitions(vorla_framework_widgets_inputs_window_tests PRIVATE
  VORLA_INPUTS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/widgets/field")

# The switch and the slider drawn by the renderer into its offscreen target
# on lavapipe, against CPU composites.
quon_tests(vorla_framework_widgets_controls_pixel_tests
  SOURCES
    tests/widgets/switch/pixels_test.cpp
  DEPS vorla_framework_widgets_controls vorla_framework_widgets_inputs vorla_framework_core_plugin
       quon_reactive_render_gpu quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_framework_widgets_controls_pixel_tests PRIVATE vorla_world_gpu_scene_testing)

# A focused text field drawn through the whole renderer (extraction, plan
# and GPU) into the offscreen target on lavapipe.
quon_tests(vorla_framework_widgets_field_pixel_tests
  SOURCES
    tests/widgets/field/pixels_test.cpp
  DEPS vorla_framework_widgets_inputs vorla_world_editor vorla_framework_core_plugin quon_reactive_render_gpu
       quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_framework_widgets_field_pixel_tests PRIVATE vorla_world_gpu_scene_testing)
