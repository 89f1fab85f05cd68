// Focus scopes, programmatic focus, suppression and the focus-ring rule.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/check.hpp"
#include "ecs/system_state.hpp"
#include "vorla_framework/focus/focus.hpp"

namespace vorla_framework::focus {

namespace {

// Hierarchies deeper than this are cut (as the engine's tab order does).
constexpr uint32_t MAX_DEPTH = sp::MAX_TAB_DEPTH;

// An entity counts as within itself. The climb stops after MAX_DEPTH hops, so a deeper or cyclic
// chain answers false, as does a link whose parent is gone.
bool is_within(const ecs::World& world, ecs::Entity e, ecs::Entity ancestor) {
  if (e == ancestor) return true;
  ecs::Entity cur = e;
  for (uint32_t hops = 0; hops < MAX_DEPTH; ++hops) {
    const ecs::ChildOf* link = world.get<ecs::ChildOf>(cur);
    if (!link || !world.contains(link->parent)) return false;
    if (link->parent == ancestor) return true;
    cur = link->parent;
  }
  return false;
}

// Visits `root` and its descendants depth first; `enter(e)` decides
// whether the walk goes below `e`.
template <class Visit, class Enter>
void walk(ecs::World& world, ecs::Entity root, Visit&& visit, Enter&& enter) {
  // An explicit stack instead of recursion, so a deep tree can't exhaust the call stack. Children
  // are pushed in reverse: for children A, B, C the pops give A with its subtree, then B, then C.
  std::vector<ecs::Entity> stack{root};
  while (!stack.empty()) {
    const ecs::Entity e = stack.back();
    stack.pop_back();
    if (!world.contains(e)) continue;
    visit(e);
    if (!enter(e)) continue;
    // Looked up after `visit`, which may add or remove components on `e` and so could leave an
    // earlier pointer stale.
    if (const ecs::Children* kids = world.get<ecs::Children>(e)) {
      const std::vector<ecs::Entity>& list = kids->collection();
      for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(*it);
    }
  }
}

void suppress(ecs::World& world, ecs::Entity e) {
  const sp::TabIndex* tab = world.get<sp::TabIndex>(e);
  if (!tab || world.get<SuppressedTabIndex>(e)) return;
  // Copied first: `tab` points into the component that the next line removes.
  const int32_t index = tab->index;
  world.remove<sp::TabIndex>(e);
  world.insert(e, SuppressedTabIndex{index});
}

// Remembers what `enforce_focus_suppression` has seen.
using SuppressionTriggers = ecs::SystemState<ecs::Query<
    ecs::Entity, ecs::Or<ecs::Added<sp::TabIndex>, ecs::Added<FocusSuppressed>, ecs::Changed<ecs::ChildOf>>>>;
struct SuppressionWatch {
  std::unique_ptr<SuppressionTriggers> triggers;
};

}  // namespace

// Does nothing when `entity` already has the focus, so a repeated call marks no change on the
// resource. Existence is not checked here; the two commands below do that before they call.
void focus_entity(ecs::World& world, ecs::Entity entity) {
  const sp::InputFocus& focus = world.resource<sp::InputFocus>();  // missing: the engine's fatal stop
  if (focus.focus == entity) return;
  world.resource_mut<sp::InputFocus>()->set(entity, sp::focus_cause::NAVIGATION);
}

void RequestProgrammaticFocus::apply(ecs::World& world) const {
  // A suppressed entity has lost its TabIndex, so it is refused here too.
  if (!world.contains(target) || !world.get<sp::TabIndex>(target)) return;
  // Must come before the marker is inserted: with no focus change to consume it, ProgrammaticFocus
  // would stay on the target and hide the ring at a later keyboard move.
  if (world.resource<sp::InputFocus>().focus == target) return;
  world.insert(target, ProgrammaticFocus{});
  focus_entity(world, target);
}

void RestoreCommandFocus::apply(ecs::World& world) const {
  if (!world.contains(scope)) return;
  const FocusScope* s = world.get<FocusScope>(scope);
  const sp::InputFocus* focus = world.get_resource<sp::InputFocus>();
  if (!s || !focus || !focus->focus) return;
  if (!is_within(world, *focus->focus, scope)) return;  // focus already moved elsewhere
  const std::optional<ecs::Entity> back = s->restore_focus;
  // No ProgrammaticFocus marker is added here, so the restored entity gains focus as by
  // navigation. When it no longer exists the focus is cleared rather than left inside the scope.
  if (back && world.contains(*back)) {
    focus_entity(world, *back);
  } else {
    world.resource_mut<sp::InputFocus>()->clear();
  }
}

namespace {

// Stops come in tree order, root included, whatever their index values; a negative index takes an
// entity out.
std::vector<ecs::Entity> tab_stops_under(ecs::World& world, ecs::Entity root) {
  std::vector<ecs::Entity> stops;
  walk(
      world, root,
      [&](ecs::Entity e) {
        const sp::TabIndex* tab = world.get<sp::TabIndex>(e);
        if (tab && tab->index >= 0) stops.push_back(e);
      },
      [](ecs::Entity) { return true; });
  return stops;
}

}  // namespace

void CarryFocus::apply(ecs::World& world) const {
  const sp::InputFocus* focus = world.get_resource<sp::InputFocus>();
  if (!focus || !focus->focus || !world.contains(from) || !world.contains(to)) return;
  if (!is_within(world, *focus->focus, from)) return;
  const std::vector<ecs::Entity> old_stops = tab_stops_under(world, from);
  const auto at = std::find(old_stops.begin(), old_stops.end(), *focus->focus);
  if (at == old_stops.end()) return;
  const std::vector<ecs::Entity> new_stops = tab_stops_under(world, to);
  // Focus is carried by position, not identity: the third stop under `from` (place 2) maps to the
  // third stop under `to`. If `to` has just two stops, the focus stays where it is.
  const auto place = static_cast<std::size_t>(at - old_stops.begin());
  if (place >= new_stops.size()) return;
  const ecs::Entity target = new_stops[place];
  const std::uint8_t cause = focus->cause;
  const sp::InputFocusVisible* visible = world.get_resource<sp::InputFocusVisible>();
  // Focus moved by navigation shows the ring when it is gained; one whose
  // ring was hidden (a programmatic move) keeps it hidden.
  if (cause == sp::focus_cause::NAVIGATION && visible && !visible->visible) world.insert(target, ProgrammaticFocus{});
  world.resource_mut<sp::InputFocus>()->set(target, cause);
}

// Suppressing moves each tab index below `root` into SuppressedTabIndex, and lifting moves it back
// with its old value. If `root` still lies under another suppressed entity, the restored index
// counts as added and enforce_focus_suppression takes it away again.
void set_subtree_focusable(ecs::World& world, ecs::Entity root, bool focusable) {
  if (!world.contains(root)) return;
  if (!focusable) {
    // The marker stays on the root so that enforce_focus_suppression can also reach entities that
    // join the subtree later.
    world.insert(root, FocusSuppressed{});
    walk(world, root, [&](ecs::Entity e) { suppress(world, e); }, [](ecs::Entity) { return true; });
    return;
  }
  world.remove<FocusSuppressed>(root);
  walk(
      world, root,
      [&](ecs::Entity e) {
        const SuppressedTabIndex* saved = world.get<SuppressedTabIndex>(e);
        if (!saved) return;
        const int32_t index = saved->index;
        world.remove<SuppressedTabIndex>(e);
        world.insert(e, sp::TabIndex{index});
      },
      // Nested suppressed subtrees stay suppressed.
      [&](ecs::Entity e) { return e == root || !world.get<FocusSuppressed>(e); });
}

void enforce_focus_suppression(ecs::World& world) {
  if (!world.contains_resource<SuppressionWatch>()) {
    world.insert_resource(SuppressionWatch{std::make_unique<SuppressionTriggers>(world)});
  }
  SuppressionTriggers& triggers = *world.resource_mut<SuppressionWatch>().bypass_change_detection().triggers;
  {
    auto params = triggers.get(world);
    if (std::get<0>(params).is_empty()) return;
  }

  // Roots are gathered before the walks because `suppress` adds and removes components, which must
  // not happen while a query iterates.
  std::vector<ecs::Entity> roots;
  {
    // A fresh state with no change filter: it yields the suppressed roots whether or not they
    // changed, since a new child may have arrived under an old root.
    ecs::SystemState<ecs::Query<ecs::Entity, ecs::With<FocusSuppressed>>> state(world);
    auto params = state.get(world);
    for (ecs::Entity e : std::get<0>(params)) roots.push_back(e);
  }
  for (ecs::Entity root : roots) {
    walk(world, root, [&](ecs::Entity e) { suppress(world, e); }, [](ecs::Entity) { return true; });
  }
  // Our own moves (tab index removed, saved index added) are not news.
  (void)triggers.get(world);
}

void set_focus_highlight_from_cause(ecs::On<sp::FocusGained> ev, ecs::Query<ecs::Has<ProgrammaticFocus>> programmatic,
                                    ecs::ResMut<sp::InputFocusVisible> visible, ecs::Commands commands) {
  const ecs::Entity e = ev->entity;
  auto has = programmatic.get(e);
  const bool by_program = has && *has;
  const bool show = ev->cause == sp::focus_cause::NAVIGATION && !by_program;
  // Written on a difference only, so change detection stays quiet for an equal value.
  if (visible.get().visible != show) visible->visible = show;
  // The marker serves one focus gain; left in place, it would hide the ring on the next one.
  if (by_program) commands.entity(e).remove<ProgrammaticFocus>();
}

}  // namespace vorla_framework::focus
