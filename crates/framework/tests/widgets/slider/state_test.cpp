// The slider's value model: snapping (grid, clamp, NaN value, bad bounds),
// pointer mapping, the change bracket across press, drag and release, the
// touch slop, keys, disabling mid-drag, the write-back of outside values and
// the plugin's finish checks.

#include "vorla_framework/widgets/slider/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/world/editor/input.hpp"

namespace vorla_framework::widgets::slider {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Without a step the arrow keys move by 1, even on a range shorter than that. An explicit step of
// 0 also makes the key step 0.
SliderConfig range(float min, float max, std::optional<float> step = std::nullopt) {
  SliderConfig c;
  c.min = min;
  c.max = max;
  c.step = step;
  c.key_step = step.value_or(1.0F);
  return c;
}

TEST(SliderSnap, GridThenClamp) {
  struct Row {
    SliderConfig config;
    float raw, want;
  };
  // The value is rounded to the grid first and clamped second. With step 0.3 a raw 1.0 is 3.33
  // steps, rounds to 3 and gives 0.9, while 1.2 is exactly 4 steps and is clamped to 1.0, so the
  // top end is reached only from beyond it.
  const Row rows[] = {
      {range(0, 1, 0.25F), 0.375F, 0.5F},  // halfway goes away from zero
      {range(0, 1, 0.25F), 0.37F, 0.25F},
      {range(0, 1, 0.25F), -0.2F, 0.0F},
      {range(0, 1, 0.25F), 1.3F, 1.0F},
      {range(0, 1, 0.3F), 0.95F, 0.9F},     // the range is not a whole number of steps
      {range(0, 1, 0.3F), 1.0F, 0.9F},
      {range(0, 1, 0.3F), 1.2F, 1.0F},
      {range(0, 1), 0.37F, 0.37F},  // no step: only clamped
      {range(0, 1, 0.0F), 1.5F, 1.0F},
      {range(0, 10, 1.0F), 7.3F, 7.0F},
      {range(2, 5, 1.0F), NaN, 2.0F},  // a NaN value lands on min
      {range(2, 5), NaN, 2.0F},
      {range(5, 5), 9.0F, 5.0F},
  };
  for (const Row& r : rows) {
    EXPECT_FLOAT_EQ(r.config.snap(r.raw), r.want) << r.raw << " on [" << r.config.min << ", " << r.config.max << "]";
  }
}

// The raw values are harmless here; the bounds alone cause the panic. Equal bounds are accepted,
// as the row for 5 to 5 above shows, but reversed, NaN or infinite ones are not.
TEST(SliderSnap, BadBoundsStopWithBoth) {
  QUON_EXPECT_PANIC(range(2, 1).snap(1.5F), "slider range must be finite and ordered: min 2 max 1");
  QUON_EXPECT_PANIC(range(NaN, 1).snap(0.5F), "slider range must be finite and ordered: min nan max 1");
  QUON_EXPECT_PANIC(range(0, std::numeric_limits<float>::infinity()).snap(0.5F),
                    "slider range must be finite and ordered: min 0 max inf");
}

TEST(SliderPointerMapping, EdgesClampAndTransform) {
  const SliderConfig c = range(0, 1, 0.25F);
  sp::GlobalTransform at;
  // The slider is centred on x = 50 and is 100 wide, so it covers x from 0 to 100 and a point's x
  // is its percentage along the track.
  at.affine.translation = {50, 10, 0};
  const float w = 100;
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {0, 10, 0}), 0.0F);      // left edge
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {100, 10, 0}), 1.0F);    // right edge
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {-40, 10, 0}), 0.0F);    // beyond the ends
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {300, 10, 0}), 1.0F);
  // The points here lie at y = 0 while the centre is at 10: only the position along the track
  // counts. The two fractions are 1.496 and 1.5 steps of 0.25, which round to 1 and 2.
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {37.4F, 0, 0}), 0.25F);  // fraction 0.374
  EXPECT_FLOAT_EQ(*value_at_point(c, at, w, {37.5F, 0, 0}), 0.5F);   // fraction 0.375
  // A track without width has no fraction to compute, so there is no value, rather than a division
  // by zero.
  EXPECT_FALSE(value_at_point(c, at, 0, {50, 10, 0}));
  // A slider scaled by two: its local frame halves world distances.
  sp::GlobalTransform scaled = at;
  // At twice the size the track covers x from -50 to 150. The point 150 is 100 from the centre in
  // the world and 50 in the local frame, half the width, which is the right edge.
  scaled.affine.matrix = sp::Mat3::from_quat_scale({}, {2, 2, 1});
  EXPECT_FLOAT_EQ(*value_at_point(c, scaled, w, {150, 10, 0}), 1.0F);
  EXPECT_FLOAT_EQ(*value_at_point(c, scaled, w, {50, 10, 0}), 0.5F);
}

