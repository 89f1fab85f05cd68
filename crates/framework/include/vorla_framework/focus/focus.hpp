#pragma once
// Focus on top of the engine's input focus: focus scopes, programmatic
// focus that keeps the ring hidden, subtrees taken out of the tab order,
// the rule for showing the focus ring, keyboard shortcuts and arrow-key
// navigation.
//
// Focus ring: focus moved by keyboard navigation or program code (cause 0)
// shows it, unless the move was a programmatic request; a pointer press
// (1) or automatic focus (2) hides it; a successful arrow-key move shows it.
//
// Focus chain of E: E, its parent, ... up to and including the first entity
// with `FocusScope` (or the topmost ancestor). Shortcuts and key claims are
// looked up along it.
//
// `FocusPlugin`: the focus-gained observer, `enforce_focus_suppression`
// (exclusive, PostUpdate after `VorlaUiProjection`), and `run_shortcuts`
// then `directional_nav_keys` (Update, after `KeyboardNavigation`). Finish:
// needs the engine's input, input-focus and directional-navigation plugins.
// Main thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/fwd.hpp"
#include "ecs/params.hpp"
#include "ecs/plugin.hpp"
#include "ecs/relationship.hpp"
#include "ecs/std_plugins/editable_text.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "ecs/std_plugins/input.hpp"
#include "ecs/std_plugins/transform.hpp"
#include "ecs/std_plugins/ui.hpp"
#include "ecs/std_plugins/visibility.hpp"
#include "vorla_framework/direction/direction.hpp"

