#include "ecs/schedule.hpp"

#include <algorithm>
#include <atomic>
#include <queue>

#include <fmt/format.h>

#include "ecs/observer.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/params.hpp"
#include "ecs/system_frame_trace.hpp"
#include "internal/condition_run.hpp"
#include "internal/schedule_run_trace.hpp"
#include "internal/system_run.hpp"

namespace ecs {

Configs::Configs() = default;
Configs::Configs(Configs&&) noexcept = default;
// Member by member so that assigning a config to itself keeps it (a
// defaulted move empties its vectors); a new field must be added here.
Configs& Configs::operator=(Configs&& o) noexcept {
  if (this == &o) return *this;
  system_ = std::move(o.system_);
  set_ = std::move(o.set_);
  children_ = std::move(o.children_);
  chained_ = o.chained_;
  sets_ = std::move(o.sets_);
  before_ = std::move(o.before_);
  after_ = std::move(o.after_);
  conditions_ = std::move(o.conditions_);
  fields_ = std::move(o.fields_);
  set_skip_ = o.set_skip_;
  set_wake_excluded_ = o.set_wake_excluded_;
  return *this;
}
Configs::~Configs() = default;
Configs::Configs(SetLabel set) : set_(std::move(set)) {}

Configs Configs::leaf(std::unique_ptr<System> s) {
  Configs c;
  c.system_ = std::move(s);
  return c;
}

Configs Configs::group(std::vector<Configs> children, bool chained) {
  Configs c;
  c.children_ = std::move(children);
  c.chained_ = chained;
  return c;
}

namespace detail {
std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

std::string enum_label(std::string_view type, std::string_view list, size_t index) {
  return std::string(type) + "::" + split_names(list)[index];
}
}  // namespace detail

void apply_deferred(World& w) { w.flush(); }

Schedule::Schedule(ScheduleLabel label)
    : label_(label), executor_(std::make_unique<SingleThreadedExecutor>()) {}
Schedule::~Schedule() = default;
Schedule::Schedule(Schedule&&) noexcept = default;

void Schedule::set_executor(std::unique_ptr<Executor> e) {
  executor_ = std::move(e);
  executor_->initialized = false;
}

size_t Schedule::set_index(const SetLabel& l) {
  if (auto it = set_ids_.find(l); it != set_ids_.end()) return it->second;
  const size_t i = sets_.size();
  sets_.push_back(SetNode{l, {}, {}});
  set_ids_.emplace(l, i);
  return i;
}

Schedule& Schedule::add_systems(Configs configs) {
  add_tree(configs, false, {}, nullptr, false, false);
  changed_ = true;
  return *this;
}

Schedule& Schedule::configure_sets(Configs configs) {
  add_tree(configs, true, {}, nullptr, false, false);
  changed_ = true;
  return *this;
}

std::vector<std::pair<bool, size_t>> Schedule::add_tree(Configs& c, bool sets_only,
                                                        const std::vector<size_t>& inherited_sets,
                                                        const SchedulingFields* inherited, bool inherit_skip,
                                                        bool inherit_wake) {
  std::vector<size_t> my_sets = inherited_sets;
  for (const SetLabel& s : c.sets_) my_sets.push_back(set_index(s));
  SchedulingFields fields = inherited ? *inherited : SchedulingFields{};
  if (c.set_skip_) fields.unchanged_skip = c.fields_.unchanged_skip;
  if (c.set_wake_excluded_) fields.wake_excluded = c.fields_.wake_excluded;
  for (TypeId t : c.fields_.wake_ignored_inputs) fields.wake_ignored_inputs.push_back(t);
  const bool skip_set = inherit_skip || c.set_skip_;
  const bool wake_set = inherit_wake || c.set_wake_excluded_;

  std::vector<std::pair<bool, size_t>> made;
  if (c.set_) {
    const size_t idx = set_index(*c.set_);
    for (size_t p : my_sets) {
      if (p != idx) sets_[idx].parents.push_back(p);
    }
    for (auto& cond : c.conditions_) sets_[idx].conditions.push_back(std::move(cond));
    c.conditions_.clear();
    made.emplace_back(true, idx);
  } else if (c.system_) {
    QUON_CHECK(!sets_only, "configure_sets takes sets, not systems");
    SystemNode node;
    node.system = std::move(c.system_);
    node.sets = my_sets;
    node.fields = fields;
    for (auto& cond : c.conditions_) {
      node.conditions.push_back(conditions_.size());
      conditions_.push_back(Condition{std::move(cond)});
    }
    c.conditions_.clear();
    made.emplace_back(false, systems_.size());
    systems_.push_back(std::move(node));
  } else {
    // A group: conditions on it gate every member through an anonymous set.
    std::vector<size_t> child_sets = my_sets;
    if (!c.conditions_.empty()) {
      const size_t anon = set_index(SetLabel(TypeId::of<Schedule>(), static_cast<int64_t>(anonymous_sets_++),
                                             "anonymous set"));
      for (auto& cond : c.conditions_) sets_[anon].conditions.push_back(std::move(cond));
      c.conditions_.clear();
      child_sets.push_back(anon);
    }
    std::vector<std::vector<std::pair<bool, size_t>>> per_child;
    for (Configs& child : c.children_) {
      per_child.push_back(add_tree(child, sets_only, child_sets, &fields, skip_set, wake_set));
    }
    if (c.chained_) {
      for (size_t i = 0; i + 1 < per_child.size(); ++i) {
        for (auto& a : per_child[i]) {
          for (auto& b : per_child[i + 1]) edges_.push_back(Edge{a.first, a.second, b.first, b.second, {}, {}});
        }
      }
    }
    for (auto& v : per_child) made.insert(made.end(), v.begin(), v.end());
  }
  for (auto& [is_set, idx] : made) {
    for (const OrderTarget& t : c.before_) {
      if (t.set) edges_.push_back(Edge{is_set, idx, true, set_index(*t.set), {}, {}});
      else edges_.push_back(Edge{is_set, idx, false, 0, {}, t.system});
    }
    for (const OrderTarget& t : c.after_) {
      if (t.set) edges_.push_back(Edge{true, set_index(*t.set), is_set, idx, {}, {}});
      else edges_.push_back(Edge{false, 0, is_set, idx, t.system, {}});
    }
  }
  return made;
}

std::vector<size_t> Schedule::members_of(bool is_set, size_t idx, const std::optional<TypeId>& fn) const {
  std::vector<size_t> out;
  if (fn) {
    for (size_t i = 0; i < systems_.size(); ++i) {
      if (systems_[i].system->type_id() == *fn) out.push_back(i);
    }
    if (out.size() > 1) {
      base::fatal(fmt::format("schedule {}: ordering against `{}` is ambiguous: it was added {} times", label_.name,
                        fn->name(), out.size()));
    }
    return out;
  }
  if (!is_set) return {idx};
  for (size_t i = 0; i < systems_.size(); ++i) {
    // Walk the system's sets up through their parents.
    std::vector<size_t> stack = systems_[i].sets;
    std::vector<bool> seen(sets_.size(), false);
    bool member = false;
    while (!stack.empty() && !member) {
      const size_t s = stack.back();
      stack.pop_back();
      if (seen[s]) continue;
      seen[s] = true;
      if (s == idx) member = true;
      for (size_t p : sets_[s].parents) stack.push_back(p);
    }
    if (member) out.push_back(i);
  }
  return out;
}

void Schedule::initialize(World& w) {
  if (changed_ || !initialized_) build(w);
}

void Schedule::build(World& w) {
  const size_t n = systems_.size();
  std::vector<std::vector<size_t>> succ(n);
  std::vector<size_t> indegree(n, 0);
  // Order passes through sets without systems: with A before B and B before
  // C, A runs before C also while B is empty. Each empty set is bridged once
  // (its predecessors before its successors); bridges through one empty set
  // are seen when the next one is bridged, so chains of them hold too.
  std::vector<Edge> edges = edges_;
  for (size_t set = 0; set < sets_.size(); ++set) {
    if (!members_of(true, set, std::nullopt).empty()) continue;
    std::vector<Edge> into, out_of;
    for (const Edge& e : edges) {
      if (e.to_set && e.to == set && !e.to_fn) into.push_back(e);
      if (e.from_set && e.from == set && !e.from_fn) out_of.push_back(e);
    }
    for (const Edge& a : into) {
      for (const Edge& b : out_of) edges.push_back(Edge{a.from_set, a.from, b.to_set, b.to, a.from_fn, b.to_fn});
    }
  }
  for (const Edge& e : edges) {
    const auto from = members_of(e.from_set, e.from, e.from_fn);
    const auto to = members_of(e.to_set, e.to, e.to_fn);
    for (size_t a : from) {
      for (size_t b : to) {
        if (a == b) continue;
        if (std::find(succ[a].begin(), succ[a].end(), b) != succ[a].end()) continue;
        succ[a].push_back(b);
        ++indegree[b];
      }
    }
  }
  // Kahn's algorithm; ties go to the earlier-added system.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) ready.push(i);
  }
  std::vector<size_t> topo;
  while (!ready.empty()) {
    const size_t v = ready.top();
    ready.pop();
    topo.push_back(v);
    for (size_t s : succ[v]) {
      if (--indegree[s] == 0) ready.push(s);
    }
  }
  if (topo.size() != n) {
    std::string names;
    for (size_t i = 0; i < n; ++i) {
      if (indegree[i] > 0) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", systems_[i].system->name());
    }
    base::fatal(fmt::format("schedule {} has a dependency cycle between {}", label_.name, names));
  }

