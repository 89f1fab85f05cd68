// The GPU write planner: slot assignment and the per-slot writes, mesh and
// image uploads of one frame, decided by revision alone.

#include <algorithm>
#include <unordered_set>

#include "reactive_render/plan/systems.hpp"
#include "reactive_render/plan/surface_pack.hpp"

namespace reactive_render::plan {

// The system function asks this before and after a run to decide whether the plan is marked
// changed. It looks at the output lists and flags alone, not at slots, recorded revisions or the
// previous_ fields, so a run that only moves that bookkeeping counts as having no writes. A new
// output field has to be added here as well as in publish, or a run that fills only that field
// goes unreported.
bool GpuWritePlan::has_writes() const {
  return local_lights.has_value() || !mesh_geometry_uploads.empty() || !mesh_normal_uploads.empty() ||
         !mesh_tangent_uploads.empty() || !mesh_lightmap_uv_uploads.empty() || !image_uploads.empty() ||
         !removed_meshes.empty() || !removed_images.empty() || !instance_writes.empty() ||
         !lit_instance_writes.empty() || !transmission_instance_writes.empty() || !surface_instance_writes.empty() ||
         !decorated_surfaces.empty() || !removed_decorated_surfaces.empty() || decorated_surface_bytes != 0 ||
         !view_uniform_writes.empty() || !view_lighting_writes.empty() || !render_changed_views.empty() ||
         !rebuilt_directional_passes.empty() || !dirty_directional_passes.empty() ||
         !changed_local_shadow_lights.empty() || !dirty_local_passes.empty() ||
         directional_shadows_changed || point_shadows_changed || spot_shadows_changed;
}

namespace {

// Sorting comes first because std::unique drops only neighbouring duplicates: {7, 3, 7} becomes
// {3, 7, 7} and then {3, 7}. The result also meets the precondition of sorted_contains.
template <class Id>
void sort_unique(std::vector<Id>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Takes the ids of every entry above `consumed`; `finish` publishes the
// newest generation taken.
template <class Id>
struct Consumer {
  // Both members are references. The consumed counter belongs to the plan, so it outlives this
  // object and tells the next run where to resume in the log.
  const ChangeSet<Id>& set;
  uint64_t& consumed;
  uint64_t newest = 0;
  // newest starts at the consumed generation, so when take finds nothing newer, finish leaves both
  // counters alone.
  Consumer(const ChangeSet<Id>& s, uint64_t& c) : set(s), consumed(c), newest(c) {}
  // Appends to out without clearing it, so callers can put seeds in first. With consumed at 4 and
  // log entries of generations 3, 5 and 6, the ids of 5 and 6 are taken and newest becomes 6. An
  // id may occur in several entries, which is why callers run sort_unique afterwards.
  void take(std::vector<Id>& out) {
    for (const auto& e : set.log) {
      if (e.generation <= consumed) continue;
      out.insert(out.end(), e.ids.begin(), e.ids.end());
      newest = std::max(newest, e.generation);
    }
  }
  // Called after the planner has taken its ids; from then on those entries are skipped by later
  // runs. The generation is kept in the plan for take and also stored through the change set's
  // atomic pointer with release order, so a thread that loads it with acquire sees what was done
  // before the store.
  void finish() {
    if (newest > consumed) {
      consumed = newest;
      set.consumed_generation->store(newest, std::memory_order_release);
    }
  }
};

// Binary search, so v must be in ascending order. Several callers pass lists straight from the
// frame plan without sorting them here, which makes sorted order a precondition on those frame
// lists.
template <class T>
bool sorted_contains(const std::vector<T>& v, const T& x) {
  return std::binary_search(v.begin(), v.end(), x);
}

// Reuses the lowest freed slot before growing the range, which keeps slot numbers dense. With free
// slots {2, 5} and next at 8, the calls return 2, 5, 8 and leave next at 9.
uint32_t take_slot(std::set<uint32_t>& free, uint32_t& next) {
  if (!free.empty()) {
    const uint32_t s = *free.begin();
    free.erase(free.begin());
    return s;
  }
  return next++;
}

// Uploads of one mesh stream for the meshes a frame list names.
void plan_stream(const std::vector<MeshId>& list, const PreparedMeshAssets& meshes,
                 uint64_t PreparedMesh::*bytes, std::map<AssetKey, uint64_t>& revisions,
                 std::vector<GpuAssetUpload>& out) {
  // The member pointer picks which size is reported, so one loop serves the normal, tangent and
  // lightmap-UV streams, each with its own revision map. A listed mesh that has no prepared asset
  // is skipped without recording a revision, so it is still uploaded once it appears.
  for (const MeshId& id : list) {
    const auto it = meshes.meshes.find(id.untyped());
    if (it == meshes.meshes.end()) continue;
    if (!put_if_changed(revisions, id.untyped(), it->second.revision)) continue;
    out.push_back({id.untyped(), it->second.*bytes});
  }
}

}  // namespace

namespace {

// What this run's writes touch, for the caster test.
struct TouchedThisRun {
  // Built from the output lists of the current run, so the instance, surface-instance, mesh and
  // image planners must have filled them and publish must not have moved them away yet.
  // Lit-instance, transmission and extra vertex stream writes are not collected, so one of those
  // alone does not cause a shadow pass to be redrawn.
  std::unordered_set<ecs::Entity> entities;
  std::set<AssetKey> meshes, images;

