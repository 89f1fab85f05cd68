// Playback on a real PulseAudio server: a null sink is loaded for the test,
// two remote streams are played into it, and its monitor is recorded.
// Skipped when no server is reachable.
#include "vorla_framework/media/runtime/playback/pulse.hpp"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "base/testing/null_sink.hpp"
#include "base/thread.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"
#include "playback_test_support.hpp"

namespace vorla_framework::media::runtime::playback {
namespace {

using base::testing::command_output;
using base::testing::NullSink;

const base::testing::NullSinkOptions STEREO{.channels = 2, .format = "float32le"};

using playback_test::stereo_tone;
using playback_test::tone_power;

using namespace std::chrono_literals;



std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Records 2.2 s of the test sink's monitor into `monitor` on a thread of its own.
std::jthread record_monitor(std::vector<float>& monitor) {
  return std::jthread([&monitor] {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, 480 * sizeof(float)};
    int err = 0;
    pa_simple* rec = pa_simple_new(nullptr, "playback test", PA_STREAM_RECORD, "quon_playback_test.monitor", "monitor",
                                   &spec, nullptr, &attr, &err);
    if (rec == nullptr) return;
    std::vector<float> chunk(480);
    for (int i = 0; i < 220; ++i) {  // 2.2 s
      if (pa_simple_read(rec, chunk.data(), chunk.size() * sizeof(float), &err) < 0) break;
      monitor.insert(monitor.end(), chunk.begin(), chunk.end());
    }
    pa_simple_free(rec);
  });
}

// Whether the server reported the stream's latency within 10 s: a fresh
// null sink plays its first block of about 2 s before it follows the
// stream's latency, which is known from then on.
bool latency_known(const OutputStream& stream) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!stream.latency_ms() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return stream.latency_ms().has_value();
}

// A render callback playing a 440 Hz tone (silence without `sound`) that
// stalls the mainloop for 120 ms once `stall` is set, long enough to drain
// the stream's buffer.
RenderCallback stalling_tone(std::atomic<bool>& stall, bool sound = true) {
  return [&stall, sound, at = std::size_t{0}](std::span<float> out) mutable {
    for (float& s : out) s = sound ? 0.25f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(at++ / 2) / 48000.0)) : 0.0f;
    if (stall.exchange(false)) std::this_thread::sleep_for(120ms);
  };
}

// A stream opened with no sink's name plays on the server's default sink;
// the listing puts that sink first, wherever the server lists it.
TEST(PulsePlayback, TheServersDefaultSinkIsListedFirst) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  NullSink first("quon_playback_listed_a", STEREO);
  NullSink second("quon_playback_listed_b", STEREO);
  ASSERT_TRUE(first.ok() && second.ok());
  std::string before = command_output("pactl get-default-sink");
  while (!before.empty() && (before.back() == '\n' || before.back() == ' ')) before.pop_back();
  DeviceAudioOutput output(*host);
  for (const char* chosen : {"quon_playback_listed_b", "quon_playback_listed_a"}) {
    command_output(std::string("pactl set-default-sink ") + chosen);
    auto listed = output.list();
    ASSERT_TRUE(listed) << listed.error().text;
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(listed->front().id, chosen);
    const auto ours = std::count_if(listed->begin(), listed->end(),
                                    [](const auto& d) { return d.id.starts_with("quon_playback_listed_"); });
    EXPECT_EQ(ours, 2) << "every sink stays listed";
  }
  if (!before.empty()) command_output("pactl set-default-sink " + before);
}

// The policies of this process's PulseAudio mainloop threads.
std::vector<int> mainloop_policies() {
  std::vector<int> policies;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "threaded-ml") continue;
    policies.push_back(sched_getscheduler(static_cast<pid_t>(std::stoi(task.path().filename().string()))));
  }
  return policies;
}