  // Ancestors, for sync points.
  std::vector<std::vector<bool>> anc(n, std::vector<bool>(n, false));
  for (size_t v : topo) {
    for (size_t s : succ[v]) {
      anc[s][v] = true;
      for (size_t k = 0; k < n; ++k) {
        if (anc[v][k]) anc[s][k] = true;
      }
    }
  }

  for (auto& node : systems_) node.system->initialize(w);
  for (auto& c : conditions_) c.system->initialize(w);
  for (auto& s : sets_) {
    for (auto& c : s.conditions) c->initialize(w);
  }

  order_.clear();
  std::vector<size_t> position(n);
  for (size_t i = 0; i < n; ++i) position[topo[i]] = i;
  // Deferring systems, and for each system the deferring ones whose buffers
  // are surely applied before it starts: by a sync point or an apply-deferred
  // step among its ancestors, which starts only after them.
  std::vector<bool> defers(n, false);
  for (size_t i = 0; i < n; ++i) {
    defers[i] = systems_[i].system->has_deferred() && !systems_[i].system->is_exclusive();
  }
  std::vector<std::vector<bool>> applied(n, std::vector<bool>(n, false));
  const TypeId apply_id = TypeId::of_value<&ecs::apply_deferred>();
  for (size_t v : topo) {
    SystemNode& node = systems_[v];
    ScheduleEntry entry;
    entry.system = node.system.get();
    entry.is_apply_deferred = node.system->type_id() == apply_id;
    entry.conditions = node.conditions;
    entry.fields = node.fields;
    // Every set above the system that has conditions, in set order.
    std::vector<bool> seen(sets_.size(), false);
    std::vector<size_t> stack = node.sets;
    while (!stack.empty()) {
      const size_t s = stack.back();
      stack.pop_back();
      if (seen[s]) continue;
      seen[s] = true;
      for (size_t p : sets_[s].parents) stack.push_back(p);
    }
    for (size_t s = 0; s < sets_.size(); ++s) {
      if (!seen[s]) continue;
      entry.member_sets.push_back(s);
      if (!sets_[s].conditions.empty()) entry.set_conditions.push_back(s);
    }
    for (size_t s : succ[v]) entry.dependents.push_back(position[s]);
    std::sort(entry.dependents.begin(), entry.dependents.end());
    entry.dependency_count = 0;
    // A sync point covers only the systems ordered after it. Two systems
    // ordered after one deferring system, but not after each other, each
    // need their own: the other's may come only after this one started.
    std::vector<bool>& covered = applied[v];
    bool uncovered = false;
    for (size_t k = 0; k < n && !uncovered; ++k) uncovered = anc[v][k] && defers[k] && !covered[k];
    if (entry.is_apply_deferred || (auto_sync_ && uncovered)) {
      entry.sync_before = !entry.is_apply_deferred;
      for (size_t k = 0; k < n; ++k) {
        if (anc[v][k] && defers[k]) covered[k] = true;
      }
    }
    for (size_t next : succ[v]) {
      for (size_t k = 0; k < n; ++k) {
        if (covered[k]) applied[next][k] = true;
      }
    }
    order_.push_back(std::move(entry));
  }
  for (const ScheduleEntry& e : order_) {
    for (size_t d : e.dependents) ++order_[d].dependency_count;
  }
  positions_.clear();
  for (size_t i = 0; i < order_.size(); ++i) positions_.push_back({order_[i].system, static_cast<uint32_t>(i)});
  std::sort(positions_.begin(), positions_.end());
  ++build_generation_;
  changed_ = false;
  initialized_ = true;
  executor_->init(*this);
  executor_->initialized = true;
}

