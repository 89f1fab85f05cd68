/*
 * Checks the calculations behind screen capture with tables of inputs and expected results: encode
 * and fitted sizes, cropping, the SDR correction table and the detection of a Wayland session. The
 * second half covers sound: a resampler fed block by block, and the loopback that reads a monitor
 * device on a thread of its own and passes audio to a sink. That thread and the test share the
 * sink under its mutex and an atomic flag that ends the run.
 */
#include "vorla_framework/media/runtime/capture/screen/capture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorla_framework::media::runtime::capture::screen {
namespace {

// The longer side is brought down to the limit, the other is scaled with it, cut to a whole number
// and then made even: 768 * 1024 / 1366 = 575.7 becomes 575 and then 574. A picture within the
// limit, or one without a limit, keeps its size, even an odd one such as 1281 x 721.
TEST(EncodeSize, MaxSideScalesTruncatesAndEvens) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> max_side;
    std::uint32_t ew, eh;
  };
  const Case cases[] = {
      {3840, 2160, 1920, 1920, 1080}, {2560, 1080, 1920, 1920, 810}, {1366, 768, 1024, 1024, 574},
      {1280, 720, 1920, 1280, 720},   {1281, 721, std::nullopt, 1281, 721}, {0, 0, 16, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_size(c.w, c.h, c.max_side), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
  }
}

// Stores each pixel's index in its first byte and leaves the other three at 0. The index wraps
// after 255, so it names a pixel uniquely in pictures of up to 256 pixels.
std::vector<std::uint8_t> numbered(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = std::uint8_t(i / 4);
  return px;
}

TEST(FittedSize, KeepsTheSourceAspectAndNeverScalesUp) {
  struct Case {
    std::uint32_t w, h;
    // Both sides of the box are needed for scaling; if one is missing, or both are 0, the source
    // size comes back unchanged.
    std::optional<std::uint32_t> bw, bh;
    std::uint32_t ew, eh;
  };
  // Scaled sides are made even: 1080 * 720 / 1920 = 405 becomes 404. For 4000 x 2 the height would
  // come to 0.05, so the lower bound of 2 takes over.
  const Case cases[] = {
      {1280, 720, 3840, 2160, 1280, 720},   // a larger box: the source's own size
      {1920, 1080, 3840, 2160, 1920, 1080},
      {1920, 1080, 1280, 720, 1280, 720},   // same aspect: the box
      {1920, 1200, 1280, 720, 1152, 720},   // taller source: height bound
      {1080, 1920, 1280, 720, 404, 720},    // portrait source in a landscape box
      {2560, 1080, 1280, 720, 1280, 540},   // wider source: width bound
      {801, 601, 1920, 1080, 801, 601},     // odd sides kept when not scaled
      {1920, 1080, std::nullopt, 720, 1920, 1080},
      {1920, 1080, 0, 0, 1920, 1080},
      {4000, 2, 100, 100, 100, 2},          // never below 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_size(c.w, c.h, c.bw, c.bh), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
  }
}

