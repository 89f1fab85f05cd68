// Tab bars and tab views on a shared selection: construction, taps, keys,
// swipes, the indicator's motion and its wake-ups, and the pages' layout,
// visibility and tab order.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../common/widget_scene.hpp"
#include "base/testing/expect_panic.hpp"
#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/motion/reduce_motion.hpp"
#include "vorla_framework/widgets/tabs/bar.hpp"
#include "vorla_framework/widgets/tabs/view.hpp"
#include "vorla_framework/world/interaction/interaction.hpp"
#include "vorla_framework/world/overlay/overlay_layer.hpp"
#include "vorla_framework/world/panel/panel.hpp"

namespace vorla_framework::widgets::tabs {
namespace {

namespace sp = ecs::std_plugins;
using button::ButtonActivated;
using world::button::WorldButton;
using world::ui_layout::flow::FlowDisplay;
using world::ui_layout::flow::FlowLength;
using world::ui_layout::flow::UiFlow;

// The defaulted equality compares all three fields, so tests can match whole vectors of entries
// and thereby check their order as well. `index` carries a tab only in "changed" entries; "routed"
// ones store 0.
struct Heard {
  std::string what;
  ecs::Entity on;
  uint64_t index = 0;
  friend bool operator==(const Heard&, const Heard&) = default;
};
struct Journal {
  std::vector<Heard> heard;
};
// Records the entity the event was raised on, which is how tests tell the tapped bar from another
// bar or a view on the same selection.
void hear_changed(ecs::On<TabChanged> ev, ecs::ResMut<Journal> j) {
  j->heard.push_back({"changed", ev.entity(), ev->index});
}
// Activations forwarded to routed actions (the tab's own is the input).
void hear_activated(ecs::On<ButtonActivated> ev, ecs::Query<const TabAction&> tabs, ecs::ResMut<Journal> j) {
  // A direct activation has the button as both target and source, so the first half drops it. The
  // second half drops activations whose source is not a tab.
  if (ev.entity() != ev->source && tabs.get(ev->source)) j->heard.push_back({"routed", ev.entity(), 0});
}

// Shared scene for the bar and view tests. `bar`, `view`, `tap`, `key` and `swipe` each end in an
// update, so assertions can follow at once; `selection` and `page` only spawn, and a write through
// `edit` needs the test's own update before its effects show.
struct TabsScene : testing::WidgetScene {
  ecs::Entity screen;
  icon::IconFamily icons{std::make_shared<const std::string>("Material Icons")};

