// The switch: its geometry under different themes, where the thumb lands,
// flipping through the button layer, the picture of each state and the
// plugin's start-up checks.

#include "vorla_framework/widgets/switch/switch.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::switch_ {
namespace {

namespace rs = reactive_render::surface;
using world::button::WorldButton;
using world::ui_layout::Dimension;
using world::ui_layout::flow::UiFlow;

// A test-side log kept as a resource: hear() appends to it and SwitchScene::heard() empties it, so
// its order is the order in which the events were raised.
struct Toggles {
  std::vector<button::ButtonToggled> heard;
};
// Registered on the app and not on one entity, so it hears a toggle wherever it is raised, be it
// on the switch or on its action entity. The whole event is stored because the tests compare its
// target, source and checked state.
void hear(ecs::On<button::ButtonToggled> ev, ecs::ResMut<Toggles> log) { log->heard.push_back(ev.event()); }

// A headless widget scene with one column that holds the switches. Tests set the theme first, then
// spawn() a switch, drive it with activate() or a direct write to SwitchValue, and read the
// outcome from components and from heard().
struct SwitchScene : testing::WidgetScene {
  ecs::Entity screen;

  explicit SwitchScene(bool with_plugin = true) {
    app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{});
    if (with_plugin) app.add_plugins(SwitchPlugin{});
    // The log has to exist before the first toggle, since hear() takes it as a mutable resource.
    app.init_resource<Toggles>();
    app.add_observer<&hear>();
    const ecs::Entity root = world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, Dimension{400.0F, 300.0F},
                                           sp::Transform{});
    UiFlow column = UiFlow::column();
    // With start alignment a child is not stretched across the column, so a switch can be measured
    // at its own 40 x 24.
    column.align_items = world::ui_layout::flow::FlowAlign::Start;
    screen = world().spawn(column, ecs::ChildOf(root));
  }

  // The builder reads the theme at this moment, so theme edits meant for the first picture must
  // come before the call. The switch is parented after the commands have run, and the update then
  // lays it out, so the returned entity can be measured at once.
  ecs::Entity spawn(SwitchBuilder b) {
    const ecs::Entity e = with_commands([&](ecs::Commands& c) { return spawn_switch(b, c, theme()); });
    world().insert(e, ecs::ChildOf(screen));
    update();
    return e;
  }
  // Raises the activation on the entity itself, without a pointer or a key. The flush applies
  // commands queued by observers, and the update after it lets the presentation catch up with the
  // new value.
  void activate(ecs::Entity e) {
    sp::Activate a;
    a.target = e;
    world().trigger(a);
    world().flush();
    update();
  }
  // Takes the events out and leaves an empty log, so each call returns just what was raised since
  // the last one.
  std::vector<button::ButtonToggled> heard() { return std::exchange(world().resource_mut<Toggles>()->heard, {}); }
  // The thumb's left edge relative to the track's, and its top likewise.
  std::pair<float, float> thumb_offset(ecs::Entity root) {
    const auto& parts = get<SwitchParts>(root);
    const auto& track = get<sp::GlobalTransform>(root).affine.translation;
    const auto& thumb = get<sp::GlobalTransform>(parts.thumb).affine.translation;
    // Edges are half a size away from the centres. For an off switch with the track's centre at x
    // 20 and the thumb's at 13, the left edges are 20 - 20 = 0 and 13 - 9 = 4, so the offset is 4.
    // With level centres the top offset is 12 - 9 = 3.
    const Dimension ts = get<Dimension>(root), th = get<Dimension>(parts.thumb);
    // Transforms sit at the centres; y grows upward in the world.
    return {(thumb.x - th.width / 2) - (track.x - ts.width / 2), (track.y + ts.height / 2) - (thumb.y + th.height / 2)};
  }
};

// Sets just the measures that the geometry depends on and leaves the rest of the theme at its
// defaults. An empty off border makes the off state use the on border, as the first row of the
// geometry test expects.
theme::Theme with(float w, float h, float t, float on, std::optional<float> off) {
  theme::Theme th;
  th.metrics.switch_track_width = w;
  th.metrics.switch_track_height = h;
  th.metrics.switch_thumb = t;
  th.switch_border_on = on;
  th.switch_border_off = off;
  return th;
}

