#pragma once
// Paint projection: keeps the size, pixel scale and (for themed panels) the
// corner smoothing of every decorated surface in step with the layout, the
// world surface above it and the theme, so the renderer never looks at
// either.
//
// `project_surfaces` (`UiLayoutSystems::PresentationGeometry`): the size
// follows `UiVisualSize`; the pixel scale is that of the nearest ancestor
// with `Surface` (the entity's own not counted), 1.0 without one. It visits
// re-parented, detached and surface-changed subtrees and surfaces whose
// visual size changed or that are new.
// `project_theme_corner_smoothing` (`UiLayoutSystems::PostCompute`): the
// theme's smoothing on surfaces marked `ThemeCornerSmoothing`; all of them
// when the theme changed, else only newly marked ones.
// Both write only values that differ (a NaN counts as different).

#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/param_set.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/removed.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/theme/theme.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/presentation/visual_size.hpp"

namespace vorla_framework::world::paint {

using reactive_render::surface::ReactiveSurface;

// A painted world rectangle (a native panel).
struct Rect {};
// The surface's corner smoothing follows the theme.
struct ThemeCornerSmoothing {
  static constexpr bool tracks_column_changes = true;
};

struct PaintScratch {
  std::vector<ecs::Entity> pending;
  std::vector<ecs::Entity> stack;
};

using SurfaceInputs = ecs::ParamSet<
    ecs::Query<ecs::Entity, ecs::With<ui_layout::Dimension>,
               ecs::Or<ecs::Added<ReactiveSurface>, ecs::Changed<ui_layout::presentation::UiVisualSize>>>,
    ecs::Query<const ui_layout::presentation::UiVisualSize&, ecs::Mut<ReactiveSurface>,
               ecs::With<ui_layout::Dimension>>>;

void project_surfaces(ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<surface::Surface>, ecs::Changed<ecs::ChildOf>>> seeds,
                      ecs::RemovedComponents<ecs::ChildOf> removed_parents,
                      ecs::RemovedComponents<surface::Surface> removed_surfaces, SurfaceInputs surfaces,
                      ecs::Query<const ecs::Children&> children, ecs::Query<const ecs::ChildOf&> parents,
                      ecs::Query<const surface::Surface&> world_surfaces, ecs::Local<PaintScratch> scratch);

void project_theme_corner_smoothing(
    ecs::Option<ecs::Res<widgets::theme::Theme>> theme,
    ecs::Query<ecs::Mut<ReactiveSurface>, ecs::With<ThemeCornerSmoothing>> all,
    ecs::Query<ecs::Entity, ecs::With<ReactiveSurface>, ecs::Added<ThemeCornerSmoothing>> added);

// Finish: "PaintPlugin requires CorePlugin", then "PaintPlugin requires
// ReactiveRenderPlugin".
struct PaintPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::world::paint
