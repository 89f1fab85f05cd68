/*
 * Exercises device playback from queued frames to the samples a device would receive. Sessions
 * opened on DeviceAudioOutput queue frames with play(), and a pull on the fake stream runs the
 * render callback, which mixes the queues into one interleaved block and passes that mix to the
 * echo reference. What was pulled is then compared with queue counters, reference contents and the
 * number of open streams, while the listing tests check names, error texts and log lines. The
 * host's pointer to its latest stream is set on opening, so a session has to be open before a
 * pull.
 */
#include "vorla_framework/media/runtime/playback/service.hpp"
#include "playback_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/log_capture.hpp"

namespace vorla_framework::media::runtime::playback {
namespace {

using playback_test::stereo_tone;
using playback_test::tone_power;

// A device host whose streams play only when the test pulls them.
class SyntheticHost final : public OutputDeviceHost {
 public:
  struct Stream final : OutputStream {
    Stream(SyntheticHost* h, std::uint32_t r, std::uint32_t c, RenderCallback cb)
        : host(h), rate(r), ch(c), render(std::move(cb)) {
      // Counted in the constructor and destructor, so open_streams follows the real lifetime of
      // the stream object and shows when its owner lets it go.
      ++host->open_streams;
    }
    ~Stream() override {
      --host->open_streams;
      // The pointer does not own the stream; clearing it here keeps it from pointing at freed
      // memory.
      host->last = nullptr;
    }
    std::uint32_t sample_rate() const override { return rate; }
    std::uint32_t channels() const override { return ch; }
    std::optional<std::uint32_t> latency_ms() const override { return latency; }
    // Runs the callback on the calling thread and returns interleaved samples: pull(480) on the
    // stereo stream gives 960 floats, or 10 ms at 48 kHz, and pull(1)[0] is the left sample of one
    // sample frame.
    std::vector<float> pull(std::size_t frames) {
      std::vector<float> out(frames * ch);
      render(out);
      return out;
    }
    SyntheticHost* host;
    std::uint32_t rate, ch;
    RenderCallback render;
    std::optional<std::uint32_t> latency;  // what the host reports
  };

  // A set error wins over the entries, so a test can fail a listing and later restore it without
  // filling the entries again.
  base::Result<std::vector<OutputDeviceEntry>, MediaError> enumerate() override {
    if (enumerate_error) return base::Err{MediaError::platform_error("synthetic", *enumerate_error)};
    return entries;
  }
  base::Result<std::unique_ptr<OutputStream>, MediaError> open_stream(const std::optional<std::string>& name,
                                                                      RenderCallback render) override {
    // Opening without a name means the default device, which is recorded under a marker so that
    // tests can tell it from a named one.
    opened_names.push_back(name.value_or("<default>"));
    // The device is 48 kHz stereo whatever rate a session asks for, so a 16 kHz session has to be
    // converted before it is mixed.
    auto s = std::make_unique<Stream>(this, 48000, 2, std::move(render));
    // Taken before ownership moves to the caller, as the local pointer is null afterwards.
    last = s.get();
    return std::unique_ptr<OutputStream>(std::move(s));
  }