void Schedule::run(World& w) {
  initialize(w);
  if (!executor_->initialized) {
    executor_->init(*this);
    executor_->initialized = true;
  }
  run_trace_.reset();
  // Adding or removing a resource moves the generation: until then the
  // answer of the last look-up stands.
  if (trace_seen_generation_ != w.resource_generation() || trace_seen_world_ != w.id()) {
    trace_seen_ = w.contains_resource<SystemFrameTrace>();
    trace_seen_generation_ = w.resource_generation();
    trace_seen_world_ = w.id();
  }
  if (trace_seen_) {
    run_trace_ = ScheduleRunTrace::begin(w, label_.name, order_.size());
    if (run_trace_) {
      std::vector<ScheduleRunTrace::CatalogEntry> entries(order_.size());
      for (size_t i = 0; i < order_.size(); ++i) {
        entries[i].name = order_[i].system->name();
        for (size_t set : order_[i].member_sets) entries[i].sets.push_back(sets_[set].label.name);
      }
      run_trace_->write_catalog(entries);
    }
  }
  executor_->run(*this, w);
  // Only a run that returned normally sends its lines.
  if (run_trace_) {
    std::shared_ptr<ScheduleRunTrace> t = std::move(run_trace_);
    t->finish();
  }
}

namespace {

// A buffer applied at a sync point or at the end of a run writes at a
// freshly drawn tick. The current tick is the `this_run` of whichever system
// started last before the flush: writes stamped with it would equal that
// system's `last_run` and never count as changes for it, so a reader that
// happened to start last would miss them for good.
void apply_flushed_buffers(System& s, World& w) {
  w.increment_change_tick();
  apply_system_buffers(s, w);
}

}  // namespace

