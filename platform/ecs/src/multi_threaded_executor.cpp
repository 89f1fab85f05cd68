#include "ecs/multi_threaded_executor.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "ecs/params.hpp"
#include "ecs/system_frame_trace.hpp"
#include "internal/schedule_run_trace.hpp"
#include "ecs/task_pool.hpp"

namespace ecs {

namespace {

void set_bit(std::vector<uint64_t>& v, size_t i) { v[i / 64] |= uint64_t{1} << (i % 64); }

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

// Completions reported by worker tasks.
struct Completions {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<size_t> done;
  std::exception_ptr panic;
};

}  // namespace

void MultiThreadedExecutor::init(Schedule& s) {
  const auto& order = s.executable();
  const size_t n = order.size();
  records_.assign(n, Record{});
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
  const size_t words = (n + 63) / 64;
  conflicts_.assign(n, std::vector<uint64_t>(words, 0));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (access[i].conflicts_with(access[j])) {
        set_bit(conflicts_[i], j);
        set_bit(conflicts_[j], i);
      }
    }
  }
  main_thread_tick_pending_ = false;
}

void MultiThreadedExecutor::run(Schedule& s, World& w) {
  const auto& order = s.executable();
  const size_t n = order.size();
  if (n == 0) return;
  if (records_.size() != n) init(s);

  std::shared_ptr<ReactiveExecutorDiagnostics::Counters> diag;
  if (auto* d = w.get_resource<ReactiveExecutorDiagnostics>()) {
    diag = d->counters;
    diag->executor_runs.fetch_add(1, std::memory_order_relaxed);
  }
  ScheduleRunTrace* trace = s.run_trace().get();
  const bool skip_on = skip_default_ == SkipUnchangedDefault::On;

  std::vector<size_t> remaining(n);
  std::vector<bool> ready(n, false), completed(n, false);
  std::vector<int8_t> set_result(s.set_count(), -1);
  std::vector<uint64_t> running((n + 63) / 64, 0);
  size_t running_count = 0;
  size_t done_count = 0;
  for (size_t i = 0; i < n; ++i) {
    remaining[i] = order[i].dependency_count;
    ready[i] = remaining[i] == 0;
  }
  Completions completions;
  std::exception_ptr panic;

  auto complete = [&](size_t i, bool ran) {
    completed[i] = true;
    ready[i] = false;
    ++done_count;
    if (ran) records_[i].ran_since_init = true;
    if (ran && order[i].system->has_deferred() && !order[i].system->is_exclusive() && !order[i].is_apply_deferred) {
      s.pending_buffers().push_back(order[i].system);
    }
    for (size_t d : order[i].dependents) {
      if (--remaining[d] == 0 && !completed[d]) ready[d] = true;
    }
  };
  auto apply_pending = [&] {
    std::vector<System*>& pending = s.pending_buffers();
    // In ascending system index.
    std::vector<System*> sorted;
    for (const ScheduleEntry& e : order) {
      if (std::find(pending.begin(), pending.end(), e.system) != pending.end()) sorted.push_back(e.system);
    }
    pending.clear();
    for (System* p : sorted) apply_system_buffers(*p, w);
  };

  size_t considering = 0;  // the entry the dispatch pass is working on
  // One pass over the ready systems; returns true when anything changed.
  auto tick = [&]() -> bool {
    bool progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (!ready[i] || panic) continue;
      considering = i;
      const ScheduleEntry& e = order[i];
      System& sys = *e.system;
      const bool needs_quiet = e.is_apply_deferred || sys.is_exclusive() ||
                               (e.sync_before && !s.pending_buffers().empty());
      if (needs_quiet && running_count > 0) continue;
      bool blocked = false;
      for (size_t wd = 0; wd < running.size() && !blocked; ++wd) blocked = (running[wd] & conflicts_[i][wd]) != 0;
      if (blocked) continue;

      if (e.is_apply_deferred) {
        if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
        const uint64_t start = trace ? trace->record_start(i, sys.name()) : 0;
        apply_pending();
        if (trace) trace->record_end(i, 4, start);
        complete(i, true);
        progress = true;
        continue;
      }
      if (e.sync_before && !s.pending_buffers().empty()) apply_pending();

      if (const uint8_t skip = evaluate_gates(s, w, i, set_result, trace)) {
        if (trace) trace->record_skip(i, sys.name(), skip);
        complete(i, false);
        progress = true;
        continue;
      }

      const Record& rec = records_[i];
      const bool eligible = (rec.unchanged_skip == UnchangedSkip::Allow ||
                             (rec.unchanged_skip == UnchangedSkip::Inherit && skip_on)) &&
                            rec.ran_since_init;
      if (eligible && system_inputs_unchanged(w, sys)) {
        if (diag) diag->systems_skipped_unchanged.fetch_add(1, std::memory_order_relaxed);
        if (trace) trace->record_skip(i, sys.name(), 3);
        complete(i, false);
        progress = true;
        continue;
      }

      if (diag) diag->systems_dispatched.fetch_add(1, std::memory_order_relaxed);
      if (trace) trace->record_dispatch(i, sys.name());
      ready[i] = false;
      progress = true;
      if (sys.is_exclusive() || sys.is_non_send()) {
        // On the schedule thread, which owns the world's non-send data.
        const uint64_t start = trace ? trace->record_start(i, sys.name()) : 0;
        try {
          run_system_once(sys, w, nullptr, nullptr, ErrorContext::Kind::System,
                          sys.is_exclusive() ? "Exclusive system panicked" : "System panicked");
          if (sys.is_exclusive()) apply_system_buffers(sys, w);
          if (trace) trace->record_end(i, 0, start);
        } catch (...) {
          if (trace) trace->record_end(i, 5, start);
          std::fprintf(stderr, "Encountered a panic in system `%.*s`!\n", static_cast<int>(sys.name().size()),
                       sys.name().data());
          panic = std::current_exception();
        }
        complete(i, true);
        continue;
      }
      set_bit(running, i);
      ++running_count;
      ComputeTaskPool::get().execute([&, i, trace] {
        System& task_sys = *order[i].system;
        const uint64_t start = trace ? trace->record_start(i, task_sys.name()) : 0;
        std::exception_ptr error;
        try {
          run_system_once(task_sys, w, nullptr, nullptr);
          if (trace) trace->record_end(i, 0, start);
        } catch (...) {
          if (trace) trace->record_end(i, 5, start);
          error = std::current_exception();
        }
        std::lock_guard lock(completions.mutex);
        completions.done.push_back(i);
        if (error) {
          std::fprintf(stderr, "Encountered a panic in system `%.*s`!\n", static_cast<int>(task_sys.name().size()),
                       task_sys.name().data());
          if (!completions.panic) completions.panic = error;
        }
        completions.cv.notify_one();
      });
    }
    return progress;
  };

  // Conditions, skip tests and buffers run inside the pass: what escapes
  // their containment (a handler's own throw) must still wait for the
  // systems running on workers, which refer to this frame.
  auto guarded_tick = [&]() -> bool {
    try {
      return tick();
    } catch (...) {
      const std::string_view name = order[considering].system->name();
      std::fprintf(stderr, "Encountered a panic in system `%.*s`!\n", static_cast<int>(name.size()), name.data());
      if (!panic) panic = std::current_exception();
      return false;
    }
  };

  while (done_count < n) {
    while (guarded_tick()) {
    }
    if (done_count == n) break;
    if (running_count == 0) break;  // a panic stopped dispatching
    std::vector<size_t> finished;
    {
      std::unique_lock lock(completions.mutex);
      completions.cv.wait(lock, [&] { return !completions.done.empty(); });
      finished.swap(completions.done);
      if (completions.panic && !panic) panic = completions.panic;
    }
    for (size_t i : finished) {
      running[i / 64] &= ~(uint64_t{1} << (i % 64));
      --running_count;
      complete(i, true);
    }
    // Work handed to the main thread by tasks (none are spawned by this
    // executor itself, but plugins may queue some) runs between passes.
    MainThreadExecutor::get().tick();
  }
  if (panic) std::rethrow_exception(panic);
  if (apply_final_buffers_ && s.apply_final_buffers()) apply_pending();
}

