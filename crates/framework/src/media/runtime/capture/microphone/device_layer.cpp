/*
 * Lists the host's input devices and runs one microphone session on its own thread. start() packs
 * the settings into a request, spawns the thread and blocks until it reports or the timeout
 * passes. The thread picks the device and format, opens the stream, then sleeps until it is told
 * to stop or the mute state changes. Samples go from the stream callback through
 * on_device_samples, which applies gain and downmixing, to the sink. MicrophoneShared carries the
 * sink and the atomic settings between owner, thread and callback, while Control carries the start
 * report and the stop command.
 */
#include "vorla_framework/media/runtime/capture/microphone/device_layer.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "base/check.hpp"
#include "base/log.hpp"

namespace vorla_framework::media::runtime::capture::microphone::device_layer {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::microphone::device_layer")

constexpr std::uint32_t STANDARD_RATES[] = {8000, 16000, 22050, 44100, 48000, 96000};

MicrophoneDevice describe(const host::InputDeviceEntry& entry, const std::vector<host::InputRange>& ranges,
                          const std::optional<std::string>& default_name) {
  const std::string& name = entry.name;
  MicrophoneDevice d;
  d.id = name;
  // The host's name is an address ("alsa_input.usb-…", "mic1.monitor"); people
  // are shown its description when it has one.
  d.label = entry.description.empty() ? name : entry.description;
  // A rate is offered when at least one range spans it: 44100 to 48000 gives both of those, while
  // a fixed 32000 gives none, so the list can stay empty.
  for (const auto rate : STANDARD_RATES) {
    const bool covered = std::any_of(ranges.begin(), ranges.end(),
                                     [&](const host::InputRange& r) { return rate >= r.min_rate && rate <= r.max_rate; });
    if (covered) d.sample_rates.push_back(rate);
  }
  for (const auto& r : ranges) d.max_channels = std::max(d.max_channels, r.channels);
  // Counts run from 1 to the largest one, including counts no range names: ranges of 2 and 6
  // channels are listed as 1 to 6.
  for (std::uint16_t c = 1; c <= d.max_channels; ++c) d.channel_counts.push_back(c);
  d.is_default = default_name && *default_name == name;
  return d;
}

}  // namespace

MicrophoneConfig service_processing_config(std::uint32_t target_rate) {
  MicrophoneConfig c;
  c.target_rate = target_rate;
  return c;
}

base::Result<std::vector<MicrophoneDevice>, MediaError> list_microphones(host::InputDeviceHost& host) {
  // A failed default lookup is not an error here: the devices are still listed, with none marked
  // as default.
  auto default_name = host.default_input_name();
  auto inputs = host.list_inputs();
  if (!inputs) return base::Err{MediaError::capture("Failed to enumerate input devices: " + inputs.error().text)};
  const std::optional<std::string> def = default_name ? *default_name : std::nullopt;
  std::vector<MicrophoneDevice> out;
  for (const auto& entry : *inputs) {
    if (!entry.ranges) {
      log().warn("Failed to get supported configs for {}: {}", entry.name, entry.ranges.error().text);
      continue;
    }
    if (entry.ranges->empty()) continue;
    out.push_back(describe(entry, *entry.ranges, def));
  }
  // Puts the default first and keeps the host's order for the rest: A, B (default), C becomes B,
  // A, C.
  std::stable_sort(out.begin(), out.end(),
                   [](const MicrophoneDevice& a, const MicrophoneDevice& b) { return a.is_default && !b.is_default; });
  log().debug("Found {} microphone devices", out.size());
  return out;
}

base::Result<MicrophoneDevice, MediaError> default_microphone(host::InputDeviceHost& host) {
  auto listed = list_microphones(host);
  if (!listed) return base::Err{std::move(listed).error()};
  for (const auto& d : *listed) {
    if (d.is_default) return d;
  }
  // With none marked, the devices are listed again and the front entry is taken: the default if
  // one has appeared since, else the host's first.
  auto again = list_microphones(host);
  if (!again || again->empty()) return base::Err{MediaError::device_not_found("default")};
  return again->front();
}

