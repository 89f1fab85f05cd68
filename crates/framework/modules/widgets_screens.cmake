# Screen widgets (vorla_framework_widgets_screens): avatar tiles, preview
# choices and swatches, BGRA images, the permission tile, statistics cards
# and rows, the source picker, and the settings rows, scaffold, navigation,
# header, groups and pages.
quon_library(vorla_framework_widgets_screens
  SOURCES
    src/widgets/avatar/avatar.cpp
    src/widgets/image/bgra.cpp
    src/widgets/choice/choice.cpp
    src/widgets/permission_tile/permission_tile.cpp
    src/widgets/stat/stat.cpp
    src/widgets/source_picker/source_picker.cpp
    src/widgets/settings/row.cpp
    src/widgets/settings/navigation.cpp
    src/widgets/settings/header.cpp
    src/widgets/settings/scaffold.cpp
    src/widgets/settings/group.cpp
    src/widgets/settings/composition.cpp
  DEPS vorla_framework_widgets vorla_framework_widgets_inputs vorla_world_scene vorla_world_text
  PRIVATE_DEPS ICU::uc)

quon_tests(vorla_framework_widgets_screens_tests
  SOURCES
    tests/widgets/avatar/avatar_test.cpp
    tests/widgets/image/bgra_test.cpp
    tests/widgets/gesture/tap_target_test.cpp
    tests/widgets/choice/choice_test.cpp
    tests/widgets/permission_tile/permission_tile_test.cpp
    tests/widgets/stat/stat_test.cpp
    tests/widgets/source_picker/source_picker_test.cpp
    tests/widgets/settings/row_test.cpp
    tests/widgets/settings/scaffold_test.cpp
    tests/widgets/settings/composition_test.cpp
  DEPS vorla_framework_widgets_screens vorla_framework_core_plugin quon_base_testing spdlog::spdlog)

# The framework's controls behind the settings builders: switch, slider,
# text field, dropdown, tab bar, navigation tile and list tile.
quon_library(vorla_framework_widgets_settings_controls
  SOURCES
    src/widgets/settings/widget_controls.cpp
  DEPS vorla_framework_widgets_screens vorla_framework_widgets_controls vorla_framework_widgets_inputs
       vorla_framework_widgets_menus vorla_framework_widgets_tabs)

quon_tests(vorla_framework_widgets_settings_controls_tests
  SOURCES
    tests/widgets/settings/widget_controls_test.cpp
  DEPS vorla_framework_widgets_settings_controls vorla_framework_core_plugin quon_base_testing)
