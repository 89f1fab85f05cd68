#include "vorla_framework/media/runtime/playback/pulse.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/pulse/buffer.hpp"

namespace vorla_framework::media::runtime::playback {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::playback::pulse")

using detail::PulseConnection;

// The stream's buffer in the server (see pulse/buffer.hpp): a frame and a
// half, refilled a quarter of a frame at a time, one frame more after each
// underrun that cut sound, up to six (one more underrun while that step
// still fills asks nothing), and a frame back after each calm spell. Later
// streams on the same connection start at the last size asked.
//
// An underrun in silence cuts nothing anyone hears: an idle call's stream
// plays the mixer's zeros, and a late refill there only shifts silence.
// Buying buffer for it would add latency (and move the echo path the
// canceller tracks) for no gap a listener could notice, so it is counted
// apart and the target stays. Silence is the last 20 ms written below
// -80 dBFS (a concealed frame fading out reaches that within about 25
// frames; a talk's audio is far above it).
constexpr float AUDIBLE_PEAK = 1e-4f;
constexpr std::uint32_t QUIET_MS = 20;

using Lock = pulse::PulseLock;
using pulse::wait_for;

struct SinkList {
  pa_threaded_mainloop* loop;
  std::vector<OutputDeviceEntry> entries;
  std::vector<pa_sample_spec> specs;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* list = static_cast<SinkList*>(user);
  if (eol == 0 && info != nullptr) {
    list->entries.push_back(OutputDeviceEntry{std::string(info->name), std::uint32_t{info->sample_spec.channels},
                                              info->description != nullptr ? info->description : ""});
    list->specs.push_back(info->sample_spec);
  }
  pa_threaded_mainloop_signal(list->loop, 0);
}

base::Result<SinkList, MediaError> list_sinks(PulseConnection& c) {
  SinkList list{c.loop, {}, {}};
  Lock lock(c.loop);
  pa_operation* op = pa_context_get_sink_info_list(c.context, on_sink, &list);
  if (op == nullptr) return base::Err{c.error()};
  wait_for(c.loop, op);
  return list;
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> c, pa_sample_spec spec, RenderCallback render)
      : c_(std::move(c)), spec_(spec), render_(std::move(render)) {}
  ~PulseStream() override {
    if (stream_ == nullptr) return;
    Lock lock(c_->loop);
    drop_buffer_request();
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  std::uint32_t sample_rate() const override { return spec_.rate; }
  std::uint32_t channels() const override { return spec_.channels; }
  std::optional<std::uint32_t> latency_ms() const override {
    const std::int64_t us = latency_us_.load(std::memory_order_relaxed);
    if (us < 0) return std::nullopt;
    return static_cast<std::uint32_t>(us / 1000);
  }
  std::optional<std::string> device_name() const override {
    std::lock_guard lock(device_mutex_);
    if (device_.empty()) return std::nullopt;
    return device_;
  }

  base::Result<void, MediaError> open(const std::optional<std::string>& sink) {
    Lock lock(c_->loop);
    stream_ = pa_stream_new(c_->context, "call audio", &spec_, nullptr);
    if (stream_ == nullptr) return base::Err{c_->error()};
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_write_callback(stream_, on_write, this);
    pa_stream_set_underflow_callback(stream_, on_underflow, this);
    pa_stream_set_moved_callback(stream_, on_moved, this);
    target_ms_ = std::clamp(c_->playback_target_ms.load(), pulse::PLAYBACK_TARGET_MS, pulse::PLAYBACK_MAX_TARGET_MS);
    calm_from_ = std::chrono::steady_clock::now();
    const pa_buffer_attr attr = buffer_attr(target_ms_);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    // No name: the server's routing (PULSE_SINK, stream-restore) applies.
    if (pa_stream_connect_playback(stream_, sink ? sink->c_str() : nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return base::Err{c_->error()};
    }
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        note_granted(got);
        const std::string name = note_device(stream_);
        log().info("PulseAudio playback on {}: {} Hz, {} ch, target {:.1f} ms, refill {:.1f} ms (asked {} and {} ms)",
                   name.empty() ? "?" : name, spec_.rate, spec_.channels,
                   got != nullptr ? ms_of(got->tlength) : -1.0, got != nullptr ? ms_of(got->minreq) : -1.0,
                   target_ms_, ms_of(attr.minreq));
        return base::ok;
      }
      if (!PA_STREAM_IS_GOOD(state)) return base::Err{c_->error()};
      pa_threaded_mainloop_wait(c_->loop);
    }
  }

