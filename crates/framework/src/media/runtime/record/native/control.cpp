/*
 * Starts, feeds, stops and joins the worker thread that makes a recording. start_recording resets
 * the shared state, spawns the worker and keeps a handle with the sender, stop flag and thread;
 * push_recording_audio sends chunks through that handle. control_mutex_ guards the handle, while
 * state_->mutex guards the status shared with the worker. Where both are held, control_mutex_ is
 * taken first. The status queries leave control_mutex_ alone, so they do not wait behind a join.
 */
#include "vorla_framework/media/runtime/record/native/control.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

namespace vorla_framework::media::runtime::record::native {
namespace {

base::Result<output::UnixNanos, std::string> system_unix_time() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Refused here so that a negative count never reaches the cast.
  if (ns < 0) return base::Err{std::string("system clock is set before 1970")};
  return static_cast<output::UnixNanos>(ns);
}

}  // namespace

std::function<void()> announce_recording_changed(ecs::ExternalMessageWriter<NativeRecordingChanged> writer) {
  return [writer = std::move(writer)] {
    // A copy per call: the callable may be shared, the queue is thread-safe.
    ecs::ExternalMessageWriter<NativeRecordingChanged> w = writer;
    (void)w.write(NativeRecordingChanged{});
  };
}

RecordingControl::RecordingControl(RecorderServices services) : services_(std::move(services)) {
  if (!services_.unix_time) services_.unix_time = system_unix_time;
  if (!services_.downloads) services_.downloads = output::downloads_folder;
}

// Waits for the worker, so destruction can block until the recording has ended.
RecordingControl::~RecordingControl() { reap_recording_worker(); }

void RecordingControl::store_error(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  // While a take is busy, the text is dropped: an error stored now would make recording_status
  // report the running take as failed.
  if (state_->busy) return;
  state_->last_error = text;
  state_->note_change();
}

base::Result<std::uint64_t, std::string> RecordingControl::start_recording(std::string_view name, bool with_video,
                                                                           std::optional<RecordingWindowHandle> window) {
  // Held to the end, so two starts cannot both pass the busy check.
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->busy) return base::Err{std::string("A recording is still running or finishing")};
  }
  auto fail = [this](std::string text) -> base::Result<std::uint64_t, std::string> {
    store_error(text);
    return base::Err{std::move(text)};
  };
  std::uint64_t window_id = 0;
  if (with_video) {
    if (!window) return fail("Video recording requires the app window");
    if (window->kind == RecordingWindowHandle::Kind::Other) {
      return fail("Recording this window is not supported by the current window backend");
    }
    window_id = window->id;
  }
  // The number is used up even if a later step fails, so take numbers can have gaps.
  const std::uint64_t take = take_counter_.fetch_add(1);
  const auto folder = services_.downloads();
  if (!folder) return fail("Downloads folder is unavailable");
  auto now = services_.unix_time();
  if (!now) return fail(std::move(now).error());
  const auto final_path = output::final_recording_path(*folder, name, *now);

  auto [sender, receiver] = base::channel<RecorderMessage>(CHANNEL_CAPACITY);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto start_instant = std::chrono::steady_clock::now();
  {
    // Done before the spawn, so this reset cannot wipe out something the worker has already
    // reported.
    std::lock_guard lock(state_->mutex);
    state_->last_error.reset();
    state_->last_saved_path.reset();
    state_->start_instant = start_instant;
    state_->bytes_written = 0;
    state_->busy = true;
    state_->note_change();
  }
  // The shared pointer keeps the closure copyable whatever WorkerStart holds. The body moves the
  // contents out, so it can run only once.
  auto body = [start = std::make_shared<WorkerStart>(WorkerStart{with_video, window_id, final_path,
                                                                 std::move(receiver), sender, start_instant, stop,
                                                                 state_, services_.worker})]() mutable {
    run_recording_worker(std::move(*start));
  };
  auto worker = base::NamedThread::spawn("call-recording", std::move(body));
  if (!worker) {
    // store_error would discard the text because busy is still true, so both fields are set here
    // under one lock.
    std::lock_guard lock(state_->mutex);
    state_->busy = false;
    state_->last_error = worker.error();
    state_->note_change();
    return base::Err{worker.error()};
  }
  handle_.reset();
  handle_.emplace(Handle{std::move(sender), std::move(stop), std::move(*worker), final_path});
  return take;
}

