// Native buttons: style resolution, the built parts, setters, labels and
// the state and theme projection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/testing/expect_panic.hpp"
#include "button_scene.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/tooltip/tooltip.hpp"

namespace vorla_framework::widgets::button {
namespace {

namespace rs = reactive_render::surface;
using testing::ButtonScene;
using world::button::WorldButton;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Expected fill for a theme colour. Surfaces hold linear colours, so the theme colour goes through
// the same conversion before the two are compared.
rs::ReactivePaint solid(const ThemeColor& c) { return rs::paint::Solid{interaction::to_linear(c)}; }

// Each row pairs a setter with inputs it must reject and the exact panic message. Extent, width
// and icon size reject zero, while padding, radius, corner radii and border width reject only
// negative or non-finite values.
TEST(NativeButtonSetters, RejectBadNumbers) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  struct Row {
    std::function<void(float)> set;
    std::vector<float> bad;
    const char* message;
  } rows[] = {
      {[](float x) { (void)NativeButton("a").set_extent(x); }, {0.0F, -1.0F, inf, nan},
       "native button extent must be finite and positive"},
      {[](float x) { (void)NativeButton("a").set_width(x); }, {0.0F, -1.0F, inf, nan},
       "native button width must be finite and positive"},
      {[](float x) { (void)NativeButton("a").set_horizontal_padding(x); }, {-1.0F, inf, nan},
       "native button horizontal padding must be finite and non-negative"},
      {[](float x) { (void)NativeButton("a").set_radius(x); }, {-0.5F, inf, nan},
       "native button radius must be finite and non-negative"},
      {[](float x) { (void)NativeButton("a").set_corner_radii(1, 1, x, 1); }, {-1.0F, nan},
       "native button corner radius must be finite and non-negative"},
      {[](float x) { (void)NativeButton("a").set_icon_size(x); }, {0.0F, nan},
       "native button icon size must be finite and positive"},
      {[](float x) { (void)NativeButton("a").set_border(ThemeColor{}, x); }, {-1.0F, inf},
       "native button border width must be finite and non-negative"},
  };
  for (const Row& r : rows) {
    for (float x : r.bad) QUON_EXPECT_PANIC(r.set(x), r.message);
  }
  // Zeros that are allowed, and subnormal extents.
  EXPECT_EQ(NativeButton("a").set_radius(-0.0F).style.radius, 0.0F);
  // Negative zero compares equal to zero, so it passes a non-negative check even though its sign
  // bit is set.
  EXPECT_EQ(NativeButton("a").set_horizontal_padding(-0.0F).style.horizontal_padding, 0.0F);
  // The smallest subnormal is still greater than zero, so the positive check must let it through
  // unchanged. The extent is read back from the style's width.
  EXPECT_EQ(NativeButton("a").set_extent(std::numeric_limits<float>::denorm_min()).style.width,
            std::numeric_limits<float>::denorm_min());
  // Radius and per-corner radii replace each other in call order.
  EXPECT_FALSE(NativeButton("a").set_corner_radii(1, 2, 3, 4).set_radius(5).style.corner_radii);
  // The other order: the per-corner call comes last, so the resolved radii are its four values in
  // argument order and the uniform 5 has no effect.
  const auto both = NativeButton("a").set_radius(5).set_corner_radii(1, 2, 3, 4).style;
  EXPECT_EQ(resolve_native_style(both, theme::Theme{}).radii, (std::array<float, 4>{1, 2, 3, 4}));
}

// Borders, shade and focus glow are all switched on in the theme first. A plain button without
// them therefore shows that the variant suppresses them, and not that the theme lacks them.
TEST(NativeButtonStyle, VariantsElevationAndThemeFlags) {
  theme::Theme t;
  t.button_borders = true;
  t.button_shade = true;
  t.focus_glow = theme::FocusGlowStyle{true, 4, 0.5F, std::nullopt, 12, 0.8F};
  NativeButtonStyleInputs plain;
  plain.variant = NativeButtonVariant::Plain;
  plain.has_label = true;
  const NativeButtonStyle p = resolve_native_style(plain, t);
  EXPECT_EQ(p.states[0].a, 0.0F) << "a plain button rests transparent";
  // states is indexed by interaction state: 0 is rest, 1 is hover and 3 is disabled. Hovering a
  // plain button mixes from fully transparent toward the container colour by the theme's hover
  // opacity.
  EXPECT_EQ(p.states[1], interaction::mix(ThemeColor::linear(0, 0, 0, 0), t.surface_container, t.hover_opacity));
  EXPECT_TRUE(p.shadows.empty());
  EXPECT_EQ(p.border.top, 0.0F) << "no theme border";
  EXPECT_FALSE(p.overlay);

  NativeButtonStyleInputs primary;
  primary.has_label = true;
  const NativeButtonStyle pr = resolve_native_style(primary, t);
  EXPECT_EQ(pr.border.top, t.button_border_width);
  EXPECT_EQ(pr.shadows.size(), 2u) << "theme glow at full intensity";
  EXPECT_TRUE(pr.overlay);
  EXPECT_EQ(pr.weight, 600);
  EXPECT_EQ(pr.height, t.metrics.button_height);

  // The copy keeps has_label and changes only the variant. A secondary button has no shadows until
  // an elevation is set, even with the theme's glow on, and Raised then gives it three layers.
  NativeButtonStyleInputs secondary = primary;
  secondary.variant = NativeButtonVariant::Secondary;
  EXPECT_TRUE(resolve_native_style(secondary, t).shadows.empty());
  secondary.elevation = NativeButtonElevation::Raised;
  const NativeButtonStyle raised = resolve_native_style(secondary, t);
  EXPECT_EQ(raised.shadows.size(), 3u) << "neutral elevation, level 1";
  // A disabled button keeps its shadow but fades it: the layer's alpha is the enabled alpha
  // multiplied by the theme's factor.
  EXPECT_FLOAT_EQ(raised.disabled_shadows[0].color.a, raised.shadows[0].color.a * t.disabled_shadow_factor);

  // Compact and weights.
  t.button_weight = 0;
  primary.compact = true;
  const NativeButtonStyle compact = resolve_native_style(primary, t);
  // A theme weight of 0 does not reach the text as 0 but resolves to 400. At the other end 1200 is
  // brought down to 1000.
  EXPECT_EQ(compact.weight, 400);
  EXPECT_EQ(compact.height, t.button_compact_height);
  t.button_weight = 1200;
  EXPECT_EQ(resolve_native_style(primary, t).weight, 1000);

  // The gap appears only with a label and an icon or leading entity.
  primary.has_icon = true;
  EXPECT_EQ(resolve_native_style(primary, t).gap, t.metrics.button_gap);
  // With the label gone the icon is the row's only item, so a gap would have nothing to separate
  // and must be zero.
  primary.has_label = false;
  EXPECT_EQ(resolve_native_style(primary, t).gap, 0.0F);
}

TEST(NativeButton, BuildsItsParts) {
  ButtonScene s;
  const NativeButtonParts parts = s.build(NativeButton("Join").set_icon(0xE0B0));
  ecs::World& w = s.world();
  ASSERT_TRUE(parts.label);
  // The children are stored in layout order, so their positions in this collection are what put
  // the icon ahead of the label.
  const auto& row = w.get<ecs::Children>(parts.content)->collection();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_TRUE(w.has<icon::IconGlyph>(row[0])) << "the icon comes before the label";
  EXPECT_EQ(row[1], *parts.label);
  EXPECT_EQ(w.get<world::text::LabelValue>(*parts.label)->text, "Join");
  const WorldButton& wb = *w.get<WorldButton>(parts.root);
  EXPECT_EQ(wb.label, "Join");
  EXPECT_FALSE(wb.disabled);
  // Without an explicit target the button names itself, so its activation events are raised on its
  // own root.
  EXPECT_EQ(w.get<ButtonAction>(parts.root)->target, parts.root);
  // The spinner is built even when the button is not loading and starts hidden, so its entity is
  // valid in the parts from the start.
  EXPECT_EQ(w.get<sp::Visibility>(parts.spinner)->kind, sp::VisibilityKind::Hidden);
  EXPECT_EQ(w.get<UiFlow>(parts.root)->height, FlowLength::px(s.theme().metrics.button_height));

  // Empty label and no icon: no label part, empty row.
  const NativeButtonParts bare = s.build(NativeButton(""));
  EXPECT_FALSE(bare.label);
  // With nothing in the row the Children component is absent, not present and empty, so get
  // returns null. Code that walks the content must check for that.
  EXPECT_EQ(w.get<ecs::Children>(bare.content), nullptr);
  EXPECT_EQ(w.get<UiFlow>(bare.content)->column_gap, FlowLength::px(0.0F));

  // An icon button: square at the theme's extent, corners half its height.
  const NativeButtonParts icon = s.build(new_icon_button(0xE871));
  EXPECT_FALSE(icon.label);
  const float extent = s.theme().button_extent;
  // Both width and min_width are set to the extent, so the flow layout has a lower bound as well
  // as a preferred size for the square.
  EXPECT_EQ(w.get<UiFlow>(icon.root)->width, FlowLength::px(extent));
  EXPECT_EQ(w.get<UiFlow>(icon.root)->min_width, FlowLength::px(extent));
  EXPECT_EQ(w.get<rs::ReactiveSurface>(icon.root)->corners.top.x, s.theme().metrics.button_height / 2);
}

TEST(NativeButton, LoadingShowsTheSpinnerAndDisablesTheWorldButton) {
  ButtonScene s;
  const NativeButtonParts parts = s.build(NativeButton("Send").set_loading(true));
  ecs::World& w = s.world();
  EXPECT_TRUE(w.get<WorldButton>(parts.root)->disabled);
  EXPECT_EQ(w.get<sp::Visibility>(parts.content)->kind, sp::VisibilityKind::Hidden);
  EXPECT_EQ(w.get<sp::Visibility>(parts.spinner)->kind, sp::VisibilityKind::Inherited);
  // This is a copy and not a reference, because the component is read again after loading ends and
  // a reference would compare the value with itself.
  const auto size_loading = *w.get<world::ui_layout::Dimension>(parts.root);
  w.get_mut<NativeButtonLoading>(parts.root)->value = false;
  s.step(16);
  EXPECT_EQ(*w.get<world::ui_layout::Dimension>(parts.root), size_loading) << "the size does not change";
}

// A button is disabled when it is not enabled or is loading, while the content is hidden by
// loading alone. For example, not enabled and not loading gives a disabled button whose content
// still shows. The spinner is always the opposite of the content, and InteractionDisabled follows
// the world button's flag. The rows share one button, so each also tests the change from the row
// before it.
TEST(NativeButtonProjection, EnabledLoadingTruthTable) {
  struct Row {
    bool enabled, loading, disabled, content_hidden;
  } rows[] = {{true, true, true, true}, {true, false, false, false}, {false, true, true, true},
              {false, false, true, false}};
  ButtonScene s;
  const NativeButtonParts parts = s.build(NativeButton("Go"));
  ecs::World& w = s.world();
  for (const Row& r : rows) {
    w.insert(parts.root, NativeButtonEnabled{r.enabled}, NativeButtonLoading{r.loading});
    s.step(16);
    EXPECT_EQ(w.get<WorldButton>(parts.root)->disabled, r.disabled) << r.enabled << r.loading;
    EXPECT_EQ(w.get<sp::Visibility>(parts.content)->kind == sp::VisibilityKind::Hidden, r.content_hidden);
    EXPECT_EQ(w.get<sp::Visibility>(parts.spinner)->kind == sp::VisibilityKind::Hidden, !r.content_hidden);
    EXPECT_EQ(w.has<sp::InteractionDisabled>(parts.root), r.disabled);
  }
  // Toggling loading twice between updates marks nothing.
  w.insert(parts.root, NativeButtonEnabled{true}, NativeButtonLoading{false});
  s.step(16);
  // The ticks are taken once the button has settled as enabled and not loading, so a later
  // difference can come only from the two writes below.
  const ecs::Tick content = s.changed_at<sp::Visibility>(parts.content);
  const ecs::Tick button = s.changed_at<WorldButton>(parts.root);
  // Both writes go through mutable access, yet the value ends as it began. The projection has to
  // compare its results with what is there and leave equal components untouched, or change
  // detection would wake everything that depends on them.
  w.get_mut<NativeButtonLoading>(parts.root)->value = true;
  w.get_mut<NativeButtonLoading>(parts.root)->value = false;
  s.step(16);
  EXPECT_EQ(s.changed_at<sp::Visibility>(parts.content), content);
  EXPECT_EQ(s.changed_at<WorldButton>(parts.root), button);
}

TEST(NativeButtonProjection, ThemeChangeRepaintsThemedButtonsOnce) {
  ButtonScene s;
  ecs::World& w = s.world();
  const NativeButtonParts themed = s.build(NativeButton("Themed").set_icon(0xE0B0).set_themed(true));
  const NativeButtonParts fixed = s.build(NativeButton("Fixed"));
  // This is a copy, so the edits below reach the world only when the whole theme is inserted
  // again. That insertion is what the projection reacts to.
  theme::Theme t = s.theme();
  t.primary_container = ThemeColor::srgb(0.8F, 0.1F, 0.1F);
  t.icon_size_adjust = -10.0F;  // icon 4 at label size 14
  t.spinner_size_adjust = 2.0F;
  w.insert_resource(t);
  s.step(16);
  EXPECT_EQ(w.get<rs::ReactiveSurface>(themed.root)->fills.at(0), solid(t.primary_container));
  EXPECT_NE(w.get<rs::ReactiveSurface>(fixed.root)->fills.at(0), solid(t.primary_container))
      << "an unthemed button keeps its build";
  EXPECT_EQ(w.get<spinner::SpinnerStyle>(themed.spinner)->size, 12.0F) << "icon 4 + 2 is raised to 12";

  // The ticks are read after the repaint has landed. The next step has no new theme and no state
  // change, so rewriting even equal values would move them and fail the test.
  const ecs::Tick surface = s.changed_at<rs::ReactiveSurface>(themed.root);
  const ecs::Tick flow = s.changed_at<UiFlow>(themed.root);
  const ecs::Tick wb = s.changed_at<WorldButton>(themed.root);
  s.step(16);
  EXPECT_EQ(s.changed_at<rs::ReactiveSurface>(themed.root), surface) << "an idle update writes nothing";
  EXPECT_EQ(s.changed_at<UiFlow>(themed.root), flow);
  EXPECT_EQ(s.changed_at<WorldButton>(themed.root), wb);

  t.icon_size_adjust = 0.0F;  // icon 14
  w.insert_resource(t);
  s.step(16);
  // The icon is 14 and the adjustment is still 2, giving 16. That is above the minimum of 12 seen
  // earlier, so the sum is used as it is.
  EXPECT_EQ(w.get<spinner::SpinnerStyle>(themed.spinner)->size, 16.0F);
}

TEST(NativeButtonProjection, DisabledThemedButtonPaintsDisabledWhateverItsPointerState) {
  ButtonScene s;
  ecs::World& w = s.world();
  theme::Theme t = s.theme();
  t.button_borders = true;
  w.insert_resource(t);
  const NativeButtonParts parts = s.build(NativeButton("Off").set_themed(true).set_disabled(true));
  // The two flags are hovered and pressed. With both set an enabled button would take its pressed
  // fill, which makes this the strongest competition for the disabled one.
  w.insert(parts.root, world::interaction::InteractionState{true, true});
  w.insert_resource(t);  // a theme change re-projects
  s.step(16);
  // The expected style is resolved again from the inputs stored on the button and the same theme,
  // so the test checks which state is chosen and does not depend on particular colours.
  const NativeButtonStyle style = resolve_native_style(w.get<ThemedNativeButton>(parts.root)->inputs, t);
  EXPECT_EQ(w.get<rs::ReactiveSurface>(parts.root)->fills.at(0), solid(style.states[3]));
  EXPECT_EQ(w.get<rs::ReactiveSurface>(parts.root)->border, style.disabled_border);
}

TEST(SetButtonLabel, NativeLabelsAndWorldButtons) {
  ButtonScene s;
  ecs::World& w = s.world();
  const NativeButtonParts plain = s.build(NativeButton("Mute"));
  const NativeButtonParts named = s.build(NativeButton("Mute").set_accessible_label("Microphone"));
  // The visible text changes for both buttons. Only the world button's label differs: it follows
  // the text unless an accessible label was given at build time.
  for (const auto& p : {plain, named}) {
    w.trigger(SetButtonLabel::on(p.root, "Unmute"));
    w.flush();
    s.step(16);
    EXPECT_EQ(w.get<world::text::LabelValue>(*p.label)->text, "Unmute");
  }
  EXPECT_EQ(w.get<WorldButton>(plain.root)->label, "Unmute");
  EXPECT_EQ(w.get<WorldButton>(named.root)->label, "Microphone") << "an accessible label stays";

  // The same text again signals nothing.
  const ecs::Tick text = s.changed_at<world::text::Text3d>(*plain.label);
  // The ticks are taken on Text3d and WorldButton, the components that hold the results. Setting
  // an equal label must stop before it writes to either one.
  const ecs::Tick button = s.changed_at<WorldButton>(plain.root);
  w.trigger(SetButtonLabel::on(plain.root, "Unmute"));
  w.flush();
  s.step(16);
  EXPECT_EQ(s.changed_at<world::text::Text3d>(*plain.label), text);
  EXPECT_EQ(s.changed_at<WorldButton>(plain.root), button);
}

TEST(SetButtonLabel, ThreeDTextAndButtonsWithoutLabel) {
  ButtonScene s;
  ecs::World& w = s.world();
  // A content entity with bare 3D text split into two runs.
  const ecs::Entity text = w.spawn(world::text::Text3d{{{"Un", std::nullopt}, {"mute", std::nullopt}}});
  // The button has no label text of its own, so the setter has to find the text in the supplied
  // content entity. The runs already read "Unmute" when joined, yet they must still be replaced by
  // a single run.
  const NativeButtonParts parts = s.build(NativeButton("").set_content_entity(text));
  w.trigger(SetButtonLabel::on(parts.root, "Unmute"));
  w.flush();
  EXPECT_EQ(w.get<world::text::Text3d>(text)->runs, (std::vector<world::text::Text3dRun>{{"Unmute", std::nullopt}}));

  const NativeButtonParts icon = s.build(new_icon_button(0xE871));
  w.trigger(SetButtonLabel::on(icon.root, "Layout"));
  w.flush();
  EXPECT_EQ(w.get<WorldButton>(icon.root)->label, "Layout") << "no label part, the world button still follows";

  // This entity has a WorldButton but was not made by the button builder. The event must leave it
  // alone, so its label stays unset.
  const ecs::Entity stranger = w.spawn(WorldButton{});
  w.trigger(SetButtonLabel::on(stranger, "x"));
  w.flush();
  EXPECT_FALSE(w.get<WorldButton>(stranger)->label);
}

TEST(ComboButton, GeometryLabelsAndTargets) {
  ButtonScene s;
  ecs::World& w = s.world();
  // A bare entity that serves as the main action's target. It hides nothing in the scene: the
  // combo button itself is still parented to the scene's own screen column.
  const ecs::Entity screen = w.spawn();
  const ecs::Entity menu = w.spawn();
  const ComboButtonParts parts =
      s.build(ComboButton("Microphone", 0xE029).set_action_target(screen).set_disclosure_action_target(menu));
  s.step(16);
  EXPECT_EQ(*w.get<world::ui_layout::Dimension>(parts.root), (world::ui_layout::Dimension{68.0F, 40.0F}));
  EXPECT_EQ(w.get<WorldButton>(parts.main)->label, "Microphone");
  // No disclosure label was given, so it is derived from the main label by adding " menu".
  EXPECT_EQ(w.get<WorldButton>(parts.disclosure)->label, "Microphone menu");
  EXPECT_EQ(w.get<world::tooltip::CommandTooltip>(parts.main)->text, "Microphone");
  const float r = s.theme().metrics.button_radius;
  const auto& main_corners = w.get<rs::ReactiveSurface>(parts.main)->corners;
  // Each vector holds the radii of two corners as pairs, so one corner of each edge is rounded and
  // the one where the two halves meet is square. The rounded pair comes first in top and last in
  // bottom.
  EXPECT_EQ(main_corners.top, (sp::Vec4{r, r, 0, 0}));
  EXPECT_EQ(main_corners.bottom, (sp::Vec4{0, 0, r, r}));
  const auto& disclosure_corners = w.get<rs::ReactiveSurface>(parts.disclosure)->corners;
  EXPECT_EQ(disclosure_corners.top, (sp::Vec4{0, 0, r, r}));

  // The divider: 1 x 18.4 at (39.5, 10.8), inside the frame.
  ecs::Entity divider = ecs::Entity::PLACEHOLDER;
  // Looks for the divider by structure: a child of the root that has both a surface and children
  // of its own, whose first child is taken. The loop does not stop at a match, so the last
  // matching child decides and the order of the root's children matters.
  for (ecs::Entity child : w.get<ecs::Children>(parts.root)->collection()) {
    if (const ecs::Children* inner = w.get<ecs::Children>(child); inner && w.has<rs::ReactiveSurface>(child)) {
      divider = inner->collection().at(0);
    }
  }
  ASSERT_NE(divider, ecs::Entity::PLACEHOLDER);
  const UiFlow& f = *w.get<UiFlow>(divider);
  // The divider is centred on its position: 39.5 plus half of 1 is 40 across, and 10.8 plus half
  // of 18.4 is 20 down, the middle of the 40 high button.
  EXPECT_EQ(f.width, FlowLength::px(1.0F));
  EXPECT_FLOAT_EQ(f.height.value, 18.4F);
  EXPECT_FLOAT_EQ(f.left.value, 39.5F);
  EXPECT_FLOAT_EQ(f.top.value, 10.8F);

  // The disclosure is tapped first, and the journal keeps the order in which events were raised,
  // so the menu's entry must come before the screen's.
  s.raise<gesture::Tapped>(parts.disclosure);
  s.raise<gesture::Tapped>(parts.main);
  EXPECT_EQ(s.heard(), (std::vector<testing::Heard>{{"activated", menu, parts.disclosure},
                                                     {"activated", screen, parts.main}}));
}

TEST(ComboButton, SettersAndLabels) {
  QUON_EXPECT_PANIC((void)ComboButton("a", 1).set_combo_extent(1.0F),
                    "combo button extent must be finite and greater than its divider");
  // The extent must be strictly greater than the divider's width of 1, so 1.0 panics while 1.0001
  // is accepted and stored unrounded.
  EXPECT_EQ(ComboButton("a", 1).set_combo_extent(1.0001F).extent, 1.0001F);
  QUON_EXPECT_PANIC((void)ComboButton("a", 1).set_disclosure_width(0.0F),
                    "combo button disclosure width must be finite and positive");
  QUON_EXPECT_PANIC((void)ComboButton("a", 1).set_combo_radius(-1.0F),
                    "combo button radius must be finite and non-negative");
  EXPECT_EQ(ComboButton("a", 1).set_combo_radius(-0.0F).radius, 0.0F);
  QUON_EXPECT_PANIC((void)ComboButton("a", 1).set_combo_icon_size(std::nanf("")),
                    "combo button icon size must be finite and positive");
  ButtonScene s;
  // An explicit disclosure label replaces the derived one completely, so the result is not "Camera
  // menu" and gets no suffix.
  const ComboButtonParts parts = s.build(ComboButton("Camera", 0xE04B).set_disclosure_label("Camera options"));
  EXPECT_EQ(s.world().get<WorldButton>(parts.disclosure)->label, "Camera options");
}

}  // namespace
}  // namespace vorla_framework::widgets::button
