#pragma once
// Input focus, tab navigation and directional navigation.
//
// `InputFocus` holds the focused entity (or none) and the cause of its last
// change: 0 navigation or program, 1 pointer press, 2 auto-focus, 255
// cleared. Whenever the focus moves to an entity, `FocusGained{entity,
// cause}` is triggered on it (PreUpdate after navigation, and again in
// PostUpdate for changes made by later systems; each focus is announced
// once).
//
// Keyboard input is dispatched as the entity event
// `FocusedInput<KeyboardInput>` to the focused entity, or to the primary
// window when nothing (alive) is focused. It propagates along `ChildOf`
// and an observer may stop it. Its `modifiers` are the modifier keys held
// when that key event happened: one update may deliver a whole Ctrl+A
// (Ctrl pressed, A pressed and released, Ctrl released), after which the
// update's `ButtonInput<KeyCode>` no longer shows Ctrl held.
//
// Tab navigation (`TabNavigationPlugin`): Tab moves forward, Shift+Tab
// back, through the entities with `TabIndex >= 0` ordered by (index, tree
// pre-order), wrapping around. It sets the cause 0 and `InputFocusVisible`.
// While `TabScope` names a live entity, only that entity and the ones below
// it are in the cycle (an open modal dialog keeps the focus inside itself).
// The keys of one update are dispatched to the focus each of them met: a
// key typed before a Tab of the same update goes to the entity focused
// before that Tab, a key typed after it to the one the Tab moved to.
//
// Directional navigation (`DirectionalNavigationPlugin`): `navigate` uses
// the explicit edge of `DirectionalNavigationMap` first, otherwise the
// nearest focusable area strictly within 45 degrees of the compass direction (screen
// space, y down, north is up; ties go to the lower entity). On success it
// has moved the focus (cause 0) and returns the entity; otherwise it
// changes nothing and returns the error.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "ecs/component.hpp"
#include "ecs/fwd.hpp"
#include "ecs/label.hpp"
#include "ecs/plugin.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/math.hpp"
#include "ecs/std_plugins/window.hpp"

namespace ecs::std_plugins {

namespace focus_cause {
inline constexpr uint8_t NAVIGATION = 0;
inline constexpr uint8_t PRESS = 1;
inline constexpr uint8_t AUTO_FOCUS = 2;
inline constexpr uint8_t CLEARED = 255;
}  // namespace focus_cause

struct InputFocus {
  std::optional<Entity> focus;
  uint8_t cause = focus_cause::CLEARED;

  std::optional<Entity> get() const { return focus; }
  void set(Entity e, uint8_t why) {
    focus = e;
    cause = why;
  }
  void clear() {
    focus.reset();
    cause = focus_cause::CLEARED;
  }
};

// Whether focus indication (rings) is drawn.
struct InputFocusVisible {
  bool visible = false;
  friend constexpr bool operator==(InputFocusVisible, InputFocusVisible) = default;
};

struct FocusGained : EntityEvent {
  Entity entity = Entity::PLACEHOLDER;
  uint8_t cause = focus_cause::NAVIGATION;
};

// Asks the scroll containers above the target to bring it into view. It
// travels up the `ChildOf` links until a container takes it. Tab navigation
// triggers it on the entity it focuses; so does the accessibility action
// `ScrollIntoView`.
struct ScrollIntoView : EntityEvent {
  static constexpr bool auto_propagate = true;
};

// Hierarchies deeper than this are cut when computing the tab order.
inline constexpr uint32_t MAX_TAB_DEPTH = 4096;

struct TabIndex {
  static constexpr bool tracks_column_changes = true;
  int32_t index = 0;
};

// Focuses its entity when added (cause 2).
struct AutoFocus {
  static void on_add(DeferredWorld w, HookContext ctx);
};

// The modifier keys held (either side) at one key event.
struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  bool operator==(const KeyModifiers&) const = default;
};

// Input routed to the focused entity; bubbles along ChildOf.
template <class E>
struct FocusedInput : EntityEvent {
  static constexpr bool auto_propagate = true;
  E input;
  Entity window = Entity::PLACEHOLDER;
  KeyModifiers modifiers;
};

