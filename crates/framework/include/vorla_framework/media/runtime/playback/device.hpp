#pragma once
// The audio device layer that playback needs: enumerate the output devices
// of the default host and open an output stream on one of them (or on the
// system default) that pulls interleaved float samples from a render
// callback on the device's own thread.
//
// The host-audio layer provides the real implementation; until it is
// installed, `UnavailableOutputDeviceHost` answers every call with
// "not available" (NotSupported).
//
// Errors are `MediaError`s whose `text` is the host's own message, whatever
// the kind (PulseAudio's codes, see `pulse::error_kind`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"

namespace vorla_framework::media::runtime::playback {

// One device as enumerated: its name and the most channels any of its
// supported output configurations offers; either may fail to be read.
// `description` is the host's text for people ("Null Output"), empty when it
// has none.
struct OutputDeviceEntry {
  base::Result<std::string, MediaError> name = std::string();
  base::Result<std::uint32_t, MediaError> max_channels = std::uint32_t{0};
  std::string description;
};

// An open output stream; it plays while it lives. Destroying it stops the
// stream; no render call runs after the destructor returns.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  // How long (ms) audio rendered now waits before the device plays it, as
  // the host last reported it; nothing when the host does not say. Safe to
  // call from the render callback.
  virtual std::optional<std::uint32_t> latency_ms() const { return std::nullopt; }
  // The device the host plays the stream on now: the host may route a
  // stream opened on one device (or on none) to another and move it later.
  // Nothing when the host does not say. Safe to call from any thread.
  virtual std::optional<std::string> device_name() const { return std::nullopt; }
};

// Fills the whole span (interleaved, the stream's rate and channel count).
// Called on the device's thread.
using RenderCallback = std::function<void(std::span<float> interleaved)>;

class OutputDeviceHost {
 public:
  virtual ~OutputDeviceHost() = default;
  virtual base::Result<std::vector<OutputDeviceEntry>, MediaError> enumerate() = 0;
  // Opens a stream in the device's default configuration; `device_name`
  // absent selects the system default output.
  virtual base::Result<std::unique_ptr<OutputStream>, MediaError> open_stream(
      const std::optional<std::string>& device_name, RenderCallback render) = 0;
};

class UnavailableOutputDeviceHost final : public OutputDeviceHost {
 public:
  base::Result<std::vector<OutputDeviceEntry>, MediaError> enumerate() override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "not available"}};
  }
  base::Result<std::unique_ptr<OutputStream>, MediaError> open_stream(const std::optional<std::string>&,
                                                                      RenderCallback) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "not available"}};
  }
};

}  // namespace vorla_framework::media::runtime::playback
