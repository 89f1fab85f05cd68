#pragma once
// Change-detecting handles.
//
// `Mut<T>` marks its value changed whenever it is written through
// `operator->`, `operator*` or `get_mut()`, whether or not the bytes differ.
// Reads through `get()` (or a const handle) do not mark. `Ref<T>` only reads
// and reports whether the value was added or changed since the reader last ran.

#include "ecs/fwd.hpp"
#include "ecs/storage.hpp"
#include "ecs/tick.hpp"

namespace ecs {

struct TickCells {
  Tick* added = nullptr;
  Tick* changed = nullptr;
  // The column that holds `changed`, told of each new changed tick (its
  // journal and summary); null when neither applies.
  Column* column = nullptr;
  Tick last_run = 0;
  Tick this_run = 0;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const T* value, TickCells t) : value_(value), t_(t) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return is_newer_than(*t_.added, t_.last_run, t_.this_run); }
  bool is_changed() const { return is_newer_than(*t_.changed, t_.last_run, t_.this_run); }
  Tick last_changed() const { return *t_.changed; }
  Tick added_tick() const { return *t_.added; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  const T* value_ = nullptr;
  TickCells t_;
};

template <class T>
class Mut {
 public:
  Mut() = default;
  Mut(T* value, TickCells t) : value_(value), t_(t) {}

  // Writing access: marks the value changed.
  T& operator*() { set_changed(); return *value_; }
  T* operator->() { set_changed(); return value_; }
  T& get_mut() { set_changed(); return *value_; }
  // Reading access: no mark.
  const T& get() const { return *value_; }
  // Writes without marking the value changed.
  T& bypass_change_detection() { return *value_; }

  // Inline, forcibly: it runs for every write, often in a query's loop over
  // a table, where a call per row costs more than the loop's own work.
  [[gnu::always_inline]] void set_changed() {
    Tick& cell = *t_.changed;
    // Only the first write of a tick is news to the column.
    if (t_.column && cell != t_.this_run) t_.column->note_change(&cell, t_.this_run);
    cell = t_.this_run;
  }
  // Restores a remembered changed tick (rolls a value back to "unchanged").
  void set_last_changed(Tick t) {
    if (t_.column) t_.column->note_change(t_.changed, t);
    *t_.changed = t;
  }
  // Assigns only when the value differs, so an equal write marks nothing.
  template <class U>
  bool set_if_neq(U&& v) {
    if (*value_ == v) return false;
    *value_ = std::forward<U>(v);
    set_changed();
    return true;
  }

  bool is_added() const { return is_newer_than(*t_.added, t_.last_run, t_.this_run); }
  bool is_changed() const { return is_newer_than(*t_.changed, t_.last_run, t_.this_run); }
  Tick last_changed() const { return *t_.changed; }
  explicit operator bool() const { return value_ != nullptr; }
  Ref<T> as_ref() const { return Ref<T>(value_, t_); }

 private:
  T* value_ = nullptr;
  TickCells t_;
};

}  // namespace ecs
