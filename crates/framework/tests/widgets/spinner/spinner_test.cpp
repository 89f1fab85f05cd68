/*
 * Checks the spinner from its dot formulas up to its pacing, restyling and plugin requirements.
 * Most tests build a scene with one spinner under a holder, step the clock by hand and read back
 * the Motion, the dots' surfaces and the pacer's wake. Hiding the holder is how a test puts the
 * spinner to rest. The scene's constructor has already used up the update that merely records the
 * time, so the first step in a test counts towards an advance.
 */
#include "vorla_framework/widgets/spinner/spinner.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/system_state.hpp"

namespace vorla_framework::widgets::spinner {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;

// Index 0 sits at the top of the ring and indexes run clockwise. For size 10 the dot is 2 wide, so
// dot 0 is at left (10 - 2) / 2 = 4, top 0, and dot 2, a quarter turn on, at left 10 - 2 = 8, top
// 4. For size 50 the dot is 8 wide and dot 4, opposite the start, has top 50 - 8 = 42.
TEST(SpinnerGeometry, DotBoxesAndAlphas) {
  struct Row {
    float size;
    size_t index;
    DotBox box;
  } rows[] = {{10, 0, {2, 4, 0}}, {10, 2, {2, 8, 4}}, {50, 4, {8, 21, 42}}, {50, 0, {8, 21, 0}}};
  for (const Row& r : rows) {
    const DotBox b = dot_box(r.size, r.index);
    EXPECT_FLOAT_EQ(b.size, r.box.size) << r.size << "/" << r.index;
    EXPECT_NEAR(b.left, r.box.left, 1e-5) << r.size << "/" << r.index;
    EXPECT_NEAR(b.top, r.box.top, 1e-5) << r.size << "/" << r.index;
  }
  // At phase 0 the opacity drops by 0.85 / 8 = 0.10625 per dot: 1 - 0.10625 = 0.89375 for dot 1
  // and 1 - 0.74375 = 0.25625 for dot 7. The floor of 0.15 holds at other phases too.
  EXPECT_FLOAT_EQ(dot_alpha(0, 0), 1.0F);
  EXPECT_FLOAT_EQ(dot_alpha(0, 1), 0.89375F);
  EXPECT_FLOAT_EQ(dot_alpha(0, 7), 0.25625F);
  for (size_t i = 0; i < DOT_COUNT; ++i) EXPECT_GE(dot_alpha(0.37F, i), 0.15F);
}

struct SpinnerScene : vorla_framework::testing::WidgetScene {
  ecs::Entity holder, spinner;
  explicit SpinnerScene(SpinnerStyle style = {std::nullopt, 20.0F}) {
    app.add_plugins(SpinnerPlugin{});
    ecs::World& w = world();
    const ecs::Entity root =
        w.spawn(world::ui_layout::UiLayoutRoot{1.0F}, world::ui_layout::Dimension{400.0F, 200.0F}, sp::Transform{});
    holder = w.spawn(world::ui_layout::flow::UiFlow::row(), ecs::ChildOf(root), sp::Visibility{});
    spinner = with_commands([&](ecs::Commands& c) {
      // The builder takes the resolved colour next to the style. The style keeps its empty colour,
      // which is what later marks the spinner as following the theme.
      const ThemeColor color = style.color.value_or(world().resource<theme::Theme>().accent);
      return SpinnerBuilder{style, color, std::nullopt}.spawn(c);
    });
    w.insert(spinner, ecs::ChildOf(holder));
    update();  // laid out
    update();  // first visible advance
  }
  const Motion& motion() { return get<Motion>(spinner); }
  // Reads the opacity that would be drawn, from the dot's surface, so tests can compare it with
  // what the dot_alpha formula gives for the current phase.
  float dot_alpha_now(size_t i) {
    const auto& fill = std::get<rs::paint::Solid>(get<rs::ReactiveSurface>(motion().dots[i]).fills.at(0));
    return fill.color.a;
  }
};

TEST(Spinner, SpawnsEightFaintDotsAndWaitsForItsFirstAdvance) {
  SpinnerScene s;
  EXPECT_EQ(s.get<world::ui_layout::flow::UiFlow>(s.spinner).width, FlowLength::px(20.0F));
  // The dots still have the opacity they were spawned with. Had the first visible update painted
  // them for phase 0, dot 0 would be at 1.0.
  for (size_t i = 0; i < DOT_COUNT; ++i) EXPECT_FLOAT_EQ(s.dot_alpha_now(i), 0.15F) << i;
  EXPECT_TRUE(s.waking<SpinnerPacing>());
  EXPECT_EQ(s.pacer().get<SpinnerPacing>()->interval.nanos, PACING_NS);
  ASSERT_TRUE(s.motion().last_advance) << "the first visible update records the time";
  EXPECT_EQ(s.motion().phase, 0.0F);
}

TEST(Spinner, AdvancesAtMostThirtyTimesASecond) {
  SpinnerScene s;
  s.step(20);
  EXPECT_EQ(s.motion().phase, 0.0F) << "20 ms is below the gate";
  // A gated update leaves the recorded time alone, so the two 20 ms steps add up to 40 ms and pass
  // the gate together. The phase gains 0.04, which is one turn per second.
  s.step(20);
  EXPECT_NEAR(s.motion().phase, 0.04F, 1e-4);
  EXPECT_NEAR(s.dot_alpha_now(0), dot_alpha(s.motion().phase, 0), 1e-6);
  EXPECT_LT(s.dot_alpha_now(0), 1.0F);
  // Roughly 30 advances in a second of 60 Hz updates.
  int advances = 0;
  // Sixty steps of 17 ms make 1020 ms. One step is below the gate and two make 34 ms, so about
  // every second step advances, near 30 in all; the bounds leave room for rounding and for where
  // the gate starts.
  for (int i = 0; i < 60; ++i) {
    const float before = s.motion().phase;
    s.step(17);
    if (s.motion().phase != before) ++advances;
  }
  EXPECT_GE(advances, 25);
  EXPECT_LE(advances, 31);
}

TEST(Spinner, HiddenSpinnerHoldsNoWakeAndResumesWithoutAJump) {
  SpinnerScene s;
  s.step(40);
  const float phase = s.motion().phase;
  // Hidden through the parent, so the spinner has to react to inherited visibility and not to a
  // component of its own.
  s.edit<sp::Visibility>(s.holder) = sp::Visibility::hidden();
  s.step(16);
  s.step(16);
  EXPECT_FALSE(s.waking<SpinnerPacing>());
  EXPECT_FALSE(s.motion().last_advance);
  s.edit<sp::Visibility>(s.holder) = sp::Visibility::inherited();
  // The long step stands for time spent hidden. With no recorded time there is nothing to measure
  // it against, and the 16 ms that follow are below the gate, so the phase stays put.
  s.step(5000);
  s.step(16);
  EXPECT_TRUE(s.waking<SpinnerPacing>());
  EXPECT_FLOAT_EQ(s.motion().phase, phase) << "the first visible run only records the time";
}

TEST(Spinner, ASpinnerShownWhileTheOthersRestStartsThePacing) {
  SpinnerScene s;
  s.edit<sp::Visibility>(s.holder) = sp::Visibility::hidden();
  s.step(16);
  s.step(16);
  ASSERT_FALSE(s.waking<SpinnerPacing>());
  const ecs::Entity root = s.get<ecs::ChildOf>(s.holder).parent;
  const ecs::Entity second = s.with_commands([&](ecs::Commands& c) {
    return SpinnerBuilder{{std::nullopt, 20.0F}, s.theme().accent, std::nullopt}.spawn(c);
  });
  // Attached to the root and not to the hidden holder; under the holder it would inherit the
  // hidden state and nothing would start the wake.
  s.world().insert(second, ecs::ChildOf(root));
  s.step(16);
  s.step(16);
  EXPECT_TRUE(s.waking<SpinnerPacing>());
  EXPECT_TRUE(s.get<Motion>(second).last_advance);
  EXPECT_FALSE(s.motion().last_advance) << "the hidden one stays at rest";
}

TEST(Spinner, ThemeChangeReprojectsOnlyThemeColouredSpinners) {
  SpinnerScene themed;
  theme::Theme t = themed.theme();
  t.accent = ThemeColor::srgb(1, 0, 0);
  themed.world().insert_resource(t);
  themed.step(0);
  EXPECT_EQ(themed.motion().color, ThemeColor::srgb(1, 0, 0));

  SpinnerScene own({ThemeColor::srgb(0, 1, 0), 20.0F});
  const ecs::Entity dot = own.motion().dots[3];
  // The dot's change tick shows whether anything wrote its surface, even with an equal value. The
  // step of 0 ms matters here: a timed advance would repaint the dots and move the tick for
  // another reason.
  const ecs::Tick before = own.changed_at<rs::ReactiveSurface>(dot);
  theme::Theme t2 = own.theme();
  t2.accent = ThemeColor::srgb(1, 0, 0);
  own.world().insert_resource(t2);
  own.step(0);
  EXPECT_EQ(own.changed_at<rs::ReactiveSurface>(dot), before);

  own.edit<SpinnerStyle>(own.spinner).size = 50.0F;
  own.step(0);
  EXPECT_EQ(own.get<world::ui_layout::flow::UiFlow>(dot).left, FlowLength::px(dot_box(50.0F, 3).left));
}

// A restyle sets the spinner's size and keeps the rest of its flow: the
// placement its holder gave it (a button stacks it over its content in one
// grid cell; that placement was lost, and the icon moved off centre).
TEST(Spinner, ARestyleKeepsWhereItsHolderPlacedIt) {
  SpinnerScene scene;
  {
    auto& flow = *scene.world().get_mut<world::ui_layout::flow::UiFlow>(scene.spinner);
    flow.grid_row_start = world::ui_layout::flow::GridLine::line(1);
    flow.grid_column_start = world::ui_layout::flow::GridLine::line(1);
    flow.align_self = world::ui_layout::flow::FlowAlign::Center;
  }
  scene.edit<SpinnerStyle>(scene.spinner).size = 32.0F;
  scene.step(0);
  const auto& flow = scene.get<world::ui_layout::flow::UiFlow>(scene.spinner);
  // The new size proves the restyle ran; without it the placement checks below would hold even if
  // nothing had happened.
  EXPECT_EQ(flow.width, FlowLength::px(32.0F));
  EXPECT_EQ(flow.height, FlowLength::px(32.0F));
  EXPECT_EQ(flow.grid_row_start, world::ui_layout::flow::GridLine::line(1));
  EXPECT_EQ(flow.grid_column_start, world::ui_layout::flow::GridLine::line(1));
  EXPECT_EQ(flow.align_self, world::ui_layout::flow::FlowAlign::Center);
}

TEST(Spinner, SizeMustBeFiniteAndPositive) {
  ecs::World w;
  ecs::CommandQueue q;
  ecs::Commands c(q, w);
  for (float bad : {0.0F, -2.0F, std::nanf(""), INFINITY}) {
    // Spawning consumes the builder, so each bad value gets a new one.
    SpinnerBuilder b;
    b.style.size = bad;
    QUON_EXPECT_PANIC((void)std::move(b).spawn(c), "spinner size must be finite and positive");
  }
  // A style written later is checked by the projection.
  SpinnerScene s;
  s.edit<SpinnerStyle>(s.spinner).size = std::nanf("");
  // The system's parameters are fetched by hand so that the projection runs directly inside the
  // panic check instead of within an app update. Both queries write UiFlow; the With and Without
  // filters on Spinner keep them on separate entities.
  ecs::SystemState<
      ecs::Res<theme::Theme>,
      ecs::Query<ecs::Entity, ecs::Ref<SpinnerStyle>, ecs::Mut<Motion>, ecs::Mut<UiFlow>, ecs::With<Spinner>>,
      ecs::Query<ecs::Mut<UiFlow>, ecs::Mut<rs::ReactiveSurface>, ecs::Without<Spinner>>, RestyledSpinners>
      state(s.world());
  auto [theme, spinners, dots, restyled] = state.get(s.world());
  QUON_EXPECT_PANIC(project_spinner_styles(theme, spinners, dots, restyled), "spinner size must be finite and positive");
}

TEST(SpinnerPluginFinish, NamesTheMissingPlugin) {
  ecs::App app;
  app.add_plugins(SpinnerPlugin{});
  // Adding the plugin alone does not panic; the requirement is checked when the app finishes.
  QUON_EXPECT_PANIC(app.finish(), "SpinnerPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::spinner
