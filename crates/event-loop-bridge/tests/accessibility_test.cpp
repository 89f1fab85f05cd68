#include "event_loop_bridge/accessibility.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ecs/app/app.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "ecs/std_plugins/window.hpp"
#include "windowing/fake.hpp"

namespace event_loop_bridge::accessibility {
namespace {

namespace sp = ecs::std_plugins;

// An app with the engine's window, focus and accessibility plugins and the
// bridge's accessibility plugin; windows are fake ones whose adapters the
// test drives as the accessibility service would.
struct A11yApp {
  ecs::App app;
  windowing::FakeEventLoop loop;
  std::vector<std::shared_ptr<windowing::Window>> windows;

  A11yApp() {
    sp::WindowPlugin wp;
    wp.primary_window.reset();
    wp.exit_condition = sp::ExitCondition::DontExit;
    app.add_plugins(sp::InputPlugin{});
    app.add_plugins(std::move(wp));
    app.add_plugins(sp::InputFocusPlugin{});
    app.add_plugins(sp::AccessibilityPlugin{});
    app.add_plugins(BridgeAccessibilityPlugin{});
    app.finish();
    app.cleanup();
  }
  ~A11yApp() { app.world().non_send<BridgeAccessibilityAdapters>() = {}; }

  ecs::World& world() { return app.world(); }

  // A primary window entity with its platform window and adapter.
  ecs::Entity open_window(std::string title, bool focused) {
    sp::Window w;
    w.title = title;
    w.focused = focused;
    const ecs::Entity e = world().spawn(std::move(w), sp::PrimaryWindow{});
    windows.push_back(loop.create_window({}).value());
    prepare_window_accessibility(loop, *windows.back(), e, title, world().resource<sp::AccessibilityRequested>(),
                                 world().non_send<BridgeAccessibilityAdapters>(),
                                 world().resource<BridgeActionRequestHandlers>());
    return e;
  }
  windowing::InMemoryAccessibilityAdapter& adapter(size_t i = 0) {
    return *loop.accessibility_adapter(windows.at(i)->id());
  }
  // The action-request messages written since the last call.
  std::vector<sp::ActionRequest> action_requests() {
    std::vector<sp::ActionRequest> out;
    world().resource<ecs::Messages<sp::ActionRequest>>().read_from(cursor,
                                                                    [&](const sp::ActionRequest& r) { out.push_back(r); });
    return out;
  }
  uint64_t cursor = 0;
};

sp::AccessibilityNode labelled(std::string label) {
  sp::AccessibilityNode n;
  n.role = sp::Role::Button;
  n.label = std::move(label);
  return n;
}

TEST(Accessibility, NothingIsBuiltBeforeTheServiceAsks) {
  A11yApp a;
  a.open_window("Quon", true);
  a.world().spawn(labelled("Join"));
  a.app.update();
  EXPECT_TRUE(a.adapter().updates().empty());
  EXPECT_FALSE(a.world().resource<sp::AccessibilityRequested>().get());
}

TEST(Accessibility, ActivationAnswersTheWindowNodeAndSetsTheFlag) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon Call", false);
  a.adapter().activate();
  EXPECT_TRUE(a.world().resource<sp::AccessibilityRequested>().get());
  const auto tree = a.adapter().tree();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root, window.bits());
  EXPECT_EQ(tree->toolkit_name, TOOLKIT_NAME);
  const auto root = a.adapter().node(window.bits());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->role, sp::Role::Window);
  EXPECT_EQ(root->label, "Quon Call");
  EXPECT_EQ(a.adapter().focus(), window.bits());
}

TEST(Accessibility, TreeUpdatesFollowParentsFocusAndWindowFocus) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", false);
  a.adapter().activate();

  const ecs::Entity panel = a.world().spawn(labelled("panel"));
  const ecs::Entity button = a.world().spawn(labelled("Join"), ecs::ChildOf(panel));
  a.app.update();

  auto updates = a.adapter().updates();
  ASSERT_EQ(updates.size(), 2u);
  const windowing::AccessTreeUpdate& u = updates.back();
  ASSERT_EQ(u.nodes.size(), 3u);
  EXPECT_EQ(u.nodes[0].first, window.bits());  // the window node first
  EXPECT_EQ(u.nodes[0].second.children, std::vector<uint64_t>{panel.bits()});
  EXPECT_FALSE(u.nodes[0].second.label);  // unfocused: no label
  EXPECT_EQ(a.adapter().node(panel.bits())->children, std::vector<uint64_t>{button.bits()});
  EXPECT_EQ(a.adapter().node(button.bits())->label, "Join");
  EXPECT_EQ(u.focus, window.bits());

  // Focused window: its title labels the node; focus on the button.
  a.world().get_mut<sp::Window>(window)->focused = true;
  a.world().resource<sp::InputFocus>().set(button, sp::focus_cause::PRESS);
  a.app.update();
  EXPECT_EQ(a.adapter().node(window.bits())->label, "Quon");
  EXPECT_EQ(a.adapter().focus(), button.bits());
}

