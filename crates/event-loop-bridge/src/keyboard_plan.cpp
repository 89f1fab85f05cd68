// The keyboard wake plan: how many systems, run conditions and focused
// observers of the schedules every update runs react to keyboard input.
// Rebuilt only when a schedule was rebuilt or changed, or the focused
// observer answer flipped.

#include <algorithm>

#include "base/log.hpp"
#include "ecs/observer.hpp"
#include "ecs/std_plugins/focus.hpp"
#include "event_loop_bridge/state.hpp"

namespace event_loop_bridge::state {

namespace {
QUON_LOG_TARGET("event_loop_bridge::state")

namespace sp = ecs::std_plugins;

using Signature = std::vector<std::pair<ecs::ScheduleLabel, uint64_t>>;

// Main order then fixed order, each label once (first occurrence wins).
std::vector<ecs::ScheduleLabel> active_labels(const ecs::MainScheduleOrder& main,
                                              const ecs::FixedMainScheduleOrder& fixed) {
  std::vector<ecs::ScheduleLabel> out;
  for (const auto* list : {&main.labels, &fixed.labels}) {
    for (ecs::ScheduleLabel l : *list) {
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    }
  }
  return out;
}

std::optional<Signature> current_signature(ecs::World& w) {
  const auto* main = w.get_resource<ecs::MainScheduleOrder>();
  const auto* fixed = w.get_resource<ecs::FixedMainScheduleOrder>();
  auto* schedules = w.get_resource<ecs::Schedules>();
  if (!main || !fixed || !schedules) return std::nullopt;
  Signature sig;
  for (ecs::ScheduleLabel l : active_labels(*main, *fixed)) {
    const ecs::Schedule* s = schedules->get(l);
    if (!s) continue;
    if (s->changed()) return std::nullopt;
    sig.emplace_back(l, s->build_generation());
  }
  return sig;
}

bool same_signature(const Signature& a, const Signature& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].first == b[i].first) || a[i].second != b[i].second) return false;
  }
  return true;
}

std::optional<KeyboardDependencies> keyboard_dependencies(const ecs::World& w) {
  const ecs::TypeId types[] = {
      ecs::TypeId::of<ecs::Messages<sp::KeyboardInput>>(), ecs::TypeId::of<sp::ButtonInput<sp::KeyCode>>(),
      ecs::TypeId::of<sp::ButtonInput<sp::Key>>(), ecs::TypeId::of<ecs::Messages<RawBridgeWindowEvent>>(),
      ecs::TypeId::of<ecs::Messages<sp::WindowEvent>>()};
  KeyboardDependencies deps;
  for (ecs::TypeId t : types) {
    const ecs::ComponentId c = w.component_id(t);
    if (c == ecs::INVALID_COMPONENT) return std::nullopt;
    deps.resources.emplace_back(c, t);
  }
  return deps;
}

bool archetype_has(const ecs::Archetype& a, ecs::ComponentId c) {
  return std::binary_search(a.components.begin(), a.components.end(), c);
}

bool filter_matches(const ecs::AccessFilter& f, const ecs::Archetype& a) {
  const bool has_all = !f.with.any_of([&](ecs::ComponentId c) { return !archetype_has(a, c); });
  const bool has_none = !f.without.any_of([&](ecs::ComponentId c) { return archetype_has(a, c); });
  return has_all && has_none;
}

// How the debug lines name a system and a run condition.
struct Wording {
  const char* kind;
  const char* found;
};
constexpr Wording SYSTEM_WORDS{"system", "found keyboard input consumer"};
constexpr Wording CONDITION_WORDS{"condition", "found keyboard input condition consumer"};

void store_incomplete_plan(BridgeLoopState& s) {
  s.keyboard_plan_signature.clear();
  s.keyboard_plan_focused_observer = false;
  s.keyboard_plan_consumers = 0;
  s.keyboard_plan_conservative = true;
  s.keyboard_plan_valid = false;
}

}  // namespace

