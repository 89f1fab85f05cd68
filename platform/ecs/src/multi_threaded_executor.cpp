#include "ecs/multi_threaded_executor.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "ecs/external_pending.hpp"
#include "ecs/params.hpp"
#include "ecs/system_frame_trace.hpp"
#include "ecs/task_pool.hpp"
#include "internal/condition_run.hpp"
#include "internal/input_cells.hpp"
#include "internal/schedule_run_trace.hpp"
#include "internal/spin_wait.hpp"
#include "internal/system_run.hpp"

namespace ecs {

namespace {

using Status = SystemTraceStatus;

constexpr size_t bit_words(size_t n) { return (n + 63) / 64; }
void set_bit(uint64_t* words, size_t i) { words[i / 64] |= uint64_t{1} << (i % 64); }
void clear_bit(uint64_t* words, size_t i) { words[i / 64] &= ~(uint64_t{1} << (i % 64)); }
// The first set bit at or after `from` in `count` words, or `none`.
size_t next_set_bit(const uint64_t* bits, size_t count, size_t none, size_t from) {
  size_t w = from / 64;
  if (w >= count) return none;
  uint64_t word = bits[w] & (~uint64_t{0} << (from % 64));
  for (;;) {
    if (word) return w * 64 + static_cast<size_t>(std::countr_zero(word));
    if (++w >= count) return none;
    word = bits[w];
  }
}

// The access of a system together with its run conditions.
FilteredAccessSet combined_access(Schedule& s, const ScheduleEntry& e) {
  FilteredAccessSet a = e.system->meta().access;
  for (size_t c : e.conditions) {
    for (const auto& acc : s.condition(c).meta().access.accesses) a.accesses.push_back(acc);
  }
  for (size_t set : e.set_conditions) {
    for (const auto& cond : s.set_conditions(set)) {
      for (const auto& acc : cond->meta().access.accesses) a.accesses.push_back(acc);
    }
  }
  return a;
}

void report_propagating_panic(std::string_view system) {
  std::fprintf(stderr, "Encountered a panic in system `%.*s`!\n", static_cast<int>(system.size()), system.data());
}

}  // namespace

struct MultiThreadedExecutor::State {
  // The completion record of one system, reused by every run. Whoever ran
  // the system on a worker links it into `done` when it has finished.
  struct Task {
    size_t index = 0;
    Task* next_done = nullptr;
    std::exception_ptr error;
    // How long its last run on a worker took, in nanoseconds.
    uint64_t run_ns = 0;
  };

  // A pool job that runs started systems until none is left unclaimed.
  // Systems are not queued on the pool one by one: a pass publishes the
  // systems it starts in `work`, and as many runners as there are systems
  // to claim (at most one per pool thread) take them in start order. A
  // runner is queued again only once its previous run has ended (`busy`).
  struct Runner final : PoolJob {
    State* state = nullptr;
    std::atomic<bool> busy{false};
    // Set while it runs what it claimed (help_workers).
    std::atomic<bool> in_system{false};
    // The run generation and published count when the schedule thread last
    // queued it (the schedule thread's own).
    uint64_t queued_for = 0;
  };

  // What a dispatch pass reads of each system, packed: a schedule of
  // hundreds of skipped systems stays in few cache lines.
  enum Flag : uint16_t {
    APPLY_DEFERRED = 1,
    EXCLUSIVE = 2,
    NON_SEND = 4,
    SYNC_BEFORE = 8,
    GATED = 16,      // has run conditions of its own or of a set
    SKIPPABLE = 32,  // Allow, or Inherit with skipping on by default
    DEFERS = 64,     // leaves buffers for a sync point
    ALWAYS_RUNS = 128,  // skippable, but its inputs can never count as unchanged
    RAN = 256,          // ran since the executor was initialised
    IDLE_FORM = 512,    // has an idle form (System::idle_run)
    // Its idle form holds whenever the world's external queues are empty
    // (SystemMeta::idle_while_nothing_pending).
    PENDING_IDLE = 1024,
  };
  // A system with exactly these of QUICK_MASK is tested on the pass's quick
  // path: skippable, has run, no conditions, not a sync point.
  static constexpr uint16_t QUICK_MASK = SKIPPABLE | RAN | GATED | APPLY_DEFERRED | ALWAYS_RUNS;
  static constexpr uint16_t QUICK = SKIPPABLE | RAN;
  // A system with none of these has nothing for try_start to decide but
  // whether it may start and where: no sync point, no conditions, no skip
  // test, no idle form, and it may run on any thread (start_lane).
  static constexpr uint16_t PLAIN_MASK =
      APPLY_DEFERRED | EXCLUSIVE | NON_SEND | SYNC_BEFORE | GATED | SKIPPABLE | IDLE_FORM;
  struct Entry {
    System* system = nullptr;
    uint32_t dependents_begin = 0;
    uint32_t dependents_end = 0;
    InputCells::Range cells;  // its tick cells in `cells`
    // The words of its row of `conflicts` that hold a bit: [begin, end).
    uint32_t conflicts_begin = 0, conflicts_end = 0;
    uint16_t flags = 0;
    // Its timed runs were short (SHORT_RUN_NS, LONG_RUN_NS): it runs on the schedule
    // thread, where it costs its own time and no hand-over to a worker.
    bool short_run = false;
    // Its last timed run took at most BRIEF_RUN_NS (keep_lone_system).
    bool brief = false;
  };

  // A system is run on the schedule thread when its last run on a worker
  // took at most SHORT_RUN_NS, and stays there while its timed runs take at
  // most LONG_RUN_NS. Handing a system to a worker and taking its completion
  // back costs at least 1-2 us of cache traffic, and tens of microseconds
  // when the worker must be woken, more than such a system itself. A run on
  // a worker reads a cold cache, so it is judged more strictly.
  static constexpr uint64_t SHORT_RUN_NS = 2'000;
  static constexpr uint64_t LONG_RUN_NS = 4'000;
  // An inline system is timed again every this many runs, so that one whose
  // work grew goes back to the workers (a clock read costs about a third of
  // a trivial system).
  static constexpr uint8_t INLINE_TIMING_PERIOD = 16;
  // Less than a parked worker takes to wake and hand a completion back.
  static constexpr uint64_t BRIEF_RUN_NS = 20'000;
  // No block (block_of, block_starting), or no member (Block::oldest).
  static constexpr uint32_t NO_BLOCK = ~uint32_t{0};

  // ------------------------------------------------- built by init
  size_t n = 0;
  size_t words = 0;
  std::vector<Entry> entries;
  std::vector<uint32_t> dependents;  // every system's dependents, by entry
  std::vector<uint32_t> dependency_counts;
  std::vector<uint64_t> roots;  // bit per system without dependencies
  // Each system's gates, so that a pass reaches the conditions straight
  // from here and not through the schedule's entry: its own conditions are
  // gate_own[own_begin, own_end), the sets that gate it
  // gate_sets[sets_begin, sets_end).
  struct GateRange {
    uint32_t own_begin = 0, own_end = 0;
    uint32_t sets_begin = 0, sets_end = 0;
  };
  std::vector<GateRange> gates;
  std::vector<System*> gate_own;
  std::vector<size_t> gate_sets;
  // `words` words per system: the systems that may not run beside it and
  // that can be running (set in `running`) while it is considered.
  std::vector<uint64_t> conflicts;
  // Per system: its plain run (System::plain_run) when it has nothing for
  // try_start to decide (PLAIN_MASK) and is initialised for `plain_world`,
  // else none; and the lane, a bit per system that is plain, short and
  // blocked by no running system whatever runs (start_lane).
  struct Plain {
    System::PlainRun run = nullptr;
    System* system = nullptr;
  };
  std::vector<Plain> plain;
  std::vector<uint64_t> lane;
  uint32_t plain_world = 0;
  // Per system: inline runs until the next timed one.
  std::vector<uint8_t> untimed_runs;
  // A bit per system whose completion after a run only counts it out: it
  // ran since the executor was initialised, leaves no buffers, releases
  // nothing and belongs to no block of skippable systems.
  std::vector<uint64_t> quiet;
  std::vector<Task> tasks;
  std::unique_ptr<Runner[]> runners;
  size_t runner_count = 0;
  std::vector<InputCells> inputs;
  // The tick cells of every skippable system, one block after the other in
  // dispatch order, so that a quiet update reads them as one stream. Built
  // again when the world gains archetypes (or is another world).
  InputCells::Lists cells;
  bool cells_built = false;
  uint32_t cells_world = 0;
  size_t cells_archetypes = 0;
  // Blocks: runs of consecutive systems that the quick path may skip, each
  // within one word of the ready bits, tested together. A block's test is
  // one walk over the union of its members' cells, judged for the member
  // with the oldest last run: when none of them changed for that member,
  // none changed for any, and the whole block is skipped at once. When the
  // block test sees a change its members are tested one by one as before.
  struct Block {
    uint32_t begin = 0, end = 0;  // entries [begin, end)
    uint32_t unran = 0;           // members that have not run since init
    // The member with the oldest last run, found by the first test after a
    // member ran (NO_BLOCK: not found). Skips leave every last run as it
    // is, and ticks advance for all members alike, so it stays the oldest
    // until a member runs; the age check moves every old last run to one
    // tick, which keeps it among the oldest. A quiet update thus reads one
    // member's last run instead of every member's (a cache miss each: the
    // systems are scattered on the heap).
    uint32_t oldest = NO_BLOCK;
    bool releases = false;        // some member has dependents
    InputCells::Range cells;      // in block_cells
  };
  // Shorter runs of such systems make no block: their own tests are as cheap.
  static constexpr uint32_t MIN_BLOCK = 4;
  std::vector<Block> blocks;
  std::vector<uint32_t> block_starting;  // per system: the block it begins, or NO_BLOCK
  std::vector<uint32_t> block_of;        // per system: its block, or NO_BLOCK
  std::vector<uint64_t> block_conflicts;  // `words` words per block: its members' conflicts
  InputCells::Lists block_cells;
  // The cells were checked against the world's archetypes since the world
  // last changed shape. Only this thread changes it during a run (sync
  // points, exclusive systems, conditions), inside try_start, so the walk
  // checks again only after one.
  bool cells_checked = false;
  // Every dependent comes later in the executable order (build_release_edges):
  // a walk that decides each system it reaches, from the first on, reaches
  // them in ascending index with each one's dependencies decided.
  bool forward_edges = false;

