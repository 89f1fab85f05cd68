#pragma once
// A synthetic host-audio input layer for tests and for machines without a
// sound server: devices whose streams generate a tone, speech-like noise or
// silence in real time (a tone may carry a click every second) (one block of `buffer_frames`, 480 by default, every
// block duration, on a generator thread per playing stream), and scripted
// trouble: devices added and removed while streams run, listings that fail,
// streams that refuse to open or to start, and opens that hang.
//
// Thread: every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorla_framework/media/runtime/capture/host/input.hpp"

namespace vorla_framework::media::runtime::capture::host {

struct SyntheticSignal {
  // Bursts: in every 2 s of the steady clock, 0.5 s of the tone at
  // `amplitude`, 0.5 s of pause, 0.5 s of the tone at a tenth of it and
  // 0.5 s of pause (loud and quiet speech with pauses between).
  enum class Kind : std::uint8_t { Tone, Speech, Silence, Bursts };
  Kind kind = Kind::Tone;
  double frequency_hz = 440.0;  // Tone and Bursts
  float amplitude = 0.5f;       // Tone, Speech and Bursts peak level
  // Tone: a 5 ms burst of loud white noise (peak 0.95) replaces the tone at
  // every whole second of the steady clock, so that another process on the
  // machine can tell when each burst was captured.
  bool clicks = false;
  // Peak of white noise added to every kind (a room's background).
  float noise = 0.0f;
};

struct SyntheticDevice {
  std::string name;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  SyntheticSignal signal;
  // Rates the device refuses (a stream asked for one fails to open).
  std::vector<std::uint32_t> refused_rates;
  // The text shown for the device; empty: none.
  std::string description;
};

class SyntheticInputHost final : public InputDeviceHost {
 public:
  struct Stream;

  SyntheticInputHost();
  ~SyntheticInputHost() override;

  // Adds a device (the first added becomes the default unless one is set).
  void add_device(SyntheticDevice device);
  // Removes a device; its playing streams report "the input device went away".
  void remove_device(const std::string& name);
  void set_default(std::optional<std::string> name);
  void set_default_monitor(std::optional<std::string> name);
  // Scripted failures (PlatformError with this text); an empty text clears one.
  void fail_listing(std::string error);
  void fail_open(std::string error);
  void fail_play(std::string error);
  // `open_input` waits this long before answering.
  void delay_open(std::chrono::milliseconds delay);
  // Streams currently open.
  std::size_t open_streams() const;
  // Open streams currently playing (not paused).
  std::size_t playing_streams() const;

  base::Result<std::optional<std::string>, MediaError> default_input_name() override;
  base::Result<std::vector<InputDeviceEntry>, MediaError> list_inputs() override;
  base::Result<InputStreamConfig, MediaError> default_input_config(const std::string& device) override;
  base::Result<std::unique_ptr<InputStream>, MediaError> open_input(const std::string& device,
                                                                    const InputStreamConfig& config,
                                                                    InputDataCallback on_data,
                                                                    InputErrorCallback on_error) override;
  base::Result<std::optional<std::string>, MediaError> default_output_monitor() override;
  std::uint64_t device_changes() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorla_framework::media::runtime::capture::host