  TabsScene() {
    app.add_plugins(sp::InputPlugin{})
        .add_plugins(sp::InputFocusPlugin{})
        .add_plugins(sp::HeadlessWidgetsPlugin{})
        .add_plugins(world::interaction::InteractionPlugin{})
        .add_plugins(world::button::WorldButtonPlugin{})
        .add_plugins(world::overlay::OverlayLayoutPlugin{})
        .add_plugins(gesture::GesturePlugin{})
        .add_plugins(TabsPlugin{});
    // Both observers take the journal as a resource, so it is put in place before they are
    // registered.
    app.init_resource<Journal>();
    app.add_observer<&hear_changed>().add_observer<&hear_activated>();
    // The root's width of 600 is what later size checks rest on: three tabs get 200 each, and a
    // page that covers its view is 600 wide.
    const ecs::Entity layout_root =
        world().spawn(world::ui_layout::UiLayoutRoot{1.0F}, world::ui_layout::Dimension{600.0F, 400.0F}, sp::Transform{});
    screen = world().spawn(UiFlow::column(), ecs::ChildOf(layout_root));
    update();
  }
  // Leaving `present` out means the entity carries no TabSelectionPresent at all, which is a
  // different case from carrying one set to true.
  ecs::Entity selection(uint64_t index, std::optional<bool> present = std::nullopt) {
    const ecs::Entity e = world().spawn(SelectedIndex{index});
    if (present) world().insert(e, TabSelectionPresent{*present});
    return e;
  }
  // `initial` and `present` go to spawn as given and are not read from the bar's selection entity.
  // A test about the first look therefore passes values that match it, such as 7 with
  // selection(7).
  ecs::Entity bar(TabBar b, uint64_t initial = 0, bool present = true) {
    const ecs::Entity root = with_commands([&](ecs::Commands& c) {
      return std::move(b).spawn(c, theme(), icons, direction::LayoutDirection::LeftToRight, initial, present);
    });
    // The bar is spawned without a parent and attached before the update, so that update already
    // lays it out under the 600 by 400 root.
    world().insert(root, ecs::ChildOf(screen));
    update();
    return root;
  }
  ecs::Entity view(TabView v) {
    const ecs::Entity root =
        with_commands([&](ecs::Commands& c) { return std::move(v).spawn(c, direction::LayoutDirection::LeftToRight); });
    world().insert(root, ecs::ChildOf(screen));
    update();
    return root;
  }
  ecs::Entity page() { return world().spawn(UiFlow::column()); }
  const TabBarBinding& binding(ecs::Entity bar) { return get<TabBarBinding>(bar); }
  ecs::Entity button(ecs::Entity bar, size_t i) { return binding(bar).items[i].button; }
  // As a tap: the observers look at the activated button.
  void tap(ecs::Entity bar, size_t i) {
    const ecs::Entity b = button(bar, i);
    // The button is named as both target and source, so the journal does not count this trigger as
    // routed. The flush applies queued commands before the update runs the systems.
    world().trigger(ButtonActivated::on(b, b));
    world().flush();
    update();
  }
  // Triggers the focused event straight on `target`, so the bar needs no input focus here. The
  // held-key test takes the longer way through the window's messages instead.
  void key(ecs::Entity target, sp::KeyCode code, sp::ButtonState state = sp::ButtonState::Pressed) {
    sp::FocusedInput<sp::KeyboardInput> e;
    e.target = target;
    e.input.key_code = code;
    e.input.state = state;
    world().trigger(e);
    world().flush();
    update();
  }
  // Hands over a finished pan, skipping the recognition of the gesture. Only the horizontal parts
  // are set; a negative value points to the next page.
  void swipe(ecs::Entity view, float dx, float vx) {
    gesture::PanEnded e;
    e.target = view;
    e.entity = view;
    e.translation = {dx, 0};
    e.velocity = {vx, 0};
    world().trigger(e);
    world().flush();
    update();
  }
  // Empties the journal as it reads it, so each call returns just the entries since the previous
  // one. The clear is needed because a moved-from vector has no guaranteed contents.
  std::vector<Heard> take() {
    auto& j = world().resource_mut<Journal>().get_mut();
    std::vector<Heard> out = std::move(j.heard);
    j.heard.clear();
    return out;
  }
  uint64_t stored(ecs::Entity selection) { return get<SelectedIndex>(selection).index; }
  // The left edge as a share of the bar's width: tab 2 of 4 rests at 0.5.
  FlowLength offset(ecs::Entity bar) { return get<UiFlow>(binding(bar).indicator).left; }
  bool indicator_hidden(ecs::Entity bar) {
    return get<sp::Visibility>(binding(bar).indicator).kind == sp::VisibilityKind::Hidden;
  }
  // Label 0 is the icon on a tab that has one, and the text on a tab that has none; the text is
  // then label 1.
  sp::Color label_color(ecs::Entity bar, size_t i, size_t label = 0) {
    return get<world::text::Text3dStyle>(binding(bar).items[i].labels[label]).color;
  }
};

// Converts a theme color to the type stored on the components, so that the two can be compared.
sp::Color engine(const theme::ThemeColor& c) { return world::panel::linear_color(c); }

TEST(TabBar, BuildsTabsIndicatorAndRoutes) {
  TabsScene s;
  const ecs::Entity sel = s.selection(7);
  const ecs::Entity a0 = s.world().spawn_empty(), a1 = s.world().spawn_empty();
  // Two actions for three tabs, an icon on the middle tab only, no explicit height, and a
  // selection of 7 that lies past the last tab.
  const ecs::Entity bar = s.bar(TabBar{{{"One"}, {"Two", 0xE8B8}, {"Three"}}, {a0, a1}, std::nullopt, sel}, 7);
  const TabBarBinding& b = s.binding(bar);
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.last, 2u);
  EXPECT_EQ(b.items[0].action, a0);
  EXPECT_EQ(b.items[1].action, a1);
  EXPECT_FALSE(b.items[2].action) << "fewer actions than tabs leave the rest unrouted";
  ASSERT_EQ(b.items[1].labels.size(), 2u) << "icon label first, then the text";
  EXPECT_TRUE(s.world().has<icon::IconGlyph>(b.items[1].labels[0]));
  EXPECT_EQ(s.get<TabAction>(b.items[2].button).index, 2u);
  EXPECT_EQ(s.get<TabSelection>(bar).selection, sel);
  // The link is held on both sides: the bar names its selection, and the selection lists the bars
  // attached to it.
  EXPECT_EQ(s.get<TabTargets>(sel).collection(), std::vector<ecs::Entity>{bar});
  EXPECT_EQ(s.get<sp::TabIndex>(bar).index, 0);
  // Six is also the number of keys that move the selection in the key tests: the four arrows, Home
  // and End.
  EXPECT_EQ(s.get<focus::KeyClaim>(bar).keys.size(), 6u);

