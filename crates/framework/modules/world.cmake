# world: the retained scene world and its flow layout (vorla_framework::world).
#
# Three targets. `vorla_world` is the flow layout over a node array (model,
# tree collection, solver, grid tracks): pure code with no ECS, so the
# solver and its benchmark build on their own. `vorla_world_ecs` puts it on
# the ECS world: the layout package's published part and passes (flow
# computation, depth, plain layout, visual sizes, clips, picking), the query
# adapter of the solver, the flow builders and flow nodes, and the scene
# node primitives. `vorla_world_scene` is the scene on the renderer and the
# framework core.
quon_library(vorla_world
  SOURCES
    src/world/ui_layout/flow/model.cpp
    src/world/ui_layout/flow/tree.cpp
    src/world/ui_layout/flow/memo.cpp
    src/world/ui_layout/flow/measure.cpp
    src/world/ui_layout/flow/layout.cpp
    src/world/ui_layout/flow/grid.cpp
    src/world/ui_layout/flow/solve.cpp
    src/world/grid/grid_tracks.cpp
  DEPS quon_base)

quon_library(vorla_world_ecs
  SOURCES
    src/world/flow/flow_builder.cpp
    src/world/node/primitive.cpp
    src/world/ui_layout/flow/systems.cpp
    src/world/ui_layout/presentation/visual_size.cpp
    src/world/ui_layout/clip/clip.cpp
    src/world/ui_layout/layout.cpp
    src/world/ui_layout/plugin.cpp
    src/world/ui_layout/picking/backend.cpp
    src/world/ui_layout/picking/retained.cpp
    src/world/ui_layout/accessibility/bounds.cpp
  DEPS vorla_world quon_ecs quon_ecs_plugins quon_event_loop_bridge)

quon_tests(vorla_world_tests
  SOURCES
    tests/world/ui_layout/flow/model_test.cpp
    tests/world/ui_layout/flow/tree_test.cpp
    tests/world/ui_layout/flow/measure_test.cpp
    tests/world/ui_layout/flow/layout_test.cpp
    tests/world/ui_layout/flow/grid_test.cpp
    tests/world/ui_layout/flow/solve_test.cpp
    tests/world/ui_layout/flow/ecs_adapter_test.cpp
    tests/world/flow/flow_builder_test.cpp
    tests/world/grid/grid_tracks_test.cpp
    tests/world/node/primitive_test.cpp
    tests/world/ui_layout/flow/systems_test.cpp
    tests/world/ui_layout/layout_test.cpp
    tests/world/ui_layout/presentation/visual_size_test.cpp
    tests/world/ui_layout/clip/clip_test.cpp
    tests/world/ui_layout/picking/retained_test.cpp
    tests/world/ui_layout/accessibility/bounds_test.cpp
  DEPS vorla_world_ecs quon_base_testing
  ALONE
    tests/world/ui_layout/flow/measure_test.cpp
    tests/world/ui_layout/flow/ecs_adapter_test.cpp)

# The scene world on the renderer and the framework core: world surfaces,
# ownership, display values, grid and overlay nodes, panels, paint and clip
# projection, interaction.
quon_library(vorla_world_scene
  SOURCES
    src/world/surface/surface.cpp
    src/world/display/display.cpp
    src/world/grid/grid_node.cpp
    src/world/overlay/overlay_node.cpp
    src/world/overlay/overlay_layer.cpp
    src/world/scroll/scroll.cpp
    src/world/scroll/scroll_systems.cpp
    src/world/masonry/masonry.cpp
    src/world/popover/popover.cpp
    src/world/popover/placement.cpp
    src/world/popover/system.cpp
    src/world/dialog/dialog.cpp
    src/world/panel/panel.cpp
    src/world/panel/anchored.cpp
    src/world/panel/skin_slices.cpp
    src/world/paint/paint.cpp
    src/world/clip/clip_rect.cpp
    src/world/interaction/interaction.cpp
    src/world/image/picture.cpp
    src/world/button/button.cpp
  DEPS vorla_world_ecs vorla_framework_core vorla_framework_theme vorla_framework_cursor vorla_framework_modal
       vorla_framework_motion_math vorla_framework_interaction quon_reactive_render
  ALONE
    src/world/popover/placement.cpp
    src/world/scroll/scroll_systems.cpp)

