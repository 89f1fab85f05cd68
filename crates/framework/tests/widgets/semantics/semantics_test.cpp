/*
 * Checks how the semantics markers reshape a tree of accessibility nodes and how requested actions
 * come back as events. Each test spawns nodes, attaches merge, exclude, block, override or action
 * components, steps the world and reads the nodes again. Nodes hidden by the plugin carry a marker
 * that sets them apart from nodes hidden by others, and several checks rest on that difference.
 * Others make sure that a settled tree is not written again, since a needless write would count as
 * a change.
 */
#include "vorla_framework/widgets/semantics/semantics.hpp"

#include <gtest/gtest.h>

#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::semantics {
namespace {

using vorla_framework::testing::WidgetWorld;

// Collects the events in the order they fired, so tests can check both count and order.
struct Invoked {
  std::vector<SemanticActionInvoked> events;
};
void note_invoked(ecs::On<SemanticActionInvoked> e, ecs::ResMut<Invoked> log) { log->events.push_back(e.event()); }

struct SemanticsWorld : WidgetWorld {
  // The log is created before the observer that writes to it can run, and the plugin is in place
  // before the world starts.
  SemanticsWorld() {
    app.add_plugins(SemanticsPlugin{});
    app.init_resource<Invoked>();
    app.add_observer<&note_invoked>();
    start();
  }
  std::vector<SemanticActionInvoked>& invoked() { return world().resource_mut<Invoked>()->events; }
  // With no parent the node is a tree root. An absent label and an empty one are different inputs,
  // and tests use both.
  ecs::Entity node(std::optional<ecs::Entity> parent, std::optional<std::string> label = std::nullopt,
                   std::optional<std::string> value = std::nullopt) {
    sp::AccessibilityNode n;
    n.role = sp::Role::Label;
    n.label = std::move(label);
    n.value = std::move(value);
    ecs::Entity e = world().spawn(std::move(n));
    if (parent) world().insert(e, ecs::ChildOf(*parent));
    return e;
  }
  const sp::AccessibilityNode& at(ecs::Entity e) { return *world().get<sp::AccessibilityNode>(e); }
  // Only queues the request; it is dispatched during the next step.
  void request(sp::ActionRequest r) { world().resource_mut<ecs::Messages<sp::ActionRequest>>()->write(std::move(r)); }
};

TEST(Semantics, MergeRootReadsItsDescendantsAndHidesThem) {
  SemanticsWorld g;
  const ecs::Entity root = g.node(std::nullopt, "root");
  const ecs::Entity child = g.node(root, "child-label");
  const ecs::Entity grandchild = g.node(child, std::nullopt, "grandchild-value");
  const ecs::Entity empty = g.node(root, "");  // neither label nor value: nothing
  g.world().insert(root, MergeSemantics{});
  g.step(16);
  // The descendants' texts are joined with a space, parents before their children. The root's own
  // "root" is replaced, and the empty child adds no extra space.
  EXPECT_EQ(g.at(root).label, "child-label grandchild-value");
  EXPECT_FALSE(g.at(root).hidden);
  EXPECT_TRUE(g.at(child).hidden);
  EXPECT_TRUE(g.at(grandchild).hidden);
  EXPECT_TRUE(g.at(empty).hidden);

  // A stable tree writes nothing.
  g.world().clear_trackers();
  g.step(16);
  for (ecs::Entity e : {root, child, grandchild}) {
    EXPECT_FALSE(g.world().get_ref<sp::AccessibilityNode>(e).is_changed());
  }
}

// A stable merge compares its texts with the held label instead of
// rebuilding it, and skips the hidden flag of marked nodes nothing wrote:
// every later edit must still show.
TEST(Semantics, MergeFollowsEditsAfterItSettled) {
  SemanticsWorld g;
  const ecs::Entity root = g.node(std::nullopt, "root");
  const ecs::Entity a = g.node(root, "alpha");
  const ecs::Entity b = g.node(a, std::nullopt, "beta");
  g.world().insert(root, MergeSemantics{});
  g.step(16);
  // The second step runs with nothing edited, so the edits below start from a settled merge.
  g.step(16);
  ASSERT_EQ(g.at(root).label, "alpha beta");
  ASSERT_TRUE(g.world().has<SemanticsHidden>(b));

  // The rows depend on their order: the label held when a row starts is the one wanted by the row
  // before. The first row starts from "alpha beta".
  struct Edit {
    const char* a_label;
    const char* b_value;
    const char* want;
  } edits[] = {
      {"alpha", "bet", "alpha bet"},         // a prefix of the held label
      {"alpha", "betamax", "alpha betamax"},  // the held label is a prefix
      {"alphx", "betamax", "alphx betamax"},  // differs in the first text
      {"", "betamax", "betamax"},             // one text fewer
  };
  for (const Edit& e : edits) {
    g.world().get_mut<sp::AccessibilityNode>(a)->label = e.a_label;
    g.world().get_mut<sp::AccessibilityNode>(b)->value = e.b_value;
    g.step(16);
    EXPECT_EQ(g.at(root).label, e.want);
  }

  // Something else shows a marked node, or replaces it: hidden again.
  g.world().get_mut<sp::AccessibilityNode>(b)->hidden = false;
  g.step(16);
  EXPECT_TRUE(g.at(b).hidden);
  // A whole new component starts with its own hidden flag and no label. The last edit left the
  // other text empty, so the root must read just "gamma".
  sp::AccessibilityNode fresh;
  fresh.value = "gamma";
  g.world().insert(b, std::move(fresh));
  g.step(16);
  EXPECT_TRUE(g.at(b).hidden);
  EXPECT_EQ(g.at(root).label, "gamma");
}

TEST(Semantics, MergeTextRules) {
  SemanticsWorld g;
  const ecs::Entity quiet = g.node(std::nullopt, "own");
  // The only descendant has an empty label, so the merge finds no text at all.
  g.node(quiet, "");
  g.world().insert(quiet, MergeSemantics{});

  const ecs::Entity root = g.node(std::nullopt, "own");
  const ecs::Entity a = g.node(root, "a");
  const ecs::Entity excluded = g.node(root, "excluded");
  const ecs::Entity blocked = g.node(root, "blocked");
  const ecs::Entity blocker = g.node(root, "blocker");
  const ecs::Entity nested = g.node(root, "nested");
  const ecs::Entity overridden = g.node(root, "hidden-by-override");
  (void)a;
  (void)blocked;
  // Each child gets one rule, so a text missing from the joined label points to the rule that
  // dropped it.
  g.world().insert(excluded, ExcludeSemantics{});
  g.world().insert(blocker, BlockSemantics{});
  g.world().insert(nested, MergeSemantics{});
  g.world().insert(overridden, SemanticsOverride{.hidden = true});
  g.world().insert(root, MergeSemantics{}, SemanticsOverride{.label = "override wins"});
  g.step(16);
  EXPECT_EQ(g.at(quiet).label, "own") << "no texts: the root keeps its label";
  EXPECT_EQ(g.at(root).label, "override wins") << "overrides apply after merging";
  // Without the override the merged text must show. Had the override been merged over for good,
  // the root would still read "override wins".
  g.world().remove<SemanticsOverride>(root);
  g.step(16);
  EXPECT_EQ(g.at(root).label, "a blocked blocker hidden-by-override")
      << "excluded and nested merge roots contribute nothing; blocked and override-hidden still do";
}

TEST(Semantics, BlockHidesEarlierSiblingsAndExcludeComesBack) {
  SemanticsWorld g;
  const ecs::Entity parent = g.node(std::nullopt, "parent");
  const ecs::Entity s1 = g.node(parent, "1");
  const ecs::Entity s1child = g.node(s1, "1a");
  const ecs::Entity s2 = g.node(parent, "2");
  const ecs::Entity s3 = g.node(parent, "3");
  const ecs::Entity s4 = g.node(parent, "4");
  // The third of four siblings blocks: the two before it go, the first with its child, while the
  // blocker and the one after it stay.
  g.world().insert(s3, BlockSemantics{});
  g.step(16);
  EXPECT_TRUE(g.at(s1).hidden);
  EXPECT_TRUE(g.at(s1child).hidden);
  EXPECT_TRUE(g.at(s2).hidden);
  EXPECT_FALSE(g.at(s3).hidden);
  EXPECT_FALSE(g.at(s4).hidden);

  g.world().remove<BlockSemantics>(s3);
  // Both changes land in one step: the second sibling comes back, but the first one's child must
  // stay hidden for a new reason.
  g.world().insert(s1, ExcludeSemantics{});
  g.step(16);
  EXPECT_TRUE(g.at(s1child).hidden);
  EXPECT_FALSE(g.at(s2).hidden);
  g.world().remove<ExcludeSemantics>(s1);
  g.step(16);
  EXPECT_FALSE(g.at(s1).hidden);
  EXPECT_FALSE(g.at(s1child).hidden);
  // The marker must go along with the flag, or a later hidden flag set by someone else could be
  // taken for the plugin's own.
  EXPECT_FALSE(g.world().has<SemanticsHidden>(s1child));

  // A hidden flag set by someone else is never cleared here.
  g.world().get_mut<sp::AccessibilityNode>(s4)->hidden = true;
  g.step(16);
  EXPECT_TRUE(g.at(s4).hidden);
}

TEST(Semantics, ActionsAreAddedNeverRemovedAndOverridesApply) {
  SemanticsWorld g;
  const ecs::Entity e = g.node(std::nullopt, "menu");
  g.world().insert(e, SemanticActions{{}, {{"Delete", 7}, {"Pin", 9}}});
  g.step(16);
  // Nothing but custom actions was declared, so the generic custom action is added on their
  // account.
  EXPECT_EQ(g.at(e).actions, std::vector<sp::Action>{sp::Action::CustomAction});
  ASSERT_TRUE(g.at(e).custom_actions);
  EXPECT_EQ(*g.at(e).custom_actions, (std::vector<sp::CustomAction>{{7, "Delete"}, {9, "Pin"}}));

  // Inserting again replaces the whole component. The action added earlier stays on the node, and
  // Expand goes after it.
  g.world().insert(e, SemanticActions{{sp::Action::Expand}, {}});
  // An override of false is a real value: selected must become false, not stay unset.
  g.world().insert(e, SemanticsOverride{.role = sp::Role::MenuItem, .expanded = true, .selected = false});
  g.step(16);
  EXPECT_EQ(g.at(e).actions, (std::vector<sp::Action>{sp::Action::CustomAction, sp::Action::Expand}));
  EXPECT_EQ(g.at(e).custom_actions, std::vector<sp::CustomAction>{}) << "the new, empty list replaces the old";
  EXPECT_EQ(g.at(e).role, sp::Role::MenuItem);
  EXPECT_EQ(g.at(e).expanded, true);
  EXPECT_EQ(g.at(e).selected, false);

  g.world().clear_trackers();
  // Adding actions and applying overrides must also settle: the same inputs may not touch the node
  // again.
  g.step(16);
  EXPECT_FALSE(g.world().get_ref<sp::AccessibilityNode>(e).is_changed());
}

TEST(Semantics, DispatchesOnlyDeclaredActionsOutsideInertSubtrees) {
  SemanticsWorld g;
  const ecs::Entity e = g.node(std::nullopt, "x");
  g.world().insert(e, SemanticActions{{sp::Action::SetValue}, {{"Delete", 7}}});
  const ecs::Entity inert_parent = g.world().spawn(sp::InputInert{});
  const ecs::Entity inert = g.node(inert_parent, "y");
  // Declares both actions that the rows request, so only the inert parent can be the reason they
  // do not fire.
  g.world().insert(inert, SemanticActions{{sp::Action::Click}, {{"Delete", 7}}});
  const ecs::Entity bare = g.node(std::nullopt, "z");

  struct Row {
    const char* name;
    sp::ActionRequest request;
    bool fires;
  } rows[] = {
      {"custom action with a known id", {sp::Action::CustomAction, e, {}, {}, 7}, true},
      {"custom action with an unknown id", {sp::Action::CustomAction, e, {}, {}, 8}, false},
      {"custom action without data", {sp::Action::CustomAction, e, {}, {}, {}}, false},
      {"declared action with text", {sp::Action::SetValue, e, "hello", {}, {}}, true},
      {"undeclared action", {sp::Action::Click, e, {}, {}, {}}, false},
      {"inert subtree", {sp::Action::Click, inert, {}, {}, {}}, false},
      {"inert subtree, custom", {sp::Action::CustomAction, inert, {}, {}, 7}, false},
      {"target without actions", {sp::Action::Click, bare, {}, {}, {}}, false},
  };
  for (const Row& r : rows) {
    // Emptied for each row, so the count belongs to that row's request alone.
    g.invoked().clear();
    g.request(r.request);
    g.step(16);
    EXPECT_EQ(g.invoked().size(), r.fires ? 1u : 0u) << r.name;
  }
  // Two requests in one step must both arrive, in the order written, each with its own kind of
  // data: an id or a text.
  g.invoked().clear();
  g.request({sp::Action::CustomAction, e, {}, {}, 7});
  g.request({sp::Action::SetValue, e, "hello", {}, {}});
  g.step(16);
  // Stops the test here if the count is wrong, because the lines below index both events.
  ASSERT_EQ(g.invoked().size(), 2u);
  EXPECT_EQ(g.invoked()[0].entity, e);
  EXPECT_EQ(std::get<CustomActionData>(g.invoked()[0].data).id, 7);
  EXPECT_EQ(std::get<std::string>(g.invoked()[1].data), "hello");
}

}  // namespace
}  // namespace vorla_framework::widgets::semantics
