#include "ecs/std_plugins/accessibility.hpp"

#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"

namespace ecs::std_plugins {

void AccessibilityPlugin::build(App& app) {
  app.init_resource<AccessibilityRequested>().init_resource<ManageAccessibilityUpdates>();
  app.add_message<ActionRequest>();
  app.world().register_component<AccessibilityNode>();
  app.configure_sets(PostUpdate, Configs(AccessibilitySystems::Update)
                                     .after(TransformSystems::Propagate)
                                     .after(VisibilitySystems::Propagate));
}

}  // namespace ecs::std_plugins
