// Theme cursors and the hover cursor on a headless app with window
// entities and a hand-written hover map.

#include "vorla_framework/cursor/plugin.hpp"

#include <gtest/gtest.h>

#include "../widgets/common/widget_world.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/widgets/theme/plugin.hpp"

namespace vorla_framework::cursor {
namespace {

using vorla_framework::testing::WidgetWorld;
using widgets::theme::Theme;
using widgets::theme::ThemeColor;
using Shape = sp::SystemCursorIcon;

// With no blur or shadow the canvas is 24 + 2 * 2 = 28 pixels wide at scale 1, the width the tests
// below expect.
const CursorStyle STYLED{ThemeColor::srgb(1, 1, 1), ThemeColor::srgb(0, 0, 0), 24, 2, 0, 0};

// Builds a started app with one primary window and lets a test act as the picking system by
// writing the hover map itself. A test changes hover, theme or window state, calls step to run an
// update, then reads the window's icon through shown.
struct CursorWorld : WidgetWorld {
  ecs::Entity window;
  explicit CursorWorld(std::optional<CursorStyle> style) {
    Theme theme;
    theme.cursor_style = style;
    // The theme is in place before start, so a styled world already has its cursors painted when
    // the constructor returns.
    app.insert_resource(std::move(theme));
    app.init_resource<sp::Assets<sp::Image>>().init_resource<sp::HoverMap>();
    app.add_plugins(widgets::theme::ThemePlugin{}).add_plugins(CursorPlugin{});
    window = world().spawn(sp::Window{}, sp::PrimaryWindow{});
    start();
  }
  const ThemeCursors& cache() { return world().resource<ThemeCursors>(); }
  // Returns a copy, so the value stays valid when a later update changes or removes the component.
  // An empty result means the window has no CursorIcon at all.
  std::optional<sp::CursorIcon> shown() {
    const sp::CursorIcon* i = world().get<sp::CursorIcon>(window);
    return i ? std::optional(*i) : std::nullopt;
  }
  // A missing shape is recorded as a failure and a default icon is returned, so the calling test
  // carries on.
  sp::CursorIcon painted(Shape shape) {
    for (const ThemeCursor& c : cache().cursors) {
      if (c.shape == shape) return sp::CursorIcon{c.cursor};
    }
    ADD_FAILURE() << "no painted cursor";
    return {};
  }
  // Replaces the hits of one pointer and leaves other pointers alone, so a test that hovers with
  // two must clear both. The hits name no camera.
  void hover(std::vector<ecs::Entity> entities, sp::PointerId pointer = sp::PointerId::mouse()) {
    auto map = world().resource_mut<sp::HoverMap>();
    map->pointers[pointer].clear();
    for (ecs::Entity e : entities) map->pointers[pointer][e] = sp::HitData{};
  }
  // The whole resource is inserted again even if the style is equal, so the theme counts as
  // changed and the cursor code has to compare values itself.
  void set_style(std::optional<CursorStyle> style) {
    Theme theme = world().resource<Theme>();
    theme.cursor_style = style;
    world().insert_resource(std::move(theme));
  }
};

TEST(ThemeCursors, StartPresetPaintsNothing) {
  CursorWorld g(std::nullopt);
  g.step(16);
  EXPECT_TRUE(g.cache().cursors.empty());
  EXPECT_FALSE(g.shown()) << "the window keeps the system pointer";
}

TEST(ThemeCursors, StyledThemePaintsThreeShapesAndTheRestingArrow) {
  CursorWorld g(STYLED);
  ASSERT_EQ(g.cache().cursors.size(), 3u);
  EXPECT_EQ(g.cache().cursors[0].shape, Shape::Default);
  EXPECT_EQ(g.cache().cursors[1].shape, Shape::Pointer);
  EXPECT_EQ(g.cache().cursors[2].shape, Shape::Text);
  const sp::CustomCursorImage& arrow = g.cache().cursors[0].cursor;
  // The tip sits at 0.02 * 24 + 2 = 2.48 on each axis, which rounds to 2.
  EXPECT_EQ(arrow.hotspot, (std::array<uint16_t, 2>{2, 2}));
  const sp::Image* image = g.world().resource<sp::Assets<sp::Image>>().get(arrow.image.id());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 28u);
  g.step(16);
  EXPECT_EQ(g.shown(), g.painted(Shape::Default));

  // An equal style and scale repaint nothing.
  g.world().clear_trackers();
  g.set_style(STYLED);
  g.step(16);
  // The trackers were cleared before the theme was inserted again, so a change seen here could
  // only come from the update. Asking is_changed writes nothing and does not mark the resource
  // itself.
  EXPECT_FALSE(g.world().resource_mut<ThemeCursors>().is_changed());

