// Retained pointer wakes: the ask operations and their decision systems on
// a bare world, with a scripted hit test standing in for the scene's index.

#include "event_loop_bridge/retained_input.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace event_loop_bridge::retained_input {
namespace {

namespace sp = ecs::std_plugins;
using Diag = RetainedPointerWakeDiagnostics;

// The answer the next hit tests give, and a log of the locations asked about. An empty log proves
// that a decision was made without a hit test.
struct ScriptedScene {
  RetainedPointerHitTest answer = RetainedPointerHitTest::miss();
  std::vector<RetainedPointerLocation> asked;
};

// Registered as a system, so the decision systems reach it the way they would reach a real hit
// test: location in, answer out.
RetainedPointerHitTest scripted_hit_test(ecs::In<RetainedPointerLocation> at, ecs::ResMut<ScriptedScene> scene) {
  scene->asked.push_back(*at);
  return scene->answer;
}

// The window is 800 by 600 physical pixels at scale 2, with the cursor at (100, 50), which is (50,
// 25) in logical units. `a` and `b` are bare entities without a tab stop.
class RetainedWakes : public ::testing::Test {
 protected:
  ecs::World w;
  ecs::Entity window;
  ecs::Entity a = w.spawn();
  ecs::Entity b = w.spawn();

  RetainedWakes() {
    sp::Window component;
    component.resolution.physical_width = 800;
    component.resolution.physical_height = 600;
    component.resolution.scale_factor = 2.0F;
    component.physical_cursor_position = std::array<double, 2>{100.0, 50.0};
    window = w.spawn(std::move(component));
    w.init_resource<ScriptedScene>();
    w.init_resource<sp::InputFocus>();
    w.init_resource<RetainedPointerWakeSettings>();
    w.init_resource<RetainedPointerWakeState>();
    w.init_resource<Diag>();
    w.flush();
    // This resource is what makes the feature installed: without it the ask operations answer
    // nothing.
    w.insert_resource(RetainedPointerWakeSystems{
        ecs::register_system<&scripted_hit_test>(w), ecs::register_system<&retained_cursor_motion_wakes>(w),
        ecs::register_system<&retained_cursor_boundary_wakes>(w),
        ecs::register_system<&retained_mouse_button_wakes>(w)});
  }

