/*
 * Plays the part of audio input devices with scripted ones whose samples are computed. The host
 * keeps devices, default names and scripted failures in one mutex-guarded state. Opening a device
 * copies its signal into a record shared with the returned stream; the first successful play
 * starts a thread that paces itself by the steady clock and feeds the data callback. Host and
 * stream steer that thread through atomic flags in the record, so removing a device ends its
 * streams with an error.
 */
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "base/thread.hpp"

namespace vorla_framework::media::runtime::capture::host {

struct SyntheticInputHost::State {
  mutable std::mutex mutex;
  std::vector<SyntheticDevice> devices;
  std::optional<std::string> default_name;
  // Set by set_default even when it clears the name, so that a device added later does not become
  // the default by itself.
  bool default_set = false;
  std::optional<std::string> monitor;
  std::string listing_error, open_error, play_error;
  std::chrono::milliseconds open_delay{0};
  // Atomic, so device_changes can read it without the mutex.
  std::atomic<std::uint64_t> changes{0};
  // Weak, so the host does not keep the record of a destroyed stream alive; expired entries are
  // swept when another stream is opened.
  std::vector<std::weak_ptr<SyntheticInputHost::Stream>> streams;
};

// The shared part of one stream: the generator thread reads it, the host
// flags it when its device goes away.
struct SyntheticInputHost::Stream {
  std::string device;
  InputStreamConfig config;
  SyntheticSignal signal;
  InputDataCallback on_data;
  InputErrorCallback on_error;
  // These flags are all that changes once the record is shared. The fields above are filled in by
  // open_input beforehand, so the thread reads them without a lock.
  std::atomic<bool> playing{false};
  std::atomic<bool> removed{false};
  std::atomic<bool> closed{false};
};

namespace {

// A click lasts 5 ms, which is 240 frames at 48 kHz.
constexpr std::int64_t CLICK_NS = 5'000'000;

// A failure scripted by `fail_listing`, `fail_open` or `fail_play`.
MediaError scripted(std::string text) { return MediaError::platform_error("synthetic", std::move(text)); }
MediaError went_away() { return MediaError{MediaErrorKind::DeviceNotFound, "the input device went away"}; }
MediaError no_device(const std::string& name) {
  return MediaError{MediaErrorKind::DeviceNotFound, "no input device named " + name};
}

// Generates one block; `position` counts frames since the stream began and
// `start_ns` is the steady-clock time of the block's first frame.
void generate(const SyntheticSignal& signal, std::uint32_t rate, std::uint16_t channels, std::uint64_t position,
              std::int64_t start_ns, std::uint32_t& noise, std::span<float> out) {
  const std::size_t frames = out.size() / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    // Time comes from the running position and not from the block, so the waveform continues
    // smoothly from one block to the next.
    const double t = double(position + i) / double(rate);
    float v = 0.0f;
    switch (signal.kind) {
      case SyntheticSignal::Kind::Tone:
        v = signal.amplitude * float(std::sin(2.0 * std::numbers::pi * signal.frequency_hz * t));
        // Clicks follow the steady clock, not the stream position: they replace the tone during
        // the first 5 ms of each clock second, whenever the stream was started.
        if (signal.clicks && (start_ns + std::int64_t(i) * 1'000'000'000 / rate) % 1'000'000'000 < CLICK_NS) {
          // Unsigned arithmetic wraps on overflow, which the generator relies on. Read as signed
          // and divided by 2^31, the state gives a value between -1 and 1.
          noise = noise * 1664525u + 1013904223u;
          v = 0.95f * float(int32_t(noise)) / 2147483648.0f;
        }
        break;
      case SyntheticSignal::Kind::Speech: {
        // White noise shaped by a 4 Hz syllable envelope with pauses.
        noise = noise * 1664525u + 1013904223u;
        const float white = float(int32_t(noise)) / 2147483648.0f;
        // The negative half of the sine is cut to zero, so each 250 ms period holds 125 ms of
        // sound and 125 ms of pause.
        const double env = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
        v = signal.amplitude * float(env) * white;
        break;
      }
      case SyntheticSignal::Kind::Silence:
        break;
      case SyntheticSignal::Kind::Bursts: {
        // Position in a two-second cycle of the steady clock: full level from 0 to 0.5 s, a tenth
        // of it from 1.0 to 1.5 s, silence otherwise. A frame at 1.2 s gets level 0.1, one at 1.7
        // s gets 0.
        const std::int64_t at = (start_ns + std::int64_t(i) * 1'000'000'000 / rate) % 2'000'000'000;
        const float level = at < 500'000'000 ? 1.0f : (at >= 1'000'000'000 && at < 1'500'000'000 ? 0.1f : 0.0f);
        v = level * signal.amplitude * float(std::sin(2.0 * std::numbers::pi * signal.frequency_hz * t));
        break;
      }
    }
    // Added on top of whichever kind was chosen, silence included.
    if (signal.noise > 0.0f) {
      noise = noise * 1664525u + 1013904223u;
      v += signal.noise * float(int32_t(noise)) / 2147483648.0f;
    }
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
}

class SyntheticStream final : public InputStream {
 public:
  explicit SyntheticStream(std::shared_ptr<SyntheticInputHost::Stream> s, std::string play_error)
      : s_(std::move(s)), play_error_(std::move(play_error)) {}
  ~SyntheticStream() override {
    // The flag has to be set before the join, because the thread leaves its loop only when the
    // stream is closed or its device removed. The join can take about a block, as the thread first
    // finishes its sleep.
    s_->closed.store(true);
    thread_.join();
  }

  base::Result<void, MediaError> play() override {
    if (!play_error_.empty()) return base::Err{scripted(play_error_)};
    if (s_->removed.load()) return base::Err{went_away()};
    s_->playing.store(true);
    // The thread is started once and keeps running through pauses; a later play only sets the flag
    // again.
    if (!thread_.joinable()) {
      auto t = base::NamedThread::spawn("synthetic-mic", [s = s_] { run(*s); });
      if (!t) return base::Err{MediaError::platform_error("synthetic", std::move(t).error())};
      thread_ = std::move(*t);
    }
    return base::ok;
  }
  void pause() override { s_->playing.store(false); }

 private:
  static void run(SyntheticInputHost::Stream& s) {
    const std::uint32_t frames = s.config.buffer_frames.value_or(480);
    // 480 frames at 48 kHz give 10,000,000 ns, or 10 ms. The product is formed in 64 bits, since
    // it would overflow 32.
    const auto block = std::chrono::nanoseconds(std::int64_t(frames) * 1'000'000'000 / s.config.sample_rate);
    std::vector<float> buf(std::size_t(frames) * s.config.channels);
    std::uint64_t position = 0;
    std::uint32_t noise = 12345;
    auto next = std::chrono::steady_clock::now();
    while (!s.closed.load()) {
      // The deadline moves on by a fixed step from the previous one, so small delays do not add
      // up. After a slow callback the overdue blocks follow without sleeping until the schedule is
      // met again.
      next += block;
      std::this_thread::sleep_until(next);
      // Tested before the playing flag, so a paused stream also learns that its device is gone.
      // The thread ends here, so the error is reported once.
      if (s.removed.load()) {
        s.on_error(went_away());
        return;
      }
      // A pause holds the position but not the clock: a tone resumes at the phase where it
      // stopped, while clicks and bursts keep to clock time.
      if (!s.playing.load()) continue;
      // The block's frames were "heard" during the block that just ended.
      const std::int64_t start_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>((next - block).time_since_epoch()).count();
      generate(s.signal, s.config.sample_rate, s.config.channels, position, start_ns, noise, buf);
      position += frames;
      s.on_data(buf);
    }
  }

  std::shared_ptr<SyntheticInputHost::Stream> s_;
  std::string play_error_;
  base::NamedThread thread_;
};

}  // namespace

SyntheticInputHost::SyntheticInputHost() : state_(std::make_shared<State>()) {}
SyntheticInputHost::~SyntheticInputHost() = default;

void SyntheticInputHost::add_device(SyntheticDevice device) {
  std::lock_guard lock(state_->mutex);
  if (!state_->default_set && !state_->default_name) state_->default_name = device.name;
  state_->devices.push_back(std::move(device));
  state_->changes.fetch_add(1);
}

// Only flags the streams. The error callback runs later on each stream's own thread, when it next
// wakes, and so not under this mutex.
void SyntheticInputHost::remove_device(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->devices, [&](const SyntheticDevice& d) { return d.name == name; });
  for (auto& w : state_->streams) {
    if (auto s = w.lock(); s && s->device == name) s->removed.store(true);
  }
  state_->changes.fetch_add(1);
}

// The name is not checked against the devices; opening a default that matches none fails with
// DeviceNotFound.
void SyntheticInputHost::set_default(std::optional<std::string> name) {
  std::lock_guard lock(state_->mutex);
  state_->default_name = std::move(name);
  state_->default_set = true;
}

void SyntheticInputHost::set_default_monitor(std::optional<std::string> name) {
  std::lock_guard lock(state_->mutex);
  state_->monitor = std::move(name);
}

void SyntheticInputHost::fail_listing(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->listing_error = std::move(error);
}
void SyntheticInputHost::fail_open(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->open_error = std::move(error);
}
// Each stream copies this text when it is opened, so a change affects streams opened afterwards
// and not those that already exist.
void SyntheticInputHost::fail_play(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->play_error = std::move(error);
}
void SyntheticInputHost::delay_open(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->open_delay = delay;
}

// A destroyed stream stops counting as soon as its closed flag is set, even if its record has not
// been freed yet.
std::size_t SyntheticInputHost::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return std::size_t(std::count_if(state_->streams.begin(), state_->streams.end(), [](const auto& w) {
    auto s = w.lock();
    return s && !s->closed.load();
  }));
}

std::size_t SyntheticInputHost::playing_streams() const {
  std::lock_guard lock(state_->mutex);
  return std::size_t(std::count_if(state_->streams.begin(), state_->streams.end(), [](const auto& w) {
    auto s = w.lock();
    return s && !s->closed.load() && s->playing.load();
  }));
}

base::Result<std::optional<std::string>, MediaError> SyntheticInputHost::default_input_name() {
  std::lock_guard lock(state_->mutex);
  if (!state_->listing_error.empty()) return base::Err{scripted(state_->listing_error)};
  return state_->default_name;
}

base::Result<std::vector<InputDeviceEntry>, MediaError> SyntheticInputHost::list_inputs() {
  std::lock_guard lock(state_->mutex);
  if (!state_->listing_error.empty()) return base::Err{scripted(state_->listing_error)};
  std::vector<InputDeviceEntry> out;
  for (const auto& d : state_->devices) {
    // The upper end is raised to 8000 for a slower device, so that the range is never inverted.
    out.push_back({d.name, std::vector<InputRange>{{8000, std::max<std::uint32_t>(d.sample_rate, 8000), d.channels}},
                   d.description});
  }
  return out;
}

// Unlike the two queries above, this one ignores a scripted listing failure.
base::Result<InputStreamConfig, MediaError> SyntheticInputHost::default_input_config(const std::string& device) {
  std::lock_guard lock(state_->mutex);
  const std::string name = device.empty() ? state_->default_name.value_or("") : device;
  for (const auto& d : state_->devices) {
    if (d.name == name) return InputStreamConfig{d.sample_rate, d.channels, std::nullopt};
  }
  return base::Err{no_device(device)};
}

base::Result<std::unique_ptr<InputStream>, MediaError> SyntheticInputHost::open_input(const std::string& device,
                                                                                      const InputStreamConfig& config,
                                                                                      InputDataCallback on_data,
                                                                                      InputErrorCallback on_error) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(state_->mutex);
    delay = state_->open_delay;
  }
  // Slept without the mutex, so other calls can go on. Failures and devices are looked up
  // afterwards, which means that a device removed during the delay is no longer found.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(state_->mutex);
  if (!state_->open_error.empty()) return base::Err{scripted(state_->open_error)};
  const std::string name = device.empty() ? state_->default_name.value_or("") : device;
  const auto it = std::find_if(state_->devices.begin(), state_->devices.end(),
                               [&](const SyntheticDevice& d) { return d.name == name; });
  if (it == state_->devices.end()) return base::Err{no_device(name)};
  // A zero rate or channel count would lead to a division by zero in run or generate. The refused
  // rates let a device reject a rate that its listing offers.
  if (config.sample_rate == 0 || config.channels == 0 ||
      std::find(it->refused_rates.begin(), it->refused_rates.end(), config.sample_rate) != it->refused_rates.end()) {
    return base::Err{MediaError::invalid_config("unsupported stream configuration")};
  }
  auto s = std::make_shared<Stream>();
  s->device = name;
  s->config = config;
  s->signal = it->signal;
  s->on_data = std::move(on_data);
  s->on_error = std::move(on_error);
  std::erase_if(state_->streams, [](const auto& w) { return w.expired(); });
  // Stores a weak reference, and has to come before the next line moves the pointer away.
  state_->streams.push_back(s);
  return std::unique_ptr<InputStream>(std::make_unique<SyntheticStream>(std::move(s), state_->play_error));
}

base::Result<std::optional<std::string>, MediaError> SyntheticInputHost::default_output_monitor() {
  std::lock_guard lock(state_->mutex);
  return state_->monitor;
}

std::uint64_t SyntheticInputHost::device_changes() const { return state_->changes.load(); }

}  // namespace vorla_framework::media::runtime::capture::host
