/*
 * Plays sessions' audio through output devices, each opened once and shared. `open` checks the
 * requested id, gets the device from `device_for` and wraps it in a `Session`, whose `play` pushes
 * frames into its own queue of the device's mixer; the stream's render callback pulls the mix from
 * there. `devices_` holds weak pointers keyed by device name, with "" for the default, so the
 * sessions keep a device open and it closes after the last one lets go. `mutex_` guards that map,
 * and `logged_mutex_` the last listing logged.
 */
#include "vorla_framework/media/runtime/playback/service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "vorla_framework/media/processing/audio/samples.hpp"

namespace vorla_framework::media::runtime::playback {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::playback");

// `error`'s kind (and fields) told in the words of this layer.
MediaError retold(MediaError error, std::string text) {
  // `error` is a copy, so a caller can build `text` from the original error in the same call.
  error.text = std::move(text);
  return error;
}

class Session final : public output::audio::AudioOutputSession {
 public:
  Session(std::shared_ptr<DeviceAudioOutput::Device> device, std::uint32_t rate)
      : device_(std::move(device)), queue_(device_->mixer->add_queue()), rate_(rate) {}
  ~Session() override {
    queue_.reset();  // before the device may close
  }

  void play(const input::AudioFrame& frame) override {
    // A differing rate is only logged: the frame's own rate goes to `push`, which resamples from
    // it.
    if (frame.sample_rate != rate_) {
      log().debug("frame sample rate {} differs from the session's {}, the mixer converts it", frame.sample_rate,
                  rate_);
    }
    const std::size_t queued = queue_->queued();
    if (queued >= BACKLOG_LIMIT) {
      log().debug("playback backlog {} ≥ {}, skipping {} stale frames to resync", queued, BACKLOG_LIMIT, queued - 1);
      // Everything but the newest queued frame goes: from a backlog of 10, 9 are skipped, and the
      // push below brings the queue to two.
      queue_->skip(queued - 1);
    }
    const auto samples = processing::audio::samples_to_f32(frame.samples);
    queue_->push(samples, frame.sample_rate, input::channel_count(frame.layout));
  }

  bool needs_frames() const override { return queue_->queued() < REFILL_BELOW; }
  std::optional<std::size_t> queued_frames() const override { return queue_->queued(); }
  std::size_t unplayed_frames() const override { return queue_->unread(); }
  std::optional<std::uint64_t> unplayed_us() const override {
    // Multiplying before dividing keeps the fraction: 960 frames at 48000 Hz give 20000 us. The
    // mixer replaces a device rate of 0 with 48000, so the divisor is not zero.
    return std::uint64_t{queue_->unread_samples()} * 1'000'000 / device_->mixer->sample_rate();
  }
  std::optional<std::uint64_t> read_block_us() const override {
    const std::size_t frames = device_->mixer->last_read_frames();
    // Zero frames would mean a block of no length, so it is reported as unknown.
    if (frames == 0) return std::nullopt;
    return std::uint64_t{frames} * 1'000'000 / device_->mixer->sample_rate();
  }
  bool take_back_newest() override { return queue_->take_back_newest(); }
  std::optional<std::uint64_t> cut_newest() override {
    // Gives the length of the sound removed, which is 0 when nothing was queued. If the newest
    // frame has begun to play, only its unplayed rest is cut.
    return std::uint64_t{queue_->cut_newest()} * 1'000'000 / device_->mixer->sample_rate();
  }

  void set_aec_reference(std::shared_ptr<AecReferenceBuffer> buffer) override {
    queue_->set_reference(std::move(buffer));
    log().info("AEC reference buffer configured");
  }

 private:
  // Must stay declared before `queue_`: members are initialised in declaration order, and `queue_`
  // is made from this device's mixer.
  std::shared_ptr<DeviceAudioOutput::Device> device_;
  std::unique_ptr<QueueHandle> queue_;
  std::uint32_t rate_;
};

bool lists(const std::vector<output::audio::AudioOutputDevice>& devices, std::string_view id) {
  return std::any_of(devices.begin(), devices.end(), [&](const output::audio::AudioOutputDevice& d) { return d.id == id; });
}

}  // namespace