KeyboardAccess classify_keyboard_access(const ecs::FilteredAccessSet& set, const KeyboardDependencies& deps,
                                        ecs::ComponentId marker, const std::vector<ecs::TypeId>& ignored) {
  for (const ecs::FilteredAccess& a : set.accesses) {
    const bool all_exclude = std::all_of(a.filters.begin(), a.filters.end(),
                                         [&](const ecs::AccessFilter& f) { return f.without.contains(marker); });
    if (all_exclude && !a.requires_component(marker)) continue;  // reaches no resource
    if (a.read_all || a.write_all) return KeyboardAccess::Unbounded;
    for (const auto& [c, t] : deps.resources) {
      if (!(a.read.contains(c) || a.write.contains(c) || a.archetypal.contains(c))) continue;
      if (std::find(ignored.begin(), ignored.end(), t) != ignored.end()) continue;
      return KeyboardAccess::Consumer;
    }
  }
  return KeyboardAccess::None;
}

bool focused_keyboard_observer_dependency(ecs::World& w) {
  const ecs::ComponentId marker = w.component_id(ecs::TypeId::of<ecs::IsResource>());
  // The focus target: input focus, else the first primary window.
  std::optional<ecs::Entity> target;
  if (const auto* focus = w.get_resource<sp::InputFocus>(); focus && focus->focus) target = focus->focus;
  if (!target) {
    ecs::SystemState<ecs::Query<ecs::Entity, ecs::With<sp::PrimaryWindow>>> q(w);
    auto [primary] = q.get(w);
    for (ecs::Entity e : primary) {
      target = e;
      break;
    }
  }
  const ecs::TypeId event = ecs::TypeId::of<sp::FocusedInput<sp::KeyboardInput>>();
  for (ecs::Entity o : w.observers().all()) {
    ecs::Mut<ecs::ObserverState> m = w.get_mut<ecs::ObserverState>(o);
    if (!m) continue;
    ecs::ObserverState* state = &m.bypass_change_detection();
    if (state->event != event || !state->system) continue;
    // An observer that never ran has no access yet; it gets it here as it
    // would on its first run.
    if (!state->system->is_initialized()) state->system->initialize(w);
    const auto& accesses = state->system->meta().access.accesses;
    if (accesses.empty()) return true;
    std::optional<bool> decision;
    bool unrestricted = false;
    for (const ecs::FilteredAccess& a : accesses) {
      const bool names_only_marker = std::all_of(a.filters.begin(), a.filters.end(), [&](const ecs::AccessFilter& f) {
        bool other = f.with.any_of([&](ecs::ComponentId c) { return c != marker; }) ||
                     f.without.any_of([&](ecs::ComponentId c) { return c != marker; });
        return !other;
      });
      if ((marker != ecs::INVALID_COMPONENT && a.requires_component(marker)) || names_only_marker) {
        unrestricted = true;
        continue;
      }
      if (decision) continue;
      bool matches = false;
      if (target && w.contains(*target)) {
        const ecs::Archetype& arch = w.archetype(w.location(*target)->archetype);
        matches = std::any_of(a.filters.begin(), a.filters.end(),
                              [&](const ecs::AccessFilter& f) { return filter_matches(f, arch); });
      }
      decision = matches;
    }
    if (decision ? *decision : unrestricted) return true;
  }
  return false;
}

