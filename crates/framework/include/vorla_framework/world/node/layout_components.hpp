#pragma once
// The components the scene world writes, as the flow adapter and the
// builders expect them described (node/scene_components.hpp,
// ui_layout/flow/ecs_adapter.hpp): the engine's `Transform`, `Name` and
// `Pickable`, and the layout package's `Dimension`, `UiDepth` (relative
// form) and `UiPlainLayout`.

#include <cmath>
#include <string>
#include <string_view>

#include "ecs/std_plugins/name.hpp"
#include "ecs/std_plugins/picking.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/ui_layout/flow/ecs_adapter.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::node {

struct SceneComponents {
  using Transform = ecs::std_plugins::Transform;
  using NodeSize = ui_layout::Dimension;
  using Name = ecs::std_plugins::Name;
  using Depth = ui_layout::UiDepth;
  using Picking = ecs::std_plugins::Pickable;
  using PlainLayout = ui_layout::UiPlainLayout;

  // Any NaN anywhere in the transform counts: such a transform is always
  // rewritten.
  static ui_layout::flow::FlowTranslation translation(const Transform& t) {
    const auto& r = t.rotation;
    const bool nan = std::isnan(t.translation.x) || std::isnan(t.translation.y) || std::isnan(t.translation.z) ||
                     std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w) ||
                     std::isnan(t.scale.x) || std::isnan(t.scale.y) || std::isnan(t.scale.z);
    return {t.translation.x, t.translation.y, nan};
  }
  static void set_translation(Transform& t, ui_layout::flow::FlowVec2 v) {
    t.translation.x = v.x;
    t.translation.y = v.y;
  }
  static ui_layout::flow::FlowVec2 node_size(const NodeSize& s) { return {s.width, s.height}; }
  static void set_node_size(NodeSize& s, ui_layout::flow::FlowVec2 v) { s = NodeSize{v.x, v.y}; }
  static Name name(std::string_view text) { return Name{std::string(text)}; }
  static Depth depth(float value) { return ui_layout::UiDepth::relative(value); }
  static Picking picking_ignore() { return Picking{false, false}; }
};

static_assert(ui_layout::flow::FlowLayoutComponents<SceneComponents>);
static_assert(SceneNodeComponents<SceneComponents>);

}  // namespace vorla_framework::world::node
