/*
 * Captures audio from PulseAudio sources and answers queries about them over one shared
 * connection. A query sends its request with the mainloop locked and waits while a callback
 * collects the answer and signals the loop. Opening a stream connects it corked and waits until it
 * is ready; play uncorks it, and float samples then reach the data callback on the mainloop
 * thread. A stream shares ownership of the connection, so it can outlive the host that opened it.
 */
#include "vorla_framework/media/runtime/capture/host/pulse.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/pulse/buffer.hpp"

namespace vorla_framework::media::runtime::capture::host {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::host::pulse")

using pulse::PulseConnection;
using pulse::PulseLock;
using pulse::wait_for;

// PulseAudio resamples for its clients, so a source accepts any rate; the
// listing offers the common ones up to the source's own rate (at least 48 kHz).
constexpr std::uint32_t LOWEST_LISTED_RATE = 8000;
constexpr std::uint32_t HIGHEST_COMMON_RATE = 48000;

struct SourceRecord {
  std::string name;
  std::string description;
  pa_sample_spec format{};
};

struct SourceList {
  pa_threaded_mainloop* loop;
  std::vector<SourceRecord> sources;
};

// Runs on the mainloop thread for each source, then a last time with a nonzero eol and no info.
// The strings belong to PulseAudio and are valid only during the call, so they are copied.
void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* list = static_cast<SourceList*>(user);
  if (eol == 0 && info != nullptr && info->name != nullptr) {
    list->sources.push_back({info->name, info->description != nullptr ? info->description : "", info->sample_spec});
  }
  pa_threaded_mainloop_signal(list->loop, 0);
}

base::Result<std::vector<SourceRecord>, MediaError> list_sources(PulseConnection& c) {
  // The callback writes into this local through a raw pointer, so the operation must be over
  // before the function returns.
  SourceList list{c.loop, {}};
  // Taken before the request and kept until the wait, so the reply cannot be signalled before this
  // thread is waiting for it.
  PulseLock lock(c.loop);
  pa_operation* op = pa_context_get_source_info_list(c.context, on_source, &list);
  if (op == nullptr) return base::Err{c.error()};
  wait_for(c.loop, op);
  // A member of a local is not moved implicitly; without std::move the whole list would be copied.
  return std::move(list.sources);
}

struct MonitorName {
  pa_threaded_mainloop* loop;
  std::optional<std::string> name;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* m = static_cast<MonitorName*>(user);
  if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) m->name = info->monitor_source_name;
  pa_threaded_mainloop_signal(m->loop, 0);
}

