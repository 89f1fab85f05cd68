/*
 * Checks how settings pages and the preset row are put together, by building them in a widget
 * scene and walking down the spawned children. The tab bar is not the real one: the context hands
 * over a builder that records its parameters and spawns a plain panel. A test can therefore
 * compare what the preset row asked for with what it stored on the bar. The walks rely on child
 * order and depth, so a wrapper added to the layout shifts the indices used here.
 */
#include "vorla_framework/widgets/settings/composition.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "vorla_framework/widgets/settings/group.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/scroll/scroll.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::settings::composition {
namespace {

using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// Put on the selection entity by the recording builder, in the place where a real tab bar would
// keep its state.
struct FakeSelection {
  size_t index = 0;
  bool present = false;
};

struct PageScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  icon::IconFamily icons{std::make_shared<const std::string>("Vorla Symbols")};
  l10n::Catalog catalog;
  // One entry for each tab bar built, in order; tests clear it before building again.
  std::vector<TabBarParams> bars;
  void SetUp() override {
    s.app.add_plugins(world::scroll::ScrollPlugin{});
    s.update();
    // Some keys are left out on purpose: "q.mid" has no text, so a test can see the key itself
    // shown instead.
    catalog.set("settings.quality", "Quality");
    catalog.set("settings.custom", "Custom settings");
    catalog.set("q.low", "Low");
    catalog.set("q.low.about", "Saves bandwidth");
    catalog.set("q.high.about", "Sharpest picture");
  }
  // Returns a copy, and an empty list for an entity without children, so a walk can test for
  // emptiness without a null check.
  std::vector<ecs::Entity> kids(ecs::Entity e) {
    const auto* c = s.world().get<ecs::Children>(e);
    return c ? std::vector<ecs::Entity>(c->begin(), c->end()) : std::vector<ecs::Entity>{};
  }
  // The builder holds a pointer to this fixture, so a context must not outlive the test that asked
  // for it.
  SettingsContext context() {
    return SettingsContext{s.theme(), icons, direction::LayoutDirection::LeftToRight, catalog,
                           [this](ecs::Commands& c, const theme::Theme&, const TabBarParams& params) {
                             bars.push_back(params);
                             c.entity(params.selection).insert(FakeSelection{params.index, params.selection_present});
                             return world::panel::new_panel().spawn(c);
                           }};
  }
};

TEST_F(PageScene, OneSectionIsTitlePanelGroupAndContent) {
  // Filled in by the lambda; the entity is needed again below to find it inside the card.
  ecs::Entity content = ecs::Entity::PLACEHOLDER;
  const ecs::Entity page = s.with_commands([&](ecs::Commands& c) {
    content = world::panel::new_panel().spawn(c);
    return spawn_settings_page(c, s.theme(), Section{"Video", content});
  });
  EXPECT_TRUE(s.world().get<world::scroll::ScrollArea>(page));
  EXPECT_EQ(s.get<UiFlow>(page).width, FlowLength::percent(1.0F));
  // The sections hang under the scroll area's content entity, not under the page directly.
  const ecs::Entity stack = s.get<world::scroll::ScrollAreaParts>(page).content;
  const auto children = kids(stack);
  ASSERT_EQ(children.size(), 2u);
  // The title comes first and its label sits one level down. The second child only pads the card
  // by 8 px at the bottom.
  EXPECT_EQ(s.get<world::text::LabelValue>(kids(children[0]).at(0)).text, "Video");
  EXPECT_EQ(s.get<UiFlow>(children[1]).padding_bottom, FlowLength::px(8));
  const ecs::Entity card = kids(children[1]).at(0);
  EXPECT_TRUE(s.world().get<group::SettingsGroup>(card));
  // The card holds an inner node, and the section's content is that node's single child.
  EXPECT_EQ(kids(kids(card).at(0)), std::vector<ecs::Entity>{content});

  // No sections still gives a working page, with nothing in its stack.
  const ecs::Entity empty =
      s.with_commands([&](ecs::Commands& c) { return spawn_settings_page(c, s.theme(), std::vector<Section>{}); });
  EXPECT_TRUE(kids(s.get<world::scroll::ScrollAreaParts>(empty).content).empty());
}

TEST_F(PageScene, EmptyGroupKeepsItsPaddingAndABadRadiusStops) {
  const ecs::Entity card = s.with_commands([&](ecs::Commands& c) { return group::spawn_settings_group({}, c, s.theme()); });
  EXPECT_EQ(s.get<UiFlow>(card).padding_left, FlowLength::px(4));
  EXPECT_EQ(s.get<UiFlow>(card).padding_bottom, FlowLength::px(4));
  // The inner node is there even without rows.
  EXPECT_TRUE(kids(kids(card).at(0)).empty());
  // The theme is changed after the first card was built, so the panic can only come from the
  // second build.
  s.theme().screens.group_radius = NAN;
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) { return group::spawn_settings_group({}, c, s.theme()); }),
                    "native panel corner radius must be finite and non-negative");
}

TEST_F(PageScene, PresetRowSelectsTheFirstMatchAndCaptionsIt) {
  // The last two entries share the value 3, which makes the choice of the first match visible.
  const std::array<PresetEntry, 4> presets{PresetEntry{"q.low", "q.low.about", 1}, PresetEntry{"q.mid", "q.mid.about", 2},
                                           PresetEntry{"q.high", "q.high.about", 3},
                                           PresetEntry{"q.again", "q.again.about", 3}};
  struct Row {
    uint16_t current;
    std::optional<size_t> selected;
    // For 3 the first match is index 2, captioned by its about text. For 7 nothing matches: no
    // selection is present, the index falls back to 0 and the caption is the custom text.
    const char* caption;
  } rows[] = {{3, 2, "Sharpest picture"}, {1, 0, "Saves bandwidth"}, {7, std::nullopt, "Custom settings"}};
  for (const Row& r : rows) {
    bars.clear();
    const ecs::Entity stack =
        s.with_commands([&](ecs::Commands& c) { return spawn_preset_row(c, context(), "settings.quality", presets, r.current, 5); });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].tabs.at(0).text, "Low");
    // The catalog has no entry for this key, so the key is the label.
    EXPECT_EQ(bars[0].tabs.at(1).text, "q.mid");
    EXPECT_TRUE(bars[0].actions.empty());
    EXPECT_EQ(bars[0].selection_present, r.selected.has_value());
    EXPECT_EQ(bars[0].index, r.selected.value_or(0));
    const auto rows_of_stack = kids(stack);
    ASSERT_EQ(rows_of_stack.size(), 2u);
    // The tab bar carries the binding the page follows.
    const ecs::Entity group = kids(kids(rows_of_stack[0]).at(0)).at(1);
    const ecs::Entity bar = kids(kids(group).at(0)).at(0);
    const TierBinding& binding = s.get<TierBinding>(bar);
    EXPECT_EQ(binding.count, 4);
    EXPECT_EQ(binding.tag, 5);
    EXPECT_EQ(binding.presets, presets);
    // Page and bar must name the same selection entity, or one would follow a state the other does
    // not change.
    EXPECT_EQ(binding.selection, bars[0].selection);
    EXPECT_EQ(s.get<world::text::LabelValue>(binding.caption).text, r.caption);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::settings::composition