// The rows follow one calculation: inset = (height - thumb) / 2, side = inset + border limit,
// travel = width - thumb - 2 * side, with inset and travel never below 0. The first row gives (24
// - 18) / 2 = 3, 3 + 1 = 4 and 40 - 18 - 8 = 14. In the short track 20 - 18 - 8 = -10 becomes 0.
TEST(SwitchGeometry, InsetBorderSideAndTravel) {
  struct Row {
    theme::Theme theme;
    float inset, limit, side, travel, border_on, border_off;
    const char* what;
  } rows[] = {
      {with(40, 24, 18, 1, std::nullopt), 3, 1, 4, 14, 1, 1, "start preset"},
      {with(40, 24, 24, 1, std::nullopt), 0, 0, 0, 16, 0, 0, "thumb as tall as the track: no border"},
      {with(40, 24, 30, 1, 2), 0, 0, 0, 10, 0, 0, "thumb taller than the track"},
      {with(20, 24, 18, 1, std::nullopt), 3, 1, 4, 0, 1, 1, "track too short for the thumb"},
      {with(40, 24, 18, 1, 5), 3, 3, 6, 10, 1, 3, "off border cut to the inset"},
      {with(40, 24, 18, -2, -1), 3, 0, 3, 16, 0, 0, "negative borders count as none"},
  };
  for (const Row& r : rows) {
    const SwitchGeometry g = switch_geometry(r.theme);
    EXPECT_FLOAT_EQ(g.inset, r.inset) << r.what;
    EXPECT_FLOAT_EQ(g.border_limit, r.limit) << r.what;
    EXPECT_FLOAT_EQ(g.side, r.side) << r.what;
    EXPECT_FLOAT_EQ(g.travel, r.travel) << r.what;
    // The limit is the larger of the two borders, cut to the inset, and the side uses it for both
    // states, so the thumb's place does not depend on which border is drawn. With borders 1 and 5
    // and an inset of 3 the limit is 3, yet the on state still draws its own 1.
    EXPECT_FLOAT_EQ(switch_border(r.theme, true, g.border_limit), r.border_on) << r.what;
    EXPECT_FLOAT_EQ(switch_border(r.theme, false, g.border_limit), r.border_off) << r.what;
  }
}

// With the default theme the side is 4 and the travel 14, so the thumb's left edge is at 4 when
// off and at 4 + 14 = 18 when on. The top offset stays at the inset of 3 in both states.
TEST(SwitchView, ThumbSitsAtTheInsetOrAfterTheTravel) {
  SwitchScene s;
  s.update();
  const ecs::Entity off = s.spawn({});
  const ecs::Entity on = s.spawn({.on = true});
  s.update();
  EXPECT_EQ(s.get<Dimension>(off), (Dimension{40, 24}));
  const auto [off_x, off_y] = s.thumb_offset(off);
  const auto [on_x, on_y] = s.thumb_offset(on);
  EXPECT_NEAR(off_x, 4, 1e-3);
  EXPECT_NEAR(on_x, 18, 1e-3);
  EXPECT_NEAR(off_y, 3, 1e-3);
  EXPECT_NEAR(on_y, 3, 1e-3);
  // Flipping the first moves its thumb across in the next update.
  s.edit<SwitchValue>(off).on = true;
  s.update();
  // The offset is computed from global transforms, so layout and transform propagation must have
  // run after the write before it is read.
  s.update();
  EXPECT_NEAR(s.thumb_offset(off).first, 18, 1e-3);
}

