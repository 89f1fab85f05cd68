/*
 * Spawns the settings scaffold, tab bar, rail and header and footer pieces in a small widget scene
 * and checks the entity trees that result. The fixture passes stub builders for lines, tab bars
 * and navigation items, which either record what they were asked for or return a bare panel, so a
 * failure points at the settings code rather than at a control. Spawning goes through
 * with_commands, and components are read back from the world straight afterwards. Sizes and lists
 * that break a rule are expected to panic with a fixed message. The label lookups at the end need
 * no scene, just a catalogue.
 */
#include "vorla_framework/widgets/settings/scaffold.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/name.hpp"
#include "reactive_render/surface.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/settings/header.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/status/status.hpp"
#include "vorla_framework/world/owner/owner.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"

namespace vorla_framework::widgets::settings {
namespace {

namespace rs = reactive_render::surface;
using world::owner::OwnedBy;
using world::ui_layout::flow::FlowAxis;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// The tab selection as a tab bar would keep it.
struct FakeSelection {
  // Index 0 alone is ambiguous: with present false it means nothing is selected, with present true
  // it means the first tab is.
  size_t index = 0;
  bool present = false;
};

// Shared scene plus stub builders. The builders that record capture this, so their counters belong
// to the running test, and a test that spawns in a loop has to reset them itself.
struct ScaffoldScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  icon::IconFamily icons{std::make_shared<const std::string>("Vorla Symbols")};
  int hairlines = 0;
  // Filled in call order, so comparing it with the input list checks the order of the items as
  // well as their contents.
  std::vector<NavItem> items_built;
  HairlineBuilder hairline = [this](ecs::Commands& c, const theme::Theme&) {
    ++hairlines;
    return world::panel::new_panel().set_height(1).spawn(c);
  };
  // Copies the parameters onto the selection entity, because the parameters are gone once the call
  // returns. The entity must therefore exist, at least as a queued spawn, before the builder runs.
  TabBarBuilder tab_bar = [](ecs::Commands& c, const theme::Theme&, const TabBarParams& params) {
    c.entity(params.selection).insert(FakeSelection{params.index, params.selection_present});
    return world::panel::new_panel().spawn(c);
  };
  NavItemBuilder nav_item = [this](ecs::Commands& c, const theme::Theme&, const NavItem& item) {
    items_built.push_back(item);
    return world::panel::new_panel().spawn(c);
  };
  void SetUp() override { s.update(); }
  // Returns a copy, so the list stays usable after later changes to the world. An entity without
  // Children gives an empty list, and .at(0) on that throws instead of reading past the end.
  std::vector<ecs::Entity> kids(ecs::Entity e) {
    const auto* c = s.world().get<ecs::Children>(e);
    return c ? std::vector<ecs::Entity>(c->begin(), c->end()) : std::vector<ecs::Entity>{};
  }
  // Four separate panels, so a part placed in the wrong slot shows up as a different entity.
  scaffold::ScaffoldParts parts(ecs::Commands& c) {
    auto p = [&] { return world::panel::new_panel().spawn(c); };
    return {p(), p(), p(), p()};
  }
};

TEST_F(ScaffoldScene, WideAndCompactForms) {
  for (bool compact : {false, true}) {
    hairlines = 0;
    // Declared outside the closure because the parts are spawned with the same Commands as the
    // scaffold but compared after it has been applied.
    scaffold::ScaffoldParts p{};
    const ecs::Entity root = s.with_commands([&](ecs::Commands& c) {
      p = parts(c);
      // The compact form is given NAN as rail width on purpose: it has no rail, so the width must
      // be neither checked nor used there.
      return scaffold::spawn_settings_scaffold(c, s.theme(), hairline, p, compact, compact ? NAN : 220.0F, 48.0F);
    });
    // The main column takes two lines in both forms. Compact adds a third between the navigation
    // and the main part, while the wide form's upright divider does not come from the hairline
    // builder and so is not counted.
    EXPECT_EQ(hairlines, compact ? 3 : 2);
    const ecs::Entity layout = kids(root).at(0);
    const auto top = kids(layout);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(s.get<UiFlow>(layout).axis, compact ? FlowAxis::Column : FlowAxis::Row);
    // The navigation and the header sit inside a wrapper that carries the fixed size, while the
    // body and the footer are direct children of the main column.
    EXPECT_EQ(kids(top[0]).at(0), p.navigation);
    if (!compact) {
      EXPECT_EQ(s.get<UiFlow>(top[0]).width, FlowLength::px(220));
      EXPECT_EQ(s.get<UiFlow>(top[1]).width, FlowLength::px(1));
    }
    const ecs::Entity main = top[2];
    // The main part grows into the space the rail leaves, and inside it the body grows between
    // header and footer.
    EXPECT_EQ(s.get<UiFlow>(main).grow, 1.0F);
    const auto column = kids(main);
    ASSERT_EQ(column.size(), 5u);
    EXPECT_EQ(s.get<UiFlow>(column[0]).height, FlowLength::px(48));
    EXPECT_EQ(kids(column[0]).at(0), p.header);
    EXPECT_EQ(column[2], p.body);
    EXPECT_EQ(s.get<UiFlow>(p.body).grow, 1.0F);
    EXPECT_EQ(column[4], p.footer);
  }
}

// The second row has two bad sizes and must report the rail, which fixes the order of the checks.
// The third is compact, so its NAN rail is passed over and the header height of 0 is reported.
// Zero is refused here just as NaN and infinity are.
TEST_F(ScaffoldScene, BadSizesStopInOrder) {
  struct Row {
    bool compact;
    float rail, header;
    const char* message;
  } rows[] = {
      {false, 0, 48, "settings rail width must be finite and positive"},
      {false, NAN, NAN, "settings rail width must be finite and positive"},
      {true, NAN, 0, "settings header height must be finite and positive"},
      {false, 200, INFINITY, "settings header height must be finite and positive"},
  };
  for (const Row& r : rows) {
    QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
      return scaffold::spawn_settings_scaffold(c, s.theme(), hairline, parts(c), r.compact, r.rail, r.header);
    }),
                      r.message);
  }
}

