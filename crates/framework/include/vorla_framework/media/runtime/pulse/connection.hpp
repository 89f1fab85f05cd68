#pragma once
// One connection to the PulseAudio server (which also serves PipeWire
// desktops): a threaded mainloop and a context, shared by the playback and
// capture hosts and kept alive by every stream opened on it.
//
// The server is found the usual way (PULSE_SERVER, the user's runtime
// directory); no server is ever spawned. Every PulseAudio call on the
// context is made with the mainloop locked (`PulseLock`); callbacks run on
// the mainloop's thread with it locked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace vorla_framework::media::runtime::pulse {

struct PulseConnection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::atomic<std::uint64_t> underruns{0};
  // Sources added or removed since the connection was made (counted only
  // once `watch_sources` ran).
  std::atomic<std::uint64_t> source_changes{0};

  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection();

  // The context's last error as PulseAudio words it.
  std::string error_text() const;
};

// Connects to the server and waits until the context is ready; the error is
// PulseAudio's text.
base::Result<std::shared_ptr<PulseConnection>, std::string> connect(const char* client_name);

// Counts source additions and removals in `source_changes` from now on.
void watch_sources(PulseConnection& connection);

class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop);
  ~PulseLock();
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// With the mainloop locked: waits for `op` to finish, then releases it. A
// null operation returns at once.
void wait_for(pa_threaded_mainloop* loop, pa_operation* op);

}  // namespace vorla_framework::media::runtime::pulse
