#pragma once
// The host-audio input layer on PulseAudio: sources (monitors of sinks
// included) are the input devices, the default source is the default input,
// and a stream is a float32 record stream on one source that never moves to
// another. The default sink's monitor carries the system audio.
//
// One connection per host, made by `connect`; streams keep it alive. The
// connection follows the server's source and sink events from the start;
// `device_changes` counts them (additions, removals and changes).

#include <memory>

#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/pulse/connection.hpp"

namespace vorla_framework::media::runtime::capture::host {

class PulseInputDeviceHost final : public InputDeviceHost {
 public:
  // Connects and starts counting source changes; the error's text is PulseAudio's.
  static base::Result<std::shared_ptr<PulseInputDeviceHost>, MediaError> connect();
  explicit PulseInputDeviceHost(std::shared_ptr<pulse::PulseConnection> connection);

  base::Result<std::optional<std::string>, MediaError> default_input_name() override;
  base::Result<std::vector<InputDeviceEntry>, MediaError> list_inputs() override;
  base::Result<InputStreamConfig, MediaError> default_input_config(const std::string& device) override;
  base::Result<std::unique_ptr<InputStream>, MediaError> open_input(const std::string& device,
                                                                    const InputStreamConfig& config,
                                                                    InputDataCallback on_data,
                                                                    InputErrorCallback on_error) override;
  base::Result<std::optional<std::string>, MediaError> default_output_monitor() override;
  std::uint64_t device_changes() const override;
  // A listener on the connection's source and sink subscription.
  std::unique_ptr<input::DeviceWatch> watch_devices(input::DeviceChangeCallback on_change) override;

 private:
  std::shared_ptr<pulse::PulseConnection> connection_;
};

}  // namespace vorla_framework::media::runtime::capture::host
