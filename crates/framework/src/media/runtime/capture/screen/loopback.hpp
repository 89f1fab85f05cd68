#pragma once
// The system-audio loopback: what the default output device plays, read from
// its monitor through the host-audio layer, handed to the screen capture's
// sink (`on_audio`) as interleaved float blocks of the device's channel
// count. With a target rate that differs from the device's, every channel is
// resampled by a linear resampler that keeps its phase from block to block.
// The server hands every sample format over as float, so no format is
// silenced.
//
// Runs on the "screen-audio" thread until `running` is cleared (success) or
// the monitor cannot be opened (the error). It sleeps meanwhile: whoever
// clears `running` must call `running.notify_all()` to wake it.

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/audio/resample.hpp"
#include "vorla_framework/media/runtime/capture/host/input.hpp"
#include "vorla_framework/media/runtime/capture/screen/capture.hpp"

namespace vorla_framework::media::runtime::capture::screen {

// Resamples interleaved blocks of `channels` channels from `input_rate` to
// `output_rate`, one resampler per channel carried across blocks.
class LoopbackResampler {
 public:
  LoopbackResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::uint16_t channels);
  std::vector<float> process(std::span<const float> interleaved);

 private:
  std::vector<processing::audio::resample::LinearResampler> channels_;
  std::vector<float> scratch_;
};

base::Result<void, MediaError> run_audio_loopback(const std::shared_ptr<host::InputDeviceHost>& host,
                                                  const std::atomic<bool>& running, SharedSink& sink,
                                                  std::uint32_t target_rate);

}  // namespace vorla_framework::media::runtime::capture::screen
