// Settings rows, navigation and statistics lines built with the
// framework's own controls: a flipped switch and a keyed slider reach the
// row's events while pushed values stay silent, a dropdown pick reaches the
// owner, the tab bar binds to the selection it is given, and the field,
// navigation tile and list tile carry the owner, action and value they are
// handed.

#include "vorla_framework/widgets/settings/widget_controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../common/widget_scene.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "fmt/format.h"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/plugin.hpp"
#include "vorla_framework/plugin/modal/modal.hpp"
#include "vorla_framework/widgets/button/action.hpp"
#include "vorla_framework/widgets/field/state.hpp"
#include "vorla_framework/widgets/list/tile.hpp"
#include "vorla_framework/widgets/menu/anchored/plugin.hpp"
#include "vorla_framework/widgets/nav/nav.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/widgets/settings/navigation.hpp"
#include "vorla_framework/widgets/settings/row.hpp"
#include "vorla_framework/widgets/slider/state.hpp"
#include "vorla_framework/widgets/stat/stat.hpp"
#include "vorla_framework/widgets/switch/switch.hpp"
#include "vorla_framework/widgets/tabs/tabs.hpp"
#include "vorla_framework/world/button/button.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/text/label.hpp"
#include "vorla_framework/world/ui_layout/flow/model.hpp"
#include "vorla_framework/world/ui_layout/layout.hpp"

namespace vorla_framework::widgets::settings {
namespace {

namespace sp = ecs::std_plugins;
using overlay::DropdownValue;
using overlay::SelectDropdown;

using Heard = std::variant<button::ButtonToggled, row::SwitchRowChanged, row::SliderRowChangeStarted,
                           row::SliderRowChanged, row::SliderRowChangeEnded, SelectDropdown<std::string>>;
// One list for several event types keeps their order across types, which separate lists would
// lose.
struct Journal {
  std::vector<Heard> events;
};
// Works for an event type that is an alternative of Heard; another type would not compile in the
// push_back.
template <class E>
void note(ecs::On<E> e, ecs::ResMut<Journal> journal) {
  journal->events.push_back(e.event());
}

// The cast cuts off the fraction instead of rounding. The readout is checked at 0.25, which a
// float holds exactly, so it gives 25% without a rounding surprise.
std::string percent(float v) { return fmt::format("{}%", static_cast<int>(v * 100.0F)); }

// Runs the framework's own controls with the plugins that drive them, and gives them a laid-out
// column to live in. Tests place a widget, send it an event, then read the world and the journal.
struct ControlsScene : ::testing::Test {
  vorla_framework::testing::WidgetScene s;
  icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};
  ecs::Entity column;

  void SetUp() override {
    // The plugins go in before the first update, since SliderPlugin checks there that the plugins
    // it relies on are present and panics if one is not.
    s.app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::DirectionalNavigationPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(plugin::modal::ModalPlugin{})
        .add_plugins(world::overlay::OverlayLayoutPlugin{})
        .add_plugins(menu::anchored::AnchoredMenuPlugin{})
        .add_plugins(focus::FocusPlugin{})
        .add_plugins(motion::MotionPlugin{})
        .add_plugins(switch_::SwitchPlugin{})
        .add_plugins(slider::SliderPlugin{});
    // The recording observers take the journal by ResMut, so the resource is created before they
    // are added.
    s.app.init_resource<Journal>();
    // There is one observer for each alternative of Heard. A type added to the variant without its
    // own line here would go unrecorded, and the tests that expect silence would still pass.
    s.app.add_observer<&note<button::ButtonToggled>>();
    s.app.add_observer<&note<row::SwitchRowChanged>>();
    s.app.add_observer<&note<row::SliderRowChangeStarted>>();
    s.app.add_observer<&note<row::SliderRowChanged>>();
    s.app.add_observer<&note<row::SliderRowChangeEnded>>();
    s.app.add_observer<&note<SelectDropdown<std::string>>>();
    // The placed widgets need a root with a real size above them to be laid out, here 800 by 600
    // at scale 1.
    const ecs::Entity root = s.world().spawn(world::ui_layout::UiLayoutRoot{1.0F},
                                             world::ui_layout::Dimension{800.0F, 600.0F}, sp::Transform{});
    column = s.world().spawn(world::ui_layout::flow::UiFlow::column(), ecs::ChildOf(root));
    s.update();
  }

