#pragma once
// The layout package's plugins, added by the framework's `CorePlugin`.
//
// `UiLayoutPlugin` configures the ten `UiLayoutSystems` sets in PostUpdate
// (each before the next; `PresentationGeometry` before and `Clip` after the
// engine's transform propagation), makes `UiFlow` require the visibility,
// visibility class, transform, `Dimension`, `UiDepth` and `ComputedUiDepth`
// components and `Dimension` require `UiVisualSize` and `ComputedUiClips`
// (every laid-out node is drawn, hit-tested and clipped), and adds:
//  - `Invalidate`: the change watchers of the flow layout, chained;
//  - `ConstraintCompute` and again `Compute`: the plain layout pass, the
//    flow compute pass and an apply-deferred step (separate instances);
//  - `PostCompute`: `propagate_ui_depth`;
//  - after `Presentation`, before `PresentationGeometry`: the visual sizes;
//  - `Clip`: `propagate_ui_clips`;
//  - the observers of `RecomputeUiFlow` and `UiRelayoutAll`.
// `UiLayoutWorldPlugin` scales the unit planes of `UiUnitPlane3d` nodes to
// their visual size (`PresentationGeometry`).
// `UiLayoutRetainedInputPlugin` rebuilds the retained pointer index late in
// PostUpdate, replaces the bridge's pointer wake filters by the retained
// pointer wake systems and creates their settings, state and counters.
// `UiLayoutIndexPlugin<N>` (N = 0..3) registers nothing: nothing reads the
// indices yet, the plugins only reserve their names.

#include <cstddef>
#include <string>

#include "ecs/plugin.hpp"

namespace vorla_framework::world::ui_layout {

struct UiLayoutPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

struct UiLayoutWorldPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

// Reports the laid-out nodes under every pointer to the engine's picking
// (picking/backend.hpp).
struct UiLayoutPickingPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

// Keeps the retained pointer index and installs its hit test and the
// bridge's retained pointer wake systems in place of the plain pointer
// filters (picking/retained.hpp).
struct UiLayoutRetainedInputPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
};

template <std::size_t N>
struct UiLayoutIndexPlugin : ecs::Plugin {
  static_assert(N < 4, "the layout package has four indices");
  void build(ecs::App&) override {}
};

}  // namespace vorla_framework::world::ui_layout