  // ------------------------------------------------- the current run
  MultiThreadedExecutor* exec = nullptr;
  Schedule* schedule = nullptr;
  World* world = nullptr;
  const ScheduleEntry* order = nullptr;
  ScheduleRunTrace* trace = nullptr;
  std::shared_ptr<ReactiveExecutorDiagnostics::Counters> diag;
  ResourceSlot diag_slot;
  // The world without diagnostics at its resource generation (0: none).
  uint32_t diag_absent_world = 0;
  uint64_t diag_absent_generation = 0;
  std::vector<uint32_t> remaining;  // unfinished dependencies per system
  std::vector<uint64_t> ready;    // bit per system: dependencies done, not yet started
  std::vector<uint64_t> running;  // bit per system: running on the pool
  std::vector<int8_t> set_result;
  // The systems started on workers in this run, in start order: `work_end`
  // of them are written; the first `published` are visible to runners.
  // `cursor` and `limit` hold the run's generation in their high half and
  // the next unclaimed and the published count in their low half, so that
  // a runner left over from an earlier run claims nothing of this one.
  std::vector<uint32_t> work;
  uint32_t work_end = 0;
  // The short systems a pass started, run on the schedule thread after it
  // has published the others: `inline_end` of them.
  std::vector<uint32_t> inline_work;
  uint32_t inline_end = 0;
  // The last pass held its one pool system back (keep_lone_system).
  bool holding = false;
  uint32_t published = 0;
  uint64_t generation = 0;
  std::atomic<uint64_t> cursor{0};
  std::atomic<uint64_t> limit{0};
  size_t running_count = 0;
  size_t done_count = 0;
  size_t considering = 0;  // the system the dispatch pass is working on
  // The system whose gates the quick path evaluated and passed, leaving the
  // rest of its start to try_start (NO_SYSTEM: none).
  static constexpr size_t NO_SYSTEM = ~size_t{0};
  size_t gates_passed = NO_SYSTEM;
  // The system whose idle form the quick path offered and that declined it.
  size_t idle_declined = NO_SYSTEM;
  // The pending count of the world's external queues (ExternalPending),
  // looked up once per world; and per PENDING_IDLE system, the world's
  // resource_generation() when its idle form last held (0: not yet). With
  // the count at zero and the resources as they were then, its parameters
  // are all there and the form holds again: the quick path vouches for it.
  std::shared_ptr<std::atomic<uint64_t>> pending;
  uint32_t pending_world = 0;
  std::vector<uint64_t> idle_held_at;
  // The run's first walk may still begin from the first system with
  // nothing decided (skip_run).
  bool fresh = false;
  // Systems that walk skipped without releasing their dependents yet:
  // `deferred_end` of them (release_deferred).
  std::vector<uint32_t> deferred;
  uint32_t deferred_end = 0;
  std::exception_ptr panic;

  // ------------------------------------------------- completions from workers
  // A worker pushes its finished task onto `done` without a lock. The
  // schedule thread polls it, and parks (`parked`, the condition variable)
  // only after polling for a while; a worker that sees it parked wakes it
  // under the mutex. Runners keep touching this state after their last
  // push, so it outlives them: it is torn down or resized only when no
  // runner is busy.
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<Task*> done{nullptr};
  std::atomic<bool> parked{false};

  ~State() { wait_for_idle_runners(); }

  void wait_for_idle_runners() {
    for (size_t r = 0; r < runner_count; ++r) {
      while (runners[r].busy.load(std::memory_order_acquire)) std::this_thread::yield();
    }
  }

  void build(const MultiThreadedExecutor& e, Schedule& s) {
    const auto& order = s.executable();
    size_for(order.size());
    entries.assign(n, Entry{});
    dependents.clear();
    const bool skip_on = e.skip_default_ == SkipUnchangedDefault::On;
    for (size_t i = 0; i < n; ++i) {
      const ScheduleEntry& se = order[i];
      const System& sys = *se.system;
      Entry& entry = entries[i];
      entry.system = se.system;
      uint16_t f = 0;
      if (se.is_apply_deferred) f |= APPLY_DEFERRED;
      if (sys.is_exclusive()) f |= EXCLUSIVE;
      if (sys.is_non_send()) f |= NON_SEND;
      if (se.sync_before) f |= SYNC_BEFORE;
      if (!se.conditions.empty() || !se.set_conditions.empty()) f |= GATED;
      const UnchangedSkip skip = se.fields.unchanged_skip;
      if (skip == UnchangedSkip::Allow || (skip == UnchangedSkip::Inherit && skip_on)) f |= SKIPPABLE;
      if (sys.has_deferred() && !sys.is_exclusive() && !se.is_apply_deferred) f |= DEFERS;
      if (sys.idle_run()) f |= IDLE_FORM;
      if (sys.idle_run() && sys.meta().idle_while_nothing_pending) f |= PENDING_IDLE;
      entry.flags = f;
    }
    build_release_edges(order);
    build_gates(s);
    plain_world = 0;
  }

  void build_gates(Schedule& s) {
    const auto& order = s.executable();
    gates.assign(n, GateRange{});
    gate_own.clear();
    gate_sets.clear();
    for (size_t i = 0; i < n; ++i) {
      GateRange& g = gates[i];
      g.own_begin = static_cast<uint32_t>(gate_own.size());
      for (size_t c : order[i].conditions) gate_own.push_back(&s.condition(c));
      g.own_end = static_cast<uint32_t>(gate_own.size());
      g.sets_begin = static_cast<uint32_t>(gate_sets.size());
      gate_sets.insert(gate_sets.end(), order[i].set_conditions.begin(), order[i].set_conditions.end());
      g.sets_end = static_cast<uint32_t>(gate_sets.size());
    }
  }

  // The edges a completion releases: of a system's dependents, only those
  // it does not also reach through another of them. With A before B and B
  // before C, C is released by B alone: B completes after A, so the last of
  // C's dependencies to complete, whose completion makes it ready, is never
  // one left out, and every system becomes ready at the same completion as
  // through the full graph. A set ordered before a set ordered before a
  // third (imports before their readers before what follows) thus costs a
  // quiet update one release per edge of the chain, not one per pair.
  void build_release_edges(const std::vector<ScheduleEntry>& order) {
    // Dependents come later in the executable order; were one not to, the
    // edges are kept as they are.
    bool forward = true;
    for (size_t i = 0; i < n && forward; ++i) {
      for (size_t d : order[i].dependents) forward = forward && d > i && d < n;
    }
    // What each system reaches, built from the last one back; a dependent
    // reached through an earlier (so lower) one of the same system is
    // dropped.
    std::vector<uint64_t> reach(forward ? n * words : 0, 0);
    std::vector<std::vector<uint32_t>> kept(n);
    for (size_t i = n; i-- > 0;) {
      for (size_t d : order[i].dependents) {
        if (forward) {
          uint64_t* row = &reach[i * words];
          if (row[d / 64] & (uint64_t{1} << (d % 64))) continue;
          set_bit(row, d);
          const uint64_t* from = &reach[d * words];
          for (size_t k = 0; k < words; ++k) row[k] |= from[k];
        }
        kept[i].push_back(static_cast<uint32_t>(d));
      }
    }
    for (size_t i = 0; i < n; ++i) {
      Entry& entry = entries[i];
      entry.dependents_begin = static_cast<uint32_t>(dependents.size());
      for (uint32_t d : kept[i]) {
        dependents.push_back(d);
        ++dependency_counts[d];
      }
      entry.dependents_end = static_cast<uint32_t>(dependents.size());
    }
    for (size_t i = 0; i < n; ++i) {
      if (dependency_counts[i] == 0) set_bit(roots.data(), i);
    }
    forward_edges = forward;
  }