  explicit TouchedThisRun(const GpuWritePlan& out) {
    for (const auto& w : out.instance_writes) entities.insert(w.entity);
    for (const auto& w : out.surface_instance_writes) entities.insert(w.entity);
    for (const auto& u : out.mesh_geometry_uploads) meshes.insert(u.asset);
    // Removed assets count as touched too: a pass whose caster used a mesh or image that has gone
    // must be drawn again.
    meshes.insert(out.removed_meshes.begin(), out.removed_meshes.end());
    for (const auto& u : out.image_uploads) images.insert(u.asset);
    images.insert(out.removed_images.begin(), out.removed_images.end());
  }
  // True as soon as one caster's entity, mesh or base colour texture was touched. A caster without
  // a base colour texture is judged by entity and mesh alone.
  bool any(const std::vector<ShadowCaster>& casters) const {
    for (const ShadowCaster& c : casters) {
      if (entities.contains(c.entity) || meshes.contains(c.mesh.untyped())) return true;
      if (c.base_color_texture && images.contains(c.base_color_texture->untyped())) return true;
    }
    return false;
  }
};

// Returns the point count first and the spot count second; five lights of which two are spots give
// {3, 2}.
std::pair<size_t, size_t> point_and_spot(const std::vector<LocalShadowLight>& lights) {
  size_t spots = 0;
  for (const auto& l : lights) spots += l.is_spot ? 1 : 0;
  return {lights.size() - spots, spots};
}

}  // namespace

// Compares the frame's shadow passes and lights with the copies kept in memory, writes the
// verdicts to out, then replaces those copies for the next run. Casters whose own data was written
// or uploaded this run also make their pass dirty, even where the pass lists are equal.
void plan_shadow_passes(const RetainedFramePlan& frame, GpuWritePlan& memory, GpuWritePlan& out) {
  const TouchedThisRun touched(out);

  // Directional: a differing list rebuilds every pass; a new map size or
  // count only redraws them.
  const auto& passes = frame.directional_shadow_passes;
  const auto& previous = memory.previous_directional_passes;
  const bool differ = passes != previous;
  // With no passes now, the flag is set only if there were some before, and a new map size is
  // ignored. Otherwise a new count or a new map size sets it. For example, four equal passes at a
  // new map size set the flag and make passes 0 to 3 dirty, but rebuild none.
  out.directional_shadows_changed =
      passes.empty() ? !previous.empty()
                     : passes.size() != previous.size() ||
                           memory.previous_directional_map_size != frame.directional_shadow_map_size;
  // Cleared because the loop below appends, so results left in a reused out would otherwise be
  // mixed in.
  out.rebuilt_directional_passes.clear();
  out.dirty_directional_passes.clear();
  for (uint32_t i = 0; i < passes.size(); ++i) {
    if (differ) out.rebuilt_directional_passes.push_back(i);
    // Each rebuilt pass is also dirty. When lists and map size are unchanged, only the passes with
    // a touched caster are listed.
    if (differ || out.directional_shadows_changed || touched.any(passes[i].casters)) {
      out.dirty_directional_passes.push_back(i);
    }
  }

  // Local lights: the set of each kind changes with its count, or with its
  // map size while it has lights.
  const auto [points, spots] = point_and_spot(frame.local_shadow_lights);
  const auto [old_points, old_spots] = point_and_spot(memory.previous_local_shadow_lights);
  out.point_shadows_changed =
      points != old_points || (points != 0 && memory.previous_point_map_size != frame.point_shadow_map_size);
  out.spot_shadows_changed =
      spots != old_spots || (spots != 0 && memory.previous_spot_map_size != frame.spot_shadow_map_size);

  std::vector<uint32_t> changed;
  // Lights are matched by light_index rather than by position, so reordering the list alone
  // reports nothing. A light is reported when its index is new or when its stored values differ.
  for (const LocalShadowLight& light : frame.local_shadow_lights) {
    const auto& old = memory.previous_local_shadow_lights;
    const auto it = std::find_if(old.begin(), old.end(),
                                 [&](const LocalShadowLight& o) { return o.light_index == light.light_index; });
    if (it == old.end() || !(*it == light)) changed.push_back(light.light_index);
  }
  // The loop above cannot see lights that have disappeared, so their old indices are added here.
  // With old indices {0, 2} and new {0, 3}, where light 0 is unchanged, the result is {2, 3}.
  for (const LocalShadowLight& old : memory.previous_local_shadow_lights) {
    const bool kept = std::any_of(frame.local_shadow_lights.begin(), frame.local_shadow_lights.end(),
                                  [&](const LocalShadowLight& l) { return l.light_index == old.light_index; });
    if (!kept) changed.push_back(old.light_index);
  }
  sort_unique(changed);
  out.changed_local_shadow_lights = std::move(changed);

  out.dirty_local_passes.clear();
  const auto& local = frame.local_shadow_passes;
  for (uint32_t i = 0; i < local.size(); ++i) {
    const LocalShadowPass& pass = local[i];
    // Passes are compared by position, unlike the lights: a pass inserted at the front shifts
    // those after it, and each one that now differs from the old pass at its index becomes dirty.
    // Indices beyond the end of the old list always count as different.
    const bool differs = i >= memory.previous_local_passes.size() || !(memory.previous_local_passes[i] == pass);
    // Kind 0 follows the point-light flag and other kinds follow the spot flag, so a change in one
    // set does not redraw the passes of the other.
    const bool set_changed = pass.kind == 0 ? out.point_shadows_changed : out.spot_shadows_changed;
    if (differs || set_changed || touched.any(pass.casters)) out.dirty_local_passes.push_back(i);
  }

  // This must stay after the comparisons above: previous is a reference into memory, and
  // overwriting it sooner would make the frame equal to itself and hide the changes.
  memory.previous_directional_passes = passes;
  memory.previous_local_passes = local;
  memory.previous_local_shadow_lights = frame.local_shadow_lights;
  memory.previous_directional_map_size = frame.directional_shadow_map_size;
  memory.previous_point_map_size = frame.point_shadow_map_size;
  memory.previous_spot_map_size = frame.spot_shadow_map_size;
}

namespace {

// The entities that got a slot this frame, by the records they seed.
struct Seeds {
  // Filled by assign_slots on a changed frame and empty otherwise. instance and view hold entities
  // that just got a slot, lit holds the frame's whole lit list, and surface holds the mesh users,
  // possibly repeated. The matching planners append change-log ids and remove duplicates.
  std::vector<ecs::Entity> instance, view, lit, surface;
};

// Transmission entries of instances that are gone are dropped.
void prune_transmission(const PlanGpuWritesInputs& in) {
  // Must run before plan_transmission_writes. The ids appended to the change log here are taken
  // there in the same run, and the missing entry then makes it forget the recorded revision.
  auto& entries = in.transmission->entries;
  // Ids are gathered first and erased in a second loop, since erasing inside the range-for would
  // invalidate its iterator.
  std::vector<ecs::Entity> gone;
  for (const auto& [e, entry] : entries) {
    if (!in.instances->contains(e)) gone.push_back(e);
  }
  for (ecs::Entity e : gone) entries.erase(e);
  in.transmission->changes.append(std::move(gone));
}

// Mesh geometry and the normal, tangent and lightmap-UV streams.
void plan_mesh_uploads(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  // Geometry follows the mesh change log, while the three extra streams follow the frame's lists
  // on each run, whether or not the frame changed. A mesh that begins to need normals is therefore
  // uploaded even though the mesh itself did not change.
  const RetainedFramePlan& frame = *in.frame;
  std::vector<AssetKey> ids;
  Consumer<AssetKey> c(in.meshes->changes, plan.mesh_generation);
  c.take(ids);
  sort_unique(ids);
  for (const AssetKey& id : ids) {
    const auto it = in.meshes->meshes.find(id);
    if (it != in.meshes->meshes.end()) {
      // A log entry only makes a mesh a candidate; the revision decides. If revision 3 is recorded
      // and the log names the mesh again at revision 3, nothing is uploaded.
      if (!put_if_changed(plan.mesh_geometry_revisions, id, it->second.revision)) continue;
      out.mesh_geometry_uploads.push_back({id, it->second.base_bytes});
    } else if (plan.mesh_geometry_revisions.erase(id) > 0) {
      out.removed_meshes.push_back(id);
      plan.mesh_normal_revisions.erase(id);
      plan.mesh_tangent_revisions.erase(id);
      plan.mesh_lightmap_uv_revisions.erase(id);
    }
  }
  // Counts distinct candidates, including those skipped for an equal revision.
  in.keyed->add(ReactiveKeyedWorkCounters::mesh_assets_planned, ids.size());
  c.finish();
  plan_stream(frame.normal_meshes, *in.meshes, &PreparedMesh::normal_bytes, plan.mesh_normal_revisions,
              out.mesh_normal_uploads);
  plan_stream(frame.tangent_meshes, *in.meshes, &PreparedMesh::tangent_bytes, plan.mesh_tangent_revisions,
              out.mesh_tangent_uploads);
  plan_stream(frame.lightmap_uv_meshes, *in.meshes, &PreparedMesh::uv1_bytes, plan.mesh_lightmap_uv_revisions,
              out.mesh_lightmap_uv_uploads);
}

// Images the frame uses, uploaded when new or changed.
void plan_image_uploads(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  const RetainedFramePlan& frame = *in.frame;
  const bool frame_changed = in.frame_changed;
  std::vector<AssetKey> ids;
  Consumer<AssetKey> c(in.images->changes, plan.image_generation);
  c.take(ids);
  std::vector<AssetKey> used;
  used.reserve(frame.used_images.size());
  for (const ImageId& id : frame.used_images) used.push_back(id.untyped());
  // An image that changed while unused has already been consumed from the log without an upload.
  // Adding the used images on a changed frame is what brings it back as a candidate once a frame
  // starts to use it.
  if (frame_changed) ids.insert(ids.end(), used.begin(), used.end());
  sort_unique(ids);
  for (const AssetKey& id : ids) {
    const auto it = in.images->images.find(id);
    if (it != in.images->images.end()) {
      // Unused images are skipped before their revision is recorded; recording it here would
      // suppress the upload when they come into use. The lookup needs frame.used_images to be in
      // key order, as used is copied without sorting.
      if (!sorted_contains(used, id)) continue;
      if (!put_if_changed(plan.image_revisions, id, it->second.revision)) continue;
      out.image_uploads.push_back({id, it->second.data.size()});
    } else if (plan.image_revisions.erase(id) > 0) {
      out.removed_images.push_back(id);
    }
  }
  in.keyed->add(ReactiveKeyedWorkCounters::images_planned, ids.size());
  c.finish();
}

// Instance and lit-instance records written to their slots.
void plan_instance_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out, Seeds& seeds) {
  // An entity has one instance slot, shared by the instance, lit, transmission and
  // surface-instance records; each record's offset is that slot times its own stride. This planner
  // handles the first two kinds.
  const RetainedFramePlan& frame = *in.frame;
  Consumer<ecs::Entity> c(*in.instance_changes, plan.instance_generation);
  c.take(seeds.instance);
  sort_unique(seeds.instance);
  for (ecs::Entity e : seeds.instance) {
    const auto record = in.instances->get(e);
    const auto slot = plan.instance_slots.find(e);
    // A changed instance without a slot is dropped here although its log entry is consumed.
    // Nothing is lost, because assign_slots seeds it when it later receives a slot.
    if (!record || slot == plan.instance_slots.end()) continue;
    const uint64_t revision = record->revision;
    // A fresh slot holds revision 0 and prepared records start at 1, so a newly assigned slot is
    // written even if the record did not change this run. In slot 3 the write starts at 3 *
    // INSTANCE_STRIDE.
    if (revision != slot->second.revision) {
      out.instance_writes.push_back({e, slot->second.slot * INSTANCE_STRIDE, INSTANCE_STRIDE});
    }
    slot->second.revision = revision;
  }
  Consumer<ecs::Entity> lc(*in.lit_instance_changes, plan.lit_instance_generation);
  lc.take(seeds.lit);
  sort_unique(seeds.lit);
  for (ecs::Entity e : seeds.lit) {
    const auto record = in.lit_instances->get(e);
    const auto slot = plan.instance_slots.find(e);
    // Having a slot is not enough here, since unlit instances have one too. Changes to an instance
    // outside the lit list are passed over, and the lit seed of the next changed frame picks them
    // up.
    if (!record || slot == plan.instance_slots.end() || !sorted_contains(frame.lit_instances, e)) continue;
    const uint64_t revision = record->revision;
    // The revision stored in the slot belongs to the instance record, so lit records keep theirs
    // in a separate map.
    if (!put_if_changed(plan.lit_instance_revisions, e, revision)) continue;
    out.lit_instance_writes.push_back({e, slot->second.slot * LIT_INSTANCE_STRIDE, LIT_INSTANCE_STRIDE});
  }
  in.keyed->add(ReactiveKeyedWorkCounters::instance_property_keys_planned, seeds.instance.size());
  // Both logs are marked consumed only after the two loops are done with their ids.
  c.finish();
  lc.finish();
}

// Transmission records of the frame's transmissive instances.
void plan_transmission_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  const RetainedFramePlan& frame = *in.frame;
  const bool frame_changed = in.frame_changed;
  std::vector<ecs::Entity> ids;
  // A changed frame makes each transmissive instance a candidate and forgets revisions of those no
  // longer listed, so an instance that leaves the list and comes back is written again.
  if (frame_changed) {
    ids = frame.transmissive_instances;
    std::erase_if(plan.transmission_instance_revisions,
                  [&](const auto& kv) { return !sorted_contains(frame.transmissive_instances, kv.first); });
  }
  Consumer<ecs::Entity> c(in.transmission->changes, plan.transmission_generation);
  c.take(ids);
  sort_unique(ids);
  for (ecs::Entity e : ids) {
    const auto entry = in.transmission->entries.find(e);
    // prepare_instances restarts a re-created entry at revision 1. If the old revision were kept,
    // an entry that was at 1, dropped and created again would look unchanged and its write would
    // be skipped.
    if (entry == in.transmission->entries.end()) {
      plan.transmission_instance_revisions.erase(e);
      continue;
    }
    const auto slot = plan.instance_slots.find(e);
    // A skipped entity has no revision recorded, so it stays eligible for the changed frame that
    // lists it.
    if (slot == plan.instance_slots.end() || !sorted_contains(frame.transmissive_instances, e)) continue;
    if (!put_if_changed(plan.transmission_instance_revisions, e, entry->second.revision)) continue;
    out.transmission_instance_writes.push_back(
        {e, slot->second.slot * TRANSMISSION_INSTANCE_STRIDE, TRANSMISSION_INSTANCE_STRIDE});
  }
  c.finish();
}

// Surface-instance records of the mesh users.
void plan_surface_instance_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out, Seeds& seeds) {
  // Candidates are the change log plus, on a changed frame, the mesh users seeded by assign_slots.
  // Because assign_slots also forgets revisions of entities that are no longer mesh users, one
  // that becomes a mesh user again is rewritten.
  Consumer<ecs::Entity> c(*in.surface_instance_changes, plan.surface_instance_generation);
  c.take(seeds.surface);
  sort_unique(seeds.surface);
  for (ecs::Entity e : seeds.surface) {
    const auto record = in.surface_instances->get(e);
    const auto slot = plan.instance_slots.find(e);
    if (!record || slot == plan.instance_slots.end()) continue;
    const uint64_t revision = record->revision;
    if (!put_if_changed(plan.surface_instance_revisions, e, revision)) continue;
    out.surface_instance_writes.push_back(
        {e, slot->second.slot * SURFACE_INSTANCE_STRIDE, SURFACE_INSTANCE_STRIDE});
  }
  c.finish();
}

