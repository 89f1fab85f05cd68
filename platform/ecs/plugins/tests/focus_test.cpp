#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/widgets.hpp"

namespace ecs::std_plugins {
namespace {

struct FocusApp {
  App app;
  std::unique_ptr<ManualRunner> runner;
  FocusApp() {
    app.add_plugins(InputPlugin{}).add_plugins(WindowPlugin{}).add_plugins(InputFocusPlugin{});
    app.add_plugins(TabNavigationPlugin{}).add_plugins(HeadlessWidgetsPlugin{});
    runner = std::make_unique<ManualRunner>(app);
  }
  World& w() { return app.world(); }
  void key(KeyCode code, Key logical, ButtonState s = ButtonState::Pressed) {
    KeyboardInput k;
    k.key_code = code;
    k.logical_key = std::move(logical);
    k.state = s;
    w().resource<Messages<KeyboardInput>>().write(std::move(k));
  }
  // With `one_update` the presses and releases all reach the app in a
  // single update, as on a loaded machine.
  void tab(bool shift = false, bool one_update = false) {
    if (shift) key(KeyCode::ShiftLeft, NamedKey::Shift);
    key(KeyCode::Tab, NamedKey::Tab);
    if (!one_update) runner->update();
    key(KeyCode::Tab, NamedKey::Tab, ButtonState::Released);
    if (shift) key(KeyCode::ShiftLeft, NamedKey::Shift, ButtonState::Released);
    runner->update();
  }
  std::optional<Entity> focus() { return w().resource<InputFocus>().focus; }
};

TEST(TabNavigation, IndexThenPreOrderWithWrap) {
  FocusApp f;
  World& w = f.w();
  // Tree: root -> (x, y -> (z)); plus a later root r2 and a skipped entity.
  const Entity root = w.spawn(TabIndex{0});
  const Entity x = w.spawn(TabIndex{0}, ChildOf(root));
  const Entity y = w.spawn(ChildOf(root));
  const Entity z = w.spawn(TabIndex{0}, ChildOf(y));
  const Entity first = w.spawn(TabIndex{-1}, ChildOf(root));  // never tabbed to
  const Entity late = w.spawn(TabIndex{1});
  const Entity r2 = w.spawn(TabIndex{0});
  w.flush();
  (void)first;
  const std::vector<Entity> order = {root, x, z, r2, late};
  for (size_t i = 0; i < order.size() * 2; ++i) {
    f.tab();
    EXPECT_EQ(f.focus(), order[i % order.size()]) << "forward step " << i;
  }
  EXPECT_EQ(w.resource<InputFocus>().cause, focus_cause::NAVIGATION);
  EXPECT_TRUE(w.resource<InputFocusVisible>().visible);
  f.tab(true);
  EXPECT_EQ(f.focus(), r2);
  w.resource<InputFocus>().set(root, focus_cause::PRESS);
  f.tab(true);
  EXPECT_EQ(f.focus(), late) << "Shift+Tab from the first wraps to the last";
}

// Shift+Tab whose keys all arrive in one update still steps back, and
// each Tab press of an update takes its own step.
TEST(TabNavigation, EachTabStepsByTheShiftHeldAtIt) {
  FocusApp f;
  World& w = f.w();
  const Entity a = w.spawn(TabIndex{0});
  const Entity b = w.spawn(TabIndex{0});
  const Entity c = w.spawn(TabIndex{0});
  w.flush();
  w.resource<InputFocus>().set(b, focus_cause::PRESS);
  f.tab(true, true);
  EXPECT_EQ(f.focus(), a) << "Shift+Tab in one update went forward";

  // Tab, then Shift+Tab, then Tab, all in one update: a -> b -> a -> b.
  f.key(KeyCode::Tab, NamedKey::Tab);
  f.key(KeyCode::Tab, NamedKey::Tab, ButtonState::Released);
  f.key(KeyCode::ShiftLeft, NamedKey::Shift);
  f.key(KeyCode::Tab, NamedKey::Tab);
  f.key(KeyCode::Tab, NamedKey::Tab, ButtonState::Released);
  f.key(KeyCode::ShiftLeft, NamedKey::Shift, ButtonState::Released);
  f.key(KeyCode::Tab, NamedKey::Tab);
  f.key(KeyCode::Tab, NamedKey::Tab, ButtonState::Released);
  f.runner->update();
  EXPECT_EQ(f.focus(), b);
  f.tab(false, true);
  EXPECT_EQ(f.focus(), c);
}

struct Revealed {
  std::vector<std::pair<Entity, Entity>> hops;  // (current, original)
};
void on_reveal(On<ScrollIntoView> ev, ResMut<Revealed> r) { r->hops.emplace_back(ev.entity(), ev.original_entity()); }

TEST(TabNavigation, AsksForTheFocusedEntityToBeScrolledIntoView) {
  FocusApp f;
  f.app.init_resource<Revealed>();
  f.app.add_observer<&on_reveal>();
  World& w = f.w();
  const Entity list = w.spawn();
  const Entity item = w.spawn(TabIndex{0}, ChildOf(list));
  w.flush();
  f.tab();
  ASSERT_EQ(f.focus(), item);
  // The request travels up from the focused entity.
  EXPECT_EQ(w.resource<Revealed>().hops, (std::vector<std::pair<Entity, Entity>>{{item, item}, {list, item}}));
}

TEST(Accessibility, ScrollIntoViewActionReachesTheTarget) {
  App app;
  app.add_plugins(AccessibilityPlugin{});
  app.init_resource<Revealed>();
  app.add_observer<&on_reveal>();
  ManualRunner runner(app);
  World& w = app.world();
  const Entity node = w.spawn();
  w.flush();
  w.resource<Messages<ActionRequest>>().write(ActionRequest{Action::ScrollIntoView, node, {}, {}});
  w.resource<Messages<ActionRequest>>().write(ActionRequest{Action::Focus, node, {}, {}});
  runner.update();
  EXPECT_EQ(w.resource<Revealed>().hops, (std::vector<std::pair<Entity, Entity>>{{node, node}}));
}

struct Seen {
  std::vector<std::pair<Entity, uint8_t>> gained;
  std::vector<Entity> inputs;
};
void on_gained(On<FocusGained> ev, ResMut<Seen> s) { s->gained.push_back({ev->entity, ev->cause}); }
void on_input(On<FocusedInput<KeyboardInput>> ev, ResMut<Seen> s) { s->inputs.push_back(ev.entity()); }
void stop_input(On<FocusedInput<KeyboardInput>> ev) { ev.propagate(false); }

TEST(InputFocus, AutoFocusAnnouncesAndKeyboardInputBubbles) {
  FocusApp f;
  World& w = f.w();
  w.init_resource<Seen>();
  add_observer<&on_gained>(w);
  add_observer<&on_input>(w);
  const Entity panel = w.spawn();
  const Entity field = w.spawn(ChildOf(panel), AutoFocus{});
  w.flush();
  EXPECT_EQ(f.focus(), field);
  EXPECT_EQ(w.resource<InputFocus>().cause, focus_cause::AUTO_FOCUS);
  f.key(KeyCode::KeyA, Key::character("a"));
  f.runner->update();
  EXPECT_EQ(w.resource<Seen>().gained, (std::vector<std::pair<Entity, uint8_t>>{{field, focus_cause::AUTO_FOCUS}}));
  EXPECT_EQ(w.resource<Seen>().inputs, (std::vector<Entity>{field, panel})) << "bubbles to the parent";

  observe_entity<&stop_input>(w, field);
  w.resource<Seen>().inputs.clear();
  f.key(KeyCode::KeyB, Key::character("b"));
  f.runner->update();
  EXPECT_EQ(w.resource<Seen>().inputs, (std::vector<Entity>{field})) << "stopped at the field";

  // Nothing focused: the primary window receives it.
  w.resource<InputFocus>().clear();
  w.resource<Seen>().inputs.clear();
  f.key(KeyCode::KeyC, Key::character("c"));
  f.runner->update();
  ASSERT_EQ(w.resource<Seen>().inputs.size(), 1u);
  EXPECT_TRUE(w.has<PrimaryWindow>(w.resource<Seen>().inputs[0]));
}

struct SeenKeys {
  std::vector<std::pair<KeyCode, Entity>> presses;  // key, the entity it was sent to
};
void on_key_target(On<FocusedInput<KeyboardInput>> ev, ResMut<SeenKeys> s) {
  if (ev->input.state == ButtonState::Pressed && ev.entity() == ev.original_entity()) {
    s->presses.emplace_back(ev->input.key_code, ev.entity());
  }
}

// On a loaded machine Return and the Tab typed after it reach one update:
// the Return belongs to the entity focused when it was typed, not to the
// one the later Tab moves to; a key after a Tab goes to the Tab's target.
TEST(InputFocus, KeysOfOneUpdateGoToTheFocusEachMet) {
  FocusApp f;
  World& w = f.w();
  w.init_resource<SeenKeys>();
  add_observer<&on_key_target>(w);
  const Entity a = w.spawn(TabIndex{0});
  const Entity b = w.spawn(TabIndex{0});
  const Entity c = w.spawn(TabIndex{0});
  w.flush();
  w.resource<InputFocus>().set(a, focus_cause::PRESS);
  f.key(KeyCode::Enter, NamedKey::Enter);
  f.key(KeyCode::Enter, NamedKey::Enter, ButtonState::Released);
  f.key(KeyCode::Tab, NamedKey::Tab);
  f.key(KeyCode::KeyX, Key::character("x"));
  f.key(KeyCode::Tab, NamedKey::Tab);
  f.key(KeyCode::Space, NamedKey::Space);
  f.runner->update();
  EXPECT_EQ(f.focus(), c);
  EXPECT_EQ(w.resource<SeenKeys>().presses,
            (std::vector<std::pair<KeyCode, Entity>>{
                {KeyCode::Enter, a}, {KeyCode::Tab, b}, {KeyCode::KeyX, b}, {KeyCode::Tab, c}, {KeyCode::Space, c}}));

  // An update without Tab sends everything to the focus, as before.
  w.resource<SeenKeys>().presses.clear();
  f.key(KeyCode::KeyY, Key::character("y"));
  f.runner->update();
  EXPECT_EQ(w.resource<SeenKeys>().presses, (std::vector<std::pair<KeyCode, Entity>>{{KeyCode::KeyY, c}}));
}

// A pointer press moves the focus when it arrives, before the update that
// delivers the keys typed ahead of it: the event loop records the move at
// the first key after the press, and each key still goes to the focus it
// was typed into, with Tabs stepping from the focus in effect at them.
TEST(InputFocus, KeysTypedBeforeAPressGoToTheFocusTheyMet) {
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    // The press: after this many keys, to this entity (index into a, b, c;
    // -1: the press cleared the focus).
    size_t after;
    int to;
    std::vector<int> targets;  // per key; -1: the window
    int focus_after;
  };
  const std::vector<Case> cases = {
      {"letters, then a press on another field", {KeyCode::KeyA, KeyCode::KeyB}, 2, 2, {0, 0}, 2},
      {"a press between letters", {KeyCode::KeyA, KeyCode::KeyB}, 1, 2, {0, 2}, 2},
      {"a press on nothing", {KeyCode::KeyA, KeyCode::KeyB}, 1, -1, {0, -1}, -1},
      // From the pressed c a Tab wraps to a.
      {"a Tab after the press steps from it", {KeyCode::KeyA, KeyCode::Tab, KeyCode::KeyB}, 1, 2, {0, 0, 0}, 0},
      {"a press after a Tab keeps the press", {KeyCode::Tab, KeyCode::KeyA, KeyCode::KeyB}, 2, 2, {1, 1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusApp f;
    World& w = f.w();
    w.init_resource<SeenKeys>();
    add_observer<&on_key_target>(w);
    const std::vector<Entity> fields = {w.spawn(TabIndex{0}), w.spawn(TabIndex{0}), w.spawn(TabIndex{0})};
    w.flush();
    w.resource<InputFocus>().set(fields[0], focus_cause::PRESS);
    const auto entity = [&](int index) { return fields[static_cast<size_t>(index)]; };
    // What the event loop does for a press that moves the focus on arrival.
    const auto press = [&](size_t keys_waiting) {
      const std::optional<Entity> before = w.resource<InputFocus>().focus;
      if (c.to < 0) {
        w.resource<InputFocus>().clear();
      } else {
        w.resource<InputFocus>().set(entity(c.to), focus_cause::PRESS);
      }
      w.resource<FocusSteps>().moved_at(keys_waiting, before, w.resource<InputFocus>().focus);
    };
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (i == c.after) press(i);
      f.key(c.keys[i], c.keys[i] == KeyCode::Tab ? Key(NamedKey::Tab) : Key::character("x"));
    }
    if (c.after == c.keys.size()) press(c.after);
    f.runner->update();
    const auto& seen = w.resource<SeenKeys>().presses;
    ASSERT_EQ(seen.size(), c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(seen[i].first, c.keys[i]);
      if (c.targets[i] < 0) {
        EXPECT_TRUE(w.has<PrimaryWindow>(seen[i].second)) << "key " << i << " goes to the window";
      } else {
        EXPECT_EQ(seen[i].second, entity(c.targets[i])) << "key " << i;
      }
    }
    EXPECT_EQ(f.focus(), c.focus_after < 0 ? std::nullopt : std::optional<Entity>(entity(c.focus_after)));
    EXPECT_TRUE(w.resource<FocusSteps>().moves.empty()) << "the moves are used once";
  }
}

// A tab scope (an open modal dialog) keeps Tab and Shift+Tab inside its
// subtree, wrapping there; a focus outside it enters at its first or last
// entity; a gone scope frees the whole order again.
TEST(TabNavigation, AScopeKeepsTheCycleInsideItsSubtree) {
  FocusApp f;
  World& w = f.w();
  const Entity behind = w.spawn(TabIndex{0});
  const Entity dialog = w.spawn();
  const Entity x = w.spawn(TabIndex{0}, ChildOf(dialog));
  const Entity row = w.spawn(ChildOf(dialog));
  const Entity y = w.spawn(TabIndex{0}, ChildOf(row));
  const Entity after = w.spawn(TabIndex{0});
  w.flush();
  w.resource<TabScope>().root = dialog;
  w.resource<InputFocus>().set(behind, focus_cause::PRESS);
  struct Step {
    bool shift;
    Entity expected;
  };
  for (const Step s : {Step{false, x}, Step{false, y}, Step{false, x}, Step{true, y}, Step{true, x}}) {
    f.tab(s.shift);
    EXPECT_EQ(f.focus(), s.expected) << (s.shift ? "Shift+Tab" : "Tab");
  }
  w.resource<InputFocus>().set(behind, focus_cause::PRESS);
  f.tab(true);
  EXPECT_EQ(f.focus(), y) << "Shift+Tab from outside enters at the last";

  const Entity gone = w.spawn();
  w.despawn(gone);
  w.flush();
  w.resource<TabScope>().root = gone;
  f.tab();
  EXPECT_EQ(f.focus(), after) << "with the scope gone the whole world is in the cycle";
}

struct SeenModifiers {
  std::vector<std::pair<KeyCode, KeyModifiers>> presses;
};
void on_modified_input(On<FocusedInput<KeyboardInput>> ev, ResMut<SeenModifiers> s) {
  if (ev->input.state == ButtonState::Pressed) s->presses.emplace_back(ev->input.key_code, ev->modifiers);
}

// A whole chord can arrive in one update (a loaded machine, a quick
// typist): each press carries the modifiers held at it, not those left
// held when the update runs.
TEST(InputFocus, EachKeyCarriesTheModifiersHeldAtIt) {
  struct Step {
    KeyCode code;
    ButtonState state;
  };
  constexpr auto DOWN = ButtonState::Pressed;
  constexpr auto UP = ButtonState::Released;
  constexpr KeyModifiers NONE{};
  constexpr KeyModifiers CTRL{false, true, false, false};
  constexpr KeyModifiers SHIFT{true, false, false, false};
  struct Row {
    const char* name;
    std::vector<std::vector<Step>> updates;  // the key events of each update
    std::vector<std::pair<KeyCode, KeyModifiers>> presses;
  };
  const Row rows[] = {
      {"Ctrl+A in one update",
       {{{KeyCode::ControlLeft, DOWN}, {KeyCode::KeyA, DOWN}, {KeyCode::KeyA, UP}, {KeyCode::ControlLeft, UP}}},
       {{KeyCode::ControlLeft, CTRL}, {KeyCode::KeyA, CTRL}}},
      {"Ctrl held from an earlier update, released in this one before B",
       {{{KeyCode::ControlRight, DOWN}}, {{KeyCode::KeyA, DOWN}, {KeyCode::ControlRight, UP}, {KeyCode::KeyB, DOWN}}},
       {{KeyCode::ControlRight, CTRL}, {KeyCode::KeyA, CTRL}, {KeyCode::KeyB, NONE}}},
      {"Shift pressed after a plain key of the same update",
       {{{KeyCode::KeyA, DOWN}, {KeyCode::ShiftLeft, DOWN}, {KeyCode::KeyB, DOWN}}, {{KeyCode::KeyC, DOWN}}},
       {{KeyCode::KeyA, NONE}, {KeyCode::ShiftLeft, SHIFT}, {KeyCode::KeyB, SHIFT}, {KeyCode::KeyC, SHIFT}}},
  };
  for (const Row& row : rows) {
    FocusApp f;
    World& w = f.w();
    w.init_resource<SeenModifiers>();
    add_observer<&on_modified_input>(w);
    w.resource<InputFocus>().set(w.spawn(), focus_cause::NAVIGATION);
    for (const std::vector<Step>& update : row.updates) {
      for (const Step& step : update) f.key(step.code, Key::character("x"), step.state);
      f.runner->update();
    }
    EXPECT_EQ(w.resource<SeenModifiers>().presses, row.presses) << row.name;
  }
}

void count_activate(On<Activate> ev, ResMut<Seen> s) { s->inputs.push_back(ev.entity()); }

TEST(HeadlessButton, KeyboardActivationWhileFocused) {
  FocusApp f;
  World& w = f.w();
  w.init_resource<Seen>();
  add_observer<&count_activate>(w);
  const Entity b = w.spawn(Button{}, TabIndex{0});
  w.flush();
  w.resource<InputFocus>().set(b, focus_cause::NAVIGATION);
  f.key(KeyCode::Enter, NamedKey::Enter);
  f.key(KeyCode::KeyQ, Key::character("q"));
  f.key(KeyCode::Space, NamedKey::Space);
  f.runner->update();
  EXPECT_EQ(w.resource<Seen>().inputs, (std::vector<Entity>{b, b}));
}

TEST(HeadlessButton, AssistiveClickActivatesUnlessDisabled) {
  FocusApp f;
  World& w = f.w();
  w.init_resource<Seen>();
  add_observer<&count_activate>(w);
  const Entity b = w.spawn(Button{});
  const Entity off = w.spawn(Button{}, InteractionDisabled{});
  const Entity plain = w.spawn();
  w.flush();
  auto& requests = w.resource<Messages<ActionRequest>>();
  requests.write(ActionRequest{Action::Click, b});
  requests.write(ActionRequest{Action::Focus, b});
  requests.write(ActionRequest{Action::Click, off});
  requests.write(ActionRequest{Action::Click, plain});
  f.runner->update();
  f.runner->update();
  EXPECT_EQ(w.resource<Seen>().inputs, (std::vector<Entity>{b}));
}

TEST(DirectionalNavigation, ExplicitEdgesThenNearestInDirection) {
  // A 3x2 grid (screen space, y down): a b c / d e f, 100 apart.
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 6; ++i) es.push_back(w.spawn());
  const Entity a = es[0], b = es[1], c = es[2], d = es[3], e = es[4];
  std::vector<FocusableArea> areas;
  for (int i = 0; i < 6; ++i) areas.push_back({es[size_t(i)], Vec2{float(i % 3) * 100, float(i / 3) * 100}});
  DirectionalNavigationMap map;
  map.add_edge(a, CompassOctant::West, c);  // explicit wrap-around edge