  std::vector<OutputDeviceEntry> entries;
  std::optional<std::string> enumerate_error;
  std::vector<std::string> opened_names;
  Stream* last = nullptr;
  int open_streams = 0;
};

// A constant value marks the frame: any one sample pulled tells which frame is playing. At the
// default rate 960 samples last 20 ms.
input::AudioFrame mono_constant(float v, std::size_t frames, std::uint32_t rate = 48000) {
  input::AudioFrame f;
  f.samples = input::SampleBuffer::f32(std::vector<float>(frames, v));
  f.frames = frames;
  f.sample_rate = rate;
  return f;
}

class PlaybackTest : public ::testing::Test {
 protected:
  // Declared before output_, whose initializer uses it; members are initialized in the order of
  // declaration.
  std::shared_ptr<SyntheticHost> host_ = std::make_shared<SyntheticHost>();
  DeviceAudioOutput output_{host_};
};

TEST_F(PlaybackTest, TwoStreamsAreMixedAndTheReferenceHoldsTheSameMix) {
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  auto a = output_.open("", 48000);
  auto b = output_.open("", 16000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(host_->open_streams, 1);  // one stream and mixer per device
  (*a)->set_aec_reference(ring);
  (*b)->set_aec_reference(ring);
  std::vector<float> played;
  // Each stream stays one 10 ms frame ahead of the device, as a jitter
  // buffer keeps it; the device pulls 10 blocks of 10 ms.
  for (int k = 0; k < 11; ++k) {
    (*a)->play(stereo_tone(440, 48000, 480, static_cast<std::size_t>(k) * 480));
    (*b)->play(stereo_tone(1000, 16000, 160, static_cast<std::size_t>(k) * 160));
    // The first round only queues, so each later pull leaves one frame per stream waiting and
    // neither runs dry.
    if (k == 0) continue;
    const auto block = host_->last->pull(480);
    played.insert(played.end(), block.begin(), block.end());
  }
  // The device plays the sum; the 16 kHz stream is converted linearly, so
  // compare against the exact tones loosely.
  double err = 0;
  // The samples are interleaved stereo: half as many sample frames as floats, with the left
  // channel at 2 * i.
  for (std::size_t i = 0; i < played.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 48000;
    const double expected = 0.25 * std::sin(2 * M_PI * 440 * t) + 0.25 * std::sin(2 * M_PI * 1000 * t);
    err = std::max(err, std::abs(played[2 * i] - expected));
  }
  // Linear interpolation of a 1000 Hz tone sampled at 16 kHz errs by about 0.005 at this level.
  // The bound leaves room for that, yet a shift of that tone by one 48 kHz sample, about 0.033,
  // would fail.
  EXPECT_LT(err, 0.02);
  // The reference got the same mix (mono), block for block, time-aligned.
  const auto chunks = ring->read(480);
  ASSERT_EQ(chunks.size(), 10u);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    for (std::size_t i = 0; i < 480; ++i) {
      // Chunk k starts at sample frame k * 480, and the factor 2 skips the right channel: chunk 3,
      // sample 5 is compared with played[2890].
      ASSERT_FLOAT_EQ(chunks[k][i], played[2 * (k * 480 + i)]) << k << " " << i;
    }
  }
}

TEST_F(PlaybackTest, TheDevicesReportedLatencyReachesTheReference) {
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  auto session = output_.open("", 48000);
  ASSERT_TRUE(session);
  (*session)->set_aec_reference(ring);
  // Nothing is queued: the render itself passes the latency on, so pulling silence is enough.
  host_->last->pull(480);
  EXPECT_EQ(ring->output_latency_ms(), 0u);  // the host does not say
  host_->last->latency = 45;
  host_->last->pull(480);
  EXPECT_EQ(ring->output_latency_ms(), 45u);
  // A lower value replaces the higher one, so the reference follows the latest report and not the
  // largest.
  host_->last->latency = 38;
  host_->last->pull(480);
  EXPECT_EQ(ring->output_latency_ms(), 38u);
}

TEST_F(PlaybackTest, BacklogSkipsToTheNewestAndRefillThreshold) {
  auto s = output_.open("", 48000);
  ASSERT_TRUE(s);
  auto& session = **s;
  // Looking at the head also consumes one sample frame, which the later pulls have to allow for.
  auto render_head = [&] { return host_->last->pull(1)[0]; };
  // The refill threshold is three: with 0, 1 or 2 frames queued more are wanted, with 3 no longer.
  for (int queued = 0; queued < 4; ++queued) {
    EXPECT_EQ(session.needs_frames(), queued < 3) << queued;
    EXPECT_EQ(session.queued_frames(), std::size_t(queued)) << queued;
    session.play(mono_constant(0.01f * static_cast<float>(queued + 1), 960));
  }
  session.play(mono_constant(0.05f, 960));  // 4 queued: nothing skipped
  EXPECT_FLOAT_EQ(render_head(), 0.01f);
  session.play(mono_constant(0.06f, 960));  // 5 queued: only the newest stays, then the new one
  EXPECT_FLOAT_EQ(render_head(), 0.05f);
  // One of the 960 samples was read by render_head, so 959 more finish the 0.05 frame and the next
  // sample is the first of 0.06.
  host_->last->pull(959);
  EXPECT_FLOAT_EQ(render_head(), 0.06f);
}

// A frame can be taken back only while the output has read none of it: the
// newest goes first, and the one being played stays.
TEST_F(PlaybackTest, OnlyAFrameNotBegunIsTakenBack) {
  auto s = output_.open("", 48000);
  ASSERT_TRUE(s);
  auto& session = **s;
  auto render_head = [&] { return host_->last->pull(1)[0]; };
  EXPECT_FALSE(session.take_back_newest()) << "nothing queued";
  session.play(mono_constant(0.01f, 960));
  session.play(mono_constant(0.02f, 960));
  EXPECT_EQ(session.unplayed_frames(), 2u);
  EXPECT_TRUE(session.take_back_newest());
  EXPECT_EQ(session.queued_frames(), std::size_t(1));
  session.play(mono_constant(0.03f, 960));
  EXPECT_FLOAT_EQ(render_head(), 0.01f);  // the first frame is begun
  // Two frames are queued but the first has been read from, and a begun frame no longer counts as
  // unplayed.
  EXPECT_EQ(session.unplayed_frames(), 1u);
  EXPECT_TRUE(session.take_back_newest()) << "0.03 was not begun";
  EXPECT_EQ(session.unplayed_frames(), 0u);
  EXPECT_FALSE(session.take_back_newest()) << "the playing frame was taken back";
  EXPECT_FLOAT_EQ(render_head(), 0.01f);
  // The two looks at the head took one sample each, so 958 more use up the 960 of the first frame.
  host_->last->pull(958);
  EXPECT_FLOAT_EQ(render_head(), 0.0f) << "the output plays silence once its frames are played";
}

// How long a session's queue plays before the output runs dry counts what
// is left of the playing frame, in sample frames of the (stereo) device.
TEST_F(PlaybackTest, TheUnplayedTimeCountsWhatIsLeftOfThePlayingFrame) {
  auto s = output_.open("", 48000);
  ASSERT_TRUE(s);
  auto& session = **s;
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{0});
  session.play(mono_constant(0.01f, 960));
  session.play(mono_constant(0.02f, 480));
  // 960 + 480 samples at 48 kHz are 20 ms + 10 ms.
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{30000});
  host_->last->pull(240);
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{25000});
  // With 240 already played, 720 of these samples finish the first frame and 240 come from the
  // second, which leaves 240, or 5 ms.
  host_->last->pull(960);
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{5000}) << "the second frame is begun";
  // Twice what is left: the remaining time stops at 0 and does not wrap, though it is unsigned.
  host_->last->pull(480);
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{0});
}

