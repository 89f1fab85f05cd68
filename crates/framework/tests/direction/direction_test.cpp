/*
 * Runs the direction plugin in a small entity tree and checks which inline direction reaches each
 * entity and what is then written into its layout components. DirectionWorld builds the tree and
 * settles it with one update; a test changes the application direction or inserts components and
 * calls update() before it reads results. The first group covers propagation down the tree, the
 * second the logical offsets, insets and alignments that are turned into physical ones. Change
 * ticks are compared as well, because an update with unchanged inputs must not mark components as
 * changed.
 */
#include "vorla_framework/direction/direction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::direction {
namespace {

using world::ui_layout::flow::FlowDirection;
constexpr LayoutDirection LTR = LayoutDirection::LeftToRight;
constexpr LayoutDirection RTL = LayoutDirection::RightToLeft;

// root(node) -> a(node) -> a1(node); root -> b(node + flow);
// root -> c(plain entity) -> c1(node); a lone layout root r2.
struct DirectionWorld {
  // Declared before the runner that is built on it, so the runner is destroyed first.
  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  ecs::Entity root, a, a1, b, c, c1, r2;

  DirectionWorld() {
    app.add_plugins(plugin::core::CorePlugin{}).add_plugins(DirectionPlugin{});
    ecs::World& w = app.world();
    root = w.spawn(sp::Node{});
    a = w.spawn(sp::Node{}, ecs::ChildOf(root));
    a1 = w.spawn(sp::Node{}, ecs::ChildOf(a));
    b = w.spawn(sp::Node{}, UiFlow{}, ecs::ChildOf(root));
    c = w.spawn(ecs::ChildOf(root));
    c1 = w.spawn(sp::Node{}, ecs::ChildOf(c));
    r2 = w.spawn(UiFlow{});
    w.flush();
    runner = std::make_unique<ecs::ManualRunner>(app);
    // One update up front, so each test starts with directions already resolved, and later changes
    // are seen as changes and not as part of the first run.
    runner->update();
  }
  ecs::World& world() { return app.world(); }
  void update() { runner->update(); }
  // Replaces the resource only; entities keep their resolved direction until the next update().
  void set_app_direction(LayoutDirection d) { world().insert_resource(Directionality{d}); }

