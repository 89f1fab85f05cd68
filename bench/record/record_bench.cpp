// The recording's muxing path at 1080p30 (H.264 at the recording's settings
// plus 20 ms Opus packets) beside libavformat's Matroska muxer writing the
// same packets to the same kind of file. Both sides write to /dev/shm, so the
// figures are CPU, not disk. The ratio counter is ours / libavformat in time
// per take; the goal is at most 1.1. A third case gives the whole recording
// CPU per second of 1080p30 video (encode + mux) for scale.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/record/native/output.hpp"
#include "vorla_framework/media/runtime/record/native/worker.hpp"

namespace {

namespace rec = vorla_framework::media::runtime::record::native;
namespace out = rec::output;
namespace v = vorla_framework::media::runtime::codec::video;
namespace a = vorla_framework::media::runtime::codec::audio;
namespace in = vorla_framework::media::runtime::input;

constexpr std::uint32_t W = 1920, H = 1080;
constexpr int SECONDS = 4;
// 4 s at 30 frames a second makes 120 frames.
constexpr int FRAMES = SECONDS * 30;

// Builds a synthetic picture from the frame index alone, so each run encodes the same input. The
// three colour channels shift by different amounts per frame, which gives the encoder change to
// work on.
in::VideoFrame bgra_frame(int i) {
  in::VideoFrame f;
  f.width = W;
  f.height = H;
  f.format = in::PixelFormat::Bgra;
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      auto* p = &px[(std::size_t{y} * W + x) * 4];
      // The cast keeps the low eight bits, so the gradient repeats every 256 pixels: x = 300 in
      // frame 1 gives 304, stored as 48.
      p[0] = static_cast<std::uint8_t>(x + i * 4);
      p[1] = static_cast<std::uint8_t>(y + i * 2);
      p[2] = static_cast<std::uint8_t>((x ^ y) + i);
      p[3] = 255;
    }
  }
  // The stride has to match the packing above: no row padding, 1920 * 4 = 7680 bytes a row.
  f.data = in::cpu_frame_data({std::move(px)}, {std::size_t{W} * 4});
  f.timestamp_us = i * 1000 / 30;
  return f;
}

// The encoded input shared by both muxers, so a difference in their times cannot come from
// different packets.
struct Packets {
  std::vector<v::EncodedVideoFrame> video;
  std::vector<std::vector<std::uint8_t>> audio;  // one per 20 ms
  // Wall time from before the first picture is generated until the encoder is drained; the audio
  // encoding is not in it.
  double encode_seconds = 0;
};

// The static's initialiser runs on the first call only. Both benchmarks call this before their
// loops, so encoding stays out of the muxing times.
const Packets& packets() {
  static const Packets p = [] {
    Packets r;
    auto enc = v::H264Encoder::create(rec::recording_video_settings(W, H));
    if (!enc) std::abort();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < FRAMES; ++i) {
      auto got = (*enc)->encode(bgra_frame(i));
      if (!got) std::abort();
      // One call may return no frame or several, so the frame count per call is not assumed.
      for (auto& f : *got) r.video.push_back(std::move(f));
    }
    // Collects the frames the encoder still holds; without it the end of the video could be
    // missing.
    auto rest = (*enc)->drain();
    for (auto& f : *rest) r.video.push_back(std::move(f));
    r.encode_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto opus = a::OpusCodecFactory().create_encoder(48000, 128000);
    // 200 rounds of 960 samples, each 20 ms at 48 kHz, cover the same 4 s as the video.
    for (int k = 0; k < SECONDS * 50; ++k) {
      in::AudioFrame af;
      std::vector<float> s(960);
      // The phase runs on from k * 960, so the tone (about 382 Hz) has no jump between packets.
      for (int n = 0; n < 960; ++n) s[n] = 0.3f * static_cast<float>(std::sin(0.05 * (k * 960 + n)));
      af.samples = in::SampleBuffer::f32(std::move(s));
      af.frames = 960;
      af.sample_rate = 48000;
      (void)(*opus)->encode(af);
      // The payload is copied into a vector of its own. No time is stored: both muxers take a
      // packet's index times 20 as its time in ms.
      for (auto& pk : (*opus)->drain_packets()) r.audio.emplace_back(pk.payload->begin(), pk.payload->end());
    }
    return r;
  }();
  return p;
}

const std::filesystem::path DIR = "/dev/shm";

// The worker's pattern: every 20 ms of media the audio packet is pushed and
// the interleave flushed up to 500 ms behind.
void mux_ours(const Packets& p) {
  const auto partial = DIR / "quon-record-bench.mkv.partial";
  // Clears what an interrupted run may have left; a missing file is no error here.
  std::filesystem::remove(partial);
  auto o = out::RecordingOutput::create(partial, true);
  if (!o) std::abort();
  auto& output = **o;
  // The packets are encoded ahead, so there is no live encoder to pass, just the picture size.
  output.set_video_encoder(nullptr, W, H);
  std::size_t vi = 0;
  for (std::size_t k = 0; k < p.audio.size(); ++k) {
    const std::int64_t now = static_cast<std::int64_t>(k) * 20;
    while (vi < p.video.size() && p.video[vi].pts <= now) (void)output.write_video_packet(p.video[vi++]);
    (void)output.push_packet(now, out::PacketKind::Audio, p.audio[k]);
    // The guard keeps the difference from going negative before the unsigned cast: at now = 480 it
    // would be -20 and wrap to a huge time. The first flush comes at k = 25, up to time 0.
    if (now >= 500) (void)output.flush_interleaved(static_cast<std::uint64_t>(now - 500));
  }
  while (vi < p.video.size()) (void)output.write_video_packet(p.video[vi++]);
  // A take that fails to finish aborts the run, so its time never enters the ratio.
  if (!output.finish(SECONDS * 1000.0, DIR / "quon-record-bench.mkv")) std::abort();
}

