// Microphone capture on a real PulseAudio server (the private one that the
// test environment starts): a null sink is loaded for each test, a tone is
// played into it, and its monitor is captured through the audio input
// source. Skipped when no server is reachable.
#include "vorla_framework/media/runtime/capture/host/pulse.hpp"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "base/testing/log_capture.hpp"
#include "base/testing/null_sink.hpp"
#include "../../playback/playback_test_support.hpp"
#include "../capture_test_support.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"

namespace vorla_framework::media::runtime::capture::host {
namespace {

using base::testing::command_output;
using base::testing::NullSink;

using capture_test::wait_until;
using input::audio::source::NativeAudioInputSource;



// Plays a 0.25 sine at `freq` into `sink` until stopped.
class TonePlayer {
 public:
  TonePlayer(const std::string& sink, double freq) {
    thread_ = std::jthread([this, sink, freq] {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
      int err = 0;
      pa_simple* play = pa_simple_new(nullptr, "capture test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr,
                                      nullptr, &err);
      if (play == nullptr) return;
      std::vector<float> block(480);
      std::uint64_t n = 0;
      while (!stop_.load()) {
        for (auto& s : block) s = float(0.25 * std::sin(2 * std::numbers::pi * freq * double(n++) / 48000.0));
        if (pa_simple_write(play, block.data(), block.size() * sizeof(float), &err) < 0) break;
      }
      pa_simple_free(play);
    });
  }
  ~TonePlayer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

std::shared_ptr<PulseInputDeviceHost> connect_or_skip() {
  auto host = PulseInputDeviceHost::connect();
  return host ? *host : nullptr;
}

TEST(PulseCapture, ListsSourcesAndMonitors) {
  auto host = connect_or_skip();
  if (!host) GTEST_SKIP() << "no PulseAudio server";
  NullSink sink("quon_capture_list", {.description = "Studio Desk"});
  ASSERT_TRUE(sink.ok());
  NativeAudioInputSource source(host);
  auto listed = source.list_sources();
  ASSERT_TRUE(listed) << debug(listed.error());
  const auto monitor_entry =
      std::find_if(listed->begin(), listed->end(), [&](const auto& s) { return s.id == sink.monitor(); });
  ASSERT_NE(monitor_entry, listed->end());
  EXPECT_EQ(monitor_entry->label, "Monitor of Studio Desk") << "the server's description, not its name, is shown";
  auto monitor = host->default_output_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->has_value());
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
  // Waits until more than `n` calls came (a generous bound, for failures only).
  bool wait_past(int n) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, std::chrono::seconds(20), [&] { return count > n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// Sinks loaded and unloaded (each with its monitor source) are counted and
// told while the watch lives, and no longer once it is dropped.
TEST(PulseCapture, DeviceWatchTellsOfSinksAndSourcesUntilDropped) {
  auto host = connect_or_skip();
  if (!host) GTEST_SKIP() << "no PulseAudio server";
  NativeAudioInputSource source(host);
  WatchCalls calls;
  auto watch = source.watch(calls.callback());
  ASSERT_NE(watch, nullptr);
  const std::string name = "quon_capture_watch_" + std::to_string(::getpid());
  {
    const std::uint64_t before = source.revision();
    NullSink sink(name);
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE(calls.wait_past(0));
    EXPECT_GT(source.revision(), before) << "told before it was counted";
    const int loaded = calls.now();
    sink.unload();
    ASSERT_TRUE(calls.wait_past(loaded));
  }
  watch.reset();
  const int told = calls.now();
  // A second host's watch is told of the next sink, so the server has sent
  // its events to every subscriber by then.
  auto witness_host = connect_or_skip();
  ASSERT_NE(witness_host, nullptr);
  WatchCalls witness;
  auto witness_watch = witness_host->watch_devices(witness.callback());
  NullSink again(name + "_again");
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(witness.wait_past(0));
  again.unload();
  ASSERT_TRUE(witness.wait_past(1));
  EXPECT_EQ(calls.now(), told);
}

TEST(PulseCapture, ToneInTheSinkIsCapturedFromItsMonitorAt48k) {
  auto host = connect_or_skip();
  if (!host) GTEST_SKIP() << "no PulseAudio server";
  NullSink sink("quon_capture_tone");
  ASSERT_TRUE(sink.ok());
  base::testing::LogCapture opened({"vorla_framework::media::runtime::capture::host::pulse"});
  NativeAudioInputSource source(host);
  auto session = source.open(sink.monitor(), 48000);
  ASSERT_TRUE(session) << debug(session.error());
  // The open probes the format with a stream of its own, which never starts:
  // only the capture that runs is named in the log.
  EXPECT_EQ(opened.count("PulseAudio capture on quon_capture_tone.monitor: 48000 Hz"), 1u) << opened.text();
  TonePlayer player("quon_capture_tone", 1000.0);
  std::vector<float> captured;
  std::uint64_t next_ts = 0;
  bool continuous = true;
  ASSERT_TRUE(wait_until([&] {
    for (auto& f : (*session)->read_frames()) {
      EXPECT_EQ(f.sample_rate, 48000u);
      continuous = continuous && f.timestamp == next_ts;
      next_ts += f.frames;
      const auto& s = *f.samples.as_f32();
      captured.insert(captured.end(), s.begin(), s.end());
    }
    // Wait for 0.5 s of tone after it has begun.
    std::size_t loud = 0;
    while (loud < captured.size() && std::abs(captured[loud]) < 0.01f) ++loud;
    return captured.size() > loud + 24000 + 4800;
  }));
  EXPECT_TRUE(continuous);
  std::size_t loud = 0;
  while (loud < captured.size() && std::abs(captured[loud]) < 0.01f) ++loud;
  const auto from = loud + 4800, to = loud + 4800 + 24000;
  // A 0.25 sine has Goertzel power 0.25^2 / 4; other frequencies have none.
  EXPECT_NEAR(playback_test::tone_power(captured, 1000, from, to), 0.25 * 0.25 / 4, 0.004);
  EXPECT_LT(playback_test::tone_power(captured, 1500, from, to), 1e-4);
  float peak = 0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(captured[i]));
  EXPECT_NEAR(peak, 0.25f, 0.02f);
}

// The default microphone is opened without a device name, so the server's
// routing for this client applies: PULSE_SOURCE names a source that is not
// the server's default, and the default microphone captures from it.
TEST(PulseCapture, TheDefaultMicrophoneFollowsTheClientsSourceRouting) {
  if (!connect_or_skip()) GTEST_SKIP() << "no PulseAudio server";
  NullSink sink("quon_capture_routed");
  ASSERT_TRUE(sink.ok());
  ::setenv("PULSE_SOURCE", sink.monitor().c_str(), 1);  // read when a connection is made
  auto host = connect_or_skip();
  ::unsetenv("PULSE_SOURCE");
  ASSERT_TRUE(host);
  auto def = host->default_input_name();
  ASSERT_TRUE(def && *def);
  ASSERT_NE(**def, sink.monitor());  // the server's default is another source
  NativeAudioInputSource source(host);
  auto session = source.open("", 48000);
  ASSERT_TRUE(session) << debug(session.error());
  TonePlayer player("quon_capture_routed", 1000.0);
  std::vector<float> captured;
  ASSERT_TRUE(wait_until([&] {
    for (auto& f : (*session)->read_frames()) {
      const auto& s = *f.samples.as_f32();
      captured.insert(captured.end(), s.begin(), s.end());
    }
    std::size_t loud = 0;
    while (loud < captured.size() && std::abs(captured[loud]) < 0.01f) ++loud;
    return captured.size() > loud + 24000 + 4800;
  })) << "the default microphone never heard the routed source";
  std::size_t loud = 0;
  while (loud < captured.size() && std::abs(captured[loud]) < 0.01f) ++loud;
  EXPECT_NEAR(playback_test::tone_power(captured, 1000, loud + 4800, loud + 28800), 0.25 * 0.25 / 4, 0.004);
}

TEST(PulseCapture, RemovingTheSourceEndsTheSession) {
  auto host = connect_or_skip();
  if (!host) GTEST_SKIP() << "no PulseAudio server";
  NullSink sink("quon_capture_gone");
  ASSERT_TRUE(sink.ok());
  NativeAudioInputSource source(host);
  const auto before = source.revision();
  auto session = source.open(sink.monitor(), 48000);
  ASSERT_TRUE(session) << debug(session.error());
  ASSERT_TRUE(wait_until([&] { return !(*session)->read_frames().empty(); }));
  sink.unload();
  ASSERT_TRUE(wait_until([&] { return (*session)->has_failed(); }));
  EXPECT_TRUE(wait_until([&] { return source.revision() > before; }));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::host