  // A stored index above the last tab shows the last, with no motion.
  EXPECT_EQ(s.offset(bar), FlowLength::percent(2.0F / 3.0F));
  // Each tab takes 1/3 of the bar. The stored 7 is clamped to tab 2, which gives the left edge of
  // 2/3 checked above.
  EXPECT_EQ(s.get<UiFlow>(b.indicator).width, FlowLength::percent(1.0F / 3.0F));
  EXPECT_FALSE(s.world().has<AnimatingTab>(bar));
  const theme::Theme& t = s.theme();
  // The clamped tab is painted as selected too, and an unselected tab mutes its icon as well as
  // its text.
  EXPECT_EQ(s.label_color(bar, 2), engine(t.colors.tab_indicator));
  EXPECT_EQ(s.label_color(bar, 1, 0), engine(t.muted));
  EXPECT_EQ(s.label_color(bar, 1, 1), engine(t.muted));
  EXPECT_EQ(s.get<WorldButton>(b.items[2].button).idle_color.a, 0.0F) << "the standard look fills no tab";

  // The laid-out buttons share the width.
  EXPECT_FLOAT_EQ(s.get<world::ui_layout::Dimension>(b.items[0].button).width, 200.0F);
  EXPECT_FLOAT_EQ(s.get<world::ui_layout::Dimension>(b.indicator).width, 200.0F);

  // No tabs: a full-width indicator over a count of 1.
  const ecs::Entity empty = s.bar(TabBar{{}, {}, std::nullopt, s.selection(0)});
  // A count of 1 keeps the division defined: the width is 1/1 and the last index is 1 - 1 = 0.
  EXPECT_EQ(s.binding(empty).count, 1u);
  EXPECT_EQ(s.binding(empty).last, 0u);
  EXPECT_EQ(s.get<UiFlow>(s.binding(empty).indicator).width, FlowLength::percent(1.0F));
}

TEST(TabBar, MisuseStopsTheProgram) {
  TabsScene s;
  const ecs::Entity a = s.world().spawn_empty();
  QUON_EXPECT_PANIC(s.bar(TabBar{{{"x"}}, {a, a}, std::nullopt, s.selection(0)}),
                    "tab_bar cannot route more actions than it has tab items");
  // Applies the command directly to the world. The first case has a live entity without
  // SelectedIndex, the second an id that was not spawned here; both must give the same message.
  QUON_EXPECT_PANIC((InitializeTabBar{a, a}.apply(s.world())), "tab_bar requires a SelectedIndex entity");
  QUON_EXPECT_PANIC((InitializeTabBar{a, ecs::Entity{12345, 9}}.apply(s.world())),
                    "tab_bar requires a SelectedIndex entity");
  QUON_EXPECT_PANIC(s.bar(TabBar{{{"x"}}, {}, -1.0F, s.selection(0)}),
                    "native overlay height must be finite and non-negative");
  // These edits change the scene's theme for the rest of the test, so the bar below is the last
  // one it builds. A smoothing of 2 lies outside the range of -1 to 1.
  s.theme().tabs.segmented = true;
  s.theme().corner_smoothing = 2;
  QUON_EXPECT_PANIC(s.bar(TabBar{{{"x"}}, {}, std::nullopt, s.selection(0)}),
                    "native panel corner smoothing must be finite and between -1 and 1");

  const ecs::Entity sel = s.selection(0);
  const ecs::Entity view = s.world().spawn_empty();
  const ecs::Entity parented = s.page();
  s.world().insert(parented, ecs::ChildOf(s.screen));
  // Spawned and despawned again, so the id refers to an entity that is no longer live.
  const ecs::Entity gone = s.page();
  s.world().despawn(gone);
  // Each row breaks one rule and keeps to the others. The despawned page comes second, after a
  // good one, so the check has to look beyond the first page.
  struct Row {
    std::vector<ecs::Entity> pages;
    ecs::Entity selection;
    const char* message;
  } rows[] = {
      {{s.page()}, a, "tab_view requires a SelectedIndex entity"},
      {{s.page(), gone}, sel, "a retained tab page must be a live entity"},
      {{parented}, sel, "a retained tab page cannot already have a visual parent"},
      {{s.world().spawn_empty()}, sel, "a native tab page must carry UiFlow"},
  };
  for (const Row& r : rows) {
    QUON_EXPECT_PANIC((InitializeRetainedTabView{r.pages, view, r.selection}.apply(s.world())), r.message);
  }
}

TEST(TabBar, ATapMovesEveryAttachedBarButTellsOnlyTheTappedOne) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity action = s.world().spawn_empty();
  // Both tabs of the first bar share one action and the second bar has none, yet the two bars
  // follow the same selection.
  const ecs::Entity first = s.bar(TabBar{{{"a"}, {"b"}}, {action, action}, std::nullopt, sel});
  const ecs::Entity second = s.bar(TabBar{{{"a"}, {"b"}}, {}, std::nullopt, sel});
  s.take();
  // The bars paint with the theme they were built with.
  const theme::ThemeColor built_muted = s.theme().muted;
  // Changed after both bars are built, so a later repaint that read the current theme would give
  // red instead of the old muted color.
  s.theme().muted = theme::ThemeColor::srgb(1, 0, 0);

