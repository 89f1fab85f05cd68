#pragma once
// The multi-threaded executor and the skipping of unchanged systems.
//
// Ready systems are walked in ascending index on the thread that runs the
// schedule; each is checked against the running ones with precomputed
// conflict bits (a system's run conditions count toward its access).
// Exclusive systems and apply-deferred markers wait until nothing runs and
// run on the schedule thread; systems with non-send parameters run there
// too; everything else is handed to the compute pool's workers, which claim
// started systems in start order (several at a time when many are waiting).
// A system whose last timed run was brief (at most 2 us on a worker, 4 us
// on the schedule thread) is short: it runs on the schedule thread after
// the pass has published the others, since handing it to a worker would
// cost more than its own work. A system's first
// run is always on a worker, and short systems are timed again every 16th
// run, so one whose work grew goes back to the workers. A system that may
// wait for work only the schedule thread does (main-thread tasks) must
// therefore never be short: it must wait, or work, from its first run on.
// A system that a pass would hand to the pool while nothing else runs (a
// link of a chain, say) runs on the schedule thread too, short or not:
// nothing could run beside it, and the schedule thread, which runs
// main-thread tasks only after a completion, would wait for it anyway. One
// that only short systems of its pass would run beside, if its last run
// was brief and they are few, waits for them unpublished: the next pass
// publishes it with what they released, or runs it here if it is still
// alone.
// While more systems are handed to the pool than it has workers (about
// cores - 1) and every worker is running one or about to claim, the
// schedule thread runs the ones no worker has claimed instead of waiting,
// so that as many systems as there are cores run side by side; a system
// that waits for main-thread work must not be one of more such systems
// than there are workers.
// Completion releases dependents. Run conditions are evaluated on the schedule thread, which is
// the main thread, so conditions that must stay on it always do.
//
// Skipping: a system whose `unchanged_skip` is `Allow` (or `Inherit` with
// the executor-wide `skip_unchanged_default` on) and that ran since the
// executor was initialised is skipped when `system_inputs_unchanged` holds;
// its dependents are released and its last-run tick is kept.
//
// A steady run allocates nothing: `init` sizes every table of the run (the
// list of started systems, one pool job per worker, the ready and running
// bit sets, the per-system tick cells of the unchanged test), and
// completions come back through an intrusive list.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ecs/schedule.hpp"

namespace ecs {

// Counters of multi-threaded executor runs (a resource; copies share the block).
struct ReactiveExecutorDiagnostics {
  struct Counters {
    std::atomic<uint64_t> executor_runs{0};
    std::atomic<uint64_t> systems_dispatched{0};
    std::atomic<uint64_t> systems_skipped_unchanged{0};
  };
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

enum class SkipUnchangedDefault : uint8_t { Off = 0, On = 1, Unset = 2 };

// True when nothing the system reads changed since its last run.
bool system_inputs_unchanged(World& w, const System& s);

class MultiThreadedExecutor final : public Executor {
 public:
  explicit MultiThreadedExecutor(SkipUnchangedDefault skip = SkipUnchangedDefault::Unset,
                                 bool apply_final_buffers = true);
  ~MultiThreadedExecutor() override;
  void init(Schedule& s) override;
  // Thread: the schedule thread. A panic that propagates is rethrown here
  // once every system started by this run has finished; the executor can
  // run again afterwards.
  void run(Schedule& s, World& w) override;

  SkipUnchangedDefault skip_unchanged_default() const { return skip_default_; }

  struct Record {
    bool conditions_are_send = true;
    bool ran_since_init = false;
    UnchangedSkip unchanged_skip = UnchangedSkip::Inherit;
  };
  const std::vector<Record>& records() const { return records_; }

 private:
  // Tables sized by `init` and the bookkeeping of the current run
  // (multi_threaded_executor.cpp).
  struct State;

  SkipUnchangedDefault skip_default_;
  bool apply_final_buffers_;
  std::vector<Record> records_;
  std::unique_ptr<State> state_;
};

}  // namespace ecs
