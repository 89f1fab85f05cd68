/*
 * Drives keyboard focus through FocusWorld and checks who has focus, whether the focus ring shows,
 * and how focus moves when panels are hidden, closed, rebuilt or suppressed. The focus commands
 * are partly applied straight to the world, which takes effect at once, while marker handling and
 * suppression of later additions need an update. Several tables build a new world for each case,
 * so cases do not depend on their order. The last test covers the plugin's own dependency checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "focus_world.hpp"

namespace vorla_framework::focus {
namespace {

using testing::FocusWorld;
namespace sp = ecs::std_plugins;

TEST(FocusRing, FollowsTheCause) {
  struct Case {
    const char* name;
    std::function<void(FocusWorld&, ecs::Entity, ecs::Entity)> act;
    bool ring;
    // When false, the table only skips the comparison with the second entity; such a case checks
    // the focused entity inside act if it matters.
    bool on_second;  // the second entity has focus afterwards
  };
  const Case cases[] = {
      {"navigation or program code shows it",
       [](FocusWorld& f, ecs::Entity, ecs::Entity b) { f.focus(b, sp::focus_cause::NAVIGATION); }, true, true},
      {"a pointer press after it hides it",
       [](FocusWorld& f, ecs::Entity a, ecs::Entity b) {
         // Navigation comes first so that the ring is showing; otherwise a hidden ring after the
         // press could simply be the starting state.
         f.focus(a, sp::focus_cause::NAVIGATION);
         f.focus(b, sp::focus_cause::PRESS);
       },
       false, true},
      {"automatic focus hides it",
       [](FocusWorld& f, ecs::Entity a, ecs::Entity) {
         f.focus(a, sp::focus_cause::NAVIGATION);
         // Focus goes to a third entity, neither a nor b, which is why it is checked here and
         // on_second is false.
         const ecs::Entity c = f.world().spawn(sp::TabIndex{0}, sp::AutoFocus{});
         f.world().flush();
         f.update();
         EXPECT_EQ(f.focused(), c);
       },
       false, false},
      {"a programmatic request focuses without the ring",
       [](FocusWorld& f, ecs::Entity a, ecs::Entity b) {
         f.focus(a, sp::focus_cause::NAVIGATION);
         f.world().commands().queue(RequestProgrammaticFocus{b});
         // The flush applies the queued command; the update after it handles the ProgrammaticFocus
         // marker and takes it off again. A marker left behind would affect later focus changes of
         // the same entity.
         f.world().flush();
         f.update();
         EXPECT_FALSE(f.world().get<ProgrammaticFocus>(b)) << "removed once handled";
       },
       false, true},
      {"a programmatic request for an entity without a tab index changes nothing",
       [](FocusWorld& f, ecs::Entity a, ecs::Entity b) {
         f.focus(a, sp::focus_cause::NAVIGATION);
         // Without a tab index b cannot take focus, so the whole request is dropped: focus stays
         // on a, and its ring stays visible too.
         f.world().remove<sp::TabIndex>(b);
         RequestProgrammaticFocus{b}.apply(f.world());
         f.update();
         EXPECT_EQ(f.focused(), a);
       },
       true, false},
      {"Tab shows it", [](FocusWorld& f, ecs::Entity a, ecs::Entity) {
         // Starts from pointer focus, where the ring is hidden, so the ring seen afterwards comes
         // from the Tab key.
         f.focus(a, sp::focus_cause::PRESS);
         f.keys({sp::KeyCode::Tab});
       },
       true, true},
  };
  for (const Case& c : cases) {
    FocusWorld f;
    const ecs::Entity a = f.button(0, 0);
    const ecs::Entity b = f.button(100, 0);
    c.act(f, a, b);
    EXPECT_EQ(f.ring(), c.ring) << c.name;
    if (c.on_second) {
      EXPECT_EQ(f.focused(), b) << c.name;
    }
  }
}

// A closed menu beside two buttons: its rows sit in the tree (hidden) and
// must take no focus, by Tab or by arrows, until the menu shows.
TEST(HiddenSubtree, TakesNoFocusUntilShown) {
  FocusWorld f;
  const ecs::Entity first = f.button(0, 0);
  const ecs::Entity panel = f.world().spawn(sp::Visibility::hidden());
  const ecs::Entity inner = f.world().spawn(sp::Visibility::inherited(), ecs::ChildOf(panel));
  const ecs::Entity row_a = f.button(100, 0, inner);
  const ecs::Entity row_b = f.button(200, 0, inner);
  const ecs::Entity last = f.button(300, 0);
  f.world().flush();
  const auto tabs = [&](int n) {
    std::vector<ecs::Entity> seen;
    for (int i = 0; i < n; ++i) {
      f.keys({sp::KeyCode::Tab});
      // Dereferences the focused entity, so this helper needs some entity to hold focus after each
      // Tab.
      seen.push_back(*f.focused());
    }
    return seen;
  };
  // Nothing is focused yet, so the first Tab takes the first button. The second skips both rows to
  // the last button, and the third wraps around.
  EXPECT_EQ(tabs(3), (std::vector<ecs::Entity>{first, last, first}));
  f.keys({sp::KeyCode::ArrowRight});
  EXPECT_EQ(f.focused(), last);  // the hidden rows between are passed over

  // A shown node inside the hidden panel is reachable on its own.
  f.world().get_mut<sp::Visibility>(inner)->kind = sp::VisibilityKind::Visible;
  // Focus is put back on the first button, so the sequence starts at a known place: both rows now
  // come before the last button.
  f.focus(first, sp::focus_cause::NAVIGATION);
  EXPECT_EQ(tabs(3), (std::vector<ecs::Entity>{row_a, row_b, last}));

  f.world().get_mut<sp::Visibility>(inner)->kind = sp::VisibilityKind::Inherited;
  // With inner and panel both on Inherited, nothing above the rows hides them any more. The arrow
  // then stops at the row at x = 100 instead of going on to x = 300.
  f.world().get_mut<sp::Visibility>(panel)->kind = sp::VisibilityKind::Inherited;
  f.focus(first, sp::focus_cause::NAVIGATION);
  f.keys({sp::KeyCode::ArrowRight});
  EXPECT_EQ(f.focused(), row_a);
  EXPECT_EQ(tabs(2), (std::vector<ecs::Entity>{row_b, last}));
}

TEST(RestoreCommandFocus, Table) {
  // The order must match the targets array below, because the value is used as its index. None
  // comes last and has no entry there.
  enum class Focus { Outside, Scope, Child, Grandchild, None };
  struct Case {
    const char* name;
    Focus focus;
    bool restore_present;
    bool restore_despawned;
    bool scope_despawned;
    bool scope_without_component;
    const char* expected;  // "button", "outside", "scope", "child", "grandchild" or "none"
  };
  const Case cases[] = {
      {"focus outside the scope stays", Focus::Outside, true, false, false, false, "outside"},
      {"focus on the scope itself returns", Focus::Scope, true, false, false, false, "button"},
      {"focus on a child returns", Focus::Child, true, false, false, false, "button"},
      {"focus on a grandchild returns", Focus::Grandchild, true, false, false, false, "button"},
      {"no remembered entity clears", Focus::Child, false, false, false, false, "none"},
      {"a despawned remembered entity clears", Focus::Child, true, true, false, false, "none"},
      {"a despawned scope changes nothing", Focus::Child, true, false, true, false, "child"},
      {"an entity without a scope changes nothing", Focus::Child, true, false, false, true, "child"},
      {"nothing focused stays so", Focus::None, true, false, false, false, "none"},
  };
  for (const Case& c : cases) {
    FocusWorld f;
    ecs::World& w = f.world();
    const ecs::Entity button = f.button(0, 0);
    const ecs::Entity outside = f.button(0, 50);
    const ecs::Entity scope = w.spawn();
    const ecs::Entity child = f.button(0, 100, scope);
    const ecs::Entity grandchild = f.button(0, 150, child);
    if (!c.scope_without_component) {
      w.insert(scope, FocusScope{c.restore_present ? std::optional(button) : std::nullopt, false});
    }
    const ecs::Entity targets[] = {outside, scope, child, grandchild};
    // Sets the resource directly, without an update, so the command meets exactly this focus. The
    // test for None keeps the index within the four targets.
    if (c.focus != Focus::None) w.resource_mut<sp::InputFocus>()->set(targets[static_cast<int>(c.focus)], 0);
    if (c.restore_despawned) w.despawn(button);
    if (c.scope_despawned) {
      // The child is detached first so that it outlives the scope; the case expects focus to still
      // be on it afterwards.
      w.remove<ecs::ChildOf>(child);
      w.despawn(scope);
    }
    w.flush();
    // Applied straight to the world and read back without an update, so the command itself has to
    // move or clear the focus.
    RestoreCommandFocus{scope}.apply(w);
    const std::optional<ecs::Entity> now = f.focused();
    // An empty optional equals none of the entities, so "none" remains when focus was cleared.
    std::string got = "none";
    if (now == button) got = "button";
    if (now == outside) got = "outside";
    if (now == scope) got = "scope";
    if (now == child) got = "child";
    if (now == grandchild) got = "grandchild";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Two builds of one panel: [a, b] under a tab-less row, and their rebuild
// [a2, b2] (plus a third stop unless the rebuild is shorter).
TEST(CarryFocus, MovesToTheSameStopOfTheRebuild) {
  struct Case {
    const char* name;
    int focus;  // 0 a, 1 b, 2 outside
    std::uint8_t cause;
    bool ring_before;
    bool shorter;  // the rebuild holds only one stop
    const char* expected;
    bool ring_after;
  };
  const Case cases[] = {
      {"keyboard focus moves, ring shown", 1, sp::focus_cause::NAVIGATION, true, false, "b2", true},
      {"a pointer's focus moves, ring hidden", 0, sp::focus_cause::PRESS, false, false, "a2", false},
      {"a programmatic focus keeps its ring hidden", 1, sp::focus_cause::NAVIGATION, false, false, "b2", false},
      {"focus outside stays", 2, sp::focus_cause::NAVIGATION, true, false, "outside", true},
      {"no such stop in the rebuild: unchanged", 1, sp::focus_cause::NAVIGATION, true, true, "b", true},
  };
  for (const Case& c : cases) {
    FocusWorld f;
    ecs::World& w = f.world();
    const ecs::Entity outside = f.button(0, 0);
    // Returns the panel at index 0 and its stops from index 1 on. The row between them has no tab
    // index and is not returned, so stops must be found below the direct children.
    const auto build = [&](int stops) {
      const ecs::Entity panel = w.spawn();
      const ecs::Entity row = w.spawn(ecs::ChildOf(panel));
      std::vector<ecs::Entity> out{panel};
      for (int i = 0; i < stops; ++i) out.push_back(f.button(10.0F * i, 50, row));
      return out;
    };
    const std::vector<ecs::Entity> old_build = build(2);
    // Stops are matched by position: b is the second stop, so focus goes to index 2 of the
    // rebuild. A rebuild with one stop has no such place, and focus stays on b in the old panel.
    const std::vector<ecs::Entity> new_build = build(c.shorter ? 1 : 3);
    const ecs::Entity focus_on[] = {old_build[1], old_build[2], outside};
    // Only the programmatic case comes here: the marker makes a navigation focus start without a
    // ring, a state that the cause alone does not tell apart from keyboard focus.
    if (!c.ring_before && c.cause == sp::focus_cause::NAVIGATION) w.insert(focus_on[c.focus], ProgrammaticFocus{});
    f.focus(focus_on[c.focus], c.cause);
    // Makes sure that the starting state was reached; the ring check at the end would mean little
    // without it.
    ASSERT_EQ(f.ring(), c.ring_before) << c.name;
    CarryFocus{old_build[0], new_build[0]}.apply(w);
    f.update();
    const std::map<std::string, ecs::Entity> named = {
        {"a2", new_build[1]}, {"b2", new_build.size() > 2 ? new_build[2] : outside}, {"outside", outside},
        {"b", old_build[2]}};
    EXPECT_EQ(f.focused(), named.at(c.expected)) << c.name;
    // The cause must survive the move, as it tells pointer focus from navigation after the rebuild
    // too.
    EXPECT_EQ(f.world().resource<sp::InputFocus>().cause, c.cause) << c.name;
    EXPECT_EQ(f.ring(), c.ring_after) << c.name;
  }
}

TEST(FocusSuppression, SpawnedIntoASuppressedPageLosesItsTabIndex) {
  FocusWorld f;
  ecs::World& w = f.world();
  const ecs::Entity page = w.spawn();
  const ecs::Entity first = f.button(0, 0, page);
  // Acts at once, without an update: the tab index is taken off and its value parked in
  // SuppressedTabIndex, from which it can be restored.
  set_subtree_focusable(w, page, false);
  EXPECT_FALSE(w.get<sp::TabIndex>(first));
  EXPECT_EQ(w.get<SuppressedTabIndex>(first)->index, 0);
  // A button added later is taken out by the next post-update.
  const ecs::Entity later = w.spawn(sp::TabIndex{3}, ecs::ChildOf(page));
  w.flush();
  f.update();
  EXPECT_FALSE(w.get<sp::TabIndex>(later));
  EXPECT_EQ(w.get<SuppressedTabIndex>(later)->index, 3);
  // Moved in from outside: the same.
  const ecs::Entity moved = f.button(0, 0);
  f.update();
  // The new parent is itself a suppressed entity one level below the page, so the page has to be
  // found further up than the direct parent. The update before the move lets the button settle as
  // a normal stop first.
  w.insert(moved, ecs::ChildOf(later));
  w.flush();
  f.update();
  EXPECT_FALSE(w.get<sp::TabIndex>(moved));
  // Outside the page nothing is touched.
  const ecs::Entity free = f.button(0, 0);
  f.update();
  EXPECT_TRUE(w.get<sp::TabIndex>(free));
}

TEST(FocusSuppression, RestoringKeepsNestedSuppressedPanels) {
  FocusWorld f;
  ecs::World& w = f.world();
  const ecs::Entity page = w.spawn();
  const ecs::Entity a = f.button(0, 0, page);
  const ecs::Entity panel = w.spawn(ecs::ChildOf(page));
  w.flush();
  // The index differs from the 0 used by the other button, so the last checks can tell that the
  // parked value survived both suppressions and the restore.
  const ecs::Entity b = w.spawn(sp::TabIndex{7}, ecs::ChildOf(panel));
  w.flush();
  set_subtree_focusable(w, panel, false);
  set_subtree_focusable(w, page, false);
  f.update();
  // Restoring the page stops at the panel, which carries its own FocusSuppressed marker: a gets
  // its 0 back, while b keeps its 7 parked until the panel itself is restored.
  set_subtree_focusable(w, page, true);
  f.update();
  EXPECT_EQ(w.get<sp::TabIndex>(a)->index, 0);
  EXPECT_FALSE(w.get<SuppressedTabIndex>(a));
  EXPECT_FALSE(w.get<sp::TabIndex>(b));
  EXPECT_EQ(w.get<SuppressedTabIndex>(b)->index, 7);
  EXPECT_FALSE(w.get<FocusSuppressed>(page));
  EXPECT_TRUE(w.get<FocusSuppressed>(panel));
}

// When several plugins are missing, only the first in the order input, input focus, navigation is
// named: the second case lacks two and reports just the input-focus plugin.
TEST(FocusPlugin, FinishNamesTheMissingPluginInOrder) {
  struct Case {
    bool input, focus, nav;
    const char* message;
  };
  const Case cases[] = {
      {false, true, true,
       "FocusPlugin requires the engine's input plugin: use the default plugin group or add "
       "ecs::std_plugins::InputPlugin explicitly"},
      {true, false, false,
       "FocusPlugin requires the engine's input-focus plugin: use the default plugin group or add "
       "ecs::std_plugins::InputFocusPlugin explicitly"},
      {true, true, false, "FocusPlugin requires ecs::std_plugins::DirectionalNavigationPlugin"},
  };
  for (const Case& c : cases) {
    ecs::App app;
    if (c.input) app.add_plugins(sp::InputPlugin{});
    if (c.focus) app.add_plugins(sp::InputFocusPlugin{});
    if (c.nav) app.add_plugins(sp::DirectionalNavigationPlugin{});
    app.add_plugins(plugin::core::CorePlugin{}).add_plugins(FocusPlugin{});
    QUON_EXPECT_PANIC(app.finish(), c.message);
  }
}

}  // namespace
}  // namespace vorla_framework::focus