// Only a failed enumeration fails the call. A device whose name or channel count cannot be read is
// logged and left out, so one bad entry does not hide the others.
base::Result<std::vector<output::audio::AudioOutputDevice>, MediaError> DeviceAudioOutput::list_output_devices(
    bool only_usable) {
  // A full listing's lines are logged only when they differ from the last
  // ones logged: the devices are listed many times over while nothing
  // changes. The usable devices are listed only to open one: rare, and its
  // lines are always logged.
  std::vector<ListingLine> lines;
  auto entries = host_->enumerate();
  if (!entries) {
    lines.push_back({base::log::Level::err, fmt::format("Failed to enumerate output devices: {}", entries.error().text)});
    log_listing(std::move(lines), only_usable);
    return base::Err{MediaError::platform_error("audio", fmt::format("Failed to enumerate devices: {}", entries.error().text))};
  }
  std::vector<output::audio::AudioOutputDevice> devices;
  for (const auto& e : *entries) {
    if (!e.name) {
      lines.push_back({base::log::Level::warn, fmt::format("Failed to get device name: {}", e.name.error().text)});
      continue;
    }
    if (!e.max_channels) {
      lines.push_back({base::log::Level::warn,
                       fmt::format("Failed to get configs for device {}: {}", *e.name, e.max_channels.error().text)});
      continue;
    }
    // A device without channels still shows in the full listing, so `open` can find an id there
    // that `device_for` then answers with "not found".
    if (only_usable && *e.max_channels == 0) continue;
    // People are shown the host's description of a device when it has one;
    // its name is only the address streams are opened with.
    devices.push_back({*e.name, e.description.empty() ? *e.name : e.description});
  }
  if (!only_usable) {
    std::string found = fmt::format("Found {} output devices", devices.size());
    // Two devices a and b give "Found 2 output devices: 'a', 'b'"; with none, the text ends after
    // the count.
    for (std::size_t i = 0; i < devices.size(); ++i) found += fmt::format("{} '{}'", i == 0 ? ":" : ",", devices[i].id);
    lines.push_back({base::log::Level::info, std::move(found)});
  }
  log_listing(std::move(lines), only_usable);
  return devices;
}

void DeviceAudioOutput::log_listing(std::vector<ListingLine> lines, bool always) {
  std::lock_guard lock(logged_mutex_);
  // The lines are compared as a whole, so one changed line logs them all again. A listing of
  // usable devices neither reads nor replaces `logged_`, and so does not cause the next full
  // listing to be repeated.
  if (!always && logged_ == lines) return;
  for (const ListingLine& line : lines) log().log(line.level, "{}", line.text);
  if (!always) logged_ = std::move(lines);
}

base::Result<std::vector<output::audio::AudioOutputDevice>, MediaError> DeviceAudioOutput::list() {
  auto devices = list_output_devices(false);
  if (!devices) {
    return base::Err{retold(devices.error(), fmt::format("enumerate outputs: {}", to_string(devices.error())))};
  }
  return std::move(*devices);
}

void DeviceAudioOutput::set_volume(float volume) {
  // Stored before the lock is taken, because `device_for` holds that lock while it opens a device.
  // A device being opened either reads the new value itself or is already in the map when the loop
  // below runs.
  volume_.store(volume);
  std::lock_guard lock(mutex_);
  for (auto& [name, weak] : devices_) {
    if (auto d = weak.lock()) d->mixer->set_volume(volume);
  }
}

std::optional<std::string> DeviceAudioOutput::playing_on(std::string_view device_id) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(std::string(device_id));
    if (found == devices_.end()) return std::nullopt;
    // The shared pointer keeps the device open while its stream is asked for the name after the
    // lock is released. A device that no session holds any more gives nullopt.
    device = found->second.lock();
  }
  if (!device || !device->stream) return std::nullopt;
  return device->stream->device_name();
}