  // The plain runs of the systems outside PLAIN_MASK initialised for `w`,
  // and the lane of those already judged short.
  void find_plain(World& w) {
    for (size_t i = 0; i < n; ++i) {
      const System& sys = *entries[i].system;
      const bool is_plain = (entries[i].flags & PLAIN_MASK) == 0 && sys.plain_run() && sys.is_initialized() &&
                            sys.meta().world_id == w.id();
      plain[i] = is_plain ? Plain{sys.plain_run(), entries[i].system} : Plain{};
      place_in_lane(i);
    }
    plain_world = w.id();
  }

  // Records how long system i's timed run took, against `short_limit`
  // (SHORT_RUN_NS or LONG_RUN_NS).
  void judge(size_t i, uint64_t ns, uint64_t short_limit) {
    Entry& e = entries[i];
    e.short_run = ns <= short_limit;
    e.brief = ns <= BRIEF_RUN_NS;
    place_in_lane(i);
  }

  void place_in_lane(size_t i) {
    const Entry& e = entries[i];
    if (plain[i].run && e.short_run && e.conflicts_begin == e.conflicts_end) set_bit(lane.data(), i);
    else clear_bit(lane.data(), i);
  }

  void size_for(size_t systems) {
    wait_for_idle_runners();
    n = systems;
    words = bit_words(n);
    conflicts.assign(n * words, 0);
    tasks.clear();
    tasks.resize(n);
    for (size_t i = 0; i < n; ++i) tasks[i].index = i;
    work.assign(n, 0);
    inline_work.assign(n, 0);
    deferred.assign(n, 0);
    deferred_end = 0;
    idle_held_at.assign(n, 0);
    if (!runners) {
      runner_count = ComputeTaskPool::get().thread_count();
      runners = std::make_unique<Runner[]>(runner_count);
      for (size_t r = 0; r < runner_count; ++r) {
        runners[r].run = &State::run_runner;
        runners[r].state = this;
      }
    }
    inputs.assign(n, InputCells{});
    cells.clear();
    cells_built = false;
    remaining.assign(n, 0);
    dependency_counts.assign(n, 0);
    roots.assign(words, 0);
    ready.assign(words, 0);
    running.assign(words, 0);
    plain.assign(n, Plain{});
    lane.assign(words, 0);
    untimed_runs.assign(n, 0);
    quiet.assign(words, 0);
  }

  void begin(MultiThreadedExecutor& e, Schedule& s, World& w) {
    exec = &e;
    schedule = &s;
    world = &w;
    order = s.executable().data();
    trace = s.run_trace().get();
    find_diagnostics(w);
    if (diag) diag->executor_runs.fetch_add(1, std::memory_order_relaxed);
    if (cells_world != w.id()) cells_built = false;
    if (plain_world != w.id()) find_plain(w);
    if (pending_world != w.id()) {
      pending = w.engine_data<ExternalPending>().count;
      pending_world = w.id();
      std::fill(idle_held_at.begin(), idle_held_at.end(), 0);
    }
    set_result.assign(s.set_count(), -1);
    std::copy(roots.begin(), roots.end(), ready.begin());
    std::fill(running.begin(), running.end(), 0);
    std::copy(dependency_counts.begin(), dependency_counts.end(), remaining.begin());
    running_count = 0;
    done_count = 0;
    panic = nullptr;
    // A new generation: what runners of the last run still hold claims
    // nothing here. Every system it published has finished.
    ++generation;
    work_end = published = 0;
    inline_end = 0;
    holding = false;
    fresh = forward_edges;
    deferred_end = 0;
    limit.store(generation << 32, std::memory_order_release);
    cursor.store(generation << 32, std::memory_order_release);
  }

  // Points `diag` at the counters of the world's ReactiveExecutorDiagnostics
  // (none without one) through a kept slot, and remembers a world without
  // one until its set of resources changes: no lookup by type per run.
  void find_diagnostics(World& w) {
    if (diag_absent_world == w.id() && diag_absent_generation == w.resource_generation()) {
      diag.reset();
      return;
    }
    auto* d = w.get_resource<ReactiveExecutorDiagnostics>(diag_slot);
    if (!d) {
      diag.reset();
      diag_absent_world = w.id();
      diag_absent_generation = w.resource_generation();
      return;
    }
    diag_absent_world = 0;
    // Kept across runs while the same: no count taken and dropped per run.
    if (diag != d->counters) diag = d->counters;
  }

  // Dispatch passes until nothing moves, then waits for a worker, until
  // every system has finished or a panic stopped dispatching.
  void execute() {
    while (done_count < n) {
      while (guarded_pass()) {
      }
      if (done_count == n || running_count == 0) break;
      wait_for_workers();
      // Work handed to the main thread by tasks (none are spawned by this
      // executor itself, but plugins may queue some) runs between passes.
      MainThreadExecutor::get().tick();
    }
  }

  // Conditions, skip tests and buffers run inside the pass: what escapes
  // their containment (a handler's own throw) must still wait for the
  // systems running on workers, which refer to this run.
  bool guarded_pass() {
    try {
      return dispatch_pass();
    } catch (...) {
      // Tasks already counted as running must reach the pool, or run here.
      holding = false;
      submit_batch();
      run_inline_batch();
      report_propagating_panic(order[considering].system->name());
      if (!panic) panic = std::current_exception();
      return false;
    }
  }

  // The first ready system at or after `from`, or n.
  size_t next_ready(size_t from) const { return next_set_bit(ready.data(), words, n, from); }

  // One walk over the ready systems in ascending index; systems released
  // during the walk (always later in the order) are reached by it too.
  bool dispatch_pass() {
    bool progress = false;
    cells_checked = false;
    size_t i = next_ready(0);
    while (i < n && !panic) {
      considering = i;
      const uint16_t f = entries[i].flags;
      if (!(f & PLAIN_MASK) && (lane[i / 64] >> (i % 64) & 1) && !trace) {
        i = start_lane(i);
        progress = true;
        continue;
      }
      if (((f & QUICK_MASK) == QUICK || (f & (GATED | IDLE_FORM))) && gates_passed != i && idle_declined != i) {
        if (const size_t next = skip_run(i); next != i) {
          progress = true;
          i = next;
          continue;
        }
      }
      progress = try_start(i) || progress;
      cells_checked = false;
      i = next_ready(i + 1);
    }
    if (!keep_lone_system()) submit_batch();
    // A system held back by keep_lone_system is dealt with by the next pass.
    return run_inline_batch() || progress;
  }

  // A pass that would hand exactly one system to the pool while nothing
  // else runs, here or there, runs it on this thread instead: nothing could
  // run beside it, and waking a parked worker and taking the completion back
  // costs tens of microseconds, more than many such systems take (a small
  // change reaching the render world runs a chain of three 5-10 us systems,
  // one after the other). It cannot wait for main-thread tasks here any
  // more than on a worker: this thread runs them only after a completion,
  // and no other system is running to complete.
  //
  // When only short systems of the same pass run beside it (here), it
  // would wait for them less than a parked worker takes to wake. If it is
  // brief and they are few, the pass holds it back, unpublished, and
  // returns true: the next pass, which follows their completions, either
  // starts more systems and publishes it with them, or finds it alone and
  // keeps it here; it is held once, so a pass that finds it held publishes
  // it unless it is alone. A longer one, which its short neighbours might
  // be waiting for, is published at once. Returns whether the pass holds
  // it.
  bool keep_lone_system() {
    const bool was_held = holding;
    holding = false;
    if (work_end != published + 1 || running_count != 1 + inline_end) return false;
    if (inline_end == 0) {
      inline_work[inline_end++] = work[--work_end];
      return false;
    }
    holding = !was_held && inline_end <= HOLD_BESIDE_SHORT && entries[work[published]].brief;
    return holding;
  }
  // At most this many short systems (a few microseconds each) run while a
  // held system waits.
  static constexpr uint32_t HOLD_BESIDE_SHORT = 4;