// The mainloop thread that answers the server's refill requests runs
// round-robin realtime where the process may, reset for anything it starts.
TEST(PulsePlayback, TheMainloopRunsRealtimeWherePermitted) {
  base::AudioThreadPriority got{};
  std::jthread([&] { got = base::raise_current_thread_for_audio(); }).join();
  if (got != base::AudioThreadPriority::Realtime) GTEST_SKIP() << "this process may not use realtime";
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  const std::vector<int> raised = {SCHED_RR | SCHED_RESET_ON_FORK};
  std::vector<int> seen;
  for (int i = 0; i < 200 && seen != raised; ++i) {
    seen = mainloop_policies();
    if (seen != raised) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(seen, raised);
}

// The index of the first playback stream on sink `sink`, "" when none.
std::string stream_on(const std::string& sink) {
  std::string sink_index;
  for (const std::string& line : lines_of(command_output("pactl list short sinks"))) {
    const auto fields = fields_of(line);
    if (fields.size() > 1 && fields[1] == sink) sink_index = fields[0];
  }
  if (sink_index.empty()) return {};
  for (const std::string& line : lines_of(command_output("pactl list short sink-inputs"))) {
    const auto fields = fields_of(line);
    if (fields.size() > 1 && fields[1] == sink_index) return fields[0];
  }
  return {};
}

// A session tells how much of its queue the stream takes at once: the block
// the server asked for last, whatever size the server chose.
TEST(PulsePlayback, ASessionTellsTheBlockTheServerLastAskedFor) {
  auto pulse = PulseOutputDeviceHost::connect();
  if (!pulse) GTEST_SKIP() << "no PulseAudio server: " << pulse.error().text;
  NullSink sink("quon_playback_block_test", STEREO);
  ASSERT_TRUE(sink.ok());
  // The server's stream, each block it asks for kept under `mutex` with
  // the render that fills it.
  struct Watched final : OutputDeviceHost {
    std::shared_ptr<OutputDeviceHost> inner;
    std::mutex mutex;
    std::size_t last_samples = 0;
    std::uint32_t channels = 0, rate = 0;
    base::Result<std::vector<OutputDeviceEntry>, MediaError> enumerate() override { return inner->enumerate(); }
    base::Result<std::unique_ptr<OutputStream>, MediaError> open_stream(const std::optional<std::string>& name,
                                                                        RenderCallback render) override {
      auto stream = inner->open_stream(name, [this, render = std::move(render)](std::span<float> out) {
        std::lock_guard lock(mutex);
        render(out);
        last_samples = out.size();
      });
      if (stream) {
        std::lock_guard lock(mutex);
        channels = (*stream)->channels();
        rate = (*stream)->sample_rate();
      }
      return stream;
    }
  };
  auto host = std::make_shared<Watched>();
  host->inner = *pulse;
  DeviceAudioOutput output(host);
  auto session = output.open("quon_playback_block_test", 48000);
  ASSERT_TRUE(session) << session.error().text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::size_t asked = 0;
  std::optional<std::uint64_t> told;
  // The first blocks may come before the mixer is in place; every later
  // one goes through it.
  while (!told && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(host->mutex);
    asked = host->last_samples;
    told = (*session)->read_block_us();
  }
  ASSERT_TRUE(told) << "the session never told a block";
  std::lock_guard lock(host->mutex);
  ASSERT_GT(host->channels, 0u);
  EXPECT_EQ(told, std::uint64_t{asked / host->channels} * 1'000'000 / host->rate);
}

// The output says which sink its sessions play on, and follows the server
// when it moves their stream (a mixer application, or a sink that went away).
TEST(PulsePlayback, TheSinkASessionPlaysOnIsReportedAndFollowedWhenTheServerMovesIt) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  NullSink first("quon_playback_moved_a", STEREO);
  NullSink second("quon_playback_moved_b", STEREO);
  ASSERT_TRUE(first.ok() && second.ok());
  DeviceAudioOutput output(*host);
  EXPECT_EQ(output.playing_on("quon_playback_moved_a"), std::nullopt) << "nothing open yet";
  auto session = output.open("quon_playback_moved_a", 48000);
  ASSERT_TRUE(session) << session.error().text;
  EXPECT_EQ(output.playing_on("quon_playback_moved_a"), "quon_playback_moved_a");
  EXPECT_EQ(output.playing_on(""), std::nullopt) << "no session is open on the default output";

  const std::string stream = stream_on("quon_playback_moved_a");
  ASSERT_FALSE(stream.empty()) << command_output("pactl list short sink-inputs");
  command_output("pactl move-sink-input " + stream + " quon_playback_moved_b");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (output.playing_on("quon_playback_moved_a") != "quon_playback_moved_b" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(output.playing_on("quon_playback_moved_a"), "quon_playback_moved_b");

  session->reset();
  EXPECT_EQ(output.playing_on("quon_playback_moved_a"), std::nullopt) << "the last session closed the stream";
}

TEST(PulsePlayback, TwoStreamsAreMixedIntoTheSinkAndTheReference) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  NullSink sink("quon_playback_test", STEREO);
  ASSERT_TRUE(sink.ok());
  DeviceAudioOutput output(*host);
  auto listed = output.list();
  ASSERT_TRUE(listed) << listed.error().text;
  const auto entry =
      std::find_if(listed->begin(), listed->end(), [](const auto& d) { return d.id == "quon_playback_test"; });
  ASSERT_NE(entry, listed->end());
  EXPECT_EQ(entry->name, "Null Output") << "the server's description, not its name, is shown";

  // One take: record the sink's monitor while the two streams play, and
  // collect what the streams handed to the echo reference.
  struct Take {
    std::vector<float> monitor;
    std::vector<float> reference;
  };
  auto take = [&]() -> Take {
    Take t;
    auto& monitor = t.monitor;
    auto& reference = t.reference;
    std::jthread recorder = record_monitor(monitor);
    std::this_thread::sleep_for(300ms);

    auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
    auto a = output.open("quon_playback_test", 48000);
    auto b = output.open("quon_playback_test", 16000);
    if (!a || !b) {
      ADD_FAILURE() << "open failed: " << (a ? b.error() : a.error()).text;
      recorder.join();
      return t;
    }
    (*a)->set_aec_reference(ring);
    (*b)->set_aec_reference(ring);
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 150; ++k) {  // 1.5 s of 10 ms frames
      while (!(*a)->needs_frames() && !(*b)->needs_frames()) std::this_thread::sleep_for(1ms);
      (*a)->play(stereo_tone(440, 48000, 480, static_cast<std::size_t>(k) * 480));
      (*b)->play(stereo_tone(1000, 16000, 160, static_cast<std::size_t>(k) * 160));
      for (auto& chunk : ring->read(480)) reference.insert(reference.end(), chunk.begin(), chunk.end());
      std::this_thread::sleep_until(t0 + (k + 1) * 10ms);
    }
    a->reset();
    b->reset();
    recorder.join();
    for (auto& chunk : ring->read(480)) reference.insert(reference.end(), chunk.begin(), chunk.end());

    return t;
  };

  // A dropout on a loaded machine (the server reports it as an underrun)
  // leaves a gap in the monitor that the reference does not have; such a
  // take says nothing about mixing, so it is taken again.
  Take t;
  int takes = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto before = (*host)->underruns();
    t = take();
    ++takes;
    const auto dropped = (*host)->underruns() - before;
    if (HasFailure() || dropped == 0) break;
  }
  const auto& monitor = t.monitor;
  const auto& reference = t.reference;
  SCOPED_TRACE("takes: " + std::to_string(takes));

  // Each tone's level: its power in the loudest 200 ms window of the 1.5 s
  // after the first loud sample. The two streams need not start together
  // (on a loaded machine one can start a few hundred ms after the other),
  // so a fixed window after the first sound can catch one tone only.
  const auto level = [](const std::vector<float>& s, double freq, std::size_t from) {
    double best = 0;
    for (std::size_t at = from; at + 9600 <= std::min(s.size(), from + 72000); at += 2400) {
      best = std::max(best, tone_power(s, freq, at, at + 9600));
    }
    return best;
  };
  // The monitor holds the sum: both tones, each at about its own level.
  ASSERT_GT(monitor.size(), 48000u);
  std::size_t loud = 0;
  while (loud < monitor.size() && std::abs(monitor[loud]) < 0.01f) ++loud;
  ASSERT_LT(loud + 24000, monitor.size());
  const double m440 = level(monitor, 440, loud);
  const double m1000 = level(monitor, 1000, loud);
  EXPECT_GT(m440, 0.005);
  EXPECT_GT(m1000, 0.005);
  // The reference holds the same mix, at the same levels.
  ASSERT_GT(reference.size(), 24000u);
  std::size_t rl = 0;
  while (rl < reference.size() && std::abs(reference[rl]) < 0.01f) ++rl;
  ASSERT_LT(rl + 24000, reference.size());
  const double r440 = level(reference, 440, rl);
  const double r1000 = level(reference, 1000, rl);
  EXPECT_NEAR(r440 / m440, 1.0, 0.1);
  EXPECT_NEAR(r1000 / m1000, 1.0, 0.1);
}