  // A second window gets the arrow on the first update that sees it.
  const ecs::Entity second = g.world().spawn(sp::Window{});
  g.step(16);
  ASSERT_NE(g.world().get<sp::CursorIcon>(second), nullptr);
  EXPECT_EQ(*g.world().get<sp::CursorIcon>(second), g.painted(Shape::Default));

  // Back to a theme without style: the windows lose the painted arrow and
  // hover evaluation is forced.
  g.set_style(std::nullopt);
  g.step(16);
  EXPECT_TRUE(g.cache().cursors.empty());
  EXPECT_FALSE(g.shown());
  EXPECT_EQ(g.world().get<sp::CursorIcon>(second), nullptr);
}

TEST(ThemeCursors, ScaleChangeRepaints) {
  CursorWorld g(STYLED);
  // Only the window's scale changes. The repainted arrow is (24 + 4) * 2 = 56 pixels wide.
  g.world().get_mut<sp::Window>(g.window)->resolution.scale_factor = 2.0F;
  g.step(16);
  EXPECT_EQ(g.cache().scale_factor, 2.0F);
  const auto* image = g.world().resource<sp::Assets<sp::Image>>().get(g.cache().cursors[0].cursor.image.id());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 56u);
}

// The tree is outer with children label and inner, and inner_text below inner. Only outer and
// inner declare a cursor; a hovered entity without one uses its nearest ancestor that has it.
TEST(HoverCursor, DeepestOwnerWinsAndLeavingRestores) {
  CursorWorld g(std::nullopt);
  ecs::World& w = g.world();
  const sp::CursorIcon hand{Shape::Pointer};
  const sp::CursorIcon move{Shape::Move};
  const ecs::Entity outer = w.spawn(HoverCursor{hand});
  const ecs::Entity label = w.spawn(ecs::ChildOf(outer));
  const ecs::Entity inner = w.spawn(ecs::ChildOf(outer), HoverCursor{move});
  const ecs::Entity inner_text = w.spawn(ecs::ChildOf(inner));
  w.flush();
  g.step(16);
  EXPECT_FALSE(g.shown()) << "nothing hovered touches nothing";

  g.hover({label});
  g.step(16);
  EXPECT_EQ(g.shown(), hand) << "a label inside a button shows the button's cursor";

  // The hits resolve to outer and to inner through its text. Inner is one level deeper, so its
  // cursor is chosen.
  g.hover({outer, inner_text});
  g.step(16);
  EXPECT_EQ(g.shown(), move) << "the deeper owner wins";

  // The hover map is left as it was, so the new icon has to be noticed from the component change
  // alone.
  w.insert(inner, HoverCursor{sp::CursorIcon{Shape::Crosshair}});
  g.step(16);
  EXPECT_EQ(g.shown(), (sp::CursorIcon{Shape::Crosshair})) << "a changed declaration shows without movement";

  g.hover({});
  g.step(16);
  EXPECT_FALSE(g.shown()) << "the window had no cursor icon before";
  // Besides the window's icon, the stored state must be cleared, or a later update could restore a
  // second time.
  EXPECT_FALSE(w.resource<HoverCursorState>().applied);
}

TEST(HoverCursor, EqualDepthLowerIdentifierWinsAndEarlierCursorReturns) {
  CursorWorld g(std::nullopt);
  ecs::World& w = g.world();
  // The window has an icon of its own before the hover, so leaving must bring this one back and
  // not just remove the component.
  w.insert(g.window, sp::CursorIcon{Shape::Wait});
  const ecs::Entity a = w.spawn(HoverCursor{sp::CursorIcon{Shape::Pointer}});
  const ecs::Entity b = w.spawn(HoverCursor{sp::CursorIcon{Shape::Text}});
  g.hover({a});
  g.hover({b}, sp::PointerId::touch(1));
  g.step(16);
  // Both owners are roots, so depth cannot decide between them. The expected icon is worked out
  // from a < b, so the test does not depend on the order in which identifiers are handed out.
  EXPECT_EQ(g.shown(), (sp::CursorIcon{a < b ? Shape::Pointer : Shape::Text}));
  g.hover({});
  g.hover({}, sp::PointerId::touch(1));
  g.step(16);
  EXPECT_EQ(g.shown(), (sp::CursorIcon{Shape::Wait}));
}

TEST(HoverCursor, StyledThemeShowsThePaintedHandAndRestoresThePaintedArrow) {
  CursorWorld g(STYLED);
  ecs::World& w = g.world();
  const ecs::Entity button = w.spawn(HoverCursor{sp::CursorIcon{Shape::Pointer}});
  // This update puts the painted arrow on the window before anything is hovered, so it is the icon
  // to be restored later.
  g.step(16);
  g.hover({button});
  g.step(16);
  // The button declares the system Pointer shape, yet the window shows the painted image of that
  // shape from the theme cache.
  EXPECT_EQ(g.shown(), g.painted(Shape::Pointer));
  g.hover({});
  g.step(16);
  EXPECT_EQ(g.shown(), g.painted(Shape::Default));
}