// Follows the same schedule as mux_ours: audio sets the clock, and video that is due goes in
// before each audio packet.
void mux_libavformat(const Packets& p) {
  const std::string path = (DIR / "quon-record-bench-lavf.mkv").string();
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "matroska", path.c_str());
  AVStream* vs = avformat_new_stream(ctx, nullptr);
  vs->time_base = {1, 1000};
  vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  vs->codecpar->codec_id = AV_CODEC_ID_H264;
  vs->codecpar->width = W;
  vs->codecpar->height = H;
  // Annex B extradata from the first key frame's parameter sets.
  const auto first = p.video.front().bytes();
  std::vector<std::uint8_t> extra;
  for (auto unit : out::annexb_units(first)) {
    // The low five bits of the first byte are the H.264 unit type: 0x67 gives 7 (sequence
    // parameters), 0x68 gives 8 (picture parameters). The units come without start codes, so one
    // is put back before each.
    const auto type = unit[0] & 0x1F;
    if (type == 7 || type == 8) {
      extra.insert(extra.end(), {0, 0, 0, 1});
      extra.insert(extra.end(), unit.begin(), unit.end());
    }
  }
  // Must come from the av_malloc family, because avformat_free_context releases it with the
  // stream. libavformat also expects the zeroed padding, which extradata_size leaves out.
  vs->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(vs->codecpar->extradata, extra.data(), extra.size());
  vs->codecpar->extradata_size = static_cast<int>(extra.size());
  AVStream* as = avformat_new_stream(ctx, nullptr);
  as->time_base = {1, 1000};
  as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  as->codecpar->codec_id = AV_CODEC_ID_OPUS;
  as->codecpar->sample_rate = 48000;
  as->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  const std::uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
  as->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(sizeof head + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(as->codecpar->extradata, head, sizeof head);
  as->codecpar->extradata_size = sizeof head;
  // The file has to be open before the header can be written. Writing the header may also change
  // the streams' time bases, hence the rescaling of each packet below.
  if (avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(ctx, nullptr) < 0) std::abort();
  AVPacket* pkt = av_packet_alloc();
  std::size_t vi = 0;
  for (std::size_t k = 0; k < p.audio.size(); ++k) {
    const std::int64_t now = static_cast<std::int64_t>(k) * 20;
    while (vi < p.video.size() && p.video[vi].pts <= now) {
      const auto& f = p.video[vi++];
      av_new_packet(pkt, static_cast<int>(f.bytes().size()));
      std::memcpy(pkt->data, f.bytes().data(), f.bytes().size());
      pkt->stream_index = 0;
      // Equal pts and dts hold only while frames arrive in display order, without reordering.
      pkt->pts = pkt->dts = f.pts;
      pkt->flags = f.is_keyframe ? AV_PKT_FLAG_KEY : 0;
      av_packet_rescale_ts(pkt, {1, 1000}, vs->time_base);
      // Takes over the packet's buffer and leaves pkt blank, so the one AVPacket is reused without
      // an unref.
      av_interleaved_write_frame(ctx, pkt);
    }
    av_new_packet(pkt, static_cast<int>(p.audio[k].size()));
    std::memcpy(pkt->data, p.audio[k].data(), p.audio[k].size());
    pkt->stream_index = 1;
    pkt->pts = pkt->dts = now;
    pkt->duration = 20;
    pkt->flags = AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(pkt, {1, 1000}, as->time_base);
    av_interleaved_write_frame(ctx, pkt);
  }
  av_packet_free(&pkt);
  // Writes out packets still queued for interleaving, so it must run before the file is closed and
  // the context freed.
  av_write_trailer(ctx);
  avio_closep(&ctx->pb);
  avformat_free_context(ctx);
}

// Keeps the fastest run, since interference from other processes only adds time. File creation and
// closing are part of each run.
double best_seconds(void (*f)(const Packets&), const Packets& p, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f(p);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void BM_RecordingMux(benchmark::State& state) {
  const auto& p = packets();
  double ours = 0, lavf = 0;
  for (auto _ : state) {
    ours = best_seconds(mux_ours, p, 5);
    lavf = best_seconds(mux_libavformat, p, 5);
    // Reports one take of our muxer, not the ten takes an iteration runs. The counters below hold
    // the last iteration's values.
    state.SetIterationTime(ours);
  }
  std::size_t bytes = 0;
  for (const auto& f : p.video) bytes += f.bytes().size();
  state.counters["ours_ms"] = ours * 1000;
  state.counters["libavformat_ms"] = lavf * 1000;
  // Below 1 means our muxer was faster: 9 ms against 10 ms gives 0.9.
  state.counters["ratio"] = ours / lavf;
  state.counters["media_s"] = SECONDS;
  state.counters["video_MB"] = static_cast<double>(bytes) / 1e6;
}
// Manual time is what makes the value from SetIterationTime the reported one.
BENCHMARK(BM_RecordingMux)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Whole recording CPU for scale: H.264 encode of 1080p30 plus muxing, per
// second of media.
void BM_RecordingCpuPerSecond1080p30(benchmark::State& state) {
  const auto& p = packets();
  for (auto _ : state) {
    const double mux = best_seconds(mux_ours, p, 3);
    // Only the muxing is repeated; the encode time was taken once in packets(). For example, 2 s
    // of encoding and 0.04 s of muxing give 2.04 / 4 = 0.51 s per second of media.
    state.SetIterationTime((p.encode_seconds + mux) / SECONDS);
  }
  state.counters["encode_s_per_media_s"] = p.encode_seconds / SECONDS;
}
BENCHMARK(BM_RecordingCpuPerSecond1080p30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