// Cutting the newest frame drops what the output has not played of it: all
// of a frame not begun, the rest of a begun one, after which the next frame
// queued plays at once.
TEST_F(PlaybackTest, CuttingTheNewestFrameDropsWhatIsNotPlayed) {
  auto s = output_.open("", 48000);
  ASSERT_TRUE(s);
  auto& session = **s;
  auto render_head = [&] { return host_->last->pull(1)[0]; };
  EXPECT_EQ(session.cut_newest(), std::uint64_t{0}) << "nothing queued";
  session.play(mono_constant(0.01f, 960));
  session.play(mono_constant(0.02f, 960));
  // The result is the time dropped, in microseconds: 960 samples are 20000.
  EXPECT_EQ(session.cut_newest(), std::uint64_t{20000}) << "a frame not begun goes whole";
  EXPECT_EQ(session.queued_frames(), std::size_t(1));
  session.play(mono_constant(0.02f, 960));
  // The look at the head below reads one more sample, which makes 1200 in all: the whole first
  // frame and 240 of the second. The cut then drops 720 samples, or 15000 microseconds.
  host_->last->pull(960 + 239);
  EXPECT_FLOAT_EQ(render_head(), 0.02f);  // 240 of the second frame played
  EXPECT_EQ(session.cut_newest(), std::uint64_t{15000});
  EXPECT_EQ(session.unplayed_us(), std::uint64_t{0});
  session.play(mono_constant(0.03f, 960));
  EXPECT_FLOAT_EQ(render_head(), 0.03f) << "the next frame follows what was played";
}

