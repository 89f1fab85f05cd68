/*
 * Drives tooltips on a simulated clock and checks when they show, when they hide and when the app
 * is woken for it. Each test sends enter, leave or long-press events to a host, advances time with
 * `step` or `idle`, and then reads the tooltip's state and its node's display. A tooltip has a
 * single timer that serves for showing and for hiding, so most cases are about which event
 * replaces or cancels it.
 */
#include "vorla_framework/widgets/overlay/tooltip.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "../scroll/scroll_world.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::widgets::overlay {
namespace {

using scroll::testing::ScrollWorld;
namespace sp = ecs::std_plugins;

// A host with a 0.5 s delay and its tooltip, whose node starts hidden.
struct TooltipWorld : ScrollWorld {
  ecs::Entity host, tooltip, tip_node;
  // The tooltip and its node are spawned before the host, because TooltipHost stores the tooltip's
  // entity.
  explicit TooltipWorld(float delay = 0.5F, std::optional<float> hide_after = std::nullopt) {
    app.add_plugins(TooltipPlugin{});
    host = node(block(100, 40));
    sp::Node hidden = block(100, 20);
    hidden.display = sp::Display::None;
    tip_node = node(hidden);
    tooltip = world().spawn(TooltipState{}, TooltipProjection{hide_after, tip_node});
    world().insert(host, TooltipHost{tooltip, delay});
    world().flush();
    start();
  }
  // Triggers the event on the host and flushes, so its queued commands have been applied when the
  // call returns.
  template <class E>
  void send() {
    E ev;
    ev.target = host;
    world().trigger(ev);
    world().flush();
  }
  void enter() { send<sp::Enter>(); }
  void leave() { send<sp::Leave>(); }
  void long_press() { send<gesture::LongPressed>(); }
  bool visible() { return world().get<TooltipState>(tooltip)->value == TooltipState::VISIBLE; }
  sp::Display shown() { return world().get<sp::Node>(tip_node)->display; }
};

TEST(Tooltips, ShowAfterTheDelayAndHideOnLeave) {
  TooltipWorld s;
  s.enter();
  EXPECT_EQ(s.wake_ns<TooltipPacing>(), 500'000'000u) << "one wake at the deadline";
  // Five idle seconds contain one wake, the one at 0.5 s; a polling timer would give many.
  EXPECT_EQ(s.idle(5), 1);
  EXPECT_TRUE(s.visible());
  EXPECT_EQ(s.shown(), sp::Display::Flex);
  EXPECT_FALSE(s.world().has<TooltipTimer>(s.tooltip));
  s.leave();
  s.step(16);
  EXPECT_FALSE(s.visible());
  EXPECT_EQ(s.shown(), sp::Display::None);
  EXPECT_TRUE(s.pacer().empty());
}

TEST(Tooltips, LeavingBeforeTheDelayNeverShows) {
  TooltipWorld s;
  s.enter();
  s.step(200);
  s.leave();
  EXPECT_FALSE(s.wake_ns<TooltipPacing>());
  s.step(16);
  EXPECT_EQ(s.idle(5), 0);
  EXPECT_FALSE(s.visible());
}

TEST(Tooltips, ReenteringRestartsTheDelay) {
  TooltipWorld s;
  s.enter();
  s.step(400);
  s.leave();
  s.step(16);
  s.enter();
  // This is 400 + 16 + 200 = 616 ms after the first entry, so a timer left over from it would have
  // run out by now.
  s.step(200);
  EXPECT_FALSE(s.visible()) << "0.62 s after the first entry, 0.2 s after the second";
  s.idle(5);
  EXPECT_TRUE(s.visible());
}

TEST(Tooltips, LongPressShowsAtOnceAndHideAfterHidesIt) {
  TooltipWorld s(0.5F, 1.0F);
  // Starts the show timer first, so the long press has something to replace.
  s.enter();
  s.long_press();
  s.step(16);
  EXPECT_TRUE(s.visible());
  EXPECT_EQ(s.shown(), sp::Display::Flex);
  EXPECT_TRUE(s.world().has<TooltipTimer>(s.tooltip));
  EXPECT_FALSE(s.world().get<TooltipTimer>(s.tooltip)->show) << "the hide timer replaced the show timer";
  s.idle(5);
  EXPECT_FALSE(s.visible());
  EXPECT_TRUE(s.pacer().empty());
}

TEST(Tooltips, ReenteringAVisibleTooltipKeepsItUntilLeft) {
  TooltipWorld s(0.5F, 1.0F);
  s.long_press();
  s.step(16);
  ASSERT_TRUE(s.visible());
  s.enter();  // replaces the pending hide by a show
  s.idle(5);
  EXPECT_TRUE(s.visible());
  EXPECT_TRUE(s.pacer().empty());
}

TEST(Tooltips, NoDelayShowsAtOnce) {
  TooltipWorld s(0.0F);
  s.enter();
  EXPECT_TRUE(s.visible());
  EXPECT_FALSE(s.wake_ns<TooltipPacing>());
}

TEST(Tooltips, PluginRequiresGestures) {
  // Adding the plugin alone does not panic; the requirement is checked when the runner is built.
  ecs::App app;
  app.add_plugins(TooltipPlugin{});
  QUON_EXPECT_PANIC(ecs::ManualRunner runner(app), "TooltipPlugin requires GesturePlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::overlay