  // Runs the short systems the pass started, in start order, while workers
  // run the ones it published; returns whether it ran any. They complete
  // one by one, in that order, and are counted out together.
  bool run_inline_batch() {
    if (inline_end == 0) return false;
    // Counted as running are these and the ones handed to the pool, and
    // only this thread counts either out: with none of the latter, no
    // worker draws ticks beside any of these.
    const bool alone = running_count == inline_end;
    // A timed run that follows a timed run starts at the clock read that
    // ended the other: it counts the other's completion too, a few
    // nanoseconds against the microseconds judged.
    std::chrono::steady_clock::time_point mark;
    bool marked = false;
    for (uint32_t k = 0; k < inline_end; ++k) {
      const uint32_t i = inline_work[k];
      if (untimed_runs[i] == 0) {
        untimed_runs[i] = INLINE_TIMING_PERIOD;
        const auto t0 = marked ? mark : std::chrono::steady_clock::now();
        run_inline(i, alone);
        mark = std::chrono::steady_clock::now();
        marked = true;
        judge(i, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(mark - t0).count()),
              LONG_RUN_NS);
      } else {
        --untimed_runs[i];
        marked = false;
        run_inline(i, alone);
      }
      clear_bit(running.data(), i);
      if (!(quiet[i / 64] >> (i % 64) & 1)) release(i, true);
    }
    running_count -= inline_end;
    done_count += inline_end;
    inline_end = 0;
    return true;
  }

  // Runs a short system here; a panic that propagates is kept for the end
  // of the run, as finish keeps a worker's.
  [[gnu::always_inline]] void run_inline(size_t i, bool alone) {
    if (trace) [[unlikely]] {
      Task& t = tasks[i];
      run_claimed(t, alone);
      if (t.error) {
        if (!panic) panic = t.error;
        t.error = nullptr;
      }
      return;
    }
    System& sys = *entries[i].system;
    if (const System::PlainRun run = plain[i].run) {
      run_plain_here(sys, run, alone);
      return;
    }
    try {
      detail::run_system_drawing_inline(sys, *world, alone, ErrorContext::Kind::System, "System panicked");
    } catch (...) {
      keep_propagating_panic(sys);
    }
  }

  // Runs a plain system (its `plain` run) here, as the single-threaded
  // executor runs one.
  [[gnu::always_inline]] void run_plain_here(System& sys, System::PlainRun run, bool alone) {
    World& w = *world;
    try {
      detail::run_plain_drawn(sys, run, w, alone ? w.increment_change_tick_exclusive() : w.increment_change_tick(),
                              ErrorContext::Kind::System, "System panicked");
    } catch (...) {
      keep_propagating_panic(sys);
    }
  }

  [[gnu::cold, gnu::noinline]] void keep_propagating_panic(System& sys) {
    report_propagating_panic(sys.name());
    if (!panic) panic = std::current_exception();
  }

  // Publishes the systems started since the last call and queues idle
  // runners for them, one per system still unclaimed.
  void submit_batch() {
    if (published == work_end) return;
    published = work_end;
    limit.store((generation << 32) | published, std::memory_order_seq_cst);
    queue_idle_runners();
  }

  void queue_idle_runners() {
    const size_t wanted = unclaimed();
    PoolJob* first = nullptr;
    PoolJob* last = nullptr;
    size_t count = 0;
    for (size_t r = 0; r < runner_count && count < wanted; ++r) {
      Runner& runner = runners[r];
      if (runner.busy.load(std::memory_order_acquire)) continue;
      runner.busy.store(true, std::memory_order_relaxed);
      runner.queued_for = publication();
      runner.next = nullptr;
      if (last) last->next = &runner;
      else first = &runner;
      last = &runner;
      ++count;
    }
    if (count != 0) ComputeTaskPool::get().execute_chain(*first, *last, count);
  }

  // Waits for a completion, or runs a published system here when more are
  // out than there are workers (help_workers). Otherwise systems never run
  // on this thread in place of a worker: one may wait for work that only
  // this thread does (main-thread tasks, run conditions).
  void wait_for_workers() {
    for (;;) {
      queue_idle_runners();
      if (help_workers()) return;
      if (detail::spin_until([&] { return done.load(std::memory_order_acquire) != nullptr; })) break;
      // Nothing finished while polling. With every published system
      // claimed, a completion will come. Otherwise a runner that found
      // nothing left was just ending as more was published: queue it again.
      if (unclaimed() == 0) break;
      std::this_thread::yield();
    }
    take_completions();
  }

  // With more systems handed to the pool than it has workers, some of them
  // could only start once a worker is free, while this thread would only
  // wait: it runs them itself, one at a time, while that holds. Sixteen
  // heavy systems on sixteen cores (fifteen workers and this thread) then
  // run side by side instead of in two waves. A system that waits for work
  // only this thread does must therefore not be one of more systems than
  // there are workers, running at once. Returns whether it ran any: their
  // completion may have released systems for the next pass.
  //
  // Only while every runner is running a system or was queued for the
  // latest publication: any other may be just ending, having found nothing
  // left, and would then claim nothing of what was published since; the
  // wait loop queues it again once it is idle, which it cannot do from
  // inside a system. A runner clears `in_system` before it claims again,
  // and the publication and that claim are ordered (seq_cst) against this
  // test, so one that missed the publication is seen out of its system.
  bool help_workers() {
    if (running_count <= runner_count) return false;
    const uint64_t now = publication();
    for (size_t r = 0; r < runner_count; ++r) {
      const Runner& runner = runners[r];
      if (runner.queued_for == now) continue;
      const bool in_system =
          runner.busy.load(std::memory_order_seq_cst) && runner.in_system.load(std::memory_order_seq_cst);
      if (!in_system) return false;
    }
    bool helped = false;
    while (running_count > runner_count) {
      const Claim c = claim(1);
      if (c.count == 0) break;
      Task& t = tasks[work[c.first]];
      const auto t0 = std::chrono::steady_clock::now();
      run_claimed(t);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
      judge(t.index, static_cast<uint64_t>(ns.count()), SHORT_RUN_NS);
      untimed_runs[t.index] = INLINE_TIMING_PERIOD;
      finish(t);
      helped = true;
    }
    return helped;
  }

  // What the latest submit_batch published, as the run's generation and
  // the published count.
  uint64_t publication() const { return (generation << 32) | published; }

  uint32_t unclaimed() const {
    const uint32_t claimed = static_cast<uint32_t>(cursor.load(std::memory_order_acquire));
    return published - std::min(claimed, published);
  }

  // Published systems work[first, first + count) taken by one claimant.
  struct Claim {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // Takes the next published systems nobody has claimed (none: count 0),
  // at most `most` of them. With many left, a claim takes several, so that
  // runners of small systems do not meet on the cursor for each; enough
  // stay for the others.
  // Thread: a compute pool worker, or the schedule thread (help_workers).
  Claim claim(uint32_t most = MAX_CLAIM) {
    uint64_t cur = cursor.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t lim = limit.load(std::memory_order_seq_cst);
      const uint32_t next = static_cast<uint32_t>(cur);
      const uint32_t end = static_cast<uint32_t>(lim);
      // Another generation (a runner of an earlier run) or nothing left.
      if ((cur >> 32) != (lim >> 32) || next >= end) return {};
      const uint32_t share = static_cast<uint32_t>((end - next) / (2 * (runner_count + 1)));
      const uint32_t count = std::clamp<uint32_t>(share, 1, most);
      if (cursor.compare_exchange_weak(cur, cur + count, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return {next, count};
      }
    }
  }
  static constexpr uint32_t MAX_CLAIM = 16;

  bool blocked_by_running(size_t i) const {
    if (running_count == 0) return false;
    const Entry& e = entries[i];
    const uint64_t* row = &conflicts[i * words];
    for (size_t w = e.conflicts_begin; w < e.conflicts_end; ++w) {
      if (running[w] & row[w]) return true;
    }
    return false;
  }

  // Drops from the conflict rows the systems that are never marked running
  // (exclusive and non-send systems and sync points run on this thread as
  // soon as they start, and finish before anything else starts), and
  // notes in each entry which words of its row still hold a bit: most
  // systems of a large schedule conflict with few others that can run
  // beside them, or none.
  void find_conflict_spans() {
    std::vector<uint64_t> runs_beside(words, 0);
    for (size_t j = 0; j < n; ++j) {
      if (!(entries[j].flags & (APPLY_DEFERRED | EXCLUSIVE | NON_SEND))) set_bit(runs_beside.data(), j);
    }
    for (size_t i = 0; i < n; ++i) {
      uint64_t* row = &conflicts[i * words];
      for (size_t w = 0; w < words; ++w) row[w] &= runs_beside[w];
      size_t begin = 0, end = words;
      while (begin < end && row[begin] == 0) ++begin;
      while (end > begin && row[end - 1] == 0) --end;
      entries[i].conflicts_begin = static_cast<uint32_t>(begin);
      entries[i].conflicts_end = static_cast<uint32_t>(end);
    }
  }

