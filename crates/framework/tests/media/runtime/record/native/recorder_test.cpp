// Whole takes through the control and the worker: real Opus and H.264
// encoders, a synthetic window capture, files checked with the external
// Matroska tools and decoded with ffmpeg.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "../record_test_support.hpp"
#include "vorla_framework/media/runtime/record/native/control.hpp"

namespace vorla_framework::media::runtime::record::native {
namespace {

using namespace std::chrono_literals;
using record_test::TempDir;

// Must match an id that SyntheticHost lists; a handle with another id is refused as unavailable.
constexpr std::uint64_t APP_WINDOW = 0x2A00007;

// Draws the "call window": a solid colour that changes every 10 frames, at
// 30 frames per second on its own thread.
class SyntheticCapture final : public WindowCapture {
 public:
  // The script is asked before each frame, with the frame's index. An error it returns goes to the
  // sink and ends the capture; an empty script means no errors.
  SyntheticCapture(std::uint32_t w, std::uint32_t h, std::function<std::optional<MediaError>(int)> script)
      : w_(w), h_(h), script_(std::move(script)) {}
  // Joins the thread while all members are still alive. Members are destroyed in reverse order, so
  // stopping_ would otherwise go before thread_ while the loop still reads it.
  ~SyntheticCapture() override { (void)stop(); }
  base::Result<void, MediaError> start(std::unique_ptr<input::VideoFrameSink> sink) override {
    // Stored before the thread starts, because the loop uses sink_ without a lock.
    sink_ = std::move(sink);
    thread_ = std::jthread([this] {
      // Frames on a 30 fps timer, as a real capture delivers them.
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; !stopping_; ++i) {
        if (auto e = script_ ? script_(i) : std::nullopt) {
          sink_->on_error(*e);
          return;
        }
        // A negative size_change_at_ turns the change off. Otherwise frames from that index on are
        // two pixels wider than the size the capture was opened with, and the width stays even.
        const bool grown = size_change_at_ >= 0 && i >= size_change_at_;
        if (delivers_) sink_->on_frame(frame(i, grown ? w_ + 2 : w_, h_));
        // A late capture thread hands over a backlog: two frames at once.
        if (delivers_ && bursts_) sink_->on_frame(frame(i, grown ? w_ + 2 : w_, h_));
        // Each deadline is counted from t0 and not from the previous frame, so a slow frame does
        // not shift the later ones.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds((i + 1) * 1'000'000 / 30));
      }
    });
    return base::ok;
  }
  // Can be called repeatedly, since a joined thread is no longer joinable; the destructor relies
  // on this. The flag is read once per round, so the call may wait for a frame interval. It must
  // not run on the capture thread, which cannot join itself.
  base::Result<void, MediaError> stop() override {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return base::ok;
  }
  static std::array<std::uint8_t, 3> colour(int i) {  // B, G, R
    // Frames 0 to 9 are phase 0, 10 to 19 phase 1, 20 to 29 phase 2, and frame 30 starts again at
    // phase 0.
    const int phase = (i / 10) % 3;
    return phase == 0 ? std::array<std::uint8_t, 3>{200, 40, 40}
                      : phase == 1 ? std::array<std::uint8_t, 3>{40, 200, 40} : std::array<std::uint8_t, 3>{40, 40, 200};
  }
  // The thread reads these three settings without synchronisation, so they must be set before
  // start.
  int size_change_at_ = -1;
  bool delivers_ = true;
  bool bursts_ = false;