// Bounds: a node's as its entity carries them, none without; the window's
// its client area from its own corner.
TEST(Accessibility, NodesCarryTheirBoundsAndTheWindowItsSize) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", true);
  a.world().get_mut<sp::Window>(window)->resolution.physical_width = 1024;
  a.world().get_mut<sp::Window>(window)->resolution.physical_height = 640;
  a.adapter().activate();
  const ecs::Entity placed = a.world().spawn(labelled("placed"), AccessibilityBounds{10.5F, 20, 30, 40});
  const ecs::Entity loose = a.world().spawn(labelled("loose"));
  a.app.update();
  EXPECT_EQ(a.adapter().node(window.bits())->bounds, (windowing::AccessRect{0, 0, 1024, 640}));
  EXPECT_EQ(a.adapter().node(placed.bits())->bounds, (windowing::AccessRect{10.5, 20, 30, 40}));
  EXPECT_FALSE(a.adapter().node(loose.bits())->bounds);

  a.world().get_mut<AccessibilityBounds>(placed)->y = 25;
  a.app.update();
  EXPECT_EQ(a.adapter().node(placed.bits())->bounds, (windowing::AccessRect{10.5, 25, 30, 40}));
}

// Nodes under parents without nodes of their own reach the window in the
// entity tree's order, whatever tables the query finds them in: a widget
// that gains a component (a tooltip, say) keeps its place.
struct Extra {};
TEST(Accessibility, TheWindowsChildrenFollowTheEntityTreeNotTheTables) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", true);
  a.adapter().activate();
  const ecs::Entity screen = a.world().spawn();
  const ecs::Entity top = a.world().spawn(ecs::ChildOf(screen));
  const ecs::Entity bar = a.world().spawn(ecs::ChildOf(screen));
  const ecs::Entity code = a.world().spawn(labelled("code"), ecs::ChildOf(top));
  const ecs::Entity copy = a.world().spawn(labelled("Copy"), ecs::ChildOf(top));
  const ecs::Entity menu = a.world().spawn(labelled("Menu"), ecs::ChildOf(bar));
  const ecs::Entity leave = a.world().spawn(labelled("Leave"), ecs::ChildOf(bar));
  const std::vector<uint64_t> reading{code.bits(), copy.bits(), menu.bits(), leave.bits()};
  a.app.update();
  EXPECT_EQ(a.adapter().node(window.bits())->children, reading);
  // Another table for the later ones, then for the first.
  a.world().insert(menu, Extra{});
  a.world().insert(leave, Extra{});
  a.world().get_mut<sp::AccessibilityNode>(copy)->label = "Copy code";
  a.app.update();
  EXPECT_EQ(a.adapter().node(window.bits())->children, reading);
  a.world().insert(code, Extra{});
  a.world().get_mut<sp::AccessibilityNode>(copy)->label = "Copy";
  a.app.update();
  EXPECT_EQ(a.adapter().node(window.bits())->children, reading);
}