  // Starts, skips or completes system i; false when it must wait.
  bool try_start(size_t i) {
    // The quick path evaluated the gates of a system it then left here.
    const uint8_t gates_done = gates_passed == i ? 1 : 0;
    const bool idle_tried = idle_declined == i;
    gates_passed = NO_SYSTEM;
    idle_declined = NO_SYSTEM;
    const Entry& e = entries[i];
    System& sys = *e.system;
    const bool sync_due = (e.flags & SYNC_BEFORE) && !schedule->pending_buffers().empty();
    if (running_count > 0) {
      if ((e.flags & (APPLY_DEFERRED | EXCLUSIVE)) || sync_due) return false;
      if (blocked_by_running(i)) return false;
    }

    if (e.flags & APPLY_DEFERRED) {
      if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
      const uint64_t start = trace ? trace->record_start(i, sys.name()) : 0;
      apply_pending();
      if (trace) trace->record_end(i, Status::ApplyDeferred, start);
      complete(i, true);
      return true;
    }
    if (sync_due) apply_pending();

    if ((e.flags & GATED) && gates_done == 0) {
      // With nothing running, no worker draws ticks beside the conditions.
      if (const uint8_t skip = evaluate_gates(*schedule, *world, gates_of(i), set_result, trace, running_count == 0)) {
        if (trace) trace->record_skip(i, sys.name(), static_cast<Status>(skip));
        complete(i, false);
        return true;
      }
    }
    if (skips_unchanged(i)) {
      skip_unchanged(i);
      return true;
    }
    if ((e.flags & IDLE_FORM) && !trace && !idle_tried && run_idle(i)) return true;

    if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
    if (trace) trace->record_dispatch(i, sys.name());
    clear_bit(ready.data(), i);
    if (e.flags & (EXCLUSIVE | NON_SEND)) run_on_schedule_thread(i);
    else if (e.short_run) start_inline(i);
    else start_on_pool(i);
    return true;
  }

  // A system whose run would have nothing to do takes its idle form here,
  // in place of being started: nothing it may not run beside is running
  // (try_start checked), and it is recorded as a completed run, counted as
  // dispatched. Its tick is drawn without an atomic read-modify-write while
  // no system runs: only systems of this run draw ticks of the world beside
  // this thread. A traced run runs the system, so that the trace shows its
  // start and end.
  bool run_idle(size_t i) {
    System& sys = *entries[i].system;
    const uint64_t resources = world->resource_generation();
    if (!ecs::run_idle(sys, *world, running_count == 0)) return false;
    idle_held_at[i] = resources;
    if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
    if (sys.is_exclusive()) apply_system_buffers(sys, *world);
    complete(i, true);
    return true;
  }

  // The pass's quick path: skips ready systems from i on, in ascending
  // index, for as long as each would be skipped by try_start: skippable
  // systems that have run, have no conditions and whose inputs are
  // unchanged, and systems with conditions that are not a sync point (nor
  // exclusive while systems run) whose conditions fail, or pass and leave
  // them skipped as unchanged. Returns the first ready system it did not
  // skip (n when none is left); when it evaluated that one's conditions
  // and they passed, `gates_passed` names it. Most systems of a quiet update
  // end here after a few compares. A skip starts nothing, applies nothing
  // and changes nothing in the world, and conditions only read it, so what
  // try_start checks of the running systems, the pending buffers and the
  // world's shape is read once.
  //
  // The run's first walk, when it begins at the first system with nothing
  // running, defers the releases of the systems it decides (skips, or
  // whose idle form it takes): it reaches every system in ascending index
  // with each one's dependencies decided (forward_edges), so none of their
  // ready bits or counts is read while it goes on. A walk that decides
  // every system releases none of them; one that stops releases them then
  // (release_deferred), and the systems it left become ready as they would
  // have.
  size_t skip_run(size_t i) {
    // A traced run records every skip on its own; try_start does.
    if (trace) return i;
    if (!cells_checked) check_cells();
    const bool busy = running_count > 0;
    bool defer = fresh && i == 0 && !busy && inline_end == 0 && work_end == 0;
    fresh = false;
    // The flags that leave a system to try_start in this loop: those of
    // QUICK_MASK other than QUICK, being exclusive while systems run, and a
    // sync point before it while buffers are pending; for a gated one,
    // those other than being skippable and having run.
    const uint16_t mask = static_cast<uint16_t>(QUICK_MASK | (busy ? EXCLUSIVE : 0) |
                                                (schedule->pending_buffers().empty() ? 0 : SYNC_BEFORE));
    const uint16_t gate_mask = static_cast<uint16_t>(mask & ~(SKIPPABLE | RAN | ALWAYS_RUNS));
    // A system with an idle form and nothing else for try_start to decide:
    // no conditions, not skippable, not exclusive and leaving no buffers
    // (so that the pending buffers stay as the mask saw them).
    const uint16_t idle_mask =
        static_cast<uint16_t>((mask & ~(RAN | ALWAYS_RUNS)) | IDLE_FORM | EXCLUSIVE | DEFERS);
    // One load for every import: a message queued after it wakes the loop
    // for the next update (ExternalPending).
    const bool nothing_pending = pending->load(std::memory_order_acquire) == 0;
    // Vouched idle forms marked what later systems may read: the pass
    // starts again before the next test.
    bool marked = false;
    // Locals, so that the stores of a skip (ready bits, dependency counts)
    // do not make the compiler reload the tables at every system.
    World& w = *world;
    const Entry* const table = entries.data();
    uint64_t* const ready_bits = ready.data();
    const size_t count = n;
    const size_t word_count = words;
    // Nothing below changes the world, and a system whose reads a running
    // one writes stops the loop before its test: a resource's tick read
    // for one system holds for the others. The pass ends however the loop
    // does (a condition's escaping panic included).
    struct Pass {
      State& st;
      size_t skipped = 0;  // as unchanged
      explicit Pass(State& s) : st(s) {
        st.cells.begin_pass();
        st.block_cells.begin_pass();
      }
      ~Pass() {
        st.cells.end_pass();
        st.block_cells.end_pass();
        st.done_count += skipped;
        if (st.diag) st.diag->systems_skipped_unchanged.fetch_add(skipped, std::memory_order_relaxed);
      }
    } pass(*this);
    // The next ready system after i; while deferring, simply the next one.
    const auto after = [&](size_t k) { return defer ? k + 1 : next_set_bit(ready_bits, word_count, count, k + 1); };

    // Ends the deferring before the walk leaves systems to try_start or
    // ends: at `at`, the first system it did not decide.
    const auto stop_deferring = [&](size_t at) {
      if (!defer) return;
      defer = false;
      // With every system decided, nothing is left to release to.
      if (at >= count) deferred_end = 0;
      else release_deferred();
    };
    // Whether ready system k's idle form may be taken vouched for (take_vouched).
    const auto vouched = [&](size_t k) {
      const uint16_t f = table[k].flags;
      return nothing_pending && (f & (idle_mask | PENDING_IDLE)) == (IDLE_FORM | PENDING_IDLE) &&
             idle_held_at[k] == w.resource_generation() && !(busy && blocked_by_running(k));
    };
    while (i < count) {
      if (marked) [[unlikely]] {
        restart_pass();
        marked = false;
      }
      if (const uint32_t b = block_starting[i]; b != NO_BLOCK) {
        if (const size_t next = skip_block(blocks[b], b, busy, pass.skipped, defer); next != i) {
          i = next;
          continue;
        }
      }
      const Entry& e = table[i];
      if ((e.flags & mask) != QUICK) {
        if ((e.flags & idle_mask) == IDLE_FORM) {
          if (busy && blocked_by_running(i)) break;
          if (vouched(i)) {
            // Such systems come in runs (the imports): the pass restarts once after the run.
            do {
              take_vouched(i, busy, defer);
              i = after(i);
            } while (i < count && vouched(i));
            marked = true;
            continue;
          }
          const idle_step step = take_idle(i, busy, defer);
          if (step == idle_step::declined) break;
          if (step == idle_step::reshaped) {
            stop_deferring(i + 1);
            return next_set_bit(ready_bits, word_count, count, i + 1);
          }
          i = after(i);
          continue;
        }
        if ((e.flags & gate_mask) != GATED || (busy && blocked_by_running(i))) break;
        const gate_step step = skip_gated(i, busy, defer);
        if (step == gate_step::passed) break;
        if (step == gate_step::reshaped) {
          stop_deferring(i);
          return i;
        }
        if (step == gate_step::skipped_reshaped) {
          stop_deferring(i + 1);
          return next_set_bit(ready_bits, word_count, count, i + 1);
        }
        if (step == gate_step::unchanged) ++pass.skipped;
        i = after(i);
        continue;
      }
      if (busy && blocked_by_running(i)) break;
      // The memory of the next one (its system, scattered on the heap) is
      // requested while this one is decided.
      const size_t next = after(i);
      if (next < count) __builtin_prefetch(&table[next].system->meta().last_run);
      if (!InputCells::unchanged(w, cells, e.cells, e.system->last_run(), w.change_tick())) break;
      ++pass.skipped;
      if (e.dependents_begin == e.dependents_end) {
        clear_bit(ready_bits, i);
        i = next;
        continue;
      }
      if (defer) {
        release_or_defer(i, false, true);
        i = next;
        continue;
      }
      release_skipped(i);
      // Released systems come later in the order, maybe before `next`.
      i = next_set_bit(ready_bits, word_count, count, i + 1);
    }
    if (marked) restart_pass();
    stop_deferring(i);
    if (i < count) considering = i;
    return i;
  }

