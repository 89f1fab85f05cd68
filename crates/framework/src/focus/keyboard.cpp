// Keyboard shortcuts and arrow-key navigation.

#include <algorithm>

#include "base/check.hpp"
#include "ecs/app/app.hpp"
#include "vorla_framework/focus/focus.hpp"
#include "vorla_framework/plugin/core/core_plugin.hpp"

namespace vorla_framework::focus {

namespace {

using sp::KeyCode;

// E, its parent, ... up to and including the first entity with a scope.
std::vector<ecs::Entity> focus_chain(ecs::Entity e, const ecs::Query<const ecs::ChildOf&>& parents,
                                     const ecs::Query<const FocusScope&>& scopes) {
  std::vector<ecs::Entity> chain{e};
  ecs::Entity cur = e;
  // An entity with its own scope gives a chain of one. Without a scope above it the chain ends at
  // the topmost parent or the depth limit, so the last entry need not be a scope.
  for (uint32_t hops = 0; hops < sp::MAX_TAB_DEPTH && !scopes.contains(cur); ++hops) {
    auto link = parents.get(cur);
    if (!link) break;
    cur = link->parent;
    chain.push_back(cur);
  }
  return chain;
}

bool held(const sp::ButtonInput<KeyCode>& keys, KeyCode left, KeyCode right) {
  return keys.pressed(left) || keys.pressed(right);
}

// Shift alone doesn't count: Shift+A is ordinary typing.
bool needs_command_modifier(const Shortcut& s) { return s.ctrl || s.alt || s.super_key; }

// The first matching shortcut of `list`: fires it when allowed. True when one
// matched (the search ends there either way).
bool try_list(const std::vector<Shortcut>& list, const sp::ButtonInput<KeyCode>& keys, bool plain_allowed,
              ecs::Commands& commands) {
  for (const Shortcut& s : list) {
    if (!shortcut_modifiers_match(s, keys)) continue;
    // A plain match that isn't allowed is still consumed: while a field is edited, a shortcut on a
    // bare letter neither fires nor lets the search go on to outer lists.
    if (plain_allowed || needs_command_modifier(s)) commands.trigger(ShortcutActivated{{}, s});
    return true;
  }
  return false;
}

// An entity counts as inside itself, and a chain that runs past the depth limit answers false.
bool is_within(ecs::Entity e, ecs::Entity ancestor, const ecs::Query<const ecs::ChildOf&>& parents) {
  ecs::Entity cur = e;
  for (uint32_t hops = 0; hops < sp::MAX_TAB_DEPTH; ++hops) {
    if (cur == ancestor) return true;
    auto link = parents.get(cur);
    if (!link) return false;
    cur = link->parent;
  }
  return false;
}

}  // namespace

// Modifiers must match exactly, with left and right keys equal: a Ctrl+S shortcut fires with
// either Ctrl key but not while Shift is held too. The main key must have gone down in this
// update, so holding it doesn't repeat the shortcut.
bool shortcut_modifiers_match(const Shortcut& s, const sp::ButtonInput<KeyCode>& keys) {
  return keys.just_pressed(s.key) && held(keys, KeyCode::ControlLeft, KeyCode::ControlRight) == s.ctrl &&
         held(keys, KeyCode::ShiftLeft, KeyCode::ShiftRight) == s.shift &&
         held(keys, KeyCode::AltLeft, KeyCode::AltRight) == s.alt &&
         held(keys, KeyCode::SuperLeft, KeyCode::SuperRight) == s.super_key;
}

// The search runs from the focused entity out to its nearest scope, then to the global list, and
// the first match ends it. With nothing focused, only the global list is tried.
void run_shortcuts(ecs::Res<sp::ButtonInput<KeyCode>> keys, ecs::Res<sp::InputFocus> focus,
                   ecs::Query<const ecs::ChildOf&> parents, ecs::Query<const FocusScope&> scopes,
                   ecs::Query<const KeyClaim&> claims, ecs::Query<const Shortcuts&> shortcuts,
                   ecs::Query<const sp::EditableText&> editable, ecs::Res<GlobalShortcuts> global,
                   ecs::Commands commands) {
  const sp::ButtonInput<KeyCode>& k = *keys;
  if (k.get_just_pressed().empty()) return;
  const std::optional<ecs::Entity> focused = focus->focus;
  // Typing into a field never fires a shortcut without Ctrl, Alt or Super.
  bool plain_allowed = true;
  if (focused) {
    // Text in a mode other than Editable takes no typing, so plain shortcuts stay available there.
    if (auto text = editable.get(*focused)) plain_allowed = text->mode != sp::TextEditMode::Editable;
  }
  if (focused) {
    for (ecs::Entity e : focus_chain(*focused, parents, scopes)) {
      // The claim is tested before the same entity's shortcuts, so it blocks those, the outer ones
      // and the global list, but not lists nearer the focus. It looks at the bare key: a claim on
      // S also stops Ctrl+S.
      if (auto claim = claims.get(e)) {
        if (std::any_of(claim->keys.begin(), claim->keys.end(), [&](KeyCode c) { return k.just_pressed(c); })) return;
      }
      if (auto list = shortcuts.get(e); list && try_list(list->list, k, plain_allowed, commands)) return;
    }
  }
  try_list(global->list, k, plain_allowed, commands);
}

void directional_nav_keys(ecs::Res<sp::ButtonInput<KeyCode>> keys, ecs::Query<const ecs::ChildOf&> parents,
                          ecs::Query<const FocusScope&> scopes, ecs::Query<const KeyClaim&> claims,
                          ecs::Query<ecs::Entity, ecs::With<sp::EditableText>> editable,
                          ecs::Query<const direction::ResolvedDirection&> directions,
                          ecs::Query<const KeyGrab&> grabs, ecs::ResMut<sp::InputFocusVisible> visible,
                          ecs::ResMut<sp::InputFocus> focus, ecs::Res<sp::DirectionalNavigationMap> map,
                          FocusableAreaQuery areas, SceneFocusableQuery scene_areas,
                          ecs::Query<const sp::Visibility&> visibility) {
  const sp::ButtonInput<KeyCode>& k = *keys;
  if (k.get_just_pressed().empty()) return;
  const std::optional<ecs::Entity> focused = focus.get().focus;
  if (!focused || editable.contains(*focused)) return;  // arrows move the caret there
  KeyCode arrow{};
  bool any = false;
  // One arrow is handled per run. If several went down together, the order of this list decides:
  // up, down, left, right.
  for (KeyCode c : {KeyCode::ArrowUp, KeyCode::ArrowDown, KeyCode::ArrowLeft, KeyCode::ArrowRight}) {
    if (k.just_pressed(c)) {
      arrow = c;
      any = true;
      break;
    }
  }
  if (!any) return;
  // A grab blocks the arrow wherever its entity is, whereas a claim below counts only between the
  // focused entity and its nearest scope.
  for (const KeyGrab& grab : grabs) {
    if (std::find(grab.keys.begin(), grab.keys.end(), arrow) != grab.keys.end()) return;
  }
  const std::vector<ecs::Entity> chain = focus_chain(*focused, parents, scopes);
  for (ecs::Entity e : chain) {
    if (auto claim = claims.get(e); claim && std::find(claim->keys.begin(), claim->keys.end(), arrow) != claim->keys.end()) {
      return;
    }
  }
  auto dir = directions.get(*focused);
  // Without a resolved direction the layout counts as left to right. In a right-to-left one the
  // right arrow asks for West and the left arrow for East; up and down are unaffected.
  const bool rtl = dir && dir->value == direction::LayoutDirection::RightToLeft;
  sp::CompassOctant compass = sp::CompassOctant::North;
  if (arrow == KeyCode::ArrowDown) compass = sp::CompassOctant::South;
  if (arrow == KeyCode::ArrowRight) compass = rtl ? sp::CompassOctant::West : sp::CompassOctant::East;
  if (arrow == KeyCode::ArrowLeft) compass = rtl ? sp::CompassOctant::East : sp::CompassOctant::West;
  std::optional<ecs::Entity> trap;
  // `chain.back()` is the nearest scope if there is one, so that scope alone decides about
  // trapping; a trap further out isn't consulted.
  if (auto scope = scopes.get(chain.back()); scope && scope->trap) trap = chain.back();

  std::vector<sp::FocusableArea> list;
  areas.for_each([&](ecs::Entity e, const sp::TabIndex& tab, const sp::UiGlobalTransform& at, const sp::ComputedNode& n) {
    if (tab.index < 0 || sp::hidden_in_tree(e, parents, visibility)) return;
    // Scaled by the inverse factor into logical units: a node at x 300 with an inverse factor of
    // 0.5 is listed at 150.
    list.push_back({e, at.translation * n.inverse_scale_factor});
  });
  scene_areas.for_each([&](ecs::Entity e, const sp::TabIndex& tab, const sp::GlobalTransform& at,
                           ecs::Maybe<const sp::InheritedVisibility&> seen) {
    // An entity without InheritedVisibility counts as visible.
    if (tab.index < 0 || (seen && !seen->visible)) return;
    const sp::Vec3 p = at.translation();
    // The y axis is flipped because scene y grows upwards and UI y downwards; without this, North
    // and South would be swapped for scene entities.
    list.push_back({e, sp::Vec2{p.x, -p.y}});
  });
  // Navigated on a copy, so a failure leaves the focus untouched.
  sp::InputFocus moved = focus.get();
  auto next = sp::navigate(moved, *map, list, compass);
  if (!next) return;
  // Tested before the copy is written back, so focus doesn't leave the trap even for a moment. The
  // focused entity is set again instead.
  if (trap && !is_within(*next, *trap, parents)) {
    focus->set(*focused, sp::focus_cause::NAVIGATION);  // kept inside the trapping scope
    return;
  }
  *focus = moved;
  // The arrow moved the focus by keyboard, so the ring is turned on if it was hidden.
  if (!visible.get().visible) visible->visible = true;
}

void FocusPlugin::build(ecs::App& app) {
  app.init_resource<GlobalShortcuts>();
  app.add_observer<&set_focus_highlight_from_cause>();
  // Running after the projection lets suppression catch tab indexes and parent links that it added
  // in the same update.
  app.add_systems(ecs::PostUpdate,
                  ecs::system<&enforce_focus_suppression>().after(plugin::core::VorlaUiProjection::Systems));
  // Chained so that shortcuts see the focus as it was before an arrow key moves it.
  app.add_systems(ecs::Update, ecs::chain(ecs::system<&run_shortcuts>(), ecs::system<&directional_nav_keys>())
                                   .after(KeyboardNavigation::Systems));
}

// The systems above read key input, the input focus and the navigation map. The checks stop at the
// first missing plugin, so one message names one plugin.
void FocusPlugin::finish(ecs::App& app) {
  if (!app.is_plugin_added<sp::InputPlugin>()) {
    base::fatal(
        "FocusPlugin requires the engine's input plugin: use the default plugin group or add "
        "ecs::std_plugins::InputPlugin explicitly");
  }
  if (!app.is_plugin_added<sp::InputFocusPlugin>()) {
    base::fatal(
        "FocusPlugin requires the engine's input-focus plugin: use the default plugin group or add "
        "ecs::std_plugins::InputFocusPlugin explicitly");
  }
  if (!app.is_plugin_added<sp::DirectionalNavigationPlugin>()) {
    base::fatal("FocusPlugin requires ecs::std_plugins::DirectionalNavigationPlugin");
  }
}

}  // namespace vorla_framework::focus
