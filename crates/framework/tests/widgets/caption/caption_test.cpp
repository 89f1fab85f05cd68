// Caption buttons: what the host mounts under each chrome, the glyph that
// follows the maximised state, what each button asks of the window, and the
// colours and radii taken from the theme.

#include "vorla_framework/widgets/caption/caption.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../world/scene_app.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "event_loop_bridge/monitors.hpp"
#include "event_loop_bridge/windows.hpp"
#include "vorla_framework/cursor/hover_cursor.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "windowing/fake.hpp"

namespace vorla_framework::widgets::caption {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
namespace win = plugin::window;
using world::display::DisplayValue;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::FlowPosition;
using world::ui_layout::flow::UiFlow;

// Tally kept by count_glyph_writes. Tests compare two readings to prove that an update did or did
// not write the maximise glyph's state.
struct GlyphWrites {
  int count = 0;
};
// Counts a cluster once for each update in which its DisplayValue was written. A newly mounted
// cluster counts as changed too, so tests take their first reading after mounting.
void count_glyph_writes(ecs::Query<ecs::Entity, ecs::With<CaptionCluster>, ecs::Changed<DisplayValue>> changed,
                        ecs::ResMut<GlyphWrites> writes) {
  changed.for_each([&](ecs::Entity) { ++writes->count; });
}

class Caption : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so this has to stay above s.
  windowing::FakeEventLoop loop;  // outlives the native windows the world holds
  world::testing::SceneApp s;
  ecs::Entity window;

  // Sets up the plugins and then, by hand, the resources the caption code reads: maximised flag,
  // theme and icon family. No native window exists, so the flag alone decides between maximise and
  // restore unless a test creates one.
  Caption() {
    s.app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(CaptionButtonsPlugin{});
    s.app.init_resource<win::WindowMaximized>();
    s.app.init_resource<theme::Theme>();
    s.app.insert_resource(icon::IconFamily{std::make_shared<const std::string>("Caption Icons")});
    s.app.init_resource<GlyphWrites>();
    s.app.add_systems(ecs::PostUpdate, ecs::system<&count_glyph_writes>());
    // The buttons address the primary window only while there is exactly one; a test that adds a
    // second relies on this being the first.
    window = s.world().spawn(sp::Window{}, sp::PrimaryWindow{});
  }

  theme::Theme& theme() { return s.world().resource_mut<theme::Theme>().get_mut(); }
  void set_maximized(bool on) { s.world().resource_mut<win::WindowMaximized>().get_mut().value = on; }

  // Inserting DesktopWindowHost is what gets the caption parts mounted under the entity. The flush
  // applies queued commands and the update lets the systems see the new parts. Each call makes a
  // new host, built from the chrome, theme and maximised flag of that moment.
  ecs::Entity mount() {
    const ecs::Entity host = s.world().spawn();
    s.world().insert(host, win::DesktopWindowHost{});
    s.world().flush();
    s.update();
    return host;
  }
  // Returns a copy, so the list stays usable while the world changes, and an empty one for an
  // entity without children.
  std::vector<ecs::Entity> children(ecs::Entity e) {
    const auto* list = s.world().get<ecs::Children>(e);
    return list ? list->collection() : std::vector<ecs::Entity>{};
  }
  struct Parts {
    ecs::Entity strip, cluster, minimize, maximize_restore, close, maximize_box, restore;
  };
  // Walks the tree by position, so it depends on the spawn order. The host holds strip, cluster
  // and three edge bands. The cluster holds one row with minimise, maximise or restore, and close.
  // The middle button holds one wrapper with the maximise box first and the restore pair second.
  Parts parts(ecs::Entity host) {
    const auto top = children(host);
    EXPECT_EQ(top.size(), 5U);
    const auto buttons = children(children(top[1]).at(0));
    EXPECT_EQ(buttons.size(), 3U);
    const auto glyphs = children(children(buttons.at(1)).at(0));
    return Parts{top[0], top[1], buttons[0], buttons[1], buttons[2], glyphs.at(0), glyphs.at(1)};
  }
  // Both glyphs of the middle button stay mounted; the flow's display value decides which one is
  // seen.
  bool shown(ecs::Entity e) { return s.get<UiFlow>(e).display != FlowDisplay::None; }

