#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "../../../test_support.hpp"
#include "../capture_test_support.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

using capture_test::wait_until;

TEST(ChooseCameraMode, PicksTheBestFit) {
  const auto F = CameraPixelFormat::Yuyv;
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    std::uint32_t w, h;
    double fps;
    std::optional<std::size_t> pick;
  };
  const Case cases[] = {
      {"only a smaller mode fits", {{F, 640, 480, 30}}, 1280, 720, 30, 0},
      {"exact size too slow: the larger fitting mode at the floor",
       {{F, 1280, 720, 60}, {F, 1920, 1080, 30}}, 1920, 1080, 60, 1},
      {"29.97 reaches a floor of 30", {{F, 640, 480, 29.97}, {F, 320, 240, 30}}, 1280, 720, 30, 0},
      {"fps 0 counts as 30", {{F, 1280, 720, 15}, {F, 1280, 720, 30}}, 1280, 720, 0, 1},
      {"120 must be met exactly, else the floor of 30",
       {{F, 1280, 720, 60}, {F, 640, 480, 120}}, 1280, 720, 120, 0},
      {"nothing fits: the smallest", {{F, 3840, 2160, 30}, {F, 2560, 1440, 30}}, 1280, 720, 30, 1},
      {"no size asked: largest at the floor", {{F, 640, 480, 30}, {F, 1920, 1080, 30}, {F, 3840, 2160, 5}}, 0, 0, 30,
       1},
      {"no size asked, none fast enough: the fastest", {{F, 640, 480, 10}, {F, 1920, 1080, 5}}, 0, 0, 30, 0},
      {"equal candidates: the first wins", {{F, 640, 480, 30}, {CameraPixelFormat::Mjpeg, 640, 480, 30}}, 640, 480,
       30, 0},
      {"empty", {}, 640, 480, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_camera_mode(c.modes, c.w, c.h, c.fps), c.pick) << c.name;
  }
}

TEST(CameraFrame, YuyvFollowsTheLimitedRangeFormula) {
  // Two pixels sharing U = 90, V = 200: Y = 16 and 235.
  const std::vector<std::uint8_t> yuyv = {16, 90, 235, 200};
  const auto f = camera_frame_to_bgra(CameraPixelFormat::Yuyv, yuyv, 2, 1, 5);
  const auto p = f.plane(0);
  auto px = [](int y, int u, int v) {
    const int c = y - 16, d = u - 128, e = v - 128;
    auto clamp = [](int x) { return std::uint8_t(std::clamp(x, 0, 255)); };
    return std::array<std::uint8_t, 4>{clamp((298 * c + 516 * d + 128) >> 8),
                                       clamp((298 * c - 100 * d - 208 * e + 128) >> 8),
                                       clamp((298 * c + 409 * e + 128) >> 8), 255};
  };
  const auto a = px(16, 90, 200), b = px(235, 90, 200);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 4), std::vector<std::uint8_t>(a.begin(), a.end()));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 4, p.end()), std::vector<std::uint8_t>(b.begin(), b.end()));
  EXPECT_EQ(f.timestamp_us, 5);
  EXPECT_TRUE(f.captured);
  EXPECT_EQ(f.stride(0, 0), 8u);
}

// Hostile samples: odd sizes, zero sizes, truncated and empty buffers in
// every format. Each must give a frame of the asked size (all zero where the
// sample is short) without reading outside it (the ASan build checks).
TEST(CameraFrame, HostileSamplesNeverReadOutside) {
  const CameraPixelFormat formats[] = {CameraPixelFormat::Nv12, CameraPixelFormat::Yuyv, CameraPixelFormat::Mjpeg,
                                       CameraPixelFormat::Xrgb32};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {1, 1}, {3, 3}, {5, 2}, {2, 5}, {7, 9}, {64, 48}};
  for (const auto format : formats) {
    for (const auto& [w, h] : sizes) {
      const std::size_t full = std::size_t(w) * h * 4;
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, full / 3, full / 2, full - (full ? 1 : 0), full}) {
        // Heap buffers of exactly n bytes, so an overread is caught.
        auto bytes = std::make_unique<std::uint8_t[]>(n + 1);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 7);
        const auto f = camera_frame_to_bgra(format, std::span(bytes.get(), n), w, h, 0);
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.plane(0).size(), full) << to_string(format) << " " << w << "x" << h << " " << n;
      }
    }
  }
  // A YUYV sample one byte short of its last row is all zero.
  const std::vector<std::uint8_t> short_yuyv(4 * 2 * 2 - 1, 200);
  const auto f = camera_frame_to_bgra(CameraPixelFormat::Yuyv, short_yuyv, 4, 2, 0);
  EXPECT_TRUE(std::all_of(f.plane(0).begin(), f.plane(0).end(), [](std::uint8_t b) { return b == 0; }));
}