void on_device_samples(MicrophoneShared& shared, std::span<const float> samples, std::uint16_t channels,
                       std::uint32_t rate, input::ChannelLayout layout) {
  // Returns before the frame counter moves, so muted time leaves no gap: the first frame after an
  // unmute continues the timestamps where the last one ended.
  if (shared.muted.load(std::memory_order_relaxed) || shared.stopped.load(std::memory_order_relaxed)) return;
  if (channels == 0) return;
  const float gain = shared.gain.load(std::memory_order_relaxed);
  std::vector<float> kept;
  if (std::abs(gain - 1.0f) < 0.001f) {
    kept.assign(samples.begin(), samples.end());
  } else {
    kept.reserve(samples.size());
    for (const float s : samples) kept.push_back(s * gain);
  }
  std::uint64_t advance = 0;
  if (channels >= 2 && layout == input::ChannelLayout::Mono) {
    // Averaging keeps the mix within the range of its inputs. The division drops an incomplete
    // last group, so 7 samples at 2 channels make 3 mono samples.
    const std::size_t groups = kept.size() / channels;
    std::vector<float> mono(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      float sum = 0.0f;
      for (std::uint16_t c = 0; c < channels; ++c) sum += kept[g * channels + c];
      mono[g] = sum / float(channels);
    }
    kept = std::move(mono);
    advance = kept.size();
  } else {
    advance = kept.size() / channels;
  }
  const std::uint64_t frames = kept.size() / input::channel_count(layout);
  // fetch_add returns the count before this buffer, so the timestamp is the position of the first
  // sample, counted per channel. Two buffers of 960 samples at 2 channels are stamped 0 and 480,
  // mixed to mono or not.
  const std::uint64_t timestamp = shared.frames.fetch_add(advance);
  input::AudioFrame frame;
  frame.samples = input::SampleBuffer::f32(std::move(kept));
  frame.frames = frames;
  frame.timestamp = timestamp;
  frame.sample_rate = rate;
  frame.layout = layout;
  std::lock_guard lock(shared.sink_mutex);
  if (shared.sink) shared.sink->on_frame(std::move(frame));
}

// What the owner and the capture thread exchange: one start report and the
// stop command.
struct DeviceLayerMicrophone::Control {
  std::mutex mutex;
  std::condition_variable changed;
  // failure has a meaning only once this is true; an empty failure then says that the stream is
  // playing.
  bool reported = false;
  std::optional<std::string> failure;
  bool stop = false;
};