// A render callback that stalls the server's mainloop thread for 120 ms
// drains the stream's buffer and the server reports an underrun. While the
// stream plays a tone, the underrun cut sound: it is counted and the stream
// asks for more buffer, which the server grants. While it plays silence (an
// idle call), it is counted as silent and the buffer stays. (What the stream
// reports queued need not follow soon on a loaded machine: the server fills
// the larger buffer as the stream's writes keep up.)
TEST(PulsePlayback, AnUnderrunThatCutSoundBuysTheStreamMoreBuffer) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "a tone" : "silence");
    const std::string name = "quon_playback_underrun_" + std::to_string(::getpid());
    NullSink sink(name, STEREO);
    ASSERT_TRUE(sink.ok());
    std::atomic<bool> stall{false};
    auto stream = (*host)->open_stream(name, stalling_tone(stall, sound));
    ASSERT_TRUE(stream) << stream.error().text;
    ASSERT_TRUE(latency_known(**stream));
    // At its first size, or larger when a loaded machine underran sooner
    // than the stall.
    const std::uint32_t first = (*host)->granted_buffer_ms();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 60u) << "the stream starts small";
    const auto underruns = (*host)->underruns(), silent = (*host)->silent_underruns();
    stall.store(true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    if (sound) {
      while ((*host)->granted_buffer_ms() <= first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_GT((*host)->underruns(), underruns);
      EXPECT_GT((*host)->granted_buffer_ms(), first) << "first " << first << " ms";
    } else {
      while ((*host)->silent_underruns() == silent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_GT((*host)->silent_underruns(), silent);
      // A buffer request would be answered within the mainloop's next turns.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ((*host)->underruns(), underruns);
      EXPECT_EQ((*host)->granted_buffer_ms(), first);
    }
  }
}

// The buffer an underrun bought is latency for every later sound: once the
// stream has played a calm spell it is given back, down to the first size,
// and the next stream on the connection starts there again.
TEST(PulsePlayback, ABufferGrownByAnUnderrunIsGivenBackAfterACalmSpell) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  const std::string name = "quon_playback_give_back_" + std::to_string(::getpid());
  NullSink sink(name, STEREO);
  ASSERT_TRUE(sink.ok());
  std::atomic<bool> stall{false};
  auto stream = (*host)->open_stream(name, stalling_tone(stall));
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(latency_known(**stream));
  const std::uint32_t first = (*host)->granted_buffer_ms();
  stall.store(true);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*host)->granted_buffer_ms() <= first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT((*host)->granted_buffer_ms(), first);
  // A frame back per calm spell of 4 s; a loaded machine's own underruns
  // restart (and may lengthen) the spell.
  deadline = std::chrono::steady_clock::now() + 40s;
  while ((*host)->granted_buffer_ms() > first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE((*host)->granted_buffer_ms(), first);
  stream->reset();
  auto next = (*host)->open_stream(name, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); });
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_LE((*host)->granted_buffer_ms(), first) << "the next stream starts at the size given back to";
}

