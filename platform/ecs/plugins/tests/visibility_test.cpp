/*
 * Checks how visibility passes from parent to child and that unchanged results are not written
 * again. Both tests spawn a small hierarchy, change Visibility or the parent, run an update and
 * read the computed InheritedVisibility.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/visibility.hpp"

namespace ecs::std_plugins {
namespace {

TEST(VisibilityPropagation, InheritanceTable) {
  using K = VisibilityKind;
  struct Case {
    K root, mid, leaf;
    bool mid_visible, leaf_visible;
  };
  // An Inherited entity takes its direct parent's result. In the third row the Visible mid
  // overrides the hidden root, and the leaf follows mid, so both show.
  const Case cases[] = {
      {K::Inherited, K::Inherited, K::Inherited, true, true},
      {K::Hidden, K::Inherited, K::Inherited, false, false},
      {K::Hidden, K::Visible, K::Inherited, true, true},
      {K::Visible, K::Hidden, K::Inherited, false, false},
      {K::Inherited, K::Inherited, K::Hidden, true, false},
  };
  App app;
  app.add_plugins(HierarchyPlugin{}).add_plugins(VisibilityPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  const Entity root = w.spawn(Visibility{});
  const Entity mid = w.spawn(Visibility{}, ChildOf(root));
  const Entity leaf = w.spawn(Visibility{}, ChildOf(mid));
  w.flush();
  // The rows share the same three entities, so all three values are set each time; otherwise a row
  // would start from leftovers.
  for (const Case& c : cases) {
    w.insert(root, Visibility{c.root});
    w.insert(mid, Visibility{c.mid});
    w.insert(leaf, Visibility{c.leaf});
    runner.update();
    EXPECT_EQ(w.get<InheritedVisibility>(mid)->visible, c.mid_visible);
    EXPECT_EQ(w.get<InheritedVisibility>(leaf)->visible, c.leaf_visible);
    EXPECT_EQ(w.get<ViewVisibility>(leaf)->visible, c.leaf_visible) << "visible to every view when inherited";
  }
}

TEST(VisibilityPropagation, ReparentingAndUnchangedValues) {
  App app;
  app.add_plugins(HierarchyPlugin{}).add_plugins(VisibilityPlugin{});
  ManualRunner runner(app);
  World& w = app.world();
  const Entity hidden = w.spawn(Visibility::hidden());
  const Entity shown = w.spawn(Visibility{});
  const Entity child = w.spawn(Visibility{}, ChildOf(hidden));
  w.flush();
  runner.update();
  EXPECT_FALSE(w.get<InheritedVisibility>(child)->visible);
  // Read after the first update, so the initial write does not count as a change.
  const Tick shown_tick = w.get_ref<InheritedVisibility>(shown).last_changed();
  w.insert(child, ChildOf(shown));
  runner.update();
  EXPECT_TRUE(w.get<InheritedVisibility>(child)->visible);
  EXPECT_EQ(w.get_ref<InheritedVisibility>(shown).last_changed(), shown_tick) << "an unchanged value is not rewritten";
  w.remove<ChildOf>(child);
  // Hiding the former parent in the same update makes the check tell: a child still tied to it
  // would turn invisible.
  w.get_mut<Visibility>(shown)->kind = VisibilityKind::Hidden;
  runner.update();
  EXPECT_TRUE(w.get<InheritedVisibility>(child)->visible) << "an orphan is a visible root";
}

}  // namespace
}  // namespace ecs::std_plugins