 private:
  static void on_state(pa_stream*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(user)->c_->loop, 0);
  }
  // The server moved the stream to another sink (the user's mixer, a sink
  // that went away).
  static void on_moved(pa_stream* s, void* user) {
    const std::string name = static_cast<PulseStream*>(user)->note_device(s);
    log().info("PulseAudio playback moved to {}", name.empty() ? "?" : name);
  }
  // Keeps the name of the sink the stream plays on; called with the
  // mainloop locked.
  std::string note_device(pa_stream* s) {
    const char* name = pa_stream_get_device_name(s);
    std::lock_guard lock(device_mutex_);
    device_ = name != nullptr ? name : "";
    return device_;
  }
  pa_buffer_attr buffer_attr(std::uint32_t target_ms) const {
    const auto b = pulse::playback_buffer(static_cast<std::uint32_t>(pa_bytes_per_second(&spec_) / 1000), target_ms);
    return pa_buffer_attr{b.maxlength, b.tlength, b.prebuf, b.minreq, b.fragsize};
  }

  static void on_underflow(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->quiet_frames_ >= std::uint64_t{self->spec_.rate} * QUIET_MS / 1000) {
      self->c_->silent_underruns.fetch_add(1);
      log().debug("PulseAudio playback underrun in silence: buffer kept at {} ms", self->target_ms_);
      return;
    }
    self->c_->underruns.fetch_add(1);
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> since_give_back;
    if (self->last_give_back_) since_give_back = ms_between(*self->last_give_back_, now);
    self->spell_ms_ = pulse::calm_spell_after_underrun(self->spell_ms_, since_give_back);
    self->last_give_back_.reset();
    self->calm_from_ = now;
    if (self->target_ms_ >= pulse::PLAYBACK_MAX_TARGET_MS) return;
    if (self->last_step_) {
      if (pulse::underrun_within_last_step(self->target_ms_, ms_between(*self->last_step_, now))) {
        log().info("PulseAudio playback underrun: the last step still fills, buffer kept at {} ms", self->target_ms_);
        return;
      }
    }
    self->last_step_ = now;
    self->ask_target(s, pulse::playback_target_after_underrun(self->target_ms_));
    log().info("PulseAudio playback underrun: asking {} ms of buffer", self->target_ms_);
  }
  // Gives a frame of grown buffer back once the stream has played a calm
  // spell; called on each refill request.
  void give_back_when_calm(pa_stream* s) {
    if (target_ms_ <= pulse::PLAYBACK_TARGET_MS) return;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t calm = ms_between(calm_from_, now);
    const std::uint32_t target = pulse::playback_target_after_calm(target_ms_, calm, spell_ms_);
    if (target == target_ms_) return;
    calm_from_ = now;
    last_give_back_ = now;
    ask_target(s, target);
    log().info("PulseAudio playback calm for {} ms: asking {} ms of buffer", calm, target_ms_);
  }
  // Asks the server for a buffer of `target_ms`; later streams on the
  // connection start there. A request replaces one still on its way.
  void ask_target(pa_stream* s, std::uint32_t target_ms) {
    target_ms_ = target_ms;
    c_->playback_target_ms.store(target_ms_);
    const pa_buffer_attr attr = buffer_attr(target_ms_);
    drop_buffer_request();
    buffer_request_ = pa_stream_set_buffer_attr(s, &attr, on_buffer_granted, this);
  }
  static std::uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()));
  }
  static void on_buffer_granted(pa_stream* s, int success, void* user) {
    if (success == 0) return;
    auto* self = static_cast<PulseStream*>(user);
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(s);
    self->note_granted(got);
    self->writes_ = 0;  // the latency is logged anew
    if (got != nullptr) log().info("PulseAudio playback buffer: {:.1f} ms granted", self->ms_of(got->tlength));
  }
  // The server may answer a buffer request after the stream is disconnected
  // (the answer can come before the disconnection's), and the answer must
  // not reach a stream that is gone: the request is kept until answered or
  // cancelled. Called with the mainloop locked.
  void drop_buffer_request() {
    if (buffer_request_ == nullptr) return;
    if (pa_operation_get_state(buffer_request_) == PA_OPERATION_RUNNING) pa_operation_cancel(buffer_request_);
    pa_operation_unref(buffer_request_);
    buffer_request_ = nullptr;
  }
  void note_granted(const pa_buffer_attr* got) {
    if (got != nullptr) c_->playback_granted_ms.store(static_cast<std::uint32_t>(ms_of(got->tlength)));
  }
  // Milliseconds of the stream's audio in `bytes`.
  double ms_of(std::uint32_t bytes) const { return static_cast<double>(pa_bytes_to_usec(bytes, &spec_)) / 1000.0; }
  // The playback latency: how long the server holds what is written now
  // before the sink plays it (the stream's buffer and the sink's own).
  // Logged against the buffer granted after half a second of writes, and
  // again after each new grant: the server's figure, not the size asked,
  // is what a listener waits.
  void note_latency(pa_stream* s) {
    pa_usec_t us = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &us, &negative) != 0) return;
    const std::int64_t value = negative != 0 ? 0 : static_cast<std::int64_t>(us);
    latency_us_.store(value, std::memory_order_relaxed);
    if (writes_ < LATENCY_LOG_WRITES && ++writes_ == LATENCY_LOG_WRITES) {
      log().info("PulseAudio playback latency: {:.1f} ms (buffer granted {} ms)", static_cast<double>(value) / 1000.0,
                 c_->playback_granted_ms.load());
    }
  }

  static void on_write(pa_stream* s, std::size_t nbytes, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    self->note_latency(s);
    self->give_back_when_calm(s);
    const std::size_t frame_bytes = sizeof(float) * self->spec_.channels;
    while (nbytes >= frame_bytes) {
      void* data = nullptr;
      std::size_t n = nbytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || data == nullptr) return;
      n -= n % frame_bytes;
      if (n == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      const std::span<float> block(static_cast<float*>(data), n / sizeof(float));
      self->render_(block);
      self->note_quiet(block);
      pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
      nbytes -= std::min(nbytes, n);
    }
  }

  // Counts the frames written since the last audible sample.
  void note_quiet(std::span<const float> block) {
    const std::size_t channels = spec_.channels;
    std::size_t last = block.size();  // one past the last audible sample
    while (last > 0 && std::abs(block[last - 1]) < AUDIBLE_PEAK) --last;
    const std::size_t quiet = (block.size() - last) / channels;
    quiet_frames_ = last == 0 ? quiet_frames_ + quiet : quiet;
  }

  std::shared_ptr<PulseConnection> c_;
  pa_sample_spec spec_;
  RenderCallback render_;
  pa_stream* stream_ = nullptr;
  pa_operation* buffer_request_ = nullptr;  // the last buffer request (mainloop locked)
  std::atomic<std::int64_t> latency_us_{-1};  // -1 until known
  mutable std::mutex device_mutex_;
  std::string device_;  // the sink played on, "" until known
  static constexpr std::uint32_t LATENCY_LOG_WRITES = 50;
  std::uint32_t writes_ = 0;                  // since the last grant, up to the log; mainloop thread only
  std::uint32_t target_ms_ = pulse::PLAYBACK_TARGET_MS;  // set in `open`, then mainloop thread only
  std::optional<std::chrono::steady_clock::time_point> last_step_;  // the last step asked; mainloop thread only
  // The calm spell's start (the last underrun that cut sound or change of
  // size), its length, and the last give-back since that underrun; set in
  // `open`, then mainloop thread only.
  std::chrono::steady_clock::time_point calm_from_;
  std::uint32_t spell_ms_ = pulse::PLAYBACK_CALM_MS;
  std::optional<std::chrono::steady_clock::time_point> last_give_back_;
  // Frames written since the last audible sample; a stream that has written
  // nothing yet counts as silent (with no prebuffer the server may report
  // an underrun before the first write).
  std::uint64_t quiet_frames_ = std::uint64_t{spec_.rate} * QUIET_MS / 1000;  // mainloop thread only
};

}  // namespace