 private:
  // Fills a tightly packed BGRA image with one colour; the row stride is exactly w * 4 bytes.
  static input::VideoFrame frame(int i, std::uint32_t w, std::uint32_t h) {
    input::VideoFrame f;
    f.width = w;
    f.height = h;
    f.format = input::PixelFormat::Bgra;
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    const auto c = colour(i);
    for (std::size_t p = 0; p < px.size(); p += 4) {
      px[p] = c[0];
      px[p + 1] = c[1];
      px[p + 2] = c[2];
      px[p + 3] = 255;
    }
    f.data = input::cpu_frame_data({std::move(px)}, {std::size_t{w} * 4});
    f.captured = true;
    return f;
  }
  std::uint32_t w_, h_;
  std::function<std::optional<MediaError>(int)> script_;
  std::unique_ptr<input::VideoFrameSink> sink_;
  std::jthread thread_;
  std::atomic<bool> stopping_{false};
};

class SyntheticHost final : public RecordingCaptureHost {
 public:
  // The app window is listed second, so a recorder that simply took the first entry would be
  // caught.
  std::vector<CaptureWindow> list_windows() override {
    return {{0x1000, 800, 600, "other"}, {APP_WINDOW, window_w, window_h, "call"}};
  }
  base::Result<std::unique_ptr<WindowCapture>, MediaError> open_window_capture(const CaptureWindow&, std::uint32_t w,
                                                                            std::uint32_t h, double) override {
    // Keeps the size the recorder asked for, so that a test can compare it with the window size.
    requested = {w, h};
    auto c = std::make_unique<SyntheticCapture>(w, h, script);
    // The settings are copied when the capture is opened, so a test must change the host before it
    // starts the take.
    c->size_change_at_ = size_change_at;
    c->delivers_ = delivers;
    c->bursts_ = bursts;
    return std::unique_ptr<WindowCapture>(std::move(c));
  }
  std::uint32_t window_w = 320, window_h = 240;
  std::pair<std::uint32_t, std::uint32_t> requested;
  std::function<std::optional<MediaError>(int)> script;
  int size_change_at = -1;
  bool delivers = true;
  bool bursts = false;
};

class RecorderTest : public ::testing::Test {
 protected:
  // Sends finished files to the test's temporary directory and counts change callbacks. The
  // lambdas hold a pointer to the fixture, so a control built from these services must be gone
  // before the fixture is; the tests keep theirs as local variables.
  RecorderServices services() {
    RecorderServices s;
    s.worker.capture = host_;
    s.worker.on_changed = [this] { ++changed_; };
    s.downloads = [this]() -> std::optional<std::filesystem::path> { return dir_.path(); };
    return s;
  }
  // Waits at most 500 * 20 ms, or 10 seconds. A failed assertion here leaves only this helper, and
  // the calling test carries on.
  void wait_idle(RecordingControl& c) {
    for (int i = 0; i < 500 && c.recording_busy(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(c.recording_busy());
  }
  // Pushes `seconds` of a tone on `stem` in 10 ms chunks, paced in real time.
  static void push_tone(RecordingControl& c, std::uint64_t stem, double freq, std::uint32_t rate, double seconds,
                        bool stereo) {
    // Ten milliseconds of frames: 480 at 48 kHz, 160 at 16 kHz.
    const std::uint32_t per_chunk = rate / 100;
    std::uint64_t pos = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < static_cast<int>(seconds * 100); ++k) {
      mix::AudioChunk chunk;
      std::vector<std::int16_t> s;
      for (std::uint32_t n = 0; n < per_chunk; ++n) {
        // The phase comes from the running position, so the tone continues without a click between
        // chunks. The amplitude of 8000 is about 0.24 of full scale.
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * freq * static_cast<double>(pos + n) / rate));
        s.push_back(v);
        if (stereo) s.push_back(v);
      }
      chunk.samples = input::SampleBuffer::i16(std::move(s));
      chunk.layout = stereo ? input::ChannelLayout::Stereo : input::ChannelLayout::Mono;
      chunk.sample_rate = rate;
      // Counts frames per channel, so it stays the same for stereo although the sample vector is
      // twice as long.
      chunk.frames = per_chunk;
      chunk.position = pos;
      pos += per_chunk;
      // The wait comes before the push: a chunk is delivered once its 10 ms have passed, as with
      // live audio. Counting from t0 keeps small delays from adding up.
      std::this_thread::sleep_until(t0 + (k + 1) * 10ms);
      c.push_recording_audio(stem, chunk);
    }
  }
  // Lists every entry, whatever its extension, so a leftover partial file shows up in the tests
  // that count files.
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) out.push_back(e.path());
    return out;
  }

  TempDir dir_;
  std::shared_ptr<SyntheticHost> host_ = std::make_shared<SyntheticHost>();
  // Atomic, so that the callback may run on a different thread from the test.
  std::atomic<int> changed_{0};
};

