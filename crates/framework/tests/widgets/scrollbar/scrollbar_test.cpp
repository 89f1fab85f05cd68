/*
 * Runs the scrollbar inside a world and checks what it writes to the bar and thumb as the view
 * scrolls, rests or is dragged. A test moves the view or edits the bar's state, steps time, then
 * reads style, opacity, colour and the requested wake. The wake matters as much as the looks: a
 * bar with nothing left to animate must stop asking for frames.
 */
#include "vorla_framework/widgets/scrollbar/scrollbar.hpp"

#include <gtest/gtest.h>

#include "../scroll/scroll_world.hpp"

namespace vorla_framework::widgets::scrollbar {
namespace {

using scroll::testing::ScrollWorld;
namespace sp = ecs::std_plugins;

// A view 400 high over `content` of content, and a bar beside it (inset 4,
// minimum thumb 24) with its thumb.
struct BarWorld : ScrollWorld {
  ecs::Entity view, content_node, bar, thumb;
  // The state names the view and the thumb by entity, so both are spawned before it is inserted.
  // The closing step lets the bar be placed before a test's first check.
  explicit BarWorld(float content, bool always_visible = false) {
    const auto v = scroll_view(200, 400, 0, 0, false);
    view = v.view;
    content_node = node(block(200, content), view);
    bar = node(block(8, 400));
    thumb = node(block(8, 0), bar);
    world().insert(thumb, ScrollbarThumb{}, sp::BackgroundColor{}, sp::Pickable{});
    ScrollbarState state;
    state.target = view;
    state.thumb = thumb;
    state.inset = 4;
    state.min_thumb = 24;
    state.color = sp::Color{1, 1, 1, 0.5F};
    state.always_visible = always_visible;
    world().insert(bar, std::move(state));
    start();
    step(16);
  }
  const ScrollbarState& state() { return *world().get<ScrollbarState>(bar); }
  const sp::Node& thumb_style() { return *world().get<sp::Node>(thumb); }
  sp::Display display() { return world().get<sp::Node>(bar)->display; }
  // The step is part of the helper because the bar reacts to the new position only when the world
  // runs.
  void scroll_to(float y) {
    set_position(view, {0, y});
    step(16);
  }
};

TEST(Scrollbars, PlaceTheThumbAndHideWithoutRange) {
  BarWorld s(1600);
  s.scroll_to(600);
  EXPECT_EQ(s.display(), sp::Display::Flex);
  EXPECT_EQ(s.thumb_style().top, sp::Val::px(151));
  EXPECT_EQ(s.thumb_style().height, sp::Val::px(98));
  s.scroll_to(5000);  // someone overscrolled: the thumb stays at its end
  // The free track is 392 - 98 = 294, and the inset of 4 comes before it.
  EXPECT_EQ(s.thumb_style().top, sp::Val::px(4 + 294));

  // Content of 300 fits the 400 high view, so there is no range to scroll.
  BarWorld short_content(300);
  EXPECT_EQ(short_content.display(), sp::Display::None);
  EXPECT_FALSE(short_content.wake_ns<ScrollbarState>()) << "a hidden bar asks no wake";
}

TEST(Scrollbars, FadeAfterTheScrollingStopsThenRest) {
  BarWorld s(1600);
  s.scroll_to(100);
  EXPECT_EQ(s.state().opacity, 1.0F);
  // One frame at 60 Hz, in nanoseconds. It is asked for even while the opacity is still held at 1.
  EXPECT_EQ(s.wake_ns<ScrollbarState>(), 16'666'667u);
  s.idle(0.55);
  EXPECT_EQ(s.state().opacity, 1.0F) << "held for 0.6 s";
  // Now 0.75 s after the scroll: 0.15 s past the hold and about halfway through the fade.
  s.idle(0.2);
  EXPECT_GT(s.state().opacity, 0.0F);
  EXPECT_LT(s.state().opacity, 1.0F);
  // About 0.15 s of fade remains, some nine frames of 16.7 ms, so a count under 15 shows that the
  // wakes end with the fade.
  const int more = s.idle(5);
  EXPECT_LT(more, 15) << "gone 0.3 s into the fade";
  EXPECT_EQ(s.state().opacity, 0.0F);
  EXPECT_EQ(s.world().get<sp::BackgroundColor>(s.thumb)->color.a, 0.0F);
  const sp::Pickable& pick = *s.world().get<sp::Pickable>(s.thumb);
  EXPECT_FALSE(pick.should_block_lower || pick.is_hoverable) << "a faded thumb lets the pointer through";
  EXPECT_FALSE(s.wake_ns<ScrollbarState>());
  s.scroll_to(120);
  EXPECT_EQ(s.state().opacity, 1.0F) << "the next change shows it again";
  // The thumb's alpha is the configured 0.5 times the opacity of 1.
  EXPECT_EQ(s.world().get<sp::BackgroundColor>(s.thumb)->color.a, 0.5F);
  EXPECT_TRUE(s.world().get<sp::Pickable>(s.thumb)->is_hoverable);
}

TEST(Scrollbars, DragAndAlwaysVisibleHoldTheThumb) {
  BarWorld dragged(1600);
  dragged.world().get_mut<ScrollbarState>(dragged.bar)->drag = ScrollbarDrag{};
  // Two seconds is well past the 0.6 s hold and 0.3 s fade, so only the drag can be keeping the
  // thumb opaque.
  dragged.step(2000);
  EXPECT_EQ(dragged.state().opacity, 1.0F);
  EXPECT_EQ(dragged.wake_ns<ScrollbarState>(), 16'666'667u);

  BarWorld pinned(1600, true);
  pinned.scroll_to(100);
  // A bar that never fades has nothing to animate, so even a fresh scroll asks no wake.
  EXPECT_FALSE(pinned.wake_ns<ScrollbarState>());
  pinned.step(2000);
  EXPECT_EQ(pinned.state().opacity, 1.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::scrollbar