  s.tap(first, 1);
  EXPECT_EQ(s.stored(sel), 1u);
  // The bar has actions, but `tap` triggers the activation directly and no "routed" entry follows.
  // One here would mean that the tab code forwards taps itself, on top of what the world button
  // does.
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", first, 1}})) << "a tap's routing is the world button's own";
  EXPECT_EQ(s.world().resource<sp::InputFocus>().get(), first) << "the keyboard then drives the tapped bar";
  EXPECT_TRUE(s.world().has<AnimatingTab>(first));
  EXPECT_TRUE(s.world().has<AnimatingTab>(second));
  // The indicator color was left alone, so the current theme still holds the built value; the
  // muted color has to come from the copy saved before the edit.
  EXPECT_EQ(s.label_color(second, 1), engine(s.theme().colors.tab_indicator));
  EXPECT_EQ(s.label_color(second, 0), engine(built_muted));

  // Tapping the selected tab again raises nothing.
  s.tap(second, 1);
  EXPECT_TRUE(s.take().empty());
}

TEST(TabBar, TheIndicatorSlidesForAThirdOfASecondThenStopsWaking) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}, {"c"}, {"d"}}, {}, std::nullopt, sel});
  EXPECT_FALSE(s.waking<AnimatingTab>());
  // Writing the component is enough to start a move; no tap or key is involved.
  s.edit<SelectedIndex>(sel).index = 2;
  s.update();
  ASSERT_TRUE(s.waking<AnimatingTab>());
  // One frame at 60 per second: 1,000,000,000 / 60, rounded up.
  EXPECT_EQ(s.pacer().get<AnimatingTab>()->interval.nanos, 16'666'667u);
  int updates = 0;
  float last = 0;
  // The cap of 100 makes a bar that never comes to rest fail the count below instead of hanging
  // the test.
  while (s.waking<AnimatingTab>() && updates < 100) {
    s.step(17);
    ++updates;
    const float now = s.offset(bar).value;
    EXPECT_GE(now, last) << "a critically damped move never turns back";
    last = now;
  }
  // 17 frames make 289 ms, still short of 300; the 18th makes 306 ms and ends the move.
  EXPECT_EQ(updates, 18) << "0.3 s at 17 ms a frame";
  EXPECT_EQ(s.offset(bar), FlowLength::percent(0.5F));
  EXPECT_FALSE(s.world().has<AnimatingTab>(bar));
  EXPECT_EQ(s.get<animation::Animator>(bar).running, 0u);

  // A resting bar writes nothing.
  const ecs::Tick rest = s.changed_at<UiFlow>(s.binding(bar).indicator);
  s.step(100);
  EXPECT_EQ(s.changed_at<UiFlow>(s.binding(bar).indicator), rest);

  // Retargeting mid-move starts from where the indicator is.
  s.edit<SelectedIndex>(sel).index = 0;
  s.update();
  // 100 ms into a 300 ms move from 0.5 down to 0, so the indicator has to be strictly between the
  // two.
  s.step(100);
  const float midway = s.offset(bar).value;
  EXPECT_GT(midway, 0.0F);
  EXPECT_LT(midway, 0.5F);
  s.edit<SelectedIndex>(sel).index = 3;
  s.update();  // same clock time
  // No time has passed since the retarget, so any difference would be a visible jump at the start
  // of the new move.
  EXPECT_FLOAT_EQ(s.offset(bar).value, midway);
  // 299 ms is one short of a full move. Had the timer kept running from the earlier change, 399 ms
  // would have passed and the bar would already be at rest.
  s.step(299);
  EXPECT_TRUE(s.waking<AnimatingTab>()) << "a fresh 0.3 s from the retarget";
  s.step(1);
  EXPECT_EQ(s.offset(bar), FlowLength::percent(0.75F));
  EXPECT_FALSE(s.waking<AnimatingTab>());
}