TEST_F(PlaybackTest, ListingAndOpenErrors) {
  // Each entry takes another path: usable, name unreadable, channel count unreadable, no output
  // channels, and a description beside the name. The one with the unreadable channel count is left
  // out of the listing.
  host_->entries = {{std::string("Speakers"), 2u},
                    {base::Err{MediaError::platform_error("synthetic", "gone")}, 2u},
                    {std::string("Broken"), base::Err{MediaError::platform_error("synthetic", "no configs")}},
                    {std::string("Capture only"), 0u},
                    {std::string("alsa_output.usb-headset"), 2u, "USB Headset"}};
  auto listed = output_.list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "Speakers");
  EXPECT_EQ((*listed)[0].name, "Speakers") << "a device without a description is shown by its name";
  EXPECT_EQ((*listed)[2].id, "alsa_output.usb-headset");
  EXPECT_EQ((*listed)[2].name, "USB Headset") << "the host's description is what people are shown";
  // The session is a temporary that ends with this statement and closes its stream. Later opens
  // therefore reach the host again and add to opened_names, where a live session on the same
  // device would be shared.
  ASSERT_TRUE(output_.open("alsa_output.usb-headset", 48000));
  EXPECT_EQ(host_->opened_names.back(), "alsa_output.usb-headset");
  EXPECT_EQ(output_.open("USB Headset", 48000).error().kind, MediaErrorKind::DeviceNotFound)
      << "a description is no address";

  // A name missing from the list and a listed device without output channels give the same kind of
  // error; only the text tells them apart.
  const auto unlisted = output_.open("Headset", 48000).error();
  EXPECT_EQ(unlisted.kind, MediaErrorKind::DeviceNotFound);
  EXPECT_EQ(unlisted.text, "output 'Headset' not found");
  const auto unusable = output_.open("Capture only", 48000).error();
  EXPECT_EQ(unusable.kind, MediaErrorKind::DeviceNotFound);
  EXPECT_EQ(unusable.text, "open output: Device not found: Capture only");
  ASSERT_TRUE(output_.open("Speakers", 48000));
  EXPECT_EQ(host_->opened_names.back(), "Speakers");

  host_->entries.clear();
  ASSERT_TRUE(output_.open("", 48000));  // the default needs no listed device
  EXPECT_EQ(host_->opened_names.back(), "<default>");

  host_->enumerate_error = "daemon down";
  // Opening by name looks the device up in the listing first, so it fails with the same error as
  // list().
  for (const auto& failed : {output_.list().error(), output_.open("Speakers", 48000).error()}) {
    EXPECT_EQ(failed.kind, MediaErrorKind::PlatformError);
    EXPECT_EQ(failed.text, "enumerate outputs: Platform error (audio): Failed to enumerate devices: daemon down");
  }
}

