#pragma once
// Internal to quon_ecs: a short busy wait before a thread parks.
//
// Waking a parked thread costs a system call on each side and tens of
// microseconds of latency on a loaded machine; a schedule of many small
// systems hands work back and forth far more often than that. A worker that
// has just finished a job, and the schedule thread waiting for a
// completion, first poll for a while; only then do they sleep.

#include <chrono>
#include <cstdint>

namespace ecs::detail {

// How long a thread polls before it parks.
inline constexpr std::chrono::microseconds SPIN_BUDGET{50};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls `ready` until it holds (true) or the budget is spent (false).
template <class Ready>
bool spin_until(Ready&& ready) {
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 1;; ++i) {
    if (ready()) return true;
    cpu_relax();
    // The clock is read once every 32 polls.
    if (i % 32 == 0 && std::chrono::steady_clock::now() - start > SPIN_BUDGET) return ready();
  }
}

}  // namespace ecs::detail
