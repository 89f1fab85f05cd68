/*
 * Wires the state functions into the app: the command events reach their observers when triggered,
 * and the one scheduled system runs in Update.
 */
#include "quon_call_engine/plugin.hpp"

#include "ecs/app/app.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/state/setting.hpp"
#include "quon_call_engine/state/share.hpp"
#include "quon_call_engine/state/transcription.hpp"
#include "quon_engine/features/call/set.hpp"

namespace quon_call_engine {

void CallEnginePlugin::build(ecs::App& app) {
  app.add_observer<&state::setting::apply_update>();
  app.add_observer<&state::effect::apply_update>();
  app.add_observer<&state::session::apply_precall_command>();
  app.add_observer<&state::session::apply_incall_command>();
  app.add_observer<&state::share::apply_share_command>();
  app.add_observer<&state::transcription::apply_update>();
  // The run condition lets the system take PendingDisplayName as a plain Res: the resource exists
  // only while a name is waiting.
  app.add_systems(ecs::Update, ecs::system<&state::session::apply_pending_display_name>()
                                   .run_if<&state::session::has_pending_display_name>()
                                   .in_set(quon_engine::features::call::set::CallSet::Sync));
}

}  // namespace quon_call_engine