// Power of `freq` in samples [from, to) of a 48 kHz signal (Goertzel).
double tone_power(const std::vector<float>& s, double freq, std::size_t from, std::size_t to) {
  // The result is divided by the squared sample count, so it does not depend on the window length:
  // a tone of amplitude A gives about A * A / 4. For the test tones that is 0.24 * 0.24 / 4, or
  // roughly 0.015.
  const double w = 2 * M_PI * freq / 48000.0;
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) {
    const double s0 = s[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Uses the requested length even when the signal ends earlier, so a missing stretch lowers the
  // power.
  const double n = static_cast<double>(to - from);
  return (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (n * n);
}

std::vector<float> decode_audio(const std::filesystem::path& f) {
  // Asks ffmpeg for mono 32-bit little-endian floats at 48 kHz on standard output, the rate that
  // tone_power assumes.
  const auto r = record_test::run("ffmpeg -nostdin -v error -i '" + f.string() + "' -map 0:a -f f32le -ac 1 -ar 48000 -");
  // Integer division drops an incomplete last sample, and the copy below then takes whole floats
  // only.
  std::vector<float> out(r.out.size() / 4);
  std::memcpy(out.data(), r.out.data(), out.size() * 4);
  return out;
}

TEST(RecordingSizes, CaptureSizeIsEvenAndAtMost1920) {
  // The longer side is brought down to 1920 and the other follows: 1440 * 1920 / 2560 = 1080. The
  // tall case at the end shows the same for the height, with 1080 / 4 = 270.
  EXPECT_EQ(recording_capture_size(2560, 1440), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  // Already below the limit, so nothing is scaled; each side is only rounded down to an even
  // number.
  EXPECT_EQ(recording_capture_size(1001, 3), (std::pair<std::uint32_t, std::uint32_t>{1000, 2}));
  // An empty window still gives the smallest even size, never zero.
  EXPECT_EQ(recording_capture_size(0, 0), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(recording_capture_size(1080, 7680), (std::pair<std::uint32_t, std::uint32_t>{270, 1920}));
}

TEST(RecordingFrameSink, AtMostTwoFramesWaitAndNothingAfterAnError) {
  auto [tx, rx] = base::channel<RecorderMessage>(CHANNEL_CAPACITY);
  auto in_flight = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto state = std::make_shared<RecordingState>();
  RecordingFrameSink sink(tx, std::chrono::steady_clock::now(), in_flight, stop, state);
  // The third frame is dropped without blocking and without raising the count.
  for (int i = 0; i < 3; ++i) sink.on_frame(input::VideoFrame{});
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(in_flight->load(), 2u);
  // Stands in for a worker that has taken both frames. With the limit out of the way, only the
  // earlier error can be what stops the frame sent below.
  in_flight->store(0);
  sink.on_error(MediaError::capture_timeout("no frame"));
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(state->last_error, "Capture timed out: no frame");
  sink.on_frame(input::VideoFrame{});
  // Two frames and one failure message. The failure was queued behind the frames, so two messages
  // are taken off before it is examined.
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(in_flight->load(), 0u);
  (void)rx.try_recv();
  (void)rx.try_recv();
  const auto failure = rx.try_recv();
  ASSERT_TRUE(failure && std::holds_alternative<RecorderMessage::Failure>(failure->value));
  EXPECT_EQ(std::get<RecorderMessage::Failure>(failure->value).text, "Capture timed out: no frame");
}

TEST(RecordingFrameSink, AGoneWorkerDoesNotRaiseTheCount) {
  auto [tx, rx] = base::channel<RecorderMessage>(CHANNEL_CAPACITY);
  auto in_flight = std::make_shared<std::atomic<std::uint32_t>>(0);
  RecordingFrameSink sink(tx, std::chrono::steady_clock::now(), in_flight, std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<RecordingState>());
  { auto gone = std::move(rx); }
  // The receiver has just been destroyed, so the send fails. A count raised for that frame would
  // never be lowered again, as no worker is left to do it.
  sink.on_frame(input::VideoFrame{});
  EXPECT_EQ(in_flight->load(), 0u);
}

TEST_F(RecorderTest, TwoSpeakersAreMixedIntoTheAudioTrackAtTheirTimes) {
  if (!record_test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  RecordingControl control(services());
  auto take = control.start_recording("Tones #1", false, std::nullopt);
  ASSERT_TRUE(take) << take.error();
  // Speaker A (440 Hz, 48 kHz stereo) for the first second; speaker B
  // (1000 Hz, 16 kHz stereo) from 0.5 s to 1.5 s.
  std::jthread a([&] { push_tone(control, 1, 440, 48000, 1.0, true); });
  // Both speakers number their audio from position 0, so positions alone cannot place B half a
  // second later. The mix has to take the time of arrival into account.
  std::this_thread::sleep_for(500ms);
  std::jthread b([&] { push_tone(control, 2, 1000, 16000, 1.0, true); });
  // All audio must have been pushed before the stop, or the end of speaker B would be lost.
  a.join();
  b.join();
  control.request_stop_recording();
  // The stop is only a request. The worker still has to finish the file, so the status and the
  // saved path are read after it is idle and reaped.
  wait_idle(control);
  control.reap_recording_worker();
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Idle>(control.recording_status().value));
  const auto saved = control.last_saved_recording();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->filename().string().starts_with("Tones__1-"));
  // One callback for the whole take, not one for each change of state.
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(files().size(), 1u);  // no partial left

  record_test::check_with_tools(*saved);
  const auto pcm = decode_audio(*saved);
  // At least 1.4 seconds of audio, which the last window measured below needs.
  ASSERT_GT(pcm.size(), 48000u * 14 / 10);
  const auto sec = [](double s) { return static_cast<std::size_t>(s * 48000); };
  // 0.1-0.4 s: A only; 0.6-0.9 s: both; 1.15-1.4 s: B only.
  EXPECT_GT(tone_power(pcm, 440, sec(0.1), sec(0.4)), 1e-3);
  // The limits for present and absent are a factor of 100 apart. The windows also keep clear of
  // the changes at 0.5 and 1.0 seconds, so small timing shifts do not matter.
  EXPECT_LT(tone_power(pcm, 1000, sec(0.1), sec(0.4)), 1e-5);
  EXPECT_GT(tone_power(pcm, 440, sec(0.6), sec(0.9)), 1e-3);
  EXPECT_GT(tone_power(pcm, 1000, sec(0.6), sec(0.9)), 1e-3);
  EXPECT_LT(tone_power(pcm, 440, sec(1.15), sec(1.4)), 1e-5);
  EXPECT_GT(tone_power(pcm, 1000, sec(1.15), sec(1.4)), 1e-3);
}

TEST_F(RecorderTest, VideoTakeRecordsTheWindowPattern) {
  if (!record_test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  RecordingControl control(services());
  auto take = control.start_recording("video", true, RecordingWindowHandle{RecordingWindowHandle::Kind::X11, APP_WINDOW});
  ASSERT_TRUE(take) << take.error();
  std::this_thread::sleep_for(2500ms);
  control.request_stop_recording();
  wait_idle(control);
  control.reap_recording_worker();
  const auto saved = control.last_saved_recording();
  // The text after << is evaluated only when the assertion fails, so reading the Failed
  // alternative does not throw after a successful take.
  ASSERT_TRUE(saved) << std::get<RecordingStatus::Failed>(control.recording_status().value).error;
  // The window is even and below the limit, so it is captured at its own size.
  EXPECT_EQ(host_->requested, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  const auto probe = record_test::check_with_tools(*saved);
  EXPECT_NE(probe.find("\"codec_name\": \"h264\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("\"codec_name\": \"opus\""), std::string::npos) << probe;
  // The first decoded frame is the first colour (B 200, G 40, R 40).
  const auto rgb = record_test::run("ffmpeg -nostdin -v error -i '" + saved->string() +
                                    "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
  ASSERT_EQ(rgb.out.size(), 320u * 240 * 3);
  // The centre pixel: row 120, column 160, three bytes per pixel, which gives byte offset 115680.
  const auto px = reinterpret_cast<const std::uint8_t*>(rgb.out.data()) + (120 * 320 + 160) * 3;
  EXPECT_GT(px[0], 160);  // blue dominates; range conversion may shift the others
  EXPECT_LT(px[1], 70);
  EXPECT_LT(px[2], 70);
}

TEST_F(RecorderTest, FramesArrivingTogetherStillGiveRisingTimestamps) {
  if (!record_test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // Each image is delivered twice in direct succession, so both copies can fall within the same
  // millisecond.
  host_->bursts = true;
  RecordingControl control(services());
  ASSERT_TRUE(control.start_recording("burst", true, RecordingWindowHandle{RecordingWindowHandle::Kind::X11, APP_WINDOW}));
  std::this_thread::sleep_for(1500ms);
  control.request_stop_recording();
  wait_idle(control);
  control.reap_recording_worker();
  const auto saved = control.last_saved_recording();
  ASSERT_TRUE(saved) << std::get<RecordingStatus::Failed>(control.recording_status().value).error;
  record_test::check_with_tools(*saved);  // the muxer refuses equal timestamps
}

TEST_F(RecorderTest, ASizeChangeEndsTheTakeButKeepsWhatWasRecorded) {
  // Frame 40 comes about 1.3 seconds into the take, when there is already video worth keeping.
  host_->size_change_at = 40;
  RecordingControl control(services());
  ASSERT_TRUE(control.start_recording("c", true, RecordingWindowHandle{RecordingWindowHandle::Kind::Win32, APP_WINDOW}));
  // No stop is requested: the wait succeeds only if the take ends by itself.
  wait_idle(control);
  control.reap_recording_worker();
  const auto status = control.recording_status();
  // A take can be reported as failed and still leave a playable file, so the status alone does not
  // tell whether something was saved.
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
  EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, "Capture dimensions changed during recording");
  const auto left = files();
  ASSERT_EQ(left.size(), 1u);
  // A partial file would have the extension .partial here, so this also shows that the file was
  // renamed.
  EXPECT_EQ(left[0].extension(), ".mkv");
  record_test::check_with_tools(left[0]);
}

TEST_F(RecorderTest, ACaptureErrorIsVisibleAtOnceAndLeavesNoPartialFile) {
  // Holds the capture error back until start_recording has returned. Without it the failure could
  // arrive while the take is still starting.
  std::atomic<bool> release{false};
  host_->script = [&](int i) -> std::optional<MediaError> {
    if (i == 0) {
      while (!release) std::this_thread::sleep_for(1ms);
      return MediaError::capture("window closed");
    }
    return std::nullopt;
  };
  RecordingControl control(services());
  ASSERT_TRUE(control.start_recording("c", true, RecordingWindowHandle{RecordingWindowHandle::Kind::X11, APP_WINDOW}));
  release = true;
  // Polls for roughly 200 ms without asking for a stop. The error must show in the status by then,
  // whether or not the worker has finished cleaning up.
  for (int i = 0; i < 200 && std::holds_alternative<RecordingStatus::Recording>(control.recording_status().value); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  const auto status = control.recording_status();
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
  EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, "Screen capture error: window closed");
  wait_idle(control);
  control.reap_recording_worker();
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(changed_, 1);
}

TEST_F(RecorderTest, ACaptureWithoutFramesStopsAfterTenSeconds) {
  // The capture thread runs on and reports no error, so only the recorder's own time limit can end
  // the take.
  host_->delivers = false;
  RecordingControl control(services());
  ASSERT_TRUE(control.start_recording("c", true, RecordingWindowHandle{RecordingWindowHandle::Kind::X11, APP_WINDOW}));
  std::this_thread::sleep_for(9500ms);
  // Shows that the take is not given up too early. The wait that follows allows up to ten more
  // seconds for it to end.
  EXPECT_TRUE(control.recording_busy());
  wait_idle(control);
  control.reap_recording_worker();
  const auto status = control.recording_status();
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
  EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, "No video frames arrived; check Screen Recording permission");
  EXPECT_TRUE(files().empty());
}

TEST_F(RecorderTest, StartRefusals) {
  RecordingControl control(services());
  struct Case {
    bool video;
    std::optional<RecordingWindowHandle> window;
    const char* error;
  };
  // The last case has a supported kind of handle, but its id is not among the windows that the
  // host lists.
  const Case cases[] = {
      {true, std::nullopt, "Video recording requires the app window"},
      {true, RecordingWindowHandle{RecordingWindowHandle::Kind::Other, 1},
       "Recording this window is not supported by the current window backend"},
      {true, RecordingWindowHandle{RecordingWindowHandle::Kind::X11, 0xDEAD},
       "The app window is not available for recording; check Screen Recording permission"},
  };
  for (const auto& c : cases) {
    auto r = control.start_recording("x", c.video, c.window);
    // A refusal can come back directly from the call or later from the worker. Either way the
    // status must end as Failed with the same text. One control serves all cases, so a refusal
    // must not block the next start.
    if (!r) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      wait_idle(control);  // refused by the worker at start-up
    }
    const auto status = control.recording_status();
    ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
    EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, c.error);
  }
  control.reap_recording_worker();
  EXPECT_TRUE(files().empty());
}

TEST_F(RecorderTest, BusyRefusalAndTakeNumbers) {
  auto s = services();
  bool downloads = false;
  // Copied first, because s.downloads is replaced on the next line and the new function still
  // calls the old one.
  auto inner = s.downloads;
  s.downloads = [&]() { return downloads ? inner() : std::nullopt; };
  RecordingControl control(s);
  auto missing = control.start_recording("a", false, std::nullopt);
  EXPECT_EQ(missing.error(), "Downloads folder is unavailable");
  downloads = true;
  auto first = control.start_recording("a", false, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);  // the failed start used up number 0
  EXPECT_TRUE(std::holds_alternative<RecordingStatus::Recording>(control.recording_status().value));
  // The refused second start must leave the running take alone, which the status check after it
  // confirms.
  EXPECT_EQ(control.start_recording("b", false, std::nullopt).error(), "A recording is still running or finishing");
  EXPECT_TRUE(std::holds_alternative<RecordingStatus::Recording>(control.recording_status().value));
  control.request_stop_recording();
  // Stopping and reaping twice must do no harm. There is no wait_idle here, so reaping itself has
  // to wait for the worker to finish.
  control.request_stop_recording();
  control.reap_recording_worker();
  control.reap_recording_worker();
  EXPECT_FALSE(control.recording_busy());
  // The take was stopped at once and received no audio, yet it is saved as a valid recording.
  EXPECT_TRUE(control.last_saved_recording().has_value());
  // Audio pushed while idle goes nowhere.
  control.push_recording_audio(1, mix::AudioChunk{});
}

// Throws instead of returning an error, so the failure passes by the normal error handling and
// reaches whatever guards the worker as a whole.
class ThrowingCodecs final : public codec::audio::AudioCodecFactory {
 public:
  base::Result<std::unique_ptr<codec::audio::AudioEncoder>, MediaError> create_encoder(std::uint32_t,
                                                                                       std::uint32_t) const override {
    throw std::runtime_error("encoder library crashed");
  }
  base::Result<std::unique_ptr<codec::audio::AudioDecoder>, MediaError> create_decoder(std::uint32_t) const override {
    return base::Err{MediaError::of_kind(MediaErrorKind::NotSupported)};
  }
};

TEST_F(RecorderTest, AWorkerCrashIsReportedAndLeavesNoPartialFile) {
  auto s = services();
  s.worker.audio_codecs = std::make_shared<ThrowingCodecs>();
  RecordingControl control(s);
  // The start itself succeeds, so the caller learns of the exception only through the status.
  ASSERT_TRUE(control.start_recording("crash", false, std::nullopt));
  control.reap_recording_worker();
  EXPECT_FALSE(control.recording_busy());
  const auto status = control.recording_status();
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
  EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, "Recording worker stopped unexpectedly");
  EXPECT_TRUE(files().empty());
}

TEST_F(RecorderTest, AFullDiskFailsTheTakeAndLeavesNoPartialFile) {
  TempDir small;
  // Mounting needs privileges that an ordinary test run may not have, hence the skip. The small
  // file system makes real writes fail without touching the disk of the host.
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  // Fill the disk, then free one page: room for the header and a moment of audio.
  const auto filler = small.path() / "filler";
  {
    std::ofstream f(filler, std::ios::binary);
    const std::vector<char> block(4096, 'x');
    // Stops at the first failed write. The bound of 64 blocks is 256 KiB, four times the size of
    // the mount, so the space runs out first.
    for (int i = 0; i < 64 && f.write(block.data(), block.size()); ++i) {
    }
  }
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096);
  auto s = services();
  const auto take_dir = small.path();
  s.downloads = [take_dir]() -> std::optional<std::filesystem::path> { return take_dir; };
  RecordingControl control(s);
  ASSERT_TRUE(control.start_recording("full", false, std::nullopt));
  push_tone(control, 1, 440, 48000, 1.5, false);
  // The write error alone has to end the take; no stop is requested.
  wait_idle(control);
  control.reap_recording_worker();
  const auto status = control.recording_status();
  ASSERT_TRUE(std::holds_alternative<RecordingStatus::Failed>(status.value));
  EXPECT_EQ(std::get<RecordingStatus::Failed>(status.value).error, "Cannot write recording: No space left on device");
  // The filler goes first, so anything still in the directory must have been left by the recorder.
  std::filesystem::remove(filler);
  EXPECT_TRUE(std::filesystem::is_empty(small.path()));
  ::umount(small.path().c_str());
}

}  // namespace
}  // namespace vorla_framework::media::runtime::record::native