// Frames recorded with ffmpeg (the test oracle) go through the conversions:
// YUYV and MJPEG of the same test picture match ffmpeg's own BGRA within the
// rounding of the two conversions.
TEST(CameraFrame, RecordedFramesMatchFfmpeg) {
  if (!media_test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = media_test::temp_dir();
  auto make = [&](const std::string& name, const std::string& args) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i gradients=s=96x64:r=1 -frames:v 1 " + args + " '" +
                            dir + "/" + name + "' </dev/null";
    return std::system(cmd.c_str()) == 0 ? media_test::read_file(dir + "/" + name) : std::vector<std::uint8_t>{};
  };
  const auto yuyv = make("frame.yuyv", "-pix_fmt yuyv422 -f rawvideo");
  const auto jpeg = make("frame.jpg", "-pix_fmt yuvj422p -q:v 2 -f mjpeg");
  ASSERT_EQ(yuyv.size(), 96u * 64 * 2);
  ASSERT_FALSE(jpeg.empty());
  // ffmpeg's own decoding of the recorded files is the reference.
  auto decode = [&](const std::string& input, const std::string& name) {
    const std::string cmd = "ffmpeg -v error -y " + input + " -pix_fmt bgra -f rawvideo '" + dir + "/" + name + "' </dev/null";
    return std::system(cmd.c_str()) == 0 ? media_test::read_file(dir + "/" + name) : std::vector<std::uint8_t>{};
  };
  const auto yuyv_reference =
      decode("-f rawvideo -pix_fmt yuyv422 -s 96x64 -i '" + dir + "/frame.yuyv'", "yuyv.bgra");
  const auto jpeg_reference = decode("-i '" + dir + "/frame.jpg'", "jpeg.bgra");
  ASSERT_EQ(yuyv_reference.size(), 96u * 64 * 4);
  ASSERT_EQ(jpeg_reference.size(), 96u * 64 * 4);
  const auto& reference = yuyv_reference;
  auto max_diff = [&](const input::VideoFrame& f) {
    int worst = 0;
    const auto p = f.plane(0);
    for (std::size_t i = 0; i < reference.size(); ++i) {
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::abs(int(p[i]) - int(reference[i])));
    }
    return worst;
  };
  EXPECT_LE(max_diff(camera_frame_to_bgra(CameraPixelFormat::Yuyv, yuyv, 96, 64, 0)), 4);
  // The two JPEG decoders upsample chroma each their own way.
  const auto decoded = camera_frame_to_bgra(CameraPixelFormat::Mjpeg, jpeg, 96, 64, 0);
  EXPECT_GT(media_test::psnr(decoded.plane(0), jpeg_reference), 35.0);
  // A truncated JPEG still decodes in bounds; a picture of another size is refused.
  const std::vector<std::uint8_t> half(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
  EXPECT_EQ(camera_frame_to_bgra(CameraPixelFormat::Mjpeg, half, 96, 64, 0).plane(0).size(), 96u * 64 * 4);
  std::vector<std::uint8_t> px(48 * 32 * 4);
  EXPECT_FALSE(decode_mjpeg(jpeg, 48, 32, px));
}

// A camera system that replays recorded samples.
class FakeSystem final : public CameraSystem {
 public:
  struct State {
    std::mutex mutex;
    std::deque<CameraSample> samples;
    std::optional<CameraMode> started;
    std::string open_error;
    bool unplug = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<CameraInfo> cameras;
  std::uint64_t changed = 0;
  std::uint64_t changes() override { return changed; }

