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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::media::runtime::capture::host {

// One range of configurations a device accepts (rates inclusive).
struct InputRange {
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint16_t channels = 0;
};

// One input device as listed. `ranges` may fail to be read on its own.
struct InputDeviceEntry {
  std::string name;
  base::Result<std::vector<InputRange>, std::string> ranges = std::vector<InputRange>{};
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
using InputErrorCallback = std::function<void(const std::string& error)>;

// An open input stream. It delivers only between `play` and `pause`.
// Destroying it closes the stream.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual base::Result<void, std::string> play() = 0;
  virtual void pause() = 0;
};

class InputDeviceHost {
 public:
  virtual ~InputDeviceHost() = default;
  // The name of the host's default input device, or nothing when it has none.
  virtual base::Result<std::optional<std::string>, std::string> default_input_name() = 0;
  virtual base::Result<std::vector<InputDeviceEntry>, std::string> list_inputs() = 0;
  // An empty `device` in the next two stands for the host's default input:
  // the host then picks the device itself, with its own routing rules.
  virtual base::Result<InputStreamConfig, std::string> default_input_config(const std::string& device) = 0;
  // Opens a paused stream on `device` in `config`. The stream never moves to
  // another device: when its device goes away, `on_error` is called.
  virtual base::Result<std::unique_ptr<InputStream>, std::string> open_input(const std::string& device,
                                                                            const InputStreamConfig& config,
                                                                            InputDataCallback on_data,
                                                                            InputErrorCallback on_error) = 0;
  // The device that carries what the default output device plays (system
  // audio loopback), or nothing when the host has none.
  virtual base::Result<std::optional<std::string>, std::string> default_output_monitor() = 0;
  // Counts additions and removals of input devices.
  virtual std::uint64_t device_changes() const = 0;
};

}  // namespace vorla_framework::media::runtime::capture::host
