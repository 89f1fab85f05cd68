/*
 * Builds one button with a label and an image, changes markers or resources on it, and steps the
 * world until a blend is under way or finished. The assertions read what was painted (background,
 * text alpha, image handle, shadows) and the targets kept in ButtonMotion. Step lengths are tied
 * to the 0.2 durations of the fixture: 16 plus 50 ends inside a blend, 300 ends past it. The image
 * fallback test calls button_image directly and needs no world.
 */
#include "vorla_framework/widgets/button/visual.hpp"

#include <gtest/gtest.h>

#include "vorla_framework/widgets/interaction/ripple.hpp"
#include "vorla_framework/widgets/interaction/state_layer.hpp"
#include "../common/widget_world.hpp"

namespace vorla_framework::widgets::button {
namespace {

using vorla_framework::testing::WidgetWorld;

const sp::Color BASE{0.2F, 0.4F, 0.8F, 1.0F};
const sp::Color GREY{0.5F, 0.5F, 0.5F, 1.0F};

struct ButtonWorld : WidgetWorld {
  ecs::Entity button, label, image;
  sp::Handle<sp::Image> rest, disabled_image;
  ButtonWorld() {
    add_button_visuals(app);
    app.init_resource<sp::InputFocus>().init_resource<sp::InputFocusVisible>();
    if (!world().contains_resource<sp::Assets<sp::Image>>()) app.init_resource<sp::Assets<sp::Image>>();
    // Reserved handles give two distinct ids without any pixel data, which is enough because the
    // tests compare ids only.
    rest = world().resource_mut<sp::Assets<sp::Image>>()->reserve_handle();
    disabled_image = world().resource_mut<sp::Assets<sp::Image>>()->reserve_handle();
    label = world().spawn(sp::TextColor{sp::Color::white()});
    image = world().spawn(sp::ImageNode{rest});
    ButtonVisual v;
    v.base_color = BASE;
    v.disabled_color = GREY;
    v.label = label;
    v.image = image;
    // The slots are rest, hovered, pressed and disabled. The middle two stay empty, so a swap can
    // only be between the first and the last.
    v.images = ButtonImages{rest, std::nullopt, std::nullopt, disabled_image};
    v.glow = theme::FocusGlowStyle{false, 0, 0, std::nullopt, 4, 0.5F};
    ButtonMotion m;
    m.disabled.duration = 0.2F;
    m.focus.duration = 0.2F;
    button = world().spawn(v, m, sp::BackgroundColor{BASE}, sp::Hovered{});
    start();
  }
  sp::Color background() { return world().get<sp::BackgroundColor>(button)->color; }
  float text_alpha() { return world().get<sp::TextColor>(label)->color.a; }
  size_t glow_entries() {
    // A button without a shadow component counts as zero entries, so the tests need not know
    // whether the glow is emptied or removed.
    const sp::BoxShadow* s = world().get<sp::BoxShadow>(button);
    return s == nullptr ? 0 : s->shadows.size();
  }
};

TEST(ButtonVisual, DisabledBlendsFadesAndSwapsImageThenRests) {
  ButtonWorld g;
  ecs::World& w = g.world();
  g.step(16);
  EXPECT_FALSE(g.wake_ns<AnimatingButton>()) << "an idle button holds no wake";

  w.insert(g.button, sp::InteractionDisabled{});
  // The first step lets the systems see the new marker; the second moves to a point inside the
  // blend, where red must lie strictly between 0.2 and 0.5.
  g.step(16);
  g.step(50);
  EXPECT_EQ(w.get<ButtonMotion>(g.button)->disabled_target, 1.0F);
  // One frame at 60 Hz: 1,000,000,000 / 60 ns, rounded up.
  EXPECT_EQ(g.wake_ns<AnimatingButton>(), 16'666'667u);
  const sp::Color mid = g.background();
  EXPECT_GT(mid.r, BASE.r);
  EXPECT_LT(mid.r, GREY.r);
  EXPECT_LT(g.text_alpha(), 1.0F);
  EXPECT_GT(g.text_alpha(), 0.0F);

  g.step(300);
  EXPECT_EQ(g.background(), GREY);
  EXPECT_EQ(g.text_alpha(), 0.0F);
  EXPECT_EQ(w.get<sp::ImageNode>(g.image)->image.id(), g.disabled_image.id()) << "past 0.5 the disabled image";
  EXPECT_FALSE(g.wake_ns<AnimatingButton>()) << "a settled channel withdraws the wake";
  EXPECT_EQ(w.get<ButtonMotion>(g.button)->disabled.running, 0u);

  // Idle updates after settling write nothing to the node.
  g.step(16);
  // Forgets the changes made so far, so that is_changed below reports only a write made by the
  // next step.
  w.clear_trackers();
  g.step(16);
  EXPECT_FALSE(w.get_ref<sp::BackgroundColor>(g.button).is_changed());
}

TEST(ButtonVisual, LoadingDropsTheFocusGlowWithoutDisabling) {
  ButtonWorld g;
  ecs::World& w = g.world();
  w.insert_resource(sp::InputFocus{g.button, 0});
  w.insert_resource(sp::InputFocusVisible{true});
  g.step(16);
  g.step(300);
  EXPECT_EQ(w.get<ButtonMotion>(g.button)->focus_target, 1.0F);
  EXPECT_EQ(g.glow_entries(), 1u) << "visible focus shows the glow";

  w.insert(g.button, ButtonLoading{});
  g.step(16);
  g.step(300);
  EXPECT_EQ(w.get<ButtonMotion>(g.button)->focus_target, 0.0F);
  EXPECT_EQ(w.get<ButtonMotion>(g.button)->disabled_target, 0.0F);
  EXPECT_EQ(g.glow_entries(), 0u);
  EXPECT_EQ(g.background(), BASE) << "loading does not blend toward the disabled colour";
}

TEST(ButtonVisual, StateImagesFallBack) {
  // Weak handles with fixed, different ids stand for images; no asset storage is involved.
  sp::Handle<sp::Image> rest = sp::Handle<sp::Image>::weak(sp::AssetId<sp::Image>(sp::Uuid::from_u128(0, 1)));
  sp::Handle<sp::Image> hover = sp::Handle<sp::Image>::weak(sp::AssetId<sp::Image>(sp::Uuid::from_u128(0, 2)));
  const ButtonImages only_rest{rest, std::nullopt, std::nullopt, std::nullopt};
  const ButtonImages with_hover{rest, hover, std::nullopt, std::nullopt};
  EXPECT_EQ(button_image(only_rest, ButtonImageState::Pressed).id(), rest.id());
  EXPECT_EQ(button_image(with_hover, ButtonImageState::Pressed).id(), hover.id()) << "pressed falls back to hovered";
  // Disabled skips the hovered image even though one is set, unlike pressed.
  EXPECT_EQ(button_image(with_hover, ButtonImageState::Disabled).id(), rest.id());
}

TEST(ButtonVisual, TogglePaintFollowsTheCheckedMarkerAndMirrorsTheRipple) {
  ButtonWorld g;
  ecs::World& w = g.world();
  // Text and ripple get colours of their own, so a paint copied to the wrong place fails the
  // comparison.
  const sp::Color on{1, 0, 0, 1}, on_text{0, 1, 0, 1}, on_ripple{0, 0, 1, 1};
  const ecs::Entity layer = w.spawn(interaction::RippleVisual{});
  // The first paint is for the checked state, the second for the unchecked one.
  w.insert(g.button, ToggleVisual{TogglePaint{on, on_text, on, on_ripple}, TogglePaint{BASE, BASE, BASE, BASE}},
           interaction::RippleBinding{layer});
  w.insert(g.button, sp::Checked{});
  g.step(16);
  EXPECT_EQ(w.get<sp::TextColor>(g.label)->color, on_text);
  EXPECT_EQ(w.get<interaction::RippleVisual>(layer)->color, on_ripple);
  // The way back has no marker to find: the unchecked paint must follow from the removal alone.
  w.remove<sp::Checked>(g.button);
  g.step(16);
  EXPECT_EQ(w.get<interaction::RippleVisual>(layer)->color, BASE);
}

}  // namespace
}  // namespace vorla_framework::widgets::button
