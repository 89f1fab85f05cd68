// Screen capture and camera decoding beside references in the same run.
//
//  - ScreenGrab/Bare: XShmGetImage of the 1920 x 1080 root into one shared
//    image, nothing else. ScreenGrab/Capture: the capture engine's grab of the
//    same area (XShmGetImage plus the packed BGRA copy with alpha set that
//    every frame needs). Both report frames per second and CPU time per
//    frame; the goal is Capture <= 1.2 x Bare in CPU per frame. Needs an X
//    display (run under Xvfb); skipped without one.
//  - Mjpeg720p: 60 frames of 1280 x 720 MJPEG (made by the ffmpeg tool)
//    decoded and converted to BGRA by the camera path; the counter `ratio` is
//    our time over the tool's time decoding the same frames (its run over all
//    frames less its run over the first, which takes out process start).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "bench_support.hpp"
#include "media/runtime/capture/screen/grabber.hpp"
#include "vorla_framework/media/runtime/capture/camera/frame.hpp"

namespace {

namespace cam = vorla_framework::media::runtime::capture::camera;
namespace x11 = vorla_framework::media::runtime::capture::screen::x11;

constexpr std::uint32_t W = 1920, H = 1080;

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
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(img->data[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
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
  const int screen = DefaultScreen(d);
  for (auto _ : state) {
    auto px = grabber.grab(DefaultRootWindow(d), DefaultVisual(d, screen), DefaultDepth(d, screen), 0, 0, W, H);
    if (!px) state.SkipWithError("grab failed");
    benchmark::DoNotOptimize(px);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(ScreenGrabBare)->Name("ScreenGrab/Bare")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(ScreenGrabCapture)->Name("ScreenGrab/Capture")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
