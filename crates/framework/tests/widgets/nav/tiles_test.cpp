// Navigation tiles and list tiles: metrics per variant and density, the
// parts in their order, the selected and filled looks, and bad theme
// numbers.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/widgets/list/tile.hpp"
#include "vorla_framework/widgets/nav/nav.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets {
namespace {

namespace sp = ecs::std_plugins;
namespace rs = reactive_render::surface;
using list::tile::ListTileBuilder;
using list::tile::ListTileVisual;
using nav::NavTileBuilder;
using nav::NavTileVisual;
using world::button::WorldButton;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Spawns navigation and list tiles in a headless widget world and compares their components with
// the theme they were built from. A builder goes through TileScene, which spawns it with the
// scene's current theme; the tests then walk from the tile to its single row and on to the row's
// parts. Since the theme is passed at spawn time, a test that edits it must do so before building
// the tile it checks. The last test uses the same path to show which bad theme numbers stop a
// build, and with which message.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Adds the headless widgets, interaction and button plugins and runs one update before a test
// spawns its first tile. The icon family is only needed by navigation tiles.
struct TileScene : testing::WidgetScene {
  icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};
  TileScene() {
    app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{});
    update();
  }
  // The builder is taken by value and moved into spawn, so one builder makes one tile. Tests read
  // the returned entity's components straight away, without another update.
  ecs::Entity nav(NavTileBuilder b) {
    return with_commands([&](ecs::Commands& c) { return std::move(b).spawn(c, theme(), icons); });
  }
  ecs::Entity tile(ListTileBuilder b) {
    return with_commands([&](ecs::Commands& c) { return std::move(b).spawn(c, theme()); });
  }
  // Returns a copy in child order, and an empty list for an entity without a Children component,
  // so callers can check the size before indexing.
  std::vector<ecs::Entity> children(ecs::Entity e) {
    const auto* c = world().get<ecs::Children>(e);
    return c ? c->collection() : std::vector<ecs::Entity>{};
  }
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // one. With no children the placeholder comes back, and with several the first, after the
  // failure has been recorded.
  ecs::Entity only_child(ecs::Entity e) {
    const auto c = children(e);
    EXPECT_EQ(c.size(), 1u);
    return c.empty() ? ecs::Entity::PLACEHOLDER : c[0];
  }
  float font_size(ecs::Entity label) { return get<world::text::Text3dStyle>(label).font_size; }
  // Reads the first fill only and requires it to be solid: an empty list throws at at(0), and
  // another kind of paint throws in std::get.
  sp::Color fill(ecs::Entity e) {
    const auto& fills = get<rs::ReactiveSurface>(e).fills;
    EXPECT_FALSE(fills.empty());
    const auto c = std::get<rs::paint::Solid>(fills.at(0)).color;
    return {c.r, c.g, c.b, c.a};
  }
};

// Expected theme colours go through this conversion so that they can be compared for equality with
// the colours stored on the components.
sp::Color engine(const theme::ThemeColor& c) { return world::panel::linear_color(c); }