void Schedule::apply_deferred(World& w) {
  if (pending_.empty()) return;
  // The list moves aside first (nothing applied here joins it); the two
  // vectors trade buffers, so neither reallocates once both are big enough.
  std::vector<System*>& list = applying_;
  list.clear();
  list.swap(pending_);
  // In schedule order, each system once: a multi-threaded run lists them as
  // they finished. Systems no longer in the order (kept from before a
  // rebuild) follow in the order they were listed.
  std::vector<uint32_t>& at = applying_at_;
  at.clear();
  constexpr uint32_t GONE = ~uint32_t{0};
  for (System* s : list) {
    auto it = std::lower_bound(positions_.begin(), positions_.end(), std::pair<System*, uint32_t>{s, 0});
    at.push_back(it != positions_.end() && it->first == s ? it->second : GONE);
  }
  // An insertion sort (stable: the ones not in the order keep their listed
  // order; allocation-free; a single-threaded run lists them sorted).
  std::vector<uint32_t>& by = applying_by_;
  by.clear();
  for (uint32_t k = 0; k < list.size(); ++k) {
    by.push_back(k);
    for (size_t j = by.size() - 1; j > 0 && at[by[j - 1]] > at[by[j]]; --j) std::swap(by[j - 1], by[j]);
  }
  uint32_t previous = GONE;
  for (uint32_t k : by) {
    if (at[k] != GONE && at[k] == previous) continue;
    previous = at[k];
    apply_flushed_buffers(*list[k], w);
  }
  list.clear();
}

