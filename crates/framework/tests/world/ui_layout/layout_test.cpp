// The layout package's own passes: depth and the plain layout.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/ecs.hpp"
#include "layout_app.hpp"
#include "vorla_framework/world/ui_layout/systems.hpp"

namespace vorla_framework::world::ui_layout {
namespace {

using testing::LayoutApp;
namespace sp = ecs::std_plugins;

// root (layout root, no depth) > a > b > c > d
struct DepthChain : LayoutApp {
  ecs::Entity root, a, b, c, d;
  // Worked through from a root that counts as zero: a is 0 + 1 = 1, b takes 5 whatever a holds, c
  // is 5 + 0.5 = 5.5 and d is 5.5 - 0.25 = 5.25.
  DepthChain() {
    root = LayoutApp::root(100.0F, 100.0F);
    a = node(root, flow::UiFlow::row());
    b = node(a, flow::UiFlow::row());
    c = node(b, flow::UiFlow::row());
    d = node(c, flow::UiFlow::row());
    world().insert(a, UiDepth::relative(1.0F));
    world().insert(b, UiDepth::absolute(5.0F));
    world().insert(c, UiDepth::additive(0.5F));
    world().insert(d, UiDepth::relative(-0.25F));
    // Settles the chain once, so that a test's later edit is seen as a change to computed depths
    // and not as their first computation.
    update();
  }
  // Order matters: the values line up with the expected lists by position. The root is left out
  // because it is given no depth.
  std::vector<float> depths() {
    std::vector<float> v;
    for (const ecs::Entity e : {a, b, c, d}) v.push_back(get<ComputedUiDepth>(e).value);
    return v;
  }
};

TEST(UiDepthPass, FormsAndChanges) {
  struct Case {
    std::string name;
    void (*act)(DepthChain&);
    std::vector<float> expect;
  };
  // With b relative, the chain reads 1, 1 + 1 = 2, 2.5, 2.25. Under a, d becomes 1 - 0.25 = 0.75.
  // Without a parent, c is 0 + 0.5, and d follows it to 0.25.
  const std::vector<Case> cases = {
      {"as spawned", [](DepthChain&) {}, {1.0F, 5.0F, 5.5F, 5.25F}},
      {"an absolute depth cuts off what is above it",
       [](DepthChain& t) { t.edit<UiDepth>(t.a) = UiDepth::relative(3.0F); }, {3.0F, 5.0F, 5.5F, 5.25F}},
      {"a relative depth carries its subtree",
       [](DepthChain& t) { t.edit<UiDepth>(t.b) = UiDepth::relative(1.0F); }, {1.0F, 2.0F, 2.5F, 2.25F}},
      {"re-parenting counts from the new parent",
       [](DepthChain& t) { t.world().insert(t.d, ecs::ChildOf(t.a)); }, {1.0F, 5.0F, 5.5F, 0.75F}},
      {"a node without a parent counts from zero", [](DepthChain& t) { t.world().remove<ecs::ChildOf>(t.c); },
       {1.0F, 5.0F, 0.5F, 0.25F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case, since the edits would otherwise add up from one case to the next.
    DepthChain t;
    c.act(t);
    t.update();
    // Exact comparison holds because every depth here is a multiple of 0.25, which a float stores
    // without rounding.
    EXPECT_EQ(t.depths(), c.expect);
  }
}

TEST(UiDepthPass, UnchangedDepthIsNotRewritten) {
  DepthChain t;
  const ecs::Tick before = t.changed_at<ComputedUiDepth>(t.c);
  t.edit<UiDepth>(t.a) = UiDepth::relative(2.0F);  // b is absolute: c keeps its value
  t.update();
  // Shows that the pass did run on the edit; without this, an unchanged tick on c would prove
  // nothing.
  EXPECT_EQ(t.get<ComputedUiDepth>(t.a).value, 2.0F);
  EXPECT_EQ(t.changed_at<ComputedUiDepth>(t.c), before);
}

TEST(PlainLayout, PlacesAtAFractionOfTheParentWithAnAbsoluteSize) {
  LayoutApp app;
  const ecs::Entity root = app.root(400.0F, 200.0F, 0.5F);  // 200 x 100 world units
  const ecs::Entity centred = app.world().spawn(UiPlainLayout::centred(100.0F, 50.0F), Dimension{},
                                                sp::Transform{}, ecs::ChildOf(root));
  // Fraction (0, 0) is the parent's top left: x = -200 / 2 = -100 and y = +100 / 2 = 50, as y
  // points up. The side of 10 scales to 10 * 0.5 = 5.
  const ecs::Entity corner = app.world().spawn(UiPlainLayout{0.0F, 0.0F, 10.0F, 10.0F}, Dimension{},
                                               sp::Transform::from_xyz(0.0F, 0.0F, 0.25F), ecs::ChildOf(root));
  app.update();
  EXPECT_EQ(app.get<Dimension>(centred), (Dimension{50.0F, 25.0F}));
  EXPECT_EQ(app.get<sp::Transform>(centred).translation, (sp::Vec3{0.0F, 0.0F, 0.0F}));
  EXPECT_EQ(app.get<Dimension>(corner), (Dimension{5.0F, 5.0F}));
  // The fraction names the node's centre; z is left alone.
  EXPECT_EQ(app.get<sp::Transform>(corner).translation, (sp::Vec3{-100.0F, 50.0F, 0.25F}));

  // A second update with the same inputs must not mark the transform as changed, even though its
  // value would come out equal.
  const ecs::Tick placed = app.changed_at<sp::Transform>(centred);
  app.update();
  EXPECT_EQ(app.changed_at<sp::Transform>(centred), placed);
}

TEST(LayoutRoot, AbsoluteScaleMustBeFiniteAndPositive) {
  require_absolute_scale(0.001F);
  // Infinity passes a test for positive alone, and NaN compares false with everything, so each
  // needs its own case.
  for (const float bad : {0.0F, -1.0F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    QUON_EXPECT_PANIC(require_absolute_scale(bad), "ui layout absolute scale must be finite and positive");
  }
}

}  // namespace
}  // namespace vorla_framework::world::ui_layout
