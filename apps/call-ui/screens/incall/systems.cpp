// The in-call screen's two largest systems as schedule entries. Building a
// system instantiates its whole parameter list; these two are kept apart
// from the plugin (plugin.cpp), which chains them with the others.

#include "screens/incall/view.hpp"

#include "ecs/schedule.hpp"
#include "quon_call_ui/tile/mod.hpp"
#include "vorla_framework/widgets/participant_tile/participant_tile.hpp"

namespace quon_call_ui::active::detail {

ecs::Configs mount_views_system() { return ecs::system<&mount_incall_views>(); }

ecs::Configs refresh_system() { return ecs::system<&refresh_changed>(); }

}  // namespace quon_call_ui::active::detail