  // Releases the dependents of the systems the first walk decided without
  // releasing them.
  void release_deferred() {
    for (uint32_t k = 0; k < deferred_end; ++k) release_skipped(deferred[k]);
    deferred_end = 0;
  }

  // What the quick path did with a gated system.
  enum class gate_step : uint8_t {
    skipped,           // a condition failed: skipped
    unchanged,         // the conditions passed, and it was skipped as unchanged
    passed,            // the conditions passed; try_start goes on (gates_passed)
    reshaped,          // the conditions passed and changed the world's shape
    skipped_reshaped,  // skipped, and the conditions changed the world's shape
  };

  // Evaluates the gates of ready system i for the quick path, as try_start
  // would, and skips it when they fail or when they pass and its inputs are
  // unchanged. A condition that changes the world's shape (its first run
  // may add what its parameters need) ends the walk: the cells are checked
  // again before the next test.
  gate_step skip_gated(size_t i, bool busy, bool defer) {
    considering = i;
    const Entry& e = entries[i];
    const uint64_t resources = world->resource_generation();
    const GateRange& g = gates[i];
    // Sets decided earlier in this run (by another member) are not asked
    // again: only the system's own conditions are left to evaluate.
    const int8_t sets = sets_decided(g);
    uint8_t skip = 0;
    if (sets >= 0) {
      skip = evaluate_own(i, g, !busy);
      if (skip == 0 && sets == 0) skip = 2;
    } else {
      skip = evaluate_gates(*schedule, *world, gates_of(i), set_result, nullptr, !busy);
    }
    // As after any run: a condition that writes what it should only read is
    // seen by the tests after it.
    restart_pass();
    const bool reshaped = reshaped_since(resources);
    if (skip) {
      release_or_defer(i, false, defer);
      ++done_count;
      return reshaped ? gate_step::skipped_reshaped : gate_step::skipped;
    }
    gates_passed = i;
    if (reshaped) return gate_step::reshaped;
    if ((e.flags & (SKIPPABLE | RAN | ALWAYS_RUNS)) != (SKIPPABLE | RAN)) return gate_step::passed;
    if (!InputCells::unchanged(*world, cells, e.cells, e.system->last_run(), world->change_tick())) {
      return gate_step::passed;
    }
    gates_passed = NO_SYSTEM;
    release_or_defer(i, false, defer);
    return gate_step::unchanged;
  }

  // What the sets that gate a system decided in this run: 1 when all
  // passed (or there are none), 0 when one failed, -1 when one is not
  // decided yet.
  int8_t sets_decided(const GateRange& g) const {
    bool ok = true;
    for (uint32_t k = g.sets_begin; k < g.sets_end; ++k) {
      const int8_t r = set_result[gate_sets[k]];
      if (r < 0) return -1;
      ok = ok && r == 1;
    }
    return ok ? 1 : 0;
  }

  // The gate test of ready system i whose sets are decided, for the quick
  // path: what evaluate_gates does for its own conditions (each condition
  // evaluated, in order, with a tick of its own; 1 when one fails), with
  // the direct answers taken here and only the other conditions' runs
  // left to a call.
  uint8_t evaluate_own(size_t i, const GateRange& g, bool exclusive) {
    World& w = *world;
    bool ok = true;
    for (uint32_t k = g.own_begin; k < g.own_end; ++k) {
      System& c = *gate_own[k];
      Tick this_run = 0;
      bool value = false;
      if (!detail::answer_drawn(c, w, exclusive, this_run, value)) [[unlikely]] {
        value = detail::run_condition_drawn(c, w, this_run, *entries[i].system);
      }
      ok = value && ok;
    }
    return ok ? 0 : 1;
  }

  enum class idle_step : uint8_t { ran, declined, reshaped };

  // Offers ready system i its idle form for the quick path, as try_start
  // would; a system that declines it is left to try_start
  // (`idle_declined`), which starts it without asking again. The idle form
  // may write what later systems read: the pass starts again after it.
  idle_step take_idle(size_t i, bool busy, bool defer) {
    considering = i;
    const uint64_t resources = world->resource_generation();
    if (!ecs::run_idle(*entries[i].system, *world, !busy)) {
      idle_declined = i;
      return idle_step::declined;
    }
    idle_held_at[i] = resources;
    if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
    ++done_count;
    release_or_defer(i, true, defer);
    restart_pass();
    return reshaped_since(resources) ? idle_step::reshaped : idle_step::ran;
  }

  // The idle form of ready PENDING_IDLE system i, vouched for: nothing is
  // pending and the world's resources are as when the form last held. As
  // take_idle, less the looks (the form cannot decline) and the pass's
  // restart, which the caller makes once after a run of such systems.
  void take_vouched(size_t i, bool busy, bool defer) {
    considering = i;
    System& sys = *entries[i].system;
    (void)sys.idle_run()(sys, *world, !busy, true);
    if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
    ++done_count;
    release_or_defer(i, true, defer);
  }

  // System i's conditions and the sets that gate it, from the flat lists.
  Gates gates_of(size_t i) const {
    const GateRange& g = gates[i];
    return Gates{i, *entries[i].system, {gate_sets.data() + g.sets_begin, gate_sets.data() + g.sets_end},
                 {gate_own.data() + g.own_begin, gate_own.data() + g.own_end}};
  }

  // Whether what ran since `resources` was read (a condition, an idle form)
  // changed the world's shape: resources added or removed, or archetypes
  // created. The cells are then checked again before the next test.
  bool reshaped_since(uint64_t resources) {
    const bool reshaped = resources != world->resource_generation() || cells_archetypes != world->archetypes().size();
    if (reshaped) cells_checked = false;
    return reshaped;
  }

  void restart_pass() {
    cells.end_pass();
    cells.begin_pass();
    block_cells.end_pass();
    block_cells.begin_pass();
  }

  // complete(i, false) but for the count of finished systems: clears the
  // ready bit of a skipped system and releases its dependents.
  void release_skipped(size_t i) {
    clear_bit(ready.data(), i);
    release_dependents(i);
  }

  // Counts system i as decided for each of its dependents; those it was
  // the last for become ready.
  [[gnu::always_inline]] void release_dependents(size_t i) {
    const Entry& e = entries[i];
    for (uint32_t k = e.dependents_begin; k < e.dependents_end; ++k) {
      const uint32_t d = dependents[k];
      if (--remaining[d] == 0) set_bit(ready.data(), d);
    }
  }

  // Keeps system i's releases for release_deferred, when it has any.
  [[gnu::always_inline]] void defer_release(size_t i) {
    const Entry& e = entries[i];
    if (e.dependents_begin != e.dependents_end) deferred[deferred_end++] = static_cast<uint32_t>(i);
  }

  // Skips every member of block `b` (which begins at a ready system) when
  // all are ready, none conflicts with a running system and the block's
  // cells saw no change; returns the next ready system, or the block's
  // first one when it skipped nothing.
  // While `defer`, every member is ready (skip_run) and their releases
  // are deferred: it returns the system after the block.
  size_t skip_block(Block& b, uint32_t index, bool busy, size_t& skipped, bool defer) {
    if (b.unran != 0) return b.begin;
    const size_t word = b.begin / 64;
    const uint32_t len = b.end - b.begin;
    const uint64_t bits = (len == 64 ? ~uint64_t{0} : ((uint64_t{1} << len) - 1)) << (b.begin % 64);
    if (!defer && (ready[word] & bits) != bits) return b.begin;
    if (busy) {
      const uint64_t* row = &block_conflicts[index * words];
      for (size_t k = 0; k < words; ++k) {
        if (running[k] & row[k]) return b.begin;
      }
    }
    // The widest window among the members: a tick that is no change for
    // the member that ran longest ago is none for the others.
    const Tick this_run = world->change_tick();
    if (b.oldest == NO_BLOCK) {
      Tick widest = 0;
      b.oldest = b.begin;
      for (uint32_t k = b.begin; k < b.end; ++k) {
        const Tick age = static_cast<Tick>(this_run - entries[k].system->last_run());
        if (age > widest) {
          widest = age;
          b.oldest = k;
        }
      }
    }
    if (!InputCells::unchanged(*world, block_cells, b.cells, entries[b.oldest].system->last_run(), this_run)) {
      return b.begin;
    }
    ready[word] &= ~bits;
    skipped += len;
    if (defer) {
      if (b.releases) {
        for (uint32_t k = b.begin; k < b.end; ++k) defer_release(k);
      }
      return b.end;
    }
    if (b.releases) {
      for (uint32_t k = b.begin; k < b.end; ++k) release_dependents(k);
    }
    // Members released just now are ready again, and untested.
    return next_set_bit(ready.data(), words, n, b.begin);
  }

