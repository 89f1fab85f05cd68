# Engine-UI widgets (part of vorla_framework_widgets): ink ripples and their
# shader, engine-UI button visuals, image box fit, responsive widths, themed
# text shadows and the accessibility semantics.
target_sources(vorla_framework_widgets PRIVATE
  src/widgets/interaction/ripple.cpp
  src/widgets/button/visual.cpp
  src/widgets/image/box_fit.cpp
  src/widgets/flex/responsive.cpp
  src/widgets/typography/shadow.cpp
  src/widgets/semantics/semantics.cpp)
quon_embed_shaders(vorla_framework_widgets NAMESPACE shaders
  SHADERS src/widgets/interaction/shaders/ripple.frag)

quon_tests(vorla_framework_widgets_ui_tests
  SOURCES
    tests/widgets/image/box_fit_test.cpp
    tests/widgets/flex/responsive_test.cpp
    tests/widgets/typography/shadow_test.cpp
    tests/widgets/button/visual_test.cpp
    tests/widgets/interaction/ripple_test.cpp
    tests/widgets/semantics/semantics_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_base_testing)

# The semantics tree read and driven over AT-SPI by pyatspi, on a real
# window (SDL on X11 under scripts/test-env); one windowing loop per process.
quon_tests(vorla_framework_semantics_window_tests
  SOURCES
    tests/widgets/semantics/window_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_event_loop_bridge_testing
  OWN_DISPLAY)
target_compile_definitions(vorla_framework_semantics_window_tests PRIVATE
  VORLA_SEMANTICS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/widgets/semantics")

# The ripple shader drawn on lavapipe against its CPU mirror.
quon_tests(vorla_framework_ripple_pixel_tests
  SOURCES
    tests/widgets/interaction/ripple_pixels_test.cpp
  DEPS vorla_framework_widgets quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
quon_embed_shaders(vorla_framework_ripple_pixel_tests NAMESPACE ripple_test_shaders
  SHADERS tests/widgets/interaction/shaders/ripple_node.vert)
