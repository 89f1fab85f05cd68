#pragma once
// Schedules: labelled graphs of systems with sets, ordering, run
// conditions and automatic sync points, run by an executor.
//
//   schedule.add_systems(ecs::system<&integrate>().in_set(CallSet::Sync).after(CallSet::Route));
//   schedule.configure_sets(ecs::chain(CallSet::Attach, CallSet::Install));
//
// A schedule builds (topological sort, sync points) at its next run after a
// change. A cycle, or an ordering against a system function added more than
// once, stops the program naming it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/label.hpp"
#include "ecs/system.hpp"
#include "ecs/type_id.hpp"

namespace ecs {

// A system set label: an enum value with its name, or an anonymous set.
struct SetLabel {
  TypeId type;
  int64_t value = 0;
  std::string name;

  SetLabel() = default;
  SetLabel(TypeId t, int64_t v, std::string n) : type(t), value(v), name(std::move(n)) {}
  template <class E>
    requires std::is_enum_v<E>
  SetLabel(E e)  // NOLINT(implicit): enum sets are used directly as labels
      : type(TypeId::of<E>()), value(static_cast<int64_t>(e)), name(label_name(e)) {}
  friend bool operator==(const SetLabel& a, const SetLabel& b) { return a.type == b.type && a.value == b.value; }
  friend bool operator<(const SetLabel& a, const SetLabel& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.value < b.value;
  }
};

enum class UnchangedSkip : uint8_t { Inherit = 0, Allow = 1, Never = 2 };

// What a system or set is ordered against: a set, or a system function.
struct OrderTarget {
  std::optional<SetLabel> set;
  TypeId system;
};

// Scheduling fields carried into every built form of the schedule.
struct SchedulingFields {
  UnchangedSkip unchanged_skip = UnchangedSkip::Inherit;
  uint8_t wake_excluded = 0;
  std::vector<TypeId> wake_ignored_inputs;
};

// A tree of system (or set) configurations. The builders take the config
// by value and return it, so `c = std::move(c).after(x)` in a loop keeps
// what `c` held.
class Configs {
 public:
  Configs();
  Configs(Configs&&) noexcept;
  Configs& operator=(Configs&&) noexcept;
  ~Configs();
  // A set label used where configs are expected (configure_sets).
  Configs(SetLabel set);  // NOLINT(implicit)
  template <class E>
    requires std::is_enum_v<E>
  Configs(E e) : Configs(SetLabel(e)) {}  // NOLINT(implicit)
  static Configs leaf(std::unique_ptr<System> s);
  static Configs group(std::vector<Configs> children, bool chained);

  Configs in_set(SetLabel s) && {
    sets_.push_back(std::move(s));
    return std::move(*this);
  }
  Configs before(SetLabel s) && {
    before_.push_back(OrderTarget{std::move(s), {}});
    return std::move(*this);
  }
  Configs after(SetLabel s) && {
    after_.push_back(OrderTarget{std::move(s), {}});
    return std::move(*this);
  }
  template <auto F>
  Configs before() && {
    before_.push_back(OrderTarget{std::nullopt, TypeId::of_value<F>()});
    return std::move(*this);
  }
  template <auto F>
  Configs after() && {
    after_.push_back(OrderTarget{std::nullopt, TypeId::of_value<F>()});
    return std::move(*this);
  }
  // A read-only system returning bool.
  template <auto F>
  Configs run_if() && {
    conditions_.push_back(make_system<F>());
    return std::move(*this);
  }
  Configs run_if(std::unique_ptr<System> condition) && {
    conditions_.push_back(std::move(condition));
    return std::move(*this);
  }
  Configs chain() && {
    chained_ = true;
    return std::move(*this);
  }
  Configs unchanged_skip(UnchangedSkip s) && {
    fields_.unchanged_skip = s;
    set_skip_ = true;
    return std::move(*this);
  }
  Configs wake_excluded(uint8_t v) && {
    fields_.wake_excluded = v;
    set_wake_excluded_ = true;
    return std::move(*this);
  }
  template <class... T>
  Configs wake_ignored_inputs() && {
    (fields_.wake_ignored_inputs.push_back(TypeId::of<T>()), ...);
    return std::move(*this);
  }