  // Parents the widget under the column and runs an update, so the systems have seen it before the
  // test looks. It hands the entity back so that a spawn can be wrapped in one expression.
  ecs::Entity place(ecs::Entity e) {
    s.world().insert(e, ecs::ChildOf(column));
    s.update();
    return e;
  }
  // The flush applies commands the observers queued, and the update lets systems react to them, so
  // both kinds of effect are visible on return.
  template <class E>
  void trigger(E e) {
    s.world().trigger(std::move(e));
    s.world().flush();
    s.update();
  }
  // Climbs the ChildOf links until it meets the ancestor or an entity without a parent. The walk
  // starts at the parent, so an entity does not count as inside itself.
  bool inside(ecs::Entity e, ecs::Entity ancestor) {
    for (const ecs::ChildOf* up = s.world().get<ecs::ChildOf>(e); up; up = s.world().get<ecs::ChildOf>(up->parent)) {
      if (up->parent == ancestor) return true;
    }
    return false;
  }
  // Searches the whole world, not one widget's subtree, so anything spawned earlier in the same
  // test is found too. Callers pair it with a count and with inside().
  template <class C>
  std::vector<ecs::Entity> all_with() {
    std::vector<ecs::Entity> out;
    s.world().query<ecs::Entity, const C&>().for_each([&](ecs::Entity e, const C&) { out.push_back(e); });
    return out;
  }
  // Empties the journal while returning it, so the next call reports just what happened since this
  // one.
  std::vector<Heard> take() { return std::exchange(s.world().resource_mut<Journal>()->events, {}); }
};

TEST_F(ControlsScene, SwitchRowHearsTheUsersFlipAndShowsPushedStatesSilently) {
  const ecs::Entity r = place(s.with_commands(
      [&](ecs::Commands& c) { return row::spawn_switch_row(c, s.theme(), switch_control(), "Mirror", false); }));
  // The row keeps a link to its control, which lets the test reach the switch without knowing the
  // tree between them.
  const ecs::Entity toggle = s.get<row::SwitchRowControl>(r).control;
  ASSERT_TRUE(s.world().get<switch_::Switch>(toggle)) << "the row's control is the framework switch";
  EXPECT_FALSE(s.get<switch_::SwitchValue>(toggle).on);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(toggle).label, std::optional<std::string>("Mirror"))
      << "a screen reader names the switch by its row";

  // Activation is sent straight to the switch, so neither pointer picking nor layout has a part in
  // the result.
  sp::Activate activate;
  activate.target = toggle;
  trigger(activate);
  EXPECT_TRUE(s.get<switch_::SwitchValue>(toggle).on);
  auto events = take();
  // One flip is heard twice: first as the switch's own toggle on the switch entity, then as the
  // row's change on the row entity. An owner can listen to the row without knowing about the
  // control.
  ASSERT_EQ(events.size(), 2u);
  const auto* toggled = std::get_if<button::ButtonToggled>(&events[0]);
  ASSERT_NE(toggled, nullptr);
  EXPECT_EQ(toggled->target, toggle) << "the switch raises on its own entity";
  const auto* changed = std::get_if<row::SwitchRowChanged>(&events[1]);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->target, r);
  EXPECT_TRUE(changed->on);

  // The new state is addressed to the row, which passes it on to the switch. Raising a change for
  // it would send the owner's own value back to the owner.
  trigger(row::set_switch_row_value(r, false));
  EXPECT_FALSE(s.get<switch_::SwitchValue>(toggle).on) << "a pushed state is shown";
  EXPECT_TRUE(take().empty()) << "and raises nothing";
}

