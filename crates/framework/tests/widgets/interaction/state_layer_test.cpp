/*
 * Drives a state layer through hover, press, focus and disable changes on a separate control
 * entity, then checks the goal opacity, the painted alpha and the animation's wake key. Each case
 * builds its own LayerWorld, edits the control or the focus resources, and calls step before
 * reading anything back, because the goal is only compared after an update. The layer entity holds
 * the goal, the animator and the colour, while the control holds the interaction state.
 */
#include "vorla_framework/widgets/interaction/state_layer.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"
#include "../common/widget_world.hpp"
#include "ecs/app/app.hpp"

namespace vorla_framework::widgets::interaction {
namespace {

using vorla_framework::testing::WidgetWorld;

struct LayerWorld : WidgetWorld {
  ecs::Entity control, layer;
  LayerWorld() {
    // The theme resource is dereferenced just below, so ThemePlugin has to be added first.
    app.add_plugins(theme::ThemePlugin{}).add_plugins(InteractionPlugin{});
    // The opacities the cases below are written for.
    world().resource_mut<theme::Theme>()->hover_opacity = 0.06F;
    world().resource_mut<theme::Theme>()->pressed_opacity = 0.12F;
    app.init_resource<sp::InputFocus>().init_resource<sp::InputFocusVisible>();
    control = world().spawn(sp::Hovered{});
    Animator a;
    // Without bounce the alpha can be expected to stay below the goal until it arrives.
    a.bounce = 0;
    // The base colour has alpha 0 and the tint alpha 1, so the mixed alpha equals the animated
    // value and alpha() can be compared with goal() directly.
    layer = world().spawn(StateLayer{control, sp::Color{1, 1, 1, 0}, sp::Color{1, 1, 1, 1}}, StateLayerTarget{}, a,
                          sp::BackgroundColor{sp::Color{1, 1, 1, 0}});
    start();
  }
  float goal() { return world().get<StateLayerTarget>(layer)->value; }
  float alpha() { return world().get<sp::BackgroundColor>(layer)->color.a; }
};

TEST(StateLayer, GoalPriority) {
  // disabled > pressed > focused with visible focus > hovered.
  struct Row {
    const char* name;
    bool disabled, pressed, focused, visible, hovered;
    float goal;
  } rows[] = {
      {"disabled wins over everything", true, true, true, true, true, 0.0F},
      {"pressed wins over visible focus", false, true, true, true, true, 0.12F},
      {"visible focus", false, false, true, true, true, 0.10F},
      {"focus not visible: hover counts", false, false, true, false, true, 0.06F},
      {"hovered", false, false, false, false, true, 0.06F},
      {"idle", false, false, false, true, false, 0.0F},
  };
  // A new world per row, since Pressed and InteractionDisabled are only inserted here and would
  // otherwise carry over into the next row.
  for (const Row& r : rows) {
    LayerWorld g;
    ecs::World& w = g.world();
    w.insert(g.control, sp::Hovered{r.hovered});
    if (r.disabled) w.insert(g.control, sp::InteractionDisabled{});
    if (r.pressed) w.insert(g.control, sp::Pressed{});
    if (r.focused) w.insert_resource(sp::InputFocus{g.control, 0});
    w.insert_resource(sp::InputFocusVisible{r.visible});
    g.step(16);
    EXPECT_FLOAT_EQ(g.goal(), r.goal) << r.name;
  }
}

TEST(StateLayer, AnimatesThenSettlesAndWithdrawsItsWake) {
  LayerWorld g;
  ecs::World& w = g.world();
  EXPECT_FALSE(g.wake_ns<AnimatingStateLayer>()) << "an idle layer holds no wake";
  w.insert(g.control, sp::Hovered{true});
  g.step(16);
  // After two short steps the alpha must lie strictly between 0 and the goal, which tells an
  // animation from a jump.
  g.step(16);
  EXPECT_TRUE(w.has<AnimatingStateLayer>(g.layer));
  EXPECT_EQ(g.wake_ns<AnimatingStateLayer>(), FRAME_INTERVAL_NS);
  const float a1 = g.alpha();
  EXPECT_GT(a1, 0.0F);
  EXPECT_LT(a1, 0.06F);
  EXPECT_EQ(w.get<Animator>(g.layer)->duration, 0.10F) << "rising uses the rise duration";

  g.step(200);
  EXPECT_FLOAT_EQ(g.alpha(), 0.06F);
  EXPECT_FALSE(g.wake_ns<AnimatingStateLayer>()) << "the settling update withdraws the key";
  // The wake key goes in the update that settles; the marker component is only expected to be gone
  // one update later.
  g.step(16);
  EXPECT_FALSE(w.has<AnimatingStateLayer>(g.layer));
  EXPECT_EQ(w.get<Animator>(g.layer)->running, 0u);

  // Idle updates write nothing.
  w.clear_trackers();
  // With the trackers cleared, is_changed can only report a write made by this step.
  g.step(16);
  EXPECT_FALSE(w.get_ref<sp::BackgroundColor>(g.layer).is_changed());

  w.insert(g.control, sp::Hovered{false});
  g.step(16);
  EXPECT_EQ(w.get<Animator>(g.layer)->duration, 0.15F) << "falling uses the fall duration";
  g.step(500);
  // Compared exactly: the fall has to land on 0, not on a small remainder.
  EXPECT_EQ(g.alpha(), 0.0F);
}

TEST(StateLayer, TargetsWithoutHoverStateAreIgnored) {
  LayerWorld g;
  ecs::World& w = g.world();
  w.remove<sp::Hovered>(g.control);
  // Pressed alone would give 0.12, so a goal of 0 shows that a control without Hovered is skipped.
  w.insert(g.control, sp::Pressed{});
  g.step(16);
  EXPECT_EQ(g.goal(), 0.0F);
}

TEST(StateLayer, RestyleRepaintsAtTheCurrentValue) {
  LayerWorld g;
  ecs::World& w = g.world();
  w.insert(g.control, sp::Hovered{true});
  g.step(16);
  g.step(500);
  restyle_state_layer(w, g.layer, sp::Color{0, 0, 1, 1}, 100.0);
  EXPECT_EQ(w.get<StateLayer>(g.layer)->tint, (sp::Color{0, 0, 1, 1}));
  // Read with no step in between, so the repaint is restyle_state_layer's own. White mixed 6%
  // towards blue gives red 1 - 0.06 = 0.94.
  const sp::Color c = w.get<sp::BackgroundColor>(g.layer)->color;
  EXPECT_FLOAT_EQ(c.a, 0.06F);
  EXPECT_FLOAT_EQ(c.r, 1.0F - 0.06F);
  const ecs::Entity plain = w.spawn(sp::BackgroundColor{});
  // An entity without a StateLayer keeps its default colour.
  restyle_state_layer(w, plain, sp::Color{0, 0, 1, 1}, 1.0);
  EXPECT_EQ(w.get<sp::BackgroundColor>(plain)->color, (sp::Color{0, 0, 0, 0}));
}

// Uses a bare App because the check runs in finish, not when the plugin is added.
TEST(InteractionPluginFinish, RequiresCorePlugin) {
  ecs::App app;
  app.add_plugins(InteractionPlugin{});
  QUON_EXPECT_PANIC(app.finish(), "InteractionPlugin requires CorePlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::interaction