TEST(NavTile, TakesTheVariantsMetricsAndOrdersItsParts) {
  TileScene s;
  for (const bool compact : {false, true}) {
    // A new entity for both passes, since the tile takes the extra as a child of its row.
    const ecs::Entity extra = s.world().spawn(UiFlow{});
    const ecs::Entity tile =
        s.nav(NavTileBuilder("Audio", 0xE050).set_compact(compact).set_extra(extra).set_trailing_icon(0xE5CC));
    const theme::NavMetrics& m = compact ? s.theme().nav.compact : s.theme().nav.regular;
    // The tile holds one row, and the row holds the parts, so part lookups go down two levels.
    const ecs::Entity row = s.only_child(tile);
    const auto parts = s.children(row);
    // Must be an ASSERT: the lines below index up to parts[4].
    ASSERT_EQ(parts.size(), 5u) << "icon box, extra, label, spacer, trailing icon";
    EXPECT_EQ(s.get<UiFlow>(row).column_gap, FlowLength::px(m.gap));
    EXPECT_EQ(s.get<UiFlow>(parts[0]).width, FlowLength::px(m.icon_box));
    // NavTileVisual records the glyph's entity, which has to be the same one that sits alone in
    // the icon box.
    const ecs::Entity glyph = s.get<NavTileVisual>(tile).glyph;
    EXPECT_EQ(s.only_child(parts[0]), glyph);
    EXPECT_EQ(s.font_size(glyph), m.icon_size);
    EXPECT_TRUE(s.world().has<icon::IconGlyph>(glyph));
    EXPECT_EQ(parts[1], extra);
    EXPECT_EQ(s.get<world::text::LabelValue>(parts[2]).text, "Audio");
    EXPECT_EQ(s.font_size(parts[2]), m.label.size);
    EXPECT_EQ(s.get<UiFlow>(parts[3]).grow, 1.0F) << "the spacer takes the free width";
    EXPECT_EQ(s.font_size(parts[4]), s.theme().nav.compact.icon_size) << "trailing icons are compact in both";
    EXPECT_TRUE(s.world().has<nav::NavTile>(tile));
  }
  // Start theme values.
  EXPECT_EQ(s.theme().nav.regular.icon_box, 30.0F);
  EXPECT_EQ(s.theme().nav.compact.gap, 8.0F);

  // A text glyph replaces the icon; without extra and trailing icon the row
  // is icon box, label, spacer.
  const ecs::Entity text = s.nav(NavTileBuilder("Beta", 0xE050).set_glyph_text("β"));
  const auto parts = s.children(s.only_child(text));
  // With no extra, the label moves up from index 2 to index 1; later checks rely on that position.
  ASSERT_EQ(parts.size(), 3u);
  const ecs::Entity glyph = s.get<NavTileVisual>(text).glyph;
  EXPECT_EQ(s.get<world::text::LabelValue>(glyph).text, "β");
  // The text glyph is an ordinary label, so it carries a LabelValue and no IconGlyph.
  EXPECT_FALSE(s.world().has<icon::IconGlyph>(glyph));
}

// An unselected tile is transparent at rest, a selected one is filled with the accent. The glyph
// and label on that fill take on_primary with accent_selected_icon off and on alike.
TEST(NavTile, SelectedTilesAreFilledAndTheirIconsTakeTheAccentOnlyWhenAsked) {
  TileScene s;
  const ecs::Entity target = s.world().spawn_empty();
  // A reference, not a copy: the edits made through s.theme() further down are visible through t,
  // so the expected colours follow them.
  const theme::Theme& t = s.theme();
  const ecs::Entity plain = s.nav(NavTileBuilder("a", 1).set_target(target));
  EXPECT_EQ(s.get<WorldButton>(plain).idle_color.a, 0.0F);
  EXPECT_EQ(s.get<WorldButton>(plain).target, target);
  EXPECT_EQ(s.get<WorldButton>(plain).label, "a");
  // At rest there is nothing to tint, so the hover colour is the content colour mixed into full
  // transparency.
  EXPECT_EQ(s.get<WorldButton>(plain).hovered_color,
            engine(interaction::mix(theme::ThemeColor::linear(0, 0, 0, 0), t.content, t.hover_opacity)));
  EXPECT_EQ(s.get<rs::ReactiveSurface>(plain).border.top, t.nav.border_width);

  const ecs::Entity selected = s.nav(NavTileBuilder("b", 1).set_selected(true));
  EXPECT_EQ(s.fill(selected), engine(t.accent));
  // Under the pointer a selected tile keeps its accent (its label is inked
  // for the accent); only the state layer goes over it.
  EXPECT_EQ(s.get<WorldButton>(selected).hovered_color, engine(interaction::mix(t.accent, t.content, t.hover_opacity)));
  EXPECT_EQ(s.get<WorldButton>(selected).pressed_color,
            engine(interaction::mix(t.accent, t.content, t.pressed_opacity)));
  EXPECT_TRUE(s.get<nav::NavTileSelected>(selected).value);
  // On the accent fill, glyph and label take the colour made for it, also
  // where the theme would have the selected icon in the accent itself.
  s.theme().on_primary = theme::ThemeColor::srgb(0.1F, 0.2F, 0.3F);
  // Differs from on_primary in all three channels, so a label that took the wrong one of the two
  // colours would fail the comparison.
  s.theme().nav.label_color = theme::ThemeColor::srgb(0.9F, 0.9F, 0.9F);
  for (bool accented : {false, true}) {
    s.theme().nav.accent_selected_icon = accented;
    const ecs::Entity on = s.nav(NavTileBuilder("c", 1).set_selected(true));
    EXPECT_EQ(s.get<world::text::Text3dStyle>(s.get<NavTileVisual>(on).glyph).color, engine(t.on_primary));
    // Index 1 is the label, because these tiles have no extra in front of it.
    EXPECT_EQ(s.get<world::text::Text3dStyle>(s.children(s.only_child(on)).at(1)).color, engine(t.on_primary));
    const ecs::Entity off = s.nav(NavTileBuilder("d", 1));
    // A theme may leave icon_color unset, in which case the glyph falls back to the content
    // colour.
    EXPECT_EQ(s.get<world::text::Text3dStyle>(s.get<NavTileVisual>(off).glyph).color,
              engine(t.icon_color.value_or(t.content)));
    EXPECT_EQ(s.get<world::text::Text3dStyle>(s.children(s.only_child(off)).at(1)).color, engine(*t.nav.label_color));
  }
}

