# widgets scroll (vorla_framework_scroll): the scroll layer over the engine's
# UI nodes (state and intents, notifications, fling and spring-back,
# scrollbars, reveals), lazy columns and tooltips, with the fling and
# spring-back motion of the physics module.
find_package(spdlog REQUIRED)
quon_library(vorla_framework_scroll
  SOURCES
    src/physics/bounce.cpp
    src/widgets/scroll/geometry.cpp
    src/widgets/scroll/scroll.cpp
    src/widgets/scroll/physics.cpp
    src/widgets/scroll/reveal.cpp
    src/widgets/scrollbar/geometry.cpp
    src/widgets/scrollbar/scrollbar.cpp
    src/widgets/lazy/lazy.cpp
    src/widgets/overlay/tooltip.cpp
    src/widgets/overlay/command_tooltip.cpp
  DEPS vorla_framework_interaction vorla_framework_motion_math vorla_framework_core_plugin quon_event_loop_bridge
       vorla_world_scene vorla_world_text vorla_framework_theme quon_ecs quon_ecs_plugins)

quon_tests(vorla_framework_scroll_tests
  SOURCES
    tests/physics/bounce_test.cpp
    tests/widgets/scrollbar/geometry_test.cpp
    tests/widgets/scroll/scroll_test.cpp
    tests/widgets/scroll/physics_test.cpp
    tests/widgets/scroll/reveal_test.cpp
    tests/widgets/scrollbar/scrollbar_test.cpp
    tests/widgets/lazy/lazy_test.cpp
    tests/widgets/overlay/tooltip_test.cpp
  DEPS vorla_framework_scroll vorla_framework_core_plugin quon_base_testing spdlog::spdlog)

# A command tooltip in a real window (SDL on X11 with the renderer on
# lavapipe, under scripts/test-env), the pointer moved through XTest.
find_package(X11 REQUIRED)
quon_tests(vorla_framework_tooltip_window_tests
  SOURCES
    tests/widgets/overlay/tooltip_window_test.cpp
  DEPS vorla_framework_scroll vorla_framework_widgets vorla_framework_core_plugin quon_reactive_render_gpu
       quon_gpu_testing quon_event_loop_bridge_testing quon_base_testing X11::X11
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>"
  OWN_DISPLAY)
target_link_libraries(vorla_framework_tooltip_window_tests PRIVATE vorla_world_gpu_scene_testing)