  // Activates a button as a click or Enter does.
  void press(ecs::Entity button) {
    // Triggers the event directly, with no pointer or focus involved. The flush applies what the
    // observers queued, so tests can read the outcome without running an update.
    sp::Activate a;
    a.target = button;
    s.world().trigger(a);
    s.world().flush();
  }
  // Counts the exit messages still in the buffer. Read it right after a press, as later updates
  // drop old messages.
  size_t exits() { return s.world().resource<ecs::Messages<ecs::AppExit>>().len(); }
};

TEST_F(Caption, MountsTheStripAndTheClusterUnlessTheSystemDrawsTheChrome) {
  const ecs::Entity host = mount();
  const Parts p = parts(host);
  EXPECT_NE(s.world().get<TitlebarWakeSurface>(p.strip), nullptr);
  const UiFlow& strip = s.get<UiFlow>(p.strip);
  EXPECT_EQ(strip.position, FlowPosition::Absolute);
  EXPECT_EQ(strip.width, FlowLength::percent(1.0F));
  EXPECT_EQ(strip.height, FlowLength::px(40.0F));
  // Presses on the strip must wake the loop: it is hit by pointer tests.
  EXPECT_TRUE(s.get<sp::Pickable>(p.strip).is_hoverable);

  EXPECT_NE(s.world().get<CaptionCluster>(p.cluster), nullptr);
  const UiFlow& cluster = s.get<UiFlow>(p.cluster);
  EXPECT_EQ(cluster.position, FlowPosition::Absolute);
  EXPECT_EQ(cluster.right, FlowLength::px(0.0F));
  EXPECT_EQ(cluster.top, FlowLength::px(0.0F));
  // The three buttons with their left margins take 3 x (34 + 6) = 120 of these 144 pixels.
  EXPECT_EQ(cluster.width, FlowLength::px(144.0F));
  EXPECT_EQ(cluster.height, FlowLength::px(40.0F));

  struct Row {
    ecs::Entity button;
    CaptionAction action;
    const char* label;
  };
  // One row for each button ties its place in the cluster to its action and its accessible label,
  // so swapped buttons are noticed.
  for (const Row& r : {Row{p.minimize, CaptionAction::Minimize, "Minimize window"},
                       Row{p.maximize_restore, CaptionAction::MaximizeRestore, "Maximize or restore window"},
                       Row{p.close, CaptionAction::Close, "Close window"}}) {
    EXPECT_EQ(s.get<CaptionAction>(r.button), r.action);
    EXPECT_EQ(s.get<world::button::WorldButton>(r.button).label, r.label);
    EXPECT_EQ(s.get<cursor::HoverCursor>(r.button).icon, sp::CursorIcon{sp::SystemCursorIcon::Pointer});
    const UiFlow& f = s.get<UiFlow>(r.button);
    EXPECT_EQ(f.width, FlowLength::px(34.0F));
    EXPECT_EQ(f.height, FlowLength::px(22.0F));
    EXPECT_EQ(f.margin_left, FlowLength::px(6.0F));
    // 9 above and 22 for the button leave 9 below it in the 40 pixel cluster, which centres the
    // button vertically.
    EXPECT_EQ(f.margin_top, FlowLength::px(9.0F));
  }
  // The two font glyphs, in the icon family at size 14.
  for (const auto& [button, text] : {std::pair{p.minimize, icon::encode_utf8(0xE931)},
                                     std::pair{p.close, icon::encode_utf8(0xE5CD)}}) {
    // The middle button is not in this list because its glyphs are drawn from outlined boxes, not
    // from the font.
    const ecs::Entity glyph = children(button).at(0);
    EXPECT_NE(s.world().get<icon::IconGlyph>(glyph), nullptr);
    const auto& runs = s.get<world::text::Text3d>(glyph).runs;
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].text, text);
    EXPECT_EQ(s.get<world::text::Text3dStyle>(glyph).family, "Caption Icons");
    EXPECT_EQ(s.get<world::text::Text3dStyle>(glyph).font_size, 14.0F);
  }
  // The restore pair: two 9 x 9 outlines, (3, 0) first.
  const auto squares = children(p.restore);
  ASSERT_EQ(squares.size(), 2U);
  // Each square is checked on the side where it is moved: the first 3 pixels to the right, the
  // second 3 pixels down.
  EXPECT_EQ(s.get<UiFlow>(squares[0]).left, FlowLength::px(3.0F));
  EXPECT_EQ(s.get<UiFlow>(squares[1]).top, FlowLength::px(3.0F));
  EXPECT_EQ(s.get<UiFlow>(squares[0]).width, FlowLength::px(9.0F));

  // The system chrome mounts the strip only.
  s.world().insert_resource(win::WindowChrome::System);
  // The chrome counts at the time of mounting, so the check needs a new host; the one mounted
  // above is not looked at again.
  const ecs::Entity system = mount();
  const auto mounted = children(system);
  ASSERT_EQ(mounted.size(), 1U);
  EXPECT_NE(s.world().get<TitlebarWakeSurface>(mounted[0]), nullptr);

  s.world().insert_resource(win::WindowChrome::Custom);
  // Back to all five parts: the earlier system chrome leaves no trace in later mounts.
  EXPECT_EQ(children(mount()).size(), 5U);
}

