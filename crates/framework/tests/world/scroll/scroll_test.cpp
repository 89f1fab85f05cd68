// World scroll areas: measurement, clamps, projection, offsets set by
// events, the wheel, animation with its pacer wake, reveals.

#include "vorla_framework/world/scroll/scroll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "../scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/animation/easing.hpp"
#include "vorla_framework/world/node/layout_components.hpp"
#include "vorla_framework/world/scroll/scroll_systems.hpp"
#include "vorla_framework/world/surface/surface.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::world::scroll {
namespace {

namespace sp = ecs::std_plugins;
using ui_layout::Dimension;
using ui_layout::flow::FlowLength;
using ui_layout::flow::UiFlow;

// Collects the announced offset changes in arrival order. A test clears the list right before the
// step it judges, so that earlier offset changes do not count.
struct Announced {
  std::vector<ScrollOffsetChanged> list;
};
void note_offset(ecs::On<ScrollOffsetChanged> e, ecs::ResMut<Announced> out) { out->list.push_back(e.event()); }

// A scene world with the scroll plugin and a hand-driven clock. Areas are
// built with `CommandScroll`; tests that do not need the flow layout give
// nodes their sizes by hand (nothing lays out a tree without a root).
struct ScrollApp : testing::SceneApp {
  // Shared with the time source, which holds its own copy of the pointer and reads the value at
  // each call, so moving the clock here is seen by the app without inserting the source again.
  std::shared_ptr<sp::Duration> clock = std::make_shared<sp::Duration>(sp::Duration(1'000'000'000));

  // The time source, plugin, resource and observer all go in before the first `update()`, because
  // that call builds the runner from the app. `Announced` has to exist by the time the observer
  // runs, since the observer takes it as a resource.
  ScrollApp() {
    app.insert_resource(sp::TimeSource{[c = clock] { return *c; }});
    app.add_plugins(ScrollPlugin{});
    app.init_resource<Announced>();
    app.add_observer<&note_offset>();
    update();
  }
  // Moves only the clock. Nothing in the world reacts until the next `update()`, so tests pair the
  // two calls.
  void advance(double seconds) {
    *clock += std::chrono::duration_cast<sp::Duration>(std::chrono::duration<double>(seconds));
  }
  // An area of `view` over a content of `content` (world units) under `parent`.
  ecs::Entity area(Dimension view, Dimension content_size, ScrollAxis axis = ScrollAxis::Vertical,
                   std::optional<float> follow = std::nullopt, ecs::Entity parent = ecs::Entity::PLACEHOLDER) {
    ecs::World& w = world();
    // The content is spawned first because the area's builder takes it as an existing entity. Its
    // size and transform are set by hand in place of a layout result.
    const ecs::Entity content = w.spawn(UiFlow::column(), content_size, sp::Transform{});
    const ecs::Entity a = with_commands([&](ecs::Commands& c) {
      CommandScroll b = CommandScroll::new_area(axis);
      b.content = content;
      b.follow_threshold = follow;
      return std::move(b).spawn(c);
    });
    // The view size goes on after the spawn, so it holds whatever the builder put there. The
    // update that follows measures the area, and callers get it back with its `max_offset` already
    // computed.
    w.insert(a, view, sp::Transform{});
    if (parent != ecs::Entity::PLACEHOLDER) w.insert(a, ecs::ChildOf(parent));
    update();
    return a;
  }
  std::vector<ScrollOffsetChanged>& announced() { return world().resource<Announced>().list; }
  ecs::Entity content(ecs::Entity area) { return get<ScrollAreaParts>(area).content; }
  Vec2f offset(ecs::Entity area) { return get<ScrollArea>(area).offset; }
  // Triggers the event, applies the commands its observers queued, then runs one whole update. The
  // clock does not move here, so an animation started this way is still at its beginning when the
  // call returns.
  void trigger_update(auto event) {
    world().trigger(std::move(event));
    world().flush();
    update();
  }
};

// Checks that the largest offset is content size minus view size on the scrolled axes and never
// below zero: 400 - 100 gives 300, while 50 - 100 gives 0. An axis the area does not scroll stays
// at 0 however large the content is.
TEST(ScrollMetrics, MeasurementClampsAndFollows) {
  struct Row {
    const char* name;
    ScrollAxis axis;
    std::optional<float> follow;
    Dimension view, content;
    Vec2f max_offset, offset;
  };
  const Row rows[] = {
      {"smaller content", ScrollAxis::Both, {}, {100, 100}, {50, 80}, {0, 0}, {0, 0}},
      {"vertical ignores width", ScrollAxis::Vertical, {}, {100, 100}, {300, 400}, {0, 300}, {0, 0}},
      {"horizontal ignores height", ScrollAxis::Horizontal, {}, {100, 100}, {300, 400}, {200, 0}, {0, 0}},
      {"follow starts at the end", ScrollAxis::Vertical, 0.0F, {100, 100}, {100, 400}, {0, 300}, {0, 300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScrollApp app;
    const ecs::Entity a = app.area(r.view, r.content, r.axis, r.follow);
    EXPECT_EQ(app.get<ScrollArea>(a).max_offset, r.max_offset);
    EXPECT_EQ(app.offset(a), r.offset);
    EXPECT_EQ(app.get<ScrollArea>(a).viewport, (Vec2f{r.view.width, r.view.height}));
  }
}

// Resizes the content and the view in turn and checks which offsets are kept, clamped or carried
// along to a new end.
TEST(ScrollMetrics, ShrinkingContentClampsAndFollowThresholds) {
  ScrollApp app;
  const ecs::Entity a = app.area({100, 100}, {100, 900});
  app.trigger_update(SetScrollOffset{{a}, 0, 700});
  // Drops what setting the offset announced, so the single entry expected below can only come from
  // the clamp.
  app.announced().clear();
  app.edit<Dimension>(app.content(a)) = {100, 500};
  app.update();
  // The content shrinks from 900 to 500, so the largest offset falls from 800 to 400 and the
  // stored 700 is pulled back to it.
  EXPECT_EQ(app.offset(a), (Vec2f{0, 400}));
  ASSERT_EQ(app.announced().size(), 1U);
  EXPECT_EQ(app.announced()[0].y, 400.0F);
  // A larger viewport clamps too; a smaller one keeps the offset.
  app.edit<Dimension>(a) = {100, 200};
  app.update();
  // A view of 200 over 500 of content leaves 300. The view of 50 below raises the limit to 450,
  // but the offset stays at 300 because a clamp only lowers it.
  EXPECT_EQ(app.offset(a), (Vec2f{0, 300}));
  app.edit<Dimension>(a) = {100, 50};
  app.update();
  EXPECT_EQ(app.offset(a), (Vec2f{0, 300}));

  // Threshold 24: within 24 of the end follows growth, further away stays.
  const ecs::Entity f = app.area({100, 100}, {100, 400}, ScrollAxis::Vertical, 24.0F);
  EXPECT_EQ(app.offset(f), (Vec2f{0, 300}));
  // 280 is 20 short of the end at 300, inside the threshold, so growth to 600 carries the offset
  // to the new end at 500.
  app.trigger_update(SetScrollOffset{{f}, 0, 280});
  app.edit<Dimension>(app.content(f)) = {100, 600};
  app.update();
  EXPECT_EQ(app.offset(f), (Vec2f{0, 500}));
  // 400 is 100 short of the end at 500, outside the threshold, so growth to 800 leaves it alone
  // although the end is now 700.
  app.trigger_update(SetScrollOffset{{f}, 0, 400});
  app.edit<Dimension>(app.content(f)) = {100, 800};
  app.update();
  EXPECT_EQ(app.offset(f), (Vec2f{0, 400}));
  // A running animation is retargeted to the new end while following.
  app.trigger_update(SetScrollOffset{{f}, 0, 700});
  // The clock stands still, so the offset is still at the end (700) when the content grows and the
  // area counts as following. The animation's target then changes from 0 to the new end, 1000 -
  // 100 = 900.
  app.trigger_update(AnimateScrollTo{{f}, 0, 0, 10.0F, ScrollEasing::Linear});
  app.edit<Dimension>(app.content(f)) = {100, 1000};
  app.update();
  EXPECT_EQ(app.get<ScrollAnimation>(f).to.y, 900.0F);
}

TEST(ScrollMetrics, PixelScaleAndRebase) {
  ScrollApp app;
  ecs::World& w = app.world();
  const ecs::Entity s = w.spawn(surface::Surface{1000, 1000, 1.0F, 1.0F});  // 0.001 world units per pixel
  const ecs::Entity a = app.area({0.3F, 0.3F}, {0.3F, 0.5F}, ScrollAxis::Vertical, std::nullopt, s);
  app.edit<Dimension>(app.content(a)) = {0.3F, 0.5F};  // measured again under the surface
  app.update();
  // Offsets are in surface pixels while sizes are in world units: 0.5 - 0.3 leaves 0.2 world
  // units, which is 200 pixels at 0.001 per pixel.
  EXPECT_NEAR(app.get<ScrollArea>(a).max_offset.y, 200.0F, 1e-3);
  app.trigger_update(SetScrollOffset{{a}, 0, 50});
  // 50 pixels are 0.05 world units. World y points up, so a larger offset raises the content.
  EXPECT_NEAR(app.get<sp::Transform>(app.content(a)).translation.y, 0.05F, 1e-6);
  // The layout moves the content: the offset lands on the new base in the
  // same update.
  app.edit<sp::Transform>(app.content(a)).translation = {0.0F, -0.2F, 0.5F};
  app.update();
  const sp::Vec3 t = app.get<sp::Transform>(app.content(a)).translation;
  // The new base -0.2 plus the 0.05 of offset gives -0.15. Depth belongs to the layout and passes
  // through unchanged.
  EXPECT_NEAR(t.y, -0.15F, 1e-6);
  EXPECT_EQ(t.z, 0.5F);
}

// Each bad value gets its own app, so a spawn that panicked halfway cannot affect the next case.
// Negative zero is accepted because it compares equal to zero.
TEST(ScrollMetrics, FollowThresholdIsChecked) {
  for (const float bad : {-1.0F, NAN, INFINITY}) {
    ScrollApp app;
    QUON_EXPECT_PANIC(app.with_commands([&](ecs::Commands& c) {
      CommandScroll b = CommandScroll::new_area(ScrollAxis::Vertical);
      b.follow_threshold = bad;
      return std::move(b).spawn(c);
    }),
                      "scroll follow threshold must be finite and non-negative");
  }
  ScrollApp app;
  EXPECT_NO_THROW(app.area({10, 10}, {10, 10}, ScrollAxis::Vertical, -0.0F));
}

TEST(ScrollOffsets, SetAndAnimateClampCancelAndJump) {
  ScrollApp app;
  const ecs::Entity a = app.area({100, 100}, {100, 900});
  app.trigger_update(SetScrollOffset{{a}, -10, 5000});
  // The limits are 0 and 900 - 100 = 800, so 5000 ends at 800. The horizontal request of -10 ends
  // at 0, the only offset a vertical area has on that axis.
  EXPECT_EQ(app.offset(a), (Vec2f{0, 800}));
  app.trigger_update(SetScrollOffset{{a}, NAN, NAN});
  EXPECT_EQ(app.offset(a), (Vec2f{0, 0})) << "a NaN asked for gives 0";

  // Setting the stored offset still cancels a running animation.
  app.trigger_update(AnimateScrollTo{{a}, 0, 400, 1.0F, ScrollEasing::Linear});
  ASSERT_NE(app.world().get<ScrollAnimation>(a), nullptr);
  app.trigger_update(SetScrollOffset{{a}, 0, app.offset(a).y});
  EXPECT_EQ(app.world().get<ScrollAnimation>(a), nullptr);

  // Non-positive or non-finite durations jump and cancel.
  for (const float d : {0.0F, -1.0F, NAN, INFINITY}) {
    // Starts a long animation first, so that the jump on the next line has something to cancel.
    app.trigger_update(AnimateScrollTo{{a}, 0, 700, 5.0F, ScrollEasing::Linear});
    app.trigger_update(AnimateScrollTo{{a}, 0, 100, d, ScrollEasing::Linear});
    EXPECT_EQ(app.offset(a).y, 100.0F) << d;
    EXPECT_EQ(app.world().get<ScrollAnimation>(a), nullptr) << d;
  }
  // Animating to the current offset cancels and changes nothing.
  app.trigger_update(AnimateScrollTo{{a}, 0, 700, 5.0F, ScrollEasing::Linear});
  // Cleared after the animation has started, so the list shows only whether the cancelling request
  // itself announces a change.
  app.announced().clear();
  app.trigger_update(AnimateScrollTo{{a}, 0, app.offset(a).y, 5.0F, ScrollEasing::Linear});
  EXPECT_EQ(app.world().get<ScrollAnimation>(a), nullptr);
  EXPECT_TRUE(app.announced().empty());
}

TEST(ScrollOffsets, AnimationAdvancesOnThePacerAndWithdrawsItsWake) {
  ScrollApp app;
  const ecs::Entity a = app.area({100, 100}, {100, 900});
  const auto& pacer = app.world().resource<Pacer>();
  app.trigger_update(AnimateScrollTo{{a}, 0, 400, 0.25F, ScrollEasing::Linear});
  app.advance(0.125);
  app.update();
  // Half of the 0.25 seconds has passed, so the linear curve is halfway from 0 to 400.
  EXPECT_NEAR(app.offset(a).y, 200.0F, 1e-3);
  ASSERT_TRUE(pacer.contains<ScrollAnimation>());
  // The wake interval is in nanoseconds and amounts to one sixtieth of a second.
  EXPECT_EQ(pacer.get<ScrollAnimation>()->interval, event_loop_bridge::config::WaitDuration::from_nanos(16'666'667));
  app.advance(0.125);
  app.update();
  // Compared exactly, unlike the halfway value: a finished animation has to store its target
  // itself and not a value rounded near it.
  EXPECT_EQ(app.offset(a).y, 400.0F);
  EXPECT_EQ(app.world().get<ScrollAnimation>(a), nullptr);
  EXPECT_FALSE(pacer.contains<ScrollAnimation>()) << "withdrawn on the update that stores the end";

  // BackOut overshoots past the end; the clamp holds the offset there.
  app.trigger_update(AnimateScrollTo{{a}, 0, 800, 1.0F, ScrollEasing::BackOut});
  app.advance(0.8);
  app.update();
  // The run goes from 400 to 800, and at 0.8 of its time the curve is already above 1. The raw
  // value would therefore lie past 800, which is also the largest offset.
  EXPECT_EQ(app.offset(a).y, 800.0F);
}

TEST(ScrollEasingCurves, EveryCurveRunsFromZeroToOne) {
  for (uint8_t k = 0; k <= 8; ++k) {
    // The same number is cast to both enumerations, so their enumerators must keep the same order.
    // Reordering only one of them would pair different curves and fail the comparison below.
    const auto e = static_cast<ScrollEasing>(k);
    EXPECT_NEAR(scroll_easing(e, 0.0F), 0.0F, 1e-6) << int(k);
    EXPECT_NEAR(scroll_easing(e, 1.0F), 1.0F, 1e-6) << int(k);
    // One evaluation serves both enumerations.
    EXPECT_EQ(scroll_easing(e, 0.3F), animation::Easing::apply(static_cast<animation::Easing::Kind>(k), 0.3F));
  }
  EXPECT_NEAR(scroll_easing(ScrollEasing::Ease, 0.5F), 0.80F, 0.01F);
  EXPECT_GT(scroll_easing(ScrollEasing::BackOut, 0.8F), 1.0F);
  // A value outside the enumeration falls back to linear and returns its input.
  EXPECT_EQ(scroll_easing(static_cast<ScrollEasing>(200), 0.25F), 0.25F);
}

TEST(ScrollWheel, LinesPixelsAndNestedAreas) {
  ScrollApp app;
  const ecs::Entity a = app.area({100, 100}, {100, 900});
  // Sends one vertical wheel step to `target` and runs an update. Tests aim at a leaf inside the
  // content, so the step has to reach the area through the leaf's ancestors.
  const auto wheel = [&](ecs::Entity target, sp::MouseScrollUnit unit, float dy) {
    sp::Scroll s;
    s.target = target;
    s.unit = unit;
    s.scroll = {0, dy};
    app.trigger_update(s);
  };
  const ecs::Entity leaf = app.world().spawn(ecs::ChildOf(app.content(a)));
  app.trigger_update(SetScrollOffset{{a}, 0, 500});
  wheel(leaf, sp::MouseScrollUnit::Line, 1.0F);
  // A positive step scrolls back towards the start: one line takes 100 off the offset here, and 30
  // pixels below take off exactly 30.
  EXPECT_EQ(app.offset(a).y, 400.0F);
  app.trigger_update(SetScrollOffset{{a}, 0, 500});
  wheel(leaf, sp::MouseScrollUnit::Pixel, 30.0F);
  EXPECT_EQ(app.offset(a).y, 470.0F);

  // An inner area at its limit still takes the wheel.
  const ecs::Entity inner = app.area({50, 50}, {50, 200}, ScrollAxis::Vertical, std::nullopt, app.content(a));
  const ecs::Entity inner_leaf = app.world().spawn(ecs::ChildOf(app.content(inner)));
  wheel(inner_leaf, sp::MouseScrollUnit::Line, 1.0F);
  EXPECT_EQ(app.offset(inner).y, 0.0F);
  // The inner area is already at 0 and cannot move up, yet the outer offset stays at 470: the step
  // is not passed on.
  EXPECT_EQ(app.offset(a).y, 470.0F);
}

TEST(ScrollReveal, NearestAlignedAndNested) {
  ScrollApp app;
  ecs::World& w = app.world();
  // A 100-tall viewport over 1000 of content; world y points up, so a child
  // at layout top T (height H) sits at y = 500 - T - H/2 from the content's
  // centre, and the content's centre sits at its laid-out base 0 - 450.
  const ecs::Entity a = app.area({100, 100}, {100, 1000});
  const ecs::Entity c = app.content(a);
  app.edit<sp::Transform>(c).translation = {0, -450, 0};
  app.update();
  const auto child = [&](float top, float h) {
    return w.spawn(Dimension{100, h}, sp::Transform::from_xyz(0, 500 - top - h / 2, 0), ecs::ChildOf(c));
  };
  struct Row {
    const char* name;
    float start, top, h;
    ScrollRevealPending settings;
    float expect;
  };
  const ScrollRevealPending nearest{};
  ScrollRevealPending centre{};
  // With `nearest` off, the reveal places the target by its alignment, and 0.5 puts the target's
  // centre on the view's centre.
  centre.nearest = 0;
  centre.align_y = 0.5F;
  // In the first row the target ends at 320, and 320 - 100 gives 220. The tall target spans 190 to
  // 390 against a view of 250 to 350, overflowing by 60 above and 40 below, so the view moves by
  // 40 to 290. Centring puts 510 in the middle at 460; for the target at 5 it would give -35,
  // which clamps to 0.
  const Row rows[] = {
      {"below: bottom edge to bottom edge", 0, 300, 20, nearest, 220},
      {"fully visible: nothing moves", 0, 40, 20, nearest, 0},
      {"above: top edge to top edge", 500, 300, 20, nearest, 300},
      {"taller than the viewport: smaller overflow", 250, 190, 200, nearest, 290},
      {"centred", 0, 500, 20, centre, 460},
      {"centred but clamped", 0, 5, 20, centre, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.trigger_update(SetScrollOffset{{a}, 0, r.start});
    const ecs::Entity t = child(r.top, r.h);
    app.trigger_update(RevealScrollTarget{{t}, r.settings});
    EXPECT_NEAR(app.offset(a).y, r.expect, 1e-3);
    // A reveal that has been carried out removes its pending component; left behind, it could pull
    // the view back later.
    EXPECT_EQ(w.get<ScrollRevealPending>(t), nullptr);
  }

  // The engine's scroll-into-view request reveals with `nearest`; a target
  // without a size waits for one.
  app.trigger_update(SetScrollOffset{{a}, 0, 0});
  // Placed where a 20-tall target at layout top 600 belongs, but with no size yet. Once the size
  // arrives, its bottom edge at 620 gives an offset of 520.
  const ecs::Entity late = w.spawn(Dimension{0, 0}, sp::Transform::from_xyz(0, 500 - 600 - 10, 0), ecs::ChildOf(c));
  app.trigger_update(sp::ScrollIntoView{{late}});
  EXPECT_NE(w.get<ScrollRevealPending>(late), nullptr);
  app.edit<Dimension>(late) = {100, 20};
  app.update();
  EXPECT_NEAR(app.offset(a).y, 520.0F, 1e-3);

  // Nested: the inner area scrolls first, the outer one by where the
  // target will be.
  app.trigger_update(SetScrollOffset{{a}, 0, 0});
  const ecs::Entity inner = app.area({100, 100}, {100, 400}, ScrollAxis::Vertical, std::nullopt, c);
  app.edit<sp::Transform>(inner).translation = {0, 500 - 600 - 50, 0};  // inner area at layout top 600
  app.edit<sp::Transform>(app.content(inner)).translation = {0, 50 - 200, 0};
  // Lets the translations set by hand become the bases that offsets are added to before anything
  // is revealed.
  app.update();
  const ecs::Entity deep = w.spawn(Dimension{100, 20}, sp::Transform::from_xyz(0, 200 - 300 - 10, 0),
                                   ecs::ChildOf(app.content(inner)));
  app.trigger_update(RevealScrollTarget{{deep}, nearest});
  // The target spans 300 to 320 in the inner content, so the inner area scrolls to 220. That
  // leaves the target at 680 to 700 in the outer content, and the outer area needs 600. Measured
  // from the target's old place, the outer offset would come out as 820.
  EXPECT_NEAR(app.offset(inner).y, 220.0F, 1e-3);
  EXPECT_NEAR(app.offset(a).y, 600.0F, 1e-3);
}

// Uses a real layout tree under a surface to check that scrolling changes the content's transform
// alone and leaves the layout's inputs and sizes unwritten.
TEST(ScrollWheel, MovesTheContentWithinTheUpdateWithoutRelayout) {
  ScrollApp app;
  ecs::World& w = app.world();
  const ecs::Entity root = app.with_commands([](ecs::Commands& c) {
    return surface::spawn_world_surface(c, sp::Transform{}, surface::Surface{400, 300, 4.0F, 3.0F});
  });
  UiFlow content_flow = UiFlow::column();
  content_flow.width = FlowLength::percent(1.0F);
  UiFlow row_flow = UiFlow::column();
  row_flow.height = FlowLength::px(1000.0F);
  const ecs::Entity content = w.spawn(node::LayoutNode{}, content_flow);
  const ecs::Entity row = w.spawn(node::LayoutNode{}, row_flow, ecs::ChildOf(content));
  const ecs::Entity a = app.with_commands([&](ecs::Commands& c) {
    CommandScroll b = CommandScroll::new_area(ScrollAxis::Vertical);
    b.content = content;
    b.flow.width = FlowLength::percent(1.0F);
    b.flow.height = FlowLength::percent(1.0F);
    return std::move(b).spawn(c);
  });
  w.insert(a, ecs::ChildOf(root));
  for (int i = 0; i < 3; ++i) app.update();
  // The surface has 0.01 world units per pixel. The area fills its 300 pixels of height and the
  // row is 1000 tall, which leaves 700 to scroll.
  ASSERT_NEAR(app.get<ScrollArea>(a).max_offset.y, 700.0F, 1e-2);
  const float base_y = app.get<sp::Transform>(content).translation.y;
  // Change ticks taken before the scroll. An equal tick afterwards means the component was not
  // marked as changed, which comparing values would miss if the same value were written again.
  const ecs::Tick flows[] = {app.changed_at<UiFlow>(a), app.changed_at<UiFlow>(content), app.changed_at<UiFlow>(row),
                             app.changed_at<ui_layout::UiLayoutRoot>(root)};
  const ecs::Tick sizes[] = {app.changed_at<Dimension>(a), app.changed_at<Dimension>(content)};

  sp::Scroll s;
  s.target = row;
  s.unit = sp::MouseScrollUnit::Pixel;
  // A negative step scrolls towards the end: the offset grows by 50 pixels, which raises the
  // content by 0.5 world units.
  s.scroll = {0, -50};
  app.trigger_update(s);
  EXPECT_EQ(app.offset(a).y, 50.0F);
  EXPECT_NEAR(app.get<sp::Transform>(content).translation.y, base_y + 0.5F, 1e-5) << "moved in the same update";
  EXPECT_EQ(app.changed_at<UiFlow>(a), flows[0]);
  EXPECT_EQ(app.changed_at<UiFlow>(content), flows[1]);
  EXPECT_EQ(app.changed_at<UiFlow>(row), flows[2]);
  EXPECT_EQ(app.changed_at<ui_layout::UiLayoutRoot>(root), flows[3]);
  EXPECT_EQ(app.changed_at<Dimension>(a), sizes[0]);
  EXPECT_EQ(app.changed_at<Dimension>(content), sizes[1]);
  // A further update without input: the content must neither fall back to its laid-out base nor
  // have the offset added a second time.
  app.update();
  EXPECT_NEAR(app.get<sp::Transform>(content).translation.y, base_y + 0.5F, 1e-5) << "the layout keeps the offset";
}

}  // namespace
}  // namespace vorla_framework::world::scroll