void Schedule::check_ticks(Tick now) {
  auto clamp = [now](System& sys) { sys.check_change_ticks(now); };
  for (auto& n : systems_) clamp(*n.system);
  for (auto& c : conditions_) clamp(*c.system);
  for (auto& set : sets_) {
    for (auto& c : set.conditions) clamp(*c);
  }
}

bool check_system_ticks(World& w) {
  if (!w.check_change_ticks()) return false;
  const Tick now = w.change_tick();
  if (Schedules* all = w.get_resource<Schedules>()) {
    for (ScheduleLabel l : all->labels()) all->get(l)->check_ticks(now);
  }
  for (Entity o : w.observers().all()) {
    if (const ObserverState* s = w.get<ObserverState>(o); s && s->system) s->system->check_change_ticks(now);
  }
  // Registered systems live on internal entities: name the marker to see them.
  using Registered = Query<const RegisteredSystem&, With<Internal>>;
  Registered::State registered(w);
  registered.update_archetypes(w);
  for (const RegisteredSystem& r : Registered(w, registered, 0, now)) {
    if (r.system) r.system->check_change_ticks(now);
  }
  return true;
}

// ------------------------------------------------------------------- running

namespace {

// The part of a condition's evaluation after its tick is drawn and its
// direct answer, if any, was declined (a parameter is missing) or not
// there: its validated run, with panic containment. `owner` gives the
// gated system's name, read only for a report.
template <class OwnerName>
[[gnu::always_inline]] inline bool run_condition_inline(System& c, World& w, Tick this_run, const OwnerName& owner,
                                                        bool is_set_condition) {
  const Tick previous = c.last_run();
  // Built only when something is reported: a condition that runs and holds
  // costs its run.
  auto context = [&] {
    return ErrorContext{ErrorContext::Kind::Condition, c.name(), previous, owner(), is_set_condition};
  };
  bool value = false;
  bool panicked = false;
  bool ran = false;
  std::optional<Error> invalid;
  Result<> r = base::ok;
  handler_panic() = false;
  try {
    ran = c.run_if_valid(w, this_run, nullptr, &value, invalid, r);
  } catch (...) {
    if (handler_panic()) throw;
    panicked = true;
  }
  if (panicked) {
    c.set_last_run(this_run);
    w.report(Error("Encountered panic", Severity::Panic), context());
    return false;
  }
  if (!ran) {
    if (invalid) w.report(*invalid, context());
    return false;
  }
  c.set_last_run(this_run);
  if (!r) {
    w.report(r.error(), context());
    return false;
  }
  return value;
}

// evaluate_condition, inlined into the gate test of every entry. `owner`
// gives the gated system's name, read only for a report: a condition that
// answers touches nothing of the system it gates.
template <class OwnerName>
[[gnu::always_inline]] inline bool evaluate_inline(System& c, World& w, const OwnerName& owner, bool is_set_condition,
                                                   bool exclusive) {
  // A condition that answers directly does, unless a parameter is missing.
  Tick this_run = 0;
  bool value = false;
  if (detail::answer_drawn(c, w, exclusive, this_run, value)) [[likely]] return value;
  return run_condition_inline(c, w, this_run, owner, is_set_condition);
}

// The gate test of entry `index`, its own conditions given by `own(k)`
// (`own_count` of them): shared by both forms of evaluate_gates.
template <class Own>
[[gnu::always_inline]] inline uint8_t gate_test(Schedule& s, World& w, size_t index, const System& owner,
                                                std::span<const size_t> sets, size_t own_count, const Own& own,
                                                std::vector<int8_t>& set_result, ScheduleRunTrace* trace,
                                                bool exclusive) {
  const auto owner_name = [&owner] { return owner.name(); };
  // Inlined at both calls: as a lambda, it stayed a call of its own.
  struct Evaluate {
    World& w;
    const decltype(owner_name)& name;
    size_t index;
    ScheduleRunTrace* trace;
    bool exclusive;
    [[gnu::always_inline]] bool operator()(System& c, bool set_scope) const {
      const uint64_t t0 = trace ? trace->clock() : 0;
      const bool r = evaluate_inline(c, w, name, set_scope, exclusive);
      if (trace) trace->record_condition(index, c.name(), set_scope, r, t0);
      return r;
    }
  };
  const Evaluate evaluate{w, owner_name, index, trace, exclusive};
  bool sets_ok = true;
  for (size_t set : sets) {
    if (set_result[set] < 0) {
      bool all = true;
      for (const auto& c : s.set_conditions(set)) all = evaluate(*c, true) && all;
      set_result[set] = all ? 1 : 0;
    }
    sets_ok = sets_ok && set_result[set] == 1;
  }
  bool own_ok = true;
  for (size_t k = 0; k < own_count; ++k) own_ok = evaluate(own(k), false) && own_ok;
  if (!own_ok) return 1;
  return sets_ok ? 0 : 2;
}

}  // namespace

