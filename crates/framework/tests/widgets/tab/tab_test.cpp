// Tab strips: construction checks, selection by activation, the events on
// the action and item-action entities, and the restyle.

#include "vorla_framework/widgets/tab/tab.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/widgets/interaction/glow.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/panel/panel.hpp"
#include "vorla_framework/world/text/label.hpp"

namespace vorla_framework::widgets::tab {
namespace {

namespace sp = ecs::std_plugins;
using button::ButtonActivated;
using world::button::WorldButton;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// One journal entry, compared as a whole, so a wrong target, index or tab fails a test just as a
// wrong kind does. For an activation the tab field holds the event's source and the index stays 0.
struct Heard {
  std::string what;
  ecs::Entity on;
  size_t index = 0;
  ecs::Entity tab = ecs::Entity::PLACEHOLDER;
  friend bool operator==(const Heard&, const Heard&) = default;
};
// Both kinds of event go into one list, so a test can also check which came first.
struct Journal {
  std::vector<Heard> heard;
};
// Records the entity the event was raised on, which is the action entity or, without one, the
// strip's root.
void hear_changed(ecs::On<TabStripChanged> ev, ecs::ResMut<Journal> j) {
  j->heard.push_back({"changed", ev.entity(), ev->index, ev->tab});
}
// Forwarded activations only (the tab's own is the test's input).
void hear_activated(ecs::On<ButtonActivated> ev, ecs::ResMut<Journal> j) {
  // activate() raises the event with the tab as both target and source, so that one is left out.
  // An activation passed on to an item action has the item as its target and the tab as its
  // source, and is kept.
  if (ev.entity() != ev->source) j->heard.push_back({"activated", ev.entity(), 0, ev->source});
}

// A headless scene with tab strips in one column. A test spawns a strip, activates its tabs or
// writes its selection, then reads the events with take() and the look with shown_selected().
struct StripScene : testing::WidgetScene {
  ecs::Entity screen;
  StripScene() {
    app.add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(TabPlugin{});
    // The journal must be there before the observers run, as both take it as a mutable resource.
    app.init_resource<Journal>();
    app.add_observer<&hear_changed>().add_observer<&hear_activated>();
    const ecs::Entity layout_root =
        world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, world::ui_layout::Dimension{400.0F, 300.0F}, sp::Transform{});
    screen = world().spawn(UiFlow::column(), ecs::ChildOf(layout_root));
    // The first update is done here, so a test can read or edit the theme and spawn strips
    // straight away.
    update();
  }
  // The strip takes its sizes and colours from the theme as it is now. It is hung under the column
  // after the commands have run, and the update lays it out before its entity is returned.
  ecs::Entity spawn(TabStripBuilder b) {
    const ecs::Entity root = with_commands([&](ecs::Commands& c) { return spawn_tab_strip(std::move(b), c, theme()); });
    world().insert(root, ecs::ChildOf(screen));
    update();
    return root;
  }
  // Each entry of TabVisuals pairs a tab's entity with its label's, in the order of the labels
  // given. The index is not checked, so it must be below the number of tabs.
  ecs::Entity tab(ecs::Entity strip, size_t i) { return get<TabVisuals>(strip).tabs[i].first; }
  ecs::Entity label(ecs::Entity strip, size_t i) { return get<TabVisuals>(strip).tabs[i].second; }
  // As a tap or Enter on the tab: the world button raises it on itself.
  void activate(ecs::Entity tab) {
    // The event starts at the button layer, so no pointer or focus is involved. Commands from the
    // observers are applied by the flush, and the update then shows the new selection.
    world().trigger(ButtonActivated::on(tab, tab));
    world().flush();
    update();
  }
  std::vector<Heard> take() {
    auto& j = world().resource_mut<Journal>().get_mut();
    std::vector<Heard> out = std::move(j.heard);
    // A moved-from vector is valid but its content is unspecified, so clearing it makes sure that
    // the next take() starts from nothing.
    j.heard.clear();
    return out;
  }
  // Selected look: the selected container as the idle colour and a bold
  // label in the selected label colour.
  bool shown_selected(ecs::Entity strip, size_t i) {
    const TabLook on = tab_look(theme(), true);
    const bool button = get<WorldButton>(tab(strip, i)).idle_color == world::panel::linear_color(on.container);
    const auto& style = get<world::text::Text3dStyle>(label(strip, i));
    const bool text = style.weight == 700 && style.color == world::panel::linear_color(on.label);
    // Button and label are judged apart and must agree. Without this check a tab with only one of
    // them restyled would return false and pass wherever a test expects an unselected tab.
    EXPECT_EQ(button, text) << "tab " << i << " is half restyled";
    return button && text;
  }
};

// Each case breaks one rule and must stop with its own message. The theme edits stay in force for
// the cases after them, so the order counts.
TEST(TabStrip, MisuseStopsTheProgram) {
  StripScene s;
  const auto spawn = [&](TabStripBuilder b) {
    s.with_commands([&](ecs::Commands& c) { return spawn_tab_strip(std::move(b), c, s.theme()); });
  };
  QUON_EXPECT_PANIC(spawn(new_tab_strip({})), "a tab strip requires at least one tab");
  // The selection counts from 0, so with a single tab 0 is the only valid index.
  QUON_EXPECT_PANIC(spawn(new_tab_strip({"only"}).set_selected(1)), "selected tab 1 is outside 1 tabs");
  const ecs::Entity a = s.world().spawn_empty(), b = s.world().spawn_empty();
  // Item actions are matched to labels by position, so their counts must be equal: two actions
  // (left) against three labels (right).
  QUON_EXPECT_PANIC(spawn(new_tab_strip({"x", "y", "z"}).set_item_actions({a, b})),
                    "a tab strip requires one item action per label (left: 2, right: 3)");
  // A NaN is not less than 0, so a plain sign check would let it through; the height has to be
  // tested for being finite as well.
  s.theme().tabs.strip_compact_height = std::numeric_limits<float>::quiet_NaN();
  QUON_EXPECT_PANIC(spawn(new_tab_strip({"x"}).set_compact(true)), "native flow height must be finite and non-negative");
  s.theme().tabs.corner_radius = -1;
  // This strip is not compact, so the NaN compact height left from the case before does not come
  // into play and the corner radius is what stops it.
  QUON_EXPECT_PANIC(spawn(new_tab_strip({"x"})), "native panel corner radius must be finite and non-negative");
}

TEST(TabStrip, BuildsEqualTabsInATrackAndSizesTheCompactOne) {
  StripScene s;
  const ecs::Entity strip = s.spawn(new_tab_strip({"Create", "Join"}).set_selected(1));
  const theme::Theme& t = s.theme();
  EXPECT_EQ(s.get<UiFlow>(strip).height, FlowLength::px(t.tabs.strip_height));
  EXPECT_EQ(s.get<UiFlow>(strip).width, FlowLength::percent(1.0F));
  EXPECT_EQ(s.get<TabAction>(strip).entity, strip) << "without an action the root hears the changes";
  // Without item actions the component is left off altogether, while TabAction is there even when
  // no action was given.
  EXPECT_FALSE(s.world().has<TabItemActions>(strip));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s.get<TabChoice>(s.tab(strip, i)).strip, strip);
    EXPECT_EQ(s.get<TabChoice>(s.tab(strip, i)).index, i);
    EXPECT_EQ(s.get<world::text::Text3dStyle>(s.label(strip, i)).font_size, t.tabs.label_size);
    // Equal grow factors share out the width, so the tabs come out equally wide although "Create"
    // is longer than "Join".
    EXPECT_EQ(s.get<UiFlow>(s.tab(strip, i)).grow, 1.0F);
  }
  EXPECT_FALSE(s.shown_selected(strip, 0));
  EXPECT_TRUE(s.shown_selected(strip, 1));
  EXPECT_EQ(s.get<WorldButton>(s.tab(strip, 1)).label, "Join");

  // The two tabs share the track's inner width (400 - 2 * 2 padding - 2 gap).
  const auto& a = s.get<world::ui_layout::Dimension>(s.tab(strip, 0));
  const auto& b = s.get<world::ui_layout::Dimension>(s.tab(strip, 1));
  EXPECT_FLOAT_EQ(a.width, 197.0F);
  EXPECT_FLOAT_EQ(b.width, 197.0F);

  const ecs::Entity compact = s.spawn(new_tab_strip({"a"}).set_compact(true));
  EXPECT_EQ(s.get<UiFlow>(compact).height, FlowLength::px(t.tabs.strip_compact_height));
  // The compact strip takes 2 off the label size and has its own height. The look is the same,
  // which the next check confirms.
  EXPECT_EQ(s.get<world::text::Text3dStyle>(s.label(compact, 0)).font_size, t.tabs.label_size - 2);
  EXPECT_TRUE(s.shown_selected(compact, 0)) << "colours and weights as in the regular size";
}