// The stream's callbacks run on the mainloop thread with the mainloop locked, while the other
// methods take that lock from the caller's thread. PulseAudio forbids locking or waiting from the
// mainloop thread itself, so play, pause and destruction must not happen inside the data or error
// callback.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> c, pa_sample_spec spec, InputDataCallback on_data,
                   InputErrorCallback on_error)
      : c_(std::move(c)), spec_(spec), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    if (stream_ == nullptr) return;
    PulseLock lock(c_->loop);
    closing_ = true;
    // Both callbacks hold a raw pointer to this object. They are removed before the disconnect, so
    // nothing can call into it once it is being destroyed.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // An empty `device` leaves the choice to the server (PULSE_SOURCE, its
  // stream-restore rules, then its default source).
  base::Result<void, MediaError> open(const std::string& device, std::optional<std::uint32_t> buffer_frames) {
    PulseLock lock(c_->loop);
    stream_ = pa_stream_new(c_->context, "microphone", &spec_, nullptr);
    if (stream_ == nullptr) return base::Err{c_->error()};
    // Set before connecting, because the wait loop below relies on on_state to signal each change
    // of state.
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    // A fragment of one frame unless the caller asks for another size.
    const std::uint32_t fragment_frames = buffer_frames ? *buffer_frames : spec_.rate * pulse::FRAME_MS / 1000;
    // A frame is 4 bytes per channel for float samples: in stereo it is 8 bytes, so 480 frames
    // make 3840 bytes.
    const auto b = pulse::capture_buffer(static_cast<std::uint32_t>(pa_frame_size(&spec_)), fragment_frames);
    const pa_buffer_attr attr{b.maxlength, b.tlength, b.prebuf, b.minreq, b.fragsize};
    // Corked means that no audio flows until play. DONT_MOVE keeps the server from shifting the
    // stream to another source, ADJUST_LATENCY lets it tune the source's latency to the fragment
    // size, and the two timing flags keep the estimate that note_latency reads up to date.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    const char* name = device.empty() ? nullptr : device.c_str();
    if (pa_stream_connect_record(stream_, name, &attr, flags) < 0) return base::Err{c_->error()};
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        // The server may grant another fragment size than the one requested, so the message gives
        // both; -1.0 stands for an unknown one.
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        const char* source = pa_stream_get_device_name(stream_);
        opened_ = fmt::format("PulseAudio capture on {}: {} Hz, {} ch, fragment {:.1f} ms (asked {:.1f} ms)",
                              source != nullptr ? source : "?", spec_.rate, spec_.channels,
                              got != nullptr ? pa_bytes_to_usec(got->fragsize, &spec_) / 1000.0 : -1.0,
                              pa_bytes_to_usec(attr.fragsize, &spec_) / 1000.0);
        return base::ok;
      }
      // Only a stream that is still being created goes on to wait. One that failed ends the open
      // here, and the destructor releases it.
      if (!PA_STREAM_IS_GOOD(state)) return base::Err{c_->error()};
      // The wait gives up the mainloop lock so that on_state can run, and holds it again on
      // return.
      pa_threaded_mainloop_wait(c_->loop);
    }
  }

  // The stream is named in the log when it first starts: a stream opened
  // only to probe a format never plays and is not logged.
  base::Result<void, MediaError> play() override {
    auto played = cork(false);
    // The exchange empties the text, so a play after a pause logs nothing.
    if (played && !opened_.empty()) log().info("{}", std::exchange(opened_, {}));
    return played;
  }
  void pause() override { (void)cork(true); }

 private:
  base::Result<void, MediaError> cork(bool corked) {
    PulseLock lock(c_->loop);
    // Checked under the lock, so the state cannot change between this test and the request.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return base::Err{MediaError::capture("the stream has ended")};
    pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, on_done, this);
    if (op == nullptr) return base::Err{c_->error()};
    wait_for(c_->loop, op);
    return base::ok;
  }

  static void on_done(pa_stream*, int, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseInputStream*>(user)->c_->loop, 0);
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const auto state = pa_stream_get_state(s);
    // A failure before the stream was ready is left to open's return value, so the caller does not
    // hear of it twice. A stream being destroyed stays silent, and reported_ limits the error
    // callback to one call.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_ && !self->closing_ &&
        !self->reported_) {
      self->reported_ = true;
      const int err = pa_context_errno(self->c_->context);
      // With no error on the connection itself, only this stream has ended, which is taken to mean
      // that its device is gone.
      self->on_error_(err == PA_OK ? MediaError{MediaErrorKind::DeviceNotFound, "the input device went away"}
                                   : pulse::error_of(err, pa_strerror(err)));
    }
    if (state == PA_STREAM_READY) self->ready_ = true;
    pa_threaded_mainloop_signal(self->c_->loop, 0);
  }

 private:
  // The record latency: what the source and the stream hold between the
  // microphone and this read. Logged once, after half a second of reads
  // (the first reads still drain what gathered while the stream started).
  void note_latency(pa_stream* s) {
    // With 10 ms fragments the 50th read comes after 500 ms. If the latency is not known by then,
    // each later read tries again until one succeeds.
    if (latency_logged_ || ++reads_ < LATENCY_LOG_READS) return;
    pa_usec_t us = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &us, &negative) != 0) return;
    latency_logged_ = true;
    // A negative latency, which PulseAudio can report for a monitor source, is logged as zero.
    log().info("PulseAudio capture latency: {:.1f} ms", negative != 0 ? 0.0 : static_cast<double>(us) / 1000.0);
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    self->note_latency(s);
    const std::size_t frame_floats = self->spec_.channels;
    for (;;) {
      const void* data = nullptr;
      std::size_t n = 0;
      // No data left ends the loop without a drop, since pa_stream_drop is only valid after a peek
      // that returned a fragment.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      // A null pointer with a nonzero size is a hole in the recording: it is dropped without
      // calling the data callback.
      if (data != nullptr) {
        // Fragments are whole frames in practice and go to the data callback
        // straight from the server's memory, which the callback copies once
        // into the frame it queues; a partial frame waits for the rest in
        // `carry_`.
        const auto* f = static_cast<const float*>(data);
        const std::size_t floats = n / sizeof(float);
        // Once part of a frame is carried, even a whole fragment has to take the path below; sent
        // directly, it would overtake the carried samples.
        if (self->carry_.empty() && n % sizeof(float) == 0 && floats % frame_floats == 0) {
          self->on_data_(std::span<const float>(f, floats));
          // Dropped only after the callback has returned, because the span points into the memory
          // that this releases.
          pa_stream_drop(s);
          continue;
        }
        self->carry_.insert(self->carry_.end(), f, f + floats);
        // Rounds down to whole frames: with 2 channels, 5 carried floats give 4 to pass on and 1
        // to keep for the next fragment.
        const std::size_t whole = self->carry_.size() - self->carry_.size() % frame_floats;
        if (whole > 0) {
          self->on_data_(std::span<const float>(self->carry_.data(), whole));
          self->carry_.erase(self->carry_.begin(), self->carry_.begin() + static_cast<std::ptrdiff_t>(whole));
        }
      }
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseConnection> c_;
  pa_sample_spec spec_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  std::vector<float> carry_;
  // What the open found, logged by the first play.
  std::string opened_;
  // Touched only with the mainloop locked.
  static constexpr std::uint32_t LATENCY_LOG_READS = 50;
  std::uint32_t reads_ = 0;
  bool latency_logged_ = false;
  bool ready_ = false;
  bool closing_ = false;
  bool reported_ = false;
};

}  // namespace