// Decorated surfaces drawn this frame, and those no longer drawn.
void plan_decorated_surfaces(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  const RetainedFramePlan& frame = *in.frame;
  const bool frame_changed = in.frame_changed;
  std::vector<ecs::Entity> drawn;
  for (const RetainedDraw& d : frame.draws) {
    // A nonzero surface marks a decorated draw; assign_slots uses the opposite test to find mesh
    // users. An instance drawn several times is reduced to one entry below.
    if (d.surface != 0) drawn.push_back(d.instance);
  }
  sort_unique(drawn);
  std::vector<ecs::Entity> ids = in.changed_surfaces;
  // On an unchanged frame only the changed surfaces are looked at. On a changed one the drawn
  // surfaces join them, which catches a surface that changed while it was not drawn.
  if (frame_changed) ids.insert(ids.end(), drawn.begin(), drawn.end());
  sort_unique(ids);
  if (!drawn.empty()) {
    for (ecs::Entity e : ids) {
      if (!sorted_contains(drawn, e)) continue;
      const auto record = in.surfaces->get(e);
      if (!record) continue;
      const PreparedReactiveSurface& s = *record;
      // A surface without packed data is skipped before its revision is recorded, so it can still
      // be planned at that revision once it has been packed.
      if (!s.packed) continue;
      if (!put_if_changed(plan.decorated_surface_revisions, e, s.revision)) continue;
      out.decorated_surfaces.push_back(e);
      // Sums the upload size over the surfaces listed this run; surfaces with an equal revision
      // add nothing.
      out.decorated_surface_bytes += decorated_surface_upload_bytes(*s.packed);
    }
  }
  // The sweep is skipped when the frame is unchanged and no more surfaces are recorded than drawn.
  // Forgetting the revision of a surface that is no longer drawn makes it upload again if it
  // returns.
  if (plan.decorated_surface_revisions.size() > drawn.size() || frame_changed) {
    for (auto it = plan.decorated_surface_revisions.begin(); it != plan.decorated_surface_revisions.end();) {
      if (sorted_contains(drawn, it->first)) {
        ++it;
      } else {
        out.removed_decorated_surfaces.push_back(it->first);
        it = plan.decorated_surface_revisions.erase(it);
      }
    }
    // Gives the removed list ascending order whatever order the revision map iterates in.
    sort_unique(out.removed_decorated_surfaces);
  }
}