namespace vorla_framework::focus {

namespace sp = ecs::std_plugins;

// A subtree that remembers where focus returns and may keep arrow-key
// navigation inside itself.
struct FocusScope {
  std::optional<ecs::Entity> restore_focus;
  bool trap = false;
};

// On an entity being focused by program code; removed when its focus-gained
// event is handled.
struct ProgrammaticFocus {};

// Root of a subtree taken out of the tab order.
struct FocusSuppressed {
  static constexpr bool tracks_column_changes = true;
};

// The tab index an entity had before suppression took it away.
struct SuppressedTabIndex {
  int32_t index = 0;
};

// The keyboard systems run after this set; nothing of the framework is in it.
ECS_LABEL_ENUM(KeyboardNavigation, Systems)

// Focuses `entity` with cause 0 unless it already has focus. The input
// focus must exist (a missing one stops the program).
void focus_entity(ecs::World& world, ecs::Entity entity);

// Command: focus a tab-indexed entity without showing the focus ring.
// Nothing happens for a gone entity, one without a tab index, or one that
// already has focus.
// Queue with `commands.queue(RequestProgrammaticFocus{e})`.
struct RequestProgrammaticFocus {
  ecs::Entity target;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// Command: when focus lies in the scope (the scope itself or below it),
// give it back to the scope's `restore_focus`, or clear it when that is
// absent or gone. Focus already elsewhere stays where it is; a gone scope,
// one without `FocusScope` or a missing input focus does nothing.
// Queue with `commands.queue(RestoreCommandFocus{scope})`.
struct RestoreCommandFocus {
  ecs::Entity scope;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// Command: a subtree built to replace another keeps the keyboard focus.
// When focus lies in `from` (itself or below it), it moves to the entity at
// the same place among `to`'s tab-indexed entities (depth first, in child
// order), with the same cause; a focus whose ring was hidden stays hidden.
// Focus elsewhere, a gone `from` or `to`, or a `to` with fewer tab stops
// change nothing. Queue it after `to` is built and before `from` goes.
struct CarryFocus {
  ecs::Entity from;
  ecs::Entity to;
  void apply(ecs::World& world) const;
  void operator()(ecs::World& world) const { apply(world); }
};

// Takes the subtree under `root` out of the tab order (saving each tab
// index in `SuppressedTabIndex`) or puts it back; putting back stops at
// nested `FocusSuppressed` subtrees, which stay out.
void set_subtree_focusable(ecs::World& world, ecs::Entity root, bool focusable);

// Exclusive: keeps entities that appear in, or move into, a suppressed
// subtree out of the tab order. Never gives indices back.
void enforce_focus_suppression(ecs::World& world);

// Observer of the engine's focus-gained event: the focus-ring rule.
void set_focus_highlight_from_cause(ecs::On<sp::FocusGained> ev, ecs::Query<ecs::Has<ProgrammaticFocus>> programmatic,
                                    ecs::ResMut<sp::InputFocusVisible> visible, ecs::Commands commands);

// ---------------------------------------------------------------- shortcuts

struct Shortcut {
  sp::KeyCode key = sp::KeyCode::KeyA;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super_key = false;
  uint64_t action = 0;  // carried into the event unchanged
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Active while the entity is in the focused entity's focus chain.
struct Shortcuts {
  std::vector<Shortcut> list;
};

// Resource: application-wide shortcuts.
struct GlobalShortcuts {
  std::vector<Shortcut> list;
};

// Keys the entity handles itself: no shortcut and no arrow navigation while
// it is in the focus chain.
struct KeyClaim {
  std::vector<sp::KeyCode> keys;
};

// Keys an entity takes wherever focus is, for as long as it holds the
// component (an open menu holds one for the arrows): while any entity grabs
// an arrow, that arrow moves no focus. Shortcuts are not affected.
struct KeyGrab {
  std::vector<sp::KeyCode> keys;
};

struct ShortcutActivated : ecs::Event {
  Shortcut shortcut;
};

// The key went down in this update and Ctrl, Shift, Alt and Super are each
// held exactly as the shortcut says.
bool shortcut_modifiers_match(const Shortcut& shortcut, const sp::ButtonInput<sp::KeyCode>& keys);

void run_shortcuts(ecs::Res<sp::ButtonInput<sp::KeyCode>> keys, ecs::Res<sp::InputFocus> focus,
                   ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const FocusScope&> scopes,
                   ecs::Query<const KeyClaim&> claims, ecs::Query<const Shortcuts&> shortcuts,
                   ecs::Query<const sp::EditableText&> editable, ecs::Res<GlobalShortcuts> global,
                   ecs::Commands commands);

// Focusable areas for the navigator: tab-indexed UI nodes at their laid-out
// centres (logical pixels); those under a hidden node are left out.
using FocusableAreaQuery =
    ecs::Query<ecs::Entity, const sp::TabIndex&, const sp::UiGlobalTransform&, const sp::ComputedNode&>;
// Tab-indexed scene-world nodes: their world position seen face on (x to
// the right, y down), which keeps every direction and distance order of
// nodes on one surface facing the camera. Hidden nodes are left out.
using SceneFocusableQuery = ecs::Query<ecs::Entity, const sp::TabIndex&, const sp::GlobalTransform&,
                                       ecs::Opt<const sp::InheritedVisibility&>, ecs::Without<sp::UiGlobalTransform>>;

void directional_nav_keys(ecs::Res<sp::ButtonInput<sp::KeyCode>> keys, ecs::Query<const ecs::ChildOf&> parents,
                          ecs::Query<const FocusScope&> scopes, ecs::Query<const KeyClaim&> claims,
                          ecs::Query<ecs::Entity, ecs::With<sp::EditableText>> editable,
                          ecs::Query<const direction::ResolvedDirection&> directions,
                          ecs::Query<const KeyGrab&> grabs, ecs::ResMut<sp::InputFocusVisible> visible,
                          ecs::ResMut<sp::InputFocus> focus, ecs::Res<sp::DirectionalNavigationMap> map,
                          FocusableAreaQuery areas, SceneFocusableQuery scene_areas,
                          ecs::Query<const sp::Visibility&> visibility);

class FocusPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
};

}  // namespace vorla_framework::focus