TEST(SwitchView, ThumbInsetsAndShadeFollowTheTheme) {
  // Track 40 x 24, thumb 18: side 4, travel 14.
  SwitchScene s;
  s.update();
  s.theme().switch_thumb_inset = 1;
  // A set off inset wins over the common one, even when it is 0. So the on thumb stops at 14 - 1 =
  // 13 of the travel while the off thumb rests at its very start.
  s.theme().switch_thumb_inset_off = 0.0F;
  s.theme().switch_thumb_shade = true;
  const ecs::Entity e = s.spawn({.on = true});
  const ecs::Entity off = s.spawn({});
  s.update();
  EXPECT_NEAR(s.thumb_offset(e).first, 4 + 13, 1e-3) << "one in from the travel's end";
  EXPECT_NEAR(s.thumb_offset(off).first, 4, 1e-3) << "the off inset is 0";
  // Looks the thumb up through SwitchParts and returns a copy of its fills, so a result does not
  // change under the test when the switch flips later.
  const auto thumb_fills = [&](ecs::Entity root) {
    return s.get<rs::ReactiveSurface>(s.get<SwitchParts>(root).thumb).fills;
  };
  // The expected fills come from the widget's own helper, so their content is checked first: a
  // base paint, then a radial gradient that runs from fully transparent to an alpha of 0.32. Only
  // then do they serve as the reference for the spawned and the flipped thumbs.
  const std::vector<rs::ReactivePaint> shaded = switch_thumb_fills(s.theme(), s.theme().switch_on_thumb, true);
  ASSERT_EQ(shaded.size(), 2U);
  const auto* shade = std::get_if<rs::paint::RadialRelative>(&shaded[1]);
  // get_if returns null when the paint is of another kind, so the test has to stop here before it
  // reads the stops.
  ASSERT_NE(shade, nullptr);
  ASSERT_EQ(shade->stops.size(), 2U);
  EXPECT_EQ(shade->stops[0].color.a, 0.0F);
  EXPECT_FLOAT_EQ(shade->stops[1].color.a, 0.32F);
  EXPECT_EQ(thumb_fills(e), shaded) << "spawned on: shaded";
  EXPECT_EQ(thumb_fills(off).size(), 1U) << "off: no shade";

  // Flipping moves the thumb by the insets and takes the shade along.
  s.edit<SwitchValue>(e).on = false;
  // Both switches flip in the same update in opposite directions, so one thumb must gain the shade
  // while the other loses it. The thumb now on sits at 4 + 13 = 17.
  s.edit<SwitchValue>(off).on = true;
  s.update();
  s.update();
  EXPECT_NEAR(s.thumb_offset(e).first, 4, 1e-3);
  EXPECT_NEAR(s.thumb_offset(off).first, 17, 1e-3);
  EXPECT_EQ(thumb_fills(e).size(), 1U);
  EXPECT_EQ(thumb_fills(off), shaded);

  // An off inset that is absent takes the on one; insets stay in the travel.
  theme::Theme t;
  t.switch_thumb_inset = 2;
  EXPECT_FLOAT_EQ(switch_thumb_margin(t, 14, false), 2);
  EXPECT_FLOAT_EQ(switch_thumb_margin(t, 14, true), 12);
  // An inset of 20 is cut to the travel of 14, so the off margin is 14 and the on margin 14 - 14 =
  // 0. The margin thus stays within 0 and the travel.
  t.switch_thumb_inset = 20;
  EXPECT_FLOAT_EQ(switch_thumb_margin(t, 14, false), 14);
  EXPECT_FLOAT_EQ(switch_thumb_margin(t, 14, true), 0);
}

TEST(SwitchView, SpawnedPicture) {
  SwitchScene s;
  s.update();
  const theme::Theme& t = s.theme();
  const ecs::Entity e = s.spawn({.label = "Noise suppression", .on = true});
  const auto& surface = s.get<rs::ReactiveSurface>(e);
  ASSERT_EQ(surface.fills.size(), 2U);
  EXPECT_EQ(surface.fills[0], rs::ReactivePaint(rs::paint::Solid{interaction::to_linear(t.primary)}));
  EXPECT_EQ(surface.fills[1], switch_gloss_layer());
  EXPECT_FLOAT_EQ(surface.border.top, 1.0F);
  // Half of the 24 high track, which makes its ends round.
  EXPECT_FLOAT_EQ(surface.corners.top.x, 12.0F);
  const WorldButton& b = s.get<WorldButton>(e);
  EXPECT_FLOAT_EQ(b.disabled_color.a, 0.42F);
  // The tint is mixed in the theme's colours and converted to linear afterwards. The order
  // matters, because mixing after the conversion would give another colour.
  EXPECT_EQ(b.hovered_color, world::panel::linear_color(interaction::mix(t.primary, t.state_tint, t.hover_opacity)));
  EXPECT_TRUE(s.world().get<sp::TabIndex>(e)) << "a switch of its own is a Tab stop";
  const auto& node = s.get<sp::AccessibilityNode>(e);
  EXPECT_EQ(node.role, sp::Role::Switch);
  EXPECT_EQ(node.toggled, sp::Toggled::True);
  EXPECT_EQ(node.label, "Noise suppression");
  // 40 x 24 is under the 48 floor: an invisible hit target grows it.
  bool hit_target = false;
  // The expander is not reached from the switch here, so the test goes through all of them in the
  // world and accepts one that is 48 in both directions.
  s.world().query<const world::interaction::NativeHitExpander&>().for_each(
      [&](const world::interaction::NativeHitExpander& x) { hit_target = hit_target || (x.width == 48 && x.height == 48); });
  EXPECT_TRUE(hit_target);

  const ecs::Entity row_switch = s.spawn({.button = false});
  EXPECT_FALSE(s.world().get<sp::TabIndex>(row_switch)) << "a row's switch leaves the Tab stop to the row";
}