TEST(CropBgra, KeepsTheOverlapAndNeverReadsOutside) {
  const auto px = numbered(8, 4);  // pixel index in byte 0
  struct Case {
    const char* name;
    // ox and oy give the position of the picture's top-left pixel in the same coordinates as x and
    // y, so the crop starts at column x - ox and row y - oy.
    std::int32_t ox, oy, x, y;
    std::uint32_t w, h;
    std::uint32_t cw, ch;
    std::uint8_t first;
  };
  // With 8 pixels to a row, the first pixel kept is row * 8 + column: 1 * 8 + 2 = 10 for the first
  // case and (52 - 50) * 8 + (101 - 100) = 17 for the second. A start left of the picture is moved
  // to column 0 and the asked width of 3 is kept, not shortened by the part that lay outside.
  const Case cases[] = {
      {"inside", 0, 0, 2, 1, 3, 2, 3, 2, 10},
      {"origin offset", 100, 50, 101, 52, 2, 2, 2, 2, 17},
      {"clipped at the right and bottom", 0, 0, 6, 3, 10, 10, 2, 1, 30},
      {"left of the picture starts at 0", 0, 0, -5, 0, 3, 1, 3, 1, 0},
      {"wholly outside", 0, 0, 50, 50, 4, 4, 0, 0, 0},
      {"zero size", 0, 0, 1, 1, 0, 3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = crop_bgra(px, 8, 4, c.ox, c.oy, c.x, c.y, c.w, c.h);
    EXPECT_EQ(out.width, c.cw);
    EXPECT_EQ(out.height, c.ch);
    ASSERT_EQ(out.pixels.size(), std::size_t(c.cw) * c.ch * 4);
    // An empty crop has no first pixel, so the 0 in those rows is just a filler.
    if (!out.pixels.empty()) {
      EXPECT_EQ(out.pixels[0], c.first);
    }
  }
  // A buffer shorter than its stated size yields nothing.
  const auto short_buffer = crop_bgra(std::span(px).first(20), 8, 4, 0, 0, 0, 0, 8, 4);
  EXPECT_EQ(short_buffer.width, 0u);
  EXPECT_TRUE(short_buffer.pixels.empty());
}

TEST(SdrCorrectionTable, MatchesTheTransferFunctions) {
  // Keyed by white level, then by input value. The lower the white level, the brighter the result:
  // 255 maps to 149 at 240, to 162 at 200 and to 221 at 100.
  const std::map<double, std::map<int, int>> expected = {
      {240.0, {{0, 0}, {16, 5}, {64, 33}, {128, 72}, {200, 116}, {255, 149}}},
      {200.0, {{16, 6}, {128, 79}, {255, 162}}},
      {100.0, {{1, 1}, {255, 221}}},
  };
  for (const auto& [white, entries] : expected) {
    const auto table = build_sdr_correction_table(white);
    for (const auto& [in, out] : entries) EXPECT_EQ(table[std::size_t(in)], out) << white << " nits, " << in;
  }
  EXPECT_FALSE(query_sdr_white_level());
}

TEST(WaylandSession, RecognisedFromTheEnvironment) {
  struct Case {
    const char* type;
    const char* wayland;
    bool expected;
  };
  // Either variable is enough to recognise the session; neither has to confirm the other.
  const Case cases[] = {{"wayland", nullptr, true}, {"x11", nullptr, false}, {nullptr, "wayland-0", true},
                        {nullptr, "", false},       {nullptr, nullptr, false}};
  for (const auto& c : cases) {
    // The lookup is passed in as a function, so the cases need not change the environment of the
    // test process. Like getenv, it returns null for a variable that is not set.
    EXPECT_EQ(wayland_session([&](const char* name) -> const char* {
                return std::string_view(name) == "XDG_SESSION_TYPE" ? c.type
                       : std::string_view(name) == "WAYLAND_DISPLAY" ? c.wayland
                                                                      : nullptr;
              }),
              c.expected);
  }
  EXPECT_EQ(to_string(wayland_unavailable()), "Feature not supported on this platform");
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::screen

#include <cmath>
#include <numbers>
#include <thread>

#include "media/runtime/capture/screen/loopback.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {

// Collects audio from the loopback thread while the test polls it, so samples must be read under
// the mutex until that thread has been joined.
class AudioSink final : public input::VideoFrameSink {
 public:
  void on_frame(input::VideoFrame) override {}
  void on_audio(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels) override {
    std::lock_guard lock(mutex);
    // The parameters hide the members of the same name, hence the explicit this.
    this->samples.insert(this->samples.end(), samples.begin(), samples.end());
    // One entry per call, so a single block delivered at a wrong rate is noticed.
    rates.push_back(rate);
    this->channels = channels;
  }
  void on_error(MediaError) override {}
  void on_start() override {}
  void on_stop() override {}
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<std::uint32_t> rates;
  std::uint16_t channels = 0;
};

// 441 frames at 44100 and 480 at 48000 both last 10 ms. The position between input samples has to
// carry over from one process() call to the next, or the tone would jump where blocks meet.
TEST(LoopbackResampler, BlocksOf441FramesBecome480AndStayInPhase) {
  LoopbackResampler r(44100, 48000, 2);
  std::vector<float> out;
  for (int k = 0; k < 10; ++k) {
    std::vector<float> block;
    for (int i = 0; i < 441; ++i) {
      // The index runs on across blocks, so the input is one unbroken 1000 Hz tone cut into
      // pieces.
      const float v = float(std::sin(2 * std::numbers::pi * 1000.0 * (k * 441 + i) / 44100.0));
      block.push_back(v);
      // The second channel is the first one negated, so channels that were swapped or mixed would
      // show up.
      block.push_back(-v);
    }
    const auto o = r.process(block);
    // A block may come out one frame long or short, as long as the joined output stays on the
    // curve checked below.
    EXPECT_NEAR(double(o.size()) / 2, 480.0, 1.0);
    out.insert(out.end(), o.begin(), o.end());
  }
  // Every output frame lies on the sine: no jump at the block seams.
  for (std::size_t l = 2; l < out.size() / 2; ++l) {
    // The tone has 48 output frames to a period, so a slip of one frame would put the steepest
    // parts about 0.13 off, well past the 0.03 allowed.
    const double expected = std::sin(2 * std::numbers::pi * 1000.0 * double(l) / 48000.0);
    ASSERT_NEAR(out[l * 2], expected, 0.03) << "frame " << l;
    ASSERT_FLOAT_EQ(out[l * 2 + 1], -out[l * 2]);
  }
}

TEST(AudioLoopback, DeliversTheMonitorAtTheTargetRateUntilStopped) {
  auto host = std::make_shared<host::SyntheticInputHost>();
  host->add_device(host::SyntheticDevice{"speakers.monitor", 44100, 2, {}, {}});
  host->set_default_monitor("speakers.monitor");
  auto sink = std::make_shared<AudioSink>();
  SharedSink shared;
  shared.sink = sink;
  std::atomic<bool> running{true};
  // Written by the loopback thread and read after join(), which orders the two accesses.
  base::Result<void, MediaError> result = base::ok;
  std::jthread t([&] { result = run_audio_loopback(host, running, shared, 48000); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(sink->mutex);
      // 2 channels * 4800 frames, which is 100 ms at the target rate. The lock ends with this
      // block, so the sink can take more audio during the sleep.
      if (sink->samples.size() >= 2 * 4800) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The flag changes before the wake-up: a thread blocked in wait() on an atomic goes back to
  // waiting if it still finds the old value, and the store alone does not wake it.
  running = false;
  running.notify_all();
  t.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(sink->channels, 2);
  for (const auto rate : sink->rates) EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(host->open_streams(), 0u);

  host->set_default_monitor(std::nullopt);
  // Set back to true, so that the missing monitor is what ends the second run and not a stop
  // request left over from the first.
  running = true;
  auto none = run_audio_loopback(host, running, shared, 48000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, MediaErrorKind::PlatformError);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::screen