  // Whether system i may be a block member: on the quick path whenever it
  // has run, and never stopped there by a sync point or by being exclusive.
  bool block_member(size_t i) const {
    const uint16_t f = entries[i].flags;
    return (f & (SKIPPABLE | GATED | APPLY_DEFERRED | ALWAYS_RUNS | EXCLUSIVE | SYNC_BEFORE)) == SKIPPABLE;
  }

  // Cuts the quick-path systems into blocks and gathers each block's cells
  // from its members' (call after the members' cells are built).
  void build_blocks() {
    blocks.clear();
    block_cells.clear();
    block_starting.assign(n, NO_BLOCK);
    block_of.assign(n, NO_BLOCK);
    block_conflicts.clear();
    size_t i = 0;
    while (i < n) {
      if (!block_member(i)) {
        ++i;
        continue;
      }
      // Members are tested together only when all are ready at once: a
      // system ordered after a member ends the block.
      size_t end = i + 1;
      auto follows_member = [&](size_t k) {
        for (size_t m = i; m < k; ++m) {
          const Entry& e = entries[m];
          if (std::find(dependents.begin() + e.dependents_begin, dependents.begin() + e.dependents_end, k) !=
              dependents.begin() + e.dependents_end) {
            return true;
          }
        }
        return false;
      };
      while (end < n && end % 64 != 0 && block_member(end) && !follows_member(end)) ++end;
      if (end - i >= MIN_BLOCK) add_block(i, end);
      i = end;
    }
  }

  void add_block(size_t begin, size_t end) {
    const auto index = static_cast<uint32_t>(blocks.size());
    Block b;
    b.begin = static_cast<uint32_t>(begin);
    b.end = static_cast<uint32_t>(end);
    block_conflicts.resize(block_conflicts.size() + words, 0);
    uint64_t* row = &block_conflicts[index * words];
    InputCells::Lists& out = block_cells;
    b.cells.presence_begin = static_cast<uint32_t>(out.presence.size());
    b.cells.groups_begin = static_cast<uint32_t>(out.groups.size());
    b.cells.rows_begin = static_cast<uint32_t>(out.rows.size());
    b.cells.others_begin = static_cast<uint32_t>(out.others.size());
    b.cells.resources_begin = static_cast<uint32_t>(out.resource_refs.size());
    for (size_t m = begin; m < end; ++m) {
      const Entry& e = entries[m];
      block_of[m] = index;
      if (!(e.flags & RAN)) ++b.unran;
      if (e.dependents_begin != e.dependents_end) b.releases = true;
      for (size_t k = 0; k < words; ++k) row[k] |= conflicts[m * words + k];
      merge_cells(e.cells, b.cells);
    }
    std::sort(out.presence.begin() + b.cells.presence_begin, out.presence.end());
    out.presence.erase(std::unique(out.presence.begin() + b.cells.presence_begin, out.presence.end()),
                       out.presence.end());
    b.cells.presence_end = static_cast<uint32_t>(out.presence.size());
    b.cells.groups_end = static_cast<uint32_t>(out.groups.size());
    b.cells.rows_end = static_cast<uint32_t>(out.rows.size());
    b.cells.others_end = static_cast<uint32_t>(out.others.size());
    b.cells.resources_end = static_cast<uint32_t>(out.resource_refs.size());
    block_starting[begin] = index;
    blocks.push_back(b);
  }

  // Appends the cells of one member (range `r` of `cells`) to the block
  // being built (whose lists start at `b`), leaving out those it has.
  void merge_cells(const InputCells::Range& r, const InputCells::Range& b) {
    InputCells::Lists& out = block_cells;
    for (uint32_t k = r.presence_begin; k < r.presence_end; ++k) out.presence.push_back(cells.presence[k]);
    for (uint32_t g = r.groups_begin; g < r.groups_end; ++g) {
      const InputCells::SummaryGroup& group = cells.groups[g];
      const auto first = cells.summaries.begin() + group.begin;
      const auto last = cells.summaries.begin() + group.end;
      const bool known = std::any_of(out.groups.begin() + b.groups_begin, out.groups.end(), [&](const auto& h) {
        return h.type_summary == group.type_summary &&
               std::equal(first, last, out.summaries.begin() + h.begin, out.summaries.begin() + h.end);
      });
      if (known) continue;
      const auto begin = static_cast<uint32_t>(out.summaries.size());
      out.summaries.insert(out.summaries.end(), first, last);
      out.groups.push_back(InputCells::SummaryGroup{group.type_summary, begin,
                                                    static_cast<uint32_t>(out.summaries.size())});
    }
    for (uint32_t k = r.rows_begin; k < r.rows_end; ++k) {
      const Column* col = cells.rows[k];
      if (std::find(out.rows.begin() + b.rows_begin, out.rows.end(), col) == out.rows.end()) out.rows.push_back(col);
    }
    for (uint32_t k = r.others_begin; k < r.others_end; ++k) {
      const InputCells::Cell& c = cells.others[k];
      const bool known = std::any_of(out.others.begin() + b.others_begin, out.others.end(), [&](const auto& h) {
        return h.kind == c.kind && h.place == c.place;
      });
      if (!known) out.others.push_back(c);
    }
    for (uint32_t k = r.resources_begin; k < r.resources_end; ++k) {
      const InputCells::SharedResource& res = cells.resources[cells.resource_refs[k]];
      uint32_t at = 0;
      while (at < out.resources.size() && out.resources[at].id != res.id) ++at;
      if (at == out.resources.size()) out.resources.push_back(InputCells::SharedResource{res.id, res.type, {}});
      const bool known = std::find(out.resource_refs.begin() + b.resources_begin, out.resource_refs.end(), at) !=
                         out.resource_refs.end();
      if (!known) out.resource_refs.push_back(at);
    }
  }

  void skip_unchanged(size_t i) {
    if (diag) diag->systems_skipped_unchanged.fetch_add(1, std::memory_order_relaxed);
    if (trace) trace->record_skip(i, entries[i].system->name(), Status::SkippedUnchanged);
    complete(i, false);
  }

  bool skips_unchanged(size_t i) {
    const uint16_t f = entries[i].flags;
    if ((f & (SKIPPABLE | RAN)) != (SKIPPABLE | RAN)) return false;
    // A sync point or a condition may have just changed the world.
    check_cells();
    const Entry& e = entries[i];
    if (e.flags & ALWAYS_RUNS) return false;
    return InputCells::unchanged(*world, cells, e.cells, e.system->last_run(), world->change_tick());
  }

  // Brings the cells up to date with the world's archetypes.
  void check_cells() {
    if (!cells_built || cells_archetypes != world->archetypes().size()) build_cells();
    cells_checked = true;
  }

  void build_cells() {
    cells.clear();
    for (size_t i = 0; i < n; ++i) {
      Entry& e = entries[i];
      e.flags &= static_cast<uint16_t>(~ALWAYS_RUNS);
      e.cells = InputCells::Range{};
      if (!(e.flags & SKIPPABLE)) continue;
      inputs[i].update(*world, *e.system);
      if (inputs[i].always_runs()) {
        e.flags |= ALWAYS_RUNS;
        continue;
      }
      e.cells = inputs[i].append_to(cells);
    }
    build_blocks();
    cells_built = true;
    cells_world = world->id();
    cells_archetypes = world->archetypes().size();
  }

  // Exclusive and non-send systems run here, on the thread that owns the
  // world's non-send data.
  void run_on_schedule_thread(size_t i) {
    submit_batch();
    System& sys = *entries[i].system;
    const uint64_t start = trace ? trace->record_start(i, sys.name()) : 0;
    try {
      // Exclusive systems start only when nothing runs; a non-send one may
      // run beside systems on workers, which draw ticks too.
      detail::run_system_drawing_inline(sys, *world, running_count == 0, ErrorContext::Kind::System,
                                        sys.is_exclusive() ? "Exclusive system panicked" : "System panicked");
      if (sys.is_exclusive()) apply_system_buffers(sys, *world);
      if (trace) trace->record_end(i, Status::Ran, start);
    } catch (...) {
      if (trace) trace->record_end(i, Status::Panicked, start);
      report_propagating_panic(sys.name());
      panic = std::current_exception();
    }
    complete(i, true);
  }