// Title sizes are offsets from the theme's field text, while the other numbers are written out.
// For a tile both compact and dense, height, padding, gap and title come from dense (32, 2, 8,
// field - 2) and the subtitle from compact (11).
TEST(ListTile, DensitiesSetHeightPaddingGapAndTextSizes) {
  TileScene s;
  const float field = s.theme().style(theme::TextStyle::FieldText).size;
  struct Row {
    bool compact, dense;
    float height, padding, gap, title, subtitle;
  } rows[] = {
      {false, false, 48, 8, 16, field + 1, 12},
      {true, false, 40, 4, 12, field - 1, 11},
      {false, true, 32, 2, 8, field - 2, 12},
      {true, true, 32, 2, 8, field - 2, 11},  // dense wins; the subtitle follows compact
  };
  for (const Row& r : rows) {
    const ecs::Entity tile =
        s.tile(ListTileBuilder("Title").set_subtitle("Sub").set_compact(r.compact).set_dense(r.dense));
    const UiFlow& flow = s.get<UiFlow>(tile);
    // The two flags print side by side, so "10" in a failure means compact without dense.
    EXPECT_EQ(flow.min_height, FlowLength::px(r.height)) << r.compact << r.dense;
    EXPECT_EQ(flow.padding_top, FlowLength::px(r.padding));
    EXPECT_EQ(flow.padding_left, FlowLength::px(s.theme().list_tile.padding_x));
    const ecs::Entity row = s.only_child(tile);
    EXPECT_EQ(s.get<UiFlow>(row).column_gap, FlowLength::px(r.gap));
    // Without leading or trailing parts the row's only child is the text column, whose children
    // are the title and the subtitle.
    const auto lines = s.children(s.only_child(row));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], s.get<ListTileVisual>(tile).title);
    EXPECT_EQ(s.font_size(lines[0]), r.title);
    EXPECT_EQ(s.font_size(lines[1]), r.subtitle);
  }
}

