# Engine-UI widgets (part of vorla_framework_widgets): ink ripples and their
# shader, engine-UI button visuals, image box fit, responsive widths, themed
# text shadows and the accessibility semantics.
target_sources(vorla_framework_widgets PRIVATE
  src/widgets/interaction/ripple.cpp
  src/widgets/button/visual.cpp
  src/widgets/image/box_fit.cpp
  src/widgets/flex/responsive.cpp
  src/widgets/typography/shadow.cpp)
quon_embed_shaders(vorla_framework_widgets NAMESPACE shaders
  SHADERS src/widgets/interaction/shaders/ripple.frag)

quon_tests(vorla_framework_widgets_ui_tests
  SOURCES
    tests/widgets/image/box_fit_test.cpp
    tests/widgets/flex/responsive_test.cpp
    tests/widgets/typography/shadow_test.cpp
    tests/widgets/button/visual_test.cpp
    tests/widgets/interaction/ripple_test.cpp
  DEPS vorla_framework_widgets vorla_framework_core_plugin quon_base_testing)