TEST_F(ControlsScene, SliderRowHearsUserInputOnlyAndStepsBecomeTheGrid) {
  const ecs::Entity r = place(s.with_commands([&](ecs::Commands& c) {
    // Four steps over the range 0 to 1 give a grid of (1 - 0) / 4 = 0.25.
    return row::spawn_slider_row(c, s.theme(), slider_control(), "Volume", &percent, 0.5F, 0.0F, 1.0F, 4, std::nullopt);
  }));
  const ecs::Entity track = s.get<row::SliderRowTrack>(r).slider;
  ASSERT_TRUE(s.world().get<slider::SliderControl>(track)) << "the row's control is the slider root";
  EXPECT_EQ(s.get<sp::AccessibilityNode>(track).label, std::optional<std::string>("Volume"));
  ASSERT_TRUE(s.get<slider::SliderConfig>(track).step);
  EXPECT_FLOAT_EQ(*s.get<slider::SliderConfig>(track).step, 0.25F);

  // The key moves by one grid step, from 0.5 to 0.25. It has to be addressed to the slider itself,
  // as that is the entity that would hold the focus.
  sp::FocusedInput<sp::KeyboardInput> key;
  key.target = track;
  key.input.key_code = sp::KeyCode::ArrowLeft;
  key.input.state = sp::ButtonState::Pressed;
  trigger(key);
  auto events = take();
  // A key press is complete in itself, so there is a change without the started and ended events
  // around it.
  ASSERT_EQ(events.size(), 1u);
  const auto* changed = std::get_if<row::SliderRowChanged>(&events[0]);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->target, r);
  EXPECT_FLOAT_EQ(changed->value, 0.25F);
  // The readout runs the new value through percent, so it follows user input without the owner
  // pushing anything.
  EXPECT_EQ(s.get<world::text::LabelValue>(s.get<row::SliderRowReadout>(r).label).text, "25%");

  trigger(row::set_slider_row_value(r, 0.75F));
  EXPECT_FLOAT_EQ(s.get<slider::SliderState>(track).value, 0.75F);
  EXPECT_TRUE(take().empty()) << "a pushed value is never reported back";

  // A continuous slider for steps 0.
  const ecs::Entity smooth = place(s.with_commands([&](ecs::Commands& c) {
    // Zero steps must mean no grid rather than a division by zero. The value 0.3 shows it, since a
    // quarter grid would have moved it to 0.25.
    return row::spawn_slider_row(c, s.theme(), slider_control(), "Gain", &percent, 0.3F, 0.0F, 1.0F, 0, std::nullopt);
  }));
  EXPECT_FALSE(s.get<slider::SliderConfig>(s.get<row::SliderRowTrack>(smooth).slider).step);
  EXPECT_FLOAT_EQ(s.get<slider::SliderState>(s.get<row::SliderRowTrack>(smooth).slider).value, 0.3F);
}

TEST_F(ControlsScene, DropdownRowMarksTheCurrentOptionAndDeliversAPickToItsOwner) {
  // The owner starts with the same value that is passed to the row as current, so a later change
  // to it can come only from the pick.
  const ecs::Entity owner = s.world().spawn(DropdownValue<std::string>{"cam"});
  std::vector<DropdownOption<std::string>> options{
      {"mic", "Microphone", std::nullopt, true}, {"cam", "Camera", "USB", true}, {"scr", "Screen", std::nullopt, true}};
  place(s.with_commands([&](ecs::Commands& c) {
    return row::spawn_dropdown_row<std::string>(
        c, s.theme(), dropdown_control<std::string>(icons, direction::LayoutDirection::LeftToRight), "Source", "cam",
        options, owner);
  }));
  std::vector<ecs::Entity> triggers;
  // The select trigger is found by its typed binding because it lies somewhere inside the row. The
  // binding must name the owner, which is where a pick is delivered.
  s.world().query<ecs::Entity, const select::TypedSelect<std::string>&>().for_each(
      [&](ecs::Entity e, const select::TypedSelect<std::string>& bound) {
        EXPECT_EQ(bound.target, owner);
        triggers.push_back(e);
      });
  ASSERT_EQ(triggers.size(), 1u);
  // The current value cam is looked up among the options and marked by position: mic is 0, cam is
  // 1.
  EXPECT_EQ(s.get<menu::anchored::PopupSelection>(triggers[0]).selected, 1u) << "the current option is marked";
  // An assistive tool reads the choice, then what it chooses.
  const auto& node = s.get<ecs::std_plugins::AccessibilityNode>(triggers[0]);
  EXPECT_EQ(node.label, "Camera");
  EXPECT_EQ(node.description, "Source");

  // The menu reports a pick by index, and the typed binding turns it back into a value: index 2 is
  // scr.
  menu::MenuItemSelected pick;
  pick.target = triggers[0];
  pick.menu = triggers[0];
  pick.index = 2;
  trigger(pick);
  auto events = take();
  ASSERT_EQ(events.size(), 1u);
  const auto* chosen = std::get_if<SelectDropdown<std::string>>(&events[0]);
  ASSERT_NE(chosen, nullptr);
  // The pick reaches the owner in two ways, as an event on it and as its stored DropdownValue, so
  // the owner need not write the value itself.
  EXPECT_EQ(chosen->target, owner);
  EXPECT_EQ(chosen->value, "scr");
  EXPECT_EQ(s.get<DropdownValue<std::string>>(owner).value, "scr");
}

