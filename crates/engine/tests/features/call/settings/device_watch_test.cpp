// Device lists that follow hot-plug without polling: the engine is driven
// the way the event loop drives it (one update per batch of wakes, none
// otherwise), cameras come and go in a device folder of the test's own, and
// microphones and outputs on the private sound server of the test
// environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "../../../support.hpp"
#include "ecs/app/app.hpp"
#include "fakes.hpp"
#include "quon_engine/features/call/settings/devices.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"

namespace quon_engine::features::call::settings::devices {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace media = vorla_framework::media::runtime;
namespace cam = media::capture::camera;
using Clock = std::chrono::steady_clock;

// Cameras named after the "video*" entries of a folder, listed in name
// order; the folder is watched by the V4L2 system's own watch. A gate holds
// a listing until the test opens it.
class FolderCameras final : public cam::CameraSystem {
 public:
  explicit FolderCameras(fs::path dir) : dir_(std::move(dir)), v4l2_(cam::v4l2_camera_system(dir_)) {}
  base::Result<std::vector<cam::CameraInfo>, std::string> list() override {
    {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return !gated_; });
    }
    std::vector<cam::CameraInfo> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("video", 0) == 0) out.push_back({name, "Camera " + name, {}, false});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }
  base::Result<std::unique_ptr<cam::CameraDevice>, std::string> open(const cam::CameraInfo&) override {
    return base::Err{std::string("not a camera")};
  }
  std::uint64_t changes() override { return v4l2_->changes(); }
  std::unique_ptr<media::input::DeviceWatch> watch(media::input::DeviceChangeCallback on_change) override {
    return v4l2_->watch(std::move(on_change));
  }
  void gate(bool on) {
    {
      std::lock_guard lock(mutex_);
      gated_ = on;
    }
    opened_.notify_all();
  }

 private:
  fs::path dir_;
  std::shared_ptr<cam::CameraSystem> v4l2_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool gated_ = false;
};

// The wakes the engine's workers post, as the event loop receives them.
struct Wakes {
  std::mutex mutex;
  std::condition_variable posted;
  int pending = 0;
};

class DeviceWatching : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    dev_ = fs::temp_directory_path() / ("quon-dev-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dev_);
    fs::create_directories(dev_);
  }
  void TearDown() override {
    runner.reset();
    app.reset();
    fs::remove_all(dev_);
    EngineTest::TearDown();
  }

  // The engine over the given sources (null: the platform's), with the
  // wake edge that `serve` answers. Start-up wakes are served first.
  void start(std::shared_ptr<media::input::video::source::VideoInputSource> cameras,
             std::shared_ptr<media::input::audio::source::AudioInputSource> mics,
             std::shared_ptr<media::output::audio::AudioOutput> outputs) {
    app = std::make_unique<ecs::App>();
    app->insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[wakes = wakes] {
      {
        std::lock_guard lock(wakes->mutex);
        ++wakes->pending;
      }
      wakes->posted.notify_all();
    }});
    app->add_plugins(services());
    app->add_plugins(EnginePlugin{});
    quon_engine::testing::add_update_pacer(*app);
    if (cameras) app->world().insert_resource(list::VideoSources{std::move(cameras)});
    if (mics) app->world().insert_resource(list::AudioSources{std::move(mics)});
    if (outputs) app->world().insert_resource(list::Outputs{std::move(outputs)});
    runner = std::make_unique<ecs::ManualRunner>(*app);
    runner->update();
    while (serve_for(300ms) > 0) {
    }
  }

  // Runs one update per batch of wakes until `done` holds after one or the
  // timeout ends; false on the timeout.
  bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (!next_wake(deadline)) return false;
      runner->update();
      ++updates;
    }
    return true;
  }
  // The updates the wakes of `period` cause.
  int serve_for(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    int n = 0;
    while (next_wake(deadline)) {
      runner->update();
      ++n;
    }
    updates += n;
    return n;
  }
  bool next_wake(Clock::time_point deadline) {
    std::unique_lock lock(wakes->mutex);
    if (!wakes->posted.wait_until(lock, deadline, [&] { return wakes->pending > 0; })) return false;
    wakes->pending = 0;
    return true;
  }

  ecs::World& w() { return app->world(); }
  bool pending() { return w().has<list::Pending>(shell(*app)); }
  std::vector<std::string> listed(std::uint8_t kind) {
    std::vector<std::string> out;
    for (auto& d : rebind::devices_of_kind_texts(*w().get<CallDevicesState>(shell(*app)), kind)) out.push_back(d.id);
    return out;
  }
  bool lists(std::uint8_t kind, const std::string& id) {
    const auto l = listed(kind);
    return std::find(l.begin(), l.end(), id) != l.end();
  }
  void make_node(const std::string& name) { std::ofstream(dev_ / name).put('\0'); }

  fs::path dev_;
  std::shared_ptr<Wakes> wakes = std::make_shared<Wakes>();
  std::unique_ptr<ecs::App> app;
  std::unique_ptr<ecs::ManualRunner> runner;
  int updates = 0;
};

