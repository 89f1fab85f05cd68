// View lighting preparation: one lighting record per view of the frame,
// rebuilt when the scene-wide lighting revisions or the view's own inputs
// changed.

#include "reactive_render/plan/systems.hpp"

namespace reactive_render::plan {

// Merges the scene-wide lighting with each view's own overrides and compares the result with the
// view's stored record. A record that differs is replaced as a whole, with its revision raised by
// one, and its entity joins one list appended to the changes after the loop. Only views named in
// the frame plan are visited, so the record of another view stays as it was.
void prepare_view_lighting(ecs::Res<RetainedFramePlan> frame, ecs::Res<ExtractedLighting> lighting,
                           ecs::Res<ExtractedDirectionalShadows> shadows, ViewLightingQuery views,
                           ecs::ResMut<ViewLightingChanges> changes) {
  std::vector<ecs::Entity> changed;
  const ExtractedLighting& l = *lighting;
  const bool global_flag = l.ambient_affects_lightmapped;
  std::vector<PreparedViewLighting::DirectionalLight> directional;
  // At most four lights are taken, in stored order: of six lights the last two are left out. The
  // list is built once because it is the same for every view.
  for (size_t i = 0; i < l.directional_lights.size() && i < 4; ++i) {
    const auto& d = l.directional_lights[i];
    directional.push_back({d.direction_to_light, d.color, static_cast<uint8_t>(d.affects_lightmapped ? 1 : 0)});
  }
  for (ecs::Entity e : frame->views) {
    auto item = views.get(e);
    if (!item) continue;
    auto& [view, record] = *item;
    // A view's own ambient colour replaces the scene's and is not added to it; the flag below
    // falls back separately.
    const Vec4 ambient = view.ambient_color ? *view.ambient_color : l.ambient;
    const uint8_t ambient_flag =
        (view.ambient_affects_lightmapped ? *view.ambient_affects_lightmapped : global_flag) ? 1 : 0;
    // The fourth column of the view's world matrix is its translation, hence the camera position.
    const Vec4 position = view.world_from_view.cols[3];
    const Vec3 camera{position.x, position.y, position.z};
    std::optional<PreparedViewLighting::EnvironmentMap> environment;
    if (view.environment_map) {
      const auto& m = *view.environment_map;
      environment = PreparedViewLighting::EnvironmentMap{m.rotation, m.intensity, m.roughness_mip_multiplier,
                                                         static_cast<uint8_t>(m.affects_lightmapped ? 1 : 0)};
    }
    const uint32_t local_count = static_cast<uint32_t>(l.local_lights ? l.local_lights->size() : 0);
    const PreparedViewLighting& old = record.get();
    // Revision 0 marks a record not yet prepared, so the first run writes it even when all its
    // values match.
    const bool unchanged = old.revision != 0 && old.ambient == ambient &&
                           old.ambient_affects_lightmapped == ambient_flag && old.directional_lights == directional &&
                           old.camera_world_position == camera && old.exposure == view.exposure &&
                           old.shadow_filtering == view.shadow_filtering && old.lighting_revision == l.revision &&
                           old.directional_shadow_revision == shadows->revision &&
                           old.local_light_revision == l.local_light_revision && old.fog == view.fog &&
                           old.environment_map == environment && old.local_light_count == local_count;
    if (unchanged) continue;
    PreparedViewLighting next;
    next.fog = view.fog;
    next.ambient = ambient;
    next.local_light_count = local_count;
    next.environment_map = environment;
    next.lighting_revision = l.revision;
    next.directional_shadow_revision = shadows->revision;
    next.local_light_revision = l.local_light_revision;
    // Counting on from the old revision takes a fresh record from 0 to 1, which ends the first-run
    // case above.
    next.revision = old.revision + 1;
    next.directional_lights = directional;
    next.camera_world_position = camera;
    next.exposure = view.exposure;
    next.shadow_filtering = view.shadow_filtering;
    next.ambient_affects_lightmapped = ambient_flag;
    *record = std::move(next);
    changed.push_back(e);
  }
  if (!changed.empty()) changes->append(std::move(changed));
}

}  // namespace reactive_render::plan
