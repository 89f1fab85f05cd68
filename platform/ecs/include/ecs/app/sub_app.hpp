#pragma once
// Sub-apps: labelled second worlds (the render world) updated after the
// main world, on the main thread, in this order per main update:
//   1. the sync step applies recorded mirror additions and removals in order;
//   2. the extract schedule runs with the main world lent as `MainWorld`
//      (no automatic sync points; its buffers are not applied at its end);
//   3. the extract buffers are applied in schedule order (`ExtractCommands`),
//      then the sub-app's update schedule runs;
//   4. entities marked `TemporaryRenderEntity` are despawned.
//
// Mirroring: inserting `SyncToRenderWorld` on a main entity that lacked it
// records an addition; removing it (or despawning the entity) records the
// removal of its twin. The sync step spawns a twin carrying `MainEntity` and
// sets `RenderEntity` on the main entity. Adding an already linked entity is
// a fatal stop.

#include <functional>
#include <memory>
#include <vector>

#include "ecs/param_set.hpp"
#include "ecs/schedule.hpp"
#include "ecs/world.hpp"

namespace ecs {

inline constexpr ScheduleLabel ExtractSchedule{"ExtractSchedule"};

struct SyncToRenderWorld {
  static void on_add(DeferredWorld w, HookContext ctx);
  static void on_remove(DeferredWorld w, HookContext ctx);
};
// On a main entity: its twin in the render world.
struct RenderEntity {
  Entity id;
};
// On a render twin: the main entity it mirrors.
struct MainEntity {
  Entity id;
};
// Render entities that live for one update.
struct TemporaryRenderEntity {};

// Mirror records, in the main world.
struct PendingSyncEntity {
  struct Record {
    bool add;
    Entity main;
    Entity twin;  // removals only
  };
  std::vector<Record> records;
};

class SubApp {
 public:
  explicit SubApp(ScheduleLabel update_schedule);
  World& world() { return *world_; }
  ScheduleLabel update_schedule() const { return update_; }
  Schedule& schedule(ScheduleLabel l);
  // Applies `records` to this sub-app's world and the main world.
  void sync(World& main, const std::vector<PendingSyncEntity::Record>& records);
  void extract(World& main);
  // Extract, then run the update schedule (a full pass).
  void update(World& main);
  // Only the update schedule: no sync, no extraction.
  void render_only();

 private:
  std::unique_ptr<World> world_;
  ScheduleLabel update_;
};

}  // namespace ecs