// A render callback that stalls the mainloop for 120 ms starves the sink.
// The sink plays on meanwhile, and the stream's next refill covers the time
// it lost as well, so the audio rendered keeps up with the clock: what the
// mixer gives after a gap is played at once, not 120 ms late (a stream that
// waited to prebuffer would stay that far behind for good).
TEST(PulsePlayback, AnUnderrunDoesNotDelayWhatFollows) {
  auto host = PulseOutputDeviceHost::connect();
  if (!host) GTEST_SKIP() << "no PulseAudio server: " << host.error().text;
  const std::string name = "quon_playback_catch_up_" + std::to_string(::getpid());
  NullSink sink(name, STEREO);
  ASSERT_TRUE(sink.ok());
  std::atomic<bool> stall{false};
  std::atomic<std::uint64_t> rendered{0};  // frames
  auto stream = (*host)->open_stream(name, [&stall, &rendered](std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.25f);
    if (stall.exchange(false)) std::this_thread::sleep_for(120ms);
    rendered.fetch_add(out.size() / 2);
  });
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(latency_known(**stream));
  // Rendered ahead of the clock, in ms: the buffer queued in the server.
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t at_start = rendered.load();
  const auto lead_ms = [&] {
    const double clock_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(rendered.load() - at_start) / 48.0 - clock_ms;
  };
  std::this_thread::sleep_for(300ms);
  const double before = lead_ms();
  const auto underruns = (*host)->underruns();
  stall.store(true);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*host)->underruns() == underruns && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT((*host)->underruns(), underruns);
  std::this_thread::sleep_for(500ms);
  // The stream asked one frame more after the underrun; anything near the
  // stall's 120 ms is the gap carried on.
  EXPECT_NEAR(lead_ms(), before, 40.0) << "before the stall " << before << " ms";
}