bool evaluate_condition(System& c, World& w, std::string_view owner, bool is_set_condition, bool exclusive) {
  return evaluate_inline(c, w, [owner] { return owner; }, is_set_condition, exclusive);
}

bool detail::run_condition_drawn(System& c, World& w, Tick this_run, const System& owner) {
  return run_condition_inline(c, w, this_run, [&owner] { return owner.name(); }, false);
}

uint8_t evaluate_gates(Schedule& s, World& w, size_t index, std::vector<int8_t>& set_result,
                       ScheduleRunTrace* trace, bool exclusive) {
  const ScheduleEntry& e = s.executable()[index];
  const auto own = [&](size_t k) -> System& { return s.condition(e.conditions[k]); };
  return gate_test(s, w, index, *e.system, e.set_conditions, e.conditions.size(), own, set_result, trace, exclusive);
}

uint8_t evaluate_gates(Schedule& s, World& w, const Gates& g, std::vector<int8_t>& set_result, ScheduleRunTrace* trace,
                       bool exclusive) {
  const auto own = [&](size_t k) -> System& { return *g.own[k]; };
  return gate_test(s, w, g.index, g.owner, g.sets, g.own.size(), own, set_result, trace, exclusive);
}

void apply_system_buffers(System& s, World& w) {
  handler_panic() = false;
  bool panicked = false;
  try {
    s.apply_deferred(w);
  } catch (...) {
    if (handler_panic()) throw;
    panicked = true;
  }
  if (panicked) {
    w.report(Error("Encountered a panic while applying system buffers", Severity::Panic),
             ErrorContext{ErrorContext::Kind::System, s.name(), s.last_run(), {}, false});
  }
}

void run_contained(System& s, World& w, bool exclusive) {
  detail::run_system_drawing(s, w, exclusive, ErrorContext::Kind::System, "System panicked");
}

void SingleThreadedExecutor::init(Schedule&) {
  planned_schedule_ = nullptr;
}

void SingleThreadedExecutor::plan(Schedule& s, World& w) {
  const auto& order = s.executable();
  plain_.assign(order.size(), Plain{});
  span_end_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const ScheduleEntry& e = order[i];
    System& sys = *e.system;
    const bool plain = !e.sync_before && !e.is_apply_deferred && e.conditions.empty() && e.set_conditions.empty() &&
                       sys.plain_run() && !sys.idle_run() && !sys.is_exclusive() && sys.is_initialized() &&
                       sys.meta().world_id == w.id();
    if (plain) plain_[i] = Plain{sys.plain_run(), &sys};
  }
  for (size_t i = order.size(); i-- > 0;) {
    const bool next_plain = i + 1 < order.size() && plain_[i + 1].run;
    span_end_[i] = static_cast<uint32_t>(!plain_[i].run ? i : next_plain ? span_end_[i + 1] : i + 1);
  }
  planned_schedule_ = &s;
  planned_generation_ = s.build_generation();
  planned_world_ = w.id();
}

