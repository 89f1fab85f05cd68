// The slider's entities and motion: the derived range, where the parts sit
// after layout, the write-back of outside values, the disabled paint, and
// the halo, grow, stretch and focus channels with their wake-ups.

#include "vorla_framework/widgets/slider/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/input.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/ui_layout/flow/systems.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::slider {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::Dimension;
using world::ui_layout::flow::UiFlow;

// Builder arguments run value, min, max, and each row lists the range and step expected back. The
// widened ends, 5.000006 and 3.000004, lie more than four float steps above their minimum, which
// is the tolerance of EXPECT_FLOAT_EQ, so a range left empty would fail. In the inverted row
// 0..(3, 1) the minimum wins and the maximum is moved to just above it.
TEST(SliderRange, WidensAndDerivesTheStep) {
  struct Row {
    SliderBuilder builder;
    float min, max;
    std::optional<float> step;
    const char* what;
  } rows[] = {
      {SliderBuilder(5, 5, 5), 5, 5.000006F, std::nullopt, "an empty range is widened"},
      {SliderBuilder(0, 3, 1), 3, 3.000004F, std::nullopt, "an inverted one too"},
      {SliderBuilder(0, 0, 1).set_divisions(0), 0, 1, 1.0F, "divisions 0 count as 1"},
      {SliderBuilder(0, 0, 1).set_divisions(4).set_step(0.3F), 0, 1, 0.25F, "divisions win over a step"},
      {SliderBuilder(0, 0, 1).set_step(0.3F), 0, 1, 0.3F, "explicit step"},
      {SliderBuilder(0, 0, 1).set_step(-1), 0, 1, std::nullopt, "a step that is not positive is none"},
  };
  for (const Row& r : rows) {
    const SliderRange range = slider_range(r.builder);
    EXPECT_FLOAT_EQ(range.min, r.min) << r.what;
    EXPECT_FLOAT_EQ(range.max, r.max) << r.what;
    // An ASSERT, because the dereference of range.step below is only valid once both sides agree
    // that a step exists.
    ASSERT_EQ(range.step.has_value(), r.step.has_value()) << r.what;
    if (r.step) {
      EXPECT_FLOAT_EQ(*range.step, *r.step) << r.what;
    }
  }
}

// Holds a 400 x 300 layout root with one column in it, and sliders are hung under that column. It
// lets a test set component state directly and step the clock, without real pointer or key events.
struct SliderScene : testing::WidgetScene {
  ecs::Entity screen;

  SliderScene() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::DirectionalNavigationPlugin{})
        .add_plugins(focus::FocusPlugin{})
        .add_plugins(motion::MotionPlugin{})
        .add_plugins(SliderPlugin{});
    const ecs::Entity root =
        world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, Dimension{400.0F, 300.0F}, sp::Transform{});
    UiFlow column = UiFlow::column();
    column.align_items = world::ui_layout::flow::FlowAlign::Start;
    screen = world().spawn(column, ecs::ChildOf(root));
    update();
  }

  // Builds the slider through commands, then attaches it to the column. The two updates come after
  // the attachment, so a test reads parts that have been laid out and painted under their real
  // parent.
  ecs::Entity spawn(const SliderBuilder& b, std::optional<sp::Handle<sp::Image>> image = std::nullopt) {
    const ecs::Entity e = with_commands([&](ecs::Commands& c) { return spawn_slider(b, c, theme(), image); });
    world().insert(e, ecs::ChildOf(screen));
    update();
    update();
    return e;
  }
  float value(ecs::Entity e) { return get<SliderState>(e).value; }
  const SliderParts& parts(ecs::Entity e) { return get<SliderParts>(e); }
  // A part's centre measured from the slider's left edge.
  float centre_from_left(ecs::Entity slider, ecs::Entity part) {
    // A translation marks a node's centre, so half the slider's width is taken off to reach its
    // left edge. With a slider 200 wide centred at 100 and a part centred at 50, the result is 50
    // - (100 - 100) = 50.
    return get<sp::GlobalTransform>(part).affine.translation.x -
           (get<sp::GlobalTransform>(slider).affine.translation.x - get<Dimension>(slider).width / 2);
  }
  // Needs a surface with at least one fill, since front() on an empty list is undefined. The paint
  // is returned by value and can be kept across updates.
  rs::ReactivePaint first_fill(ecs::Entity e) { return get<rs::ReactiveSurface>(e).fills.front(); }
  // The AnimatingSlider component serves as the flag: present while a channel is still moving,
  // removed at rest.
  bool animating(ecs::Entity e) { return world().get<AnimatingSlider>(e) != nullptr; }
  // Runs updates 16 ms apart until the slider rests (at most two seconds).
  void settle(ecs::Entity e) {
    // The loop gives up without a failure after 125 steps of 16 ms, so a test that depends on the
    // slider being at rest has to check that itself.
    for (int i = 0; i < 125 && animating(e); ++i) step(16);
  }
};

