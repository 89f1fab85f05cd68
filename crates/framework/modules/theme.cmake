# theme (vorla_framework_theme): the colour, type, shape and motion tokens
# every picture reads (`widgets::theme::Theme`), the screen tokens, and the
# theme plugin that holds the active theme as a resource with its icon
# images. It sits below the scene world and the widgets, so world nodes
# that take theme values need this target only, not the widget library.
quon_library(vorla_framework_theme
  SOURCES
    src/widgets/theme/theme.cpp
    src/widgets/theme/scheme.cpp
    src/widgets/theme/plugin.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins vorla_framework_asset quon_image_codec vorla_framework_dissolve quon_reactive_render)

quon_tests(vorla_framework_theme_tests
  SOURCES
    tests/widgets/theme/theme_test.cpp
    tests/widgets/theme/plugin_test.cpp
    tests/widgets/theme/scheme_test.cpp
  DEPS vorla_framework_theme quon_base_testing)