// A camera plugged in and out of an idle engine: each change costs the
// update it wakes and the one that applies the listing it started, and a
// quiet engine runs none.
TEST_F(DeviceWatching, CamerasComingAndGoingWakeExactlyTheUpdatesTheyNeed) {
  auto folder = std::make_shared<FolderCameras>(dev_);
  start(std::make_shared<media::input::video::source::camera::NativeVideoInputSource>(folder),
        std::make_shared<testing::FakeMics>(), std::make_shared<testing::FakeOutputs>());
  EXPECT_EQ(serve_for(500ms), 0) << "an idle engine with nothing plugged in updated";

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> cameras;
  };
  const Step steps[] = {
      {"plug in", [&] { make_node("video0"); }, {"video0"}},
      {"another device node", [&] { make_node("media0"); }, {"video0"}},
      {"plug in a second", [&] { make_node("video2"); }, {"video0", "video2"}},
      {"unplug", [&] { fs::remove(dev_ / "video0"); }, {"video2"}},
  };
  for (const Step& step : steps) {
    const std::uint64_t revision = folder->changes();
    updates = 0;
    step.act();
    if (step.cameras == listed(0)) {
      // Not a camera: nothing may wake.
      EXPECT_EQ(serve_for(300ms), 0) << step.what;
      EXPECT_EQ(folder->changes(), revision) << step.what;
      continue;
    }
    ASSERT_TRUE(serve_until([&] { return listed(0) == step.cameras && !pending(); })) << step.what;
    EXPECT_EQ(w().resource<list::SeenRevisions>().camera, folder->changes()) << step.what;
    EXPECT_EQ(serve_for(300ms), 0) << step.what << ": updates after the list settled";
    EXPECT_EQ(updates, 2) << step.what << ": one update for the change, one for the finished list";
  }
}

// A camera plugged in while the list is being taken is listed by a second
// listing that starts when the first is applied, with no wake of its own.
TEST_F(DeviceWatching, AChangeDuringAListingIsListedWhenThatListingIsApplied) {
  auto folder = std::make_shared<FolderCameras>(dev_);
  start(std::make_shared<media::input::video::source::camera::NativeVideoInputSource>(folder),
        std::make_shared<testing::FakeMics>(), std::make_shared<testing::FakeOutputs>());
  folder->gate(true);
  make_node("video0");
  ASSERT_TRUE(serve_until([&] { return pending(); }));
  make_node("video1");
  ASSERT_TRUE(serve_until([&] { return folder->changes() >= 2; }));
  (void)serve_for(100ms);  // the second change's wake, while the first listing is held
  EXPECT_TRUE(pending());
  folder->gate(false);
  ASSERT_TRUE(serve_until([&] { return listed(0) == std::vector<std::string>{"video0", "video1"} && !pending(); }));
  EXPECT_EQ(w().resource<list::SeenRevisions>().camera, folder->changes());
}

// Microphones and outputs on the sound server: a null sink loaded brings
// an output and its monitor (a microphone); unloaded, both go.
TEST_F(DeviceWatching, SinksLoadedAndUnloadedOnTheSoundServerReachTheList) {
  start(nullptr, nullptr, nullptr);
  if (!w().resource<list::AudioSources>().source->list_sources()) GTEST_SKIP() << "no sound server";
  const std::string sink = "quon_watch_" + std::to_string(::getpid());
  auto pactl = [](const std::string& args) {
    std::string out;
    if (FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
      ::pclose(p);
    }
    return out;
  };
  const int module = std::atoi(pactl("load-module module-null-sink sink_name=" + sink).c_str());
  ASSERT_GT(module, 0);
  auto has_output = [&] {
    for (auto& d : rebind::devices_of_kind_texts(*w().get<CallDevicesState>(shell(*app)), 2)) {
      if (d.id.find(sink) != std::string::npos || d.label.find(sink) != std::string::npos) return true;
    }
    return false;
  };
  const bool added = serve_until([&] { return lists(1, sink + ".monitor") && has_output() && !pending(); });
  (void)pactl("unload-module " + std::to_string(module));
  ASSERT_TRUE(added);
  ASSERT_TRUE(serve_until([&] { return !lists(1, sink + ".monitor") && !has_output() && !pending(); }));
}

// The watches belong to the app: once it is dropped, their threads are
// gone and a camera plugged in wakes nothing.
TEST_F(DeviceWatching, DroppingTheAppEndsTheWatches) {
  auto folder = std::make_shared<FolderCameras>(dev_);
  start(std::make_shared<media::input::video::source::camera::NativeVideoInputSource>(folder),
        std::make_shared<testing::FakeMics>(), std::make_shared<testing::FakeOutputs>());
  runner.reset();
  app.reset();
  // A watch of its own on the folder is told of the node, so the node has
  // been handed to every watch there is by then.
  auto witness = cam::v4l2_camera_system(dev_);
  std::mutex mutex;
  std::condition_variable told;
  bool seen = false;
  auto witness_watch = witness->watch([&] {
    {
      std::lock_guard lock(mutex);
      seen = true;
    }
    told.notify_all();
  });
  ASSERT_NE(witness_watch, nullptr);
  make_node("video0");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, 30s, [&] { return seen; }));
  }
  EXPECT_EQ(folder->changes(), 0u) << "a watch outlived its app";
}

}  // namespace
}  // namespace quon_engine::features::call::settings::devices
