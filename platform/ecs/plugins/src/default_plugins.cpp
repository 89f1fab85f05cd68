/*
 * Assembles the standard plugin group by adding default-constructed plugins to a builder one after
 * another and returning it. InputFocusPlugin is in the list, so keys reach the focused entity, but
 * TabNavigationPlugin and DirectionalNavigationPlugin are not, so an app that wants Tab or
 * directional movement adds them itself. Picking comes after window and input, whose events it
 * reads.
 */
#include "ecs/std_plugins/default_plugins.hpp"

#include "ecs/app/external.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/camera.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/mesh.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/shadow_views.hpp"
#include "ecs/std_plugins/time.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {

PluginGroupBuilder DefaultPlugins::build() {
  PluginGroupBuilder b;
  b.add(WindowPlugin{})
      .add(InputPlugin{})
      .add(TimePlugin{})
      .add(TransformPlugin{})
      .add(HierarchyPlugin{})
      .add(VisibilityPlugin{})
      .add(AssetPlugin{})
      .add(ImagePlugin{})
      .add(MeshPlugin{})
      .add(CameraPlugin{})
      .add(ShadowViewsPlugin{})
      .add(PickingPlugin{})
      .add(HeadlessWidgetsPlugin{})
      .add(InputFocusPlugin{})
      .add(AccessibilityPlugin{})
      .add(TerminalInterruptPlugin{});
  return b;
}

}  // namespace ecs::std_plugins
