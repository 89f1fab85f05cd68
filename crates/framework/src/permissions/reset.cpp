/*
 * Turns ResetReady messages into PermissionResetCompleted events on their requesters and clears
 * the busy flag. Running in the Settle set puts this after the import of external messages.
 */
#include "vorla_framework/permissions/reset.hpp"

#include "ecs/app/app.hpp"
#include "event_loop_bridge/external.hpp"
namespace vorla_framework::permissions::reset {

void settle(ecs::MessageReader<ResetReady> ready, ecs::ResMut<ResetBusy> busy, ecs::Commands commands) {
  for (const ResetReady* m : ready.read()) {
    busy->value = false;
    commands.queue(
        [msg = *m](ecs::World& w) {
          // The result of a requester that is gone by now is dropped; the busy flag is cleared all
          // the same.
          if (!w.contains(msg.requester)) return;
          PermissionResetCompleted ev;
          ev.target = msg.requester;
          ev.outcome = msg.outcome;
          ev.kind = msg.kind;
          w.trigger(ev);
        },
        "PermissionResetResult");
  }
}

void register_reset(ecs::App& app) {
  event_loop_bridge::external::add_external_message<ResetReady>(app, 8);
  app.init_resource<ResetBusy>();
  app.add_systems(ecs::Update, ecs::system<&settle>().in_set(PermissionCompletionSystems::Settle));
}

}  // namespace vorla_framework::permissions::reset
