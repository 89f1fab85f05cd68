# world: the retained scene world and its flow layout (vorla_framework::world).
quon_library(vorla_world
  SOURCES
    src/world/stop.cpp
    src/world/ui_layout/flow/model.cpp
    src/world/ui_layout/flow/tree.cpp
    src/world/ui_layout/flow/memo.cpp
    src/world/ui_layout/flow/measure.cpp
    src/world/ui_layout/flow/layout.cpp
    src/world/ui_layout/flow/grid.cpp
    src/world/ui_layout/flow/solve.cpp
    src/world/flow/flow_builder.cpp
    src/world/grid/grid_tracks.cpp
    src/world/node/primitive.cpp
  PRIVATE_DEPS quon_base)

quon_tests(vorla_world_tests
  SOURCES
    tests/world/ui_layout/flow/model_test.cpp
    tests/world/ui_layout/flow/tree_test.cpp
    tests/world/ui_layout/flow/measure_test.cpp
    tests/world/ui_layout/flow/layout_test.cpp
    tests/world/ui_layout/flow/grid_test.cpp
    tests/world/ui_layout/flow/solve_test.cpp
    tests/world/flow/flow_builder_test.cpp
    tests/world/grid/grid_tracks_test.cpp
    tests/world/node/primitive_test.cpp
  DEPS vorla_world)