  base::Result<std::vector<CameraInfo>, std::string> list() override { return cameras; }
  base::Result<std::unique_ptr<CameraDevice>, std::string> open(const CameraInfo&) override {
    if (!state->open_error.empty()) return base::Err{state->open_error};
    class Device final : public CameraDevice {
     public:
      explicit Device(std::shared_ptr<State> s) : s_(std::move(s)) {}
      base::Result<CameraMode, std::string> start(const CameraMode& mode) override {
        std::lock_guard lock(s_->mutex);
        s_->started = mode;
        return mode;
      }
      base::Result<std::optional<CameraSample>, std::string> read(std::chrono::milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(s_->mutex);
        if (s_->unplug) return base::Err{std::string("the camera went away")};
        if (s_->samples.empty()) return std::optional<CameraSample>{};
        auto s = std::move(s_->samples.front());
        s_->samples.pop_front();
        return std::optional<CameraSample>{std::move(s)};
      }
      void stop() override {}

     private:
      std::shared_ptr<State> s_;
    };
    return std::unique_ptr<CameraDevice>(std::make_unique<Device>(state));
  }
};

std::shared_ptr<FakeSystem> fake_with_camera() {
  auto sys = std::make_shared<FakeSystem>();
  sys->cameras.push_back({"/dev/v4l/by-id/usb-cam", "USB Cam",
                          {{CameraPixelFormat::Yuyv, 4, 2, 30}, {CameraPixelFormat::Mjpeg, 1920, 1080, 30}}, true});
  return sys;
}

TEST(NativeVideoInputSource, ReplayedSamplesReachTheSessionConverted) {
  auto sys = fake_with_camera();
  input::video::source::camera::NativeVideoInputSource source(sys);
  auto listed = source.list_sources();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<input::InputSourceInfo>{{"/dev/v4l/by-id/usb-cam", "USB Cam"}}));
  auto session = source.open("", 4, 2, 30);
  ASSERT_TRUE(session) << debug(session.error());
  {
    std::lock_guard lock(sys->state->mutex);
    sys->state->samples.push_back({std::vector<std::uint8_t>(16, 128), 1000});
  }
  std::vector<input::VideoFrame> got;
  ASSERT_TRUE(wait_until([&] {
    for (auto& f : (*session)->read_frames()) got.push_back(std::move(f));
    return !got.empty();
  }));
  EXPECT_EQ(got[0].width, 4u);
  EXPECT_EQ(got[0].timestamp_us, 1000);
  EXPECT_EQ(got[0].plane(0)[3], 255);
  EXPECT_EQ(sys->state->started->format, CameraPixelFormat::Yuyv);
  // Paused, reads are empty; resumed, frames flow again.
  ASSERT_TRUE((*session)->pause());
  EXPECT_TRUE((*session)->read_frames().empty());
  ASSERT_TRUE((*session)->resume());
  {
    std::lock_guard lock(sys->state->mutex);
    sys->state->samples.push_back({std::vector<std::uint8_t>(16, 128), 2000});
  }
  ASSERT_TRUE(wait_until([&] { return !(*session)->read_frames().empty(); }));
}

TEST(NativeVideoInputSource, OpenChoicesAndErrors) {
  auto sys = fake_with_camera();
  input::video::source::camera::NativeVideoInputSource source(sys);
  auto wrong_case = source.open("/dev/v4l/by-id/USB-cam", 0, 0, 0);
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().text, "camera '/dev/v4l/by-id/USB-cam' not found");
  {
    // Zeros ask for 1920 x 1080 at 30.
    auto session = source.open("/dev/v4l/by-id/usb-cam", 0, 0, 0);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(sys->state->mutex);
      return sys->state->started.has_value();
    }));
    EXPECT_EQ(*sys->state->started, (CameraMode{CameraPixelFormat::Mjpeg, 1920, 1080, 30}));
  }
  // A camera that cannot be opened on the worker still yields a session
  // that never delivers.
  sys->state->open_error = "busy";
  auto quiet = source.open("", 4, 2, 30);
  ASSERT_TRUE(quiet);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE((*quiet)->read_frames().empty());
  EXPECT_FALSE((*quiet)->has_failed());

  sys->changed = 3;
  EXPECT_EQ(source.revision(), 3u);

  input::video::source::camera::NativeVideoInputSource empty(std::make_shared<FakeSystem>());
  auto none = empty.open("", 0, 0, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no camera device");
}

