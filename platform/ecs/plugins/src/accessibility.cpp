/*
 * Sets up the accessibility resources, node component and request message, and in PreUpdate turns
 * each ScrollIntoView request whose target still exists into an entity event on that target.
 */
#include "ecs/std_plugins/accessibility.hpp"

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"

#include <algorithm>

namespace ecs::std_plugins {

bool AccessibilityNode::supports(Action a) const { return std::find(actions.begin(), actions.end(), a) != actions.end(); }

namespace {
// The accessibility action that asks for an entity to be scrolled into view.
void forward_scroll_into_view(MessageReader<ActionRequest> requests, Query<Entity> alive, Commands commands) {
  for (const ActionRequest* r : requests.read()) {
    // A request is read some time after it was written, so its target may be gone by now.
    if (r->action == Action::ScrollIntoView && alive.contains(r->target)) commands.trigger(ScrollIntoView{{r->target}});
  }
}
}  // namespace

void AccessibilityPlugin::build(App& app) {
  app.init_resource<AccessibilityRequested>().init_resource<ManageAccessibilityUpdates>();
  app.add_message<ActionRequest>();
  app.world().register_component<AccessibilityNode>();
  app.add_systems(PreUpdate, system<&forward_scroll_into_view>());
  // Placing the set after both propagations lets its systems see this update's global transforms
  // and inherited visibility, not the previous ones.
  app.configure_sets(PostUpdate, Configs(AccessibilitySystems::Update)
                                     .after(TransformSystems::Propagate)
                                     .after(VisibilitySystems::Propagate));
}

}  // namespace ecs::std_plugins