// The devices are listed over and over while nothing changes: each listing
// is logged only when it differs from the one logged before.
TEST_F(PlaybackTest, AListingIsLoggedOnlyWhenItChanged) {
  ::base::testing::LogCapture logs({"vorla_framework::media::runtime::playback"});
  // Three listings in a row have to leave the log lines of one.
  const auto list_three_times = [&] {
    for (int i = 0; i < 3; ++i) (void)output_.list();
  };
  host_->entries = {{std::string("Speakers"), 2u},
                    {std::string("Broken"), base::Err{MediaError::platform_error("synthetic", "no configs")}}};
  list_three_times();
  host_->entries.insert(host_->entries.begin() + 1, {std::string("Headset"), 2u});
  list_three_times();
  host_->entries.erase(host_->entries.begin() + 1);  // back to the first list: it differs from the last one logged
  list_three_times();
  host_->entries[0] = {std::string("Monitor"), 2u};  // as many devices, another name
  list_three_times();
  host_->enumerate_error = "daemon down";
  list_three_times();
  // The devices are the same as in the last good listing, but the error was logged in between, so
  // they are logged again.
  host_->enumerate_error.reset();
  list_three_times();
  // The warning about the broken device belongs to its listing: it comes back with each changed
  // list, although the device itself did not change.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "warning Failed to get configs for device Broken: no configs",
                              "info Found 1 output devices: 'Speakers'",
                              "warning Failed to get configs for device Broken: no configs",
                              "info Found 2 output devices: 'Speakers', 'Headset'",
                              "warning Failed to get configs for device Broken: no configs",
                              "info Found 1 output devices: 'Speakers'",
                              "warning Failed to get configs for device Broken: no configs",
                              "info Found 1 output devices: 'Monitor'",
                              "error Failed to enumerate output devices: daemon down",
                              "warning Failed to get configs for device Broken: no configs",
                              "info Found 1 output devices: 'Monitor'",
                          }))
      << logs.text();
}

TEST_F(PlaybackTest, TheLastSessionClosesTheStream) {
  auto a = output_.open("", 48000);
  auto b = output_.open("", 48000);
  ASSERT_TRUE(a && b);
  // Resets the session held inside the result. The other session still uses the shared stream, so
  // that has to stay open.
  a->reset();
  EXPECT_EQ(host_->open_streams, 1);
  b->reset();
  EXPECT_EQ(host_->open_streams, 0);
}

TEST(PlaybackUnavailable, AnswersNotAvailable) {
  DeviceAudioOutput out(std::make_shared<UnavailableOutputDeviceHost>());
  EXPECT_EQ(out.list().error().text,
            "enumerate outputs: Platform error (audio): Failed to enumerate devices: not available");
  EXPECT_EQ(out.open("", 48000).error().text,
            "open default output: Platform error (audio): Failed to open audio output: not available");
  // A service built without a device output answers for itself, with NotSupported and a text that
  // has no platform prefix, unlike the unavailable host above.
  output::audio::AudioOutputService service;
  for (const auto& unavailable : {service.output->list().error(), service.output->open("", 48000).error()}) {
    EXPECT_EQ(unavailable.kind, MediaErrorKind::NotSupported);
    EXPECT_EQ(unavailable.text, "audio output not available");
  }
}

TEST(OutputMixer, VolumeAndClamping) {
  auto mixer = std::make_shared<OutputMixer>(48000, 1);
  auto q1 = mixer->add_queue();
  auto q2 = mixer->add_queue();
  const std::vector<float> loud(4, 0.75f);
  q1->push(loud, 48000, 1);
  q2->push(loud, 48000, 1);
  std::vector<float> out(4);
  mixer->render(out);
  // 0.75 + 0.75 is 1.5, held to full scale.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  // The first render used up all four samples of both queues, so only this push sounds: 0.75 * 0.5
  // = 0.375.
  q1->push(loud, 48000, 1);
  mixer->set_volume(0.5f);
  mixer->render(out);
  EXPECT_FLOAT_EQ(out[0], 0.375f);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::playback