// A hidden subtree (a closed menu) publishes nothing of what it holds, not
// even rows whose parents carry no node, but for an entity shown even under
// a hidden parent; focus left there names the window. Showing, then hiding,
// an ancestor that carries no node itself republishes, then drops, the
// rows, with nothing else changed.
TEST(Accessibility, AHiddenSubtreeIsLeftOutAndComesBackWhenAnAncestorIsShown) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", true);
  a.adapter().activate();
  const ecs::Entity bar = a.world().spawn(labelled("Layout"));
  const ecs::Entity overlay = a.world().spawn(sp::Visibility::hidden());
  const ecs::Entity panel = a.world().spawn(ecs::ChildOf(overlay));
  const ecs::Entity column = a.world().spawn(ecs::ChildOf(panel));
  const ecs::Entity row = a.world().spawn(labelled("Grid"), ecs::ChildOf(column));
  const ecs::Entity shown_anyway = a.world().spawn(labelled("Pinned"), sp::Visibility::visible(), ecs::ChildOf(panel));
  a.world().resource<sp::InputFocus>().set(row, sp::focus_cause::NAVIGATION);
  a.app.update();
  EXPECT_FALSE(a.adapter().node(row.bits()));
  EXPECT_EQ(a.adapter().node(window.bits())->children, (std::vector<uint64_t>{bar.bits(), shown_anyway.bits()}));
  EXPECT_EQ(a.adapter().focus(), window.bits()) << "focus on a hidden row names no missing node";

  for (const bool show : {true, false, true}) {
    a.world().get_mut<sp::Visibility>(overlay)->kind = show ? sp::VisibilityKind::Inherited : sp::VisibilityKind::Hidden;
    a.app.update();
    if (show) {
      ASSERT_TRUE(a.adapter().node(row.bits()));
      EXPECT_EQ(a.adapter().node(row.bits())->label, "Grid");
      EXPECT_EQ(a.adapter().node(window.bits())->children,
                (std::vector<uint64_t>{bar.bits(), row.bits(), shown_anyway.bits()}));
      EXPECT_EQ(a.adapter().focus(), row.bits());
    } else {
      // Unreachable from the window: the bus drops it.
      EXPECT_EQ(a.adapter().node(window.bits())->children, (std::vector<uint64_t>{bar.bits(), shown_anyway.bits()}));
      EXPECT_EQ(a.adapter().focus(), window.bits());
    }
  }
}

// Focus on a node marked hidden names the window, not an object the
// update leaves out.
TEST(Accessibility, BuildTreeUpdateNamesTheWindowForFocusOnAHiddenNode) {
  const ecs::Entity window{1, 0}, a{2, 0};
  sp::AccessibilityNode na = labelled("a");
  na.hidden = true;
  const std::vector<NodeEntry> nodes{{a, &na, nullptr, false}};
  const auto u = build_tree_update(window, "T", true, nodes, [](ecs::Entity) { return true; }, a);
  EXPECT_EQ(u.focus, window.bits());
}

TEST(Accessibility, FocusOnAnEntityWithoutNodeHoldsTheUpdateBack) {
  A11yApp a;
  a.open_window("Quon", true);
  a.adapter().activate();
  a.world().spawn(labelled("Join"));
  const ecs::Entity plain = a.world().spawn_empty();
  a.world().resource<sp::InputFocus>().set(plain, sp::focus_cause::PRESS);
  a.app.update();
  EXPECT_EQ(a.adapter().updates().size(), 1u);  // only the initial tree
}

// A screen replaced while one of its nodes holds the focus: the focused
// entity is gone, and the tree shows the new screen, focused on the window.
TEST(Accessibility, FocusOnADespawnedEntityLetsTheNextScreenThrough) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", true);
  a.adapter().activate();
  const ecs::Entity old_screen = a.world().spawn(labelled("connect screen"));
  const ecs::Entity button = a.world().spawn(labelled("CONNECT"), ecs::ChildOf(old_screen));
  a.world().resource<sp::InputFocus>().set(button, sp::focus_cause::NAVIGATION);
  a.app.update();
  ASSERT_EQ(a.adapter().focus(), button.bits());

  a.world().despawn(button);
  a.world().despawn(old_screen);
  const ecs::Entity next = a.world().spawn(labelled("Create call"));
  const size_t sent = a.adapter().updates().size();
  a.app.update();
  const auto updates = a.adapter().updates();
  ASSERT_EQ(updates.size(), sent + 1) << "the gone focus held the new screen back";
  // The window's only child is the new screen (the service drops what is
  // no longer reachable from the window).
  ASSERT_EQ(updates.back().nodes.size(), 2u);
  EXPECT_EQ(updates.back().nodes[0].second.children, std::vector<uint64_t>{next.bits()});
  EXPECT_EQ(updates.back().focus, window.bits());
}

