# vorla_framework_plugins: the framework's plugins as one ordered group, which
# the application and the test scenes that stand for it add in one line.
quon_library(vorla_framework_plugins
  SOURCES
    src/plugin/group/framework_plugins.cpp
  DEPS vorla_framework_core_plugin vorla_framework_widgets_settings_controls vorla_widgets_video
       vorla_widgets_participant_tile vorla_video_bridge vorla_framework_scroll vorla_world_editor
       vorla_framework_asset vorla_framework_permissions vorla_framework_clipboard)
