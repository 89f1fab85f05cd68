#pragma once
// One connection to the PulseAudio server (which also serves PipeWire
// desktops): a threaded mainloop and a context, shared by the playback and
// capture hosts and kept alive by every stream opened on it.
//
// The server is found the usual way (PULSE_SERVER, the user's runtime
// directory); no server is ever spawned. Every PulseAudio call on the
// context is made with the mainloop locked (`PulseLock`); callbacks run on
// the mainloop's thread with it locked. That thread asks for the audio
// threads' raised priority (`base::raise_current_thread_for_audio`), and
// runs on at its own where that is refused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace vorla_framework::media::runtime::pulse {

struct PulseConnection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Playback underruns that cut sound, and those that fell in silence.
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> silent_underruns{0};
  // The playback buffer (ms) the last underrun of a stream asked for, 0
  // before any; later streams on the connection start there.
  std::atomic<std::uint32_t> playback_target_ms{0};
  // The buffer (ms) the server last granted a playback stream of the
  // connection: at its start and after each larger size it asked for.
  std::atomic<std::uint32_t> playback_granted_ms{0};
  // Sources and sinks added, removed or changed since the connection was
  // made (counted only once `watch_sources` ran; a sink's monitor is a
  // source).
  std::atomic<std::uint64_t> source_changes{0};
  // Called after each counted change, on the mainloop's thread with it
  // locked; added and removed with the mainloop locked (`watch_devices`).
  std::map<std::uint64_t, std::function<void()>> change_listeners;
  std::uint64_t next_listener = 0;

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

// Subscribes to the server's source and sink events: each addition,
// removal or change is counted in `source_changes` from now on and then
// told to the change listeners.
void watch_sources(PulseConnection& connection);

// A change listener on the connection for as long as the returned handle
// lives; dropping it (never from the mainloop's thread) removes the
// listener, after which it is not called again.
std::unique_ptr<input::DeviceWatch> watch_devices(std::shared_ptr<PulseConnection> connection,
                                                 input::DeviceChangeCallback on_change);

// The server's default source and sink, absent where the server names none.
struct ServerNames {
  std::optional<std::string> default_source;
  std::optional<std::string> default_sink;
};
base::Result<ServerNames, MediaError> server_names(PulseConnection& connection);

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