TEST(CameraCapture, SecondStartIsRefusedAndStopWaitsForTheWorker) {
  auto sys = fake_with_camera();
  CameraCapture capture(sys, sys->cameras.front(), CameraCaptureConfig{30.0, 4, 2});
  struct Sink final : input::VideoFrameSink {
    std::atomic<int> starts{0}, stops{0};
    void on_frame(input::VideoFrame) override {}
    void on_audio(std::span<const float>, std::uint32_t, std::uint16_t) override {}
    void on_error(MediaError) override {}
    void on_start() override { ++starts; }
    void on_stop() override { ++stops; }
  };
  auto sink = std::make_shared<Sink>();
  ASSERT_TRUE(capture.start(sink));
  auto again = capture.start(std::make_shared<Sink>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "Already capturing");
  ASSERT_TRUE(wait_until([&] { return sink->starts.load() == 1; }));
  ASSERT_TRUE(capture.stop());
  EXPECT_EQ(sink->stops.load(), 1);  // the worker has ended when stop returns
  EXPECT_FALSE(capture.is_running());
  EXPECT_TRUE(capture.stop());
  // An unplugged camera ends the worker; the capture stays started until stopped.
  ASSERT_TRUE(capture.start(sink));
  ASSERT_TRUE(wait_until([&] { return sink->starts.load() == 2; }));
  {
    std::lock_guard lock(sys->state->mutex);
    sys->state->unplug = true;
  }
  ASSERT_TRUE(wait_until([&] { return sink->stops.load() == 2; }));
  EXPECT_TRUE(capture.is_running());
}

// The platform's cameras are the machine's alone: without one the list is
// empty and an open reports the missing device; the test pattern never
// stands in for a camera the user does not have.
TEST(PlatformCamera, NeverOffersTheTestPattern) {
  input::video::source::camera::NativeVideoInputSource source(platform_camera_system());
  const auto listed = source.list_sources();
  ASSERT_TRUE(listed) << debug(listed.error());
  for (const auto& camera : *listed) {
    EXPECT_NE(camera.id, "synthetic:pattern");
    EXPECT_NE(camera.label, "Test pattern");
  }
  if (!listed->empty()) return;  // a machine with a camera: nothing more to see
  const auto opened = source.open("", 1920, 1080, 30);
  ASSERT_FALSE(opened) << "a camera opened on a machine without one";
  EXPECT_NE(debug(opened.error()).find("no camera device"), std::string::npos) << debug(opened.error());
}

TEST(SyntheticCamera, MovingPatternWithACounterThroughTheFullPath) {
  input::video::source::camera::NativeVideoInputSource source(synthetic_camera_system());
  auto session = source.open("", 640, 360, 30);
  ASSERT_TRUE(session) << debug(session.error());
  std::vector<std::uint32_t> counters;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : (*session)->read_frames()) {
      EXPECT_EQ(f.width, 640u);
      EXPECT_EQ(f.height, 360u);
      std::uint32_t c = 0;
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if (f.plane(0)[(4 * 640 + bit * 8 + 4) * 4] > 128) c |= 1u << bit;
      }
      counters.push_back(c);
    }
    return counters.size() >= 3;
  }));
  EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()));
  EXPECT_LT(counters.front(), counters.back());
}

// The test pattern's picture number `n`, drawn from nothing: the gradient
// (blue from the column, green from the row, red 96), the white bar at
// column 8n (wrapping) and n's bits as 8 x 8 cells along the top.
std::vector<std::uint8_t> pattern_picture(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  const std::uint32_t bar = n * 8 % w, bar_end = std::min(w, bar + w / 16 + 1);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
      p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = 96;
      if (x >= bar && x < bar_end) p[0] = p[1] = p[2] = 255;
      if (y < 8 && x / 8 < 32 && (x / 8 + 1) * 8 <= w) p[0] = p[1] = p[2] = ((n >> (x / 8)) & 1) != 0 ? 255 : 0;
    }
  }
  return out;
}