// View uniforms written to their slots.
void plan_view_uniform_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out, Seeds& seeds) {
  // Works like the instance records: the slot itself holds the last written revision, and 0 in a
  // fresh slot forces the first write.
  Consumer<ecs::Entity> c(*in.view_changes, plan.view_uniform_generation);
  c.take(seeds.view);
  sort_unique(seeds.view);
  for (ecs::Entity e : seeds.view) {
    const auto record = in.view_uniforms->get(e);
    const auto slot = plan.view_slots.find(e);
    if (!record || slot == plan.view_slots.end()) continue;
    const uint64_t revision = record->revision;
    if (revision != slot->second.revision) {
      // The offset steps by VIEW_STRIDE but only VIEW_UNIFORM_WRITE_SIZE is written; slot 2 starts
      // at 2 * VIEW_STRIDE. View lighting uses the same slots and stride with a write size of its
      // own.
      out.view_uniform_writes.push_back({e, slot->second.slot * VIEW_STRIDE, VIEW_UNIFORM_WRITE_SIZE});
    }
    slot->second.revision = revision;
  }
  in.keyed->add(ReactiveKeyedWorkCounters::view_uniform_keys_planned, seeds.view.size());
  c.finish();
}

// View lighting written to its slots.
void plan_view_lighting_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  const RetainedFramePlan& frame = *in.frame;
  const bool frame_changed = in.frame_changed;
  std::vector<ecs::Entity> ids;
  Consumer<ecs::Entity> c(*in.lighting_changes, plan.view_lighting_generation);
  c.take(ids);
  // A view whose lighting changed before it had a slot was consumed without a write, so a changed
  // frame offers its lighting views again. Revisions already recorded keep the others from being
  // written twice.
  if (frame_changed) ids.insert(ids.end(), frame.lighting_views.begin(), frame.lighting_views.end());
  sort_unique(ids);
  for (ecs::Entity e : ids) {
    const auto record = in.view_lighting->get(e);
    const auto slot = plan.view_slots.find(e);
    if (!record || slot == plan.view_slots.end()) continue;
    const uint64_t revision = record->revision;
    if (!put_if_changed(plan.view_lighting_revisions, e, revision)) continue;
    out.view_lighting_writes.push_back({e, slot->second.slot * VIEW_STRIDE, VIEW_LIGHTING_WRITE_SIZE});
  }
  c.finish();
}

