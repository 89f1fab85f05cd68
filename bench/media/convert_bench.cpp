// Pixel conversions in GB/s of source bytes, beside libswscale converting the
// same 1920x1080 frames in the same run (counter "ratio" = ours / swscale).
// Each side reports its best of RUNS timings, so a busy machine skews neither.

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench_support.hpp"
#include "vorla_framework/media/runtime/codec/video/extract.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"

namespace {

namespace cv = vorla_framework::media::runtime::core::video;
namespace in = vorla_framework::media::runtime::input;

// One timing covers REPS conversions, here and in sws_seconds, and report() multiplies by REPS to
// match, so all of them must use the same count. W and H stay even because the 4:2:0 buffers below
// take half of each for chroma.
constexpr int W = 1920, H = 1080, REPS = 20, RUNS = 7;

// A fixed seed gives the same bytes on every run. The top 8 bits of the 32-bit state are kept
// because the low bits of such a generator repeat after short cycles.
std::vector<std::uint8_t> noise(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t s = 12345;
  for (auto& b : v) b = std::uint8_t((s = s * 1664525u + 1013904223u) >> 24);
  return v;
}

double sws_seconds(AVPixelFormat from, AVPixelFormat to, const std::uint8_t* const src[], const int src_stride[],
                   std::uint8_t* const dst[], const int dst_stride[]) {
  // The context is built before best_of starts, so the timed lambda holds nothing but sws_scale
  // calls. Input and output sizes are equal, which leaves format conversion and chroma resampling
  // as the work.
  SwsContext* ctx = sws_getContext(W, H, from, W, H, to, SWS_POINT, nullptr, nullptr, nullptr);
  const double t = media_bench::best_of(RUNS, [&] {
    for (int i = 0; i < REPS; ++i) sws_scale(ctx, src, src_stride, 0, H, dst, dst_stride);
  });
  sws_freeContext(ctx);
  return t;
}

void report(benchmark::State& state, double ours, double theirs, std::size_t bytes) {
  // Example: a BGRA frame is 8,294,400 bytes, so 20 of them in 0.02 s give 165,888,000 / 0.02 /
  // 1e9 = 8.29 GB/s.
  state.counters["GBps"] = double(bytes) * REPS / ours / 1e9;
  state.counters["swscale_GBps"] = double(bytes) * REPS / theirs / 1e9;
  // Both sides convert the same bytes, so the inverted times equal the quotient of the rates: 10
  // ms for ours against 20 ms for swscale gives 2.
  state.counters["ratio"] = theirs / ours;
}

void BM_BgraToNv12(benchmark::State& state) {
  const auto bgra = noise(std::size_t{W} * H * 4);
  in::VideoFrame f;
  f.width = W;
  f.height = H;
  f.format = in::PixelFormat::Bgra;
  f.data = in::cpu_frame_data({bgra}, {std::size_t{W} * 4});
  // Declared outside the timed lambda, so one vector serves all the conversions instead of being
  // constructed for each.
  std::vector<std::uint8_t> staging;
  double ours = 0;
  for (auto _ : state) {
    ours = media_bench::best_of(RUNS, [&] {
      for (int i = 0; i < REPS; ++i) benchmark::DoNotOptimize(cv::nv12_from_frame(staging, f));
    });
    // This is the time of REPS frames, not of one; divide the reported milliseconds by 20 for a
    // single frame.
    state.SetIterationTime(ours);
  }
  std::vector<std::uint8_t> out(std::size_t{W} * H * 3 / 2);
  const std::uint8_t* src[] = {bgra.data()};
  const int src_stride[] = {W * 4};
  // NV12 keeps W * H = 2,073,600 luma bytes first, then H / 2 rows of interleaved chroma. A chroma
  // row is W / 2 pairs, hence the stride of W for both planes.
  std::uint8_t* dst[] = {out.data(), out.data() + W * H};
  const int dst_stride[] = {W, W};
  report(state, ours, sws_seconds(AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, src, src_stride, dst, dst_stride), bgra.size());
}

void BM_Nv12ToBgra(benchmark::State& state) {
  const auto nv12 = noise(std::size_t{W} * H * 3 / 2);
  double ours = 0;
  for (auto _ : state) {
    ours = media_bench::best_of(RUNS, [&] {
      for (int i = 0; i < REPS; ++i)
        benchmark::DoNotOptimize(vorla_framework::media::runtime::codec::video::convert_to_bgra(nv12, W, H, in::PixelFormat::NV12));
    });
    state.SetIterationTime(ours);
  }
  std::vector<std::uint8_t> out(std::size_t{W} * H * 4);
  const std::uint8_t* src[] = {nv12.data(), nv12.data() + W * H};
  const int src_stride[] = {W, W};
  std::uint8_t* dst[] = {out.data()};
  const int dst_stride[] = {W * 4};
  // Rates count the 3,110,400 source bytes, not the 8,294,400 written. At equal time per frame
  // this benchmark therefore shows 3/8 of the GB/s of BM_BgraToNv12.
  report(state, ours, sws_seconds(AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, src, src_stride, dst, dst_stride), nv12.size());
}

void BM_I420ToRgba(benchmark::State& state) {
  const auto yuv = noise(std::size_t{W} * H * 3 / 2);
  std::vector<std::uint8_t> rgba(std::size_t{W} * H * 4);
  const std::span<const std::uint8_t> all(yuv);
  const cv::Plane y{all.first(std::size_t{W} * H), W};
  // U takes 518,400 bytes from offset 2,073,600 and V the rest from 2,592,000, each with rows of
  // 960 bytes. The swscale pointers below repeat these offsets and must change with them.
  const cv::Plane u{all.subspan(std::size_t{W} * H, std::size_t{W} * H / 4), W / 2};
  const cv::Plane v{all.subspan(std::size_t{W} * H * 5 / 4), W / 2};
  double ours = 0;
  for (auto _ : state) {
    ours = media_bench::best_of(RUNS, [&] {
      for (int i = 0; i < REPS; ++i) benchmark::DoNotOptimize(cv::i420_to_rgba(y, u, v, W, H, false, rgba));
    });
    state.SetIterationTime(ours);
  }
  const std::uint8_t* src[] = {yuv.data(), yuv.data() + W * H, yuv.data() + W * H * 5 / 4};
  const int src_stride[] = {W, W / 2, W / 2};
  std::uint8_t* dst[] = {rgba.data()};
  const int dst_stride[] = {W * 4};
  report(state, ours, sws_seconds(AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, src, src_stride, dst, dst_stride), yuv.size());
}

// One iteration is enough because best_of already repeats the work. Manual time makes the library
// report the value given to SetIterationTime rather than the length of the whole loop body.
BENCHMARK(BM_BgraToNv12)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12ToBgra)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I420ToRgba)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
