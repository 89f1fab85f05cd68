/*
 * Strips a render twin of what belonged to a role or input its main entity has lost. Each removal
 * stream names main entities; the link to the twin is looked up, and entities without one are
 * skipped. Component removals are queued as commands, while entries in the shared sort and texture
 * maps are erased at once. Meshes and surfaces share the prepared instance components, so either
 * role keeps them alive.
 */
#include "reactive_render/extract/removals.hpp"

namespace reactive_render::extract {

using namespace plan;

void apply_removals(ecs::Commands commands, MainRemovals<ecs::std_plugins::Mesh3d> meshes,
                    MainRemovals<surface::ReactiveSurface> surfaces, MainRemovals<ecs::std_plugins::Camera> cameras,
                    MainRemovals<ecs::std_plugins::Window> windows,
                    MainRemovals<ecs::std_plugins::RawHandleWrapper> handles,
                    MainRemovals<ReactiveTransmissionTextures> transmission,
                    MainRemovals<ReactiveSpecularTextures> specular, ecs::Extract<TwinLinks> twins,
                    ecs::Extract<DrawableRoles> roles, ecs::ResMut<TransparentSortData> sort_data,
                    ecs::ResMut<PreparedMaterialTextureSets> texture_sets) {
  // Map entries are dropped without the access marking anything; a resource
  // is marked changed only when an entry really went.
  auto& sort = sort_data.bypass_change_detection();
  auto& sets = texture_sets.bypass_change_detection();
  bool sort_dropped = false, sets_dropped = false;
  const auto twin_of = [&](ecs::Entity main) -> std::optional<ecs::Entity> {
    auto link = twins->get(main);
    if (!link) return std::nullopt;
    return link->id;
  };
  const auto drop_instance = [&](ecs::Entity twin) {
    // The |= always evaluates the erase; a short-circuiting || would skip it once the flag is set.
    sort_dropped |= sort.instances.erase(twin) > 0;
    commands.entity(twin).remove<PreparedInstance, PreparedInstanceProperties>();
  };

  for (ecs::Entity e : meshes->read()) {
    const auto twin = twin_of(e);
    if (!twin) continue;
    const auto role = roles->get(e);
    // Roles are read as they stand now, not as they were at the removal: the first entry is the
    // mesh, the second the surface.
    const bool still_surface = role && std::get<1>(*role);
    if (!still_surface) drop_instance(*twin);
    // Also reached when the mesh was removed and added again before this run, so a new instance
    // must be inserted after these commands or it is lost.
    commands.entity(*twin)
        .remove<ExtractedMeshInstance, PreparedLitInstanceProperties, PreparedSurfaceInstanceProperties,
                ExtractedTransmissionTextures, ExtractedSpecularTextures>();
    sets_dropped |= sets.transmission.erase(*twin) > 0;
    sets_dropped |= sets.specular.erase(*twin) > 0;
  }
  for (ecs::Entity e : surfaces->read()) {
    const auto twin = twin_of(e);
    if (!twin) continue;
    const auto role = roles->get(e);
    const bool still_mesh = role && std::get<0>(*role);
    if (!still_mesh) drop_instance(*twin);
    commands.entity(*twin).remove<ExtractedReactiveSurface, PreparedReactiveSurface>();
  }
  for (ecs::Entity e : cameras->read()) {
    if (const auto twin = twin_of(e)) commands.entity(*twin).remove<ExtractedView, PreparedView, PreparedViewUniform>();
  }
  for (ecs::Entity e : windows->read()) {
    if (const auto twin = twin_of(e)) commands.entity(*twin).remove<ReactiveWindow>();
  }
  // Losing the raw handle ends the render window just as losing the window itself does.
  for (ecs::Entity e : handles->read()) {
    if (const auto twin = twin_of(e)) commands.entity(*twin).remove<ReactiveWindow>();
  }
  // The mesh may still be there, so only the texture set goes and the instance stays.
  for (ecs::Entity e : transmission->read()) {
    const auto twin = twin_of(e);
    if (!twin) continue;
    commands.entity(*twin).remove<ExtractedTransmissionTextures>();
    sets_dropped |= sets.transmission.erase(*twin) > 0;
  }
  for (ecs::Entity e : specular->read()) {
    const auto twin = twin_of(e);
    if (!twin) continue;
    commands.entity(*twin).remove<ExtractedSpecularTextures>();
    sets_dropped |= sets.specular.erase(*twin) > 0;
  }
  // Marked once, after all streams are read, and only if an entry was erased.
  if (sort_dropped) sort_data.set_changed();
  if (sets_dropped) texture_sets.set_changed();
}

}  // namespace reactive_render::extract
