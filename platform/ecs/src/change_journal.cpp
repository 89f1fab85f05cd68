/*
 * Logs which rows changed at which tick in two bounded arrays: rows_ holds the row numbers and
 * runs_ marks where each tick's stretch begins. When space runs out the entries are dropped, and
 * base_ and complete_ record how far the history is missing.
 */
#include "ecs/change_journal.hpp"

#include <algorithm>

namespace ecs {

ChangeJournal::ChangeJournal(ChangeJournal&& o) noexcept
    : rows_(std::move(o.rows_)), runs_(std::move(o.runs_)), len_(o.len_), cap_(o.cap_), runs_len_(o.runs_len_),
      runs_cap_(o.runs_cap_), base_(o.base_), complete_(o.complete_), enabled_(o.enabled_),
      logging_(o.logging_), wanted_(o.wanted_.load(std::memory_order_relaxed)) {
  update_quiet();
  // The arrays have moved away, so the source's lengths and capacities must drop to zero to match.
  o.len_ = o.cap_ = o.runs_len_ = o.runs_cap_ = 0;
}

void ChangeJournal::log_in_new_run(uint32_t row, Tick t) {
  if (len_ == cap_ || (runs_len_ > 0 && runs_[runs_len_ - 1].tick == t) || runs_len_ == runs_cap_) {
    overflow(t);
    return;
  }
  // For rows 4 and 9 at tick 7, then row 2 at tick 8, the runs are {0,7} and {2,8}.
  runs_[runs_len_++] = Run{len_, t};
  rows_[len_++] = row;
}

void ChangeJournal::log_range(uint32_t first, uint32_t count, Tick t) {
  if (count == 0 || !logging_) return;
  // Checked up front, so a range too long for the remaining space is not logged row by row first.
  if (cap_ - len_ < count) {
    overflow(t);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) log(first + i, t);
}

void ChangeJournal::overflow(Tick t) {
  if (!enabled_) return;
  // Ages are judged from a tick no older than any logged one, as for a
  // column summary.
  const Tick now = t + (CHECK_TICK_THRESHOLD - 1);
  Tick base = complete_ ? t : base_;
  auto keep_newest = [&](Tick x) {
    // The unsigned subtraction gives an age that survives tick wraparound; the smaller age is
    // newer. With t at 100, a logged tick of 103 is three younger and becomes the base.
    if (static_cast<Tick>(now - x) < static_cast<Tick>(now - base)) base = x;
  };
  keep_newest(t);
  for (uint32_t i = 0; i < runs_len_; ++i) keep_newest(runs_[i].tick);
  base_ = base;
  complete_ = false;
  update_quiet();
  len_ = runs_len_ = 0;
}

void ChangeJournal::reset(Tick now) {
  if (!enabled_) return;
  base_ = now;
  complete_ = false;
  update_quiet();
  len_ = runs_len_ = 0;
}

void ChangeJournal::resize(size_t column_capacity) {
  if (!enabled_) return;
  // One slot per eight column rows: capacity 800 gives 100, and below 8 gives none. The journal
  // never shrinks.
  const auto cap = static_cast<uint32_t>(std::min<size_t>(column_capacity / 8, UINT32_MAX));
  if (cap <= cap_) return;
  auto rows = std::make_unique<uint32_t[]>(cap);
  std::copy(rows_.get(), rows_.get() + len_, rows.get());
  rows_ = std::move(rows);
  cap_ = cap;
  const uint32_t runs_cap = std::min(cap, MAX_RUNS);
  if (runs_cap > runs_cap_) {
    auto runs = std::make_unique<Run[]>(runs_cap);
    std::copy(runs_.get(), runs_.get() + runs_len_, runs.get());
    runs_ = std::move(runs);
    runs_cap_ = runs_cap;
  }
}

// Frees the arrays; afterwards overflow, reset and resize return at once.
void ChangeJournal::disable() {
  enabled_ = false;
  logging_ = false;
  wanted_.store(DISABLED, std::memory_order_relaxed);
  update_quiet();
  rows_.reset();
  runs_.reset();
  len_ = cap_ = runs_len_ = runs_cap_ = 0;
}

}  // namespace ecs