// Left, right and bottom: each band is the resize border wide, spans its
// edge and is hit by pointer tests (the top edge lies in the strip).
TEST_F(Caption, EdgeBandsSpanTheOtherThreeEdges) {
  const auto top = children(mount());
  ASSERT_EQ(top.size(), 5U);
  const FlowLength band = FlowLength::px(5.0F), whole = FlowLength::percent(1.0F), zero = FlowLength::px(0.0F);
  // The columns are width, height, left, right, top and bottom; a default FlowLength is a side
  // left unset. The right band, for example, is 5 pixels wide and as high as the window, held at
  // right 0 and top 0, with left and bottom unset.
  const std::vector<std::vector<FlowLength>> want = {
      {band, whole, zero, FlowLength{}, zero, FlowLength{}},   // left
      {band, whole, FlowLength{}, zero, zero, FlowLength{}},   // right
      {whole, band, zero, FlowLength{}, FlowLength{}, zero}};  // bottom
  for (size_t i = 0; i < want.size(); ++i) {
    // Entries 0 and 1 are the strip and the cluster, so the bands start at 2.
    const ecs::Entity e = top[2 + i];
    EXPECT_NE(s.world().get<EdgeWakeSurface>(e), nullptr) << i;
    const UiFlow& f = s.get<UiFlow>(e);
    EXPECT_EQ(f.position, FlowPosition::Absolute) << i;
    // Comparing all six at once also proves that the other sides are unset; a band held at both
    // left and right would fail.
    EXPECT_EQ((std::vector<FlowLength>{f.width, f.height, f.left, f.right, f.top, f.bottom}), want[i]) << i;
    EXPECT_TRUE(s.get<sp::Pickable>(e).is_hoverable) << i;
  }
}

TEST_F(Caption, TheGlyphFollowsTheMaximisedStateInTheUpdateOfTheChange) {
  // Set before mounting, so the first glyph shown must already be the right one and not be
  // corrected later.
  set_maximized(true);
  s.update();
  const Parts p = parts(mount());
  EXPECT_TRUE(shown(p.restore)) << "mounted while maximised: restore at once";
  EXPECT_FALSE(shown(p.maximize_box));

  // Lets the writes that belong to mounting pass before the count is taken.
  s.update();
  const int writes = s.world().resource<GlyphWrites>().count;
  s.update();
  EXPECT_EQ(s.world().resource<GlyphWrites>().count, writes) << "an update without a change touches no cluster";

  set_maximized(false);
  s.update();
  EXPECT_TRUE(shown(p.maximize_box));
  EXPECT_FALSE(shown(p.restore));
  // The cluster's DisplayValue stands for the maximised state: true shows the restore pair, false
  // the maximise box.
  EXPECT_FALSE(s.get<DisplayValue>(p.cluster).shown);
  // One change of state costs exactly one write, even though two glyphs swap.
  EXPECT_EQ(s.world().resource<GlyphWrites>().count, writes + 1);

  set_maximized(true);
  s.update();
  EXPECT_TRUE(shown(p.restore));
  EXPECT_FALSE(shown(p.maximize_box));
}

