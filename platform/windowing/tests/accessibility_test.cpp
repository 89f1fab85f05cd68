/*
 * Takes the in-memory accessibility adapter through one life: an update while inactive,
 * activation, a merged update, an action request and deactivation. The handlers and the build
 * function only count or record in locals, so the checks can tell whether a callback ran and not
 * just what the tree holds.
 */
#include "windowing/accessibility.hpp"

#include <gtest/gtest.h>

namespace windowing {
namespace {

AccessNode labelled(AccessRole role, std::string label, std::vector<uint64_t> children = {}) {
  AccessNode n;
  n.role = role;
  n.label = std::move(label);
  n.children = std::move(children);
  return n;
}

TEST(InMemoryAccessibilityAdapter, BuildsNothingUntilActivatedAndMergesUpdates) {
  int activations = 0, deactivations = 0, builds = 0;
  std::vector<AccessActionRequest> actions;
  InMemoryAccessibilityAdapter adapter({[&] {
                                          ++activations;
                                          AccessTreeUpdate u;
                                          u.nodes = {{1, labelled(AccessRole::Window, "Quon")}};
                                          u.tree = AccessTreeDescription{1, "quon-ecs", "1.0"};
                                          u.focus = 1;
                                          return u;
                                        },
                                        [&](AccessActionRequest r) { actions.push_back(r); },
                                        [&] { ++deactivations; }});
  auto build = [&] {
    ++builds;
    // Leaves `tree` unset on purpose: the root check further down shows that an update without one
    // keeps the earlier description.
    AccessTreeUpdate u;
    u.nodes = {{1, labelled(AccessRole::Window, "Quon", {2})}, {2, labelled(AccessRole::Button, "Join")}};
    u.focus = 2;
    return u;
  };
  // An inactive adapter must not even call the builder, so that an app without a screen reader
  // pays nothing for its tree.
  adapter.update_if_active(build);
  EXPECT_EQ(builds, 0);
  EXPECT_FALSE(adapter.is_active());

  adapter.activate();
  adapter.update_if_active(build);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(builds, 1);
  // Node 1 came without children at activation; the update's copy replaces it and node 2 is added.
  EXPECT_EQ(adapter.node(1)->children, std::vector<uint64_t>{2});
  EXPECT_EQ(adapter.node(2)->label, "Join");
  EXPECT_EQ(adapter.tree()->root, 1u);  // kept from the initial tree
  EXPECT_EQ(adapter.focus(), 2u);
  EXPECT_EQ(adapter.updates().size(), 2u);

  adapter.request_action({AccessAction::Click, 2, std::nullopt, std::nullopt});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].target, 2u);

  adapter.deactivate();
  // Inactive again, so the builder is skipped and the count stays at 1.
  adapter.update_if_active(build);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(deactivations, 1);
}

}  // namespace
}  // namespace windowing
