// Encode and decode throughput at the call's low-latency settings, beside the
// ffmpeg tool encoding (decoding) the same raw frames (stream) with the same
// library, settings and threading. The ratio counter is ours / ffmpeg in frames
// per second; the goal is at least 0.9. The tool's time is its run over all
// frames less its run over the first frame only, which takes out its process
// start and codec set-up; each side reports its best of RUNS timings, so other
// work on the machine skews neither.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>

#include "bench_support.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/libavcodec/decoder.hpp"
#include "vorla_framework/media/runtime/codec/video/h265/x265/encoder.hpp"

namespace {

namespace v = vorla_framework::media::runtime::codec::video;
namespace in = vorla_framework::media::runtime::input;

constexpr int FRAMES = 90;
constexpr int FPS = 30;
constexpr int RUNS = 3;
constexpr int DECODE_LOOPS = 4;

// Seconds the tool spends on frames 2..n of `command`'s input: its best full
// run less its best run over the first frame.
double tool_seconds(const std::string& command) {
  const std::string one = command + " -frames:v 1";
  const double all = media_bench::best_of(RUNS, [&] { (void)std::system((command + " -f null - </dev/null").c_str()); });
  const double first = media_bench::best_of(RUNS, [&] { (void)std::system((one + " -f null - </dev/null").c_str()); });
  return std::max(all - first, 1e-6);
}

std::vector<std::uint8_t> nv12_picture(std::uint32_t w, std::uint32_t h, int t) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 3 / 2);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p[std::size_t{y} * w + x] = std::uint8_t((x + y + 4 * t) & 0xFF);
  for (std::size_t i = std::size_t{w} * h; i < p.size(); ++i) p[i] = std::uint8_t(128 + ((i / 7 + t) & 15));
  return p;
}

struct Setup {
  bool hevc;
  std::uint32_t w, h, bitrate;
};

v::VideoEncoderConfig config(const Setup& s) {
  v::VideoEncoderConfig c;
  c.width = s.w;
  c.height = s.h;
  c.frame_rate = FPS;
  c.gop_length = FPS;
  c.rate_control = v::EncoderRateControl::Cbr;
  c.bitrate = s.bitrate;
  c.vbv_ms = 1000;
  c.h264_profile = v::H264Profile::Baseline;
  return c;
}

std::vector<in::VideoFrame> frames(const Setup& s) {
  std::vector<in::VideoFrame> out;
  for (int i = 0; i < FRAMES; ++i) {
    in::VideoFrame f;
    f.width = s.w;
    f.height = s.h;
    f.format = in::PixelFormat::NV12;
    f.timestamp_us = std::int64_t(i) * 1'000'000 / FPS;
    auto pic = nv12_picture(s.w, s.h, i);
    std::vector<std::uint8_t> uv(pic.begin() + long(s.w) * s.h, pic.end());
    pic.resize(std::size_t{s.w} * s.h);
    f.data = in::cpu_frame_data({std::move(pic), std::move(uv)}, {s.w, s.w});
    out.push_back(std::move(f));
  }
  return out;
}

// The tool's settings for the same stream. Its libx265 wrapper runs four
// frame threads even under zerolatency, where our encoder keeps the tune's
// one: with more, x265 holds pictures back (two frames of delay at two
// threads, four at four) and its rate control decides on frames still in
// flight, so the stream differs. The reference therefore runs one as well.
// H.264 runs the four slice threads our encoder gives pictures up to 1080p.
std::string tool_args(const Setup& s) {
  const std::string kbps = std::to_string(s.bitrate / 1000) + "k";
  if (s.hevc) {
    return "-c:v libx265 -preset ultrafast -tune zerolatency -b:v " + kbps + " -maxrate " + kbps + " -bufsize " +
           kbps + " -g " + std::to_string(FPS) + " -x265-params log-level=none:frame-threads=1";
  }
  const std::string threads = std::uint64_t{s.w} * s.h <= 1920 * 1080 ? " -threads 4" : "";
  return "-c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -b:v " + kbps + " -maxrate " + kbps +
         " -bufsize " + kbps + " -g " + std::to_string(FPS) + threads;
}