// What run_system_drawing_inline does for each entry, with what it tests
// judged once by the plan. Nothing runs beside this executor: the ticks are
// drawn without an atomic read-modify-write, each from the world (a system
// may itself draw ticks).
void SingleThreadedExecutor::run_plain_span(Schedule& s, World& w, size_t begin, size_t end) {
  std::vector<System*>& pending = s.pending_buffers();
  const Plain* plain = plain_.data();
  for (size_t i = begin; i < end; ++i) {
    System& sys = *plain[i].system;
    detail::run_plain_drawn(sys, plain[i].run, w, w.increment_change_tick_exclusive(), ErrorContext::Kind::System,
                            "System panicked");
    if (sys.has_deferred()) pending.push_back(&sys);
  }
}

void SingleThreadedExecutor::run(Schedule& s, World& w) {
  const auto& order = s.executable();
  ScheduleRunTrace* trace = s.run_trace().get();
  std::vector<int8_t>& set_result = set_result_;
  set_result.assign(s.set_count(), -1);
  if (planned_schedule_ != &s || planned_generation_ != s.build_generation() || planned_world_ != w.id()) {
    plan(s, w);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    // A traced run takes each entry on its own, for its start and end.
    if (const size_t end = span_end_[i]; end != i && !trace) {
      run_plain_span(s, w, i, end);
      i = end - 1;
      continue;
    }
    const ScheduleEntry& e = order[i];
    if (e.sync_before) s.apply_deferred(w);
    if (e.is_apply_deferred) {
      const uint64_t start = trace ? trace->record_start(i, e.system->name()) : 0;
      s.apply_deferred(w);
      if (trace) trace->record_end(i, SystemTraceStatus::ApplyDeferred, start);
      continue;
    }
    // Most systems have no conditions of their own or of their sets: they
    // pass without the call.
    const bool gated = !e.conditions.empty() || !e.set_conditions.empty();
    if (const uint8_t skip = gated ? evaluate_gates(s, w, i, set_result, trace, true) : 0) {
      if (trace) trace->record_skip(i, e.system->name(), static_cast<SystemTraceStatus>(skip));
      continue;
    }
    // Nothing runs beside this executor: its systems draw ticks as its
    // conditions do. One whose run would have nothing to do takes its idle
    // form instead (a traced run runs it, for its start and end).
    if (trace || !run_idle(*e.system, w, true)) {
      const uint64_t start = trace ? trace->record_start(i, e.system->name()) : 0;
      detail::run_system_drawing_inline(*e.system, w, true, ErrorContext::Kind::System, "System panicked");
      if (trace) trace->record_end(i, SystemTraceStatus::Ran, start);
    }
    if (e.system->is_exclusive()) apply_system_buffers(*e.system, w);
    else if (e.system->has_deferred()) s.pending_buffers().push_back(e.system);
  }
  if (s.apply_final_buffers() && !s.pending_buffers().empty()) s.apply_deferred(w);
}

// ----------------------------------------------------------------- schedules

// A schedule taken out to run leaves its slot empty rather than erased, so
// that running it (take, then put back) allocates no map node.
Schedule& Schedules::entry(ScheduleLabel l) {
  Slot& slot = node(l, true)->second;
  if (!slot) slot = std::make_unique<Schedule>(l);
  return *slot;
}

Schedule* Schedules::get(ScheduleLabel l) {
  auto it = schedules_.find(l);
  return it == schedules_.end() ? nullptr : it->second.get();
}

bool Schedules::contains(ScheduleLabel l) const {
  auto it = schedules_.find(l);
  return it != schedules_.end() && it->second != nullptr;
}

