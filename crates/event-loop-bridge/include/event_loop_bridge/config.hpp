#pragma once
// How often the application is updated when nothing else happens.
//
// `BridgeSettings` holds one cadence for while a window has focus and one
// for while none has. `ReactiveUpdatePacer` is where systems ask for timed
// wakes while they need them (an animation, a connection pump, a retry):
// the update step folds the shortest requested interval into a `Reactive`
// cadence. The bridge never adds, changes or expires a pacer entry: an entry
// asks for wakes until its owner removes it, and an interval shorter than an
// update takes makes the loop run back to back while it exists.
//
// Main thread only (both are resources of the main world).

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ecs/type_id.hpp"

namespace event_loop_bridge::config {

// A span of time as whole seconds and nanoseconds below 1,000,000,000.
struct WaitDuration {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static constexpr WaitDuration from_nanos(uint64_t ns) {
    return {ns / 1'000'000'000u, static_cast<uint32_t>(ns % 1'000'000'000u)};
  }
  static constexpr WaitDuration from_millis(uint64_t ms) { return from_nanos(ms * 1'000'000u); }
  // The largest representable span: 2^64 - 1 s and 999,999,999 ns.
  static constexpr WaitDuration max() { return {UINT64_MAX, 999'999'999u}; }

  friend constexpr auto operator<=>(const WaitDuration&, const WaitDuration&) = default;
};

// Update on every loop iteration.
struct Continuous {
  friend constexpr bool operator==(const Continuous&, const Continuous&) = default;
};

// Update when admitted input arrives, and at the latest `wait` after the
// previous scheduled wake. External messages and render-only requests wake
// whatever the switches say.
struct Reactive {
  WaitDuration wait;
  bool wake_on_device_events = false;
  bool wake_on_user_events = true;
  bool wake_on_window_events = true;
  friend constexpr bool operator==(const Reactive&, const Reactive&) = default;
};

class UpdateCadence {
 public:
  constexpr UpdateCadence(Continuous) {}  // NOLINT(implicit): cadences are built from their variant
  constexpr UpdateCadence(Reactive r) : reactive_(r) {}  // NOLINT(implicit)

  constexpr bool is_continuous() const { return !reactive_; }
  constexpr const Reactive* reactive() const { return reactive_ ? &*reactive_ : nullptr; }
  constexpr Reactive* reactive() { return reactive_ ? &*reactive_ : nullptr; }

  friend constexpr bool operator==(const UpdateCadence&, const UpdateCadence&) = default;

 private:
  std::optional<Reactive> reactive_;
};

struct BridgeSettings {
  UpdateCadence focused_cadence = Continuous{};
  UpdateCadence unfocused_cadence = Reactive{WaitDuration::from_nanos(16'666'667), false, true, true};

  const UpdateCadence& cadence(bool any_window_focused) const {
    return any_window_focused ? focused_cadence : unfocused_cadence;
  }
};

struct PacedWake {
  WaitDuration interval;
  // The marker type's full path, e.g. "quon_call_ui::tile::TilingPacing".
  std::string_view name;
  // A timed wake for this entry is served by a render-only update.
  bool render_only = false;
};

// Timed wake requests, one per marker type (a type that only names the
// request). Insertion order is kept, so iteration is deterministic.
class ReactiveUpdatePacer {
 public:
  template <class Marker>
  void set(WaitDuration interval, bool render_only = false) {
    set_entry(ecs::TypeId::of<Marker>(), PacedWake{interval, ecs::type_name<Marker>(), render_only});
  }
  template <class Marker>
  bool remove() {
    return remove_entry(ecs::TypeId::of<Marker>());
  }
  template <class Marker>
  const PacedWake* get() const {
    return find(ecs::TypeId::of<Marker>());
  }
  template <class Marker>
  bool contains() const {
    return get<Marker>() != nullptr;
  }

  void set_entry(ecs::TypeId key, PacedWake wake);
  bool remove_entry(ecs::TypeId key);
  const PacedWake* find(ecs::TypeId key) const;

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // The shortest interval over all entries; none when empty.
  std::optional<WaitDuration> shortest_interval() const;
  // Some entry needs a full update for its timed wakes.
  bool any_full_update() const;

 private:
  std::vector<std::pair<ecs::TypeId, PacedWake>> entries_;
};

// The cadence the update step runs with: for `Reactive`, `wait` becomes the
// pacer's shortest interval when that is strictly shorter; the switches
// stay. `Continuous` ignores the pacer.
UpdateCadence effective_cadence(const BridgeSettings& settings, bool any_window_focused,
                                const ReactiveUpdatePacer& pacer);

}  // namespace event_loop_bridge::config
