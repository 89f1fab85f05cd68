#pragma once
// Named worker threads with an owner. A `NamedThread` runs its body on a new
// thread that carries a name (shown by debuggers and `top -H`; the kernel
// keeps the first 15 bytes). The owner always learns how the thread ended:
// `finished()` turns true when the body returns or throws, and an exception
// is caught at the thread's edge, logged and kept as `failure()`. The thread
// is joined by `join()` or by the destructor; it is never detached.
//
// Thread: every method is called by the owner; `finished()` may be polled
// from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace base {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  // Starts `body` on a thread called `name`. Fails with the system's reason
  // when no thread can be made.
  static Result<NamedThread, std::string> spawn(std::string name, std::function<void()> body);

  bool joinable() const noexcept { return thread_.joinable(); }
  // True once the body has returned or thrown.
  bool finished() const noexcept;
  // Waits for the body to end. No effect on an empty or joined thread.
  void join();
  // The text of the exception that ended the body, once finished.
  std::optional<std::string> failure() const;

 private:
  struct State {
    std::string name;
    std::atomic<bool> finished{false};
    std::optional<std::string> failure;  // written before `finished` is set
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Names the calling thread (the first 15 bytes are kept).
void set_current_thread_name(const std::string& name);

// The nice level of the threads sound passes through on its way from the
// microphone to the speaker (the audio pipelines, and the PulseAudio
// mainloop that hands captured blocks over and refills playback). Each
// wakes every few milliseconds for a moment's work, and its queue holds
// only a few frames: on a machine whose cores are taken by video encoders
// and decoders a thread at the default level can wait longer than that for
// a time slice, and the listener hears a gap.
inline constexpr int AUDIO_THREAD_NICE = -10;

// Sets the calling thread's nice level (lower runs first). False where the
// system refuses (the process may not raise a thread's priority); the thread
// then keeps its own.
bool set_current_thread_nice(int nice);

// The round-robin realtime priority the audio threads ask for: the lowest
// but one, below the sound server's own threads (its sink thread, which asks
// the clients for more sound, must keep running first). A time-shared
// thread, even at `AUDIO_THREAD_NICE`, waits for a slice behind every other
// session's threads; a realtime one wakes within a scheduler tick of being
// ready. Each audio thread does a bounded moment's work per wake-up and then
// sleeps, so it cannot hold a core.
inline constexpr int AUDIO_THREAD_REALTIME_PRIORITY = 2;

// How far `raise_current_thread_for_audio` got.
enum class AudioThreadPriority {
  Realtime,   // round-robin at AUDIO_THREAD_REALTIME_PRIORITY (and the nice level)
  Nice,       // realtime refused: AUDIO_THREAD_NICE only
  Unchanged,  // both refused: the thread keeps its own priority
};

// Raises the calling thread to the audio threads' priority: the nice level
// `AUDIO_THREAD_NICE`, and round-robin realtime at
// `AUDIO_THREAD_REALTIME_PRIORITY` where the system permits it (an ordinary
// desktop user usually may not; the thread then runs at the nice level
// alone). Realtime is reset on fork: a thread or process the calling thread
// starts runs time-shared, at the default nice level.
AudioThreadPriority raise_current_thread_for_audio();

}  // namespace base