  void under(RetainedPointerHitTest h) { w.resource_mut<ScriptedScene>()->answer = h; }
  // The answer has three states: true wakes, false suppresses, and no value means the feature is
  // not installed.
  std::optional<bool> move(float x, float y) { return ask_retained_cursor_motion_wake(w, sp::CursorMoved{window, {x, y}, {}}); }
  std::optional<bool> button(sp::MouseButton which, sp::ButtonState state) {
    return ask_retained_mouse_button_wake(w, sp::MouseButtonInput{which, state, window});
  }
  std::optional<bool> left_press() { return button(sp::MouseButton::Left, sp::ButtonState::Pressed); }
  std::optional<bool> left_release() { return button(sp::MouseButton::Left, sp::ButtonState::Released); }
  std::optional<bool> boundary(CursorBoundaryEvent::Kind kind) {
    return ask_retained_cursor_boundary_wake(w, CursorBoundaryEvent{kind, window});
  }
  const Diag& diag() { return w.resource<Diag>(); }
  const RetainedPointerWakeState& state() { return w.resource<RetainedPointerWakeState>(); }
  std::optional<ecs::Entity> focused() { return w.resource<sp::InputFocus>().get(); }
};

TEST_F(RetainedWakes, NotInstalledAnswersNothingAndCountsNothing) {
  w.remove_resource<RetainedPointerWakeSystems>();
  EXPECT_EQ(move(1, 1), std::nullopt);
  EXPECT_EQ(boundary(CursorBoundaryEvent::Kind::Left), std::nullopt);
  EXPECT_EQ(left_press(), std::nullopt);
  EXPECT_EQ(diag(), Diag{});
}

TEST_F(RetainedWakes, MotionWakesOnlyWhenTheHoverChanges) {
  struct Step {
    RetainedPointerHitTest under;
    bool wakes;
    std::optional<ecs::Entity> hovered;
  };
  // From no hover, the steps to `a`, to `b` and to nothing are the three hover changes. The
  // undecided answer wakes too but leaves the hover as it was, which gives 4 wakes out of 6 moves.
  const Step steps[] = {
      {RetainedPointerHitTest::hit(a), true, a},           {RetainedPointerHitTest::hit(a), false, a},
      {RetainedPointerHitTest::hit(b), true, b},           {RetainedPointerHitTest::miss(), true, std::nullopt},
      {RetainedPointerHitTest::miss(), false, std::nullopt}, {RetainedPointerHitTest::undecided(), true, std::nullopt},
  };
  float x = 0;
  for (const Step& s : steps) {
    under(s.under);
    // The position differs at every step, so a suppressed move is due to the unchanged hover and
    // not to a lack of movement.
    EXPECT_EQ(move(x += 1, 7), s.wakes) << x;
    EXPECT_EQ(state().hovered, s.hovered) << x;
  }
  EXPECT_EQ(w.resource<ScriptedScene>().asked.back().position.x, x);
  EXPECT_EQ(diag().cursor_motion_evaluated, 6U);
  EXPECT_EQ(diag().cursor_motion_woken, 4U);
  EXPECT_EQ(diag().cursor_motion_suppressed, 2U);
  EXPECT_EQ(diag().hover_changes, 3U);
  EXPECT_EQ(diag().unresolved_wakes, 1U);
}

TEST_F(RetainedWakes, MotionWakesWhileALeftPressIsHeldOnATarget) {
  under(RetainedPointerHitTest::hit(a));
  ASSERT_EQ(move(1, 1), true);
  EXPECT_EQ(move(2, 1), false) << "hovering the same target";
  ASSERT_EQ(left_press(), true);
  EXPECT_EQ(move(3, 1), true) << "a drag of the pressed target";
  // Even with the press held, a move to the position already recorded does not wake.
  EXPECT_EQ(move(3, 1), false) << "no movement";
  under(RetainedPointerHitTest::miss());
  EXPECT_EQ(move(4, 1), true) << "dragged off the target";
  // The hover was already empty after the previous move, so it is the held press alone that wakes
  // here.
  EXPECT_EQ(move(5, 1), true);
  ASSERT_EQ(button(sp::MouseButton::Left, sp::ButtonState::Released), true);
  EXPECT_EQ(move(6, 1), false) << "released: hover rules again";
}

TEST_F(RetainedWakes, BoundaryEnteringNeverWakesLeavingForgets) {
  EXPECT_EQ(boundary(CursorBoundaryEvent::Kind::Entered), false);
  // Nothing is hovered or pressed yet, so leaving has nothing to forget and is suppressed like the
  // entering before it.
  EXPECT_EQ(boundary(CursorBoundaryEvent::Kind::Left), false);
  under(RetainedPointerHitTest::hit(a));
  ASSERT_EQ(move(3, 3), true);
  ASSERT_EQ(left_press(), true);
  // Now there is a hover and a held press to drop, and that is what wakes.
  EXPECT_EQ(boundary(CursorBoundaryEvent::Kind::Left), true);
  EXPECT_EQ(state().hovered, std::nullopt);
  EXPECT_EQ(state().pressed, std::nullopt);
  EXPECT_EQ(state().last_position, std::nullopt);
  EXPECT_EQ(diag().cursor_boundary_woken, 1U);
  EXPECT_EQ(diag().cursor_boundary_suppressed, 2U);
}

TEST_F(RetainedWakes, ButtonOutsideTheWindowWakesUnresolved) {
  // No cursor at all, x equal to the physical width of 800, and a negative y: the right edge
  // already counts as outside. Without a usable position no hit test is asked, and the event wakes
  // as unresolved.
  for (const std::optional<std::array<double, 2>> cursor :
       {std::optional<std::array<double, 2>>{}, std::optional(std::array<double, 2>{800, 10}),
        std::optional(std::array<double, 2>{10, -1})}) {
    w.get_mut<sp::Window>(window)->physical_cursor_position = cursor;
    EXPECT_EQ(button(sp::MouseButton::Right, sp::ButtonState::Pressed), true);
  }
  EXPECT_TRUE(w.resource<ScriptedScene>().asked.empty());
  EXPECT_EQ(diag().mouse_button_evaluated, 3U);
  EXPECT_EQ(diag().unresolved_wakes, 3U);
  EXPECT_EQ(diag().mouse_button_woken, 3U);
}

TEST_F(RetainedWakes, OtherButtonsWakeOnlyOverATarget) {
  // A button event carries no position, so the location comes from the window's cursor, divided by
  // the scale factor.
  EXPECT_EQ(button(sp::MouseButton::Right, sp::ButtonState::Pressed), false);
  const auto& asked = w.resource<ScriptedScene>().asked;
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].position.x, 50.0F);  // physical over scale factor
  EXPECT_EQ(asked[0].position.y, 25.0F);
  EXPECT_EQ(state().last_position->x, 50.0F);
  under(RetainedPointerHitTest::hit(a));
  EXPECT_EQ(button(sp::MouseButton::Right, sp::ButtonState::Pressed), true);
  // A button press refreshes the hover as well, without any cursor motion.
  EXPECT_EQ(state().hovered, a);
  EXPECT_EQ(diag().mouse_button_suppressed, 1U);
  EXPECT_EQ(diag().mouse_button_woken, 1U);
}

