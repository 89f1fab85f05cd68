/*
 * Carries layout results and theme values over to the ReactiveSurface components that paint them.
 * After layout, project_surfaces copies each affected entity's visual size and the pixel scale of
 * the surface above it, and another system applies the theme's corner smoothing to entities that
 * opted in. Both write only values that differ, which keeps untouched surfaces unchanged. The
 * plugin also schedules the panel skin systems in Update, ahead of the layout.
 */
#include "vorla_framework/world/paint/paint.hpp"

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "reactive_render/plugin.hpp"
#include "vorla_framework/core/plugin_names.hpp"
#include "vorla_framework/world/panel/skin_slices.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::paint {

using ui_layout::UiLayoutSystems;
using ui_layout::presentation::UiVisualSize;

namespace {

// Gives world units per logical pixel of the nearest surface strictly above e; a surface on e
// itself is not looked at. World width 4 over 800 logical pixels gives 0.005. Without a surface
// the scale is 1.
float pixel_scale_above(ecs::Entity e, const ecs::Query<const ecs::ChildOf&>& parents,
                        const ecs::Query<const surface::Surface&>& surfaces) {
  auto link = parents.get(e);
  for (uint32_t hop = 0; link && hop < ecs::std_plugins::MAX_HIERARCHY_DEPTH; ++hop) {
    if (const auto s = surfaces.get(link->parent)) {
      return s->world_width / static_cast<float>(s->logical_width);
    }
    link = parents.get(link->parent);
  }
  return 1.0F;
}

}  // namespace

void project_surfaces(ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<surface::Surface>, ecs::Changed<ecs::ChildOf>>> seeds,
                      ecs::RemovedComponents<ecs::ChildOf> removed_parents,
                      ecs::RemovedComponents<surface::Surface> removed_surfaces, SurfaceInputs surfaces,
                      ecs::Query<const ecs::Children&> children, ecs::Query<const ecs::ChildOf&> parents,
                      ecs::Query<const surface::Surface&> world_surfaces, ecs::Local<PaintScratch> scratch) {
  // The scratch buffers live across runs to reuse their memory, so they are cleared before use.
  auto& pending = scratch->pending;
  auto& stack = scratch->stack;
  pending.clear();
  stack.clear();
  seeds.for_each([&](ecs::Entity e) { stack.push_back(e); });
  if (!removed_parents.is_empty()) {
    // A detached entity no longer matches the ChildOf query, so it arrives through the removal
    // list; its scale may have to fall back to 1.
    for (const ecs::Entity e : removed_parents.read()) stack.push_back(e);
  }
  if (!removed_surfaces.is_empty()) {
    for (const ecs::Entity e : removed_surfaces.read()) stack.push_back(e);
  }
  // Walks down from each seed, because a new parent or surface changes the scale of the whole
  // subtree.
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    pending.push_back(e);
    if (const auto list = children.get(e)) {
      for (const ecs::Entity c : *list) stack.push_back(c);
    }
  }
  surfaces.p<0>().for_each([&](ecs::Entity e) { pending.push_back(e); });
  if (pending.empty()) return;
  // Seeds can be nested, and an entity can also come from the first surfaces query, so duplicates
  // are removed to handle each entity once.
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());

  auto painted = surfaces.p<1>();
  for (const ecs::Entity e : pending) {
    auto item = painted.get(e);
    // The walk collects every descendant, and those without the painted components are dropped
    // here.
    if (!item) continue;
    auto& [visual, surface] = *item;
    const auto& now = surface.get();
    if (!(now.size.x == visual.width && now.size.y == visual.height)) {
      surface.get_mut().size = {visual.width, visual.height};
    }
    const float scale = pixel_scale_above(e, parents, world_surfaces);
    if (!(surface.get().style_scale == scale)) surface.get_mut().style_scale = scale;
  }
  pending.clear();
}

void project_theme_corner_smoothing(
    ecs::Option<ecs::Res<widgets::theme::Theme>> theme,
    ecs::Query<ecs::Mut<ReactiveSurface>, ecs::With<ThemeCornerSmoothing>> all,
    ecs::Query<ecs::Entity, ecs::With<ReactiveSurface>, ecs::Added<ThemeCornerSmoothing>> added) {
  if (!theme) return;
  const float s = (*theme)->corner_smoothing;
  const auto apply = [s](ecs::Mut<ReactiveSurface>& surface) {
    if (!(surface.get().corner_smoothing == s)) surface.get_mut().corner_smoothing = s;
  };
  // A changed theme concerns all opted-in surfaces. Otherwise only those that just received
  // ThemeCornerSmoothing still lack the current value.
  if (theme->is_changed()) {
    all.for_each([&](ecs::Mut<ReactiveSurface> surface) { apply(surface); });
    return;
  }
  added.for_each([&](ecs::Entity e) {
    if (auto surface = all.get(e)) apply(*surface);
  });
}

void PaintPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&project_theme_corner_smoothing>().in_set(UiLayoutSystems::PostCompute));
  app.add_systems(ecs::PostUpdate, ecs::system<&project_surfaces>().in_set(UiLayoutSystems::PresentationGeometry));
  // Before the layout: the slices are flow nodes of the surfaces they paint.
  app.add_systems(ecs::Update,
                  ecs::chain(ecs::system<&panel::sync_surface_skins>(), ecs::system<&panel::fit_skin_slices>()));
}

void PaintPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added(core::CORE_PLUGIN)) base::fatal("PaintPlugin requires CorePlugin");
  if (!app.is_plugin_added<reactive_render::ReactiveRenderPlugin>()) {
    base::fatal("PaintPlugin requires ReactiveRenderPlugin");
  }
}

}  // namespace vorla_framework::world::paint