// Wraps a colour as the paint a surface stores, so that expected and painted values compare with a
// plain ==.
rs::ReactivePaint solid(sp::Color c) { return rs::paint::Solid{{c.r, c.g, c.b, c.a}}; }

TEST(SliderView, PartsSitOnTheValue) {
  SliderScene s;
  const ecs::Entity e = s.spawn(SliderBuilder(0.25F, 0, 1).set_width(200));
  EXPECT_EQ(s.get<Dimension>(e), (Dimension{200, 20}));
  // The thumb's centre sits at the value's share of the width: 0.25 * 200 = 50. The halo shares
  // that centre, and the fill is as wide as the distance to it, so the fill ends under the middle
  // of the thumb.
  EXPECT_NEAR(s.centre_from_left(e, s.parts(e).thumb), 50, 1e-3);
  EXPECT_NEAR(s.centre_from_left(e, s.parts(e).halo), 50, 1e-3);
  EXPECT_NEAR(s.get<Dimension>(s.parts(e).fill).width, 50, 1e-3);
  EXPECT_EQ(s.get<Dimension>(s.parts(e).thumb), (Dimension{20, 20}));
  EXPECT_EQ(s.get<sp::Transform>(s.parts(e).halo).scale, (sp::Vec3{1, 1, 1})) << "no thumb radius: never scaled";
  const auto& node = s.get<sp::AccessibilityNode>(e);
  EXPECT_EQ(node.role, sp::Role::Slider);
  EXPECT_EQ(node.min_numeric_value, 0.0);
  EXPECT_EQ(node.max_numeric_value, 1.0);
  EXPECT_EQ(node.numeric_value_step, 1.0) << "no step: keys move by 1";
  EXPECT_TRUE(s.world().get<sp::TabIndex>(e));
  // The dirty marker has to be consumed within the updates made by spawn; one left behind would
  // mean that painting is still pending.
  EXPECT_FALSE(s.world().get<SliderPaintDirty>(e));

  // Without a width the slider fills its parent; its motion keeps 180.
  const ecs::Entity wide = s.spawn(SliderBuilder(1, 0, 1));
  EXPECT_FLOAT_EQ(s.get<Dimension>(wide).width, 400);
  // Two widths are in play here: Dimension carries the laid-out 400, while the config keeps a
  // nominal 180 for the motion to measure against.
  EXPECT_FLOAT_EQ(s.get<SliderConfig>(wide).width, 180);
  EXPECT_NEAR(s.centre_from_left(wide, s.parts(wide).thumb), 400, 1e-3) << "half the thumb overhangs the end";
}

