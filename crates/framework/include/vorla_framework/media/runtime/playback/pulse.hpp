#pragma once
// The output device host on PulseAudio (also serves PipeWire systems): sinks
// are the output devices; a stream is a float32 playback stream on one sink
// (or the server's default) in the sink's own rate and channel count, fed by
// the render callback from PulseAudio's mainloop thread whenever the server
// asks for data (every sink block, 5 ms). The server keeps about 10 ms
// queued for the stream and 5 ms in the sink; after each underrun that cut
// sound the stream asks a frame more, up to six, so a starved machine
// trades latency for fewer gaps, and it gives a frame back after each calm
// spell, down to the first size (pulse/buffer.hpp). An underrun while the
// stream plays silence (an idle call) leaves the buffer as it is. A late
// refill never delays what follows it: the sink plays on and the late audio
// is dropped.
//
// The server is found the usual way (PULSE_SERVER, the user's runtime
// directory). Each host holds one connection; streams keep it alive.

#include <memory>

#include "vorla_framework/media/runtime/playback/device.hpp"
#include "vorla_framework/media/runtime/pulse/connection.hpp"

namespace vorla_framework::media::runtime::playback {

namespace detail {
using PulseConnection = ::vorla_framework::media::runtime::pulse::PulseConnection;
}  // namespace detail

class PulseOutputDeviceHost final : public OutputDeviceHost {
 public:
  // Connects to the server; the error's text is PulseAudio's.
  static base::Result<std::shared_ptr<PulseOutputDeviceHost>, MediaError> connect();
  explicit PulseOutputDeviceHost(std::shared_ptr<detail::PulseConnection> connection);

  base::Result<std::vector<OutputDeviceEntry>, MediaError> enumerate() override;
  base::Result<std::unique_ptr<OutputStream>, MediaError> open_stream(const std::optional<std::string>& device_name,
                                                                      RenderCallback render) override;

  // Underruns the server reported on every stream of this host that cut
  // sound, and those that fell in silence.
  std::uint64_t underruns() const;
  std::uint64_t silent_underruns() const;
  // The buffer (ms) the server last granted a stream of this host, 0
  // before any stream started.
  std::uint32_t granted_buffer_ms() const;

 private:
  std::shared_ptr<detail::PulseConnection> connection_;
};

}  // namespace vorla_framework::media::runtime::playback
