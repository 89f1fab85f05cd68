// The views plugin: the connect and pre-call observers, and the systems
// that mount and switch the hosted screen and project the engine's state
// onto the connect and pre-call screens.

#include "call/views/host.hpp"

#include "ecs/app/app.hpp"
#include "quon_engine/features/sets.hpp"
#include "screens/connect/view.hpp"
#include "screens/precall/view.hpp"
#include "vorla_framework/widgets/button/plugin.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tab/tab.hpp"
#include "vorla_framework/world/button/button.hpp"

namespace call::views {

void ViewsPlugin::build(ecs::App& app) {
  app.add_observer<&connect::connect_requested>();
  app.add_observer<&precall::button_action>();
  app.add_observer<&precall::tab_changed>();
  app.add_observer<&precall::field_changed>();
  app.add_observer<&precall::switch_changed>();
  // A screen root the host spawns is filled in the same update: an idle
  // loop may run no further update to fill it later.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&mount_call_roots>(),
                                          ecs::system<&sync_screen_host>().unchanged_skip(ecs::UnchangedSkip::Allow),
                                          ecs::system<&paint_screen_host>(),
                                          ecs::system<&connect::mount_connect_views>(),
                                          ecs::system<&precall::mount_precall_views>())
                                   .after(quon_engine::features::EngineSet::Sync));
  app.add_systems(
      ecs::Update,
      ecs::group(ecs::system<&connect::project_connection>().unchanged_skip(ecs::UnchangedSkip::Allow),
                 ecs::system<&precall::project_view>().unchanged_skip(ecs::UnchangedSkip::Allow),
                 ecs::system<&precall::project_session>().unchanged_skip(ecs::UnchangedSkip::Allow))
          .after(quon_engine::features::EngineSet::Sync)
          // What they write (a button's label or enablement, the selected
          // tab, a switch) is presented, and its accessibility node kept, by
          // the widgets' systems in this same update: an idle loop may run
          // no later one, and a key pressed on a button still shown
          // disabled would be lost.
          .before(vorla_framework::widgets::button::NativeButtonStateProjection::Project)
          .before<&vorla_framework::widgets::tab::present_tabs>()
          .before<&vorla_framework::widgets::switch_::present_switches>()
          .before(vorla_framework::world::button::WorldButtonSystems::Present));
}

}  // namespace call::views