// Values are corrected before the first read: 7.3 rounds to the step at 7, 12 is clamped to 10,
// and NaN falls back to the minimum 2. With divisions 0 counted as 1 the step is the whole range,
// so 0.6 rounds up to 1.
TEST(SliderView, SpawnValuesAreSnapped) {
  SliderScene s;
  struct Row {
    SliderBuilder builder;
    float want;
  } rows[] = {
      {SliderBuilder(7.3F, 0, 10).set_step(1), 7},
      {SliderBuilder(12, 0, 10), 10},
      {SliderBuilder(std::numeric_limits<float>::quiet_NaN(), 2, 10), 2},
      {SliderBuilder(0.6F, 0, 1).set_divisions(0), 1},
  };
  for (const Row& r : rows) {
    // The row is const, so the width is set on a copy of its builder.
    const ecs::Entity e = s.spawn(SliderBuilder(r.builder).set_width(100));
    EXPECT_FLOAT_EQ(s.value(e), r.want);
    // Assistive technology must be told the snapped value, not the one the caller passed in.
    EXPECT_EQ(s.get<sp::AccessibilityNode>(e).numeric_value, std::optional<double>(r.want));
  }
}

TEST(SliderView, OutsideValueIsWrittenBackAndPlaced) {
  SliderScene s;
  const ecs::Entity e = s.spawn(SliderBuilder(0, 0, 10).set_step(1).set_width(100));
  // Writes the state directly, as application code would, with no input event. The slider has to
  // snap 7.3 to 7 and store that back, and the thumb then belongs at 7 / 10 * 100 = 70.
  s.edit<SliderState>(e).value = 7.3F;
  s.update();
  s.update();
  EXPECT_FLOAT_EQ(s.value(e), 7);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(e).numeric_value, 7.0);
  EXPECT_NEAR(s.centre_from_left(e, s.parts(e).thumb), 70, 1e-3);
}

// A value change places the fill and the anchor without waiting for a
// layout pass; a full pass afterwards must find them where it would put
// them, on a plain slider and on one whose padded root the shortcut must
// leave to layout.
TEST(SliderView, ValueChangesPlaceThePartsAsLayoutDoes) {
  struct Row {
    float padding;
    const char* what;
  } rows[] = {{0, "plain root"}, {12, "padded root"}};
  // Each row gets a fresh scene, so the padding of one cannot reach the other.
  for (const Row& r : rows) {
    SliderScene s;
    const ecs::Entity e = s.spawn(SliderBuilder(25, 0, 100).set_step(1).set_width(200));
    if (r.padding > 0) {
      s.edit<UiFlow>(e).padding_left = world::ui_layout::flow::FlowLength::px(r.padding);
      // The padding has to be laid out before the first value change, or that change would be
      // measured against the unpadded root.
      s.update();
    }
    const SliderParts parts = s.parts(e);
    // Left padding narrows the track and shifts its start. With 12 of padding, the value 80 gives
    // a fill of 188 * 0.8 = 150.4 and a thumb centre at 12 + 150.4 = 162.4.
    const float inner = 200 - r.padding;
    // The values jump in both directions and touch both ends, so an empty and a full fill are
    // covered, and each placement starts from the one before it.
    for (const float v : {80.0F, 0.0F, 100.0F, 33.0F}) {
      s.edit<SliderState>(e).value = v;
      s.update();
      // These are taken after the value change alone; they are the reference that the full pass
      // below must reproduce.
      const float fill_width = s.get<Dimension>(parts.fill).width;
      const float fill_x = s.get<sp::Transform>(parts.fill).translation.x;
      const float anchor_x = s.get<sp::Transform>(parts.anchor).translation.x;
      EXPECT_NEAR(fill_width, inner * v / 100, 1e-3) << r.what << " " << v;
      EXPECT_NEAR(s.centre_from_left(e, parts.thumb), r.padding + inner * v / 100, 1e-3) << r.what << " " << v;

      // Asks for a full layout of the slider although its value has not moved since. If the two
      // ways of placing parts disagreed, the parts would jump here.
      world::ui_layout::flow::RecomputeUiFlow again;
      again.target = e;
      s.world().trigger(again);
      s.update();
      EXPECT_NEAR(s.get<Dimension>(parts.fill).width, fill_width, 1e-3) << r.what << " " << v;
      EXPECT_NEAR(s.get<sp::Transform>(parts.fill).translation.x, fill_x, 1e-3) << r.what << " " << v;
      EXPECT_NEAR(s.get<sp::Transform>(parts.anchor).translation.x, anchor_x, 1e-3) << r.what << " " << v;
    }
  }
}