TEST(TabStrip, ActivationSelectsOnceAndTellsTheActionAndTheItemAction) {
  StripScene s;
  const ecs::Entity owner = s.world().spawn_empty();
  const ecs::Entity item0 = s.world().spawn_empty(), item1 = s.world().spawn_empty(), item2 = s.world().spawn_empty();
  const ecs::Entity strip = s.spawn(
      new_tab_strip({"a", "b", "c"}).set_action(owner).set_item_actions({item0, item1, item2}).set_selected(0));

  // Reselecting the shown tab: nothing, not even the item action.
  s.activate(s.tab(strip, 0));
  EXPECT_TRUE(s.take().empty());

  // Tab 2 is neither the old nor the new selection in the next step, so its look stays idle and
  // its button must keep this change tick.
  const ecs::Tick untouched = s.changed_at<WorldButton>(s.tab(strip, 2));
  s.activate(s.tab(strip, 1));
  // The order is part of the check: first the change on the strip's action, then the activation
  // passed on to the item action of the newly selected tab. The other two items hear nothing.
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", owner, 1, s.tab(strip, 1)},
                                          {"activated", item1, 0, s.tab(strip, 1)}}));
  EXPECT_EQ(s.get<TabSelection>(strip).index, 1u);
  EXPECT_FALSE(s.shown_selected(strip, 0));
  EXPECT_TRUE(s.shown_selected(strip, 1));
  EXPECT_EQ(s.changed_at<WorldButton>(s.tab(strip, 2)), untouched) << "an unchanged tab is not rewritten";

  // An application write is shown too.
  s.edit<TabSelection>(strip).index = 2;
  // The restyle follows the TabSelection component, not the event, so a value written directly
  // shows after one update.
  s.update();
  EXPECT_TRUE(s.shown_selected(strip, 2));
  EXPECT_FALSE(s.shown_selected(strip, 1));
  EXPECT_TRUE(s.take().empty()) << "only activations raise events";
}

