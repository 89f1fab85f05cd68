// The extraction half of ReactiveRenderPlugin: the mirroring observers of the
// main world and the extraction chain of the render sub-application.

#include "ecs/app/app.hpp"
#include "plugin_stages.hpp"
#include "reactive_render/backdrop.hpp"
#include "reactive_render/extract/asset_extraction.hpp"
#include "reactive_render/extract/lighting.hpp"
#include "reactive_render/extract/meshes.hpp"
#include "reactive_render/extract/mirror.hpp"
#include "reactive_render/extract/removals.hpp"
#include "reactive_render/extract/surfaces.hpp"
#include "reactive_render/extract/views.hpp"
#include "reactive_render/extract/windows.hpp"

namespace reactive_render::detail {

// Each of the four roles (mesh, surface, camera, window) has a pair: one observer for its arrival
// and one for its removal. A new role needs both, or its entities would be mirrored without ever
// being released. Observers react only to what happens after they are registered, which is why
// build calls sync_existing_render_entities afterwards.
void add_mirroring_observers(ecs::App& app) {
  app.add_observer<&extract::sync_added_meshes>();
  app.add_observer<&extract::sync_added_surfaces>();
  app.add_observer<&extract::sync_added_cameras>();
  app.add_observer<&extract::sync_added_windows>();
  app.add_observer<&extract::unsync_removed_meshes>();
  app.add_observer<&extract::unsync_removed_surfaces>();
  app.add_observer<&extract::unsync_removed_cameras>();
  app.add_observer<&extract::unsync_removed_windows>();
}

void add_extraction_chain(ecs::SubApp& sub) {
  using namespace extract;
  // The chain runs these one at a time in the listed order. Pending removals are applied before
  // any extractor runs, and unsync_removed_render_entities comes after the last one, so a new
  // extractor belongs between the two.
  sub.schedule(ecs::ExtractSchedule)
      .add_systems(ecs::chain(ecs::system<&apply_removals>(), ecs::system<&extract_frame_count>(),
                              ecs::system<&backdrop::extract_backdrop_blurs>(), ecs::system<&extract_windows>(),
                              ecs::system<&extract_images>(), ecs::system<&extract_mesh_assets>(),
                              ecs::system<&extract_meshes>(), ecs::system<&extract_surfaces>(),
                              ecs::system<&extract_lighting>(), ecs::system<&extract_local_shadows>(),
                              ecs::system<&extract_directional_shadows>(), ecs::system<&extract_views>(),
                              ecs::system<&unsync_removed_render_entities>()));
}

}  // namespace reactive_render::detail