TEST(SliderView, DisabledPaintMixesTowardTheTrack) {
  SliderScene s;
  const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  // A copy taken while the slider is enabled, so the expected colours are worked out from the
  // config's own colours and not from anything already painted.
  const SliderConfig config = s.get<SliderConfig>(e);
  s.world().insert(e, sp::InteractionDisabled{});
  s.update();
  EXPECT_EQ(s.first_fill(s.parts(e).fill), solid(mix_color(config.fill_color, config.track_color, 0.55F)));
  EXPECT_EQ(s.first_fill(s.parts(e).thumb), solid(mix_color(config.thumb_color, config.track_color, 0.55F)));
  // Only the first fill takes the mixed colour; the second one must survive the repaint.
  EXPECT_EQ(s.get<rs::ReactiveSurface>(s.parts(e).fill).fills.size(), 2U) << "the sheen stays";
  s.world().remove<sp::InteractionDisabled>(e);
  s.update();
  // Exact equality after the round trip holds only if the paint is worked out again from the
  // config; undoing the mix on the painted colour would leave rounding errors.
  EXPECT_EQ(s.first_fill(s.parts(e).fill), solid(config.fill_color));
  EXPECT_EQ(s.first_fill(s.parts(e).thumb), solid(config.thumb_color));
}

// A 2 x 2 red PNG.
const uint8_t kSkin[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00,
    0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x19,
    0x60, 0x0c, 0x00, 0x47, 0xca, 0x07, 0xf9, 0x1a, 0xb6, 0xf1, 0xa9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(SliderView, PicturedThumbIsRetintedOncePerFlip) {
  SliderScene s;
  // Set before spawning, because the thumb's picture is chosen when the slider is built. The span
  // does not own its bytes; kSkin has static storage and so outlives the theme.
  s.theme().slider_skin = std::span<const uint8_t>(kSkin);
  const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  const SliderConfig config = s.get<SliderConfig>(e);
  EXPECT_TRUE(config.thumb_picture);
  // std::get throws if the first fill is not a picture, so each call also checks that the thumb
  // still wears its image.
  const auto tint = [&] { return std::get<rs::paint::ImageFill>(s.first_fill(s.parts(e).thumb)).tint; };
  EXPECT_EQ(tint(), (rs::ReactiveColor{config.thumb_color.r, config.thumb_color.g, config.thumb_color.b, 1}));
  // Change ticks tell a rewritten surface from an untouched one even where the colours are equal.
  // The tick must move when the slider is disabled and stay put when only the value changes.
  const ecs::Tick painted = s.changed_at<rs::ReactiveSurface>(s.parts(e).thumb);
  s.world().insert(e, sp::InteractionDisabled{});
  s.update();
  const sp::Color mixed = mix_color(config.thumb_color, config.track_color, 0.55F);
  EXPECT_EQ(tint(), (rs::ReactiveColor{mixed.r, mixed.g, mixed.b, mixed.a}));
  EXPECT_NE(s.changed_at<rs::ReactiveSurface>(s.parts(e).thumb), painted);
  const ecs::Tick disabled_at = s.changed_at<rs::ReactiveSurface>(s.parts(e).thumb);
  s.edit<SliderState>(e).value = 0.7F;  // a presentation with nothing to repaint
  s.update();
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(s.parts(e).thumb), disabled_at);
  s.world().remove<sp::InteractionDisabled>(e);
  s.update();
  EXPECT_EQ(tint(), (rs::ReactiveColor{config.thumb_color.r, config.thumb_color.g, config.thumb_color.b, 1}));
}