// Views whose render properties changed.
void plan_render_changed_views(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  Consumer<ecs::Entity> c(*in.view_render_changes, plan.view_render_generation);
  // These ids go straight to the output without a slot or revision check, so a view named in the
  // log is reported even if it has no slot.
  c.take(out.render_changed_views);
  sort_unique(out.render_changed_views);
  c.finish();
}

// On a changed frame: the slots of entities whose records are gone are
// freed, entities new to the frame get slots, and each record kind is
// seeded with the entities that must be written again.
Seeds assign_slots(const PlanGpuWritesInputs& in, GpuWritePlan& plan) {
  // Slots are freed before new ones are handed out, so a slot given up here can be reused in the
  // same run. With slots 1 and 4 freed, none free before and next at 6, three new instances get 1,
  // 4 and 6.
  const RetainedFramePlan& frame = *in.frame;
  Seeds seeds;
  // Free the slots of entities whose records are gone.
  for (auto it = plan.instance_slots.begin(); it != plan.instance_slots.end();) {
    // The test is whether the record still exists, not whether the instance is drawn, so an
    // instance that leaves the frame but lives on keeps its slot.
    if (in.instances->contains(it->first)) {
      ++it;
      continue;
    }
    plan.free_instance_slots.insert(it->second.slot);
    // The recorded revisions describe what was written to the old slot. Left in place, they could
    // suppress the writes to another slot if the same entity got one later.
    plan.lit_instance_revisions.erase(it->first);
    plan.transmission_instance_revisions.erase(it->first);
    plan.surface_instance_revisions.erase(it->first);
    it = plan.instance_slots.erase(it);
  }
  for (auto it = plan.view_slots.begin(); it != plan.view_slots.end();) {
    if (in.view_uniforms->contains(it->first)) {
      ++it;
      continue;
    }
    plan.free_view_slots.insert(it->second.slot);
    // The uniform revision lives in the slot entry and vanishes with it, but lighting has its own
    // map and must be cleared by hand.
    plan.view_lighting_revisions.erase(it->first);
    it = plan.view_slots.erase(it);
  }

  // Mesh users are the instances of undecorated draws and the casters of both kinds of shadow
  // pass, so a caster that is not drawn itself still gets a surface-instance record.
  std::vector<ecs::Entity> mesh_users;
  for (const RetainedDraw& d : frame.draws) {
    if (d.surface == 0) mesh_users.push_back(d.instance);
  }
  for (const auto& pass : frame.directional_shadow_passes) {
    for (const auto& c : pass.casters) mesh_users.push_back(c.entity);
  }
  for (const auto& pass : frame.local_shadow_passes) {
    for (const auto& c : pass.casters) mesh_users.push_back(c.entity);
  }
  // Copied with duplicates; plan_surface_instance_writes sorts its seed list itself. The local
  // list is sorted next because the erase_if below searches it.
  seeds.surface = mesh_users;
  sort_unique(mesh_users);
  std::erase_if(plan.surface_instance_revisions,
                [&](const auto& kv) { return !sorted_contains(mesh_users, kv.first); });

  // Does nothing for an entity that already has a slot, so the overlapping lists below can be
  // passed in freely. The new entry's revision 0 makes plan_instance_writes write it, and the seed
  // makes it a candidate there.
  const auto slot_instance = [&](ecs::Entity e) {
    if (plan.instance_slots.contains(e)) return;
    plan.instance_slots[e] = {take_slot(plan.free_instance_slots, plan.next_instance_slot), 0};
    seeds.instance.push_back(e);
  };
  // Decorated draws are included too, since instance slots are not limited to mesh users.
  for (const RetainedDraw& d : frame.draws) slot_instance(d.instance);
  for (const auto& pass : frame.directional_shadow_passes) {
    for (const auto& c : pass.casters) slot_instance(c.entity);
  }
  for (const auto& pass : frame.local_shadow_passes) {
    for (const auto& c : pass.casters) slot_instance(c.entity);
  }
  for (ecs::Entity v : frame.views) {
    if (plan.view_slots.contains(v)) continue;
    plan.view_slots[v] = {take_slot(plan.free_view_slots, plan.next_view_slot), 0};
    seeds.view.push_back(v);
  }
  // The whole lit list is seeded, not just the new slots, because an instance can become lit while
  // keeping its slot. Dropping the revisions of instances that are no longer lit makes them write
  // again when they return.
  seeds.lit = frame.lit_instances;
  std::erase_if(plan.lit_instance_revisions,
                [&](const auto& kv) { return !sorted_contains(frame.lit_instances, kv.first); });
  return seeds;
}

