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
  DEPS vorla_framework_interaction vorla_framework_motion_math vorla_framework_core_plugin quon_event_loop_bridge
       quon_ecs quon_ecs_plugins)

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