TEST(TabBar, ReducedMotionAndTheSegmentedLookJumpWithoutWaking) {
  // One cause at a time: the first pass has reduced motion with the standard look, the second the
  // segmented look without reduced motion. Each must suppress the move by itself.
  for (const bool segmented : {false, true}) {
    TabsScene s;
    if (!segmented) s.world().insert_resource(motion::ReduceMotion{true});
    const ecs::Entity sel = s.selection(0);
    const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}}, {}, std::nullopt, sel, false, segmented});
    s.edit<SelectedIndex>(sel).index = 1;
    s.update();
    EXPECT_EQ(s.offset(bar), FlowLength::percent(0.5F)) << segmented;
    EXPECT_FALSE(s.world().has<AnimatingTab>(bar));
    EXPECT_FALSE(s.waking<AnimatingTab>());
    // The segmented look marks the selected tab by filling its button. The indicator still exists
    // and is still positioned, but its single fill is fully transparent.
    if (segmented) {
      const auto selected = theme::selected_tab_colors(s.theme());
      EXPECT_EQ(s.get<WorldButton>(s.button(bar, 1)).idle_color, engine(selected.container));
      EXPECT_EQ(s.get<WorldButton>(s.button(bar, 0)).idle_color.a, 0.0F);
      EXPECT_EQ(s.label_color(bar, 1), engine(selected.label));
      const auto& fill = s.get<reactive_render::surface::ReactiveSurface>(s.binding(bar).indicator).fills;
      ASSERT_EQ(fill.size(), 1u);
      EXPECT_EQ(std::get<reactive_render::surface::paint::Solid>(fill[0]).color.a, 0.0F) << "no visible indicator";
    }
  }
}

TEST(TabBar, AJumpDuringAMoveWithdrawsTheWakeUp) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}}, {}, std::nullopt, sel});
  s.edit<SelectedIndex>(sel).index = 1;
  s.update();
  ASSERT_TRUE(s.waking<AnimatingTab>());
  // Turned on while the bar is moving, so the next change has to jump and also end the move in
  // progress.
  s.world().insert_resource(motion::ReduceMotion{true});
  s.edit<SelectedIndex>(sel).index = 0;
  s.update();
  EXPECT_EQ(s.offset(bar), FlowLength::percent(0.0F));
  // The position is right after the first update; the wake-up is checked only after one more,
  // which leaves an update for its withdrawal.
  s.update();
  EXPECT_FALSE(s.waking<AnimatingTab>()) << "no wake-ups left behind for a bar that no longer moves";
}

TEST(TabBar, KeysMoveWithinTheTabsWithoutWrapping) {
  TabsScene s;
  const ecs::Entity sel = s.selection(9);
  const ecs::Entity first = s.world().spawn_empty(), routed = s.world().spawn_empty();
  // The third tab has no action, so reaching it journals "changed" alone. The segmented flag makes
  // each move a jump.
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}, {"c"}}, {first, routed}, std::nullopt, sel, false, true});
  s.take();
  // The rows run in order and each starts from the tab the previous one left. Unlike `tap`, a key
  // move does forward an activation to the tab's action, and "changed" must come before "routed".
  struct Row {
    sp::KeyCode key;
    uint64_t stored;
    std::vector<Heard> heard;
  };
  using K = sp::KeyCode;
  const std::vector<Heard> none;
  const Row rows[] = {
      {K::ArrowRight, 2, {{"changed", bar, 2}}},  // 9 shows as 2; writing it is a change
      {K::ArrowRight, 2, none},                   // no wrap at the end
      {K::ArrowLeft, 1, {{"changed", bar, 1}, {"routed", routed, 0}}},
      {K::ArrowUp, 0, {{"changed", bar, 0}, {"routed", first, 0}}},
      {K::ArrowLeft, 0, none},
      {K::End, 2, {{"changed", bar, 2}}},
      {K::Home, 0, {{"changed", bar, 0}, {"routed", first, 0}}},
      {K::ArrowDown, 1, {{"changed", bar, 1}, {"routed", routed, 0}}},
      {K::KeyA, 1, none},
  };
  for (const Row& r : rows) {
    s.key(bar, r.key);
    EXPECT_EQ(s.stored(sel), r.stored) << static_cast<uint64_t>(r.key);
    EXPECT_EQ(s.take(), r.heard) << static_cast<uint64_t>(r.key);
  }
  // The selection is at 1 here, so a release taken for a press would move it to 2.
  s.key(bar, K::ArrowRight, sp::ButtonState::Released);
  EXPECT_EQ(s.stored(sel), 1u) << "releases are ignored";
}