base::Result<std::shared_ptr<DeviceAudioOutput::Device>, MediaError> DeviceAudioOutput::device_for(
    const std::optional<std::string>& name) {
  // Held through the whole opening, so two sessions asking for the same device at once end up
  // sharing one stream instead of opening two.
  std::lock_guard lock(mutex_);
  const std::string key = name.value_or("");
  // `operator[]` adds an empty entry for a new key; locking that, or an expired one, gives null
  // and the device is opened below.
  if (auto existing = devices_[key].lock()) return existing;
  if (name) {
    auto usable = list_output_devices(true);
    if (!usable) return base::Err{std::move(usable).error()};
    if (!lists(*usable, *name)) {
      return base::Err{MediaError::device_not_found(*name)};
    }
  }
  // The mixer exists before the stream so the first render call finds it.
  auto device = std::make_shared<Device>();
  // The mixer needs the stream's rate and channels, so it can only be built once the stream is
  // open, while the callback may run before that. The callback therefore looks through these slots
  // and plays silence until the mixer is there. They hold raw pointers and keep nothing alive.
  auto mixer_slot = std::make_shared<std::atomic<OutputMixer*>>(nullptr);
  auto stream_slot = std::make_shared<std::atomic<OutputStream*>>(nullptr);
  auto stream = host_->open_stream(name, [mixer_slot, stream_slot](std::span<float> out) {
    if (OutputMixer* m = mixer_slot->load()) {
      const OutputStream* s = stream_slot->load();
      m->render(out, s != nullptr ? s->latency_ms() : std::nullopt);
    } else {
      std::fill(out.begin(), out.end(), 0.0f);
    }
  });
  if (!stream) {
    if (name) {
      log().error("Failed to open audio device {}: {}", *name, stream.error().text);
      return base::Err{MediaError::platform_error("audio", fmt::format("Failed to open device {}: {}", *name, stream.error().text))};
    }
    log().error("Failed to open audio output: {}", stream.error().text);
    return base::Err{MediaError::platform_error("audio", fmt::format("Failed to open audio output: {}", stream.error().text))};
  }
  device->mixer = std::make_shared<OutputMixer>((*stream)->sample_rate(), (*stream)->channels());
  device->mixer->set_volume(volume_.load());
  // The stream goes in before the mixer: a callback that sees the mixer then also sees the stream
  // and can pass on its latency.
  stream_slot->store(stream->get());
  mixer_slot->store(device->mixer.get());
  // Moving the pointer does not move the stream itself, so the address in `stream_slot` stays
  // good.
  device->stream = std::move(*stream);
  devices_[key] = device;
  return device;
}

base::Result<std::unique_ptr<output::audio::AudioOutputSession>, MediaError> DeviceAudioOutput::open(
    std::string_view device_id, std::uint32_t sample_rate) {
  // An empty id leaves `name` unset, which means the default device and skips the listing check.
  std::optional<std::string> name;
  if (!device_id.empty()) {
    auto listed = list_output_devices(false);
    if (!listed) return base::Err{retold(listed.error(), fmt::format("enumerate outputs: {}", to_string(listed.error())))};
    if (!lists(*listed, device_id)) {
      return base::Err{MediaError{MediaErrorKind::DeviceNotFound, fmt::format("output '{}' not found", device_id)}};
    }
    name = std::string(device_id);
  }
  auto device = device_for(name);
  if (!device) {
    // The kind of error is kept and only its text gains the step that failed, as in "open default
    // output: ...".
    return base::Err{
        retold(device.error(), fmt::format("{}: {}", name ? "open output" : "open default output", to_string(device.error())))};
  }
  if (name) {
    log().info("Audio playback initialized on device '{}': {}Hz, {}", *name, sample_rate, "Mono");
  } else {
    log().info("Audio playback initialized: {}Hz, {}", sample_rate, "Mono");
  }
  // `sample_rate` does not set the device's rate. The session only compares frames with it for the
  // log.
  return std::unique_ptr<output::audio::AudioOutputSession>(std::make_unique<Session>(std::move(*device), sample_rate));
}

output::audio::AudioOutputService make_audio_output_service() {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) {
    log().warn("audio output unavailable, no PulseAudio server: {}", host.error().text);
    // Without a server the caller gets an empty service and a warning in the log, not an error.
    return {};
  }
  return output::audio::AudioOutputService{std::make_shared<DeviceAudioOutput>(std::move(*host))};
}

}  // namespace vorla_framework::media::runtime::playback