quon_tests(vorla_world_scene_tests
  SOURCES
    tests/world/owner/owner_test.cpp
    tests/world/surface/surface_test.cpp
    tests/world/display/display_test.cpp
    tests/world/overlay/overlay_node_test.cpp
    tests/world/overlay/overlay_layer_test.cpp
    tests/world/scroll/scroll_test.cpp
    tests/world/masonry/masonry_test.cpp
    tests/world/popover/popover_test.cpp
    tests/world/popover/placement_test.cpp
    tests/world/dialog/dialog_test.cpp
    tests/world/panel/panel_test.cpp
    tests/world/panel/skin_slices_test.cpp
    tests/world/paint/paint_test.cpp
    tests/world/interaction/interaction_test.cpp
    tests/world/image/picture_test.cpp
    tests/world/button/button_test.cpp
  DEPS vorla_world_scene vorla_framework_core_plugin quon_base_testing)

# Scroll animation and dialog reveal wakes on the real event loop (SDL on X11, under
# scripts/test-env); one windowing loop per process.
quon_tests(vorla_world_scene_window_tests
  SOURCES
    tests/world/floating_window_test.cpp
  DEPS vorla_world_scene vorla_framework_core_plugin quon_base_testing
  OWN_DISPLAY)

# Text in the scene world: the 3D text facility over the font library
# (layout, measurement), native labels and the editable-text service. The
# core plugin (vorla_framework_core_plugin) adds the facility and the label
# systems.
quon_library(vorla_world_text
  SOURCES
    src/world/text/text3d.cpp
    src/world/text/label.cpp
    src/world/text/editable_text.cpp
    src/world/text/editable_text_input.cpp
  DEPS vorla_world_ecs vorla_font vorla_framework_core vorla_framework_theme quon_reactive_render)

quon_tests(vorla_world_text_tests
  SOURCES
    tests/world/text/label_test.cpp
    tests/world/text/editable_text_test.cpp
    tests/world/flow/compose_test.cpp
  DEPS vorla_world_text vorla_world_scene vorla_framework_widgets vorla_framework_core_plugin quon_base_testing)

# The offscreen GPU plugin, captures and camera of `world/gpu_scene_app.hpp`,
# compiled once for the pixel tests of the framework and the apps.
quon_test_library(vorla_world_gpu_scene_testing
  SOURCES tests/world/gpu_scene_app.cpp
  DEPS quon_reactive_render_gpu_testing)
target_include_directories(vorla_world_gpu_scene_testing PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tests")

# Labels drawn by the renderer into the offscreen target on lavapipe.
quon_tests(vorla_world_text_gpu_tests
  SOURCES
    tests/world/text/label_gpu_test.cpp
  DEPS vorla_world_text vorla_world_scene vorla_framework_core_plugin quon_image_codec quon_reactive_render_gpu
       quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_world_text_gpu_tests PRIVATE vorla_world_gpu_scene_testing)

# Painted, clipped panels and a label drawn through the whole renderer into the
# offscreen target on lavapipe and held to a CPU composite.
quon_tests(vorla_world_scene_gpu_tests
  SOURCES
    tests/world/scene_gpu_test.cpp
  DEPS vorla_world_scene vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_world_scene_gpu_tests PRIVATE vorla_world_gpu_scene_testing)

# The world text editor on the editable-text service: input, presentation
# and the text-input latency probe.
quon_library(vorla_world_editor
  SOURCES
    src/world/editor/input.cpp
    src/world/editor/render.cpp
    src/world/editor/latency.cpp
  DEPS vorla_world_text vorla_world_scene)

quon_tests(vorla_world_editor_tests
  SOURCES
    tests/world/editor/latency_test.cpp
    tests/world/editor/editor_test.cpp
  DEPS vorla_world_editor vorla_framework_core_plugin quon_base_testing)

# The editor drawn through the renderer into the offscreen target on lavapipe.
quon_tests(vorla_world_editor_gpu_tests
  SOURCES
    tests/world/editor/editor_gpu_test.cpp
  DEPS vorla_world_editor vorla_framework_core_plugin quon_reactive_render_gpu quon_gpu_testing quon_base_testing
  ENVIRONMENT "$<$<CONFIG:Asan>:ASAN_OPTIONS=detect_leaks=0>")
target_link_libraries(vorla_world_editor_gpu_tests PRIVATE vorla_world_gpu_scene_testing)

# The scene, the desktop window's gestures and the editor on a real window
# (SDL on X11 under scripts/test-env), driven through XTest.
find_package(X11 REQUIRED)
quon_tests(vorla_world_desktop_window_tests
  SOURCES
    tests/world/desktop_window_test.cpp
  DEPS vorla_world_editor vorla_framework_widgets vorla_framework_core_plugin quon_event_loop_bridge_testing
  OWN_DISPLAY)