TEST(TabBar, AHeldKeyMovesOneTabPerRepeatAndStopsAtTheEnd) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity a0 = s.world().spawn_empty(), a1 = s.world().spawn_empty(), a2 = s.world().spawn_empty();
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}, {"c"}, {"d"}}, {a0, a1, a2}, std::nullopt, sel});
  s.take();
  // Through the window's key messages to the focused bar, as the keyboard
  // delivers a held key: one press, then auto-repeated presses.
  s.world().resource_mut<sp::InputFocus>()->set(bar, sp::focus_cause::NAVIGATION);
  using K = sp::KeyCode;
  // Writes `count` messages before a single update, so one update may have to work through several
  // presses.
  auto send = [&](K key, sp::ButtonState state, bool repeat, int count) {
    for (int i = 0; i < count; ++i) {
      sp::KeyboardInput k;
      k.key_code = key;
      k.state = state;
      k.repeat = repeat;
      s.world().resource<ecs::Messages<sp::KeyboardInput>>().write(k);
    }
    s.update();
  };
  struct Row {
    K key;
    bool repeat;
    int count;  // presses delivered in one update
    uint64_t stored;
    std::vector<Heard> heard;
  };
  const std::vector<Heard> none;
  // Every row continues from the one before. In the row with two left repeats, the first moves 2
  // to 1 and the second must already see 1 to reach 0, so both moves are announced and routed in
  // turn. Tab 3 has no action and journals no "routed".
  const Row rows[] = {
      {K::ArrowRight, false, 1, 1, {{"changed", bar, 1}, {"routed", a1, 0}}},
      {K::ArrowRight, true, 1, 2, {{"changed", bar, 2}, {"routed", a2, 0}}},
      {K::ArrowRight, true, 1, 3, {{"changed", bar, 3}}},
      {K::ArrowRight, true, 3, 3, none},  // held at the end: no wrap
      {K::ArrowLeft, false, 1, 2, {{"changed", bar, 2}, {"routed", a2, 0}}},
      {K::ArrowLeft, true, 2, 0, {{"changed", bar, 1}, {"routed", a1, 0}, {"changed", bar, 0}, {"routed", a0, 0}}},
      {K::ArrowLeft, true, 1, 0, none},
  };
  for (const Row& r : rows) {
    send(r.key, sp::ButtonState::Pressed, r.repeat, r.count);
    const uint64_t key = static_cast<uint64_t>(r.key);
    EXPECT_EQ(s.stored(sel), r.stored) << key << (r.repeat ? " repeated " : " pressed ") << r.count;
    EXPECT_EQ(s.take(), r.heard) << key << (r.repeat ? " repeated " : " pressed ") << r.count;
  }
  // At tab 0 a release handled as a press would move to 1, so the check cannot pass by merely
  // being stopped at an end.
  send(K::ArrowRight, sp::ButtonState::Released, false, 1);
  EXPECT_EQ(s.stored(sel), 0u) << "releases are ignored";
}

TEST(TabBar, AHiddenSelectionIsShownOnlyByATapOrANavigationKey) {
  TabsScene s;
  // The index 1 is stored but marked as not present, so the bar knows a tab and must not show it.
  const ecs::Entity sel = s.selection(1, false);
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}}, {}, std::nullopt, sel}, 1, false);
  EXPECT_TRUE(s.indicator_hidden(bar));
  EXPECT_EQ(s.label_color(bar, 1), engine(s.theme().muted)) << "no tab painted selected";

  // Tab arrives at the bar that focus just moved to; neither it nor a
  // letter picks a tab.
  for (const sp::KeyCode code : {sp::KeyCode::Tab, sp::KeyCode::KeyA, sp::KeyCode::Enter}) {
    s.key(bar, code);
    EXPECT_FALSE(s.get<TabSelectionPresent>(sel).value) << static_cast<uint64_t>(code);
    EXPECT_TRUE(s.indicator_hidden(bar));
    EXPECT_EQ(s.label_color(bar, 1), engine(s.theme().muted));
  }
  EXPECT_TRUE(s.take().empty());
  // The tapped tab is the one already stored. On a visible selection this raises nothing; here the
  // change from hidden to shown is what gets announced.
  s.tap(bar, 1);
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", bar, 1}})) << "the stored tab, now shown";
  EXPECT_TRUE(s.get<TabSelectionPresent>(sel).value);
  EXPECT_FALSE(s.indicator_hidden(bar));
  EXPECT_EQ(s.label_color(bar, 1), engine(s.theme().colors.tab_indicator));

  s.edit<TabSelectionPresent>(sel).value = false;
  s.update();
  EXPECT_TRUE(s.indicator_hidden(bar));
  // End leads to tab 1, the last of two and the one already stored, so again only the presence
  // changes.
  s.key(bar, sp::KeyCode::End);
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", bar, 1}})) << "a key onto the stored tab shows and announces it";
  EXPECT_TRUE(s.get<TabSelectionPresent>(sel).value);
}

