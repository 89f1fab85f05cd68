// View preparation: render properties and uniform values of every view,
// each rewritten only when it differs, and the views' depth rows for
// transparent sorting.

#include "reactive_render/extract/camera_targets.hpp"
#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

// Builds two records for each extracted view, compares them with the stored ones and writes only
// those that differ. Each kind of record has its own revision and its own change list, and both
// lists are appended after the loop. The depth row in the uniform record also feeds the
// transparent sort data, but only while that data holds instances.
PreparedView view_record(const ExtractedView& e) {
  PreparedView out;
  out.target = e.target;
  out.transmission_steps = e.transmission_steps;
  out.transmission_quality = e.transmission_quality;
  if (e.environment_map) {
    const auto& m = *e.environment_map;
    out.environment_map =
        PreparedView::EnvironmentMap{m.rotation, m.intensity, m.roughness_mip_multiplier, m.diffuse, m.specular,
                                     m.affects_lightmapped};
  }
  out.order = e.order;
  out.msaa_samples = e.msaa_samples;
  out.skybox_image = e.skybox_image;
  out.clear_color = e.clear_color;
  out.is_active = e.is_active;
  out.is_3d = e.is_3d;
  out.invert_culling = e.invert_culling;
  // Fog is reduced to on or off here, so a change to its other settings leaves this record equal.
  out.fog_enabled = e.fog.falloff != ReactiveDistanceFog::Falloff::None;
  return out;
}

PreparedViewUniform view_uniform_record(const ExtractedView& e) {
  PreparedViewUniform out;
  const Mat4 view_from_world = e.world_from_view.inverse();
  out.clip_from_world = e.clip_from_world;
  // This is the third row of the inverse matrix; its dot product with (x, y, z, 1) is a point's
  // view-space z. For an unrotated camera at z = 5 the row is {0, 0, 1, -5}, and a point at z = 2
  // gets -3.
  out.view_from_world_z = {view_from_world.cols[0].z, view_from_world.cols[1].z, view_from_world.cols[2].z,
                           view_from_world.cols[3].z};
  out.viewport_origin = e.viewport_origin;
  out.viewport_size = e.viewport_size;
  const Vec4 position = e.world_from_view.cols[3];
  out.camera_world_position = {position.x, position.y, position.z};
  // Rotation and brightness count only together with an image; without one, changing them does not
  // alter the record.
  if (e.skybox_image) out.skybox = PreparedViewUniform::Skybox{e.skybox_rotation, e.skybox_brightness};
  return out;
}

void prepare_views(ViewPreparationQuery views, ecs::ResMut<ViewUniformChanges> uniform_changes,
                   ecs::ResMut<ViewRenderPropertyChanges> render_changes, ecs::ResMut<TransparentSortData> sort_data,
                   ecs::Res<ReactiveStageCounters> stages, ecs::Res<ReactiveKeyedWorkCounters> keyed) {
  stages->add(ReactiveStageCounters::prepare_views_runs, 1);
  std::vector<ecs::Entity> uniform_list, render_list;
  bool rows_changed = false;
  uint64_t visited = 0;
  auto& sort = sort_data.bypass_change_detection();
  const bool any_sorted = !sort.instances.empty();

  views.for_each([&](ecs::Entity entity, const ExtractedView& e, ecs::Mut<PreparedView> p,
                     ecs::Mut<PreparedViewUniform> u) {
    ++visited;
    PreparedView c = view_record(e);
    const PreparedView& old = p.get();
    const bool render_change =
        old.revision == 0 || old.is_active != c.is_active || old.order != c.order ||
        !extract::same_target(old.target, c.target) || old.msaa_samples != c.msaa_samples || old.is_3d != c.is_3d ||
        old.invert_culling != c.invert_culling || old.clear_color != c.clear_color || old.fog_enabled != c.fog_enabled;
    const bool same_environment = old.environment_map == c.environment_map;
    // Two absent maps count as equal, and one present against one absent as different. Rotation
    // and intensity are left out here.
    const bool same_environment_images =
        (!old.environment_map && !c.environment_map) ||
        (old.environment_map && c.environment_map && old.environment_map->diffuse == c.environment_map->diffuse &&
         old.environment_map->specular == c.environment_map->specular);
    const bool same_skybox = old.skybox_image == c.skybox_image;
    if (old.transmission_steps != c.transmission_steps || old.transmission_quality != c.transmission_quality ||
        render_change || !same_environment || !same_skybox) {
      c.revision = old.revision + 1;
      *p = std::move(c);
      // The render list is narrower than the rewrite: raising only the environment intensity from
      // 1 to 2 stores a new revision but does not list the view, while a new diffuse image does
      // both.
      if (render_change || !same_environment_images || !same_skybox) render_list.push_back(entity);
    }

    PreparedViewUniform cu = view_uniform_record(e);
    const PreparedViewUniform& ou = u.get();
    // Taking over the stored revision first leaves only the values to decide the comparison.
    cu.revision = ou.revision;
    if (ou.revision == 0 || !(ou == cu)) {
      cu.revision = ou.revision + 1;
      *u = cu;
      uniform_list.push_back(entity);
    }

    if (any_sorted) {
      rows_changed |= put_if_changed(sort.view_depth_rows, entity, cu.view_from_world_z);
    }
  });

  // Once no sorted instance is left the rows are dropped and the resource is marked once; the next
  // run finds them empty. When instances return, the loop above puts the rows back.
  if (!any_sorted && !sort.view_depth_rows.empty()) {
    sort.view_depth_rows.clear();
    rows_changed = true;
  }
  keyed->add(ReactiveKeyedWorkCounters::views_visited, visited);
  if (!uniform_list.empty()) uniform_changes->append(std::move(uniform_list));
  if (!render_list.empty()) render_changes->append(std::move(render_list));
  if (rows_changed) sort_data.set_changed();
}

}  // namespace reactive_render::plan