void refresh_keyboard_wake_plan(BridgeLoopState& s) {
  ecs::World& w = s.world();
  {
    const std::optional<Signature> sig = current_signature(w);
    const bool dep = focused_keyboard_observer_dependency(w);
    if (s.keyboard_plan_valid && sig && dep == s.keyboard_plan_focused_observer &&
        same_signature(*sig, s.keyboard_plan_signature)) {
      return;
    }
  }
  const auto* main = w.get_resource<ecs::MainScheduleOrder>();
  const auto* fixed = w.get_resource<ecs::FixedMainScheduleOrder>();
  auto* schedules = w.get_resource<ecs::Schedules>();
  const std::optional<KeyboardDependencies> deps = keyboard_dependencies(w);
  if (!main || !fixed || !schedules || !deps) {
    store_incomplete_plan(s);
  } else {
    const std::vector<ecs::ScheduleLabel> labels = active_labels(*main, *fixed);
    uint64_t consumers = 0;
    const bool dep = focused_keyboard_observer_dependency(w);
    if (dep) {
      log().debug("found focused keyboard input observer dependency");
      consumers = 1;
    }
    const ecs::ComponentId marker = w.component_id(ecs::TypeId::of<ecs::IsResource>());
    const ecs::TypeId deferred_type = ecs::TypeId::of_value<&ecs::apply_deferred>();
    const ecs::TypeId keyboard_input_type = ecs::TypeId::of_value<&sp::keyboard_input_system>();
    bool conservative = false;
    Signature sig;
    for (ecs::ScheduleLabel label : labels) {
      ecs::Schedule* sched = schedules->get(label);
      if (!sched) continue;
      sig.emplace_back(label, sched->build_generation());
      if (sched->changed()) {
        log().debug("keyboard wake plan is conservative because an active schedule changed label={}", label.name);
        conservative = true;
        break;
      }
      if (!sched->initialized()) {
        if (sched->graph_system_count() > 0) {
          log().debug("keyboard wake plan is conservative because an active schedule is uninitialized label={}",
                      label.name);
          conservative = true;
        }
        continue;
      }
      // One system or run condition: exclusive and unbounded access make the
      // plan conservative; a dependency read makes a consumer.
      auto examine = [&](const ecs::System& sys, const std::vector<ecs::TypeId>& ignored, const Wording& words) {
        if (sys.is_exclusive()) {
          log().debug("keyboard wake plan is conservative because a {} has exclusive access label={} {}={}",
                      words.kind, label.name, words.kind, sys.name());
          conservative = true;
          return;
        }
        switch (classify_keyboard_access(sys.meta().access, *deps, marker, ignored)) {
          case KeyboardAccess::Unbounded:
            log().debug("keyboard wake plan is conservative because {} access is unbounded label={} {}={}",
                        words.kind, label.name, words.kind, sys.name());
            conservative = true;
            break;
          case KeyboardAccess::Consumer:
            consumers += 1;
            log().debug("{} label={} {}={}", words.found, label.name, words.kind, sys.name());
            break;
          case KeyboardAccess::None:
            break;
        }
      };
      for (const ecs::ScheduleEntry& entry : sched->executable()) {
        const ecs::System& sys = *entry.system;
        if (entry.fields.wake_excluded != 0 || entry.is_apply_deferred || sys.type_id() == deferred_type ||
            sys.type_id() == keyboard_input_type) {
          continue;
        }
        examine(sys, entry.fields.wake_ignored_inputs, SYSTEM_WORDS);
      }
      auto check_condition = [&](const ecs::System& cond) { examine(cond, {}, CONDITION_WORDS); };
      for (const ecs::ScheduleEntry& entry : sched->executable()) {
        for (size_t ci : entry.conditions) check_condition(sched->condition(ci));
      }
      for (size_t set = 0; set < sched->set_count(); ++set) {
        for (const auto& cond : sched->set_conditions(set)) check_condition(*cond);
      }
    }
    s.keyboard_plan_signature = std::move(sig);
    s.keyboard_plan_focused_observer = dep;
    s.keyboard_plan_consumers = consumers;
    s.keyboard_plan_conservative = conservative;
    s.keyboard_plan_valid = true;
  }
  log().debug("rebuilt keyboard input wake dependency plan consumers={} conservative={}", s.keyboard_plan_consumers,
              s.keyboard_plan_conservative);
  if (auto* d = w.get_resource<KeyboardWakeDiagnostics>()) {
    d->plan_rebuilds = saturating_add(d->plan_rebuilds, 1);
    d->plan_consumers = s.keyboard_plan_consumers;
    d->plan_conservative = s.keyboard_plan_conservative;
  }
}

}  // namespace event_loop_bridge::state
