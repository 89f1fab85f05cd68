#pragma once
// Microphone capture through the host-audio device layer (PulseAudio here):
// list the input devices, build a `DeviceLayerMicrophone` for one of them,
// and run its input stream on a dedicated capture thread. The stream's data
// callback applies gain and mute, folds multi-channel input to mono when the
// layout asks for it, and hands each block as an `AudioFrame` to an
// `AudioFrameSink`.
//
// Start waits up to 5 s for the capture thread to report that the stream
// plays. A stream that fails while running (its device removed) is reported
// to the sink's `on_error`; the frames stop.
//
// Threads: the owner calls the microphone; the capture thread sets the
// stream up and tears it down; the host's thread runs the data callback.
// Gain, mute and the frame counter are atomics shared with the callback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/thread.hpp"
#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::capture::microphone::device_layer {

struct MicrophoneDevice {
  std::string id;     // the device's name as the host reports it
  std::string label;  // the host's description of it, or the name when it has none
  std::vector<std::uint32_t> sample_rates;  // of 8000..96000 the standard rates a range covers
  std::vector<std::uint16_t> channel_counts;  // 1..max_channels
  std::uint16_t max_channels = 0;
  bool is_default = false;
  friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};

// The audio processing settings that travel with a microphone. Nothing in
// capture reads them; the device-layer microphone keeps these defaults.
struct MicrophoneProcessing {
  struct Format { std::uint32_t first = 0, second = 0; } format;
  struct NoiseSuppression { bool enabled = false; float level = 0.8f; } noise_suppression;
  struct Gate { bool enabled = false; float threshold_db = -60.0f; } gate;
  struct EchoCancellation { bool enabled = false; } echo_cancellation;
  struct Loudness { float target_lufs = -23.0f; float max_gain_db = 30.0f; bool enabled = false; bool limiter = true; } loudness;
  struct VoiceDetection {
    float threshold = 0.6f;
    std::uint32_t min_speech_ms = 250, hangover_ms = 400, pre_roll_ms = 100;
    bool enabled = false, gate_output = true;
  } voice_detection;
};

// What the audio input source service passes in (see `service_processing_config`).
struct MicrophoneConfig {
  std::uint64_t buffer_frames = 480;
  std::uint32_t target_rate = 48000;
  MicrophoneProcessing processing;
  input::ChannelLayout layout = input::ChannelLayout::Mono;
  std::optional<bool> option;
  bool flag = false;
};

MicrophoneConfig service_processing_config(std::uint32_t target_rate);

// Receives the frames of a microphone backend, on the backend's threads.
class AudioFrameSink {
 public:
  virtual ~AudioFrameSink() = default;
  virtual void on_frame(input::AudioFrame frame) = 0;
  virtual void on_error(MediaError error) = 0;
  virtual void on_start() = 0;
  virtual void on_stop() = 0;
  virtual void on_level(float) {}
  virtual void on_voice(bool) {}
  virtual void on_gain(float) {}
  virtual void on_dropped(std::uint64_t) {}
};

// A microphone that a session drives.
class MicrophoneBackend {
 public:
  virtual ~MicrophoneBackend() = default;
  virtual void set_started_callback(std::function<void()> callback) = 0;                    // 1
  virtual base::Result<void, MediaError> start(std::shared_ptr<AudioFrameSink> sink) = 0;    // 2
  virtual base::Result<void, MediaError> stop() = 0;                                         // 3
  virtual bool is_capturing() const = 0;                                                     // 4
  virtual const MicrophoneConfig& processing_config() const = 0;                             // 5
  virtual const MicrophoneDevice& device() const = 0;                                        // 6
  virtual base::Result<void, MediaError> set_gain(float gain) = 0;                           // 7
  virtual float gain() const = 0;                                                            // 8
  virtual base::Result<void, MediaError> set_muted(bool muted) = 0;                          // 9
  virtual bool is_muted() const = 0;                                                         // 10
  // 11-25: the processing settings. The device-layer microphone accepts every
  // setter without effect and answers the defaults.
  virtual base::Result<void, MediaError> set_format(MicrophoneProcessing::Format) = 0;                      // 11
  virtual MicrophoneProcessing::Format format() const = 0;                                                   // 12
  virtual base::Result<void, MediaError> set_loudness(MicrophoneProcessing::Loudness) = 0;                  // 13
  virtual MicrophoneProcessing::Loudness loudness() const = 0;                                               // 14
  virtual base::Result<void, MediaError> set_levels(std::uint32_t, std::uint32_t) = 0;                      // 15
  virtual std::pair<std::uint32_t, std::uint32_t> levels() const = 0;                                       // 16
  virtual base::Result<void, MediaError> set_voice_detection(MicrophoneProcessing::VoiceDetection) = 0;     // 17
  virtual MicrophoneProcessing::VoiceDetection voice_detection() const = 0;                                 // 18
  virtual base::Result<void, MediaError> set_noise_suppression(MicrophoneProcessing::NoiseSuppression) = 0; // 19
  virtual MicrophoneProcessing::NoiseSuppression noise_suppression() const = 0;                             // 20
  virtual base::Result<void, MediaError> set_gate(MicrophoneProcessing::Gate) = 0;                          // 21
  virtual MicrophoneProcessing::Gate gate() const = 0;                                                       // 22
  virtual MicrophoneProcessing::EchoCancellation echo_cancellation() const = 0;                             // 23
  virtual base::Result<void, MediaError> set_processing(const MicrophoneProcessing&) = 0;                   // 24
  virtual MicrophoneProcessing processing() const = 0;                                                       // 25
};

