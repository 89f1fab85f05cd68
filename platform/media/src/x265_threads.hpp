#pragma once
// How the HEVC software encoder spreads a picture over threads, chosen from
// how long the thread that calls it waits for a CPU.
//
// The pool layout (four workers, rows encoded as a wavefront) is the fast
// one on a machine with free cores: 720p pictures in a few milliseconds. The
// wavefront makes every row wait for the row above it all through the
// picture, and when every core is busy with other work each of those waits
// becomes a wait for a time slice: at 720p beside 16 busy loops on 16 cores
// delta pictures took 27-48 ms (p50) and key frames 250-450 ms on the pool,
// against 8-17 and 85-170 ms on one thread. On an idle machine one thread is
// three times slower (the hard 720p content falls from 103 to 33 fps), so
// the layout follows the machine's state.
//
// The reading is the calling thread's own scheduler accounting (run time and
// time spent runnable but waiting for a CPU, /proc/thread-self/schedstat)
// over windows of a second. Beside 16 busy loops on 16 cores that thread
// waited 51-86% of its run + wait; on a machine at load 9-18 of 16 cores it
// waited 0-58%, never two windows in a row at 60% or more. Two starved
// windows in a row move the pool to one thread; ten calm windows without a
// starved one among them move it back (a window in between counts for
// neither). A change reopens the encoder, whose next picture is a key frame,
// so a change waits at least MIN_WINDOWS_BETWEEN_CHANGES windows after the
// previous one.
//
// Thread: the thread that calls the encoder; nothing is shared.

#include <cstdint>
#include <optional>

namespace platform::media::detail {

enum class X265Threads : std::uint8_t { Pool, Single };

// One window of the calling thread's scheduler accounting, nanoseconds.
struct CpuWait {
  std::uint64_t run_ns = 0;
  std::uint64_t wait_ns = 0;
};

// Wait at or above this share of run + wait: a starved window.
inline constexpr std::uint32_t STARVED_WAIT_PERCENT = 60;
// Wait below this share: a calm window.
inline constexpr std::uint32_t CALM_WAIT_PERCENT = 40;
inline constexpr std::uint32_t STARVED_WINDOWS_TO_SINGLE = 2;
inline constexpr std::uint32_t CALM_WINDOWS_TO_POOL = 10;
inline constexpr std::uint32_t MIN_WINDOWS_BETWEEN_CHANGES = 3;

struct ThreadChoice {
  X265Threads threads = X265Threads::Pool;
  std::uint32_t starved_windows = 0;  // in a row
  std::uint32_t calm_windows = 0;     // since the last starved one
  // Windows since the last change; starts at the bound so that the first
  // starved windows may change the layout.
  std::uint32_t windows_since_change = MIN_WINDOWS_BETWEEN_CHANGES;
};

// Folds one window into `choice`; true when its layout changed (the caller
// reopens the encoder with it). A window without a reading changes nothing.
bool next_threads(ThreadChoice& choice, const std::optional<CpuWait>& window);

// The calling thread's cumulative run and run-queue wait times, or nothing
// where the system does not keep them.
std::optional<CpuWait> read_thread_cpu_wait();

}  // namespace platform::media::detail