  struct Case {
    Entity from;
    CompassOctant dir;
    std::optional<Entity> to;
  };
  const Case cases[] = {
      {a, CompassOctant::East, b},  {a, CompassOctant::South, d},     {a, CompassOctant::SouthEast, e},
      {a, CompassOctant::West, c},  {a, CompassOctant::North, std::nullopt}, {e, CompassOctant::NorthWest, a},
      {e, CompassOctant::North, b}, {c, CompassOctant::East, std::nullopt},
  };
  for (const Case& k : cases) {
    InputFocus focus;
    focus.set(k.from, focus_cause::PRESS);
    auto r = navigate(focus, map, areas, k.dir);
    EXPECT_EQ(r.ok(), k.to.has_value());
    if (k.to) {
      EXPECT_EQ(*r, *k.to);
      EXPECT_EQ(focus.focus, k.to);
      EXPECT_EQ(focus.cause, focus_cause::NAVIGATION);
    } else {
      EXPECT_EQ(focus.focus, k.from) << "a failed move changes nothing";
      EXPECT_EQ(focus.cause, focus_cause::PRESS);
    }
  }
  InputFocus none;
  EXPECT_EQ(navigate(none, map, areas, CompassOctant::East).error(), DirectionalNavigationError::NoFocus);
}

}  // namespace
}  // namespace ecs::std_plugins