uint64_t Schedules::next_generation() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// Whether the map node's label `key` is `l`: the same text needs no
// comparison of its characters.
bool same_label(const ScheduleLabel& key, ScheduleLabel l) {
  return key.name.size() == l.name.size() && (key.name.data() == l.name.data() || key.name == l.name);
}
}  // namespace

Schedules::Node* Schedules::node(ScheduleLabel l, bool create) {
  const auto key = reinterpret_cast<uintptr_t>(l.name.data());
  Found& f = found_[(key >> 3 ^ l.name.size()) % found_.size()];
  if (f.name == l.name.data() && f.size == l.name.size() && f.node && same_label(f.node->first, l)) return f.node;
  auto it = schedules_.find(l);
  if (it == schedules_.end()) {
    if (!create) return nullptr;
    it = schedules_.emplace(l, nullptr).first;
    generation_ = next_generation();
  }
  f = Found{l.name.data(), l.name.size(), &*it};
  return &*it;
}

namespace {
bool cache_names(const ScheduleSlot& cache, ScheduleLabel l) {
  if (cache.key) return same_label(*cache.key, l);
  return cache.absent_size != 0xff && std::string_view(cache.absent_text, cache.absent_size) == l.name;
}
}  // namespace

Schedules::Slot* Schedules::slot(ScheduleLabel l, bool create, ScheduleSlot& cache) {
  if (cache.generation == generation_ && cache_names(cache, l) && (cache.slot || !create)) return cache.slot;
  Node* n = node(l, create);
  cache.generation = generation_;
  cache.key = n ? &n->first : nullptr;
  cache.slot = n ? &n->second : nullptr;
  cache.absent_size = 0xff;
  if (!n && l.name.size() <= ScheduleSlot::KEPT_TEXT) {
    cache.absent_size = static_cast<uint8_t>(l.name.size());
    std::copy_n(l.name.data(), l.name.size(), cache.absent_text);
  }
  return cache.slot;
}

std::unique_ptr<Schedule> Schedules::take(ScheduleLabel l) {
  Node* n = node(l, false);
  return n ? std::move(n->second) : nullptr;
}

void Schedules::put(std::unique_ptr<Schedule> s) {
  const ScheduleLabel l = s->label();
  node(l, true)->second = std::move(s);
}

std::vector<ScheduleLabel> Schedules::labels() const {
  std::vector<ScheduleLabel> out;
  for (const auto& [l, s] : schedules_) {
    if (s) out.push_back(l);
  }
  return out;
}

bool try_run_schedule(World& w, ScheduleLabel l) {
  // A nested run that resolves the slot again leaves it valid for the
  // outer one, which checks it again before putting the schedule back.
  thread_local ResourceSlotsByWorld schedules;
  ScheduleSlot schedule;
  return try_run_schedule(w, l, schedules.of(w), schedule);
}

bool try_run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules) {
  ScheduleSlot schedule;
  return try_run_schedule(w, l, schedules, schedule);
}

bool try_run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules, ScheduleSlot& schedule) {
  Schedules* all = w.get_resource<Schedules>(schedules);
  if (!all) return false;
  std::unique_ptr<Schedule> s = all->take(l, schedule);
  if (!s) return false;
  // Back into the Schedules the world holds once the run is over, which
  // the run may have replaced or removed.
  struct PutBack {
    World& w;
    ResourceSlot& slot;
    ScheduleSlot& schedule;
    std::unique_ptr<Schedule>& s;
    ~PutBack() {
      Schedules* now = w.get_resource<Schedules>(slot);
      (now ? *now : w.init_resource<Schedules>()).put(std::move(s), schedule);
    }
  } put_back{w, schedules, schedule, s};
  s->run(w);
  return true;
}

void run_schedule(World& w, ScheduleLabel l) {
  if (!try_run_schedule(w, l)) base::fatal(fmt::format("the schedule {} does not exist", l.name));
}

void run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules, ScheduleSlot& schedule) {
  if (!try_run_schedule(w, l, schedules, schedule)) base::fatal(fmt::format("the schedule {} does not exist", l.name));
}

}  // namespace ecs