TEST(SliderKeys, TargetsPerKey) {
  const SliderConfig c = range(0, 0.5F);
  EXPECT_EQ(key_target(sp::KeyCode::End, 0.2F, c), 0.5F);
  EXPECT_EQ(key_target(sp::KeyCode::Home, 0.2F, c), 0.0F);
  EXPECT_EQ(key_target(sp::KeyCode::ArrowRight, 0.2F, c), 1.2F);
  EXPECT_EQ(key_target(sp::KeyCode::ArrowUp, 0.2F, c), 1.2F);
  EXPECT_EQ(key_target(sp::KeyCode::ArrowDown, 1.0F, c), 0.0F);
  EXPECT_EQ(key_target(sp::KeyCode::ArrowLeft, 1.0F, c), 0.0F);
  EXPECT_FALSE(key_target(sp::KeyCode::PageUp, 0.2F, c));
}

// The events a slider raised, in order, as "started 0.5" etc.
struct Log {
  std::vector<std::string> seen;
};
// Cuts the six decimals of to_string down to two, so 0.5 reads 0.50. The text is cut, not rounded,
// and the width fits values below 10.
void note_started(ecs::On<SliderChangeStarted> e, ecs::ResMut<Log> log) {
  log->seen.push_back("started " + std::to_string(e->value).substr(0, 4));
}
void note_changed(ecs::On<SliderChanged> e, ecs::ResMut<Log> log) {
  log->seen.push_back("changed " + std::to_string(e->value).substr(0, 4));
}
void note_ended(ecs::On<SliderChangeEnded> e, ecs::ResMut<Log> log) {
  log->seen.push_back("ended " + std::to_string(e->value).substr(0, 4));
}

// Drives one slider through events built by hand, without an operating system window or real
// picking. The slider runs from 0 to 1 on a grid of 0.25 and starts at 0.5, which the expected
// logs rely on.
class SliderInput : public ::testing::Test {
 protected:
  testing::WidgetScene s;
  ecs::Entity slider;
  ecs::Entity camera;
  ecs::Entity window;

  SliderInput() {
    s.app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::DirectionalNavigationPlugin{})
        .add_plugins(focus::FocusPlugin{})
        .add_plugins(motion::MotionPlugin{})
        .add_plugins(SliderPlugin{});
    s.app.init_resource<Log>();
    s.app.add_observer<&note_started>();
    s.app.add_observer<&note_changed>();
    s.app.add_observer<&note_ended>();
    // A slider 2 units wide centred on the origin in the plane z = 0, seen
    // by a camera 5 units in front of it.
    window = s.world().spawn(sp::Window{}, sp::PrimaryWindow{});
    camera = s.world().spawn(sp::Camera3d{}, sp::Transform::from_xyz(0, 0, 5));
    // Spawned from its separate components rather than by a widget builder, so the value model is
    // tested without any of the slider's painted parts.
    slider = s.world().spawn(SliderControl{}, SliderState{0.5F}, range(0, 1, 0.25F), SliderPointer{},
                             sp::GlobalTransform{}, world::ui_layout::Dimension{2, 0.4F}, sp::Pickable{},
                             world::interaction::InteractionState{}, sp::AccessibilityNode{});
    s.update();
    s.update();
  }

  // The log is not cleared between steps, so a check covers the events since the start of the
  // test.
  Log& log() { return s.world().resource<Log>(); }
  float value() { return s.get<SliderState>(slider).value; }
  const SliderPointer& press() { return s.get<SliderPointer>(slider); }

  // A pointer event at a fraction of the slider's width.
  template <class E>
  E at(sp::PointerId pointer, float fraction) {
    // Maps the fraction onto the track from -1 to 1: 0 is the left end, 0.5 the centre, 1 the
    // right end. Fractions outside 0 to 1 are allowed and land beyond the ends.
    const sp::Vec3 point{fraction * 2.0F - 1.0F, 0, 0};
    E e;
    e.target = slider;
    e.pointer = pointer;
    e.window = window;
    e.hit.camera = camera;
    // The same point goes into the event twice, as a world hit and as a viewport position, so that
    // handlers reading either one agree on the place. If the point cannot be projected, the
    // position keeps its default.
    e.hit.position = point;
    const auto viewport =
        world::editor::world_to_viewport(s.get<sp::Camera>(camera), s.get<sp::GlobalTransform>(camera), point);
    if (viewport) e.position = *viewport;
    return e;
  }
  // Flushes but does not run an update, so what a test sees next is the work of observers and
  // their commands, not of scheduled systems.
  void fire(auto e) {
    s.world().trigger(e);
    s.world().flush();
  }
  // The distance and the fraction are independent: the distance feeds the slop decision, the
  // fraction says where the pointer now is. Tests can vary one without the other.
  void drag(sp::PointerId pointer, float dx, float dy, float fraction = 0.5F) {
    sp::Drag d = at<sp::Drag>(pointer, fraction);
    d.distance = {dx, dy};
    fire(d);
  }
  void key(sp::KeyCode code, sp::ButtonState state = sp::ButtonState::Pressed) {
    sp::FocusedInput<sp::KeyboardInput> e;
    e.target = slider;
    e.input.key_code = code;
    e.input.state = state;
    fire(e);
  }
};

