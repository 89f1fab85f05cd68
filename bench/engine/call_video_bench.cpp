// Call video pipelines: the CPU time per frame of the local encode and send
// stages (H.264 at 1280x720, 30 fps, relay records) plus the remote receive
// body (batching, H.264 decode, playout into the frame slot), beside the bare
// encoder and decoder on the same frames timed in the same run.
//
//   pipelines_ms_per_frame   encode stage + sender + receive body
//   bare_codec_ms_per_frame  H264Encoder::encode + H264Decoder::decode
//   ratio                    pipelines / bare codec (the stages' overhead)
//
// Usage: quon_call_video_bench [frames, default 150]

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bgra_frame.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/video.hpp"
#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace lv = quon_engine::features::call::session::participant::track::local::pipeline::video;
namespace rv = quon_engine::features::call::session::participant::track::remote::pipeline::video::playout;
namespace media = fenk_protocol::entity::relay::media;

// Reads the CPU clock of the calling thread alone: time spent waiting costs nothing here, and work
// a codec hands to other threads is not in the figures.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A moving diagonal gradient, so every frame differs a little.
rt::input::VideoFrame frame(int i) {
  constexpr std::uint32_t W = 1280, H = 720;
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // The sum wraps at 256 and moves by 4 per frame, so the pattern repeats every 64 frames:
      // pixel (0, 0) is 252 in frame 63, giving bytes 252, 3, 126, 255, and 0 again in frame 64.
      const auto v = static_cast<std::uint8_t>((x + y + static_cast<std::uint32_t>(i) * 4) & 0xFF);
      std::uint8_t* p = &px[(std::size_t{y} * W + x) * 4];
      p[0] = v;
      p[1] = static_cast<std::uint8_t>(255 - v);
      p[2] = static_cast<std::uint8_t>(v / 2);
      p[3] = 255;
    }
  }
  return quon_bench::bgra_frame(std::move(px), W, H, i);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends up as 10; the floor also
  // keeps the later divisions by count away from zero.
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
  std::vector<rt::input::VideoFrame> frames;
  // Built before either clock starts, so drawing the pixels is in neither figure, and both sides
  // read the same frames. Each one fills 1280 * 720 * 4 = 3,686,400 bytes, so memory use grows
  // with count.
  for (int i = 0; i < count; ++i) frames.push_back(frame(i));

  // Pipelines.
  lv::EncodeSetup setup;
  setup.track_id = 1;
  setup.start = {1280, 720, 30};
  setup.bitrate = 2'500'000;
  setup.constant_bitrate = 1;
  lv::EncodeStage stage(std::move(setup));
  auto queue = std::make_shared<quon_engine::features::call::session::participant::track::entity::PacketQueue<rv::VideoPacket>>(240);
  // The callback stands in for the network: it parses each relay record back and copies the
  // payload into a buffer the queue can share. Records that do not parse are dropped silently. It
  // holds queue by reference, so queue has to be declared before sender and outlive it.
  lv::VideoSender sender(1, 1, 1,
                         [&queue](std::uint64_t, std::uint8_t, fenk_protocol::entity::primitives::SharedBytes r, bool) {
                           auto m = media::Media::parse(r.bytes());
                           if (!m) return;
                           auto payload = std::make_shared<const std::vector<std::uint8_t>>(m->payload().begin(),
                                                                                             m->payload().end());
                           queue->push({std::move(payload), m->pts_ms(), m->key_frame(), static_cast<std::uint8_t>(m->codec()), m->rate()});
                         },
                         nullptr);
  rv::RemoteVideoSetup rsetup;
  rsetup.packets = queue;
  rv::RemoteVideoBody body(std::move(rsetup));
  std::uint64_t now = 0;
  const double p0 = thread_cpu_seconds();
  for (int i = 0; i < count; ++i) {
    std::vector<rt::input::VideoFrame> batch{frames[static_cast<std::size_t>(i)]};
    stage.run(batch, false);
    sender.send(stage.take_packets(), stage.rate());
    // Playout runs on a simulated clock, with no sleeping: 33 steps of 1,000 per frame, so now
    // reaches 33,000 after the first frame and 4,950,000 after 150. The cost of all 33 ticks
    // counts towards the pipelines' figure.
    for (int t = 0; t < 33; ++t) body.tick_at(now += 1'000);
  }
  const double pipelines = (thread_cpu_seconds() - p0) / count;

  // Bare codec.
  rt::codec::video::VideoEncoderConfig cfg;
  // Size, rate and bitrate repeat those given to the encode stage; change them together, or the
  // ratio compares different work.
  cfg.frame_rate = 30;
  cfg.width = 1280;
  cfg.height = 720;
  cfg.gop_length = 30;
  cfg.vbv_ms = 50;
  cfg.bitrate = 2'500'000;
  auto enc = rt::codec::video::H264Encoder::create(cfg);
  if (!enc) {
    std::fprintf(stderr, "no H.264 encoder: %s\n", rt::to_string(enc.error()).c_str());
    return 1;
  }
  rt::codec::video::VideoDecoderConfig dcfg;
  rt::codec::video::H264Decoder dec(dcfg);
  const double b0 = thread_cpu_seconds();
  std::size_t decoded = 0;
  for (int i = 0; i < count; ++i) {
    auto packets = (*enc)->encode(frames[static_cast<std::size_t>(i)]);
    // A failed encode is skipped, but the average still divides by count, so a decoded total well
    // below count means the bare figure covers less work.
    if (!packets) continue;
    for (const auto& p : *packets) {
      auto out = dec.decode(p);
      if (out) decoded += out->size();
    }
  }
  const double bare = (thread_cpu_seconds() - b0) / count;

  std::printf("frames                   %d (presented %llu, bare decoded %zu)\n", count,
              static_cast<unsigned long long>(body.presented_count()), decoded);
  std::printf("pipelines_ms_per_frame   %.3f\n", pipelines * 1000.0);
  std::printf("bare_codec_ms_per_frame  %.3f\n", bare * 1000.0);
  // Both values are seconds per frame, so the units cancel: 0.0066 over 0.0060 prints 1.100. A
  // zero bare time prints 0.000 instead of dividing.
  std::printf("ratio                    %.3f\n", bare > 0 ? pipelines / bare : 0.0);
  return 0;
}