// With two tabs a selection of 9 is clamped to the last index, 1, and still counts as present. No
// selection gives index 0 with present false.
TEST_F(ScaffoldScene, TabBarClampsTheSelectionAndOwnsIt) {
  const std::vector<TabItem> two{{"Simple", {}}, {"Advanced", {}}};
  struct Row {
    std::optional<size_t> selected;
    size_t index;
    bool present;
  } rows[] = {{std::nullopt, 0, false}, {1, 1, true}, {9, 1, true}};
  for (const Row& r : rows) {
    const navigation::TabBarParts p = s.with_commands([&](ecs::Commands& c) {
      return navigation::spawn_settings_tab_bar({two, {}, r.selected}, c, s.theme(), tab_bar);
    });
    EXPECT_EQ(s.get<FakeSelection>(p.selection).index, r.index);
    EXPECT_EQ(s.get<FakeSelection>(p.selection).present, r.present);
    // The selection is a separate entity, tied to the tab bar through ownership.
    EXPECT_EQ(s.get<OwnedBy>(p.selection).owner, p.tab_bar);
  }
  // One action for two tabs is refused, though the empty action list in the rows above is
  // accepted: actions come for every tab or not at all.
  const ecs::Entity action = s.world().spawn();
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return navigation::spawn_settings_tab_bar({two, {action}, 0}, c, s.theme(), tab_bar);
  }),
                    "a settings tab bar requires one action per tab");
  // Without tabs there is no last index to clamp to, so the empty list has to stop before the
  // selection is worked out.
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return navigation::spawn_settings_tab_bar({{}, {}, std::nullopt}, c, s.theme(), tab_bar);
  }),
                    "a settings tab bar requires tabs");
}

TEST_F(ScaffoldScene, RailItemsOwnTheirActions) {
  const ecs::Entity action = s.world().spawn();
  const std::vector<NavItem> items{{"Camera", action, 0xE04B, true}, {"Screen", std::nullopt, 0xE0E2, false}};
  const ecs::Entity rail = s.with_commands(
      [&](ecs::Commands& c) { return navigation::spawn_settings_rail({items, 200, 12}, c, s.theme(), nav_item); });
  EXPECT_EQ(items_built, items);
  EXPECT_EQ(s.get<UiFlow>(rail).width, FlowLength::px(200));
  const auto children = kids(rail);
  // Two items make three children: a spacer of the given top height comes first, then one padded
  // wrapper per item with the built widget inside it.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(s.get<UiFlow>(children[0]).height, FlowLength::px(12));
  EXPECT_EQ(s.get<UiFlow>(children[1]).padding_left, FlowLength::px(8));
  const ecs::Entity first_widget = kids(children[1]).at(0);
  const ecs::Entity second_widget = kids(children[2]).at(0);
  // The owner is the widget the builder returned, not the wrapper around it. An item without an
  // action leaves its widget with no Owned component.
  EXPECT_EQ(s.get<OwnedBy>(action).owner, first_widget);
  EXPECT_FALSE(s.world().get<world::owner::Owned>(second_widget));
  // The item list is empty, so the panic comes from the spacer's height alone. The limit differs
  // from the scaffold's: 0 is allowed here and is used in the next call.
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return navigation::spawn_settings_rail({{}, 200, -1}, c, s.theme(), nav_item);
  }),
                    "native panel height must be finite and non-negative");
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return navigation::spawn_settings_rail({{}, NAN, 0}, c, s.theme(), nav_item);
  }),
                    "native flow width must be finite and non-negative");
}