// A press on the current value changes nothing, so no started event is raised and the release has
// nothing to end. The press still takes the focus.
TEST_F(SliderInput, PressOnTheValueOpensNoBracketAndReleaseClosesOnlyAnOpenOne) {
  fire(at<sp::Press>(sp::PointerId::mouse(), 0.5F));  // exactly on 0.5
  EXPECT_TRUE(log().seen.empty());
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), slider);
  EXPECT_EQ(s.world().resource<sp::InputFocus>().cause, sp::focus_cause::PRESS);
  fire(at<sp::Release>(sp::PointerId::mouse(), 0.5F));
  EXPECT_TRUE(log().seen.empty());
  EXPECT_FALSE(press().pointer);

  // Only the press at the right end changes the value. Started carries the value from before the
  // press, 0.50, and the release forgets the pointer, so the DragEnd after it finds no press to
  // end.
  fire(at<sp::Release>(sp::PointerId::mouse(), 0.5F));  // without a press
  fire(at<sp::Press>(sp::PointerId::mouse(), 1));
  fire(at<sp::Release>(sp::PointerId::mouse(), 1));
  fire(at<sp::DragEnd>(sp::PointerId::mouse(), 1));  // the same press ends once
  EXPECT_EQ(log().seen, (std::vector<std::string>{"started 0.50", "changed 1.00", "ended 1.00"}));
}

// The secondary press is aimed at 0, so it would move the value if it counted. Later a touch
// release arrives during a mouse press, and the bracket has to stay open for the mouse.
TEST_F(SliderInput, ANonPrimaryPressOrAnotherPointerChangesNothing) {
  auto right = at<sp::Press>(sp::PointerId::mouse(), 0);
  right.button = sp::PointerButton::Secondary;
  fire(right);
  EXPECT_FALSE(press().pointer);
  fire(at<sp::Press>(sp::PointerId::mouse(), 0));
  fire(at<sp::Release>(sp::PointerId::touch(7), 0));  // not the recorded pointer
  EXPECT_TRUE(press().changing);
  EXPECT_FLOAT_EQ(value(), 0.0F);
}

// A touch may be the start of a scroll, so the direction is settled before the slider takes it.
// Equal distances count as vertical, which leaves the gesture to the scroll.
TEST_F(SliderInput, TouchSlopDecidesOncePerPress) {
  struct Row {
    float dx, dy;
    bool rejected, horizontal;
  };
  const Row rows[] = {
      {10, 10, false, false},  // within the slop: wait
      {10, 30, true, false},   // vertical first
      {30, 30, true, false},   // ties go to vertical
      {30, 10, false, true},
  };
  for (const Row& r : rows) {
    const auto touch = sp::PointerId::touch(3);
    fire(at<sp::Press>(touch, 0.5F));
    drag(touch, r.dx, r.dy);
    EXPECT_EQ(press().rejected, r.rejected) << r.dx << "," << r.dy;
    EXPECT_EQ(press().horizontal, r.horizontal) << r.dx << "," << r.dy;
    // The release ends the press, so the next row starts with an undecided gesture.
    fire(at<sp::Release>(touch, 0.5F));
  }
  // A rejected touch ignores later horizontal movement; a new press works.
  const auto touch = sp::PointerId::touch(4);
  fire(at<sp::Press>(touch, 0.5F));
  drag(touch, 10, 30);
  // By now the movement is mostly horizontal, 200 against 30, but the decision was taken at the
  // first movement past the slop and holds until the next press.
  drag(touch, 200, 30);
  EXPECT_TRUE(press().rejected);
  EXPECT_FALSE(press().horizontal);
  fire(at<sp::Release>(touch, 0.5F));
  fire(at<sp::Press>(touch, 0.5F));
  EXPECT_FALSE(press().rejected);
}

