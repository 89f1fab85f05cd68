#pragma once
// Flashes: a child entity with `Flash` and a background colour that fades
// linearly to transparent in 0.6 s and then despawns. The first update
// shows the full colour; losing the parent link despawns it. Flashes share
// one pacer request under `FlashPacing` (every 33,333,333 ns) while any
// exists.

#include <optional>

#include "ecs/commands.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "event_loop_bridge/config.hpp"

namespace vorla_framework::motion::flash {

namespace sp = ecs::std_plugins;

struct Flash {
  sp::Color color;
  float elapsed = 0;
  std::optional<double> last_tick;
};

struct FlashPacing {};

inline constexpr float FLASH_DURATION = 0.6F;
inline constexpr uint64_t FLASH_INTERVAL_NS = 33'333'333;

void tick_flashes(ecs::Res<sp::Time<>> time, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
                  ecs::Query<ecs::Entity, ecs::Mut<Flash>, ecs::Mut<sp::BackgroundColor>> flashes,
                  ecs::Commands commands);

void despawn_orphaned_flash(ecs::On<ecs::Remove, ecs::ChildOf> event, ecs::Query<ecs::Entity, ecs::With<Flash>> flashes,
                            ecs::Commands commands);

}  // namespace vorla_framework::motion::flash