// Local lights follow the first lit view's local-light list.
void plan_local_lights(const PlanGpuWritesInputs& in, GpuWritePlan& plan, GpuWritePlan& out) {
  const RetainedFramePlan& frame = *in.frame;
  // With no lit view, or no lighting record for the first one, nothing is planned and the
  // remembered revision stays as it was.
  if (!frame.lit_views.empty()) {
    if (const auto record = in.view_lighting->get(frame.lit_views.front())) {
      const PreparedViewLighting& l = *record;
      if (l.local_light_revision != plan.local_light_revision) {
        plan.local_light_revision = l.local_light_revision;
        // This is a byte size: three lights give 3 * LOCAL_LIGHT_SIZE. At a new revision with no
        // lights it holds 0 rather than being empty, so has_writes still reports it.
        out.local_lights = LOCAL_LIGHT_SIZE * l.local_light_count;
      }
    }
  }
}

// This run's lists replace the last run's in the plan.
void publish(GpuWritePlan& out, GpuWritePlan& plan) {
  // Each output field is assigned even when it is empty, which is how the last run's lists get
  // cleared. Slots, revisions, generations and the previous_ fields are left out on purpose of the
  // transfer: the planners updated them directly in plan, and out holds nothing for them.
  plan.local_lights = out.local_lights;
  plan.mesh_geometry_uploads = std::move(out.mesh_geometry_uploads);
  plan.mesh_normal_uploads = std::move(out.mesh_normal_uploads);
  plan.mesh_tangent_uploads = std::move(out.mesh_tangent_uploads);
  plan.mesh_lightmap_uv_uploads = std::move(out.mesh_lightmap_uv_uploads);
  plan.image_uploads = std::move(out.image_uploads);
  plan.removed_meshes = std::move(out.removed_meshes);
  plan.removed_images = std::move(out.removed_images);
  plan.instance_writes = std::move(out.instance_writes);
  plan.lit_instance_writes = std::move(out.lit_instance_writes);
  plan.transmission_instance_writes = std::move(out.transmission_instance_writes);
  plan.surface_instance_writes = std::move(out.surface_instance_writes);
  plan.decorated_surfaces = std::move(out.decorated_surfaces);
  plan.removed_decorated_surfaces = std::move(out.removed_decorated_surfaces);
  plan.decorated_surface_bytes = out.decorated_surface_bytes;
  plan.view_uniform_writes = std::move(out.view_uniform_writes);
  plan.view_lighting_writes = std::move(out.view_lighting_writes);
  plan.render_changed_views = std::move(out.render_changed_views);
  plan.rebuilt_directional_passes = std::move(out.rebuilt_directional_passes);
  plan.dirty_directional_passes = std::move(out.dirty_directional_passes);
  plan.changed_local_shadow_lights = std::move(out.changed_local_shadow_lights);
  plan.dirty_local_passes = std::move(out.dirty_local_passes);
  plan.directional_shadows_changed = out.directional_shadows_changed;
  plan.point_shadows_changed = out.point_shadows_changed;
  plan.spot_shadows_changed = out.spot_shadows_changed;
}

}  // namespace