TEST(HoverCursor, SomeoneElseChangingTheCursorDropsTheBookkeeping) {
  CursorWorld g(std::nullopt);
  ecs::World& w = g.world();
  const ecs::Entity button = w.spawn(HoverCursor{sp::CursorIcon{Shape::Pointer}});
  g.hover({button});
  g.step(16);
  // This replaces the hover icon from outside. The window had no icon before the hover, so a blind
  // restore would remove Grab.
  w.insert(g.window, sp::CursorIcon{Shape::Grab});
  g.hover({});
  g.step(16);
  EXPECT_EQ(g.shown(), (sp::CursorIcon{Shape::Grab})) << "nothing is restored over it";
}

// Two windows, each drawn by its own camera: the cursor goes to the window
// the owner was picked in, and moving to the other window's owner gives the
// first window its earlier cursor back.
TEST(HoverCursor, GoesToTheWindowTheOwnerWasPickedIn) {
  CursorWorld g(std::nullopt);
  ecs::World& w = g.world();
  const ecs::Entity second = w.spawn(sp::Window{});
  w.insert(second, sp::CursorIcon{Shape::Wait});
  sp::Camera to_second;
  to_second.target.window = second;
  const ecs::Entity camera_second = w.spawn(std::move(to_second));
  const ecs::Entity camera_primary = w.spawn(sp::Camera{});  // names the primary window
  sp::Camera to_image;
  to_image.target.kind = sp::RenderTarget::Kind::Image;
  const ecs::Entity camera_image = w.spawn(std::move(to_image));
  const ecs::Entity here = w.spawn(HoverCursor{sp::CursorIcon{Shape::Pointer}});
  const ecs::Entity there = w.spawn(HoverCursor{sp::CursorIcon{Shape::Text}});
  const ecs::Entity there_label = w.spawn(ecs::ChildOf(there));
  w.flush();
  // Does what CursorWorld::shown does, but for either window.
  const auto shown_on = [&](ecs::Entity window) {
    const sp::CursorIcon* i = w.get<sp::CursorIcon>(window);
    return i ? std::optional(*i) : std::nullopt;
  };
  // Unlike CursorWorld::hover, the hit names the camera it was picked through, and the camera's
  // target decides which window gets the cursor.
  const auto hover_through = [&](ecs::Entity e, ecs::Entity camera) {
    auto map = w.resource_mut<sp::HoverMap>();
    map->pointers[sp::PointerId::mouse()].clear();
    map->pointers[sp::PointerId::mouse()][e] = sp::HitData{camera};
  };

  // The label has no cursor of its own, so its parent there is the owner, while the window comes
  // from the camera recorded on the label's hit.
  hover_through(there_label, camera_second);
  g.step(16);
  EXPECT_EQ(shown_on(second), (sp::CursorIcon{Shape::Text})) << "the window under the pointer";
  EXPECT_FALSE(shown_on(g.window)) << "the primary window is left alone";

  hover_through(here, camera_primary);
  g.step(16);
  EXPECT_EQ(shown_on(g.window), (sp::CursorIcon{Shape::Pointer})) << "a camera naming no window: the primary";
  EXPECT_EQ(shown_on(second), (sp::CursorIcon{Shape::Wait})) << "the first window's earlier cursor is back";

  // Going back checks the opposite kind of restore: the primary window had no icon, so its
  // component must be removed and not replaced by a default.
  hover_through(there, camera_second);
  g.step(16);
  EXPECT_EQ(shown_on(second), (sp::CursorIcon{Shape::Text}));
  EXPECT_FALSE(shown_on(g.window)) << "the primary window had no cursor icon before";

  // A hit through a camera that draws into an image goes to the primary
  // window.
  hover_through(here, camera_image);
  g.step(16);
  EXPECT_EQ(shown_on(g.window), (sp::CursorIcon{Shape::Pointer}));
  EXPECT_EQ(shown_on(second), (sp::CursorIcon{Shape::Wait}));

  // The last hover was on the primary window, so that one loses its icon and the second keeps the
  // Wait it already got back.
  g.hover({});
  g.step(16);
  EXPECT_FALSE(shown_on(g.window));
  EXPECT_EQ(shown_on(second), (sp::CursorIcon{Shape::Wait}));
}

// Adding the plugin alone is accepted; the missing dependency is reported by finish, so the order
// in which the two plugins are added is not what this checks.
TEST(CursorPluginFinish, RequiresThemePlugin) {
  ecs::App app;
  app.add_plugins(CursorPlugin{});
  QUON_EXPECT_PANIC(app.finish(), "CursorPlugin requires ThemePlugin");
}

}  // namespace
}  // namespace vorla_framework::cursor
