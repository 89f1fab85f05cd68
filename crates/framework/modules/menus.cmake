# menus (vorla_framework_widgets_menus): anchored menus (model, build, view,
# pointer and keyboard input, projection and placement), dropdowns and the
# typed select that binds a dropdown's rows to values.
find_package(ICU REQUIRED COMPONENTS uc)
quon_library(vorla_framework_widgets_menus
  SOURCES
    src/widgets/menu/model.cpp
    src/widgets/menu/anchored.cpp
    src/widgets/menu/anchored/api.cpp
    src/widgets/menu/anchored/view.cpp
    src/widgets/menu/anchored/input.cpp
    src/widgets/menu/anchored/project.cpp
    src/widgets/menu/anchored/plugin.cpp
    src/widgets/overlay/dropdown.cpp
    src/widgets/select/select.cpp
  DEPS vorla_framework_widgets vorla_framework_core vorla_world_scene vorla_world_text
  PRIVATE_DEPS ICU::uc)

quon_tests(vorla_framework_widgets_menus_tests
  SOURCES
    tests/widgets/menu/model_test.cpp
    tests/widgets/menu/anchored_test.cpp
    tests/widgets/menu/anchored_world_test.cpp
    tests/widgets/menu/anchored_view_test.cpp
    tests/widgets/overlay/dropdown_test.cpp
  DEPS vorla_framework_widgets_menus vorla_framework_core_plugin quon_base_testing)

# A dropdown in a real window (SDL on X11 under scripts/test-env), driven
# through XTest; one windowing loop per process.
quon_tests(vorla_framework_widgets_menus_window_tests
  SOURCES
    tests/widgets/overlay/dropdown_window_test.cpp
  DEPS vorla_framework_widgets_menus vorla_framework_core_plugin quon_event_loop_bridge_testing
  OWN_DISPLAY)

# An open dropdown drawn by the renderer into its offscreen target on
# lavapipe.
quon_tests(vorla_framework_widgets_menus_pixel_tests
  SOURCES
    tests/widgets/overlay/dropdown_pixels_test.cpp
  DEPS vorla_framework_widgets_menus vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing
       quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_framework_widgets_menus_pixel_tests PRIVATE vorla_world_gpu_scene_testing)