namespace {

struct CaptureRequest {
  std::shared_ptr<host::InputDeviceHost> host;
  MicrophoneDevice device;
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;
  std::optional<std::uint32_t> buffer_frames;
  input::ChannelLayout layout = input::ChannelLayout::Mono;
  std::shared_ptr<MicrophoneShared> shared;
  std::shared_ptr<DeviceLayerMicrophone::Control> control;
  std::function<void()> started;
};

void report(DeviceLayerMicrophone::Control& c, std::optional<std::string> failure) {
  std::lock_guard lock(c.mutex);
  c.reported = true;
  c.failure = std::move(failure);
  c.changed.notify_all();
}

// Returns the failure text, or nothing on success with name filled in. An empty name is a valid
// result and leaves the choice of device to the host.
std::optional<std::string> resolve_device(CaptureRequest& r, std::string& name) {
  auto& host = *r.host;
  if (r.device.is_default || r.device.id == "default") {
    auto def = host.default_input_name();
    if (!def || !*def) {
      log().error("No default input device found");
      return std::string("No default input device found");
    }
    // Opened without a name, so that the host's own routing (a per-client
    // source, its remembered choice for this stream) applies; the host
    // falls back to its default, the device named here.
    name.clear();
    return std::nullopt;
  }
  auto inputs = host.list_inputs();
  if (!inputs) {
    const std::string text = "Failed to enumerate input devices: " + inputs.error().text;
    log().error("{}", text);
    return text;
  }
  for (const auto& e : *inputs) {
    if (e.name != r.device.id && e.name != r.device.label) continue;
    // An entry with unreadable ranges, or with no range that has a channel, is passed over and the
    // search goes on.
    if (!e.ranges) continue;
    if (std::any_of(e.ranges->begin(), e.ranges->end(), [](const host::InputRange& x) { return x.channels >= 1; })) {
      name = e.name;
      return std::nullopt;
    }
  }
  const std::string text = "Device not found: " + r.device.label;
  log().error("{}", text);
  return text;
}

void run_device_capture(CaptureRequest r) {
  auto& host = *r.host;
  std::string name;
  if (auto failure = resolve_device(r, name)) return report(*r.control, std::move(failure));

  // Probe the requested format; fall back to the device's own.
  std::uint32_t rate = r.rate;
  std::uint16_t channels = r.channels;
  {
    // The probe discards its data and is destroyed at the end of this block, so it is not held
    // open next to the real stream below.
    auto probe = host.open_input(name, host::InputStreamConfig{rate, channels, std::nullopt},
                                 [](std::span<const float>) {}, [](const MediaError&) {});
    if (!probe) {
      log().info("Mic: {}Hz {}ch not supported ({}), trying device default", rate, channels, probe.error().text);
      auto def = host.default_input_config(name);
      if (!def) {
        log().error("Failed to build input stream: {} (default config also failed: {})", probe.error().text, def.error().text);
        return report(*r.control, "Failed to build input stream: " + probe.error().text);
      }
      // A default rate of 0 keeps the requested one. Otherwise the device's format is adopted: if
      // 48000 Hz mono is refused and the default is 44100 Hz with 2 channels, frames are marked
      // 44100 and on_device_samples mixes them down.
      rate = def->sample_rate == 0 ? r.rate : def->sample_rate;
      channels = def->channels;
      log().info("Mic: using device native config: {}Hz {}ch", rate, channels);
    }
  }

  auto shared = r.shared;
  const auto layout = r.layout;
  auto on_data = [shared, channels, rate, layout](std::span<const float> samples) {
    on_device_samples(*shared, samples, channels, rate, layout);
  };
  // A stream that fails while running (its device removed) cannot recover:
  // the sink hears of it, so the session ends instead of waiting forever.
  auto on_error = [shared](const MediaError& error) {
    log().error("Audio capture error: {}", error.text);
    std::lock_guard lock(shared->sink_mutex);
    if (shared->sink) shared->sink->on_error(MediaError::capture("Audio capture error: " + error.text));
  };
  auto stream = host.open_input(name, host::InputStreamConfig{rate, channels, r.buffer_frames}, on_data, on_error);
  // The probe left the buffer size out, so this refusal may be due to the size alone. Without a
  // requested size a retry would repeat the same call.
  if (!stream && r.buffer_frames) {
    log().warn("Mic: host refused buffer size {} ({}) — opening at the host default", *r.buffer_frames, stream.error().text);
    stream = host.open_input(name, host::InputStreamConfig{rate, channels, std::nullopt}, on_data, on_error);
  }
  if (!stream) {
    log().error("Failed to build input stream: {}", stream.error().text);
    return report(*r.control, "Failed to build input stream: " + stream.error().text);
  }
  // A start that already timed out wants nothing more of this thread.
  if (shared->stopped.load()) return;
  if (auto played = (*stream)->play(); !played) {
    log().error("Failed to start audio stream: {}", played.error().text);
    return report(*r.control, "Failed to start audio stream: " + played.error().text);
  }
  // Releases start(), which may return before the sink's on_start below has run.
  report(*r.control, std::nullopt);
  log().info("Microphone capture started successfully on thread");
  {
    std::lock_guard lock(shared->sink_mutex);
    if (shared->sink) shared->sink->on_start();
  }
  if (r.started) r.started();

  // While muted the stream is paused, so that a muted microphone costs the
  // host and this process nothing; it resumes on the unmute.
  {
    std::unique_lock lock(r.control->mutex);
    bool paused = false;
    for (;;) {
      // The condition is tested before sleeping, so a mute set before the start pauses the stream
      // at once, and a mute undone before the thread wakes changes nothing.
      r.control->changed.wait(lock, [&] { return r.control->stop || shared->muted.load() != paused; });
      if (r.control->stop) {
        log().debug("Received stop command");
        break;
      }
      paused = shared->muted.load();
      // The host is called without the lock, so stop() and set_muted() need not wait for it. A
      // change made meanwhile is seen when the condition is tested again.
      lock.unlock();
      if (paused) {
        (*stream)->pause();
      } else if (auto resumed = (*stream)->play(); !resumed) {
        log().error("Failed to resume audio stream: {}", resumed.error().text);
        std::lock_guard sink_lock(shared->sink_mutex);
        if (shared->sink) shared->sink->on_error(MediaError::capture("Audio capture error: " + resumed.error().text));
      }
      lock.lock();
    }
  }
  (*stream)->pause();
  // The stream goes first, then on_stop is delivered and the sink dropped under one lock, so no
  // frame of this session can follow on_stop.
  stream->reset();
  {
    std::lock_guard lock(shared->sink_mutex);
    if (shared->sink) shared->sink->on_stop();
    shared->sink.reset();
  }
  log().info("Microphone capture stopped on thread");
}

}  // namespace

DeviceLayerMicrophone::DeviceLayerMicrophone(std::shared_ptr<host::InputDeviceHost> host, MicrophoneDevice device,
                                             MicrophoneConfig config)
    : host_(std::move(host)), device_(std::move(device)), config_(std::move(config)) {}

DeviceLayerMicrophone::~DeviceLayerMicrophone() {
  if (capturing_) (void)stop();
}