 private:
  friend class Schedule;
  std::unique_ptr<System> system_;
  std::optional<SetLabel> set_;
  std::vector<Configs> children_;
  bool chained_ = false;
  std::vector<SetLabel> sets_;
  std::vector<OrderTarget> before_;
  std::vector<OrderTarget> after_;
  std::vector<std::unique_ptr<System>> conditions_;
  SchedulingFields fields_;
  bool set_skip_ = false;
  bool set_wake_excluded_ = false;
};

template <auto F>
Configs system() {
  return Configs::leaf(make_system<F>());
}
// A system with an idle form (make_system<F, Idle>).
template <auto F, auto Idle>
Configs system() {
  return Configs::leaf(make_system<F, Idle>());
}

template <class... C>
Configs chain(C&&... configs) {
  std::vector<Configs> v;
  (v.push_back(Configs(std::forward<C>(configs))), ...);
  return Configs::group(std::move(v), true);
}

template <class... C>
Configs group(C&&... configs) {
  std::vector<Configs> v;
  (v.push_back(Configs(std::forward<C>(configs))), ...);
  return Configs::group(std::move(v), false);
}

// The explicit sync point: applies every pending buffer; never skipped.
void apply_deferred(World& w);

// One entry of a built schedule.
struct ScheduleEntry {
  System* system;
  bool sync_before = false;  // apply pending buffers before this entry
  bool is_apply_deferred = false;
  std::vector<size_t> conditions;      // indices into Schedule's condition table
  std::vector<size_t> set_conditions;  // set indices whose conditions gate it
  std::vector<size_t> member_sets;     // every set containing it (nesting included), ascending
  std::vector<size_t> dependents;      // entries ordered after it (executable indices)
  size_t dependency_count = 0;
  SchedulingFields fields;
};

class Executor;

class Schedule {
 public:
  explicit Schedule(ScheduleLabel label);
  ~Schedule();
  Schedule(Schedule&&) noexcept;

  ScheduleLabel label() const { return label_; }
  Schedule& add_systems(Configs configs);
  Schedule& configure_sets(Configs configs);
  // Automatic sync points between ordered systems (on by default).
  void set_auto_sync(bool on) {
    auto_sync_ = on;
    changed_ = true;
  }
  bool auto_sync() const { return auto_sync_; }
  void set_executor(std::unique_ptr<Executor> e);
  Executor& executor() { return *executor_; }
  // Applies leftover buffers at the end of a run (off for the extract schedule).
  void set_apply_final_buffers(bool on) { apply_final_buffers_ = on; }
  bool apply_final_buffers() const { return apply_final_buffers_; }

  void initialize(World& w);
  void run(World& w);
  // Applies every pending buffer in system order.
  void apply_deferred(World& w);
  // Clamps the last-run ticks of its systems and conditions.
  void check_ticks(Tick now);

  // Build metadata.
  uint64_t build_generation() const { return build_generation_; }
  bool changed() const { return changed_; }
  bool initialized() const { return initialized_; }
  size_t graph_system_count() const { return systems_.size(); }
  const std::vector<ScheduleEntry>& executable() const { return order_; }
  System& condition(size_t i) { return *conditions_[i].system; }
  const std::vector<std::unique_ptr<System>>& set_conditions(size_t set) const { return sets_[set].conditions; }
  std::string_view set_name(size_t set) const { return sets_[set].label.name; }
  size_t set_count() const { return sets_.size(); }
  // The trace of the current run, when the world is traced.
  std::shared_ptr<class ScheduleRunTrace>& run_trace() { return run_trace_; }
  // Systems whose buffers are waiting for a sync point.
  std::vector<System*>& pending_buffers() { return pending_; }

 private:
  struct SystemNode {
    std::unique_ptr<System> system;
    std::vector<size_t> conditions;
    std::vector<size_t> sets;  // direct sets
    SchedulingFields fields;
  };
  struct SetNode {
    SetLabel label;
    std::vector<size_t> parents;
    std::vector<std::unique_ptr<System>> conditions;
  };
  struct Condition {
    std::unique_ptr<System> system;
  };
  struct Edge {
    // Each side is a system index, or a set index (is_set).
    bool from_set;
    size_t from;
    bool to_set;
    size_t to;
    std::optional<TypeId> from_fn;
    std::optional<TypeId> to_fn;
  };
  size_t set_index(const SetLabel& l);
  // Adds a config tree; returns the node refs (systems or sets) it made.
  std::vector<std::pair<bool, size_t>> add_tree(Configs& c, bool sets_only, const std::vector<size_t>& inherited_sets,
                                                const SchedulingFields* inherited, bool inherit_skip,
                                                bool inherit_wake);
  void build(World& w);
  std::vector<size_t> members_of(bool is_set, size_t idx, const std::optional<TypeId>& fn) const;

