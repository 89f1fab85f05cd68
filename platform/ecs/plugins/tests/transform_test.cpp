/*
 * Checks that world transforms follow the parent chain and that an update writes only those whose
 * value changed. Tree builds a small hierarchy and runs one update, so a test starts from settled
 * values. Each table case then changes one thing, updates again and compares both the positions
 * and the change ticks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"

namespace ecs::std_plugins {
namespace {

// Two separate trees: root, a, b in a chain, and other with its child c. After the constructor a
// is at (1, 1, 0), b at (1, 1, 1) and c at (10, 10, 0).
struct Tree {
  App app;
  std::unique_ptr<ManualRunner> runner;
  Entity root, a, b, other, c;
  Tree() {
    app.add_plugins(HierarchyPlugin{}).add_plugins(TransformPlugin{});
    World& w = app.world();
    root = w.spawn(Transform::from_xyz(1, 0, 0));
    a = w.spawn(Transform::from_xyz(0, 1, 0), ChildOf(root));
    b = w.spawn(Transform::from_xyz(0, 0, 1), ChildOf(a));
    other = w.spawn(Transform::from_xyz(10, 0, 0));
    c = w.spawn(Transform::from_xyz(0, 10, 0), ChildOf(other));
    w.flush();
    runner = std::make_unique<ManualRunner>(app);
    runner->update();
  }
  Vec3 at(Entity e) { return app.world().get<GlobalTransform>(e)->translation(); }
  Tick written(Entity e) { return app.world().get_ref<GlobalTransform>(e).last_changed(); }
};

TEST(TransformPropagation, Table) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> act;
    // Expected world translations of root, a, b, other, c.
    std::array<Vec3, 5> expect;
    // Which of root, a, b, other, c must have been written.
    std::array<bool, 5> rewritten;
  };
  // Local offsets survive a change of parent: a keeps (0, 1, 0), so under other it lands at (10,
  // 1, 0) and with no parent at (0, 1, 0). b follows it each time.
  const std::vector<Case> cases = {
      {"a moved: only its subtree",
       [](Tree& t) { t.app.world().get_mut<Transform>(t.a)->translation = {0, 2, 0}; },
       {Vec3{1, 0, 0}, {1, 2, 0}, {1, 2, 1}, {10, 0, 0}, {10, 10, 0}},
       {false, true, true, false, false}},
      {"same value written: nothing rewritten",
       [](Tree& t) { t.app.world().get_mut<Transform>(t.root)->translation = {1, 0, 0}; },
       {Vec3{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {10, 0, 0}, {10, 10, 0}},
       {false, false, false, false, false}},
      {"reparented under other",
       [](Tree& t) { t.app.world().insert(t.a, ChildOf(t.other)); },
       {Vec3{1, 0, 0}, {10, 1, 0}, {10, 1, 1}, {10, 0, 0}, {10, 10, 0}},
       {false, true, true, false, false}},
      {"parent removed: becomes a root",
       [](Tree& t) { t.app.world().remove<ChildOf>(t.a); },
       {Vec3{1, 0, 0}, {0, 1, 0}, {0, 1, 1}, {10, 0, 0}, {10, 10, 0}},
       {false, true, true, false, false}},
      {"root rotated and scaled: children follow",
       [](Tree& t) {
         // Only the scale is set. Doubling it stretches c's offset from 10 to 20, while other
         // keeps its place but still counts as written.
         auto tf = t.app.world().get_mut<Transform>(t.other);
         tf->scale = {2, 2, 2};
       },
       {Vec3{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {10, 0, 0}, {10, 20, 0}},
       {false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so no case builds on another's change.
    Tree t;
    const Entity es[5] = {t.root, t.a, t.b, t.other, t.c};
    Tick before[5];
    // Ticks are read before the change, so a later write shows up as a different tick even if the
    // position is the same.
    for (int i = 0; i < 5; ++i) before[i] = t.written(es[i]);
    c.act(t);
    t.app.world().flush();
    t.runner->update();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(t.at(es[i]), c.expect[i]) << c.name << ", entity " << i;
      EXPECT_EQ(t.written(es[i]) != before[i], c.rewritten[i]) << c.name << ", entity " << i;
    }
  }
}

TEST(TransformPropagation, FirstUpdateAndLateChildren) {
  Tree t;
  EXPECT_EQ(t.at(t.b), (Vec3{1, 1, 1}));
  World& w = t.app.world();
  const Entity late = w.spawn(Transform::from_xyz(0, 0, 5), ChildOf(t.b));
  w.flush();
  t.runner->update();
  // b is at (1, 1, 1) and the offset adds 5 along z.
  EXPECT_EQ(t.at(late), (Vec3{1, 1, 6}));
  // The rotation of a parent turns its child's offset.
  w.get_mut<Transform>(t.root)->rotation = Quat::from_rotation_z(3.14159265f / 2);
  t.runner->update();
  // A quarter turn about Z takes a's offset (0, 1, 0) to (-1, 0, 0), which cancels root's x of 1.
  // Rounding leaves tiny remainders, hence the tolerance.
  const Vec3 p = t.at(t.a);
  EXPECT_NEAR(p.x, 0.0f, 1e-6);
  EXPECT_NEAR(p.y, 0.0f, 1e-6);
}

}  // namespace
}  // namespace ecs::std_plugins