// The modifiers held at each of `events`, in order, given the keys held
// after all of them (`held_after`, an update's `ButtonInput<KeyCode>`):
// the state before the first is found by undoing the events from the last.
std::vector<KeyModifiers> modifiers_at_each(std::span<const KeyboardInput* const> events,
                                            const ButtonInput<KeyCode>& held_after);

ECS_LABEL_ENUM(InputFocusSystems, Navigate, Dispatch, Announce)

// Resource: the focus moves made in this update, each with the position
// among the update's keyboard messages of the first key it applies to, and
// the focus before the first of them (none: keys go to the window). A Tab
// moves the focus at its own key. A pointer press that moved the focus when
// it arrived, after keys still waiting for the update, moves it at the
// first key after the press: the event loop records those moves, navigation
// merges its own with them, dispatch reads them all.
struct FocusSteps {
  std::optional<Entity> before;
  std::vector<std::pair<size_t, std::optional<Entity>>> moves;

  // Records a move from `from` to `to` that applies from the key at
  // `position` on.
  void moved_at(size_t position, std::optional<Entity> from, std::optional<Entity> to) {
    if (moves.empty()) before = from;
    moves.emplace_back(position, to);
  }
};

// The dispatch target of each of `count` key events: `now` (the focus left
// by navigation) when nothing moved, otherwise the focus in effect just
// after each key, given the moves of `steps`.
std::vector<std::optional<Entity>> focus_at_each(const FocusSteps& steps, std::optional<Entity> now, size_t count);

struct InputFocusPlugin : Plugin {
  void build(App& app) override;
};

// ------------------------------------------------------------ tab navigation

// The tab order of `candidates` (entities with their TabIndex): by index,
// then tree pre-order; negative indices are left out.
std::vector<Entity> tab_order(std::span<const std::pair<Entity, int32_t>> candidates,
                              const std::function<Entity(Entity)>& parent_of,
                              const std::function<const std::vector<Entity>*(Entity)>& children_of);
// Whether `e` is hidden through its own or an ancestor's visibility: the
// nearest `Hidden` or `Visible` up the tree decides, as the propagation
// does, without waiting for it. A closed panel's content is not focusable.
bool hidden_in_tree(Entity e, const std::function<Entity(Entity)>& parent_of,
                    const std::function<std::optional<bool>(Entity)>& shown_by);
struct Visibility;
// The same, read from the world's parent links and visibilities.
bool hidden_in_tree(Entity e, const Query<const ChildOf&>& parents, const Query<const Visibility&>& visibility);
// The next entity from `current` (forward or back), wrapping; none when empty.
std::optional<Entity> tab_step(std::span<const Entity> order, std::optional<Entity> current, bool forward);

// Resource: the subtree Tab and Shift+Tab stay inside; none (or a gone
// entity) leaves the whole world in the cycle.
struct TabScope {
  std::optional<Entity> root;
  friend bool operator==(const TabScope&, const TabScope&) = default;
};

struct TabNavigationPlugin : Plugin {
  void build(App& app) override;
};

// ----------------------------------------------------- directional navigation

struct DirectionalNavigationMap {
  std::map<Entity, std::array<std::optional<Entity>, 8>> edges;
  void add_edge(Entity from, CompassOctant dir, Entity to) { edges[from][static_cast<size_t>(dir)] = to; }
  // Adds `a -> b` in `dir` and `b -> a` in the opposite direction.
  void add_symmetrical_edge(Entity a, CompassOctant dir, Entity b);
  void remove(Entity e);
  std::optional<Entity> get_neighbor(Entity from, CompassOctant dir) const;
};

struct FocusableArea {
  Entity entity;
  Vec2 position;  // centre, logical screen space
};

enum class DirectionalNavigationError : uint8_t { NoFocus, NoNeighborInDirection };

base::Result<Entity, DirectionalNavigationError> navigate(InputFocus& focus, const DirectionalNavigationMap& map,
                                                          std::span<const FocusableArea> areas, CompassOctant dir);

struct DirectionalNavigationPlugin : Plugin {
  void build(App& app) override;
};

}  // namespace ecs::std_plugins