base::Result<std::shared_ptr<PulseOutputDeviceHost>, MediaError> PulseOutputDeviceHost::connect() {
  auto c = pulse::connect("quon-call");
  if (!c) return base::Err{std::move(c).error()};
  return std::make_shared<PulseOutputDeviceHost>(std::move(*c));
}

PulseOutputDeviceHost::PulseOutputDeviceHost(std::shared_ptr<detail::PulseConnection> connection)
    : connection_(std::move(connection)) {}

base::Result<std::vector<OutputDeviceEntry>, MediaError> PulseOutputDeviceHost::enumerate() {
  auto sinks = list_sinks(*connection_);
  if (!sinks) return base::Err{std::move(sinks).error()};
  // A stream opened without a sink's name plays on the server's default
  // sink, so that sink leads the list: whoever shows the first entry for "no
  // choice made" shows the one that plays.
  auto names = pulse::server_names(*connection_);
  if (!names) return base::Err{std::move(names).error()};
  std::vector<OutputDeviceEntry> entries = std::move(sinks->entries);
  if (names->default_sink) {
    std::stable_partition(entries.begin(), entries.end(),
                          [&](const OutputDeviceEntry& e) { return e.name.ok() && *e.name == *names->default_sink; });
  }
  return entries;
}

base::Result<std::unique_ptr<OutputStream>, MediaError> PulseOutputDeviceHost::open_stream(
    const std::optional<std::string>& device_name, RenderCallback render) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  if (device_name) {
    auto sinks = list_sinks(*connection_);
    if (!sinks) return base::Err{std::move(sinks).error()};
    for (std::size_t i = 0; i < sinks->entries.size(); ++i) {
      if (sinks->entries[i].name.ok() && *sinks->entries[i].name == *device_name) {
        spec.rate = sinks->specs[i].rate;
        spec.channels = sinks->specs[i].channels;
      }
    }
  }
  auto stream = std::make_unique<PulseStream>(connection_, spec, std::move(render));
  if (auto r = stream->open(device_name); !r) return base::Err{std::move(r).error()};
  return std::unique_ptr<OutputStream>(std::move(stream));
}

std::uint64_t PulseOutputDeviceHost::underruns() const { return connection_->underruns.load(); }

std::uint64_t PulseOutputDeviceHost::silent_underruns() const { return connection_->silent_underruns.load(); }

std::uint32_t PulseOutputDeviceHost::granted_buffer_ms() const { return connection_->playback_granted_ms.load(); }

}  // namespace vorla_framework::media::runtime::playback