// The input devices, default first (stable otherwise). `CaptureError`
// "Failed to enumerate input devices: {}" when the host cannot list them.
base::Result<std::vector<MicrophoneDevice>, MediaError> list_microphones(host::InputDeviceHost& host);
// The default device, else the first; `DeviceNotFound` "default" when none.
base::Result<MicrophoneDevice, MediaError> default_microphone(host::InputDeviceHost& host);

struct MicrophoneShared {
  std::mutex sink_mutex;
  std::shared_ptr<AudioFrameSink> sink;  // guarded by sink_mutex
  std::atomic<std::uint64_t> frames{0};
  std::atomic<float> gain{1.0f};
  std::atomic<bool> muted{false};
  std::atomic<bool> stopped{false};
};

// The data callback's work on one block of `channels`-interleaved samples.
// Exposed for tests.
void on_device_samples(MicrophoneShared& shared, std::span<const float> samples, std::uint16_t channels,
                       std::uint32_t rate, input::ChannelLayout layout);

class DeviceLayerMicrophone final : public MicrophoneBackend {
 public:
  DeviceLayerMicrophone(std::shared_ptr<host::InputDeviceHost> host, MicrophoneDevice device, MicrophoneConfig config);
  ~DeviceLayerMicrophone() override;

  // How long `start` waits for the capture thread (5 s; tests shorten it).
  void set_start_timeout(std::chrono::milliseconds timeout) { start_timeout_ = timeout; }

  void set_started_callback(std::function<void()> callback) override { started_ = std::move(callback); }
  base::Result<void, MediaError> start(std::shared_ptr<AudioFrameSink> sink) override;
  base::Result<void, MediaError> stop() override;
  bool is_capturing() const override { return capturing_; }
  const MicrophoneConfig& processing_config() const override { return config_; }
  const MicrophoneDevice& device() const override { return device_; }
  base::Result<void, MediaError> set_gain(float gain) override;
  float gain() const override { return gain_; }
  base::Result<void, MediaError> set_muted(bool muted) override;
  bool is_muted() const override { return muted_; }
  base::Result<void, MediaError> set_format(MicrophoneProcessing::Format) override { return base::ok; }
  MicrophoneProcessing::Format format() const override { return {}; }
  base::Result<void, MediaError> set_loudness(MicrophoneProcessing::Loudness) override { return base::ok; }
  MicrophoneProcessing::Loudness loudness() const override { return {}; }
  base::Result<void, MediaError> set_levels(std::uint32_t, std::uint32_t) override { return base::ok; }
  std::pair<std::uint32_t, std::uint32_t> levels() const override { return {0, 0}; }
  base::Result<void, MediaError> set_voice_detection(MicrophoneProcessing::VoiceDetection) override { return base::ok; }
  MicrophoneProcessing::VoiceDetection voice_detection() const override { return {}; }
  base::Result<void, MediaError> set_noise_suppression(MicrophoneProcessing::NoiseSuppression) override { return base::ok; }
  MicrophoneProcessing::NoiseSuppression noise_suppression() const override { return {}; }
  base::Result<void, MediaError> set_gate(MicrophoneProcessing::Gate) override { return base::ok; }
  MicrophoneProcessing::Gate gate() const override { return {}; }
  MicrophoneProcessing::EchoCancellation echo_cancellation() const override { return {}; }
  base::Result<void, MediaError> set_processing(const MicrophoneProcessing&) override { return base::ok; }
  MicrophoneProcessing processing() const override { return {}; }

  struct Control;

 private:
  std::shared_ptr<host::InputDeviceHost> host_;
  MicrophoneDevice device_;
  MicrophoneConfig config_;
  std::shared_ptr<MicrophoneShared> shared_ = std::make_shared<MicrophoneShared>();
  std::shared_ptr<Control> control_;
  base::NamedThread thread_;
  std::function<void()> started_;
  std::chrono::milliseconds start_timeout_{5000};
  float gain_ = 1.0f;
  bool capturing_ = false;
  bool muted_ = false;
};

std::unique_ptr<MicrophoneBackend> new_device_layer_microphone(std::shared_ptr<host::InputDeviceHost> host,
                                                               MicrophoneDevice device, MicrophoneConfig config);

}  // namespace vorla_framework::media::runtime::capture::microphone::device_layer
