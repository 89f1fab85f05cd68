#pragma once
// The control of call recordings: start a take, ask it to stop, feed it the
// call's audio, read its status, reap its worker. At most one take runs at a
// time.
//
// Two locks: the control lock guards the running take's handle (channel,
// stop flag, worker thread) and serialises start, stop, push and reap; the
// state lock guards `RecordingState` and is taken briefly by everyone,
// including the worker. The control lock may be held while the state lock is
// taken, never the other way round. Pushing audio never blocks: a full
// channel stops the take instead.
//
// `RecordingControl` holds one control with its services; each app owns its
// own (its recorder service), so two apps never see each other's takes, and
// a take announces its end only to the `on_changed` of its own services.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "ecs/app/external.hpp"
#include "vorla_framework/media/runtime/record/native/output.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"

namespace vorla_framework::media::runtime::record {

// Written once when a take has ended and its outcome can be read.
struct NativeRecordingChanged {};

}  // namespace vorla_framework::media::runtime::record

namespace vorla_framework::media::runtime::record::native {

// The native handle of the app's window, as the windowing layer reports it.
struct RecordingWindowHandle {
  enum class Kind : std::uint8_t { Win32, X11, Other };
  Kind kind = Kind::Other;
  std::uint64_t id = 0;  // HWND value or X11 window id
};

struct RecordingStatus {
  struct Idle {};
  struct Recording {
    double elapsed_s = 0.0;
    std::uint64_t bytes_written = 0;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Idle, Recording, Failed> value;
};

struct RecorderServices {
  WorkerServices worker;
  std::function<std::optional<std::filesystem::path>()> downloads = output::downloads_folder;
  // Nanoseconds since 1970, or the clock's error text.
  std::function<base::Result<output::UnixNanos, std::string>()> unix_time;
};

class RecordingControl {
 public:
  explicit RecordingControl(RecorderServices services = {});
  ~RecordingControl();  // stops and reaps a running take
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;

  base::Result<std::uint64_t, std::string> start_recording(std::string_view name, bool with_video,
                                                           std::optional<RecordingWindowHandle> window);
  void request_stop_recording();
  void push_recording_audio(std::uint64_t stem, const mix::AudioChunk& chunk);
  RecordingStatus recording_status() const;
  std::optional<std::filesystem::path> last_saved_recording() const;
  bool recording_busy() const;
  // Moves whenever what the three above report may have changed (any
  // thread); read before them, an unchanged value says they still hold.
  std::uint64_t state_revision() const;
  // Takes the handle, stops the take and waits for its worker. A worker that
  // ended abnormally leaves "Recording worker stopped unexpectedly" and its
  // partial file is removed.
  void reap_recording_worker();

 private:
  struct Handle {
    base::Sender<RecorderMessage> sender;
    std::shared_ptr<std::atomic<bool>> stop;
    base::NamedThread worker;
    std::filesystem::path final_path;
  };
  void store_error(const std::string& text);

  RecorderServices services_;
  std::shared_ptr<RecordingState> state_ = std::make_shared<RecordingState>();
  mutable std::mutex control_mutex_;
  std::optional<Handle> handle_;
  std::atomic<std::uint64_t> take_counter_{0};
};

// An `on_changed` that announces a take's end to one app's
// `NativeRecordingChanged` source (any thread). Services without an
// `on_changed` announce nowhere.
std::function<void()> announce_recording_changed(ecs::ExternalMessageWriter<NativeRecordingChanged> writer);

}  // namespace vorla_framework::media::runtime::record::native
