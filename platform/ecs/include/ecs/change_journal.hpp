#pragma once
// The change journal of a table column: which rows had their changed tick
// written, so that a `Changed<T>` reader can visit just those rows.
//
// A writer logs a row on its first write in a tick (and every push or move
// into a row logs it too). Rows are kept in runs of one tick each, in the
// order of the writes. The journal is bounded: when its rows or runs are
// full it is emptied and keeps as its `base` the newest tick it dropped.
// It then covers only readers whose previous run is no older than the
// base; others scan the column. Entries are hints: a row may repeat or be
// stale, so a reader dedupes and tests each row's own tick.
//
// Nothing is logged until some reader has asked for the journal (`want`,
// at the tick of its run): until then a write costs one test, so a column
// that no `Changed<T>` reader looks at pays next to nothing. The asking
// reader moves the base to its own tick: every write left unlogged came
// before its run, as no writer runs beside a reader of the same column.
// That reader and older ones scan; its later runs read the journal.
//
// Not synchronised: only a column that one writer at a time may write
// keeps a journal (not a sparse set's dense column, which systems disjoint
// through filters may write together). Readers never run beside a writer
// of the same column.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "ecs/tick.hpp"

namespace ecs {

class ChangeJournal {
 public:
  // Rows logged at one tick: rows()[start, next run's start).
  struct Run {
    uint32_t start;
    Tick tick;
  };

  ChangeJournal() = default;
  ChangeJournal(ChangeJournal&& o) noexcept;
  ChangeJournal& operator=(ChangeJournal&&) = delete;

  // Records that `row`'s changed tick became `t`.
  [[gnu::always_inline]] void log(uint32_t row, Tick t) {
    if (!logging_) return;
    // One compare for the common case: every write of this tick is covered
    // by the base already.
    if (static_cast<uint64_t>(t) == quiet_) return;
    if (len_ < cap_ && (runs_len_ > 0 && runs_[runs_len_ - 1].tick == t)) {
      rows_[len_++] = row;
      return;
    }
    log_in_new_run(row, t);
  }
  // Records that `count` rows were written at `t`: logs them, or, when
  // they would not fit, empties the journal as if it had overflowed.
  void log_range(uint32_t first, uint32_t count, Tick t);
  // Empties the journal, dropping what was logged up to tick `t` (a tick
  // no older than any logged one within CHECK_TICK_THRESHOLD).
  void overflow(Tick t);
  // Writers log rows (some reader asked for the journal).
  bool logging() const { return logging_; }
  // For a writer about to write many rows at `t`: false when none of them
  // needs an entry.
  bool logs_at(Tick t) const { return logging_ && (complete_ || t != base_); }
  // Asks writers to log from now on, for a reader running at `this_run`.
  // A reader may call it while other readers run: the first to ask starts
  // the journal, the others see it started (`covers`) once that is done.
  // True for the call that started it.
  bool want(Tick this_run) const {
    if (wanted_.load(std::memory_order_acquire) != NOT_ASKED) return false;
    uint64_t none = NOT_ASKED;
    if (!wanted_.compare_exchange_strong(none, STARTING, std::memory_order_acq_rel)) return false;
    drop_up_to(this_run);
    logging_ = true;
    wanted_.store(LOGGING, std::memory_order_release);
    return true;
  }
  // Empties the journal at the age check: every logged tick is at or
  // before `now`.
  void reset(Tick now);
  // Sizes the journal for a column of `column_capacity` rows: an eighth of
  // them, and up to 256 runs.
  void resize(size_t column_capacity);
  void disable();

  // True when every row whose changed tick is a change for a reader at
  // (`last_run`, `this_run`) is logged.
  bool covers(Tick last_run, Tick this_run) const {
    if (!enabled_ || wanted_.load(std::memory_order_acquire) != LOGGING) return false;
    if (complete_) return true;
    // A base after this reader's tick was set by a reader that started
    // later, beside this one: writes left unlogged before may be changes
    // here. (Every other base is a tick no later than any running reader's.)
    const Tick ahead = base_ - this_run;
    if (ahead != 0 && ahead < CHECK_TICK_THRESHOLD) return false;
    return !is_newer_than(base_, last_run, this_run);
  }
  std::span<const uint32_t> rows() const { return {rows_.get(), len_}; }
  std::span<const Run> runs() const { return {runs_.get(), runs_len_}; }

 private:
  static constexpr uint32_t MAX_RUNS = 256;
  // States of `wanted_`: no reader asked yet; the first asking reader is
  // starting the journal; logging; disabled for good.
  static constexpr uint64_t NOT_ASKED = 0;
  static constexpr uint64_t STARTING = 1;
  static constexpr uint64_t LOGGING = 2;
  static constexpr uint64_t DISABLED = 3;

  void log_in_new_run(uint32_t row, Tick t);
  // Leaves a write at `t` unlogged: the base becomes at least `t`.
  [[gnu::always_inline]] void drop_up_to(Tick t) const {
    const Tick now = t + (CHECK_TICK_THRESHOLD - 1);
    if (!complete_ && static_cast<Tick>(now - t) >= static_cast<Tick>(now - base_)) return;
    base_ = t;
    complete_ = false;
    update_quiet();
  }

  std::unique_ptr<uint32_t[]> rows_;
  std::unique_ptr<Run[]> runs_;
  uint32_t len_ = 0;
  uint32_t cap_ = 0;
  uint32_t runs_len_ = 0;
  uint32_t runs_cap_ = 0;
  // Keeps `quiet_` equal to `base_` while writes at the base need no entry
  // (enabled and not complete), and to NOT_QUIET otherwise.
  void update_quiet() const { quiet_ = enabled_ && !complete_ ? base_ : NOT_QUIET; }
  static constexpr uint64_t NOT_QUIET = uint64_t{1} << 32;

  // While not complete, writes at or before `base_` may be missing. The
  // first asking reader sets these (no writer runs meanwhile, and other
  // readers wait for `wanted_` before reading them), hence `mutable`.
  mutable Tick base_ = 0;
  mutable bool complete_ = true;
  bool enabled_ = true;
  mutable bool logging_ = false;  // the writers' copy of `wanted_ == LOGGING`
  mutable uint64_t quiet_ = NOT_QUIET;
  mutable std::atomic<uint64_t> wanted_{NOT_ASKED};
};

}  // namespace ecs
