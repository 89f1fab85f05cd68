// Call audio pipelines: the CPU time of one sending microphone pipeline
// (capture, noise suppression, gain, echo cancellation, voice activity,
// Opus encode, relay records) and one receiving pipeline (jitter buffer,
// Opus decode) as a real-time factor — CPU seconds per second of audio —
// beside the bare libopus encode + decode of the same audio timed in the
// same run.
//
//   audio_pipelines_rtf   send + receive pipelines (goal <= 0.1 of a core)
//   bare_opus_rtf         the codec alone, through the same factory
//   ratio                 pipelines / bare codec
//
// Usage: quon_call_pipeline_bench [seconds of audio, default 30]

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"
#include "quon_engine/features/call/session/participant/track/remote/audio.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace local = quon_engine::features::call::session::participant::track::local::pipeline::audio;
namespace remote = quon_engine::features::call::session::participant::track::remote::pipeline::audio;
namespace te = quon_engine::features::call::session::participant::track::entity;
namespace media = fenk_protocol::entity::relay::media;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 10 ms of a speech-like tone per read.
struct ToneMic final : rt::input::AudioCaptureSession {
  std::uint64_t clock = 0;
  std::vector<rt::input::AudioFrame> read_frames() override { return {block(clock)}; }
  static rt::input::AudioFrame block(std::uint64_t& clock) {
    rt::input::AudioFrame f;
    std::vector<float> s(480);
    for (float& x : s) {
      const double t = static_cast<double>(clock++) / 48000.0;
      x = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3.0 * t)));
    }
    f.samples = rt::input::SampleBuffer::f32(std::move(s));
    f.frames = 480;
    f.sample_rate = 48000;
    return f;
  }
  base::Result<void, rt::MediaError> start() override { return base::ok; }
  void set_gain(float) override {}
  void configure_processing(const rt::input::ProcessingSettings&) override {}
  void set_muted(bool) override {}
  rt::input::CaptureCapabilities platform_dsp() const override { return {}; }
  bool has_failed() const override { return false; }
  bool is_idle() const override { return false; }
  bool is_delivering() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int ticks = seconds * 100;
  auto codecs = std::make_shared<rt::codec::audio::OpusCodecFactory>();
  auto queue = std::make_shared<te::PacketQueue<te::AudioPacket>>(te::AUDIO_PACKET_QUEUE);
  std::uint64_t sequence = 0;

  local::AudioPipelineSetup setup;
  setup.track_id = 1;
  setup.call_id = 1;
  setup.codecs = codecs;
  setup.open = []() -> base::Result<std::unique_ptr<rt::input::AudioCaptureSession>, std::string> {
    return std::unique_ptr<rt::input::AudioCaptureSession>(std::make_unique<ToneMic>());
  };
  setup.send = [&](fenk_protocol::entity::primitives::SharedBytes b) {
    auto m = media::Media::parse(std::move(b));
    if (!m) return;
    te::AudioPacket p;
    const auto payload = m->payload();
    p.payload = std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end());
    p.sequence = m->sequence();
    p.pts = m->pts_ms();
    p.arrival_ms = sequence++ * 20;
    queue->push(std::move(p));
  };
  auto sender = local::make_audio_body(std::move(setup));
  remote::RemoteAudioConfig config;
  config.codecs = codecs;
  config.packets = queue;
  auto receiver = remote::make_remote_audio_body(std::move(config));
  sender->set_up();
  receiver->set_up();

  const double p0 = thread_cpu_seconds();
  for (int i = 0; i < ticks; ++i) {
    sender->tick();
    receiver->tick();
  }
  const double pipelines = thread_cpu_seconds() - p0;

  auto enc = std::move(*codecs->create_encoder(48000, 510000));
  auto dec = std::move(*codecs->create_decoder(48000));
  std::uint64_t clock = 0;
  const double b0 = thread_cpu_seconds();
  for (int i = 0; i < ticks; ++i) {
    (void)enc->encode(ToneMic::block(clock));
    for (auto& p : enc->drain_packets()) {
      (void)dec->decode(p);
      (void)dec->drain_frames();
    }
  }
  const double bare = thread_cpu_seconds() - b0;

  std::printf("audio_pipelines_rtf %.4f (goal <= 0.1, %s)\n", pipelines / seconds,
              pipelines / seconds <= 0.1 ? "met" : "NOT met");
  std::printf("bare_opus_rtf       %.4f\n", bare / seconds);
  std::printf("ratio               %.2f\n", pipelines / std::max(bare, 1e-9));
  std::printf("packets relayed     %llu\n", static_cast<unsigned long long>(sequence));
  return 0;
}
