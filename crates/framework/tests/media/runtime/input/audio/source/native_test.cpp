#include "vorla_framework/media/runtime/input/audio/source/native.hpp"

#include <gtest/gtest.h>

#include "../../../capture/capture_test_support.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"

namespace vorla_framework::media::runtime::input::audio::source {
namespace {

using capture::host::SyntheticDevice;
using capture::host::SyntheticInputHost;
using capture::host::SyntheticSignal;
using capture_test::wait_until;

std::shared_ptr<SyntheticInputHost> host_with_devices() {
  auto host = std::make_shared<SyntheticInputHost>();
  host->add_device(SyntheticDevice{"desk mic", 44100, 2, SyntheticSignal{SyntheticSignal::Kind::Speech, 0, 0.5f}, {}});
  host->add_device(SyntheticDevice{"headset", 16000, 1, SyntheticSignal{SyntheticSignal::Kind::Tone, 500, 0.5f}, {}});
  host->set_default("headset");
  return host;
}

TEST(NativeAudioInputSource, ListsDefaultFirst) {
  NativeAudioInputSource source(host_with_devices());
  auto listed = source.list_sources();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<InputSourceInfo>{{"headset", "headset"}, {"desk mic", "desk mic"}}));
}

TEST(NativeAudioInputSource, EmptyIdOpensTheDefaultDeviceAtTheAskedRate) {
  NativeAudioInputSource source(host_with_devices());
  auto session = source.open("", 48000);
  ASSERT_TRUE(session) << debug(session.error());
  EXPECT_EQ((*session)->platform_dsp(), CaptureCapabilities{});
  std::vector<AudioFrame> got;
  ASSERT_TRUE(wait_until([&] {
    for (auto& f : (*session)->read_frames()) got.push_back(std::move(f));
    return got.size() >= 5;
  }));
  EXPECT_TRUE((*session)->is_delivering());
  for (const auto& f : got) EXPECT_EQ(f.sample_rate, 48000u);
  EXPECT_EQ(got[1].timestamp, got[0].frames);
}

TEST(NativeAudioInputSource, OpenErrorsNameTheCause) {
  auto host = host_with_devices();
  NativeAudioInputSource source(host);
  auto missing = source.open("Headset", 48000);  // ids compare byte for byte
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "mic 'Headset' not found");

  host->fail_listing("no server");
  auto listing = source.open("headset", 48000);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().text, "enumerate mics: CaptureError(\"Failed to enumerate input devices: no server\")");
  host->fail_listing("");

  host->fail_play("suspended");
  auto start = source.open_with_options("", 48000, true);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().text, "mic start: CaptureError(\"Failed to start audio stream: suspended\")");

  auto empty = NativeAudioInputSource(std::make_shared<SyntheticInputHost>()).open("", 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "default mic: DeviceNotFound { name: \"default\" }");
}

TEST(NativeAudioInputSource, RevisionCountsDeviceChangesAndRemovalFailsTheSession) {
  auto host = host_with_devices();
  NativeAudioInputSource source(host);
  const auto before = source.revision();
  auto session = source.open("desk mic", 48000);
  ASSERT_TRUE(session);
  host->remove_device("desk mic");
  EXPECT_EQ(source.revision(), before + 1);
  ASSERT_TRUE(wait_until([&] { return (*session)->has_failed(); }));
}

}  // namespace
}  // namespace vorla_framework::media::runtime::input::audio::source
