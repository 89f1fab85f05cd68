/*
 * Checks the stat widgets by spawning them into a widget scene and walking the entity tree they
 * build. Rows and cards are given optional item entities and are judged by which of them end up as
 * children, and where. Tiles and value lines return the entity of their value label, through which
 * a caller can later change the figure. The remaining tests cover text colours under a light theme
 * and the panics raised for theme values out of range.
 */
#include "vorla_framework/widgets/stat/stat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/status/status.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/text/text3d.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::stat {
namespace {

namespace rs = reactive_render::surface;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

struct StatScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  void SetUp() override { s.update(); }
  // An entity without a Children component gives an empty list, so childless containers compare
  // equal to an empty expectation instead of needing a null check.
  std::vector<ecs::Entity> kids(ecs::Entity e) {
    const auto* c = s.world().get<ecs::Children>(e);
    return c ? std::vector<ecs::Entity>(c->begin(), c->end()) : std::vector<ecs::Entity>{};
  }
  std::vector<ecs::Entity> items(size_t n) {
    return s.with_commands([&](ecs::Commands& c) {
      std::vector<ecs::Entity> out;
      for (size_t i = 0; i < n; ++i) out.push_back(world::panel::new_panel().set_height(10).spawn(c));
      return out;
    });
  }
};

TEST_F(StatScene, RowSharesTheWidthUpToTheFirstGap) {
  const auto e = items(4);
  const ecs::Entity outer = s.with_commands([&](ecs::Commands& c) {
    // The empty slot ends the row: e[3] is present but comes after the gap, so it is neither
    // parented nor given a share of the width, and its grow stays 0.
    return spawn_stat_row(c, {e[0], e[1], std::nullopt, e[3]});
  });
  const UiFlow& f = s.get<UiFlow>(outer);
  EXPECT_EQ(f.padding_left, FlowLength::px(24));
  EXPECT_EQ(f.padding_bottom, FlowLength::px(2));
  // The outer entity holds just the padding; the items sit one level down, in its first child.
  const ecs::Entity row = kids(outer).at(0);
  EXPECT_EQ(kids(row), (std::vector<ecs::Entity>{e[0], e[1]}));
  EXPECT_EQ(s.get<UiFlow>(e[0]).grow, 1.0F);
  EXPECT_EQ(s.get<UiFlow>(e[1]).grow, 1.0F);
  EXPECT_EQ(s.get<UiFlow>(e[3]).grow, 0.0F);
}

TEST_F(StatScene, CardSplitsItemsIntoColumns) {
  // Items are dealt out in turn, index modulo columns, so five over two columns give 0, 2, 4 and
  // 1, 3. The list ends at its first gap, as in a row. Two columns with one usable item still
  // yield a second, empty column, and a column count of 0 behaves like 1.
  struct Row {
    uint32_t columns;
    std::vector<int> present;  // indexes into the item list; -1 absent
    std::vector<std::vector<int>> expected;
  } rows[] = {
      {2, {0, 1, 2, 3, 4}, {{0, 2, 4}, {1, 3}}},
      {1, {0, -1, 2}, {{0}}},
      {2, {0, -1, 2}, {{0}, {}}},
      {0, {}, {{}}},
  };
  for (const Row& r : rows) {
    const auto e = items(5);
    std::vector<std::optional<ecs::Entity>> list;
    for (int i : r.present) list.push_back(i < 0 ? std::nullopt : std::optional<ecs::Entity>(e[size_t(i)]));
    const ecs::Entity outer = s.with_commands(
        [&](ecs::Commands& c) { return spawn_stat_card(c, s.theme(), "Camera", "1280x720", list, r.columns); });
    // The tree goes from the outer padding to the card to a single column with three children, of
    // which the first is the header and the third the body. The header's third child is the status
    // dot.
    const ecs::Entity card = kids(outer).at(0);
    const ecs::Entity column = kids(card).at(0);
    const auto parts = kids(column);
    ASSERT_EQ(parts.size(), 3u);
    const auto header = kids(parts[0]);
    EXPECT_TRUE(s.world().get<status::StatusIndicatorState>(header.at(2)));
    const ecs::Entity body = parts[2];
    std::vector<std::vector<ecs::Entity>> got;
    // With fewer than two columns the items are direct children of the body; otherwise the body
    // has one child per column and the items are a level deeper. Both shapes are brought to a list
    // of columns before comparing.
    if (r.columns < 2) {
      got.push_back(kids(body));
    } else {
      for (ecs::Entity side : kids(body)) got.push_back(kids(side));
    }
    std::vector<std::vector<ecs::Entity>> want;
    for (const auto& side : r.expected) {
      want.emplace_back();
      for (int i : side) want.back().push_back(e[size_t(i)]);
    }
    EXPECT_EQ(got, want) << r.columns;
  }
}

