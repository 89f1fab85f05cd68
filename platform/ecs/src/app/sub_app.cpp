/*
 * Keeps a second world in step with the main one and runs its schedules. Component hooks record
 * marked and unmarked entities in the main world; sync turns those records into twin entities
 * linked both ways. An update then extracts from the main world, applies the extraction's commands
 * and runs the sub-app's own schedule.
 */
#include "ecs/app/sub_app.hpp"

#include <fmt/format.h>

#include "ecs/query.hpp"

namespace ecs {

void SyncToRenderWorld::on_add(DeferredWorld w, HookContext ctx) {
  if (auto* p = w.get_resource<PendingSyncEntity>()) p->records.push_back({true, ctx.entity, Entity::PLACEHOLDER});
}

void SyncToRenderWorld::on_remove(DeferredWorld w, HookContext ctx) {
  auto* p = w.get_resource<PendingSyncEntity>();
  // The twin's id is copied now, since the link may be gone by the time of the sync. An entity
  // with no twin yet needs no removal record.
  const RenderEntity* twin = w.get<RenderEntity>(ctx.entity);
  if (p && twin) p->records.push_back({false, ctx.entity, twin->id});
}

SubApp::SubApp(ScheduleLabel update_schedule) : world_(std::make_unique<World>()), update_(update_schedule) {
  world_->init_resource<Schedules>();
  Schedule& extract = world_->resource<Schedules>().entry(ExtractSchedule);
  // Both settings leave the extraction's commands queued, so that update can apply them after
  // extract has returned.
  extract.set_auto_sync(false);
  extract.set_apply_final_buffers(false);
  world_->resource<Schedules>().entry(update_);
}

Schedule& SubApp::schedule(ScheduleLabel l) { return world_->resource<Schedules>().entry(l); }

void SubApp::sync(World& main, const std::vector<PendingSyncEntity::Record>& records) {
  for (const auto& r : records) {
    if (r.add) {
      // Marked and unmarked again before this sync: no twin.
      if (!main.contains(r.main) || !main.has<SyncToRenderWorld>(r.main)) continue;
      if (main.has<RenderEntity>(r.main)) {
        base::fatal(fmt::format("entity {}v{} is already linked to a render entity", r.main.index, r.main.generation));
      }
      const Entity twin = world_->spawn(MainEntity{r.main});
      main.insert(r.main, RenderEntity{twin});
    } else {
      world_->despawn(r.twin);
      // The link goes with the mirror marker when the main entity lives on.
      if (main.contains(r.main) && !main.has<SyncToRenderWorld>(r.main)) main.remove<RenderEntity>(r.main);
    }
  }
}

void SubApp::extract(World& main) {
  world_->insert_resource(MainWorld{&main});
  try_run_schedule(*world_, ExtractSchedule);
  // The pointer is valid only while extraction runs; clearing it keeps later systems from reaching
  // the main world through it.
  world_->insert_resource(MainWorld{nullptr});
}

void SubApp::update(World& main) {
  extract(main);
  // ExtractCommands: the extraction's buffers, system by system in order.
  if (Schedule* s = world_->resource<Schedules>().get(ExtractSchedule)) s->apply_deferred(*world_);
  render_only();
}

void SubApp::render_only() {
  try_run_schedule(*world_, update_);
  // PostCleanup: temporary render entities live for one update.
  QueryState<Entity, With<TemporaryRenderEntity>> temporary(*world_);
  temporary.update_archetypes(*world_);
  // Collected first, because despawning during the query would change the storage it is walking.
  std::vector<Entity> doomed;
  for (Entity e : Query<Entity, With<TemporaryRenderEntity>>(*world_, temporary, 0, world_->change_tick())) {
    doomed.push_back(e);
  }
  for (Entity e : doomed) world_->despawn(e);
}

}  // namespace ecs
