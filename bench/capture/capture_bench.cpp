// Screen capture and camera decoding beside references in the same run.
//
//  - ScreenGrab/Bare: XShmGetImage of the 1920 x 1080 root into one shared
//    image, nothing else. ScreenGrab/Capture: the capture engine's grab of the
//    same area (XShmGetImage plus the packed BGRA copy with alpha set that
//    every frame needs, into a buffer of the frame pool, released at once
//    as a consumer keeping up would). Both report wall time (the frame rate)
//    and this process's CPU time per frame (the server's copy is not in it);
//    the goal is Capture <= 1.2 x Bare. ScreenGrab/BareAndCopy: the bare
//    loop plus the converter's copy into a buffer of its own, the floor of
//    any grab whose frames own their pixels. Needs an X display (run under
//    Xvfb); skipped without one.
//  - Mjpeg720p: 60 frames of 1280 x 720 MJPEG (made by the ffmpeg tool)
//    decoded and converted to BGRA by the camera path; the counter `ratio` is
//    our time over the tool's time decoding the same frames (its run over all
//    frames less its run over the first, which takes out process start).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <span>
#include <vector>

#include "bench_support.hpp"
#include "media/runtime/capture/screen/grabber.hpp"
#include "vorla_framework/media/runtime/capture/camera/frame.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"

namespace {

namespace cam = vorla_framework::media::runtime::capture::camera;
namespace x11 = vorla_framework::media::runtime::capture::screen::x11;

constexpr std::uint32_t W = 1920, H = 1080;

// Wall and process CPU seconds per frame of the bare loop, for the capture
// case's ratios (the bare case runs first).
struct PerFrame {
  double wall = 0, cpu = 0;
};
PerFrame bare_per_frame;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs `grab` for every iteration of `state`; returns its cost per frame.
template <typename F>
PerFrame measure(benchmark::State& state, F&& grab) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) grab();
  const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count() / frames,
          (process_cpu_seconds() - cpu0) / frames};
}

void ScreenGrabBare(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    state.SkipWithError("no X display with MIT-SHM");
    if (d != nullptr) XCloseDisplay(d);
    return;
  }
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr, &shm,
                                W, H);
  shm.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * H, IPC_CREAT | 0600);
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  bare_per_frame = measure(state, [&] {
    XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(img->data[0]);
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  XShmDetach(d, &shm);
  img->data = nullptr;
  XDestroyImage(img);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
}

// The bare loop followed by the one copy a frame cannot do without (the
// opaque BGRA conversion into a buffer the frame owns): the floor of a grab
// whose frames own their pixels, against which Capture shows what the engine
// adds beside that copy.
void ScreenGrabBareAndCopy(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    state.SkipWithError("no X display with MIT-SHM");
    if (d != nullptr) XCloseDisplay(d);
    return;
  }
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr, &shm,
                                W, H);
  const std::size_t stride = std::size_t(img->bytes_per_line);
  shm.shmid = shmget(IPC_PRIVATE, stride * H, IPC_CREAT | 0600);
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(img->data), stride * H);
  std::vector<std::uint8_t> out(std::size_t(W) * H * 4);
  const PerFrame floor = measure(state, [&] {
    XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(vorla_framework::media::runtime::core::video::opaque_bgra({pixels, stride}, W, H, out));
    benchmark::ClobberMemory();
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (bare_per_frame.wall > 0) {
    state.counters["wall_ratio"] = floor.wall / bare_per_frame.wall;
    state.counters["cpu_ratio"] = floor.cpu / std::max(bare_per_frame.cpu, 1e-9);
  }
  XShmDetach(d, &shm);
  img->data = nullptr;
  XDestroyImage(img);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
}

void ScreenGrabCapture(benchmark::State& state) {
  // One connection and one grabber for every run of this case, as one
  // capture keeps them for its whole life.
  static Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  static x11::Grabber grabber(d);
  static vorla_framework::media::runtime::capture::FramePool pool(4);
  const int screen = DefaultScreen(d);
  bool failed = false;
  const PerFrame ours = measure(state, [&] {
    auto px = grabber.grab_bgra(pool, DefaultRootWindow(d), DefaultVisual(d, screen), DefaultDepth(d, screen), 0, 0, W, H);
    failed = failed || !px;
    benchmark::DoNotOptimize(px);
  });
  if (failed) state.SkipWithError("grab failed");
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (bare_per_frame.wall > 0) {
    state.counters["wall_ratio"] = ours.wall / bare_per_frame.wall;
    state.counters["cpu_ratio"] = ours.cpu / std::max(bare_per_frame.cpu, 1e-9);
  }
}

BENCHMARK(ScreenGrabBare)->Name("ScreenGrab/Bare")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ScreenGrabBareAndCopy)->Name("ScreenGrab/BareAndCopy")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ScreenGrabCapture)->Name("ScreenGrab/Capture")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Splits a concatenated MJPEG stream at start-of-image markers.
std::vector<std::vector<std::uint8_t>> split_jpegs(const std::vector<std::uint8_t>& s) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t begin = std::string::npos;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xD8 && s[i + 2] == 0xFF) {
      if (begin != std::string::npos) out.emplace_back(s.begin() + long(begin), s.begin() + long(i));
      begin = i;
    }
  }
  if (begin != std::string::npos) out.emplace_back(s.begin() + long(begin), s.end());
  return out;
}

void Mjpeg720p(benchmark::State& state) {
  if (!media_bench::have_ffmpeg()) {
    state.SkipWithError("no ffmpeg");
    return;
  }
  const std::string path = media_bench::temp_path("camera.mjpeg");
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 "
                           "-pix_fmt yuvj422p -q:v 4 -f mjpeg '" + path + "' </dev/null";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the frames");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto frames = split_jpegs(stream);
  const std::string tool = "ffmpeg -v error -threads 1 -f mjpeg -i '" + path + "' -pix_fmt bgra";
  const double all = media_bench::best_of(3, [&] { (void)std::system((tool + " -f null - </dev/null").c_str()); });
  const double first =
      media_bench::best_of(3, [&] { (void)std::system((tool + " -frames:v 1 -f null - </dev/null").c_str()); });
  const double tool_per_frame = std::max(all - first, 1e-6) / double(frames.size() - 1);
  double ours = 0;
  for (auto _ : state) {
    ours = media_bench::best_of(3, [&] {
      for (const auto& f : frames) benchmark::DoNotOptimize(cam::camera_frame_to_bgra(cam::CameraPixelFormat::Mjpeg, f, 1280, 720, 0));
    });
  }
  const double ours_per_frame = ours / double(frames.size());
  state.counters["ours_ms"] = ours_per_frame * 1e3;
  state.counters["ffmpeg_ms"] = tool_per_frame * 1e3;
  state.counters["ratio"] = ours_per_frame / tool_per_frame;
}

BENCHMARK(Mjpeg720p)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