  // What try_start does with a system in the lane (untraced), for it and
  // the ready systems after it in its word up to the first outside the
  // lane, at once: each starts here, in ascending index. Returns the next
  // ready system.
  size_t start_lane(size_t i) {
    const size_t w = i / 64;
    const uint64_t from = ready[w] & (~uint64_t{0} << (i % 64));
    const uint64_t others = from & ~lane[w];
    const uint64_t take = others ? from & ((others & (~others + 1)) - 1) : from;
    ready[w] &= ~take;
    running[w] |= take;
    const auto count = static_cast<uint32_t>(std::popcount(take));
    running_count += count;
    if (diag) diag->systems_dispatched.fetch_add(count, std::memory_order_relaxed);
    for (uint64_t b = take; b != 0; b &= b - 1) {
      inline_work[inline_end++] = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(b)));
    }
    return others ? w * 64 + static_cast<size_t>(std::countr_zero(others)) : next_ready((w + 1) * 64);
  }

  // Marks system i running; the pass runs it once it has published the
  // others. A system waiting for main-thread work is never short, so it
  // never holds up the thread that does that work.
  void start_inline(size_t i) {
    set_bit(running.data(), i);
    ++running_count;
    inline_work[inline_end++] = static_cast<uint32_t>(i);
  }

  // Marks system i running; the next submit_batch publishes it.
  void start_on_pool(size_t i) {
    set_bit(running.data(), i);
    ++running_count;
    work[work_end++] = static_cast<uint32_t>(i);
  }

  // Runs a claimed system; a panic is kept in its task for the schedule
  // thread. `alone`: no other system of the run is on a worker, so its tick
  // is drawn without an atomic read-modify-write. Thread: a compute pool
  // worker (or the schedule thread).
  void run_claimed(Task& task, bool alone = false) {
    System& sys = *entries[task.index].system;
    const uint64_t start = trace ? trace->record_start(task.index, sys.name()) : 0;
    try {
      detail::run_system_drawing_inline(sys, *world, alone, ErrorContext::Kind::System, "System panicked");
      if (trace) trace->record_end(task.index, Status::Ran, start);
    } catch (...) {
      if (trace) trace->record_end(task.index, Status::Panicked, start);
      task.error = std::current_exception();
      report_propagating_panic(sys.name());
    }
  }

  // Thread: a compute pool worker.
  static void run_runner(PoolJob* job) {
    Runner& runner = *static_cast<Runner*>(job);
    State& st = *runner.state;
    for (Claim c = st.claim(); c.count != 0; c = st.claim()) {
      runner.in_system.store(true, std::memory_order_relaxed);
      // Finished tasks are linked newest first, as `done` holds them, and
      // pushed together.
      Task* first_done = nullptr;
      Task* newest = nullptr;
      for (uint32_t k = 0; k < c.count; ++k) {
        Task& t = st.tasks[st.work[c.first + k]];
        const auto t0 = std::chrono::steady_clock::now();
        st.run_claimed(t);
        t.run_ns = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        if (!first_done) first_done = &t;
        t.next_done = newest;
        newest = &t;
      }
      runner.in_system.store(false, std::memory_order_seq_cst);
      st.push_done(*newest, *first_done);
    }
    runner.busy.store(false, std::memory_order_release);
  }

  // Thread: a compute pool worker.
  // Pushes the finished tasks newest..oldest (linked through next_done,
  // newest first) onto `done`.
  void push_done(Task& newest, Task& oldest) {
    Task* head = done.load(std::memory_order_relaxed);
    do {
      oldest.next_done = head;
    } while (!done.compare_exchange_weak(head, &newest, std::memory_order_seq_cst, std::memory_order_relaxed));
    // Ordered against the schedule thread's store of `parked` and its
    // reload of `done`: one of the two sees the other.
    if (parked.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(mutex);
      cv.notify_one();
    }
  }

  void finish(Task& t) {
    if (t.error) {
      if (!panic) panic = t.error;
      t.error = nullptr;
    }
    clear_bit(running.data(), t.index);
    --running_count;
    complete(t.index, true);
  }

  // Waits for at least one worker, then completes what has finished, in
  // the order it finished.
  void take_completions() {
    detail::spin_until([&] { return done.load(std::memory_order_acquire) != nullptr; });
    Task* list = done.exchange(nullptr, std::memory_order_acquire);
    if (!list) {
      std::unique_lock lock(mutex);
      parked.store(true, std::memory_order_seq_cst);
      cv.wait(lock, [&] { return done.load(std::memory_order_seq_cst) != nullptr; });
      parked.store(false, std::memory_order_relaxed);
      list = done.exchange(nullptr, std::memory_order_acquire);
    }
    Task* in_order = nullptr;
    while (list) {
      Task* next = list->next_done;
      list->next_done = in_order;
      in_order = list;
      list = next;
    }
    for (Task* t = in_order; t;) {
      Task* next = t->next_done;
      judge(t->index, t->run_ns, SHORT_RUN_NS);
      untimed_runs[t->index] = INLINE_TIMING_PERIOD;
      finish(*t);
      t = next;
    }
  }

  void complete(size_t i, bool ran) {
    ++done_count;
    release(i, ran);
  }

  // complete but for the count of finished systems.
  [[gnu::always_inline]] void release(size_t i, bool ran) {
    finished(i, ran);
    release_dependents(i);
  }

  // What release does for system i itself, without releasing dependents.
  [[gnu::always_inline]] void finished(size_t i, bool ran) {
    Entry& e = entries[i];
    clear_bit(ready.data(), i);
    if (ran) {
      // Both are cleared together when the executor is initialised.
      if (!(e.flags & RAN)) exec->records_[i].ran_since_init = true;
      if (cells_built && block_of[i] != NO_BLOCK) {
        Block& b = blocks[block_of[i]];
        if (!(e.flags & RAN)) --b.unran;
        b.oldest = NO_BLOCK;  // its last run moved: the oldest is found again
      }
      e.flags |= RAN;
      if (e.flags & DEFERS) schedule->pending_buffers().push_back(e.system);
      else if (!(e.flags & SKIPPABLE) && e.dependents_begin == e.dependents_end) set_bit(quiet.data(), i);
    }
  }

  // release(i, ran) for the quiet walk (skip_run): system i's own part now,
  // its dependents with the others the walk skipped, when `defer`.
  [[gnu::always_inline]] void release_or_defer(size_t i, bool ran, bool defer) {
    if (!defer) {
      release(i, ran);
      return;
    }
    finished(i, ran);
    defer_release(i);
  }

  // Applies the pending buffers in ascending system index.
  void apply_pending() {
    // Each with a fresh tick, as at the single-threaded flush: newer than
    // the `this_run` of every system that started before this sync point.
    schedule->apply_deferred(*world);
  }
};

MultiThreadedExecutor::MultiThreadedExecutor(SkipUnchangedDefault skip, bool apply_final_buffers)
    : skip_default_(skip), apply_final_buffers_(apply_final_buffers), state_(std::make_unique<State>()) {}

MultiThreadedExecutor::~MultiThreadedExecutor() = default;

void MultiThreadedExecutor::init(Schedule& s) {
  const auto& order = s.executable();
  const size_t n = order.size();
  records_.assign(n, Record{});
  State& st = *state_;
  st.build(*this, s);
  std::vector<FilteredAccessSet> access(n);
  for (size_t i = 0; i < n; ++i) {
    const ScheduleEntry& e = order[i];
    records_[i].unchanged_skip = e.fields.unchanged_skip;
    bool send = true;
    for (size_t c : e.conditions) send = send && !s.condition(c).is_non_send();
    for (size_t set : e.set_conditions) {
      for (const auto& cond : s.set_conditions(set)) send = send && !cond->is_non_send();
    }
    records_[i].conditions_are_send = send;
    access[i] = combined_access(s, e);
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (access[i].conflicts_with(access[j])) {
        set_bit(&st.conflicts[i * st.words], j);
        set_bit(&st.conflicts[j * st.words], i);
      }
    }
  }
  st.find_conflict_spans();
}

void MultiThreadedExecutor::run(Schedule& s, World& w) {
  const size_t n = s.executable().size();
  if (n == 0) return;
  if (records_.size() != n || state_->n != n) init(s);
  State& st = *state_;
  st.begin(*this, s, w);
  st.execute();
  if (st.panic) {
    std::exception_ptr p = std::move(st.panic);
    st.panic = nullptr;
    std::rethrow_exception(p);
  }
  if (apply_final_buffers_ && s.apply_final_buffers()) st.apply_pending();
}

}  // namespace ecs