TEST(Accessibility, ActionsArriveInOrderAndDieWithTheirWindow) {
  A11yApp a;
  const ecs::Entity window = a.open_window("Quon", true);
  const ecs::Entity target = a.world().spawn(labelled("Join"));
  uint64_t redraw_cursor = 0;
  auto redraws = [&] {
    size_t n = 0;
    a.world().resource<ecs::Messages<sp::RequestRedraw>>().read_from(redraw_cursor, [&](const sp::RequestRedraw&) { ++n; });
    return n;
  };
  // The service calls from its own thread.
  std::jthread service([&] {
    a.adapter().request_action({sp::Action::Click, target.bits(), std::nullopt, std::nullopt});
    a.adapter().request_action({sp::Action::SetValue, target.bits(), "x", 2.0});
  });
  service.join();
  a.app.update();
  const auto requests = a.action_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].action, sp::Action::Click);
  EXPECT_EQ(requests[1].action, sp::Action::SetValue);
  EXPECT_EQ(requests[1].target, target);
  EXPECT_EQ(requests[1].text_value, "x");
  // A reader earlier in PreUpdate sees them in the next update, which the
  // poll asks for.
  EXPECT_EQ(redraws(), 1u);
  a.app.update();
  EXPECT_EQ(redraws(), 0u) << "an empty poll asks for nothing";

  // Closed: the queue goes before this update's poll, so a late request is lost.
  a.adapter().request_action({sp::Action::Focus, target.bits(), std::nullopt, std::nullopt});
  a.world().resource<ecs::Messages<sp::WindowClosed>>().write(sp::WindowClosed{window});
  a.app.update();
  EXPECT_TRUE(a.action_requests().empty());
  EXPECT_EQ(a.world().non_send<BridgeAccessibilityAdapters>().size(), 0u);
  EXPECT_TRUE(a.world().resource<BridgeActionRequestHandlers>().queues.empty());
}

TEST(Accessibility, BuildTreeUpdateListsOnlyNodeChildren) {
  const ecs::Entity window{1, 0}, a{2, 0}, b{3, 0}, c{4, 0};
  const sp::AccessibilityNode na = labelled("a"), nb = labelled("b");
  const std::vector<ecs::Entity> a_children{b, c};  // c has no node
  const std::vector<NodeEntry> nodes{{a, &na, &a_children, false}, {b, &nb, nullptr, true}};
  const auto u = build_tree_update(window, "T", true, nodes, [&](ecs::Entity e) { return e == a || e == b; }, b);
  ASSERT_EQ(u.nodes.size(), 3u);
  EXPECT_EQ(u.nodes[0].second.label, "T");
  EXPECT_EQ(u.nodes[0].second.children, std::vector<uint64_t>{a.bits()});
  EXPECT_EQ(u.nodes[1].second.children, std::vector<uint64_t>{b.bits()});
  EXPECT_EQ(u.focus, b.bits());
  EXPECT_FALSE(u.tree);
}

TEST(Accessibility, BuildTreeUpdateDropsHiddenNodesAndLiftsTheirChildren) {
  // a (hidden root) -> b (hidden) -> c; a -> d. c and d take a's place.
  const ecs::Entity window{1, 0}, a{2, 0}, b{3, 0}, c{4, 0}, d{5, 0};
  sp::AccessibilityNode na = labelled("a"), nb = labelled("b");
  const sp::AccessibilityNode nc = labelled("c"), nd = labelled("d");
  na.hidden = nb.hidden = true;
  nb.actions = {sp::Action::Click, sp::Action::Expand, sp::Action::CustomAction};
  nb.custom_actions = std::vector<sp::CustomAction>{{7, "Delete"}};
  const std::vector<ecs::Entity> a_children{b, d}, b_children{c};
  const std::vector<NodeEntry> nodes{
      {a, &na, &a_children, false}, {b, &nb, &b_children, true}, {c, &nc, nullptr, true}, {d, &nd, nullptr, true}};
  const auto u = build_tree_update(window, "T", true, nodes, [](ecs::Entity) { return true; }, std::nullopt);
  ASSERT_EQ(u.nodes.size(), 3u);
  EXPECT_EQ(u.nodes[0].second.children, (std::vector<uint64_t>{c.bits(), d.bits()}));
  EXPECT_EQ(u.nodes[1].first, c.bits());
  EXPECT_EQ(u.nodes[2].first, d.bits());

  const windowing::AccessNode published = to_access_node(nb);
  EXPECT_EQ(published.actions, std::vector<sp::Action>{sp::Action::Expand}) << "click is always offered first";
  EXPECT_EQ(published.custom_actions, (std::vector<sp::CustomAction>{{7, "Delete"}}));
}

}  // namespace
}  // namespace event_loop_bridge::accessibility