TEST_F(SliderInput, AMouseDragFollowsTheRayFromItsFirstEvent) {
  const auto mouse = sp::PointerId::mouse();
  fire(at<sp::Press>(mouse, 0.5F));
  // A distance of 1 would be far too short for a touch, which still waits at 10. The mouse follows
  // at once.
  drag(mouse, 1, 0, 0.75F);  // no slop for the mouse
  EXPECT_FLOAT_EQ(value(), 0.75F);
  // 0.8 is 3.2 steps and rounds to 3, giving 0.75 again, so nothing is raised. Events follow
  // changes of the snapped value, not pointer movement.
  drag(mouse, 1, 0, 0.8F);  // the same grid point: no event
  drag(mouse, 5, 0, 3.0F);  // beyond the right end
  drag(sp::PointerId::touch(1), 5, 0, 0.0F);  // another pointer
  fire(at<sp::DragEnd>(mouse, 1));
  EXPECT_EQ(log().seen, (std::vector<std::string>{"started 0.50", "changed 0.75", "changed 1.00", "ended 1.00"}));
  // The end of the drag resets the recorded press, so nothing from it can leak into the next one.
  EXPECT_TRUE(press().moved == false && !press().pointer);
}

// Releases, unmapped keys and keys that leave the value where it is raise nothing. The remaining
// presses step from 0.5 to 0.75, then jump to the maximum and the minimum.
TEST_F(SliderInput, KeysMoveByTheKeyStepAndRaiseOnlyChanged) {
  key(sp::KeyCode::ArrowRight);
  EXPECT_FLOAT_EQ(value(), 0.75F);
  key(sp::KeyCode::End);
  key(sp::KeyCode::End);  // already at max: nothing
  key(sp::KeyCode::ArrowRight, sp::ButtonState::Released);
  key(sp::KeyCode::KeyA);
  key(sp::KeyCode::Home);
  EXPECT_EQ(log().seen, (std::vector<std::string>{"changed 0.75", "changed 1.00", "changed 0.00"}));
}

// A listener that heard started relies on hearing ended, so the release must get through even when
// the slider has been disabled in between.
TEST_F(SliderInput, DisablingMidPressIgnoresInputButTheReleaseClosesTheBracket) {
  fire(at<sp::Press>(sp::PointerId::mouse(), 0));
  s.world().insert(slider, sp::InteractionDisabled{});
  // The flush alone is enough for hovering, the accessibility node and the repaint mark to follow
  // the disabled state; no update is run.
  s.world().flush();
  EXPECT_FALSE(s.get<sp::Pickable>(slider).is_hoverable);
  EXPECT_TRUE(s.get<sp::AccessibilityNode>(slider).disabled);
  EXPECT_NE(s.world().get<SliderPaintDirty>(slider), nullptr);
  // Both inputs would move the value to 1 if they counted. It stays at 0, and ended reports that
  // value.
  key(sp::KeyCode::End);
  fire(at<sp::Press>(sp::PointerId::mouse(), 1));
  EXPECT_FLOAT_EQ(value(), 0.0F);
  fire(at<sp::Release>(sp::PointerId::mouse(), 0));
  EXPECT_EQ(log().seen, (std::vector<std::string>{"started 0.50", "changed 0.00", "ended 0.00"}));

  s.world().remove<sp::InteractionDisabled>(slider);
  s.world().flush();
  EXPECT_TRUE(s.get<sp::Pickable>(slider).is_hoverable);
  EXPECT_FALSE(s.get<sp::AccessibilityNode>(slider).disabled);
  EXPECT_NE(s.world().get<sp::TabIndex>(slider), nullptr);
}

// On the 0.25 grid 0.6 is 2.4 steps and becomes 0.5, NaN falls to the minimum and 7 is clamped to
// 1.
TEST_F(SliderInput, OutsideValuesAreWrittenBackSnappedWithoutEvents) {
  for (const auto& [set, want] : std::vector<std::pair<float, float>>{{0.6F, 0.5F}, {NaN, 0.0F}, {7.0F, 1.0F}}) {
    s.edit<SliderState>(slider).value = set;
    // The correction is made during an update, so the raw value stays in the component until then.
    // The accessibility node gets the corrected number, not the raw one.
    s.update();
    EXPECT_FLOAT_EQ(value(), want) << set;
    EXPECT_EQ(s.get<sp::AccessibilityNode>(slider).numeric_value, std::optional<double>(want)) << set;
  }
  // The writer already knows about the change, so events are kept for user input.
  EXPECT_TRUE(log().seen.empty());
}

// Adding the plugin on its own succeeds; the check runs at the first update, which leaves the
// order in which plugins are added free.
TEST(SliderPluginFinish, NamesTheFirstMissingPlugin) {
  testing::WidgetScene s;
  s.app.add_plugins(SliderPlugin{});
  QUON_EXPECT_PANIC(s.update(), "SliderPlugin requires FocusPlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::slider