TEST_F(Caption, EachButtonAsksThePrimaryWindow) {
  const Parts p = parts(mount());
  const auto requests = [&] {
    // Reads both requests and clears them, so each check sees only what the press just before it
    // asked for. The first value is minimise, the second maximise.
    sp::Window& w = s.edit<sp::Window>(window);
    const auto got = std::pair{w.minimize_request, w.maximize_request};
    w.minimize_request.reset();
    w.maximize_request.reset();
    return got;
  };
  using Req = std::pair<std::optional<bool>, std::optional<bool>>;
  press(p.minimize);
  EXPECT_EQ(requests(), (Req{true, std::nullopt}));
  press(p.maximize_restore);
  EXPECT_EQ(requests(), (Req{std::nullopt, true}));
  // No update runs between this and the press, so the flag has to be read at the time of the
  // press.
  set_maximized(true);
  press(p.maximize_restore);
  // Restore has no request of its own; it is a maximise request with the value false.
  EXPECT_EQ(requests(), (Req{std::nullopt, false})) << "maximised: restore";
  EXPECT_EQ(exits(), 0U);

  press(p.close);
  EXPECT_EQ(exits(), 1U);
  EXPECT_EQ(s.app.should_exit(), ecs::AppExit::success());
  // Closing goes through the exit message and leaves the window's requests alone.
  EXPECT_EQ(requests(), (Req{std::nullopt, std::nullopt}));

  // Another button's activation is not ours.
  button::ButtonActivated other;
  // The event names a plain entity that is none of the caption buttons, so neither the requests
  // nor the exit count may move.
  other.target = other.entity = other.source = s.world().spawn();
  s.world().trigger(other);
  s.world().flush();
  EXPECT_EQ(requests(), (Req{std::nullopt, std::nullopt}));
  EXPECT_EQ(exits(), 1U);
}

// With a native window, its own state at the press decides between maximise
// and restore, whatever the mirrored flag still says.
TEST_F(Caption, TheNativeWindowsStateAtThePressDecides) {
  const Parts p = parts(mount());
  event_loop_bridge::windows::BridgeWindows natives;
  // Registers a fake native window under the primary window's entity, which is how the caption
  // code can find its state.
  auto created = natives.create_window(loop, window, *s.world().get<sp::Window>(window), sp::CursorOptions{},
                                       event_loop_bridge::monitors::BridgeMonitors{});
  ASSERT_TRUE(created.ok());
  // The cast holds because the window was created by the fake event loop. The reference is used
  // after natives has moved into the world, so the window itself must keep its address.
  auto& native = static_cast<windowing::FakeWindow&>(*created.value());
  s.world().insert_non_send(std::move(natives));
  for (const bool maximized : {true, false}) {
    native.state().maximized = maximized;
    // The flag is set to the opposite of the native state, so the two sources give different
    // answers. With a maximised native window and the flag at false, the request must be false; a
    // decision based on the flag would give true.
    set_maximized(!maximized);
    press(p.maximize_restore);
    sp::Window& w = s.edit<sp::Window>(window);
    EXPECT_EQ(w.maximize_request, !maximized) << (maximized ? "maximised: restore" : "restored: maximise");
    // Cleared so that the second round cannot pass on the request left by the first.
    w.maximize_request.reset();
  }
}

TEST_F(Caption, TwoPrimaryWindowsIgnoreEveryButton) {
  const Parts p = parts(mount());
  // With two primary windows there is no single target, and the press must do nothing rather than
  // pick one of them. This includes close, which would otherwise end the app.
  const ecs::Entity second = s.world().spawn(sp::Window{}, sp::PrimaryWindow{});
  for (const ecs::Entity b : {p.minimize, p.maximize_restore, p.close}) press(b);
  for (const ecs::Entity w : {window, second}) {
    EXPECT_EQ(s.get<sp::Window>(w).minimize_request, std::nullopt);
    EXPECT_EQ(s.get<sp::Window>(w).maximize_request, std::nullopt);
  }
  EXPECT_EQ(exits(), 0U);
}

