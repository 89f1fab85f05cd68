/*
 * Drives the ripple through real pointer events and timed updates, and checks the state after
 * each. A press on the control, or on a child through bubbling, follows RippleBinding to the
 * layer, where RippleOrigin and RippleMotion are set; later updates turn these into the disc's
 * size and alpha or into material uniforms. Release and pointer-out start the fade, and
 * AnimatingRipple marks a layer that still needs frames. Other tests cover the frame formula,
 * colour mirroring and shader registration.
 */
#include "vorla_framework/widgets/interaction/ripple.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vorla_framework/widgets/interaction/state_layer.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::interaction {
namespace {

using vorla_framework::testing::WidgetWorld;

// A 100 × 40 control centred at (150, 120) physical px, scale 1, with a
// ripple layer drawn by its disc.
struct RippleWorld : WidgetWorld {
  ecs::Entity control, child, layer, disc;
  explicit RippleWorld(float expand_duration = 0.3F) {
    app.add_plugins(theme::ThemePlugin{}).add_plugins(InteractionPlugin{});
    disc = world().spawn(sp::UiTransform{}, sp::BackgroundColor{});
    RippleVisual v;
    v.disc = disc;
    v.peak_alpha = 0.5F;
    v.expand_duration = expand_duration;
    // The colour's alpha of 0.25 differs from the peak alpha of 0.5 on purpose of telling them
    // apart: the tests read 0.5 at full strength, so peak_alpha decides.
    v.color = sp::Color{1, 1, 1, 0.25F};
    RippleMotion m;
    // The motion has its own durations, 0.3 s to expand and 0.2 s to fade. The expand_duration
    // argument changes the visual alone, not this value.
    m.expand.duration = 0.3F;
    m.fade.duration = 0.2F;
    layer = world().spawn(RippleOrigin{}, v, m, sp::ComputedNode{{100, 40}, {}, 1.0F});
    control = world().spawn(RippleBinding{layer}, sp::ComputedNode{{100, 40}, {}, 1.0F},
                            sp::UiGlobalTransform{{150, 120}});
    child = world().spawn(ecs::ChildOf(control));
    start();
  }
  template <class E>
  void send(ecs::Entity target, sp::Vec2 at = {}) {
    E e;
    e.target = target;
    e.position = at;
    world().trigger(std::move(e));
  }
  RippleOrigin origin() { return *world().get<RippleOrigin>(layer); }
  // Returns a reference to the live component, so each call shows the current state, while
  // origin() hands out a copy.
  const RippleMotion& motion() { return *world().get<RippleMotion>(layer); }
  // The disc is sized through its scale, which holds the diameter.
  float disc_radius() { return world().get<sp::UiTransform>(disc)->scale.x / 2; }
  float disc_alpha() { return world().get<sp::BackgroundColor>(disc)->color.a; }
  bool animating() { return world().has<AnimatingRipple>(layer); }
};

TEST(Ripple, PressOriginIsClampedIntoTheControl) {
  struct Row {
    sp::Vec2 at;
    float x, y;
  } rows[] = {
      {{100, 100}, 0, 0},     // the top-left corner exactly
      {{150, 120}, 50, 20},   // the centre
      {{90, 150}, 0, 40},     // outside: clamped to the nearest point
      {{400, 130}, 100, 30},
  };
  for (const Row& r : rows) {
    RippleWorld g;
    // The control covers x 100 to 200 and y 100 to 140, and origins are measured from its
    // top-left. (90, 150) becomes (-10, 50) and is clamped to (0, 40). The reach is the half
    // diagonal, hypot(50, 20) = 53.85.
    g.send<sp::Press>(g.child, r.at);  // bubbles from the child to the control
    EXPECT_FLOAT_EQ(g.origin().origin_x, r.x);
    EXPECT_FLOAT_EQ(g.origin().origin_y, r.y);
    EXPECT_FLOAT_EQ(g.origin().centre_x, 50);
    EXPECT_FLOAT_EQ(g.origin().centre_y, 20);
    EXPECT_NEAR(g.origin().reach, 53.8516F, 1e-3);
  }
}

TEST(Ripple, ZeroSizedOrDegenerateControlsGetNoRipple) {
  RippleWorld g;
  g.world().insert(g.control, sp::ComputedNode{{0, 40}, {}, 1.0F});
  g.send<sp::Press>(g.control, {100, 100});
  // A target of 0 for the expansion means that no ripple was started.
  EXPECT_EQ(g.motion().expand.to, 0.0F);
  RippleWorld flat;
  // The size remains 100 × 40 here, so it is the transform alone that stops the ripple.
  flat.world().insert(flat.control, sp::UiTransform{{}, {}, {1, 0}, 0});
  flat.send<sp::Press>(flat.control, {100, 100});
  EXPECT_EQ(flat.motion().expand.to, 0.0F);
  // A press outside a valid node still yields an origin, and the last argument may be null.
  EXPECT_FALSE(ripple_origin({0, 0}, sp::ComputedNode{{10, 10}, {}, 1}, {}, nullptr) == std::nullopt);
}

TEST(Ripple, FrameFormulas) {
  const RippleOrigin corner{0, 0, 50, 20, 53.851646F};
  // The arguments after the origin are the expansion value, the fade value, whether the press has
  // ended, and the expansion time in seconds.
  const RippleFrame first = ripple_frame(corner, 0, 0, false, 0.3F);
  EXPECT_FLOAT_EQ(first.radius, 0.3F * 53.851646F);
  EXPECT_EQ(first.centre, (sp::Vec2{0, 0}));
  EXPECT_EQ(first.opacity, 0.0F);
  const RippleFrame full = ripple_frame(corner, 1, 0, false, 0.3F);
  // The full radius is the reach plus 5, and by then the centre has moved from the press point to
  // the middle of the control.
  EXPECT_FLOAT_EQ(full.radius, 53.851646F + 5);
  EXPECT_NEAR(full.centre.x, 50, 1e-4);
  EXPECT_NEAR(full.centre.y, 20, 1e-4);
  // Opacity rises over the first 0.075 s, a quarter of the 0.3 s expansion, so the value 0.125 is
  // halfway: 0.125 / 0.25 = 0.5.
  EXPECT_FLOAT_EQ(ripple_frame(corner, 0.125F, 0, false, 0.3F).opacity, 0.5F) << "full at 0.075 / 0.3 = 0.25";
  EXPECT_EQ(ripple_frame(corner, 1, 0.6F, true, 0.3F).opacity, 1.0F) << "the fade keeps full opacity to 0.6";
  // After 0.6 the fade falls in a straight line: (1 - 0.8) / (1 - 0.6) = 0.5.
  EXPECT_FLOAT_EQ(ripple_frame(corner, 1, 0.8F, true, 0.3F).opacity, 0.5F);
  EXPECT_NEAR(ripple_frame(corner, 1, 1, true, 0.3F).opacity, 0.0F, 1e-6);
}

TEST(Ripple, HeldRippleStaysUntilReleaseThenFadesToRest) {
  RippleWorld g;
  g.send<sp::Press>(g.control, {100, 100});
  // An update without any time passing shows the very first frame of the ripple.
  g.step(0);
  EXPECT_TRUE(g.animating());
  // One frame at 60 Hz in nanoseconds. Once the ripple is held, no wake is requested at all, so a
  // long press costs no frames.
  EXPECT_EQ(g.wake_ns<AnimatingRipple>(), 16'666'667u);
  EXPECT_NEAR(g.disc_radius(), 0.3F * 53.851646F, 1e-3) << "the first frame starts at 30 % of the reach";

  g.step(400);  // expansion over, still pressed: held
  g.step(16);
  EXPECT_FALSE(g.animating());
  EXPECT_FALSE(g.wake_ns<AnimatingRipple>());
  EXPECT_FLOAT_EQ(g.disc_alpha(), 0.5F) << "held at full size and opacity";

  g.send<sp::Out>(g.control);  // pointer-out starts the fade like a release
  EXPECT_TRUE(g.motion().released);
  EXPECT_EQ(g.motion().fade.to, 1.0F);
  g.send<sp::Release>(g.control);  // a second end does nothing
  const double start = g.motion().fade.start;
  // 300 ms outlasts the 0.2 s fade. The layer then returns to rest, with the flag and the
  // expansion target cleared, ready for another press.
  g.step(300);
  g.step(16);
  EXPECT_NEAR(g.disc_alpha(), 0.0F, 1e-6);
  EXPECT_FALSE(g.animating());
  EXPECT_FALSE(g.motion().released) << "back to rest";
  EXPECT_EQ(g.motion().expand.to, 0.0F);
  EXPECT_EQ(start, g.motion().fade.start);

  g.send<sp::Release>(g.control);  // at rest: nothing
  EXPECT_FALSE(g.motion().released);
}

TEST(Ripple, ReleaseDuringExpansionKeepsGrowingWhileFading) {
  RippleWorld g;
  g.send<sp::Press>(g.control, {100, 100});
  g.step(50);
  const float r1 = g.disc_radius();
  g.send<sp::Release>(g.control);
  // 60 ms of the 200 ms fade and 110 ms of the 300 ms expansion have passed, so the disc is still
  // growing and still at its peak alpha.
  g.step(60);  // fade value still below 0.6
  EXPECT_GT(g.disc_radius(), r1);
  EXPECT_FLOAT_EQ(g.disc_alpha(), 0.5F);
  // A second press during the fade restarts at the new point.
  g.send<sp::Press>(g.control, {200, 140});
  // The new press must clear the released state and the fade target; otherwise the new ripple
  // would carry on fading.
  EXPECT_FALSE(g.motion().released);
  EXPECT_EQ(g.motion().fade.to, 0.0F);
  g.step(0);
  EXPECT_NEAR(g.disc_radius(), 0.3F * 53.851646F, 1e-3);
  EXPECT_NEAR(g.disc_alpha(), 0.0F, 1e-6) << "opacity follows the expansion again";
}

TEST(Ripple, MaterialUniformsAreWrittenOnlyOnChange) {
  RippleWorld g;
  auto& store = *g.world().resource_mut<sp::Assets<RippleMaterial>>();
  const sp::Handle<RippleMaterial> mat = store.add(RippleMaterial{});
  // With a material set, the frame goes into its uniforms and not into the disc.
  g.world().get_mut<RippleVisual>(g.layer)->material = mat;
  // The control stays at scale 1, so the factor of 2 comes from the layer's own node: the radius
  // is 2 * 58.85 = 117.7 and the centre x is 2 * 50 = 100.
  g.world().insert(g.layer, sp::ComputedNode{{200, 80}, {}, 0.5F});  // scale factor 2
  g.send<sp::Press>(g.control, {100, 100});
  g.step(400);
  const RippleMaterial* m = g.world().resource<sp::Assets<RippleMaterial>>().get(mat.id());
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(m->radius, 2 * (53.851646F + 5), 1e-3) << "physical px";
  EXPECT_NEAR(m->centre.x, 100, 1e-3);
  EXPECT_FLOAT_EQ(m->color.a, 0.5F);
  EXPECT_EQ(g.world().get<sp::BackgroundColor>(g.disc)->color.a, 0.0F) << "the material path leaves the disc alone";
}

TEST(Ripple, MirrorWritesOnlyADifferentColour) {
  RippleWorld g;
  ecs::World& w = g.world();
  // Each write stamps the tick current at the time; a new tick before each
  // call tells a write from none.
  auto writes = [&](sp::Color c) {
    w.increment_change_tick();
    const ecs::Tick before = w.get_ref<RippleVisual>(g.layer).last_changed();
    mirror_ripple_color(w, g.control, c);
    return w.get_ref<RippleVisual>(g.layer).last_changed() != before;
  };
  const sp::Color red{1, 0, 0, 1};
  EXPECT_TRUE(writes(red));
  EXPECT_FALSE(writes(red)) << "the same colour twice marks it once";
  EXPECT_TRUE(writes(sp::Color{1, 0, 0, 1, sp::ColorSpace::Srgb})) << "another colour space is another colour";
  const sp::Color nan{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
  EXPECT_TRUE(writes(nan));
  // Comparing by value can never find NaN equal, so each call writes again.
  EXPECT_TRUE(writes(nan)) << "a NaN never equals the stored colour";
  mirror_ripple_color(w, g.child, red);  // no binding: nothing, no error
  // Now the binding exists but leads to an entity without a RippleVisual. Like the missing binding
  // above, this has to pass quietly.
  w.insert(g.control, RippleBinding{g.child});
  mirror_ripple_color(w, g.control, red);  // bound entity without a visual
}

TEST(Ripple, ShaderIsRegisteredUnderItsFixedHandle) {
  RippleWorld g;
  const sp::Shader* s =
      g.world().resource<sp::Assets<sp::Shader>>().get(sp::AssetId<sp::Shader>(RIPPLE_SHADER_UUID));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->path, "vorla/ripple.wesl");
  EXPECT_EQ(s->language, sp::Shader::Language::SpirV);
  // Guards the byte reads below, which need at least one full 32-bit word.
  ASSERT_GE(s->source.size(), 4u);
  EXPECT_EQ(s->source[0], 0x03);  // SPIR-V magic, little-endian
  EXPECT_EQ(s->source[3], 0x07);
}

}  // namespace
}  // namespace vorla_framework::widgets::interaction