  ScheduleLabel label_;
  std::vector<SystemNode> systems_;
  std::vector<SetNode> sets_;
  std::map<SetLabel, size_t> set_ids_;
  std::vector<Condition> conditions_;
  std::vector<Edge> edges_;
  std::vector<ScheduleEntry> order_;
  std::vector<System*> pending_;
  std::vector<System*> applying_;  // apply_deferred's working list
  std::vector<uint32_t> applying_at_;  // its entries' places in order_
  std::vector<uint32_t> applying_by_;  // its indices, in order_ order
  // (system, index in order_) for every entry, by system.
  std::vector<std::pair<System*, uint32_t>> positions_;
  std::unique_ptr<Executor> executor_;
  std::shared_ptr<class ScheduleRunTrace> run_trace_;
  // Whether the world held a SystemFrameTrace, as of the world and resource
  // generation named (0: not looked up yet; generations are never 0).
  uint64_t trace_seen_generation_ = 0;
  uint32_t trace_seen_world_ = 0;
  bool trace_seen_ = false;
  uint64_t build_generation_ = 0;
  bool changed_ = true;
  bool initialized_ = false;
  bool auto_sync_ = true;
  bool apply_final_buffers_ = true;
  size_t anonymous_sets_ = 0;
};

// Runs a built schedule.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void init(Schedule& s) { (void)s; }
  virtual void run(Schedule& s, World& w) = 0;
  bool initialized = false;
};

// Runs systems in executable order on the calling thread; never skips a
// system as unchanged.
class SingleThreadedExecutor final : public Executor {
 public:
  void init(Schedule& s) override;
  void run(Schedule& s, World& w) override;

 private:
  // An entry with nothing around its system's plain run (System::plain_run):
  // no sync point before it, no conditions, no idle form, not exclusive,
  // initialised for the world run.
  struct Plain {
    System::PlainRun run = nullptr;  // null: not such an entry
    System* system = nullptr;
  };
  // Finds the plain entries of `s` as built, for `w`.
  void plan(Schedule& s, World& w);
  // Runs the plain entries [begin, end) of an untraced run.
  void run_plain_span(Schedule& s, World& w, size_t begin, size_t end);

  std::vector<int8_t> set_result_;  // kept between runs: a run allocates nothing
  // Parallel to the executable order: each entry's plain run, and where the
  // span of plain entries it starts ends (itself when it is not plain).
  std::vector<Plain> plain_;
  std::vector<uint32_t> span_end_;
  // What the plan was made for (the schedule as built, and the world).
  const Schedule* planned_schedule_ = nullptr;
  uint64_t planned_generation_ = 0;
  uint32_t planned_world_ = 0;
};

// Evaluates a condition with panic containment ("Encountered panic" counts
// as false). Shared by the executors. `exclusive`: nothing else draws ticks
// of `w` meanwhile (the single-threaded executor, which runs nothing beside
// it), so the condition's tick is drawn without an atomic read-modify-write.
bool evaluate_condition(System& c, World& w, std::string_view owner, bool is_set_condition, bool exclusive = false);
// The run conditions that gate entry `index`: the conditions of its sets
// not yet evaluated in this run (cached in `set_result`), then its own;
// every condition of a list is evaluated. Returns 0 to run, else the trace
// status of the skip (1 own condition false, 2 a set condition false).
// `exclusive` as for evaluate_condition.
uint8_t evaluate_gates(Schedule& s, World& w, size_t index, std::vector<int8_t>& set_result,
                       class ScheduleRunTrace* trace, bool exclusive = false);
// The same for an executor that keeps each entry's gates at hand: the
// entry's index, its system, the sets whose conditions gate it and its own
// conditions in order (what the entry's lists name). Evaluates what the
// other form evaluates, in the same order, reading nothing of the gated
// system unless a condition's failure is reported.
struct Gates {
  size_t index = 0;
  const System& owner;
  std::span<const size_t> sets;
  std::span<System* const> own;
};
uint8_t evaluate_gates(Schedule& s, World& w, const Gates& g, std::vector<int8_t>& set_result,
                       class ScheduleRunTrace* trace, bool exclusive = false);
// Applies one system's buffers with panic containment.
void apply_system_buffers(System& s, World& w);
// Runs one system with panic containment ("System panicked"). `exclusive`
// as for evaluate_condition: the system's tick is then drawn without an
// atomic read-modify-write.
void run_contained(System& s, World& w, bool exclusive = false);

