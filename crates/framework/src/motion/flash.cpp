/*
 * Fades the background of Flash entities linearly to transparent over FLASH_DURATION and then
 * despawns them. While one is left, the tick keeps a FlashPacing wait in the update pacer so that
 * updates go on; the first tick that finds none takes it out. An observer despawns a flash that
 * loses its ChildOf relation.
 */
#include "vorla_framework/motion/flash.hpp"

#include <algorithm>

namespace vorla_framework::motion::flash {

void tick_flashes(ecs::Res<sp::Time<>> time, ecs::ResMut<event_loop_bridge::config::ReactiveUpdatePacer> pacer,
                  ecs::Query<ecs::Entity, ecs::Mut<Flash>, ecs::Mut<sp::BackgroundColor>> flashes,
                  ecs::Commands commands) {
  if (flashes.is_empty()) {
    if (pacer.get().contains<FlashPacing>()) pacer->remove<FlashPacing>();
    return;
  }
  pacer->set<FlashPacing>(event_loop_bridge::config::WaitDuration::from_nanos(FLASH_INTERVAL_NS), false);
  const double now = time->elapsed_secs_f64();
  for (auto [e, flash, background] : flashes) {
    const Flash& f = flash.get();
    // The first tick only notes the time, so elapsed counts from when the flash is first seen
    // here.
    const float dt = f.last_tick ? static_cast<float>(now - *f.last_tick) : 0.0F;
    flash->last_tick = now;
    flash->elapsed += dt;
    if (flash.get().elapsed >= FLASH_DURATION) {
      commands.entity(e).despawn();
      continue;
    }
    sp::Color c = f.color;
    c.a = (1.0F - std::min(1.0F, std::max(0.0F, f.elapsed / FLASH_DURATION))) * f.color.a;
    background.set_if_neq(sp::BackgroundColor{c});
  }
}

void despawn_orphaned_flash(ecs::On<ecs::Remove, ecs::ChildOf> event, ecs::Query<ecs::Entity, ecs::With<Flash>> flashes,
                            ecs::Commands commands) {
  if (flashes.get(event.entity())) commands.entity(event.entity()).try_despawn();
}

}  // namespace vorla_framework::motion::flash