// Assistive technology reads each tab by its label, and the one drawn
// selected as selected: none while the selection is hidden.
TEST(TabBar, TabsAreAccessibleTabsSelectedAsDrawn) {
  TabsScene s;
  const ecs::Entity sel = s.selection(1, false);
  const ecs::Entity bar = s.bar(TabBar{{{"Low"}, {"High"}}, {}, std::nullopt, sel}, 1, false);
  // Collects label and selected state per tab. A missing selected value counts as not selected,
  // and a missing label reads as empty and fails the comparison.
  const auto read = [&] {
    std::vector<std::pair<std::string, bool>> out;
    for (const TabBarItem& item : s.binding(bar).items) {
      const auto& node = s.get<sp::AccessibilityNode>(item.button);
      EXPECT_EQ(node.role, sp::Role::Tab);
      out.emplace_back(node.label.value_or(""), node.selected.value_or(false));
    }
    return out;
  };
  using Read = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(s.get<sp::AccessibilityNode>(bar).role, sp::Role::TabList);
  EXPECT_EQ(read(), (Read{{"Low", false}, {"High", false}}));
  // The tap changes two things at once: the stored index goes from 1 to 0 and the selection
  // becomes present.
  s.tap(bar, 0);
  EXPECT_EQ(read(), (Read{{"Low", true}, {"High", false}}));
  s.key(bar, sp::KeyCode::ArrowRight);
  EXPECT_EQ(read(), (Read{{"Low", false}, {"High", true}}));
  s.edit<TabSelectionPresent>(sel).value = false;
  s.update();
  EXPECT_EQ(read(), (Read{{"Low", false}, {"High", false}}));
}

TEST(TabView, ShowsOnlyTheSelectedPageAndKeepsTabOutOfTheOthers) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity p0 = s.page(), p1 = s.page(), p2 = s.page();
  // Hidden before the view takes the page, so the view has to tell this apart from the hiding it
  // does itself.
  s.world().insert(p2, sp::Visibility::hidden());
  // Sits on a page that starts unselected and has an index other than 0, so restoring a default
  // would be noticed.
  const ecs::Entity field = s.world().spawn(UiFlow{}, sp::TabIndex{3}, ecs::ChildOf(p1));
  const ecs::Entity view = s.view(TabView{{p0, p1, p2}, sel, false});
  EXPECT_FALSE(s.world().has<gesture::PanState>(view));
  EXPECT_EQ(s.get<ecs::ChildOf>(p1).parent, view);
  EXPECT_EQ(s.get<TabViewBinding>(view).last, 2u);

  // Checks the layout display only. Visibility is compared separately, since a page can take part
  // in the layout and still be hidden.
  const auto shown = [&](ecs::Entity p) { return s.get<UiFlow>(p).display != FlowDisplay::None; };
  EXPECT_TRUE(shown(p0));
  EXPECT_FALSE(shown(p1));
  EXPECT_EQ(s.get<sp::Visibility>(p1), sp::Visibility::hidden());
  EXPECT_FALSE(s.world().has<sp::TabIndex>(field)) << "a hidden page is out of the tab order";
  EXPECT_TRUE(s.world().has<focus::FocusSuppressed>(p1));
  EXPECT_FLOAT_EQ(s.get<world::ui_layout::Dimension>(p0).width, 600.0F) << "the page covers the view";

  s.edit<SelectedIndex>(sel).index = 1;
  s.update();
  EXPECT_FALSE(shown(p0));
  EXPECT_TRUE(shown(p1));
  EXPECT_EQ(s.get<sp::Visibility>(p1), sp::Visibility::inherited());
  // The component was removed while the page was hidden, so its old value has to be kept elsewhere
  // until the page is shown again.
  EXPECT_EQ(s.get<sp::TabIndex>(field).index, 3) << "back with the index it had";
  EXPECT_FALSE(s.world().has<focus::FocusSuppressed>(p1));

  // A page hidden before the view took it stays hidden when selected; an
  // index past the end shows the last page.
  s.edit<SelectedIndex>(sel).index = 5;
  s.update();
  EXPECT_TRUE(shown(p2));
  // Index 5 is clamped to page 2, which gets its layout back but keeps the hidden visibility it
  // arrived with; p1 above went back to inherited.
  EXPECT_EQ(s.get<sp::Visibility>(p2), sp::Visibility::hidden());
  EXPECT_TRUE(s.take().empty()) << "application writes raise no TabChanged";
}

