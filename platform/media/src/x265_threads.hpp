#pragma once
// How the HEVC software encoder spreads a picture over threads, chosen from
// how long the threads that encode wait for a CPU.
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
// The reading is the scheduler accounting (run time and time spent runnable
// but waiting for a CPU, /proc/.../schedstat) of the threads that encode:
// the calling thread and the threads x265_encoder_open started (the pool's
// workers and the frame thread; the calling thread only hands pictures over
// and waits, asleep, for them). Beside 16 busy loops on 16 cores those
// threads waited 87-89% of their run + wait on the pool and 46-54% on one
// thread; beside 8 busy loops 50-64% on the pool and 0% on one thread; on
// an idle machine 0%. Two starved windows of a second in a row move the
// pool to one thread (FirstPicture below: one at an open); ten calm windows
// without a starved one among them move it back (a window in between
// counts for neither). A change reopens the encoder, whose next picture is
// a key frame, so a change waits at least MIN_WINDOWS_BETWEEN_CHANGES
// windows after the previous one.
//
// Thread: the thread that calls the encoder; the other threads' counters
// are only read, and the one thing shared is the layout a new encoder
// starts on (remember_threads).

#include <cstdint>
#include <optional>
#include <vector>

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

// The layout the process's encoders last changed to, for the next encoder
// to start on: one that the load control or a new picture size rebuilds on
// a starved machine would otherwise start on the pool again, with a key
// frame there and another as it leaves. Safe from any thread.
void remember_threads(X265Threads threads);
ThreadChoice start_threads();

// A timed window of a second, or the one from an open to its first picture.
// That picture is a key frame, the encoder's heaviest, and the one whose
// encode time freezes the picture: starved there, the encoder moves to one
// thread without waiting for a second starved window, so that a call that
// starts on a starved machine does not spend its first seconds (and their
// key frames) on the pool.
enum class Window : std::uint8_t { Second, FirstPicture };

// Folds one window into `choice`; true when its layout changed (the caller
// reopens the encoder with it). A window without a reading changes nothing.
bool next_threads(ThreadChoice& choice, const std::optional<CpuWait>& window, Window kind = Window::Second);

// The calling thread's cumulative run and run-queue wait times, or nothing
// where the system does not keep them.
std::optional<CpuWait> read_thread_cpu_wait();

// The ids of the calling process's threads, ascending.
std::vector<int> process_threads();

// The ids in `after` that are not in `before` (both ascending).
std::vector<int> started_threads(const std::vector<int>& before, const std::vector<int>& after);

// The calling thread's counters plus those of `threads` (ids of threads of
// this process). A thread that cannot be read (it ended) is taken out of
// `threads`, and that reading is nothing: its sum is not comparable with the
// last one.
std::optional<CpuWait> read_threads_cpu_wait(std::vector<int>& threads);

}  // namespace platform::media::detail