// The same clamping as with a stub builder, now read from the real tab components: 7 with two tabs
// becomes 1, and no selection becomes index 0 marked as not present.
TEST_F(ControlsScene, TabBarBindsToTheSelectionItIsGiven) {
  const std::vector<TabItem> two{{"Simple", std::nullopt}, {"Advanced", 0xE8B8}};
  struct Row {
    std::optional<size_t> selected;
    uint64_t index;
    bool present;
  } rows[] = {{std::nullopt, 0, false}, {1, 1, true}, {7, 1, true}};
  // Bars from earlier rounds stay in the column. The checks go through the returned parts, so the
  // leftovers do not disturb them.
  for (const Row& r : rows) {
    const navigation::TabBarParts parts = s.with_commands([&](ecs::Commands& c) {
      return navigation::spawn_settings_tab_bar({two, {}, r.selected}, c, s.theme(),
                                                tab_bar_control(icons, direction::LayoutDirection::LeftToRight));
    });
    place(parts.tab_bar);
    EXPECT_EQ(s.get<selection::SelectedIndex>(parts.selection).index, r.index);
    EXPECT_EQ(s.get<tabs::TabSelectionPresent>(parts.selection).value, r.present);
    // The bar refers to the selection entity made by the settings code instead of keeping one of
    // its own, so there is a single place that holds the current tab.
    EXPECT_EQ(s.get<tabs::TabSelection>(parts.tab_bar).selection, parts.selection);
  }
}

TEST_F(ControlsScene, FieldNavigationTileAndListTileTakeWhatTheyAreHanded) {
  const ecs::Entity owner = s.world().spawn();
  // The flag before the owner asks for obscured text, which is read back from the editor's config
  // below.
  const ecs::Entity r = place(s.with_commands([&](ecs::Commands& c) {
    return row::spawn_text_field_row(c, s.theme(), field_control(s.world().resource<sp::Assets<sp::Mesh>>()),
                                     "Access key", "Paste the key", "abc", true, owner);
  }));
  const auto editors = all_with<field::TextFieldChangedAction>();
  ASSERT_EQ(editors.size(), 1u);
  // The row builder returns the row, not the editor, so the editor is found by its action
  // component and then shown to lie within this row.
  EXPECT_TRUE(inside(editors[0], r));
  EXPECT_EQ(s.get<field::TextFieldChangedAction>(editors[0]).target, owner) << "text changes go to the owner";
  EXPECT_TRUE(s.get<field::TextFieldConfig>(editors[0]).obscured);

  const ecs::Entity action = s.world().spawn();
  const ecs::Entity rail = place(s.with_commands([&](ecs::Commands& c) {
    return navigation::spawn_settings_rail(
        {{{"Camera", action, 0xE04B, true}, {"Screen", std::nullopt, 0xE0E2, false}}, 200, 0}, c, s.theme(),
        nav_item_control(icons));
  }));
  // The tiles are compared in the order the query yields them, which must match the order of the
  // items handed to the rail.
  const auto tiles = all_with<nav::NavTile>();
  ASSERT_EQ(tiles.size(), 2u);
  std::vector<std::pair<std::optional<ecs::Entity>, bool>> shown;
  for (const ecs::Entity tile : tiles) {
    EXPECT_TRUE(inside(tile, rail));
    // An item without an action gives a button without a target, not one that points at some
    // placeholder entity.
    shown.emplace_back(s.get<world::button::WorldButton>(tile).target, s.get<nav::NavTileSelected>(tile).value);
  }
  EXPECT_EQ(shown, (std::vector<std::pair<std::optional<ecs::Entity>, bool>>{{action, true}, {std::nullopt, false}}));

  // The line is spawned without a parent and placed afterwards. Its parts keep the value label at
  // hand, so the text can be reached without searching the tile.
  const stat::StatValueParts line = s.with_commands([&](ecs::Commands& c) {
    return stat::spawn_stat_value(c, s.theme(), list_tile_control(), "Round trip", "42 ms");
  });
  place(line.root);
  EXPECT_TRUE(s.world().get<list::tile::ListTile>(line.root)) << "the line is a list tile";
  EXPECT_TRUE(inside(line.value_label, line.root));
  EXPECT_EQ(s.get<world::text::LabelValue>(line.value_label).text, "42 ms");
}

}  // namespace
}  // namespace vorla_framework::widgets::settings
