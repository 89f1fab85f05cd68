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
#include "vorla_framework/media/runtime/error.hpp"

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
  // The context's last error: its kind (`error_kind`) and PulseAudio's text.
  MediaError error() const;
};

// The kind a PulseAudio error code (PA_ERR_*) stands for: refused access is
// PermissionDenied, a missing or killed entity DeviceNotFound, a lost or refused
// connection ConnectionFailed, a bad argument InvalidConfig, an unsupported
// operation NotSupported, an I/O failure Io; the rest are PlatformError.
MediaErrorKind error_kind(int code);
// The error for a PulseAudio error code: `error_kind(code)` and PulseAudio's
// text for it (`text` holds that text whatever the kind; PlatformError names
// the platform "PulseAudio").
MediaError error_of(int code, std::string text);

// Connects to the server and waits until the context is ready; the error's
// text is PulseAudio's.
base::Result<std::shared_ptr<PulseConnection>, MediaError> connect(const char* client_name);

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