// A title on its own fills the row and may shrink down to nothing. A control placed beside it has
// shrink 0, so the title is the one to give way when space is short.
TEST_F(ScaffoldScene, HeaderRowControlAndFooter) {
  const auto [alone, title] = s.with_commands([&](ecs::Commands& c) {
    const ecs::Entity t = world::panel::new_panel().spawn(c);
    return std::pair{header::spawn_header_row(c, t, std::nullopt), t};
  });
  EXPECT_EQ(kids(alone), std::vector<ecs::Entity>{title});
  EXPECT_EQ(s.get<UiFlow>(title).grow, 1.0F);
  EXPECT_EQ(s.get<UiFlow>(title).min_width, FlowLength::px(0));

  const ecs::Entity close_action = s.world().spawn();
  const ecs::Entity control = s.with_commands([&](ecs::Commands& c) {
    return header::spawn_header_control(c, s.theme(), icons, NavItem{"Close", close_action, 0xE5CD, false});
  });
  EXPECT_EQ(s.get<ecs::std_plugins::Name>(control).value, "vorla_settings_header_control");
  EXPECT_EQ(s.get<button::ButtonAction>(control).target, close_action);
  EXPECT_EQ(s.get<rs::ReactiveSurface>(control).corners.top.x, 17.0F);
  const ecs::Entity row = s.with_commands([&](ecs::Commands& c) {
    const ecs::Entity t = world::panel::new_panel().spawn(c);
    return header::spawn_header_row(c, t, control);
  });
  EXPECT_EQ(kids(row).at(1), control);
  EXPECT_EQ(s.get<UiFlow>(control).shrink, 0.0F);

  // The control's corner radius is derived from this ratio, so a negative ratio reaches the button
  // as a negative radius. The change stays in the scene's theme for the footer below, whose checks
  // do not depend on it.
  s.theme().screens.round_ratio = -0.5F;
  QUON_EXPECT_PANIC(s.with_commands([&](ecs::Commands& c) {
    return header::spawn_header_control(c, s.theme(), icons, NavItem{"Close", std::nullopt, 0xE5CD, false});
  }),
                    "native button radius must be finite and non-negative");

  const header::FooterParts footer =
      s.with_commands([&](ecs::Commands& c) { return header::spawn_settings_footer(c, s.theme(), "Saved"); });
  EXPECT_EQ(s.get<world::text::LabelValue>(footer.label).text, "Saved");
  EXPECT_EQ(s.get<UiFlow>(footer.row).height, FlowLength::px(34));
  EXPECT_TRUE(s.world().get<status::StatusIndicatorState>(kids(footer.row).at(0)));
}

// A key the catalogue lacks is shown as the key itself, as with settings.tab.stats for tab 6. For
// the depth items false stands for simple and true for advanced.
TEST(NavigationLabels, LookedUpInTheCatalogue) {
  l10n::Catalog catalog;
  catalog.set("settings.tab.camera", "Camera");
  catalog.set("settings.depth.advanced", "Advanced");
  catalog.set("quality.high", "High");
  EXPECT_EQ(navigation::settings_tab_items({0, 6}, catalog),
            (std::vector<TabItem>{{"Camera", {}}, {"settings.tab.stats", {}}}));
  EXPECT_EQ(navigation::settings_depth_items({false, true}, catalog),
            (std::vector<TabItem>{{"settings.depth.simple", {}}, {"Advanced", {}}}));
  EXPECT_EQ(navigation::key_list_items<int>({{"quality.high", 1}}, catalog), (std::vector<TabItem>{{"High", {}}}));
}

}  // namespace
}  // namespace vorla_framework::widgets::settings
