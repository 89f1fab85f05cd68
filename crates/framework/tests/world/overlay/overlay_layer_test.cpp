// Overlay layers: inset resolution, direction changes, surface attachment.

#include "vorla_framework/world/overlay/overlay_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/world/overlay/overlay_node.hpp"

namespace vorla_framework::world::overlay {
namespace {

using direction::Directionality;
using direction::LayoutDirection;
using ui_layout::flow::FlowLength;
using ui_layout::flow::FlowPosition;
using ui_layout::flow::UiFlow;
constexpr auto LTR = LayoutDirection::LeftToRight;
constexpr auto RTL = LayoutDirection::RightToLeft;
constexpr FlowLength AUTO = FlowLength::auto_length();
constexpr FlowLength px(float v) { return FlowLength::px(v); }

// Insets from (left, right, top, bottom, start, end); NaN means absent.
OverlayInsets ins(float l, float r, float t, float b, float start, float end) {
  // Turns NaN into an absent inset. A present NaN inset therefore cannot be built through this
  // helper, and the test that needs one sets the field by hand.
  const auto opt = [](float v) { return std::isnan(v) ? OverlayInset{} : OverlayInset::some(v); };
  OverlayInsets i;
  i.left = opt(l);
  i.right = opt(r);
  i.top = opt(t);
  i.bottom = opt(b);
  // The logical sides stay a separate pair; they become left or right only when resolved against a
  // direction.
  i.start_end = {opt(start), opt(end)};
  return i;
}
// Keeps the table rows short: N marks an inset that is not set.
constexpr float N = NAN;

// One case: the insets and direction go in, and the four physical edges are what the flow must
// hold afterwards.
struct Row {
  const char* name;
  OverlayInsets insets;
  LayoutDirection direction;
  FlowLength left, right, top, bottom;
};

TEST(OverlayInsets, ResolveTable) {
  // With no horizontal inset the left edge becomes 0, and with no vertical one the top does. One
  // inset on an axis leaves the opposite edge automatic, so right 8 gives left AUTO. A start of 16
  // lands on the left in left-to-right and on the right in right-to-left.
  const Row rows[] = {
      {"none", ins(N, N, N, N, N, N), LTR, px(0), AUTO, px(0), AUTO},
      {"right and bottom", ins(N, 8, N, 8, N, N), LTR, AUTO, px(8), AUTO, px(8)},
      {"start ltr", ins(N, N, N, N, 16, N), LTR, px(16), AUTO, px(0), AUTO},
      {"start rtl", ins(N, N, N, N, 16, N), RTL, AUTO, px(16), px(0), AUTO},
      {"end rtl", ins(N, N, N, N, N, 5), RTL, px(5), AUTO, px(0), AUTO},
      {"left with end ltr", ins(4, N, N, N, N, 4), LTR, px(4), px(4), px(0), AUTO},
      {"negative", ins(-2, N, -3, N, N, N), LTR, px(-2), AUTO, px(-3), AUTO},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row needs a fresh flow, because the first call must report a change; a flow already
    // holding the result would return false.
    UiFlow flow = UiFlow::row();
    EXPECT_TRUE(resolve_insets(r.insets, r.direction, flow));
    EXPECT_EQ(flow.position, FlowPosition::Absolute);
    EXPECT_EQ(flow.left, r.left);
    EXPECT_EQ(flow.right, r.right);
    EXPECT_EQ(flow.top, r.top);
    EXPECT_EQ(flow.bottom, r.bottom);
    EXPECT_FALSE(resolve_insets(r.insets, r.direction, flow)) << "a second resolution writes nothing";
  }
  // A NaN inset never matches, so it is written again each time.
  UiFlow flow;
  // NaN compares unequal even to itself, so the comparison that suppresses repeated writes cannot
  // succeed and both calls return true.
  OverlayInsets nan;
  nan.left = OverlayInset::some(std::nanf(""));
  EXPECT_TRUE(resolve_insets(nan, LTR, flow));
  EXPECT_TRUE(resolve_insets(nan, LTR, flow));
}

TEST(OverlayInsets, CollisionsAndSetterChecksStop) {
  UiFlow flow;
  // `left` with `end` is valid left-to-right but lands on the same edge
  // right-to-left: a programming error.
  QUON_EXPECT_PANIC(resolve_insets(ins(4, N, N, N, N, 4), RTL, flow),
                    "native overlay layer cannot set both left/start");
  // In left-to-right, start means left, so left 1 and start 2 claim the same edge even though
  // their values differ.
  QUON_EXPECT_PANIC(resolve_insets(ins(1, N, N, N, 2, N), LTR, flow),
                    "native overlay layer cannot set both left/start");
  // The mirror case: end means right in left-to-right, so it collides with right.
  QUON_EXPECT_PANIC(resolve_insets(ins(N, 1, N, N, N, 2), LTR, flow),
                    "native overlay layer cannot set both right/end");
  // The setters check their values straight away, so a placeholder entity is enough and nothing is
  // spawned.
  OverlayLayer layer(ecs::Entity::PLACEHOLDER);
  QUON_EXPECT_PANIC(layer.left(INFINITY), "native overlay left inset must be finite");
  QUON_EXPECT_PANIC(layer.right(std::nanf("")), "native overlay right inset must be finite");
  QUON_EXPECT_PANIC(layer.top(-INFINITY), "native overlay top inset must be finite");
  QUON_EXPECT_PANIC(layer.bottom(INFINITY), "native overlay bottom inset must be finite");
  OverlayNode node;
  QUON_EXPECT_PANIC(node.width(-1.0F), "native overlay width must be finite and non-negative");
  QUON_EXPECT_PANIC(node.height(std::nanf("")), "native overlay height must be finite and non-negative");
  // Zero is the lowest accepted size, and a length such as a percentage can be passed in place of
  // a pixel number.
  node.width(FlowLength::percent(1.0F)).height(0.0F);
  EXPECT_EQ(node.flow.width, FlowLength::percent(1.0F));
}

// Scene app with the direction resource and the overlay layout plugin, the two things the layer
// tests need to re-resolve insets during an update.
struct OverlayApp : testing::SceneApp {
  OverlayApp() {
    app.init_resource<Directionality>();
    app.add_plugins(OverlayLayoutPlugin{});
  }
};

TEST(OverlayLayer, DirectionChangeMovesStartInsetsInTheSameUpdate) {
  OverlayApp app;
  ecs::World& w = app.world();
  const ecs::Entity layer = w.spawn(UiFlow::row());
  // Deliberately has no UiFlow, unlike the entity above.
  const ecs::Entity late = w.spawn();
  app.with_commands([&](ecs::Commands& c) {
    OverlayLayer(layer).start(16).with_depth(2.0F).spawn(c, LTR);
    OverlayLayer(late).top(3).spawn(c, LTR);
    return 0;
  });
  // No update has run yet: spawning resolves the insets itself with the direction passed in, so
  // start 16 is already left 16.
  EXPECT_EQ(app.get<UiFlow>(layer).left, px(16));
  EXPECT_EQ(app.get<ui_layout::UiDepth>(layer), ui_layout::UiDepth::relative(2.0F));
  app.update();
  // The tick is taken after one update, so that the next one can be compared with a settled state.
  const ecs::Tick settled = app.changed_at<UiFlow>(layer);
  app.update();
  EXPECT_EQ(app.changed_at<UiFlow>(layer), settled) << "unchanged insets write nothing";

  // Mutable access through get_mut is what lets the change be noticed; the next update then
  // resolves the stored insets again.
  w.resource_mut<Directionality>().get_mut().value = RTL;
  app.update();
  // The old edge must be cleared as well as the new one set. If left stayed at 16, the layer would
  // be pinned on both sides.
  EXPECT_EQ(app.get<UiFlow>(layer).left, AUTO);
  EXPECT_EQ(app.get<UiFlow>(layer).right, px(16));

  // Editing the insets moves the layer at the next update.
  app.edit<OverlayInsets>(layer).top = OverlayInset::some(9);
  app.update();
  // Insets alone do not create a flow on an entity that has none.
  EXPECT_EQ(app.get<UiFlow>(layer).top, px(9));
  // A flow added after the insets' first resolution waits for the next change.
  EXPECT_EQ(w.get<UiFlow>(late), nullptr);
}

// A pending overlay names an anchor. An update searches from the anchor up through its parents for
// a surface, then swaps the pending component for a resolved one.
TEST(OverlayLayer, PendingOverlaysAttachToTheAnchorsSurface) {
  OverlayApp app;
  ecs::World& w = app.world();
  // The anchors cover three cases: the surface itself, a child of the surface, and an entity with
  // no surface above it.
  const ecs::Entity surface = w.spawn(surface::Surface{100, 100, 1.0F, 1.0F});
  const ecs::Entity button = w.spawn(ecs::ChildOf(surface));
  const ecs::Entity orphan = w.spawn();
  const ecs::Entity on_surface = w.spawn(PendingSurfaceOverlay{surface});
  const ecs::Entity on_button = w.spawn(PendingSurfaceOverlay{button});
  const ecs::Entity waiting = w.spawn(PendingSurfaceOverlay{orphan});
  app.update();
  for (const ecs::Entity e : {on_surface, on_button}) {
    EXPECT_EQ(w.get<PendingSurfaceOverlay>(e), nullptr);
    EXPECT_EQ(app.get<SurfaceOverlay>(e).surface, surface);
  }
  // The anchor stays the button that was asked for, while the surface field holds the ancestor
  // found from it.
  EXPECT_EQ(app.get<SurfaceOverlay>(on_button).anchor, button);
  // An overlay whose anchor has no surface is kept pending rather than dropped, so it can be tried
  // again in a later update.
  EXPECT_NE(w.get<PendingSurfaceOverlay>(waiting), nullptr);
  // The surface is now two steps above the anchor: orphan, button, surface.
  w.insert(orphan, ecs::ChildOf(button));
  app.update();
  EXPECT_EQ(app.get<SurfaceOverlay>(waiting).surface, surface);
}

}  // namespace
}  // namespace vorla_framework::world::overlay