TEST(TabView, ASwipeMovesOnePageByDistanceOrSpeed) {
  TabsScene s;
  const ecs::Entity sel = s.selection(1);
  const ecs::Entity view = s.view(TabView{{s.page(), s.page(), s.page()}, sel, true});
  EXPECT_EQ(s.get<gesture::PanState>(view).axis, gesture::PanAxis::Horizontal);
  // The rows fix the limits: a distance of 80 is enough and 79 is not, while a speed of 50 is
  // enough even at 79. When both count, the sign of the velocity picks the side, so -79 at 50 goes
  // back from 1 to 0.
  struct Row {
    float dx, vx;
    uint64_t start, stored;
    bool heard;
  } rows[] = {
      {-79, 10, 1, 1, false},   // short and slow: stays
      {-79, -50, 1, 2, true},   // slow distance, fast enough: next
      {-79, 50, 1, 0, true},    // the velocity wins over the translation
      {-90, 0, 1, 2, true},     // far enough at any speed
      {80, 49, 1, 0, true},     // 80 back: previous
      {-300, -4000, 1, 2, true},  // always one page
      {0, -500, 1, 1, false},   // no movement: a flick alone does nothing
      {-90, 0, 2, 2, false},    // past the last page
      {90, 0, 0, 0, false},     // before the first
      {90, 0, 7, 1, true},      // 7 shows as 2; back is 1
  };
  for (const Row& r : rows) {
    // Each row sets its own start, and the journal is emptied after the update, so only the
    // swipe's own events are counted.
    s.edit<SelectedIndex>(sel).index = r.start;
    s.update();
    s.take();
    s.swipe(view, r.dx, r.vx);
    EXPECT_EQ(s.stored(sel), r.stored) << r.dx << " at " << r.vx;
    EXPECT_EQ(s.take().size(), r.heard ? 1u : 0u) << r.dx << " at " << r.vx;
  }
  s.swipe(s.world().spawn_empty(), -90, 0);  // not a view
  EXPECT_TRUE(s.take().empty());

  const ecs::Entity single = s.view(TabView{{s.page()}, s.selection(0), true});
  EXPECT_FALSE(s.world().has<gesture::PanState>(single)) << "one page never swipes";
}

TEST(TabView, BarAndViewOnOneSelectionShowTheSameTab) {
  TabsScene s;
  const ecs::Entity sel = s.selection(0);
  const ecs::Entity p0 = s.page(), p1 = s.page();
  const ecs::Entity view = s.view(TabView{{p0, p1}, sel, true});
  // The segmented look jumps, so the offset can be compared right after the swipe without stepping
  // the clock.
  const ecs::Entity bar = s.bar(TabBar{{{"a"}, {"b"}}, {}, std::nullopt, sel, false, true});
  s.swipe(view, -90, 0);
  // The event is raised on the view that was swiped; the bar follows the shared selection without
  // raising one of its own.
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", view, 1}}));
  EXPECT_EQ(s.offset(bar), FlowLength::percent(0.5F));
  EXPECT_EQ(s.get<UiFlow>(p0).display, FlowDisplay::None);
  s.tap(bar, 0);
  EXPECT_EQ(s.take(), (std::vector<Heard>{{"changed", bar, 0}}));
  EXPECT_EQ(s.get<UiFlow>(p1).display, FlowDisplay::None);
  EXPECT_NE(s.get<UiFlow>(p0).display, FlowDisplay::None);
}

TEST(TabsPlugin, FinishNamesTheFirstMissingPluginInOrder) {
  // Each row adds the prerequisites before the one it leaves out; the
  // scene has the core and paint plugins.
  using Add = std::function<void(ecs::App&)>;
  const Add focus = [](ecs::App& a) { a.add_plugins(sp::InputPlugin{}).add_plugins(sp::InputFocusPlugin{}); };
  const Add buttons = [](ecs::App& a) {
    a.add_plugins(sp::HeadlessWidgetsPlugin{}).add_plugins(world::interaction::InteractionPlugin{});
    a.add_plugins(world::button::WorldButtonPlugin{});
  };
  const Add gestures = [](ecs::App& a) { a.add_plugins(gesture::GesturePlugin{}); };
  const Add overlay = [](ecs::App& a) { a.add_plugins(world::overlay::OverlayLayoutPlugin{}); };
  // Each row adds one prerequisite to those of the row before, so the messages also fix the order
  // in which they are checked.
  struct Row {
    std::vector<Add> add;
    const char* message;
  } rows[] = {
      {{}, "TabsPlugin requires the engine's input-focus plugin (ecs::std_plugins::InputFocusPlugin); add the "
           "default plugin group or the plugin itself"},
      {{focus}, "TabsPlugin requires WorldButtonPlugin"},
      {{focus, buttons}, "TabsPlugin requires GesturePlugin for swipe arbitration"},
      {{focus, buttons, gestures}, "TabsPlugin requires OverlayLayoutPlugin"},
      {{focus, buttons, gestures, overlay}, "TabsPlugin requires ThemePlugin"},
  };
  for (const Row& r : rows) {
    // A fresh app per row keeps the plugins of one row from satisfying the next.
    world::testing::SceneApp s;
    for (const Add& add : r.add) add(s.app);
    // The theme is left out only in the last row. The other rows add it, although it is checked
    // last, so each lacks something other than the theme.
    const bool last = std::string(r.message) == "TabsPlugin requires ThemePlugin";
    if (!last) s.app.add_plugins(widgets::theme::ThemePlugin{});
    s.app.add_plugins(TabsPlugin{});
    // Adding TabsPlugin with prerequisites missing is accepted; the panic comes from finish, which
    // is why the plugin may be added before the ones it needs.
    QUON_EXPECT_PANIC(s.app.finish(), r.message);
  }
}

}  // namespace
}  // namespace vorla_framework::widgets::tabs