// Where one label's schedule lives in a Schedules, kept by a caller that
// runs it often (one per caller and label): found again only when the
// Schedules it was found in gained a label or was replaced, moved or
// assigned (`Schedules::generation`). The label is confirmed by the map
// node's own label, or, for a label no schedule had, by its text kept here
// (a longer one is looked up each time).
struct ScheduleSlot {
  static constexpr size_t KEPT_TEXT = 30;
  uint64_t generation = 0;  // the Schedules' generation at the lookup
  // The map node's label and slot; null when no schedule had the label.
  const ScheduleLabel* key = nullptr;
  std::unique_ptr<Schedule>* slot = nullptr;
  uint8_t absent_size = 0xff;  // the missing label's length, 0xff when none is kept
  char absent_text[KEPT_TEXT];
};

// Every schedule of a world, by label (a resource).
class Schedules {
 public:
  Schedules() = default;
  // The found slots go with the map's nodes: the one moved from finds none.
  // Both sides take a new generation, so that no ScheduleSlot found in
  // either matches them any more.
  Schedules(Schedules&& o) noexcept : schedules_(std::move(o.schedules_)), found_(std::exchange(o.found_, {})) {
    o.generation_ = next_generation();
  }
  Schedules& operator=(Schedules&& o) noexcept {
    schedules_ = std::move(o.schedules_);
    found_ = std::exchange(o.found_, {});
    generation_ = next_generation();
    o.generation_ = next_generation();
    return *this;
  }
  Schedules(const Schedules&) = delete;
  Schedule& entry(ScheduleLabel l);
  Schedule* get(ScheduleLabel l);
  std::unique_ptr<Schedule> take(ScheduleLabel l);
  void put(std::unique_ptr<Schedule> s);
  // The same through a slot the caller keeps: no lookup by label while
  // this Schedules keeps its generation. Inline for the common case, a
  // label found before through the same text.
  std::unique_ptr<Schedule> take(ScheduleLabel l, ScheduleSlot& cache) {
    Slot* s = holds(cache, l) ? cache.slot : slot(l, false, cache);
    return s ? std::move(*s) : nullptr;
  }
  void put(std::unique_ptr<Schedule> s, ScheduleSlot& cache) {
    const ScheduleLabel l = s->label();
    *(holds(cache, l) ? cache.slot : slot(l, true, cache)) = std::move(s);
  }
  bool contains(ScheduleLabel l) const;
  std::vector<ScheduleLabel> labels() const;
  // Unique to this Schedules and its set of labels: changes when a label
  // is added (taking a schedule out leaves its label) and when the map is
  // moved or assigned. Never 0, never repeated in the process.
  uint64_t generation() const { return generation_; }

 private:
  using Slot = std::unique_ptr<Schedule>;
  using Node = std::pair<const ScheduleLabel, Slot>;
  static uint64_t next_generation();
  // The map's node for `l`, or null; `create` adds a missing one. Taking a
  // schedule out and putting it back, as every run does, finds the node by
  // the label's text pointer, confirmed by the node's own label (the text a
  // pointer once held may since have been freed and reused): map nodes are
  // never erased (a taken schedule leaves its slot empty), so a node once
  // found stays valid.
  Node* node(ScheduleLabel l, bool create);
  // Whether `cache` holds the existing slot of `l`, found through the same
  // text (the other cases are judged by `slot`).
  bool holds(const ScheduleSlot& cache, ScheduleLabel l) const {
    return cache.generation == generation_ && cache.key && cache.key->name.data() == l.name.data() &&
           cache.key->name.size() == l.name.size();
  }
  // The slot of `l` through `cache`, resolving the cache when stale.
  Slot* slot(ScheduleLabel l, bool create, ScheduleSlot& cache);
  std::map<ScheduleLabel, Slot> schedules_;
  struct Found {
    const char* name = nullptr;
    size_t size = 0;
    Node* node = nullptr;
  };
  std::array<Found, 16> found_{};
  uint64_t generation_ = next_generation();
};

// The age check of world ticks plus the last-run ticks of every schedule,
// observer and one-shot system. Runs after each update.
bool check_system_ticks(World& w);

// Runs the schedule `l` on `w` (a missing schedule is a stop).
void run_schedule(World& w, ScheduleLabel l);
bool try_run_schedule(World& w, ScheduleLabel l);
// The same, finding the Schedules resource through a slot the caller keeps
// (a runner of many schedules).
bool try_run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules);
// The same, finding the schedule through a slot the caller keeps too.
bool try_run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules, ScheduleSlot& schedule);
void run_schedule(World& w, ScheduleLabel l, ResourceSlot& schedules, ScheduleSlot& schedule);

}  // namespace ecs

namespace ecs::detail {
std::vector<std::string> split_names(std::string_view list);
}
