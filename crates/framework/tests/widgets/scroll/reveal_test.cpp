/*
 * Puts a pending reveal on a target, or moves focus to it with Tab, and checks how far the scroll
 * views around it move. A pending reveal is consumed in an update once the target has a layout,
 * working from the innermost container outwards. The immediate form stops any running motion and
 * holds no wake, while the focus form animates through the physics and needs a wake until it
 * rests.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ecs/std_plugins/input.hpp"
#include "scroll_world.hpp"
#include "vorla_framework/widgets/scroll/scroll.hpp"

namespace vorla_framework::widgets::scroll {
namespace {

using testing::ScrollWorld;

// A view `h` high over 1200 of content: a filler of `y`, the target of
// `target_h`, and a filler to the end. Range 1200 - h.
struct RevealWorld : ScrollWorld {
  ecs::Entity view, target;
  // The three blocks add up to 1200, so y + target_h must not exceed that. The view is created
  // with no rows of its own, which makes y the target's exact start in the content.
  RevealWorld(float y, float target_h, float h = 300, bool physics = true) {
    const auto v = scroll_view(200, h, 0, 0, physics);
    view = v.view;
    node(block(200, y), view);
    target = node(block(200, target_h), view);
    node(block(200, 1200 - y - target_h), view);
  }
};

TEST(Reveals, MoveEachContainerByTheRule) {
  struct Case {
    const char* name;
    float y, h, at;
    RevealPending reveal;
    float want;
  };
  const RevealPending nearest{0, std::nullopt, 0, true};
  auto aligned = [](float a) { return RevealPending{0, std::nullopt, a, false}; };
  // Nearest: a target at 420 to 460 needs 460 - 300 = 160. The 500-high one seen from 100 could
  // move 100 either way, to 0 or 200, and the start wins. Centred: 420 + 20 - 150 = 290; at 1100
  // the same sum gives 970, cut to the range end of 900.
  const Case cases[] = {
      {"already visible", 150, 40, 100, nearest, 100},
      {"below: its end to the viewport end", 420, 40, 100, nearest, 160},
      {"above: its start to the viewport start", 60, 40, 100, nearest, 60},
      {"larger than the viewport, a tie goes to the start", 0, 500, 100, nearest, 0},
      {"centred", 420, 40, 100, aligned(0.5F), 290},
      {"align beyond 1 counts as 1", 420, 40, 100, aligned(3), 160},
      {"centring clamped to the range", 1100, 40, 100, aligned(0.5F), 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevealWorld s(c.y, c.h);
    s.start();
    // The starting offset needs an update of its own before the reveal is added, since the nearest
    // rule measures from the current position.
    s.intent(ScrollIntent::jump(s.view, {0, c.at}));
    s.step(16);
    s.world().insert(s.target, RevealPending(c.reveal));
    s.step(16);
    EXPECT_EQ(s.position(s.view).y, c.want);
    EXPECT_FALSE(s.world().has<RevealPending>(s.target));
    EXPECT_FALSE(s.wake_ns<ScrollPhysics>()) << "a jump asks no wake";
  }
}

TEST(Reveals, NestedContainersMoveInnerFirst) {
  ScrollWorld s;
  // An outer page 400 high: a filler of 500, an inner list of 300, and 600
  // more (range 1000). The target sits at 420 in the inner list.
  sp::Node page = ScrollWorld::block(200, 400);
  page.flex_direction = sp::FlexDirection::Column;
  page.overflow.y = sp::OverflowAxis::Scroll;
  const ecs::Entity outer = s.node(page);
  // The page has just a position, with no scroll state or physics, and a reveal must still move
  // it.
  s.world().insert(outer, sp::ScrollPosition{});
  s.node(ScrollWorld::block(200, 500), outer);
  const auto v = s.scroll_view(200, 300, 0, 0, true, outer);
  s.node(ScrollWorld::block(200, 420), v.view);
  const ecs::Entity target = s.node(ScrollWorld::block(200, 40), v.view);
  s.node(ScrollWorld::block(200, 740), v.view);
  s.node(ScrollWorld::block(200, 600), outer);
  s.start();
  // Inner first: 420 + 40 - 300 = 160. That leaves the target at 760 to 800 in the page, so the
  // outer view moves to 800 - 400 = 400. Working from the unmoved inner offset would put the
  // target at 920 and overshoot.
  s.world().insert(target, RevealPending{0, std::nullopt, 0, true});
  s.step(16);
  EXPECT_EQ(s.position(v.view).y, 160.0F);
  // After the inner move the target sits at 500 + 260 in the page.
  EXPECT_EQ(s.position(outer).y, 400.0F);
}

TEST(Reveals, WaitForTheFirstLayout) {
  RevealWorld s(420, 40);
  // Hidden targets have no place to scroll to, so the request must survive the update and not be
  // spent on a zero rectangle. Once shown, the same update lays the target out and fulfils it.
  s.world().get_mut<sp::Node>(s.target)->display = sp::Display::None;
  s.start();
  s.world().insert(s.target, RevealPending{0, std::nullopt, 0, true});
  s.step(16);
  EXPECT_TRUE(s.world().has<RevealPending>(s.target)) << "kept until the target is laid out";
  EXPECT_EQ(s.position(s.view).y, 0.0F);
  s.world().get_mut<sp::Node>(s.target)->display = sp::Display::Flex;
  s.step(16);
  EXPECT_FALSE(s.world().has<RevealPending>(s.target));
  EXPECT_EQ(s.position(s.view).y, 160.0F);
}

TEST(Reveals, AJumpStopsARunningMotion) {
  RevealWorld s(420, 40);
  s.start();
  // Five seconds of tween cannot finish in a 16 ms step, so a missing simulation shows that the
  // reveal removed it.
  s.world().get_mut<ScrollPhysics>(s.view)->install(nullptr,
                                                      std::make_unique<ScrollTween>(0.0F, 900.0F, 5.0F, Easing::Linear));
  s.world().insert(s.target, RevealPending{0, std::nullopt, 0, true});
  s.step(16);
  EXPECT_FALSE(s.world().get<ScrollPhysics>(s.view)->simulation);
}

// Only queues the key message; focus moves in the next update.
void press_tab(ScrollWorld& s, sp::ButtonState state) {
  sp::KeyboardInput k;
  k.key_code = sp::KeyCode::Tab;
  k.state = state;
  s.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
}

TEST(Reveals, TabIntoAViewScrollsTheFocusIntoSightThenRests) {
  for (const bool physics : {true, false}) {
    SCOPED_TRACE(physics ? "with physics" : "without physics");
    RevealWorld s(420, 40, 300, physics);
    // The tab index makes the target the stop that Tab lands on; without it focus would have
    // nowhere to go in this view.
    s.world().insert(s.target, sp::TabIndex{0});
    s.start();
    EXPECT_EQ(s.idle(5), 0);
    press_tab(s, sp::ButtonState::Pressed);
    // The five-second delta must not count towards the motion, or the reveal would finish in the
    // update that starts it.
    s.step(5000);  // the key arrives after a long rest
    ASSERT_EQ(s.world().resource<sp::InputFocus>().focus, s.target);
    EXPECT_EQ(s.position(s.view).y, 0.0F) << "the reveal starts at the end of the update";
    if (!physics) {
      EXPECT_EQ(s.idle(5), 0) << "a focus reveal needs physics to move";
      EXPECT_EQ(s.position(s.view).y, 0.0F);
      continue;
    }
    EXPECT_EQ(s.wake_ns<ScrollPhysics>(), 16'666'667u);
    s.idle(0.05);
    const float midway = s.position(s.view).y;
    EXPECT_GT(midway, 60.0F) << "ease-out: more than half the way at half the time";
    EXPECT_LT(midway, 160.0F);
    // The rest of the motion must end within six further updates, even though the loop is given
    // five seconds.
    const int more = s.idle(5);
    EXPECT_LE(more, 6);
    EXPECT_EQ(s.position(s.view).y, 160.0F);
    EXPECT_TRUE(s.pacer().empty()) << "nothing wakes once it rests";
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::scroll