// ------------------------------------------------------------- unchanged test

namespace {

bool archetype_matches(const Archetype& a, const AccessFilter& f) {
  if (f.with.any_of([&](ComponentId c) { return !a.contains(c); })) return false;
  return !f.without.any_of([&](ComponentId c) { return a.contains(c); });
}

bool any_alternative(const Archetype& a, const FilteredAccess& acc) {
  for (const AccessFilter& f : acc.filters) {
    if (archetype_matches(a, f)) return true;
  }
  return false;
}

}  // namespace

bool system_inputs_unchanged(World& w, const System& s) {
  const Tick last_run = s.last_run();
  const Tick this_run = w.change_tick();
  auto changed = [&](Tick t) { return is_newer_than(t, last_run, this_run); };
  const auto& accesses = s.meta().access.accesses;
  if (accesses.empty()) return false;
  const ComponentId resource_marker = w.component_id<IsResource>();
  bool examined = false;
  for (const FilteredAccess& acc : accesses) {
    if (acc.read_all) return false;
    const bool resource = acc.filters.empty() || acc.requires_component(resource_marker);
    // Stops at the first change (the visitor returns true).
    const bool found = acc.read.any_of([&](ComponentId c) {
      if (c >= w.component_count()) return false;
      const ComponentInfo& info = w.component_info(c);
      if (resource) {
        examined = true;
        const Entity holder = w.resource_entity(info.type);
        Tick *added = nullptr, *ch = nullptr;
        Column* col = nullptr;
        return holder != Entity::PLACEHOLDER && w.ticks_erased(holder, c, added, ch, col) && changed(*ch);
      }
      if (changed(w.presence_tick(c))) return true;
      examined = true;
      if (!info.is_send) {
        NonSendSlot* slot = w.non_send_slot(info.type);
        return slot && changed(slot->ticks.changed);
      }
      if (info.storage == StorageKind::SparseSet) {
        SparseSet* set = w.sparse_set(c);
        for (const auto& a : w.archetypes()) {
          if (a->entities.empty() || !a->contains(c) || !any_alternative(*a, acc)) continue;
          for (Entity e : a->entities) {
            if (set->contains(e) && changed(*set->changed(e))) return true;
          }
        }
        return false;
      }
      for (const auto& a : w.archetypes()) {
        if (a->entities.empty() || !any_alternative(*a, acc)) continue;
        Column* col = a->column(c);
        if (!col) continue;
        if (col->tracks_changes()) {
          if (changed(col->summary())) return true;
          continue;
        }
        if (const Tick* bulk = col->bulk()) {
          if (changed(*bulk)) return true;
          continue;
        }
        const Tick* ticks = col->changed();
        for (size_t r = 0, rows = col->size(); r < rows; ++r) {
          if (changed(ticks[r])) return true;
        }
      }
      return false;
    });
    if (found) return false;
    const bool presence = acc.archetypal.any_of([&](ComponentId c) {
      if (acc.read.contains(c)) return false;
      examined = true;
      return !resource && changed(w.presence_tick(c));
    });
    if (presence) return false;
  }
  return examined;
}

}  // namespace ecs
