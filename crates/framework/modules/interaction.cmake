# interaction (vorla_framework_interaction): what the user's pointer and
# keyboard do to the interface. Gesture recognisers and their arenas, hover
# delivery, focus scopes and keyboard navigation, layout direction, and the
# motion maths they share (easing curves, the spring animator, springs,
# release velocity).
quon_library(vorla_framework_motion_math
  SOURCES
    src/animation/easing.cpp
    src/animation/animator.cpp
    src/physics/spring.cpp
    src/physics/velocity.cpp
  DEPS quon_base)

quon_library(vorla_framework_interaction
  SOURCES
    src/gesture/arena.cpp
    src/widgets/gesture/tap.cpp
    src/widgets/gesture/pan.cpp
    src/widgets/gesture/plugin.cpp
    src/direction/propagate.cpp
    src/direction/directional.cpp
    src/focus/focus.cpp
    src/focus/keyboard.cpp
    src/world/ui_layout/ui_node/layout.cpp
  DEPS vorla_framework_motion_math vorla_framework_core vorla_framework_l10n vorla_world quon_ecs quon_ecs_plugins
       quon_event_loop_bridge)

quon_tests(vorla_framework_interaction_tests
  SOURCES
    tests/animation/easing_test.cpp
    tests/animation/animator_test.cpp
    tests/physics/spring_test.cpp
    tests/physics/velocity_test.cpp
    tests/gesture/arena_test.cpp
    tests/widgets/gesture/gesture_test.cpp
    tests/direction/direction_test.cpp
    tests/focus/focus_test.cpp
    tests/focus/keyboard_test.cpp
    tests/world/ui_layout/ui_node/layout_test.cpp
  DEPS vorla_framework_interaction vorla_framework_core_plugin quon_base_testing)

# Real input (SDL on X11, under scripts/test-env); each test in its own
# process, since a process builds one windowing loop.
find_package(X11 REQUIRED)
quon_tests(vorla_framework_interaction_window_tests
  SOURCES
    tests/interaction/real_input_test.cpp
  DEPS vorla_framework_interaction vorla_framework_core_plugin quon_event_loop_bridge_testing
  OWN_DISPLAY)
