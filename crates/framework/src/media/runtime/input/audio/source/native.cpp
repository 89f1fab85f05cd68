/*
 * Lists microphones and opens capture sessions on them through a PulseAudio host. Opening the
 * default device first tries voice capture, unless the caller bypasses it, and falls back to a
 * device-layer microphone wrapped in a queued session. If no server can be reached, the service is
 * returned empty.
 */
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "vorla_framework/media/runtime/capture/host/pulse.hpp"
#include "vorla_framework/media/runtime/capture/microphone/device_layer.hpp"
#include "vorla_framework/media/runtime/capture/microphone/voice/capture.hpp"
#include "vorla_framework/media/runtime/input/audio/source/microphone/session.hpp"

namespace vorla_framework::media::runtime::input::audio::source {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::input::audio::source")

namespace dl = capture::microphone::device_layer;

}  // namespace

base::Result<std::vector<InputSourceInfo>, MediaError> NativeAudioInputSource::list_sources() {
  auto mics = dl::list_microphones(*host_);
  if (!mics) return base::Err{MediaError::capture("enumerate mics: " + debug(mics.error()))};
  std::vector<InputSourceInfo> out;
  for (auto& m : *mics) out.push_back({std::move(m.id), std::move(m.label)});
  return out;
}

base::Result<std::unique_ptr<AudioCaptureSession>, MediaError> NativeAudioInputSource::open_with_options(
    std::string_view device_id, std::uint32_t sample_rate, bool bypass_voice_capture) {
  // Voice capture is tried only when no device is named, since a chosen id must be honoured. If
  // both attempts fail, their errors are dropped and the ordinary microphone path below decides
  // the result.
  if (device_id.empty() && !bypass_voice_capture) {
    namespace voice = capture::microphone::voice::capture;
    if (auto s = voice::open_voice_capture(-1)) return std::move(*s);
    if (auto s = voice::open_voice_capture(std::nullopt)) return std::move(*s);
  }
  dl::MicrophoneDevice device;
  if (!device_id.empty()) {
    // The list is fetched again on each open, so an id from an earlier listing that has since gone
    // ends in a "not found" error.
    auto mics = dl::list_microphones(*host_);
    if (!mics) return base::Err{MediaError::capture("enumerate mics: " + debug(mics.error()))};
    const auto it = std::find_if(mics->begin(), mics->end(), [&](const dl::MicrophoneDevice& d) { return d.id == device_id; });
    if (it == mics->end()) return base::Err{MediaError::capture(fmt::format("mic '{}' not found", device_id))};
    device = *it;
  } else {
    auto def = dl::default_microphone(*host_);
    if (!def) return base::Err{MediaError::capture("default mic: " + debug(def.error()))};
    device = std::move(*def);
  }
  // sample_rate is used twice: here for the processing settings, and below as the target for rate
  // conversion, where 0 switches the conversion off.
  auto backend = dl::new_device_layer_microphone(host_, std::move(device), dl::service_processing_config(sample_rate));
  auto session = microphone::session::open_microphone_session(std::move(backend), sample_rate);
  if (!session) return base::Err{MediaError::capture(std::move(session).error())};
  return std::move(*session);
}

AudioInputSourceService make_audio_input_service() {
  auto host = capture::host::PulseInputDeviceHost::connect();
  if (!host) {
    log().warn("audio input unavailable, no PulseAudio server: {}", host.error().text);
    // A missing server is logged, not raised as an error, so callers must be ready for a service
    // without a source.
    return {};
  }
  return AudioInputSourceService{std::make_shared<NativeAudioInputSource>(std::move(*host))};
}

}  // namespace vorla_framework::media::runtime::input::audio::source