// Filled, selected and interactive are separate flags: the first two choose the fill, and only the
// interactive tile here carries a WorldButton.
TEST(ListTile, FillsCornersAndTheButtonFollowTheFlags) {
  TileScene s;
  const theme::Theme& t = s.theme();
  const ecs::Entity lead = s.world().spawn(UiFlow{}), trail = s.world().spawn(UiFlow{});
  const ecs::Entity plain = s.tile(ListTileBuilder("a").set_leading(lead).set_trailing(trail));
  EXPECT_EQ(s.fill(plain).a, 0.0F);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(plain).corners.top.x, 0.0F) << "square without a fill";
  EXPECT_FALSE(s.world().has<WorldButton>(plain));
  const auto parts = s.children(s.only_child(plain));
  // The text column sits between the two given entities, at index 1.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], lead);
  EXPECT_EQ(parts[2], trail);

  const ecs::Entity filled = s.tile(ListTileBuilder("b").set_filled(true));
  EXPECT_EQ(s.fill(filled), engine(t.surface_container));
  EXPECT_EQ(s.get<rs::ReactiveSurface>(filled).corners.top.x, t.shape_radius);

  const ecs::Entity target = s.world().spawn_empty();
  // Selected but not filled, so the fill checked next can only come from the selection.
  const ecs::Entity chosen = s.tile(ListTileBuilder("c").set_selected(true).set_interactive(true).set_target(target));
  EXPECT_EQ(s.fill(chosen), engine(t.selected_container)) << "selected wins without a fill too";
  const WorldButton& wb = s.get<WorldButton>(chosen);
  EXPECT_EQ(wb.target, target);
  // The state layers are expected at fixed strengths, 0.08 under the pointer and 0.12 when
  // pressed, over the selected container.
  EXPECT_EQ(wb.hovered_color, engine(interaction::mix(t.selected_container, t.selected_content, 0.08F)));
  EXPECT_EQ(wb.pressed_color, engine(interaction::mix(t.selected_container, t.selected_content, 0.12F)));
  EXPECT_EQ(s.get<world::text::Text3dStyle>(s.get<ListTileVisual>(chosen).title).color, engine(t.selected_content));
  // The nested calls go from tile to row to text column; the size counted is that of the column's
  // lines.
  EXPECT_EQ(s.children(s.only_child(s.only_child(s.tile(ListTileBuilder("d"))))).size(), 1u)
      << "a title alone: one text column with one line";
}

TEST(Tiles, BadThemeNumbersStopTheProgram) {
  TileScene s;
  // One bad number per row, paired with a tile that uses it: the compact gap needs a compact tile,
  // dense_height a dense one and shape_radius a filled one.
  struct Row {
    std::function<void(theme::Theme&)> spoil;
    // Captures the scene by reference, so the tile is built from the theme as spoil left it.
    std::function<void()> build;
    const char* message;
  } rows[] = {
      {[](theme::Theme& t) { t.nav.regular.icon_box = -1; }, [&] { s.nav(NavTileBuilder("a", 1)); },
       "native panel width must be finite and non-negative"},
      {[](theme::Theme& t) { t.nav.corner_radius = NaN; }, [&] { s.nav(NavTileBuilder("a", 1)); },
       "native panel corner radius must be finite and non-negative"},
      {[](theme::Theme& t) { t.nav.border_width = -2; }, [&] { s.nav(NavTileBuilder("a", 1)); },
       "native panel border width must be finite and non-negative"},
      {[](theme::Theme& t) { t.nav.compact.gap = NaN; }, [&] { s.nav(NavTileBuilder("a", 1).set_compact(true)); },
       "native flow gap must be finite and non-negative"},
      {[](theme::Theme& t) { t.list_tile.dense_height = -1; }, [&] { s.tile(ListTileBuilder("a").set_dense(true)); },
       "native panel minimum height must be finite and non-negative"},
      {[](theme::Theme& t) { t.list_tile.padding_x = NaN; }, [&] { s.tile(ListTileBuilder("a")); },
       "native panel horizontal padding must be finite and non-negative"},
      {[](theme::Theme& t) { t.shape_radius = -1; }, [&] { s.tile(ListTileBuilder("a").set_filled(true)); },
       "native panel corner radius must be finite and non-negative"},
      {[](theme::Theme& t) { t.corner_smoothing = 3; }, [&] { s.tile(ListTileBuilder("a")); },
       "native panel corner smoothing must be finite and between -1 and 1"},
  };
  for (const Row& r : rows) {
    // A full copy, taken before the theme is spoiled.
    const theme::Theme saved = s.theme();
    r.spoil(s.theme());
    QUON_EXPECT_PANIC(r.build(), r.message);
    // Undoes the change so that the next row has a single bad number. Otherwise the icon box of -1
    // from the first row would still be set when the second expects the message about the corner
    // radius.
    s.theme() = saved;
  }
  // The unfilled tile never reads the corner radius.
  s.theme().shape_radius = -1;
  // The same radius of -1 stops the filled tile in the table; here the spawn has to return
  // normally.
  s.tile(ListTileBuilder("a"));
}

}  // namespace
}  // namespace vorla_framework::widgets
