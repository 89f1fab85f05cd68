/*
 * Keeps a flat list of paced wakes, one per type key, and folds the shortest interval into the
 * loop's cadence. Setting a key again overwrites its wake in place, so a key appears once and a
 * removal drops it whole.
 */
#include "event_loop_bridge/config.hpp"

#include <algorithm>

namespace event_loop_bridge::config {

void ReactiveUpdatePacer::set_entry(ecs::TypeId key, PacedWake wake) {
  for (auto& [k, w] : entries_) {
    if (k == key) {
      w = wake;
      return;
    }
  }
  entries_.emplace_back(key, wake);
}

bool ReactiveUpdatePacer::remove_entry(ecs::TypeId key) {
  return std::erase_if(entries_, [&](const auto& e) { return e.first == key; }) != 0;
}

const PacedWake* ReactiveUpdatePacer::find(ecs::TypeId key) const {
  for (const auto& [k, w] : entries_) {
    if (k == key) return &w;
  }
  return nullptr;
}

std::optional<WaitDuration> ReactiveUpdatePacer::shortest_interval() const {
  std::optional<WaitDuration> best;
  for (const auto& e : entries_) {
    if (!best || e.second.interval < *best) best = e.second.interval;
  }
  return best;
}

bool ReactiveUpdatePacer::any_full_update() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.render_only; });
}

UpdateCadence effective_cadence(const BridgeSettings& settings, bool any_window_focused,
                                const ReactiveUpdatePacer& pacer) {
  UpdateCadence c = settings.cadence(any_window_focused);
  if (Reactive* r = c.reactive()) {
    // Pacer entries can only shorten a reactive wait: with a wait of 5 s and entries of 16 ms and
    // 1 s the result is 16 ms. Other cadences pass through.
    if (auto shortest = pacer.shortest_interval(); shortest && *shortest < r->wait) r->wait = *shortest;
  }
  return c;
}

}  // namespace event_loop_bridge::config