TEST_F(StatScene, TileShowsTheFigureUnderTheChip) {
  const StatValueParts p = s.with_commands([&](ecs::Commands& c) { return spawn_stat_tile(c, s.theme(), "Bitrate", "2.1 Mb/s"); });
  EXPECT_EQ(s.get<world::text::LabelValue>(p.value_label).text, "2.1 Mb/s");
  const auto& card = s.get<rs::ReactiveSurface>(p.root);
  EXPECT_EQ(card.corners.top.x, s.theme().screens.stat_card_radius);
  // Surfaces store linear colours while the theme holds its own colour type, so the expected value
  // goes through the same conversion.
  const auto dim = world::panel::linear_color(s.theme().screens.surface_dim);
  EXPECT_EQ(card.fills.at(0), rs::ReactivePaint(rs::paint::Solid{{dim.r, dim.g, dim.b, dim.a}}));
  // The caller swaps the figure in place.
  world::text::set_label(s.world(), p.value_label, "3.4 Mb/s");
  EXPECT_EQ(s.get<world::text::LabelValue>(p.value_label).text, "3.4 Mb/s");
}

TEST_F(StatScene, ValueLineIsAListTileWithTheValueTrailing) {
  std::optional<std::pair<std::string, std::optional<ecs::Entity>>> seen;
  settings::ListTileBuilder tile = [&](ecs::Commands& c, const theme::Theme&, const std::string& title,
                                       std::optional<ecs::Entity> trailing) {
    seen.emplace(title, trailing);
    return world::panel::new_panel().spawn(c);
  };
  const StatValueParts p =
      s.with_commands([&](ecs::Commands& c) { return spawn_stat_value(c, s.theme(), tile, "Jitter", "4 ms"); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->first, "Jitter");
  EXPECT_EQ(seen->second, p.value_label);
  EXPECT_EQ(s.get<world::text::LabelValue>(p.value_label).text, "4 ms");
  // An empty builder is refused with a panic that names the cause.
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return spawn_stat_value(c, s.theme(), {}, "a", "b"); }),
                    "settings widgets were given no list tile builder");
}

// Under a light theme (dark content on light surfaces) the badge's text and
// the card's title take the theme's content colour: the default text
// style's white vanished on the light presets' cards.
TEST_F(StatScene, BadgeAndCardTextsAreInkedForTheTheme) {
  theme::Theme light = s.theme();
  light.content = theme::ThemeColor::srgb(0.1F, 0.1F, 0.12F);
  light.surface_container = theme::ThemeColor::srgb(0.9F, 0.9F, 0.92F);
  const ecs::Entity badge = s.with_commands([&](ecs::Commands& c) { return spawn_stat_badge(c, light, "No data"); });
  const ecs::Entity card =
      s.with_commands([&](ecs::Commands& c) { return spawn_stat_card(c, light, "Camera", "1280x720", {}, 1); });
  const auto ink = world::panel::linear_color(light.content);
  std::vector<ecs::Entity> texts;
  // Visits a parent before its children and the children in order, so for the card the first text
  // found is the title. It is a std::function because the lambda has to call itself by name.
  const std::function<void(ecs::Entity)> walk = [&](ecs::Entity e) {
    if (s.world().get<world::text::Text3dStyle>(e) != nullptr) texts.push_back(e);
    for (const ecs::Entity k : kids(e)) walk(k);
  };
  walk(badge);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(s.get<world::text::Text3dStyle>(texts[0]).color, ink) << "the badge";
  // Both walks append to the same list; without the clear, texts[0] would still be the badge's
  // text.
  texts.clear();
  walk(card);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(s.get<world::text::Text3dStyle>(texts[0]).color, ink) << "the card's title";
}

TEST_F(StatScene, ThemeValuesAreChecked) {
  // Each row spoils a fresh copy of the theme, so one bad value cannot hide behind the panic of
  // another. NAN and INFINITY are there because a plain sign test would let them through: NAN < 0
  // is false. The smoothing of 1.5 is finite but above its upper limit of 1.
  struct Row {
    void (*spoil)(theme::Theme&);
    const char* message;
  } rows[] = {
      {[](theme::Theme& t) { t.screens.stat_card_radius = -1; }, "native panel corner radius must be finite and non-negative"},
      {[](theme::Theme& t) { t.screens.stat_chip_padding_x = NAN; },
       "native panel horizontal padding must be finite and non-negative"},
      {[](theme::Theme& t) { t.screens.stat_card_padding_y = INFINITY; },
       "native panel vertical padding must be finite and non-negative"},
      {[](theme::Theme& t) { t.corner_smoothing = 1.5F; },
       "native panel corner smoothing must be finite and between -1 and 1"},
  };
  for (const Row& r : rows) {
    theme::Theme spoiled = s.theme();
    r.spoil(spoiled);
    QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return spawn_stat_tile(c, spoiled, "a", "1"); }),
                      r.message);
  }
  theme::Theme spoiled = s.theme();
  // The badge and the card take their radius from card_radius, not from the stat_card_radius that
  // the tile uses, so they need a spoiled theme of their own.
  spoiled.screens.card_radius = NAN;
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return spawn_stat_badge(c, spoiled, "No data"); }),
                    "native panel corner radius must be finite and non-negative");
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return spawn_stat_card(c, spoiled, "a", "b", {}, 1); }),
                    "native panel corner radius must be finite and non-negative");
}

}  // namespace
}  // namespace vorla_framework::widgets::stat