TEST(CaptionColours, StateTintsHaveAFloor) {
  struct Case {
    float hover, pressed, hover_used, pressed_used;
  };
  // The first case lies below the floors, so 0.06 is raised to 0.16 and 0.12 to 0.28. The second
  // lies above them and is used unchanged.
  for (const Case& c : {Case{0.06F, 0.12F, 0.16F, 0.28F}, Case{0.3F, 0.4F, 0.3F, 0.4F}}) {
    theme::Theme t;
    t.hover_opacity = c.hover;
    t.pressed_opacity = c.pressed;
    // The border expectation below dereferences the outline, which is optional in the theme.
    t.outline = theme::ThemeColor::srgb(0.5F, 0.5F, 0.5F);
    for (const auto& tint : {std::optional<theme::ThemeColor>{}, std::optional{t.danger}}) {
      // Without a tint the accent colour is used; the close button passes danger instead.
      const theme::ThemeColor used = tint.value_or(t.accent);
      const theme::ThemeColor fill = interaction::mix(t.raised_surface, used, 0.08F);
      const CaptionColors got = caption_colors(t, tint);
      EXPECT_EQ(got.fill, world::panel::linear_color(fill));
      // The state tint is mixed into the already tinted fill, not into the raised surface. All
      // mixing is done on theme colours, and the conversion to linear comes last.
      EXPECT_EQ(got.hovered, world::panel::linear_color(interaction::mix(fill, used, c.hover_used))) << c.hover;
      EXPECT_EQ(got.pressed, world::panel::linear_color(interaction::mix(fill, used, c.pressed_used))) << c.pressed;
      EXPECT_EQ(got.border, world::panel::linear_color(interaction::mix(*t.outline, used, 0.25F)));
    }
  }
}

TEST_F(Caption, ButtonsCarryTheThemeColoursAndCappedRadii) {
  struct Case {
    float shape_radius, button, square;
  };
  // Buttons cap the radius at 11, half their height of 22, and the small squares cap it at 2. So 4
  // gives 4 and 2, 20 gives 11 and 2, and 1 passes both caps unchanged. A radius that is not a
  // number must end at the caps instead of spreading into the surface.
  for (const Case& c : {Case{4.0F, 4.0F, 2.0F}, Case{20.0F, 11.0F, 2.0F},
                        Case{std::numeric_limits<float>::quiet_NaN(), 11.0F, 2.0F}, Case{1.0F, 1.0F, 1.0F}}) {
    theme().shape_radius = c.shape_radius;
    // With entries 0 and 2 on, top and bottom each get one rounded corner, with the radius in both
    // x and y, and one square corner.
    theme().corner_mask = {true, false, true, false};
    const Parts p = parts(mount());
    const rs::ReactiveSurface& close = s.get<rs::ReactiveSurface>(p.close);
    EXPECT_EQ(close.corners.top, (sp::Vec4{c.button, c.button, 0, 0})) << c.shape_radius;
    EXPECT_EQ(close.corners.bottom, (sp::Vec4{c.button, c.button, 0, 0})) << c.shape_radius;
    const ecs::Entity square = children(p.maximize_box).at(0);
    EXPECT_EQ(s.get<rs::ReactiveSurface>(square).corners.top.x, c.square) << c.shape_radius;
    EXPECT_EQ(s.get<rs::ReactiveSurface>(square).border.left, 1.25F);
  }
  const theme::Theme& t = theme();
  const Parts p = parts(mount());
  const auto& close = s.get<world::button::WorldButton>(p.close);
  // Close is tinted with danger in all its states; the last check shows that minimise keeps the
  // accent.
  const CaptionColors danger = caption_colors(t, t.danger);
  EXPECT_EQ(close.idle_color, danger.fill);
  EXPECT_EQ(close.hovered_color, danger.hovered);
  EXPECT_EQ(close.pressed_color, danger.pressed);
  EXPECT_EQ(s.get<world::button::WorldButton>(p.minimize).hovered_color, caption_colors(t, std::nullopt).hovered);
}

// A new theme reaches the mounted buttons: their state colours, outline
// and corners, and the content colour of their glyphs and squares; the
// maximise glyph's display is left alone.
rs::ReactiveColor painted(const Color& c) { return {c.r, c.g, c.b, c.a}; }