  // "L"/"R" per entity in a fixed order: root a a1 b c1 r2.
  std::string resolved() {
    std::string out;
    for (ecs::Entity e : {root, a, a1, b, c1, r2}) {
      // An entity without a resolved direction shows as '-', so a missing component fails
      // differently from a wrong one. The plain entity c is left out of the string; c1 tells
      // whether inheritance passes through it.
      const ResolvedDirection* d = world().get<ResolvedDirection>(e);
      out += !d ? '-' : (d->value == RTL ? 'R' : 'L');
    }
    return out;
  }
  sp::InlineDirection node_dir(ecs::Entity e) { return world().get<sp::Node>(e)->direction; }
  FlowDirection flow_dir(ecs::Entity e) { return world().get<UiFlow>(e)->layout_direction; }
};

// Each case gets its own world, and exactly one update follows act, so the expected string must be
// reached within a single frame.
TEST(PropagateDirection, Table) {
  struct Case {
    const char* name;
    std::function<void(DirectionWorld&)> act;
    std::string expected;  // root a a1 b c1 r2
  };
  const Case cases[] = {
      {"at start everything is left-to-right", [](DirectionWorld&) {}, "LLLLLL"},
      {"the application turns right-to-left: all in one frame",
       [](DirectionWorld& d) { d.set_app_direction(RTL); }, "RRRRRR"},
      {"an override subtree; its siblings stay",
       [](DirectionWorld& d) { d.world().insert(d.a, DirectionOverride{1}); }, "LRRLLL"},
      {"a nested override flips back; only the lowest bit counts",
       [](DirectionWorld& d) {
         d.world().insert(d.a, DirectionOverride{1});
         // 2 is binary 10, so its lowest bit is 0 and means left-to-right. With a overridden by 1,
         // the string reads L for root, R for a, L for a1, then L for the rest.
         d.world().insert(d.a1, DirectionOverride{2});
       },
       "LRLLLL"},
      {"overrides win over the application direction",
       [](DirectionWorld& d) {
         // An override of 0 is a real left-to-right override, not the absence of one: a and a1
         // stay L while everything outside the subtree turns R.
         d.world().insert(d.a, DirectionOverride{0});
         d.set_app_direction(RTL);
       },
       "RLLRRR"},
      {"a removed override gives the subtree back",
       [](DirectionWorld& d) {
         d.world().insert(d.a, DirectionOverride{1});
         // The override has to take effect in a frame of its own first; removed before any update,
         // it would never have reached the subtree and there would be nothing to give back.
         d.update();
         d.world().remove<DirectionOverride>(d.a);
       },
       "LLLLLL"},
      {"a node spawned under a right-to-left subtree is right-to-left at once",
       [](DirectionWorld& d) {
         d.world().insert(d.a, DirectionOverride{1});
         d.update();
         // a1 now names the new node, so the third letter of the string is about the spawned
         // entity; the earlier child stays in the tree but is no longer read.
         d.a1 = d.world().spawn(sp::Node{}, ecs::ChildOf(d.a));
       },
       "LRRLLL"},
  };
  for (const Case& c : cases) {
    DirectionWorld d;
    c.act(d);
    d.update();
    EXPECT_EQ(d.resolved(), c.expected) << c.name;
  }
}

TEST(PropagateDirection, WritesLayoutNodesAndRespectsThePhysicalAxis) {
  DirectionWorld d;
  d.world().insert(d.b, PhysicalInlineAxis{});
  // Inherit is neither of the two concrete directions, so a write of either one to this flow would
  // show in the check below.
  d.world().get_mut<UiFlow>(d.b)->layout_direction = FlowDirection::Inherit;
  d.set_app_direction(RTL);
  d.update();
  EXPECT_EQ(d.node_dir(d.root), sp::InlineDirection::RightToLeft);
  EXPECT_EQ(d.node_dir(d.c1), sp::InlineDirection::RightToLeft) << "below a plain entity still inherits";
  EXPECT_EQ(d.flow_dir(d.r2), FlowDirection::RightToLeft);
  // The physical axis keeps its own node and flow direction.
  EXPECT_EQ(d.world().get<ResolvedDirection>(d.b)->value, RTL);
  EXPECT_EQ(d.node_dir(d.b), sp::InlineDirection::LeftToRight);
  EXPECT_EQ(d.flow_dir(d.b), FlowDirection::Inherit);
  // Turning back shows that the written flow direction follows later changes too and is not set
  // just once.
  d.set_app_direction(LTR);
  d.update();
  EXPECT_EQ(d.flow_dir(d.r2), FlowDirection::LeftToRight);
}

// A world surface is a layout root without a flow of its own: the flow
// tree on it follows the application's direction like any other.
TEST(PropagateDirection, AFlowTreeOnALayoutRootInherits) {
  DirectionWorld d;
  const ecs::Entity surface = d.world().spawn(world::ui_layout::UiLayoutRoot{}, world::ui_layout::Dimension{320, 240});
  const ecs::Entity column = d.world().spawn(UiFlow{}, ecs::ChildOf(surface));
  const ecs::Entity row = d.world().spawn(UiFlow{}, ecs::ChildOf(column));
  d.world().flush();
  d.set_app_direction(RTL);
  d.update();
  for (ecs::Entity e : {column, row}) {
    EXPECT_EQ(d.world().get<ResolvedDirection>(e)->value, RTL);
    EXPECT_EQ(d.flow_dir(e), FlowDirection::RightToLeft);
  }
}

TEST(PropagateDirection, NothingTriggeredWritesNothing) {
  DirectionWorld d;
  d.update();
  // get_mut serves only to reach the change tick; nothing is assigned through it, so reading the
  // tick does not itself count as a write.
  const ecs::Tick node_tick = d.world().get_mut<sp::Node>(d.a1).last_changed();
  const ecs::Tick resolved_tick = d.world().get_mut<ResolvedDirection>(d.a1).last_changed();
  // Re-inserting the same application direction is a change of the
  // resource but not of its value: no walk writes anything.
  d.set_app_direction(LTR);
  d.update();
  d.update();
  EXPECT_EQ(d.world().get_mut<sp::Node>(d.a1).last_changed(), node_tick);
  EXPECT_EQ(d.world().get_mut<ResolvedDirection>(d.a1).last_changed(), resolved_tick);
}

// Each case is set up on a1 and checked left-to-right, then run again without changes, then
// checked right-to-left in the same world. The checks thus also show that the second result fully
// replaces the first.
TEST(DirectionalLayout, Table) {
  using sp::Val;
  struct Case {
    const char* name;
    std::function<void(ecs::World&, ecs::Entity)> setup;
    std::function<void(const sp::Node&)> check_ltr;
    std::function<void(const sp::Node&)> check_rtl;
  };
  const Case cases[] = {
      {"inline offset to position offsets",
       [](ecs::World& w, ecs::Entity e) { w.insert(e, InlineOffset{Val::px(12), Val::auto_val(), false}); },
       [](const sp::Node& n) {
         // The first value belongs to the inline start and the second to the end: 12 lands on the
         // left here and moves to the right when mirrored, with auto taking the other side.
         EXPECT_EQ(n.left, Val::px(12));
         EXPECT_EQ(n.right, Val::auto_val());
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.left, Val::auto_val());
         EXPECT_EQ(n.right, Val::px(12));
       }},
      {"inline offset to margins, top and bottom kept",
       [](ecs::World& w, ecs::Entity e) {
         w.get_mut<sp::Node>(e)->margin = sp::UiRect{Val::px(1), Val::px(2), Val::px(3), Val::px(4)};
         w.get_mut<sp::Node>(e)->left = Val::px(7);
         // The last argument sends the pair to the margins. Left and right become 12 and 5, or 5
         // and 12 mirrored, while 3 and 4 stay; the preset left of 7 shows that the position
         // offsets are not touched in this mode.
         w.insert(e, InlineOffset{Val::px(12), Val::px(5), true});
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.margin, (sp::UiRect{Val::px(12), Val::px(5), Val::px(3), Val::px(4)}));
         EXPECT_EQ(n.left, Val::px(7));
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.margin, (sp::UiRect{Val::px(5), Val::px(12), Val::px(3), Val::px(4)}));
         EXPECT_EQ(n.left, Val::px(7));
       }},
      {"position: a logical side wins, the physical one fills in",
       [](ecs::World& w, ecs::Entity e) { w.insert(e, DirectionalPosition{20.0F, std::nullopt, 8.0F, std::nullopt}); },
       [](const sp::Node& n) {
         // The logical start of 8 falls on the left and beats the physical left of 20. Mirrored,
         // the start falls on the right, which frees the left side for the 20.
         EXPECT_EQ(n.left, Val::px(8));
         EXPECT_EQ(n.right, Val::auto_val());
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.left, Val::px(20));
         EXPECT_EQ(n.right, Val::px(8));
       }},
      {"position with nothing set overwrites both sides with auto",
       [](ecs::World& w, ecs::Entity e) {
         // Values other than auto are preset, so finding auto afterwards proves that both sides
         // were written.
         w.get_mut<sp::Node>(e)->left = Val::px(3);
         w.get_mut<sp::Node>(e)->right = Val::px(4);
         w.insert(e, DirectionalPosition{});
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.left, Val::auto_val());
         EXPECT_EQ(n.right, Val::auto_val());
       },
       [](const sp::Node& n) { EXPECT_EQ(n.right, Val::auto_val()); }},
      {"insets with padding only leave the margin",
       [](ecs::World& w, ecs::Entity e) {
         w.get_mut<sp::Node>(e)->margin = sp::UiRect::all(Val::px(9));
         // An absent margin means "leave it alone", unlike an unset position side, which is
         // written as auto. Only the first two padding values swap when mirrored.
         w.insert(e, DirectionalInsets{LogicalRect{Val::px(1), Val::px(2), Val::px(3), Val::px(4)}, std::nullopt});
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.padding, (sp::UiRect{Val::px(1), Val::px(2), Val::px(3), Val::px(4)}));
         EXPECT_EQ(n.margin, sp::UiRect::all(Val::px(9)));
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.padding, (sp::UiRect{Val::px(2), Val::px(1), Val::px(3), Val::px(4)}));
         EXPECT_EQ(n.margin, sp::UiRect::all(Val::px(9)));
       }},
      {"flex alignment per direction",
       [](ecs::World& w, ecs::Entity e) {
         // The first pair applies left-to-right and the second pair right-to-left; the values are
         // chosen by direction, not computed from each other.
         w.insert(e, DirectionalFlex{sp::JustifyContent::Start, sp::AlignItems::Start, sp::JustifyContent::End,
                                     sp::AlignItems::End});
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.justify_content, sp::JustifyContent::Start);
         EXPECT_EQ(n.align_items, sp::AlignItems::Start);
       },
       [](const sp::Node& n) {
         EXPECT_EQ(n.justify_content, sp::JustifyContent::End);
         EXPECT_EQ(n.align_items, sp::AlignItems::End);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectionWorld d;
    c.setup(d.world(), d.a1);
    d.update();
    c.check_ltr(*d.world().get<sp::Node>(d.a1));
    // A re-run with unchanged inputs writes nothing.
    const ecs::Tick before = d.world().get_mut<sp::Node>(d.a1).last_changed();
    d.update();
    d.update();
    EXPECT_EQ(d.world().get_mut<sp::Node>(d.a1).last_changed(), before);
    // The subtree turns right-to-left: mirrored in the same frame.
    d.world().insert(d.a, DirectionOverride{1});
    d.update();
    c.check_rtl(*d.world().get<sp::Node>(d.a1));
  }
}

TEST(DirectionalLayout, TextJustification) {
  DirectionWorld d;
  // The pair holds the left-to-right value first. TextLayout is inserted along with it, as that is
  // the component the result is written to.
  d.world().insert(d.a1, sp::TextLayout{}, DirectionalJustify{sp::JustifyText::Left, sp::JustifyText::Right});
  d.update();
  EXPECT_EQ(d.world().get<sp::TextLayout>(d.a1)->justify, sp::JustifyText::Left);
  d.set_app_direction(RTL);
  d.update();
  EXPECT_EQ(d.world().get<sp::TextLayout>(d.a1)->justify, sp::JustifyText::Right);
}

TEST(DirectionPlugin, RequiresCorePlugin) {
  ecs::App app;
  app.add_plugins(DirectionPlugin{});
  // The missing dependency is reported by finish(), not when the plugin is added, so the order in
  // which plugins are added does not matter for this check.
  QUON_EXPECT_PANIC(app.finish(), "DirectionPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::direction