base::Result<std::shared_ptr<PulseInputDeviceHost>, MediaError> PulseInputDeviceHost::connect() {
  auto c = pulse::connect("quon-call capture");
  if (!c) return base::Err{std::move(c).error()};
  pulse::watch_sources(**c);
  return std::make_shared<PulseInputDeviceHost>(std::move(*c));
}

PulseInputDeviceHost::PulseInputDeviceHost(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

base::Result<std::optional<std::string>, MediaError> PulseInputDeviceHost::default_input_name() {
  auto names = pulse::server_names(*connection_);
  if (!names) return base::Err{std::move(names).error()};
  return names->default_source;
}

base::Result<std::vector<InputDeviceEntry>, MediaError> PulseInputDeviceHost::list_inputs() {
  auto sources = list_sources(*connection_);
  if (!sources) return base::Err{std::move(sources).error()};
  std::vector<InputDeviceEntry> out;
  for (const auto& s : *sources) {
    // A 44100 Hz source is listed as 8000 to 48000, a 96000 Hz one as 8000 to 96000.
    const std::uint32_t top = std::max(s.format.rate, HIGHEST_COMMON_RATE);
    out.push_back({s.name, std::vector<InputRange>{{LOWEST_LISTED_RATE, top, s.format.channels}}, s.description});
  }
  return out;
}

base::Result<InputStreamConfig, MediaError> PulseInputDeviceHost::default_input_config(const std::string& device) {
  std::string name = device;
  // An empty name means the server's default source. It is resolved to a real name first, since
  // the sources below are matched by name.
  if (name.empty()) {
    auto names = pulse::server_names(*connection_);
    if (!names) return base::Err{std::move(names).error()};
    if (!names->default_source) return base::Err{MediaError{MediaErrorKind::DeviceNotFound, "no default input device"}};
    name = *names->default_source;
  }
  auto sources = list_sources(*connection_);
  if (!sources) return base::Err{std::move(sources).error()};
  for (const auto& s : *sources) {
    // This is the source's own format. The buffer size is left unset, which makes open use its
    // default fragment.
    if (s.name == name) return InputStreamConfig{s.format.rate, s.format.channels, std::nullopt};
  }
  return base::Err{MediaError{MediaErrorKind::DeviceNotFound, "no input device named " + device}};
}

base::Result<std::unique_ptr<InputStream>, MediaError> PulseInputDeviceHost::open_input(
    const std::string& device, const InputStreamConfig& config, InputDataCallback on_data, InputErrorCallback on_error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  // The cast above keeps only the low 8 bits, so 257 channels would turn into a valid 1; the
  // original count is therefore checked as well as the spec.
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return base::Err{MediaError::invalid_config("unsupported stream configuration")};
  }
  auto stream = std::make_unique<PulseInputStream>(connection_, spec, std::move(on_data), std::move(on_error));
  // On failure the unique_ptr destroys the stream object, which disconnects and releases whatever
  // open had created.
  if (auto r = stream->open(device, config.buffer_frames); !r) return base::Err{std::move(r).error()};
  return std::unique_ptr<InputStream>(std::move(stream));
}

base::Result<std::optional<std::string>, MediaError> PulseInputDeviceHost::default_output_monitor() {
  auto names = pulse::server_names(*connection_);
  if (!names) return base::Err{std::move(names).error()};
  // Having no default sink is a normal answer, so the result is an empty optional and not an
  // error. The same goes for a sink that names no monitor source.
  if (!names->default_sink) return std::optional<std::string>{};
  MonitorName m{connection_->loop, std::nullopt};
  PulseLock lock(connection_->loop);
  pa_operation* op = pa_context_get_sink_info_by_name(connection_->context, names->default_sink->c_str(), on_sink, &m);
  if (op == nullptr) return base::Err{connection_->error()};
  wait_for(connection_->loop, op);
  return m.name;
}

std::uint64_t PulseInputDeviceHost::device_changes() const { return connection_->source_changes.load(); }

std::unique_ptr<input::DeviceWatch> PulseInputDeviceHost::watch_devices(input::DeviceChangeCallback on_change) {
  return pulse::watch_devices(connection_, std::move(on_change));
}

}  // namespace vorla_framework::media::runtime::capture::host