TEST_F(Caption, ANewThemeRecoloursTheMountedButtons) {
  const Parts p = parts(mount());
  const ecs::Entity minimize_icon = children(p.minimize).at(0);
  const ecs::Entity square = children(p.maximize_box).at(0);
  // Read after mounting and compared at the end, to prove that recolouring does not write the
  // cluster's DisplayValue.
  const int glyph_writes = s.world().resource<GlyphWrites>().count;
  theme::Theme light;
  light.accent = theme::ThemeColor::srgb(0.1F, 0.3F, 0.9F);
  light.danger = theme::ThemeColor::srgb(0.8F, 0.1F, 0.1F);
  light.raised_surface = theme::ThemeColor::srgb(0.97F, 0.97F, 0.98F);
  light.content = theme::ThemeColor::srgb(0.1F, 0.1F, 0.12F);
  light.outline = theme::ThemeColor::srgb(0.6F, 0.6F, 0.6F);
  // Chosen between the two caps: below 11, so the buttons take 3, and above 2, so the squares stay
  // at 2.
  light.shape_radius = 3.0F;
  light.corner_mask = {true, true, true, true};
  // Replaces the whole resource instead of editing a field, as a switch of themes would; the
  // single update after it must be enough for all parts.
  s.world().insert_resource(light);
  s.update();

  const CaptionColors accent = caption_colors(light, std::nullopt), danger = caption_colors(light, light.danger);
  const auto& close = s.get<world::button::WorldButton>(p.close);
  EXPECT_EQ(close.idle_color, danger.fill);
  EXPECT_EQ(close.hovered_color, danger.hovered);
  EXPECT_EQ(close.pressed_color, danger.pressed);
  for (const ecs::Entity b : {p.minimize, p.maximize_restore}) {
    EXPECT_EQ(s.get<world::button::WorldButton>(b).idle_color, accent.fill);
    const rs::ReactiveSurface& surface = s.get<rs::ReactiveSurface>(b);
    // WorldButton holds the colours to use and the surface what is painted. Checking both shows
    // that the new colour got through to the paint.
    EXPECT_EQ(std::get<rs::paint::Solid>(surface.fills.at(0)).color, painted(accent.fill)) << "painted in the same update";
    EXPECT_EQ(std::get<rs::paint::Solid>(surface.border.paint).color, painted(accent.border));
    EXPECT_EQ(surface.corners.top, (sp::Vec4{3, 3, 3, 3}));
  }
  const Color ink = world::panel::linear_color(light.content);
  EXPECT_EQ(s.get<world::text::Text3dStyle>(minimize_icon).color, ink);
  // The squares are outlines, so the content colour sits in their border, while the font glyph has
  // it in its text style.
  EXPECT_EQ(std::get<rs::paint::Solid>(s.get<rs::ReactiveSurface>(square).border.paint).color, painted(ink));
  EXPECT_EQ(s.get<rs::ReactiveSurface>(square).corners.top.x, 2.0F);
  EXPECT_EQ(s.world().resource<GlyphWrites>().count, glyph_writes);
}

TEST_F(Caption, InvalidThemeTokensStopTheBuilder) {
  // Calls the builder directly, without a host, so that the panic comes from building the cluster
  // and not from a later update.
  const auto build = [&](const theme::Theme& t) {
    s.with_commands([&](ecs::Commands& c) { return spawn_caption_cluster(c, t, icon::IconFamily{}, false); });
  };
  struct Case {
    float border_width, shape_radius, smoothing;
    const char* message;
  };
  // Each case breaks one token and keeps the other two valid, so the message shows which check
  // stopped it. The radius cap only limits from above: -2 passes it and is refused by the panel's
  // own check.
  for (const Case& c : {Case{-1.0F, 8.0F, 0.0F, "native panel border width must be finite and non-negative"},
                        Case{1.0F, -2.0F, 0.0F, "native panel top-left corner radius must be finite and non-negative"},
                        Case{1.0F, 8.0F, 2.0F, "native panel corner smoothing must be finite and between -1 and 1"}}) {
    theme::Theme t;
    t.border_width = c.border_width;
    t.shape_radius = c.shape_radius;
    t.corner_smoothing = c.smoothing;
    QUON_EXPECT_PANIC(build(t), c.message);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::caption
