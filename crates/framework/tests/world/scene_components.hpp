#pragma once
// Stand-ins for the engine and layout-package components that the scene
// world writes (transform, node size, name, depth, picking marker, plain
// layout), described for the flow adapter and the builders.

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "ecs/world.hpp"
#include "vorla_framework/world/node/scene_components.hpp"
#include "vorla_framework/world/ui_layout/flow/ecs_adapter.hpp"

namespace vorla_framework::world::testing {

using ui_layout::flow::FlowTranslation;
using ui_layout::flow::FlowVec2;
using ui_layout::flow::UiFlow;

struct Vec3f {
  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

struct TestTransform {
  Vec3f translation;
  std::array<float, 4> rotation{0.0F, 0.0F, 0.0F, 1.0F};
  Vec3f scale{1.0F, 1.0F, 1.0F};
  friend bool operator==(const TestTransform&, const TestTransform&) = default;
};

struct TestNodeSize {
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const TestNodeSize&, const TestNodeSize&) = default;
};

struct TestName {
  std::string text;
};

struct TestDepth {
  float value = 0.0F;
};

struct TestPicking {
  bool blocks_lower = true;
  bool hoverable = true;
};

struct TestPlainLayout {
  int tag = 0;
};

struct TestComponents {
  using Transform = TestTransform;
  using NodeSize = TestNodeSize;
  using Name = TestName;
  using Depth = TestDepth;
  using Picking = TestPicking;
  using PlainLayout = TestPlainLayout;

  static FlowTranslation translation(const TestTransform& t) {
    bool nan = std::isnan(t.translation.z) || std::isnan(t.scale.x) || std::isnan(t.scale.y) ||
               std::isnan(t.scale.z);
    for (float r : t.rotation) nan = nan || std::isnan(r);
    return {t.translation.x, t.translation.y, nan || std::isnan(t.translation.x) || std::isnan(t.translation.y)};
  }
  static void set_translation(TestTransform& t, FlowVec2 v) {
    t.translation.x = v.x;
    t.translation.y = v.y;
  }
  static FlowVec2 node_size(const TestNodeSize& s) { return {s.width, s.height}; }
  static void set_node_size(TestNodeSize& s, FlowVec2 v) { s = {v.x, v.y}; }
  static TestName name(std::string_view text) { return TestName{std::string(text)}; }
  static TestDepth depth(float value) { return TestDepth{value}; }
  static TestPicking picking_ignore() { return TestPicking{false, false}; }
};

static_assert(ui_layout::flow::FlowLayoutComponents<TestComponents>);
static_assert(node::SceneNodeComponents<TestComponents>);

// What the scene's layout plugin does: `UiFlow` brings a transform and a
// node size along. Call on a fresh world.
inline void require_layout_components(ecs::World& world) {
  (void)world.register_required_components<UiFlow, TestTransform>();
  (void)world.register_required_components<UiFlow, TestNodeSize>();
}

}  // namespace vorla_framework::world::testing
