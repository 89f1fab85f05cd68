# cursor (vorla_framework_cursor): the hover cursor. Cursor pictures drawn
# from the theme's cursor style and the plugin that shows them over the
# hovered entity's window.
quon_library(vorla_framework_cursor
  SOURCES
    src/cursor/paint.cpp
    src/cursor/plugin.cpp
  DEPS vorla_framework_theme quon_ecs quon_ecs_plugins)
