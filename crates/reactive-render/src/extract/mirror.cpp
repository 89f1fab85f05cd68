#include "reactive_render/extract/mirror.hpp"

#include <algorithm>

#include "base/check.hpp"

namespace reactive_render::extract {

using ecs::std_plugins::Camera;
using ecs::std_plugins::Mesh3d;
using ecs::std_plugins::Window;
using surface::ReactiveSurface;

namespace {

// Role order: mesh, surface, camera, window.
bool has_render_role(const ecs::World& w, ecs::Entity e) {
  return w.has<Mesh3d>(e) || w.has<ReactiveSurface>(e) || w.has<Camera>(e) || w.has<Window>(e);
}

void mark(ecs::Entity e, ecs::Commands& cmds) { cmds.entity(e).insert(ecs::SyncToRenderWorld{}); }

void note_removal(ecs::Entity e, ecs::ResMut<PendingRenderRoleRemovals>& pending) {
  pending->entities.push_back(e);
}

}  // namespace

void sync_existing_render_entities(ecs::World& main) {
  std::vector<ecs::Entity> found;
  auto q = main.query<ecs::Entity, ecs::Or<ecs::With<Mesh3d>, ecs::With<ReactiveSurface>, ecs::With<Camera>,
                                          ecs::With<Window>>>();
  for (ecs::Entity e : q) found.push_back(e);
  const auto* pending = main.get_resource<ecs::PendingSyncEntity>();
  const auto addition_pending = [pending](ecs::Entity e) {
    if (pending == nullptr) return false;
    return std::any_of(pending->records.begin(), pending->records.end(),
                       [e](const ecs::PendingSyncEntity::Record& r) { return r.add && r.main == e; });
  };
  for (ecs::Entity e : found) {
    // A marker added before the render sub-app existed was never recorded
    // and would never get a twin: take it off first so that inserting it
    // records the addition. A marker whose addition is recorded, or that
    // already has its twin, is only replaced (no second twin).
    if (main.has<ecs::SyncToRenderWorld>(e) && !main.has<ecs::RenderEntity>(e) && !addition_pending(e)) {
      main.remove<ecs::SyncToRenderWorld>(e);
    }
    main.insert(e, ecs::SyncToRenderWorld{});
  }
  main.flush();
}

void sync_added_meshes(ecs::On<ecs::Add, Mesh3d> ev, ecs::Commands cmds) { mark(ev.entity(), cmds); }
void sync_added_surfaces(ecs::On<ecs::Add, ReactiveSurface> ev, ecs::Commands cmds) { mark(ev.entity(), cmds); }
void sync_added_cameras(ecs::On<ecs::Add, Camera> ev, ecs::Commands cmds) { mark(ev.entity(), cmds); }
void sync_added_windows(ecs::On<ecs::Add, Window> ev, ecs::Commands cmds) { mark(ev.entity(), cmds); }

void unsync_removed_meshes(ecs::On<ecs::Remove, Mesh3d> ev, ecs::ResMut<PendingRenderRoleRemovals> pending) {
  note_removal(ev.entity(), pending);
}
void unsync_removed_surfaces(ecs::On<ecs::Remove, ReactiveSurface> ev, ecs::ResMut<PendingRenderRoleRemovals> pending) {
  note_removal(ev.entity(), pending);
}
void unsync_removed_cameras(ecs::On<ecs::Remove, Camera> ev, ecs::ResMut<PendingRenderRoleRemovals> pending) {
  note_removal(ev.entity(), pending);
}
void unsync_removed_windows(ecs::On<ecs::Remove, Window> ev, ecs::ResMut<PendingRenderRoleRemovals> pending) {
  note_removal(ev.entity(), pending);
}

void extract_frame_count(ecs::Extract<ecs::Res<ecs::std_plugins::FrameCount>> frame, ecs::Res<ExtractedFrameCount> out) {
  out->value->store((*frame)->value, std::memory_order_relaxed);
}

void unsync_removed_render_entities(ecs::ResMut<ecs::MainWorld> lent, ecs::Commands render) {
  ecs::World* main = lent.get().world;
  QUON_CHECK(main != nullptr, "unsync_removed_render_entities ran outside an extraction");
  auto* pending = main->get_resource<PendingRenderRoleRemovals>();
  QUON_CHECK(pending != nullptr, "PendingRenderRoleRemovals is missing from the main world");
  if (pending->entities.empty()) return;
  std::vector<ecs::Entity> list = std::move(pending->entities);
  pending->entities = {};
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  for (ecs::Entity e : list) {
    if (!main->contains(e) || has_render_role(*main, e)) continue;
    // The marker's removal notes the twin for the next sync step; the twin
    // is despawned here already, so that note finds nothing.
    if (main->has<ecs::SyncToRenderWorld>(e)) main->remove<ecs::SyncToRenderWorld>(e);
    if (const ecs::RenderEntity* link = main->get<ecs::RenderEntity>(e)) {
      const ecs::Entity twin = link->id;
      main->remove<ecs::RenderEntity>(e);
      render.entity(twin).despawn();
    }
  }
}

}  // namespace reactive_render::extract