// Each picture handed over in place equals the one drawn from nothing,
// across the bar's wrap, however the pictures are read; a restart at
// another size of the same area draws the new size.
TEST(SyntheticCamera, EachPictureIsTheWholePatternOfItsNumber) {
  auto opened = synthetic_camera_system()->open(CameraInfo{});
  ASSERT_TRUE(opened);
  CameraDevice& device = **opened;
  std::uint32_t n = 0;
  for (const auto& [w, h] : {std::pair{72u, 12u}, {12u, 72u}}) {
    ASSERT_TRUE(device.start({CameraPixelFormat::Xrgb32, w, h, 1000.0}));
    for (int i = 0; i < 12; ++i, ++n) {
      std::vector<std::uint8_t> got;
      if (i % 3 == 2) {
        auto sample = device.read(std::chrono::milliseconds(100));
        ASSERT_TRUE(sample && *sample);
        got = (*sample)->bytes;
      } else {
        auto read = device.read_into(std::chrono::milliseconds(100),
                                     [&](const CameraSampleView& s) { got.assign(s.bytes.begin(), s.bytes.end()); });
        ASSERT_TRUE(read && *read);
      }
      ASSERT_EQ(got, pattern_picture(w, h, n)) << w << "x" << h << " picture " << n;
    }
  }
}

// Each capture size a call asks for up to 1080p comes as asked (a 480p
// request once came at 640 x 360, the next smaller mode).
TEST(SyntheticCamera, DeliversEachCallCaptureSizeAsAsked) {
  input::video::source::camera::NativeVideoInputSource source(synthetic_camera_system());
  for (const auto& [w, h] : {std::pair{854u, 480u}, {1280u, 720u}, {1920u, 1080u}}) {
    auto session = source.open("", w, h, 30);
    ASSERT_TRUE(session) << debug(session.error());
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    ASSERT_TRUE(wait_until([&] {
      for (const auto& f : (*session)->read_frames()) size = std::pair{f.width, f.height};
      return size.has_value();
    }));
    EXPECT_EQ(*size, std::pair(w, h));
  }
}

// The calls of a device watch, waited for as they come.
struct WatchCalls {
  std::mutex mutex;
  std::condition_variable called;
  int count = 0;
  input::DeviceChangeCallback callback() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      called.notify_all();
    };
  }
  // Waits until at least `n` calls came (a generous bound, for failures only).
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

class V4l2Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = std::filesystem::temp_directory_path() / ("quon-v4l2-watch-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    outside = dev.string() + "-outside";
    for (const auto& d : {dev, outside}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
  }
  void TearDown() override {
    std::filesystem::remove_all(dev);
    std::filesystem::remove_all(outside);
  }
  void make(const std::string& name) { std::ofstream(dev / name).put('\0'); }
  std::filesystem::path dev;
  // A sibling folder nobody watches, for nodes moved in and out in one event.
  std::filesystem::path outside;
};

// Video nodes created, moved in or out, re-permissioned and removed are
// counted and told; other entries are not; without a watch nothing is
// counted. Each step is one inotify event (a rename inside the folder is two,
// which may be read, and told, apart).
TEST_F(V4l2Watch, CountsVideoNodesComingAndGoingInItsFolder) {
  auto system = v4l2_camera_system(dev);
  make("video0");
  EXPECT_EQ(system->changes(), 0u) << "counted without a watch";
  WatchCalls calls;
  auto watch = system->watch(calls.callback());
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(system->changes(), 0u) << "a node already there is no change";

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"created", [&] { make("video1"); }},
      {"removed", [&] { std::filesystem::remove(dev / "video0"); }},
      {"moved out", [&] { std::filesystem::rename(dev / "video1", outside / "video1"); }},
      {"moved in", [&] { std::filesystem::rename(outside / "video1", dev / "video3"); }},
      {"given new permissions",
       [&] { std::filesystem::permissions(dev / "video3", std::filesystem::perms::owner_read); }},
  };
  for (const Step& step : steps) {
    const int before = calls.now();
    const std::uint64_t counted = system->changes();
    make("audio" + std::to_string(before));  // another kind of device: told only if wrongly taken for a camera
    step.act();
    ASSERT_TRUE(calls.wait_for(before + 1)) << step.what;
    EXPECT_EQ(calls.now(), before + 1) << step.what << ": an entry that is not a video node was counted";
    EXPECT_GT(system->changes(), counted) << step.what << ": told before it was counted";
  }
}

