// Two of the in-call screen's systems as schedule entries, and the tiles'
// observers. Building a system or an observer instantiates its whole
// parameter list; these are kept apart from the plugin (plugin.cpp), which
// orders them with the others.

#include "screens/incall/view.hpp"

#include "ecs/app/app.hpp"
#include "ecs/schedule.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "screens/incall/tile.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active::detail {

ecs::Configs mount_views_system() { return ecs::system<&mount_incall_views>(); }

ecs::Configs refresh_system() { return ecs::system<&refresh_changed>(); }

void add_tile_observers(ecs::App& app) {
  app.add_observer<&handle_double_tap>();
  app.add_observer<&mount_tile_slot>();
}

}  // namespace quon_call_ui::active::detail
