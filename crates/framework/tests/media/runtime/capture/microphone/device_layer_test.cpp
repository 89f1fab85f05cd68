/*
 * Feeds blocks of samples to the microphone layer and checks what reaches a recording sink, first
 * by calling the sample handler directly with hand-built shared state, then through whole
 * microphones that capture from a synthetic host. The direct tests run on one thread, so they can
 * look at the sink at once. The microphone tests poll with a timed wait, because frames, errors
 * and stream changes arrive from a capture thread. Each test builds its own host or shared state,
 * so scripted failures and the frame clock do not carry over from one to the next.
 */
#include "vorla_framework/media/runtime/capture/microphone/device_layer.hpp"

#include <gtest/gtest.h>

#include "../capture_test_support.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"

namespace vorla_framework::media::runtime::capture::microphone::device_layer {
namespace {

using capture_test::RecordingAudioSink;
using capture_test::wait_until;
using host::SyntheticDevice;
using host::SyntheticInputHost;
using input::ChannelLayout;

// The frame must hold 32-bit float samples, as the result of as_f32() is dereferenced unchecked.
// The vector is a copy, so it stays valid apart from the frame.
std::vector<float> samples_of(const input::AudioFrame& f) { return *f.samples.as_f32(); }

// Each case sends the same block twice: the first frame gives the samples and a timestamp of 0,
// and the second frame's timestamp shows how far one block moved the clock.
TEST(DeviceSamples, GainMuteFoldAndTimestamps) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint16_t channels;
    ChannelLayout layout;
    float gain;
    std::vector<float> out;
    // Counted in groups of one sample per channel, not in floats: four floats of stereo input are
    // 2 frames, whether they are folded to mono or kept as stereo.
    std::uint64_t frames;
    std::uint64_t next_timestamp;
  };
  // The fold is an average: (0.2 + 0.4) / 2 = 0.3 and (-1.0 + 0.0) / 2 = -0.5. In the second case
  // the fifth float has no partner, so it adds neither a sample nor a clock step. A gain of 0.9995
  // is 0.0005 from unity, so 0.5 must stay 0.5 and not become 0.49975.
  const Case cases[] = {
      {"stereo folds to mono", {0.2f, 0.4f, -1.0f, 0.0f}, 2, ChannelLayout::Mono, 1.0f, {0.3f, -0.5f}, 2, 2},
      {"a trailing incomplete group is dropped", {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 2, ChannelLayout::Mono, 1.0f,
       {0.3f, 0.7f}, 2, 2},
      {"gain within 0.001 of unity passes unchanged", {0.5f, -0.25f}, 1, ChannelLayout::Mono, 0.9995f, {0.5f, -0.25f},
       2, 2},
      {"gain halves without clamping", {0.5f, -1.0f}, 1, ChannelLayout::Mono, 0.5f, {0.25f, -0.5f}, 2, 2},
      {"stereo layout keeps both channels", {0.1f, 0.2f, 0.3f, 0.4f}, 2, ChannelLayout::Stereo, 1.0f,
       {0.1f, 0.2f, 0.3f, 0.4f}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New state for each case, since the running timestamp lives in it and the first frame is
    // expected at 0.
    MicrophoneShared shared;
    auto sink = std::make_shared<RecordingAudioSink>();
    shared.sink = sink;
    shared.gain = c.gain;
    on_device_samples(shared, c.in, c.channels, 48000, c.layout);
    on_device_samples(shared, c.in, c.channels, 48000, c.layout);
    // Guards the indexing of frames[0] and frames[1] below; a failure here leaves the whole test,
    // so later cases do not run.
    ASSERT_EQ(sink->frames.size(), 2u);
    const auto out = samples_of(sink->frames[0]);
    ASSERT_EQ(out.size(), c.out.size());
    // Compared within a few units in the last place, as an averaged pair need not have the same
    // bits as the decimal literal.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]);
    EXPECT_EQ(sink->frames[0].frames, c.frames);
    EXPECT_EQ(sink->frames[0].timestamp, 0u);
    EXPECT_EQ(sink->frames[1].timestamp, c.next_timestamp);
    EXPECT_EQ(sink->frames[0].sample_rate, 48000u);
    EXPECT_EQ(sink->frames[0].layout, c.layout);
  }
}

// A muted block is dropped before it is counted, so the timestamps on both sides of a mute join up
// and the sink sees no gap.
TEST(DeviceSamples, MutedBlocksNeitherArriveNorAdvanceTheClock) {
  MicrophoneShared shared;
  auto sink = std::make_shared<RecordingAudioSink>();
  shared.sink = sink;
  const std::vector<float> block(480, 0.1f);
  on_device_samples(shared, block, 1, 48000, ChannelLayout::Mono);
  shared.muted = true;
  on_device_samples(shared, block, 1, 48000, ChannelLayout::Mono);
  shared.muted = false;
  on_device_samples(shared, block, 1, 48000, ChannelLayout::Mono);
  ASSERT_EQ(sink->frames.size(), 2u);
  // The first block covers frames 0 to 479. Had the muted block moved the clock, the frame after
  // it would carry 960.
  EXPECT_EQ(sink->frames[1].timestamp, 480u);
}

// The default device is added last, so a listing that merely kept the order of adding would fail
// the check that the default comes first.
std::shared_ptr<SyntheticInputHost> two_device_host() {
  auto host = std::make_shared<SyntheticInputHost>();
  host->add_device(SyntheticDevice{"usb mic", 44100, 2, {}, {}});
  host->add_device(SyntheticDevice{"headset", 16000, 1, {}, {}});
  host->set_default("headset");
  return host;
}

// The rates offered stop at the device's own: 16000 for the headset gives 8000 and 16000, while
// 44100 for the usb mic also lets in 22050 and 44100 but not 48000.
TEST(ListMicrophones, DefaultFirstWithTheStandardRatesItsRangesCover) {
  auto host = two_device_host();
  auto listed = list_microphones(*host);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "headset");
  EXPECT_TRUE((*listed)[0].is_default);
  EXPECT_EQ((*listed)[0].sample_rates, (std::vector<std::uint32_t>{8000, 16000}));
  EXPECT_EQ((*listed)[1].sample_rates, (std::vector<std::uint32_t>{8000, 16000, 22050, 44100}));
  EXPECT_EQ((*listed)[1].channel_counts, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(default_microphone(*host)->id, "headset");

  // The host's own words must come through behind the layer's prefix, so that the cause of a
  // failed listing stays readable.
  host->fail_listing("server gone");
  auto failed = list_microphones(*host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Failed to enumerate input devices: server gone");
  host->fail_listing("");
  // A host without devices makes the default lookup fail with its own error kind, not return an
  // empty device.
  SyntheticInputHost empty;
  EXPECT_EQ(default_microphone(empty).error().kind, MediaErrorKind::DeviceNotFound);
}

// People see the host's description; the name stays the device's address,
// so a microphone picked by its shown text still opens.
TEST(ListMicrophones, ShownByTheHostsDescriptionAndOpenedByName) {
  auto host = std::make_shared<SyntheticInputHost>();
  SyntheticDevice described{"alsa_input.usb-mic", 48000, 1, {}, {}};
  // Set on this device alone; the second one keeps no description, which brings out the fallback
  // of the label to the name.
  described.description = "USB Microphone";
  host->add_device(described);
  host->add_device(SyntheticDevice{"mic1.monitor", 48000, 1, {}, {}});
  auto listed = list_microphones(*host);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "alsa_input.usb-mic");
  EXPECT_EQ((*listed)[0].label, "USB Microphone");
  EXPECT_EQ((*listed)[1].id, "mic1.monitor");
  EXPECT_EQ((*listed)[1].label, "mic1.monitor") << "without a description the name is shown";

  DeviceLayerMicrophone mic(host, (*listed)[0], service_processing_config(48000));
  auto sink = std::make_shared<RecordingAudioSink>();
  ASSERT_TRUE(mic.start(sink));
  ASSERT_TRUE(wait_until([&] { return sink->frame_count() >= 1; }));
  ASSERT_TRUE(mic.stop());
}

// Looks a device up by id, not by label. The listing is dereferenced unchecked, so the host must
// not be scripted to fail it, and a name that matches nothing gives a default-constructed device.
MicrophoneDevice device_named(SyntheticInputHost& host, const std::string& name) {
  auto listed = list_microphones(host);
  for (auto& d : *listed) {
    if (d.id == name) return d;
  }
  return {};
}

TEST(DeviceLayerMicrophone, CapturesFoldsAndStopsCleanly) {
  auto host = two_device_host();
  DeviceLayerMicrophone mic(host, device_named(*host, "usb mic"), service_processing_config(48000));
  auto sink = std::make_shared<RecordingAudioSink>();
  // Atomic because the callback writes it on the capture thread while this thread polls it.
  std::atomic<bool> started{false};
  // Set before start(), so that the callback is in place when the stream begins to play.
  mic.set_started_callback([&] { started = true; });
  ASSERT_TRUE(mic.start(sink));
  EXPECT_TRUE(mic.is_capturing());
  // Run on the capture thread once the stream plays.
  EXPECT_TRUE(wait_until([&] { return started.load(); }));
  ASSERT_TRUE(wait_until([&] { return sink->frame_count() >= 3; }));
  // A sink of its own for the second start, so the refusal cannot depend on the same sink being
  // passed again.
  auto second = std::make_shared<RecordingAudioSink>();
  auto again = mic.start(second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "Already capturing");
  ASSERT_TRUE(mic.stop());
  EXPECT_FALSE(mic.is_capturing());
  // The refused start must not reach the first sink: one start and one stop are all it may have
  // seen.
  EXPECT_EQ(sink->starts, 1);
  EXPECT_EQ(sink->stops, 1);
  // The stereo device is folded to the mono layout at the asked rate.
  const auto& f = sink->frames.front();
  EXPECT_EQ(f.layout, ChannelLayout::Mono);
  EXPECT_EQ(f.sample_rate, 48000u);
  // 480 frames at 48000 per second are 10 ms of sound, counted after the fold to mono.
  EXPECT_EQ(f.frames, 480u);
  // Stopping has to close the stream, not just pause it as muting does.
  EXPECT_EQ(host->open_streams(), 0u);
}

// A muted microphone pauses its stream, so the host delivers nothing; the
// unmute resumes it and frames flow again.
TEST(DeviceLayerMicrophone, MutingPausesTheStreamAndUnmutingResumesIt) {
  auto host = two_device_host();
  DeviceLayerMicrophone mic(host, device_named(*host, "usb mic"), service_processing_config(48000));
  auto sink = std::make_shared<RecordingAudioSink>();
  ASSERT_TRUE(mic.start(sink));
  ASSERT_TRUE(wait_until([&] { return sink->frame_count() >= 1; }));
  ASSERT_TRUE(mic.set_muted(true));
  // Polled, since the pause may take hold after set_muted() has returned.
  EXPECT_TRUE(wait_until([&] { return host->playing_streams() == 0; }));
  // The stream stays open while it is paused, which lets the unmute resume it without opening the
  // device again.
  EXPECT_EQ(host->open_streams(), 1u);
  ASSERT_TRUE(mic.set_muted(false));
  EXPECT_TRUE(wait_until([&] { return host->playing_streams() == 1; }));
  // Counted once the stream plays again, so that just a frame delivered after this point can
  // satisfy the wait below.
  const auto before = sink->frame_count();
  EXPECT_TRUE(wait_until([&] { return sink->frame_count() > before; }));
  ASSERT_TRUE(mic.stop());
  EXPECT_EQ(host->open_streams(), 0u);
}

TEST(DeviceLayerMicrophone, StartFailuresReportTheirStep) {
  struct Case {
    const char* name;
    // Runs on the host before the microphone is built, so the fault is already in place when
    // start() opens the device.
    std::function<void(SyntheticInputHost&)> script;
    std::string device;
    std::string error;
  };
  const Case cases[] = {
      {"device missing", [](SyntheticInputHost&) {}, "gone", "Device not found: gone"},
      {"stream cannot open", [](SyntheticInputHost& h) { h.fail_open("busy"); }, "headset",
       "Failed to build input stream: busy"},
      {"stream cannot start", [](SyntheticInputHost& h) { h.fail_play("suspended"); }, "headset",
       "Failed to start audio stream: suspended"},
      {"thread silent too long", [](SyntheticInputHost& h) { h.delay_open(std::chrono::milliseconds(600)); },
       "headset", "Microphone capture init timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = two_device_host();
    c.script(*host);
    // Filled in by hand and not looked up, because the first case needs a device the host does not
    // have.
    MicrophoneDevice d;
    d.id = d.label = c.device;
    DeviceLayerMicrophone mic(host, d, service_processing_config(48000));
    // Shorter than the 600 ms the last case delays the opening, so start() gives up first; the
    // other cases have to report their own error within this time.
    mic.set_start_timeout(std::chrono::milliseconds(200));
    auto r = mic.start(std::make_shared<RecordingAudioSink>());
    ASSERT_FALSE(r);
    // Every failed step has the same kind, a missing device included; the text tells the steps
    // apart.
    EXPECT_EQ(r.error().kind, MediaErrorKind::CaptureError);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_FALSE(mic.is_capturing());
    // Stopping a microphone that never got going counts as success, so callers can stop it
    // whatever start() returned.
    EXPECT_TRUE(mic.stop());
  }
}

// The device runs at 44100 and refuses the 48000 asked for. Capture then starts at 44100, and the
// frames are labelled with that rate, so a consumer must read it from the frame and not assume the
// one it requested.
TEST(DeviceLayerMicrophone, RefusedRateFallsBackToTheDeviceConfiguration) {
  auto host = std::make_shared<SyntheticInputHost>();
  host->add_device(SyntheticDevice{"fixed", 44100, 1, {}, {48000}});
  DeviceLayerMicrophone mic(host, device_named(*host, "fixed"), service_processing_config(48000));
  auto sink = std::make_shared<RecordingAudioSink>();
  ASSERT_TRUE(mic.start(sink));
  ASSERT_TRUE(wait_until([&] { return sink->frame_count() >= 1; }));
  // The microphone is still capturing, so the sink may be appended to at this moment. Being
  // declared last, the lock is also released before the microphone is destroyed.
  std::lock_guard lock(sink->mutex);
  EXPECT_EQ(sink->frames.front().sample_rate, 44100u);
}

TEST(DeviceLayerMicrophone, RemovedDeviceReportsAnError) {
  auto host = two_device_host();
  DeviceLayerMicrophone mic(host, device_named(*host, "headset"), service_processing_config(16000));
  auto sink = std::make_shared<RecordingAudioSink>();
  ASSERT_TRUE(mic.start(sink));
  // Waiting for a frame first makes sure the device goes away under a running stream and not while
  // it is being opened.
  ASSERT_TRUE(wait_until([&] { return sink->frame_count() >= 1; }));
  host->remove_device("headset");
  ASSERT_TRUE(wait_until([&] { return sink->error_count() >= 1; }));
  std::lock_guard lock(sink->mutex);
  EXPECT_EQ(sink->errors.front().text, "Audio capture error: the input device went away");
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::microphone::device_layer