TEST(TabStrip, AHiddenSelectionShowsNoTabUntilTheSelectedOneIsActivated) {
  StripScene s;
  // The strip keeps index 1 but shows it nowhere, so the stored index and its visibility are two
  // separate states.
  const ecs::Entity strip = s.spawn(new_tab_strip({"a", "b"}).set_selected(1).set_selection_shown(false));
  EXPECT_FALSE(s.shown_selected(strip, 0));
  EXPECT_FALSE(s.shown_selected(strip, 1));
  // The index stays 1, but the selection goes from hidden to shown, and that counts as a change.
  // With the selection already shown, the same activation would raise nothing.
  s.activate(s.tab(strip, 1));
  const auto heard = s.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (Heard{"changed", strip, 1, s.tab(strip, 1)})) << "the same index, now shown, on the root";
  EXPECT_TRUE(s.get<TabSelectionPresent>(strip).value);
  EXPECT_TRUE(s.shown_selected(strip, 1));
  // An activation from elsewhere (a button that is no tab) is ignored.
  const ecs::Entity other = s.world().spawn_empty();
  // The journal leaves out an entity's activation of itself, so an empty one here means that no
  // change was raised and nothing was passed on.
  s.activate(other);
  EXPECT_TRUE(s.take().empty());
}

// For assistive technology: the tabs' row is the list and their parent; each
// tab is named by its label and selected while it is shown selected.
TEST(TabStrip, TheTreeHoldsAListOfNamedTabsWhoseSelectionFollowsTheStrip) {
  StripScene s;
  const ecs::Entity strip = s.spawn(new_tab_strip({"Create", "Join"}).set_selected(1).set_selection_shown(false));
  // The row is found through a tab's parent, and both tabs must share it, since the list role
  // belongs on the entity that directly holds them.
  const ecs::Entity row = s.get<ecs::ChildOf>(s.tab(strip, 0)).parent;
  EXPECT_EQ(s.get<ecs::ChildOf>(s.tab(strip, 1)).parent, row);
  EXPECT_EQ(s.get<sp::AccessibilityNode>(row).role, sp::Role::TabList);
  // Returns a fresh copy of the node at each call, so the checks after an activation see the new
  // state.
  const auto node = [&](size_t i) { return s.get<sp::AccessibilityNode>(s.tab(strip, i)); };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(node(i).role, sp::Role::Tab);
    // The field is optional, and the test wants an explicit false: a tab that is not selected says
    // so and does not leave the state out.
    EXPECT_EQ(node(i).selected, std::optional<bool>(false)) << i << ": no selection shown yet";
  }
  EXPECT_EQ(node(0).label, std::optional<std::string>("Create"));
  EXPECT_EQ(node(1).label, std::optional<std::string>("Join"));
  // This reveals the selection that was already stored, and the activation after it moves it, so
  // both kinds of change must reach the tree.
  s.activate(s.tab(strip, 1));
  EXPECT_EQ(node(0).selected, std::optional<bool>(false));
  EXPECT_EQ(node(1).selected, std::optional<bool>(true));
  s.activate(s.tab(strip, 0));
  EXPECT_EQ(node(0).selected, std::optional<bool>(true));
  EXPECT_EQ(node(1).selected, std::optional<bool>(false));
}

TEST(TabStrip, FinishNamesTheFirstMissingPlugin) {
  testing::WidgetScene s;  // core, paint and theme, but no world buttons
  s.app.add_plugins(TabPlugin{});
  // Finish is called directly, so the message comes from the plugin's own check before an update
  // has run.
  QUON_EXPECT_PANIC(s.app.finish(), "TabPlugin requires WorldButtonPlugin");

  world::testing::SceneApp themeless;  // world buttons, no theme
  themeless.app.add_plugins(sp::HeadlessWidgetsPlugin{})
      .add_plugins(world::interaction::InteractionPlugin{})
      .add_plugins(world::button::WorldButtonPlugin{})
      .add_plugins(TabPlugin{});
  // The first app has a theme but no buttons, and this one has it the other way round, so each
  // message can be traced to one missing plugin.
  QUON_EXPECT_PANIC(themeless.app.finish(), "TabPlugin requires ThemePlugin");
}

}  // namespace
}  // namespace vorla_framework::widgets::tab