TEST_F(RetainedWakes, LeftPressMovesFocusToTheNearestTabStop) {
  const ecs::Entity field = w.spawn(sp::TabIndex{});
  // The hit lands on this child, which has no tab stop itself, so the focus has to be found by
  // going up to its parent.
  const ecs::Entity inner = w.spawn(ecs::ChildOf(field));
  w.flush();
  under(RetainedPointerHitTest::hit(inner));
  EXPECT_EQ(left_press(), true);
  EXPECT_EQ(focused(), field);
  EXPECT_EQ(w.resource<sp::InputFocus>().cause, sp::focus_cause::PRESS);
  EXPECT_EQ(left_release(), true);
  EXPECT_EQ(left_press(), true);
  // The second press wakes because it is on a target, but the focus was already on `field`, so it
  // is not counted as set again.
  EXPECT_EQ(diag().focus_sets, 1U);

  // A press on nothing clears the focus, and wakes only when it did.
  under(RetainedPointerHitTest::miss());
  EXPECT_EQ(left_release(), true);  // the press was held
  EXPECT_EQ(left_press(), true);
  EXPECT_EQ(focused(), std::nullopt);
  EXPECT_EQ(left_release(), false);  // the press held nothing
  EXPECT_EQ(left_press(), false);
  EXPECT_EQ(left_release(), false);
  EXPECT_EQ(diag().focus_clears, 1U);

  // A target without a tab stop above it clears the focus too.
  w.resource_mut<sp::InputFocus>()->set(field, sp::focus_cause::NAVIGATION);
  // `a` has neither a tab stop nor a parent, so the search upwards ends without a candidate.
  under(RetainedPointerHitTest::hit(a));
  EXPECT_EQ(left_press(), true);
  EXPECT_EQ(focused(), std::nullopt);
}

TEST_F(RetainedWakes, BackgroundDragWakesOnlyWhileItMoves) {
  w.resource_mut<RetainedPointerWakeSettings>()->track_background_drags = true;
  under(RetainedPointerHitTest::hit(a));
  ASSERT_EQ(move(10, 10), true);
  under(RetainedPointerHitTest::miss());
  // Although this press replaces the hover on `a` with nothing, that change alone does not wake on
  // a button event.
  EXPECT_EQ(left_press(), false);  // nothing under it and no focus to clear
  EXPECT_TRUE(state().drag_armed);
  EXPECT_EQ(state().drag_sequence, 1U);
  // A copy, since the next move overwrites the recorded position. The press recorded the window's
  // cursor, (50, 25), and the drag delta is measured from there.
  const sp::Vec2 from = *state().last_position;
  under(RetainedPointerHitTest::hit(b));  // not consulted while the drag is armed
  EXPECT_EQ(move(from.x + 3, from.y + 4), true);
  EXPECT_TRUE(state().dragging);
  EXPECT_EQ(state().drag_delta.x, 3.0F);
  EXPECT_EQ(state().drag_delta.y, 4.0F);
  // The same position again: the drag goes on, but the move counts as idle and does not wake.
  EXPECT_EQ(move(from.x + 3, from.y + 4), false);
  EXPECT_EQ(diag().drag_starts, 1U);
  EXPECT_EQ(diag().drag_idle_moves, 1U);
  EXPECT_EQ(left_release(), false);
  EXPECT_FALSE(state().drag_armed);
  EXPECT_EQ(state().hovered, std::nullopt);  // the release left the hover alone
}

TEST_F(RetainedWakes, WakeOnAllMotionMarksTheStateOnlyWhenItMoved) {
  w.resource_mut<RetainedPointerWakeSettings>()->wake_on_all_motion = true;
  EXPECT_EQ(move(5, 5), true);
  // Advances the tick so that a later mark would differ from the one the first move left.
  // Otherwise an unwanted mark could carry the same tick and go unnoticed.
  w.increment_change_tick();
  const ecs::Tick marked = w.resource_mut<RetainedPointerWakeState>().last_changed();
  EXPECT_EQ(move(5, 5), true);
  // Waking and marking are separate: the repeated position woke the loop but left the state's
  // change tick alone.
  EXPECT_EQ(w.resource_mut<RetainedPointerWakeState>().last_changed(), marked);
  EXPECT_EQ(move(6, 5), true);
  EXPECT_NE(w.resource_mut<RetainedPointerWakeState>().last_changed(), marked);
}

TEST_F(RetainedWakes, AFailingDecisionWakes) {
  // The decision systems need this state, so they cannot run now. The ask operations then choose
  // to wake, and the button wake is still counted.
  w.remove_resource<RetainedPointerWakeState>();
  EXPECT_EQ(left_press(), true);
  EXPECT_EQ(move(1, 1), true);
  EXPECT_EQ(diag().mouse_button_woken, 1U);
}

}  // namespace
}  // namespace event_loop_bridge::retained_input