TEST(SliderView, TheThemesSkinIsDecodedOnceIntoTheThumbsPicture) {
  SliderScene s;
  s.theme().slider_skin = std::span<const uint8_t>(kSkin);
  const ecs::Entity a = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  const ecs::Entity b = s.spawn(SliderBuilder(0.2F, 0, 1).set_width(100));
  // A reference, so the size check at the end of the test sees the live cache after the third
  // slider.
  const auto& sheets = s.world().resource<theme::SkinSheets>().sheets;
  // An ASSERT, because begin() is dereferenced next and an empty map has nothing there.
  ASSERT_EQ(sheets.size(), 1U) << "one sheet for both sliders";
  const sp::Handle<sp::Image> sheet = sheets.begin()->second;
  const sp::Image* image = s.world().resource<sp::Assets<sp::Image>>().get(sheet.id());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 2U);
  for (const ecs::Entity e : {a, b}) {
    const auto& fills = s.get<rs::ReactiveSurface>(s.parts(e).thumb).fills;
    ASSERT_EQ(fills.size(), 1U);
    // Wrapping the sheet's handle in an ImageFill gives it the same type as the painted image, so
    // the two compare directly.
    EXPECT_EQ(std::get<rs::paint::ImageFill>(fills.front()).image, rs::paint::ImageFill{sheet}.image);
  }

  // A skin that is no image leaves the thumb solid.
  static const uint8_t broken[] = {1, 2, 3};
  s.theme().slider_skin = std::span<const uint8_t>(broken);
  const ecs::Entity c = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  EXPECT_FALSE(s.get<SliderConfig>(c).thumb_picture);
  EXPECT_EQ(s.first_fill(s.parts(c).thumb), solid(s.get<SliderConfig>(c).thumb_color));
  // The failed decode must not add an entry to the cache.
  EXPECT_EQ(sheets.size(), 1U);
}

TEST(SliderMotionTest, HoverRaisesTheHaloAndLeavingDropsItAtOnce) {
  SliderScene s;
  const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  EXPECT_FALSE(s.animating(e));
  EXPECT_FALSE(s.waking<AnimatingSlider>()) << "a still slider asks for no wake-ups";
  const sp::Color fill = s.get<SliderConfig>(e).fill_color;

  s.edit<world::interaction::InteractionState>(e).hovered = true;
  s.step(16);
  EXPECT_TRUE(s.animating(e));
  EXPECT_TRUE(s.waking<AnimatingSlider>());
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).emphasis.duration, 0.10F) << "the rise duration";
  s.settle(e);
  sp::Color halo = fill;
  // At rest under the pointer, the halo is the fill colour with the theme's hover opacity as its
  // alpha.
  halo.a = s.theme().hover_opacity;
  EXPECT_EQ(s.first_fill(s.parts(e).halo), solid(halo));
  EXPECT_FALSE(s.animating(e));
  EXPECT_FALSE(s.waking<AnimatingSlider>());

  s.edit<world::interaction::InteractionState>(e).hovered = false;
  // Two steps make 32 ms, well short of the 0.15 s fall. An alpha already at 0 therefore shows
  // that the layer's opacity is not eased on the way down, although the emphasis channel still is.
  s.step(16);
  s.step(16);
  sp::Color gone = fill;
  gone.a = 0;
  EXPECT_EQ(s.first_fill(s.parts(e).halo), solid(gone)) << "the layer target drops to 0 at once";
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).emphasis.duration, 0.15F) << "the fall duration";
}

TEST(SliderMotionTest, PressHoldsThePressedLayerThroughATouchDrag) {
  SliderScene s;
  const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  s.edit<world::interaction::InteractionState>(e).pressed = true;
  s.step(16);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).layer_target, 0.12F);
  s.edit<world::interaction::InteractionState>(e).pressed = false;
  // A drag marked horizontal stands in for the press that has just been cleared: the layer stays
  // at 0.12 and the emphasis at 1, so the halo does not flicker during the drag.
  s.edit<SliderPointer>(e).horizontal = true;
  s.step(16);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).layer_target, 0.12F);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).emphasis_target, 1);
}

