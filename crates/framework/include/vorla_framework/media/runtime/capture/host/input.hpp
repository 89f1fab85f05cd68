#pragma once
// The host-audio input layer that microphone capture and the system-audio
// loopback stand on: list the input devices of the host, read a device's
// default configuration, and open a float32 input stream on one device that
// hands interleaved samples to a data callback on the host's own thread.
//
// Implementations: PulseAudio (`PulseInputDeviceHost`, which also serves
// PipeWire desktops) and a synthetic host for tests (`SyntheticInputHost`).
//
// Thread: every method may be called from any thread. The data and error
// callbacks of a stream run on the host's thread; none runs after the
// stream's destructor returns.
//
// Errors are `MediaError`s whose `text` is the host's own message, whatever
// the kind: DeviceNotFound for a device that is not there or went away,
// InvalidConfig for a stream configuration the host refuses, and the kind of
// the host's failure otherwise (PulseAudio's codes, see `pulse::error_kind`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/device_watch.hpp"

namespace vorla_framework::media::runtime::capture::host {

// One range of configurations a device accepts (rates inclusive).
struct InputRange {
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint16_t channels = 0;
};

// One input device as listed. `ranges` may fail to be read on its own.
// `name` is what a stream is opened with; `description` is the host's text
// for people ("Monitor of Null Output"), empty when the host has none.
struct InputDeviceEntry {
  std::string name;
  base::Result<std::vector<InputRange>, MediaError> ranges = std::vector<InputRange>{};
  std::string description;
};

struct InputStreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  // Frames per callback; absent: the host's default.
  std::optional<std::uint32_t> buffer_frames;
};

// Interleaved float samples, whole frames of the stream's channel count.
using InputDataCallback = std::function<void(std::span<const float> samples)>;
// The stream failed (for example its device was removed); no data follows.
using InputErrorCallback = std::function<void(const MediaError& error)>;

// An open input stream. It delivers only between `play` and `pause`.
// Destroying it closes the stream.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual base::Result<void, MediaError> play() = 0;
  virtual void pause() = 0;
};

class InputDeviceHost {
 public:
  virtual ~InputDeviceHost() = default;
  // The name of the host's default input device, or nothing when it has none.
  virtual base::Result<std::optional<std::string>, MediaError> default_input_name() = 0;
  virtual base::Result<std::vector<InputDeviceEntry>, MediaError> list_inputs() = 0;
  // An empty `device` in the next two stands for the host's default input:
  // the host then picks the device itself, with its own routing rules.
  virtual base::Result<InputStreamConfig, MediaError> default_input_config(const std::string& device) = 0;
  // Opens a paused stream on `device` in `config`. The stream never moves to
  // another device: when its device goes away, `on_error` is called.
  virtual base::Result<std::unique_ptr<InputStream>, MediaError> open_input(const std::string& device,
                                                                            const InputStreamConfig& config,
                                                                            InputDataCallback on_data,
                                                                            InputErrorCallback on_error) = 0;
  // The device that carries what the default output device plays (system
  // audio loopback), or nothing when the host has none.
  virtual base::Result<std::optional<std::string>, MediaError> default_output_monitor() = 0;
  // Counts changes of the set of input devices (additions and removals;
  // PulseAudio also counts a device's own changes).
  virtual std::uint64_t device_changes() const = 0;
  // Starts watching the devices: `on_change` follows each change of the
  // count, on the host's thread. Nothing when the host cannot tell.
  virtual std::unique_ptr<input::DeviceWatch> watch_devices(input::DeviceChangeCallback on_change) {
    (void)on_change;
    return nullptr;
  }
};

}  // namespace vorla_framework::media::runtime::capture::host
