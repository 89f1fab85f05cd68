# motion: two targets. `vorla_framework_dissolve` is the start preset's
# dissolve effect program with its particle texture, below the theme that
# names it as the default transition. `vorla_framework_motion` is the
# transition and flash systems and their plugin, over focus, the theme and
# the world's text and layout.
quon_library(vorla_framework_dissolve
  SOURCES
    src/motion/dissolve.cpp
  DEPS quon_reactive_render)

# The dissolve's particle texture: a soft wisp on black drawn by a small
# generator at build time and embedded in vorla_framework_dissolve as PNG
# bytes.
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
target_sources(vorla_framework_dissolve PRIVATE "${_dissolve_wisp_cpp}")

quon_library(vorla_framework_motion
  SOURCES
    src/motion/transition.cpp
    src/motion/flash.cpp
    src/motion/plugin.cpp
  DEPS vorla_framework_interaction vorla_framework_theme vorla_world_text vorla_world_ecs quon_reactive_render
       quon_event_loop_bridge quon_ecs quon_ecs_plugins)