TEST(SliderMotionTest, KeyStepStretchesWithinBoundsAndRelaxes) {
  SliderScene s;
  // Four steps over the nominal 180: one step moves the fill by 45 units.
  const ecs::Entity e = s.spawn(SliderBuilder(0, 0, 4).set_step(1));
  s.world().resource_mut<sp::InputFocus>()->set(e, sp::focus_cause::PRESS);
  s.edit<SliderState>(e).value = 1;
  float widest = 1;
  // Twenty steps of 8 ms sample the first 160 ms finely enough to catch the peak, and the bounds
  // are checked at every sample, not only at the widest one.
  for (int i = 0; i < 20; ++i) {
    s.step(8);
    const sp::Vec3 scale = s.get<sp::Transform>(s.parts(e).thumb).scale;
    widest = std::max(widest, scale.x);
    EXPECT_LE(scale.x, 1.15F + 1e-6F);
    // Ties the height to the width as y = 1 / sqrt(x): at the upper bound of 1.15, y is about
    // 0.93.
    EXPECT_NEAR(scale.x * scale.y * scale.y, 1.0F, 1e-4) << "the stretch keeps the area";
  }
  EXPECT_GT(widest, 1.01F) << "a step of a quarter of the width shows";
  s.settle(e);
  // Compared exactly: the resting scale has to be set to 1, not merely come close to it.
  EXPECT_EQ(s.get<sp::Transform>(s.parts(e).thumb).scale, (sp::Vec3{1, 1, 1})) << "no stretch is left at rest";
  EXPECT_FALSE(s.waking<AnimatingSlider>());
}

TEST(SliderMotionTest, GrowsWhileDraggedUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    SliderScene s;
    s.theme().slider_thumb_grows = true;
    // Set before the drag begins, so the first scale target is already chosen under this setting.
    s.world().resource_mut<motion::ReduceMotion>()->value = reduced;
    const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
    // Sets the pointer state of a drag under way, with no pointer events sent.
    s.edit<SliderPointer>(e).moved = true;
    s.edit<SliderPointer>(e).horizontal = true;
    s.step(16);
    EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).scale_target, reduced ? 1.0F : 1.12F) << reduced;
    EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).emphasis_target, 1) << "the halo still animates";
  }
}

TEST(SliderMotionTest, FocusGlowFollowsVisibleFocusAndFadesWhenDisabled) {
  SliderScene s;
  // The glow is switched on through the theme before the slider is spawned.
  s.theme().focus_glow = theme::FocusGlowStyle{false, 0, 0, std::nullopt, 8, 0.5F};
  const ecs::Entity e = s.spawn(SliderBuilder(0.5F, 0, 1).set_width(100));
  s.world().resource_mut<sp::InputFocus>()->set(e, sp::focus_cause::NAVIGATION);
  // Focus alone is not the whole condition: the glow follows focus that is also marked visible, so
  // both resources are set.
  s.world().resource_mut<sp::InputFocusVisible>()->visible = true;
  s.step(16);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).focus_target, 1);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).layer_target, 0.10F);
  s.settle(e);
  const auto glow_alpha = [&] {
    float a = 0;
    // Takes the strongest alpha of all the thumb's shadows, and 0 if there are none. The final
    // check thus accepts a glow that was removed as well as one faded to transparent.
    for (const auto& shadow : s.get<rs::ReactiveSurface>(s.parts(e).thumb).shadows) a = std::max(a, shadow.color.a);
    return a;
  };
  EXPECT_GT(glow_alpha(), 0.0F);

  s.world().insert(e, sp::InteractionDisabled{});
  s.step(16);
  // The slider still holds the input focus here; being disabled overrides it and sends both
  // targets to 0.
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).focus_target, 0);
  EXPECT_FLOAT_EQ(s.get<SliderMotion>(e).emphasis_target, 0);
  s.settle(e);
  EXPECT_EQ(glow_alpha(), 0.0F);
}

}  // namespace
}  // namespace vorla_framework::widgets::slider