// Only raises the flag and returns without waiting for the worker; with no handle it does nothing.
void RecordingControl::request_stop_recording() {
  std::lock_guard control(control_mutex_);
  if (handle_) handle_->stop->store(true);
}

void RecordingControl::push_recording_audio(std::uint64_t stem, const mix::AudioChunk& chunk) {
  std::optional<SteadyInstant> start;
  {
    // Copied out and unlocked before control_mutex_ is taken. Holding this lock while waiting for
    // that one would reverse the order used in start_recording and could deadlock.
    std::lock_guard lock(state_->mutex);
    if (!state_->busy) return;
    start = state_->start_instant;
  }
  if (!start) return;
  std::lock_guard control(control_mutex_);
  if (!handle_ || handle_->stop->load()) return;
  // Milliseconds since the start instant that the worker was also given.
  const double arrival = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *start).count();
  // try_send does not wait for room, so a slow worker cannot stall the caller. A chunk that is not
  // accepted ends the take instead of leaving a hole in its audio.
  const auto sent = handle_->sender.try_send(RecorderMessage{RecorderMessage::AudioChunk{stem, chunk, arrival}});
  if (sent != base::SendResult::sent) {
    {
      std::lock_guard lock(state_->mutex);
      state_->last_error = "Recording could not keep up with audio; the partial take was stopped";
      state_->note_change();
    }
    handle_->stop->store(true);
  }
}

RecordingStatus RecordingControl::recording_status() const {
  std::lock_guard lock(state_->mutex);
  // An error comes before busy, so a take stopped for falling behind shows as failed even while
  // its worker is still finishing.
  if (state_->last_error) return {RecordingStatus::Failed{*state_->last_error}};
  if (state_->busy) {
    double elapsed = 0.0;
    if (state_->start_instant) {
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - *state_->start_instant).count();
    }
    return {RecordingStatus::Recording{elapsed, state_->bytes_written}};
  }
  return {RecordingStatus::Idle{}};
}

std::optional<std::filesystem::path> RecordingControl::last_saved_recording() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_saved_path;
}

std::uint64_t RecordingControl::state_revision() const { return state_->revision.load(std::memory_order_acquire); }

bool RecordingControl::recording_busy() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy;
}

// Safe to call with no worker. The join runs with control_mutex_ held, so starts, stops and audio
// pushes wait until the worker returns; the worker itself must never need that mutex.
void RecordingControl::reap_recording_worker() {
  std::lock_guard control(control_mutex_);
  if (!handle_) return;
  Handle handle = std::move(*handle_);
  handle_.reset();
  // The flag has to be raised before the join, which would otherwise wait for a worker nobody told
  // to stop.
  handle.stop->store(true);
  { auto dropped = std::move(handle.sender); }
  handle.worker.join();
  if (handle.worker.failure()) {
    {
      std::lock_guard lock(state_->mutex);
      // A worker that failed may have left busy set, which would block later recordings.
      state_->busy = false;
      state_->last_error = "Recording worker stopped unexpectedly";
      state_->note_change();
    }
    // The worker never finished its file: leave no partial take behind.
    std::error_code ec;
    // The error_code form does not throw on a filesystem error, which matters because the
    // destructor comes through here.
    std::filesystem::remove(output::partial_recording_path(handle.final_path), ec);
  }
}

}  // namespace vorla_framework::media::runtime::record::native
