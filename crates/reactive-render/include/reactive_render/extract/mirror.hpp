#pragma once
// Render twins: which main-world entities the render world mirrors.
//
// An entity is mirrored while it has at least one render role: `Mesh3d`,
// `ReactiveSurface`, `Camera` or `Window` (this is also the order in which
// roles are listed and tested). The add observers queue the insertion of
// `ecs::SyncToRenderWorld`; the engine's sync step turns that into a twin at
// the start of the next extraction (a second role replaces the marker and
// makes no second twin). The remove observers only note the entity in
// `PendingRenderRoleRemovals`; `unsync_removed_render_entities`, last in the
// extraction chain, unmarks and unlinks each noted entity that is alive and
// has no role left, and queues the despawn of its twin on the render world.
//
// `sync_existing_render_entities` marks the entities that already had a role
// when the renderer's plugin was built.
//
// All of this runs on the thread that runs the main world.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/window.hpp"
#include "reactive_render/surface.hpp"

namespace reactive_render::extract {

// Main world: entities that lost a role component since the previous
// extraction, in removal order; an entity appears once per lost role.
struct PendingRenderRoleRemovals {
  std::vector<ecs::Entity> entities;
};

// Render world: the main world's frame number as of the latest extraction
// (0 before the first). Written with an atomic store through shared access,
// so writing it never marks the resource changed.
struct ExtractedFrameCount {
  std::shared_ptr<std::atomic<uint32_t>> value = std::make_shared<std::atomic<uint32_t>>(0);
  uint32_t get() const { return value->load(std::memory_order_relaxed); }
};

void sync_existing_render_entities(ecs::World& main);

void sync_added_meshes(ecs::On<ecs::Add, ecs::std_plugins::Mesh3d> ev, ecs::Commands cmds);
void sync_added_surfaces(ecs::On<ecs::Add, surface::ReactiveSurface> ev, ecs::Commands cmds);
void sync_added_cameras(ecs::On<ecs::Add, ecs::std_plugins::Camera> ev, ecs::Commands cmds);
void sync_added_windows(ecs::On<ecs::Add, ecs::std_plugins::Window> ev, ecs::Commands cmds);

void unsync_removed_meshes(ecs::On<ecs::Remove, ecs::std_plugins::Mesh3d> ev,
                           ecs::ResMut<PendingRenderRoleRemovals> pending);
void unsync_removed_surfaces(ecs::On<ecs::Remove, surface::ReactiveSurface> ev,
                             ecs::ResMut<PendingRenderRoleRemovals> pending);
void unsync_removed_cameras(ecs::On<ecs::Remove, ecs::std_plugins::Camera> ev,
                            ecs::ResMut<PendingRenderRoleRemovals> pending);
void unsync_removed_windows(ecs::On<ecs::Remove, ecs::std_plugins::Window> ev,
                            ecs::ResMut<PendingRenderRoleRemovals> pending);

// Extraction systems: second and last of the chain.
void extract_frame_count(ecs::Extract<ecs::Res<ecs::std_plugins::FrameCount>> frame,
                         ecs::Res<ExtractedFrameCount> out);
void unsync_removed_render_entities(ecs::ResMut<ecs::MainWorld> lent, ecs::Commands render);

}  // namespace reactive_render::extract