// A stream closed just after an underrun asked for more buffer: the
// server's answer to the request can come after the stream is gone, and must
// not reach it (under the address sanitizer a use after free, otherwise a
// crash now and then).
TEST(PulsePlayback, AStreamClosedWhileItAsksForMoreBufferIsGone) {
  if (!PulseOutputDeviceHost::connect()) GTEST_SKIP() << "no PulseAudio server";
  const std::string name = "quon_playback_closed_" + std::to_string(::getpid());
  NullSink sink(name, STEREO);
  ASSERT_TRUE(sink.ok());
  // Each round on a connection of its own: a connection's streams start at
  // the buffer its last one reached, and a stream at the largest asks no more.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto host = PulseOutputDeviceHost::connect();
    ASSERT_TRUE(host) << host.error().text;
    std::atomic<bool> stall{false};
    auto stream = (*host)->open_stream(name, [&stall](std::span<float> out) {
      std::fill(out.begin(), out.end(), 0.25f);
      if (stall.exchange(false)) std::this_thread::sleep_for(120ms);
    });
    ASSERT_TRUE(stream) << stream.error().text;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(*stream)->latency_ms() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const auto underruns = (*host)->underruns();
    stall.store(true);
    while ((*host)->underruns() == underruns && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_GT((*host)->underruns(), underruns);
    stream->reset();  // the request just sent is still unanswered
    // The connection's mainloop runs on: a late answer to the closed stream
    // would land now.
    std::this_thread::sleep_for(100ms);
    EXPECT_GT((*host)->granted_buffer_ms(), 0u);
  }
}

}  // namespace
}  // namespace vorla_framework::media::runtime::playback
