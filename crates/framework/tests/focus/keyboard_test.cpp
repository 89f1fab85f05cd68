/*
 * Checks which shortcut actions fire for given keys, and where the arrow keys move focus and
 * whether the focus ring then shows. The first test calls the modifier matcher directly on a key
 * state filled by hand; the others send key events into a headless world and run updates. The
 * table tests on worlds build a fresh one for each case, so claims, grabs and shortcut lists added
 * by one case cannot reach the next. The order within a case matters: set up, focus, drain the
 * recorded actions, then send the keys and compare.
 */
#include <gtest/gtest.h>

#include <functional>

#include "focus_world.hpp"

namespace vorla_framework::focus {
namespace {

using testing::FocusWorld;
namespace sp = ecs::std_plugins;
using sp::KeyCode;

TEST(ShortcutModifiers, ExactMatch) {
  // The four flags after the key are Ctrl, Shift, Alt and Super, in that order; the last number is
  // the action reported when the shortcut fires.
  const Shortcut ctrl_s{KeyCode::KeyS, true, false, false, false, 1};
  struct Case {
    std::vector<KeyCode> held;  // pressed before, still down
    std::vector<KeyCode> fresh;  // pressed in this update
    bool match;
  };
  const Case cases[] = {
      {{KeyCode::ControlLeft}, {KeyCode::KeyS}, true},
      {{KeyCode::ControlRight}, {KeyCode::KeyS}, true},
      {{}, {KeyCode::ControlLeft, KeyCode::KeyS}, true},
      {{KeyCode::ControlLeft, KeyCode::ShiftLeft}, {KeyCode::KeyS}, false},  // an extra modifier
      {{}, {KeyCode::KeyS}, false},
      {{KeyCode::ControlLeft, KeyCode::KeyS}, {}, false},  // held, not new
      {{KeyCode::ControlLeft, KeyCode::SuperLeft}, {KeyCode::KeyS}, false},
  };
  for (const Case& c : cases) {
    sp::ButtonInput<KeyCode> keys;
    for (KeyCode k : c.held) keys.press(k);
    // Forgets which keys are newly pressed but leaves them down, which is what separates held from
    // fresh. Ctrl held before still counts as a modifier for a fresh S, while an S held before no
    // longer triggers.
    keys.clear();
    for (KeyCode k : c.fresh) keys.press(k);
    EXPECT_EQ(shortcut_modifiers_match(ctrl_s, keys), c.match);
  }
}

// A field, a read-only text and a button, each focusable; global shortcuts
// for S (plain), Ctrl+S, Shift+S, Alt+S, Super+S and the Right arrow.
struct ShortcutWorld : FocusWorld {
  ecs::Entity field, read_only, button;
  ShortcutWorld() {
    // The qualified name is needed because the entity member named button hides the inherited
    // method.
    field = FocusWorld::button(0, 0);
    world().insert(field, sp::EditableText{sp::TextEditMode::Editable});
    read_only = FocusWorld::button(100, 0);
    world().insert(read_only, sp::EditableText{sp::TextEditMode::ReadOnly});
    button = FocusWorld::button(200, 0);
    // Action numbers differ per entry, so the number that fires tells which modifier set matched:
    // plain S gives 1, Ctrl+S gives 2.
    world().resource_mut<GlobalShortcuts>()->list = {
        {KeyCode::KeyS, false, false, false, false, 1}, {KeyCode::KeyS, true, false, false, false, 2},
        {KeyCode::KeyS, false, true, false, false, 3},  {KeyCode::KeyS, false, false, true, false, 4},
        {KeyCode::KeyS, false, false, false, true, 5},  {KeyCode::ArrowRight, false, false, false, false, 6},
    };
    update();
  }
};

TEST(RunShortcuts, Table) {
  struct Case {
    const char* name;
    // Also does the setup a case needs before its keys are sent; an empty result leaves the world
    // with nothing focused.
    std::function<std::optional<ecs::Entity>(ShortcutWorld&)> focus;
    std::vector<KeyCode> keys;
    std::vector<uint64_t> fired;
  };
  auto field = [](ShortcutWorld& w) { return std::optional(w.field); };
  auto read_only = [](ShortcutWorld& w) { return std::optional(w.read_only); };
  auto button = [](ShortcutWorld& w) { return std::optional(w.button); };
  auto nothing = [](ShortcutWorld&) { return std::optional<ecs::Entity>(); };
  const Case cases[] = {
      {"typing a plain letter into a field fires nothing", field, {KeyCode::KeyS}, {}},
      {"Ctrl in a field fires", field, {KeyCode::ControlLeft, KeyCode::KeyS}, {2}},
      {"Shift alone in a field does not", field, {KeyCode::ShiftLeft, KeyCode::KeyS}, {}},
      {"Alt in a field fires", field, {KeyCode::AltLeft, KeyCode::KeyS}, {4}},
      {"Super in a field fires", field, {KeyCode::SuperLeft, KeyCode::KeyS}, {5}},
      {"a read-only text takes plain keys", read_only, {KeyCode::KeyS}, {1}},
      {"a button takes plain keys", button, {KeyCode::KeyS}, {1}},
      {"Ctrl+S does not fire on Ctrl+Shift+S", button, {KeyCode::ControlLeft, KeyCode::ShiftLeft, KeyCode::KeyS}, {}},
      {"with nothing focused global shortcuts fire", nothing, {KeyCode::ControlLeft, KeyCode::KeyS}, {2}},
      {"a claimed key fires nothing",
       [](ShortcutWorld& w) {
         // The global list has action 6 on this arrow, so an empty result shows that the claim
         // held it back, not that nothing matched.
         w.world().insert(w.button, KeyClaim{{KeyCode::ArrowRight}});
         return std::optional(w.button);
       },
       {KeyCode::ArrowRight}, {}},
      {"the focused entity's first match hides the rest",
       [](ShortcutWorld& w) {
         // Both entries match a plain S, and so does global action 1. Only 10 is expected, so the
         // search stops at the first match on the entity and does not go on to the global list.
         w.world().insert(w.button, Shortcuts{{{KeyCode::KeyS, false, false, false, false, 10},
                                               {KeyCode::KeyS, false, false, false, false, 11}}});
         return std::optional(w.button);
       },
       {KeyCode::KeyS}, {10}},
      {"shortcuts above the nearest scope are not consulted",
       [](ShortcutWorld& w) {
         const ecs::Entity outer = w.world().spawn(Shortcuts{{{KeyCode::KeyS, false, false, false, false, 20}}});
         // The chain is button, scope, outer. The search upwards ends at the scope, so action 20
         // on outer is not found, yet the global list is still consulted and gives 1.
         const ecs::Entity scope = w.world().spawn(FocusScope{}, ecs::ChildOf(outer));
         w.world().flush();
         w.world().insert(w.button, ecs::ChildOf(scope));
         return std::optional(w.button);
       },
       {KeyCode::KeyS}, {1}},
  };
  for (const Case& c : cases) {
    ShortcutWorld w;
    if (auto e = c.focus(w)) w.focus(*e, sp::focus_cause::PRESS);
    w.update();
    w.fired();
    // Sent one by one rather than through keys(), which would also release them; the check after
    // the next update needs the keys still down.
    for (KeyCode k : c.keys) w.send(k, sp::ButtonState::Pressed);
    w.update();
    // Reading the fired actions also empties the list, so the later check sees only what the
    // following update adds.
    EXPECT_EQ(w.fired(), c.fired) << c.name;
    // Held down: fires once, on the update in which the key went down.
    w.update();
    EXPECT_TRUE(w.fired().empty()) << c.name;
  }
}

// Three buttons in a row (left, middle, right) inside a scope, one more to
// the right outside it: engine UI nodes, or scene-world nodes on a surface
// of 0.001 world units per pixel (y up), with a hidden one between each.
struct NavWorld : FocusWorld {
  ecs::Entity scope, left, middle, right, outside;
  bool scene = false;
  // The scene flag is set in the initialiser list because place() reads it for every node created
  // in the body.
  NavWorld(bool trap, bool in_scene = false) : scene(in_scene) {
    scope = world().spawn(FocusScope{std::nullopt, trap});
    world().flush();
    left = place(100, 100, scope);
    middle = place(200, 100, scope);
    right = place(300, 100, scope);
    outside = place(400, 100);
    if (scene) {
      // Each hidden node lies nearer than the real neighbour: from middle at 200, Right would stop
      // at 250 if hidden nodes counted, but 300 is expected. The one at 350 is inside the scope,
      // so it also tempts the trapping case, which starts at 300.
      for (float x : {150.0F, 250.0F, 350.0F}) {
        const ecs::Entity hidden = place(x, 100, scope);
        world().insert(hidden, sp::InheritedVisibility{false});
      }
    }
    update();
  }
  // Takes pixel coordinates in both modes, so one table serves both. In a scene, y is negated
  // because it points up there: (200, 100) becomes (0.2, -0.1, 0.5).
  ecs::Entity place(float x, float y, std::optional<ecs::Entity> parent = std::nullopt) {
    if (!scene) return button(x, y, parent);
    const ecs::Entity e = world().spawn(
        sp::TabIndex{0}, sp::GlobalTransform{sp::Affine3{sp::Mat3{}, {x * 0.001F, -y * 0.001F, 0.5F}}},
        sp::InheritedVisibility{true});
    if (parent) world().insert(e, ecs::ChildOf(*parent));
    world().flush();
    return e;
  }
};

TEST(DirectionalNavKeys, Table) {
  struct Case {
    const char* name;
    bool trap;
    std::function<ecs::Entity(NavWorld&)> start;  // focused by a pointer press (ring off)
    std::function<void(NavWorld&)> setup;
    KeyCode key;
    std::function<ecs::Entity(NavWorld&)> expected;
    // Focusing by a press leaves the ring off, so true means that the arrow key moved focus and
    // turned it on.
    bool ring;
  };
  auto none = [](NavWorld&) {};
  const Case cases[] = {
      {"Right moves right and shows the ring", false, [](NavWorld& n) { return n.middle; }, none, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.right; }, true},
      {"under right-to-left, Left moves right", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) {
         // The direction is set on the focused entity itself, not on the scope or the other
         // buttons.
         n.world().insert(n.middle, direction::ResolvedDirection{direction::LayoutDirection::RightToLeft});
       },
       KeyCode::ArrowLeft, [](NavWorld& n) { return n.right; }, true},
      {"a trapping scope keeps focus inside", true, [](NavWorld& n) { return n.right; }, none, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.right; }, false},
      {"without a trap it leaves", false, [](NavWorld& n) { return n.right; }, none, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.outside; }, true},
      {"a claimed arrow does not move", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) { n.world().insert(n.middle, KeyClaim{{KeyCode::ArrowRight}}); }, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.middle; }, false},
      {"an editable text keeps its arrows", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) { n.world().insert(n.middle, sp::EditableText{}); }, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.middle; }, false},
      {"an entity grabbing the arrow takes it wherever focus is", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) { n.world().spawn(KeyGrab{{KeyCode::ArrowLeft, KeyCode::ArrowRight}}); }, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.middle; }, false},
      {"a grab of other keys leaves the arrow", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) { n.world().spawn(KeyGrab{{KeyCode::ArrowUp, KeyCode::Escape}}); }, KeyCode::ArrowRight,
       [](NavWorld& n) { return n.right; }, true},
      {"no neighbour: nothing changes", false, [](NavWorld& n) { return n.middle; }, none, KeyCode::ArrowUp,
       [](NavWorld& n) { return n.middle; }, false},
      {"a global shortcut on the arrow fires and focus still moves", false, [](NavWorld& n) { return n.middle; },
       [](NavWorld& n) {
         n.world().resource_mut<GlobalShortcuts>()->list = {{KeyCode::ArrowRight, false, false, false, false, 9}};
       },
       KeyCode::ArrowRight, [](NavWorld& n) { return n.right; }, true},
  };
  for (const bool scene : {false, true}) {
    SCOPED_TRACE(scene ? "scene-world nodes" : "engine UI nodes");
    for (const Case& c : cases) {
      // Claims, grabs and directions must be in place before the key arrives, so setup runs ahead
      // of focusing.
      NavWorld n(c.trap, scene);
      c.setup(n);
      n.world().flush();
      n.focus(c.start(n), sp::focus_cause::PRESS);
      n.fired();
      // Runs one update for the press and one for the release. A second step on release would
      // show: from middle, focus would pass right and reach outside.
      n.keys({c.key});
      // Expected entities are looked up in the same world, since each case creates its own.
      EXPECT_EQ(n.focused(), c.expected(n)) << c.name;
      EXPECT_EQ(n.ring(), c.ring) << c.name;
    }
  }
}

TEST(DirectionalNavKeys, NothingFocusedDoesNothing) {
  NavWorld n(false);
  // No focus() call comes first, so there is no starting point for a direction; focus must stay
  // empty rather than land on some button.
  n.keys({KeyCode::ArrowRight});
  EXPECT_FALSE(n.focused());
  EXPECT_FALSE(n.ring());
}

}  // namespace
}  // namespace vorla_framework::focus
