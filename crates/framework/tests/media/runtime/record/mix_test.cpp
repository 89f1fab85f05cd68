/*
 * Checks how a recording's stems become one 48 kHz mono track. Chunks are converted, placed in
 * time by a clock kept per stem and summed into a buffer; encode_ready_audio then cuts 960-sample
 * frames off its front and sends the encoder's packets to the recording output. A capturing
 * encoder shows exactly which samples and positions arrive there.
 */
#include "vorla_framework/media/runtime/record/mix.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "vorla_framework/media/runtime/record/native/output.hpp"

namespace vorla_framework::media::runtime::record::mix {
namespace {

using native::output::RecordingOutput;

// Keeps every frame it is given and returns one one-byte packet per frame.
class CapturingEncoder final : public codec::audio::AudioEncoder {
 public:
  base::Result<void, std::string> encode(const input::AudioFrame& frame) override {
    // The samples are kept as the encoder gets them, after clamping and padding; the dereference
    // requires frames in f32.
    frames.push_back(*frame.samples.as_f32());
    positions.push_back(frame.timestamp);
    codec::audio::EncodedAudioPacket p;
    p.payload = std::make_shared<const std::vector<std::uint8_t>>(1, 0xF8);
    ready.push_back(std::move(p));
    return base::ok;
  }
  // Hands the packets over and leaves the list empty, so none is returned twice.
  std::vector<codec::audio::EncodedAudioPacket> drain_packets() override { return std::exchange(ready, {}); }
  std::vector<std::vector<float>> frames;
  std::vector<std::uint64_t> positions;
  std::vector<codec::audio::EncodedAudioPacket> ready;
};

AudioChunk mono_chunk(std::vector<float> s, std::uint32_t rate, std::uint64_t position) {
  AudioChunk c;
  // Read before the vector is moved from on the next line.
  c.frames = s.size();
  c.samples = input::SampleBuffer::f32(std::move(s));
  c.sample_rate = rate;
  c.position = position;
  return c;
}

class MixTest : public ::testing::Test {
 protected:
  MixTest() {
    auto r = RecordingOutput::create(dir_.path() / "t.mkv.partial", false);
    // An ASSERT returns from the function it is in, which a constructor does not allow, so this
    // check is an EXPECT.
    EXPECT_TRUE(r);
    output_ = std::move(*r);
  }
  // Declared before output_ and so destroyed after it: the directory outlives the output writing
  // in it.
  record_test::TempDir dir_;
  std::unique_ptr<RecordingOutput> output_;
  CapturingEncoder encoder_;
  RecordingMix mix_;
};

TEST_F(MixTest, OverlappingStemsSumAndAreClampedOnlyAtEncoding) {
  for (int stems : {2, 3}) {
    RecordingMix mix;
    CapturingEncoder enc;
    for (int s = 0; s < stems; ++s) {
      // Arrival at 20 ms less the chunk's own 20 ms puts every stem at time 0, so they overlap
      // completely.
      ASSERT_TRUE(mix.add_chunk(static_cast<std::uint64_t>(s), mono_chunk(std::vector<float>(960, 0.5f), 48000, 0), 20.0));
    }
    // Three stems give 1.5 here, above full scale; the mix keeps the true sum, and only the
    // encoded frame is held to 1.0.
    EXPECT_FLOAT_EQ(mix.samples()[10], 0.5f * static_cast<float>(stems));
    ASSERT_TRUE(mix.encode_ready_audio(20.0, false, enc, *output_));
    ASSERT_EQ(enc.frames.size(), 1u);
    EXPECT_FLOAT_EQ(enc.frames[0][10], 1.0f);
  }
}

TEST_F(MixTest, ChannelsAreAveragedAndSampleFormatsConverted) {
  AudioChunk stereo;
  stereo.samples = input::SampleBuffer::f32({1.0f, 0.0f, 1.0f, 0.0f, 1.0f});  // trailing half frame ignored
  stereo.layout = input::ChannelLayout::Stereo;
  stereo.sample_rate = 48000;
  stereo.frames = 2;
  ASSERT_TRUE(mix_.add_chunk(1, stereo, 0.0));
  ASSERT_EQ(mix_.samples().size(), 2u);
  EXPECT_FLOAT_EQ(mix_.samples()[0], 0.5f);

  AudioChunk pcm;
  pcm.samples = input::SampleBuffer::i16({16384, 16384});
  pcm.sample_rate = 48000;
  pcm.frames = 2;
  ASSERT_TRUE(mix_.add_chunk(2, pcm, 0.0));
  // 16384 / 32768 is 0.5, added to the 0.5 already there from the other stem.
  EXPECT_FLOAT_EQ(mix_.samples()[0], 1.0f);
}

TEST(Resample, LinearTo48k) {
  std::vector<float> in(160);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  const auto out = resample_to_48k(in, 16000);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_FLOAT_EQ(out[3], 1.0f);
  // Output sample 4 lies at input position 4 / 3, a third of the way from 1 to 2.
  EXPECT_NEAR(out[4], 1.0f + 1.0f / 3.0f, 1e-5);
  EXPECT_FLOAT_EQ(out[479], 159.0f);  // the last input sample holds at the end
  EXPECT_EQ(resample_to_48k(in, 48000), in);
  // 160 * 48000 / 44100 is 174.15, rounded to whole samples.
  EXPECT_EQ(resample_to_48k(in, 44100).size(), 174u);
}

TEST_F(MixTest, StemClockFollowsSamplePositionsAndReanchors) {
  const std::vector<float> tenms(480, 0.1f);
  ASSERT_TRUE(mix_.add_chunk(7, mono_chunk(tenms, 48000, 0), 40.0));
  EXPECT_DOUBLE_EQ(mix_.stem_clock(7)->time, 30.0);  // arrival minus its length
  // 30 ms late for a while: still placed by sample position.
  ASSERT_TRUE(mix_.add_chunk(7, mono_chunk(tenms, 48000, 480), 80.0));
  EXPECT_DOUBLE_EQ(mix_.stem_clock(7)->time, 30.0);
  // Position 480 is 10 ms after the anchor at 30 ms, so the chunk covers 40 to 50 ms although it
  // arrived at 80.
  ASSERT_EQ(mix_.samples().size(), 48u * 50);  // ends at 50 ms, not 80 ms
  // A 2 s pause: re-anchored to arrival.
  ASSERT_TRUE(mix_.add_chunk(7, mono_chunk(tenms, 48000, 960), 2100.0));
  EXPECT_EQ(mix_.stem_clock(7)->position, 960u);
  // A new anchor is the arrival time itself, whereas the stem's first chunk was set back by its
  // length.
  EXPECT_DOUBLE_EQ(mix_.stem_clock(7)->time, 2100.0);
  // Position restarts at 0: re-anchored at once.
  ASSERT_TRUE(mix_.add_chunk(7, mono_chunk(tenms, 48000, 0), 2110.0));
  EXPECT_EQ(mix_.stem_clock(7)->position, 0u);
  EXPECT_DOUBLE_EQ(mix_.stem_clock(7)->time, 2110.0);
  // A rate change re-anchors too.
  ASSERT_TRUE(mix_.add_chunk(7, mono_chunk(std::vector<float>(160, 0.1f), 16000, 5000), 2120.0));
  EXPECT_EQ(mix_.stem_clock(7)->rate, 16000u);
  EXPECT_EQ(mix_.add_chunk(7, mono_chunk({}, 0, 0), 1.0).error(), "Invalid recording audio format");
}

TEST_F(MixTest, SamplesBeforeTheEncodedPointAreDropped) {
  mix_.mix_in(0.0, std::vector<float>(960 * 2, 0.0f));
  ASSERT_TRUE(mix_.encode_ready_audio(20.0, false, encoder_, *output_));
  ASSERT_EQ(mix_.base(), 960u);
  // 10 ms is sample 480, but the buffer now starts at 960: the first 480 samples are dropped and
  // the rest land at indexes 0 to 479.
  mix_.mix_in(10.0, std::vector<float>(960, 0.25f));  // 480 samples too old
  EXPECT_FLOAT_EQ(mix_.samples()[479], 0.25f);
  EXPECT_FLOAT_EQ(mix_.samples()[480], 0.0f);
  mix_.mix_in(0.0, std::vector<float>(100, 0.5f));  // entirely old
  EXPECT_FLOAT_EQ(mix_.samples()[0], 0.25f);
}

TEST_F(MixTest, EncodesWholeFramesUpToTheTimeAndPadsOnFlush) {
  mix_.mix_in(0.0, std::vector<float>(1000, 0.5f));
  // The first frame ends at 20 ms, so at 19.9 it has to wait even though its samples are there.
  ASSERT_TRUE(mix_.encode_ready_audio(19.9, false, encoder_, *output_));
  EXPECT_TRUE(encoder_.frames.empty());
  ASSERT_TRUE(mix_.encode_ready_audio(100.0, false, encoder_, *output_));
  ASSERT_EQ(encoder_.frames.size(), 1u);  // only 40 samples left: not a whole frame
  // Flushing ignores the time: the 40 samples left are filled up with 920 zeros to make a whole
  // frame.
  ASSERT_TRUE(mix_.encode_ready_audio(0.0, true, encoder_, *output_));
  ASSERT_EQ(encoder_.frames.size(), 2u);
  EXPECT_FLOAT_EQ(encoder_.frames[1][39], 0.5f);
  EXPECT_FLOAT_EQ(encoder_.frames[1][40], 0.0f);
  // Positions count samples at 48 kHz, so the second frame starts at 960.
  EXPECT_EQ(encoder_.positions, (std::vector<std::uint64_t>{0, 960}));
  EXPECT_EQ(output_->waiting_packets(), 2u);
  EXPECT_TRUE(mix_.samples().empty());
}

}  // namespace
}  // namespace vorla_framework::media::runtime::record::mix