TEST(SwitchToggle, ActivationFlipsAndTellsTheAction) {
  SwitchScene s;
  s.update();
  const theme::Theme& t = s.theme();
  // A plain entity with nothing on it: the test only needs it as a target that differs from the
  // switch.
  const ecs::Entity listener = s.world().spawn();
  const ecs::Entity e = s.spawn({.action = listener});
  const ecs::Entity own = s.spawn({});

  s.activate(e);
  EXPECT_TRUE(s.get<SwitchValue>(e).on);
  auto heard = s.heard();
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard[0].entity, listener) << "raised on the action's entity, not the switch";
  // The source names the switch, so one action entity can serve several switches and still tell
  // them apart.
  EXPECT_EQ(heard[0].source, e);
  EXPECT_TRUE(heard[0].checked);
  const auto& surface = s.get<rs::ReactiveSurface>(e);
  ASSERT_EQ(surface.fills.size(), 2U) << "the gloss comes with the on state";
  EXPECT_EQ(surface.fills[0], rs::ReactivePaint(rs::paint::Solid{interaction::to_linear(t.primary)}));
  EXPECT_EQ(s.get<rs::ReactiveSurface>(s.get<SwitchParts>(e).thumb).fills,
            std::vector<rs::ReactivePaint>{rs::paint::Solid{interaction::to_linear(t.switch_on_thumb)}});
  EXPECT_EQ(s.get<sp::AccessibilityNode>(e).toggled, sp::Toggled::True);

  // A second activation turns the switch off again. The fills are fetched anew below and go back
  // to the track colour alone, without the gloss.
  s.activate(e);
  heard = s.heard();
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_FALSE(heard[0].checked);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(e).fills,
            std::vector<rs::ReactivePaint>{rs::paint::Solid{interaction::to_linear(t.control_track)}});
  EXPECT_EQ(s.get<sp::AccessibilityNode>(e).toggled, sp::Toggled::False);

  s.activate(own);
  heard = s.heard();
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard[0].entity, own) << "without an action the switch hears itself";
}

TEST(SwitchToggle, DisabledNeverFlipsAndDirectWritesStaySilent) {
  SwitchScene s;
  s.update();
  const ecs::Entity e = s.spawn({});
  // The button component holds the disabled state, so the switch has to respect it when the
  // activation arrives: neither the value nor the log may change.
  s.edit<WorldButton>(e).disabled = true;
  s.update();
  s.activate(e);
  EXPECT_FALSE(s.get<SwitchValue>(e).on);
  EXPECT_TRUE(s.heard().empty());

  s.edit<WorldButton>(e).disabled = false;
  // Events belong to activation, while the picture and the accessibility node follow the value
  // itself. A handler can therefore write the value back without raising another event.
  s.edit<SwitchValue>(e).on = true;
  s.update();
  EXPECT_TRUE(s.heard().empty()) << "a written value raises nothing";
  EXPECT_EQ(s.get<sp::AccessibilityNode>(e).toggled, sp::Toggled::True);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(e).fills.size(), 2U);
}

TEST(SwitchToggle, NoGlossWhenTheThemeHasNone) {
  SwitchScene s;
  s.update();
  // Set before the spawn. After the activation the on state then has its one base fill, where the
  // default theme gives two.
  s.theme().switch_gloss = false;
  const ecs::Entity e = s.spawn({});
  s.activate(e);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(e).fills.size(), 1U);
}

TEST(SwitchView, PresentsWithoutAnAccessibilityNode) {
  SwitchScene s;
  s.update();
  const ecs::Entity e = s.spawn({});
  // The node is optional for the presentation. If the system demanded it, this switch would drop
  // out of the restyle and keep the single fill of its off state.
  s.world().remove<sp::AccessibilityNode>(e);
  s.activate(e);
  EXPECT_TRUE(s.get<SwitchValue>(e).on);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(e).fills.size(), 2U);
}

TEST(SwitchPluginFinish, NamesTheFirstMissingPlugin) {
  // The plain widget scene is used because SwitchScene adds the button plugin itself, and this
  // test needs it absent. The check is reached through the first update.
  testing::WidgetScene s;
  s.app.add_plugins(SwitchPlugin{});
  QUON_EXPECT_PANIC(s.update(), "SwitchPlugin requires WorldButtonPlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::switch_
