/*
 * Feeds the sound of the default output to a capture sink. The calling thread finds the output's
 * monitor, opens an input stream on it and then sleeps, while the stream's callback converts each
 * block and hands it on under the sink's mutex. Resampling splits a block into channels, runs each
 * through its own stateful resampler and interleaves the results again.
 */
#include "loopback.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {
QUON_LOG_TARGET("vorla_framework::media::runtime::capture::screen")
}  // namespace

LoopbackResampler::LoopbackResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::uint16_t channels) {
  for (std::uint16_t c = 0; c < channels; ++c) channels_.emplace_back(input_rate, output_rate);
}

std::vector<float> LoopbackResampler::process(std::span<const float> interleaved) {
  const std::size_t n = channels_.size();
  // Without channels there is nothing to split, so the block passes through unchanged.
  if (n == 0) return {interleaved.begin(), interleaved.end()};
  std::vector<std::vector<float>> outs(n);
  std::size_t shortest = SIZE_MAX;
  for (std::size_t c = 0; c < n; ++c) {
    scratch_.clear();
    // The bound admits only whole frames, so the channels stay equally long. With 2 channels and 5
    // samples, channel 0 takes indexes 0 and 2, channel 1 takes 1 and 3, and sample 4 is dropped.
    for (std::size_t i = c; i + (n - 1 - c) < interleaved.size(); i += n) scratch_.push_back(interleaved[i]);
    outs[c] = channels_[c].process(scratch_);
    // Interleaving stops at the shortest channel, which keeps every output frame complete and the
    // reads below in range.
    shortest = std::min(shortest, outs[c].size());
  }
  std::vector<float> out;
  out.reserve(shortest * n);
  for (std::size_t k = 0; k < shortest; ++k) {
    for (std::size_t c = 0; c < n; ++c) out.push_back(outs[c][k]);
  }
  return out;
}

base::Result<void, MediaError> run_audio_loopback(const std::shared_ptr<host::InputDeviceHost>& host,
                                                  const std::atomic<bool>& running, SharedSink& sink,
                                                  std::uint32_t target_rate) {
  auto fail = [](std::string step, const std::string& why) {
    return base::Err{MediaError::platform_error("linux", step + ": " + why)};
  };
  if (!host) return fail("loopback", "no audio host");
  auto monitor = host->default_output_monitor();
  if (!monitor) return fail("default output monitor", monitor.error().text);
  // The lookup can succeed and still hold no monitor, so it is tested apart from the error above.
  if (!*monitor) return fail("default output monitor", "the host has no default output");
  auto mix = host->default_input_config(**monitor);
  if (!mix) return fail("mix format", mix.error().text);
  const std::uint32_t mix_rate = mix->sample_rate;
  const std::uint16_t channels = mix->channels;
  // A target of 0 means keeping the device's own rate.
  const bool resample = target_rate != 0 && target_rate != mix_rate;
  log().info("loopback: {}ch {}Hz float=true (target={}Hz, resample={})", channels, mix_rate, target_rate, resample);
  auto resampler = std::make_shared<LoopbackResampler>(mix_rate, target_rate, channels);
  // The sink is captured by reference and must outlive the stream. The resampler is shared, so
  // copies of the callback carry on the same phase.
  auto on_data = [&sink, resampler, resample, mix_rate, target_rate, channels](std::span<const float> samples) {
    if (samples.empty()) return;
    std::vector<float> block = resample ? resampler->process(samples) : std::vector<float>(samples.begin(), samples.end());
    if (block.empty()) return;
    // Locked only after the conversion, so the mutex is not held while resampling. The inner sink
    // may be empty, and the block is then discarded.
    std::lock_guard lock(sink.mutex);
    if (sink.sink) sink.sink->on_audio(block, resample ? target_rate : mix_rate, channels);
  };
  // Like the device it stands for, a loopback that loses its device goes on
  // quietly until it is stopped; the screen capture is not ended by it.
  auto on_error = [](const MediaError& error) { log().warn("loopback stream error: {}", error.text); };
  auto stream = host->open_input(**monitor, host::InputStreamConfig{mix_rate, channels, mix_rate / 100}, on_data, on_error);
  if (!stream) return fail("open loopback stream", stream.error().text);
  if (auto r = (*stream)->play(); !r) return fail("start loopback stream", r.error().text);
  // Sleeps until whoever clears `running` wakes it (every store of false is
  // followed by notify_all).
  running.wait(true);
  (*stream)->pause();
  return base::ok;
}

}  // namespace vorla_framework::media::runtime::capture::screen