// Dropping the watch joins its thread: nothing is told or counted after.
TEST_F(V4l2Watch, NothingIsToldOnceTheWatchIsDropped) {
  auto system = v4l2_camera_system(dev);
  WatchCalls calls;
  auto watch = system->watch(calls.callback());
  ASSERT_NE(watch, nullptr);
  make("video0");
  ASSERT_TRUE(calls.wait_for(1));
  const std::uint64_t counted = system->changes();
  watch.reset();
  // A second system's watch sees the next changes, so they have been
  // handed out by the time it is told.
  auto witness_system = v4l2_camera_system(dev);
  WatchCalls witness;
  auto witness_watch = witness_system->watch(witness.callback());
  ASSERT_NE(witness_watch, nullptr);
  make("video1");
  std::filesystem::remove(dev / "video0");
  ASSERT_TRUE(witness.wait_for(1));
  EXPECT_EQ(calls.now(), 1);
  EXPECT_EQ(system->changes(), counted);
}

// A folder that cannot be watched gives no watch, and the cameras are
// still listed.
TEST_F(V4l2Watch, AFolderThatCannotBeWatchedGivesNoWatch) {
  auto system = v4l2_camera_system(dev / "missing");
  WatchCalls calls;
  EXPECT_EQ(system->watch(calls.callback()), nullptr);
  EXPECT_TRUE(system->list());
}

// The session reports the rate the camera delivers at, not the one asked
// for: the encoder counts its key frame interval in it.
TEST(SyntheticCamera, SessionReportsTheModesRateNotTheRequestedOne) {
  input::video::source::camera::NativeVideoInputSource source(synthetic_camera_system());
  for (const std::uint32_t asked : {60u, 30u, 0u}) {
    auto session = source.open("", 640, 360, asked);
    ASSERT_TRUE(session) << debug(session.error());
    ASSERT_TRUE((*session)->frame_rate().has_value()) << "asked " << asked;
    EXPECT_DOUBLE_EQ(*(*session)->frame_rate(), 30.0) << "asked " << asked;
  }
}

// Pooled conversion: a released frame's buffer is used again, and every
// byte of it is rewritten (a sample that cannot be converted leaves zeros,
// never the previous picture).
TEST(CameraFrame, PooledFramesReuseReleasedBuffersAndRewriteThem) {
  FramePool pool(4);
  const std::vector<std::uint8_t> xrgb(4 * 2 * 4, 200);
  const std::uint8_t* first_buffer = nullptr;
  {
    const auto f = camera_frame_to_bgra(CameraPixelFormat::Xrgb32, xrgb, 4, 2, 0, pool);
    first_buffer = f.plane(0).data();
    EXPECT_EQ(f.plane(0)[0], 200);
    EXPECT_EQ(f.plane(0)[3], 255);
  }
  EXPECT_EQ(pool.idle(), 1u);
  struct Case {
    const char* name;
    CameraPixelFormat format;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"short XRGB32", CameraPixelFormat::Xrgb32, std::vector<std::uint8_t>(5, 200)},
      {"short NV12", CameraPixelFormat::Nv12, std::vector<std::uint8_t>(3, 200)},
      {"broken MJPEG", CameraPixelFormat::Mjpeg, std::vector<std::uint8_t>(10, 7)},
  };
  for (const Case& c : cases) {
    const auto f = camera_frame_to_bgra(c.format, c.bytes, 4, 2, 0, pool);
    EXPECT_EQ(f.plane(0).data(), first_buffer) << c.name;
    EXPECT_TRUE(std::all_of(f.plane(0).begin(), f.plane(0).end(), [](std::uint8_t b) { return b == 0; })) << c.name;
  }
  // A held frame keeps its buffer: the next one gets another.
  const auto held = camera_frame_to_bgra(CameraPixelFormat::Xrgb32, xrgb, 4, 2, 0, pool);
  const auto next = camera_frame_to_bgra(CameraPixelFormat::Xrgb32, xrgb, 4, 2, 0, pool);
  EXPECT_NE(held.plane(0).data(), next.plane(0).data());
}

TEST(V4l2Camera, LoopbackDeviceWhenPresent) {
  auto system = v4l2_camera_system();
  auto cameras = system->list();
  ASSERT_TRUE(cameras);
  if (cameras->empty()) {
    GTEST_SKIP() << "no V4L2 capture device (load v4l2loopback and feed it to run this); the V4L2 layer is "
                    "covered here only through the fake device";
  }
  input::video::source::camera::NativeVideoInputSource source(system);
  auto session = source.open(cameras->front().id, 640, 480, 30);
  ASSERT_TRUE(session) << debug(session.error());
  ASSERT_TRUE(wait_until([&] { return !(*session)->read_frames().empty(); }));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::camera