void BM_Encode(benchmark::State& state, Setup s) {
  const auto input = frames(s);
  std::vector<std::uint8_t> stream;
  double ours = 0;
  for (auto _ : state) {
    ours = 1e9;
    for (int run = 0; run < RUNS; ++run) {
      stream.clear();
      std::unique_ptr<v::VideoEncoder> enc;
      if (s.hevc) enc = std::move(*v::HevcEncoder::create(config(s)));
      else enc = std::move(*v::H264Encoder::create(config(s)));
      ours = std::min(ours, media_bench::seconds([&] {
        for (const auto& f : input) {
          const auto out = enc->encode(f);
          for (const auto& p : *out) stream.insert(stream.end(), p.bytes().begin(), p.bytes().end());
        }
        const auto rest = enc->drain();
        for (const auto& p : *rest) stream.insert(stream.end(), p.bytes().begin(), p.bytes().end());
      }));
    }
    state.SetIterationTime(ours);
  }
  state.counters["fps"] = FRAMES / ours;
  if (!media_bench::have_ffmpeg()) return;
  const std::string raw = media_bench::temp_path("enc.nv12");
  {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < FRAMES; ++i) {
      const auto p = nv12_picture(s.w, s.h, i);
      out.write(reinterpret_cast<const char*>(p.data()), long(p.size()));
    }
  }
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(s.w) + "x" +
                          std::to_string(s.h) + " -r " + std::to_string(FPS) + " -i " + raw + " " + tool_args(s);
  const double tool = tool_seconds(cmd);
  state.counters["ffmpeg_fps"] = (FRAMES - 1) / tool;
  state.counters["ratio"] = (FRAMES / ours) / ((FRAMES - 1) / tool);
  benchmark::DoNotOptimize(stream.data());
}

void BM_Decode(benchmark::State& state, Setup s) {
  // Encode once with our encoder, then decode that stream.
  std::vector<v::EncodedVideoFrame> packets;
  {
    std::unique_ptr<v::VideoEncoder> enc;
    if (s.hevc) enc = std::move(*v::HevcEncoder::create(config(s)));
    else enc = std::move(*v::H264Encoder::create(config(s)));
    for (const auto& f : frames(s)) {
      auto out = enc->encode(f);
      for (auto& p : *out) packets.push_back(std::move(p));
    }
    auto rest = enc->drain();
    for (auto& p : *rest) packets.push_back(std::move(p));
  }
  // The stream played DECODE_LOOPS times over (each pass opens with a
  // keyframe), so decoding outweighs the tool's process start.
  const std::size_t one_pass = packets.size();
  std::int64_t first = packets[0].pts, last = packets[0].pts;
  for (const auto& p : packets) first = std::min(first, p.pts), last = std::max(last, p.pts);
  const std::int64_t pass_span = (last - first) * FRAMES / (FRAMES - 1);
  for (int loop = 1; loop < DECODE_LOOPS; ++loop) {
    for (std::size_t i = 0; i < one_pass; ++i) {
      auto p = packets[i];
      p.pts += loop * pass_span;
      p.dts += loop * pass_span;
      packets.push_back(std::move(p));
    }
  }
  double ours = 0;
  std::size_t decoded = 0;
  for (auto _ : state) {
    v::VideoDecoderConfig dc;
    dc.time_base_num = 1;
    dc.time_base_den = 1'000'000;
    dc.output_format = in::PixelFormat::NV12;
    std::unique_ptr<v::VideoDecoder> dec;
    ours = 1e9;
    for (int run = 0; run < RUNS; ++run) {
      if (s.hevc) dec = std::make_unique<v::HevcDecoder>(dc);
      else dec = std::make_unique<v::H264Decoder>(dc);
      decoded = 0;
      ours = std::min(ours, media_bench::seconds([&] {
        for (const auto& p : packets) {
          const auto out = dec->decode(p);
          decoded += out ? out->size() : 0;
        }
        const auto tail = dec->flush();
        decoded += tail ? tail->size() : 0;
      }));
    }
    state.SetIterationTime(ours);
  }
  state.counters["fps"] = double(decoded) / ours;
  if (!media_bench::have_ffmpeg()) return;
  const std::string path = media_bench::temp_path(s.hevc ? "dec-in.hevc" : "dec-in.h264");
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.bytes().data()), long(p.bytes().size()));
  }
  // The same decoder with the same low-delay, slice-threaded settings and the
  // same automatic thread count.
  const std::string cmd = std::string("ffmpeg -v error -flags low_delay -thread_type slice -threads 0 -f ") +
                          (s.hevc ? "hevc" : "h264") + " -i " + path;
  const double tool = tool_seconds(cmd);
  const double tool_fps = double(packets.size() - 1) / tool;
  state.counters["ffmpeg_fps"] = tool_fps;
  state.counters["ratio"] = (double(decoded) / ours) / tool_fps;
}

BENCHMARK_CAPTURE(BM_Encode, h264_720p, Setup{false, 1280, 720, 2'500'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, h264_1080p, Setup{false, 1920, 1080, 4'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, hevc_720p, Setup{true, 1280, 720, 2'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, hevc_1080p, Setup{true, 1920, 1080, 3'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, h264_720p, Setup{false, 1280, 720, 2'500'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, h264_1080p, Setup{false, 1920, 1080, 4'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, hevc_720p, Setup{true, 1280, 720, 2'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, hevc_1080p, Setup{true, 1920, 1080, 3'000'000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