// The plan is both the memory between runs and the published result. Planners read and update its
// bookkeeping but collect this run's lists in a separate out, which replaces the old lists at the
// end.
void plan_gpu_writes(const PlanGpuWritesInputs& in, GpuWritePlan& plan) {
  in.stages->add(ReactiveStageCounters::plan_gpu_writes_runs, 1);
  // Output lists of this run.
  GpuWritePlan out;
  prune_transmission(in);
  plan_mesh_uploads(in, plan, out);
  plan_image_uploads(in, plan, out);
  // Must come before the planners that look up slots. On an unchanged frame the slots stay put and
  // the empty seeds leave the change logs as the source of candidates.
  Seeds seeds = in.frame_changed ? assign_slots(in, plan) : Seeds{};
  plan_instance_writes(in, plan, out, seeds);
  plan_transmission_writes(in, plan, out);
  plan_surface_instance_writes(in, plan, out, seeds);
  plan_decorated_surfaces(in, plan, out);
  plan_view_uniform_writes(in, plan, out, seeds);
  plan_view_lighting_writes(in, plan, out);
  plan_render_changed_views(in, plan, out);
  plan_local_lights(in, plan, out);
  // Comes after the other planners because it derives touched casters from their lists in out, and
  // before publish, which moves those lists away.
  plan_shadow_passes(*in.frame, plan, out);
  publish(out, plan);
}

}  // namespace reactive_render::plan