base::Result<void, MediaError> DeviceLayerMicrophone::start(std::shared_ptr<AudioFrameSink> sink) {
  if (capturing_) return base::Err{MediaError::capture("Already capturing")};
  CaptureRequest r;
  r.host = host_;
  r.device = device_;
  r.rate = config_.target_rate;
  r.layout = config_.layout;
  r.channels = static_cast<std::uint16_t>(input::channel_count(config_.layout));
  // Zero or a value beyond 32 bits leaves the request empty, and the host chooses the size.
  if (config_.buffer_frames >= 1 && config_.buffer_frames <= std::numeric_limits<std::uint32_t>::max()) {
    r.buffer_frames = static_cast<std::uint32_t>(config_.buffer_frames);
  }
  log().info("Starting microphone capture: {} @ {}Hz, {} channels", device_.label, r.rate, r.channels);
  {
    std::lock_guard lock(shared_->sink_mutex);
    shared_->sink = std::move(sink);
  }
  // Timestamps restart at 0 for each session. stopped must be cleared before the thread exists:
  // left over from stop(), it would make the thread leave before playing.
  shared_->frames.store(0);
  shared_->stopped.store(false);
  // Each session needs a fresh Control, since the previous one still has its stop flag set and
  // would end the new wait loop at once.
  control_ = std::make_shared<Control>();
  r.shared = shared_;
  r.control = control_;
  r.started = std::move(started_);
  started_ = nullptr;
  auto control = control_;
  auto thread = base::NamedThread::spawn("mic-capture", [r = std::move(r)]() mutable { run_device_capture(std::move(r)); });
  QUON_CHECK(thread.ok(), "the microphone capture thread could not be started");
  bool reported = false;
  std::optional<std::string> failure;
  {
    std::unique_lock lock(control->mutex);
    // Also wakes when the thread ends without reporting (it always reports,
    // unless a contract check ended it).
    reported = control->changed.wait_for(lock, start_timeout_, [&] { return control->reported; });
    failure = control->failure;
  }
  if (reported && !failure) {
    // Only a successful start keeps the thread in the member; the failure paths join the local
    // one, so thread_ and capturing_ stay in step.
    thread_ = std::move(*thread);
    capturing_ = true;
    return base::ok;
  }
  if (!reported) {
    log().warn("Microphone capture init timed out");
    // Both flags are needed: stopped turns the thread back while it is still opening the stream,
    // and the stop command ends the wait loop if it got further. The join leaves no capture thread
    // behind from this attempt.
    shared_->stopped.store(true);
    {
      std::lock_guard lock(control->mutex);
      control->stop = true;
    }
    control->changed.notify_all();
    thread->join();
    return base::Err{MediaError::capture("Microphone capture init timed out")};
  }
  thread->join();
  return base::Err{MediaError::capture(*failure)};
}

base::Result<void, MediaError> DeviceLayerMicrophone::stop() {
  if (!capturing_) return base::ok;
  log().info("Stopping microphone capture");
  // Set first, so that buffers arriving while the thread winds down are dropped. The join below
  // means the sink's on_stop has returned before stop() does.
  shared_->stopped.store(true);
  if (control_) {
    std::lock_guard lock(control_->mutex);
    control_->stop = true;
    control_->changed.notify_all();
  }
  thread_.join();
  thread_ = {};
  capturing_ = false;
  log().info("Microphone capture stopped");
  return base::ok;
}

base::Result<void, MediaError> DeviceLayerMicrophone::set_gain(float gain) {
  // Gain can only lower the level: 1.7 becomes 1.0. The callback reads the new value with its next
  // buffer.
  gain_ = std::clamp(gain, 0.0f, 1.0f);
  shared_->gain.store(gain_);
  log().debug("Microphone volume set to {}", gain_);
  return base::ok;
}

base::Result<void, MediaError> DeviceLayerMicrophone::set_muted(bool muted) {
  muted_ = muted;
  if (control_) {
    // The store needs the mutex of the wait condition. Without it the change could fall between
    // the thread's test and its sleep, and the notification would be lost.
    std::lock_guard lock(control_->mutex);
    shared_->muted.store(muted);
  } else {
    shared_->muted.store(muted);
  }
  if (control_) control_->changed.notify_all();
  log().debug("Microphone muted: {}", muted);
  return base::ok;
}

std::unique_ptr<MicrophoneBackend> new_device_layer_microphone(std::shared_ptr<host::InputDeviceHost> host,
                                                               MicrophoneDevice device, MicrophoneConfig config) {
  return std::make_unique<DeviceLayerMicrophone>(std::move(host), std::move(device), std::move(config));
}

}  // namespace vorla_framework::media::runtime::capture::microphone::device_layer