namespace reactive_render {

void plan_gpu_writes_system(
    ecs::Res<plan::RetainedFramePlan> frame, ecs::Res<plan::PreparedMeshAssets> meshes,
    ecs::Res<plan::ExtractedImageAssets> images, ecs::ResMut<plan::PreparedTransmissionInstances> transmission,
    ecs::Query<const plan::PreparedInstanceProperties&> instances,
    ecs::Query<const plan::PreparedLitInstanceProperties&> lit_instances,
    ecs::Query<const plan::PreparedSurfaceInstanceProperties&> surface_instances,
    ecs::Query<const plan::PreparedReactiveSurface&> surfaces,
    ecs::Query<ecs::Entity, ecs::Changed<plan::PreparedReactiveSurface>> changed_surfaces,
    ecs::Query<const plan::PreparedViewUniform&> view_uniforms,
    ecs::Query<const plan::PreparedViewLighting&> view_lighting,
    ecs::Res<plan::InstancePropertyChanges> instance_changes,
    ecs::Res<plan::LitInstancePropertyChanges> lit_instance_changes,
    ecs::Res<plan::SurfaceInstancePropertyChanges> surface_instance_changes,
    ecs::Res<plan::ViewUniformChanges> view_changes, ecs::Res<plan::ViewLightingChanges> lighting_changes,
    ecs::Res<plan::ViewRenderPropertyChanges> view_render_changes, ecs::ResMut<plan::GpuWritePlan> writes,
    ecs::Res<plan::ReactiveStageCounters> counters, ecs::Res<plan::ReactiveKeyedWorkCounters> keyed_counters) {
  // The changed-surface query is flattened into a list so that the planner gets plain ids;
  // decorated surfaces have no change log here as the other records do.
  std::vector<ecs::Entity> changed;
  changed_surfaces.for_each([&](ecs::Entity e) { changed.push_back(e); });
  // The initializer is positional, so its order must match the member order of
  // PlanGpuWritesInputs. The struct mostly holds pointers to this function's parameters and their
  // resources, and is used only within this call.
  const plan::PlanGpuWritesInputs in{&frame.get(),
                                     frame.is_changed(),
                                     &meshes.get(),
                                     &images.get(),
                                     &transmission.bypass_change_detection(),
                                     &instances,
                                     &lit_instances,
                                     &surface_instances,
                                     &surfaces,
                                     std::move(changed),
                                     &view_uniforms,
                                     &view_lighting,
                                     &instance_changes.get(),
                                     &lit_instance_changes.get(),
                                     &surface_instance_changes.get(),
                                     &view_changes.get(),
                                     &lighting_changes.get(),
                                     &view_render_changes.get(),
                                     &counters.get(),
                                     &keyed_counters.get()};
  // Everything is written unmarked; the plan is marked changed when it
  // holds writes now or held some before (so readers see them go).
  plan::GpuWritePlan& out = writes.bypass_change_detection();
  // Must be read before planning, because publish overwrites the lists it looks at. If one run has
  // writes and the next two have none, the first two mark the plan changed and the third does not.
  const bool had_writes = out.has_writes();
  plan::plan_gpu_writes(in, out);
  if (had_writes || out.has_writes()) writes.set_changed();
}

}  // namespace reactive_render
