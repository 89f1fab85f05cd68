/*
 * Checks Opus encoders and decoders built through OpusCodecFactory against synthetic 440 Hz tones.
 * Samples go in through encode or packets through decode, and results wait in the codec object
 * until a drain call takes them and leaves the queue empty. Each test therefore drains right after
 * the call it examines, so that counts and timestamps belong to that call alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vorla_framework/media/runtime/codec/audio/codec.hpp"

namespace vorla_framework::media::runtime::codec::audio {
namespace {

// Sample i is 0.5 * sin(2 * pi * freq * i / rate). The phase restarts at 0 on each call, so frames
// encoded back to back do not form one continuous tone.
AudioFrame f32_frame(std::size_t n, double freq = 440.0, std::uint32_t rate = 48000) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * freq * double(i) / rate));
  AudioFrame f;
  f.samples = input::SampleBuffer::f32(std::move(s));
  f.frames = n;
  f.sample_rate = rate;
  return f;
}

// Every length is 20 ms of samples, or rate / 50: 8000 / 50 = 160 and 48000 / 50 = 960.
TEST(Opus, FrameLengthPerRate) {
  EXPECT_EQ(opus_frame_length(8000), 160u);
  EXPECT_EQ(opus_frame_length(12000), 240u);
  EXPECT_EQ(opus_frame_length(16000), 320u);
  EXPECT_EQ(opus_frame_length(24000), 480u);
  EXPECT_EQ(opus_frame_length(48000), 960u);
  EXPECT_EQ(opus_error_name(-4), "InvalidPacket");
  EXPECT_EQ(opus_error_name(-8), "Unknown");
}

TEST(Opus, UnsupportedRatesNameTheRate) {
  OpusCodecFactory factory;
  auto enc = factory.create_encoder(44100, 32000);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error(), MediaError::unsupported_codec("opus: unsupported sample rate 44100"));
  auto dec = factory.create_decoder(96000);
  ASSERT_FALSE(dec);
  EXPECT_EQ(dec.error(), MediaError::unsupported_codec("opus: unsupported sample rate 96000"));
  // A bitrate libopus refuses is an encoder error naming the libopus error.
  auto zero = factory.create_encoder(16000, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), MediaError::encoder("opus set_bitrate: BadArg"));
}

TEST(Opus, BuffersPartialFramesAndStampsPackets) {
  OpusCodecFactory factory;
  auto enc = factory.create_encoder(48000, 32000);
  ASSERT_TRUE(enc);
  // One sample short of the 960 a packet needs, so nothing may come out yet.
  ASSERT_TRUE((*enc)->encode(f32_frame(959)));
  EXPECT_TRUE((*enc)->drain_packets().empty());
  // 959 + 1061 = 2020 samples, which is two packets of 960 and 100 left over.
  ASSERT_TRUE((*enc)->encode(f32_frame(1061)));
  auto packets = (*enc)->drain_packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].timestamp, 0u);
  EXPECT_EQ(packets[1].timestamp, 960u);
  for (const auto& p : packets) {
    EXPECT_EQ(p.duration, 960u);
    EXPECT_EQ(p.sample_count, 960u);
    EXPECT_EQ(p.time_base_num, 1u);
    EXPECT_EQ(p.time_base_den, 48000u);
    EXPECT_EQ(p.sequence, 0u);
    EXPECT_FALSE(p.origin);
    EXPECT_GT(p.size(), 0u);
  }
  EXPECT_TRUE((*enc)->drain_packets().empty());
  // 100 samples are pending: 860 more complete the third frame.
  ASSERT_TRUE((*enc)->encode(f32_frame(860)));
  packets = (*enc)->drain_packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].timestamp, 1920u);

  // Only the sample format matters here. The refused call must also leave no packet behind.
  AudioFrame ints;
  ints.samples = input::SampleBuffer::i16(std::vector<std::int16_t>(960, 0));
  auto r = (*enc)->encode(ints);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "opus: expected f32 samples");
  EXPECT_TRUE((*enc)->drain_packets().empty());

  // Timestamps count from the encoder instance, not the factory: a second encoder starts at 0
  // again although the first has passed 1920.
  auto rebuilt = factory.create_encoder(48000, 32000);
  ASSERT_TRUE((*rebuilt)->encode(f32_frame(960)));
  EXPECT_EQ((*rebuilt)->drain_packets().at(0).timestamp, 0u);
}

TEST(Opus, RoundTripAt48kHz) {
  OpusCodecFactory factory;
  auto enc = factory.create_encoder(48000, 64000);
  auto dec = factory.create_decoder(48000);
  ASSERT_TRUE(enc && dec);
  const auto source = f32_frame(48000);  // one second of 440 Hz
  ASSERT_TRUE((*enc)->encode(source));
  const auto packets = (*enc)->drain_packets();
  // 48000 samples / 960 per packet = 50, with no remainder left pending.
  ASSERT_EQ(packets.size(), 50u);
  std::vector<float> out;
  for (const auto& p : packets) {
    // Decoding and draining packet by packet ties each frame to its own packet, whose timestamp
    // and duration it must carry over.
    ASSERT_TRUE((*dec)->decode(p));
    auto frames = (*dec)->drain_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frames, 960u);
    EXPECT_EQ(frames[0].timestamp, p.timestamp);
    EXPECT_EQ(frames[0].duration, p.duration);
    EXPECT_EQ(frames[0].layout, input::ChannelLayout::Mono);
    const auto* s = frames[0].samples.as_f32();
    ASSERT_NE(s, nullptr);
    out.insert(out.end(), s->begin(), s->end());
  }
  // Compare energy past the codec's start-up delay: a 440 Hz tone at 0.5
  // has an RMS of about 0.354.
  double sum = 0;
  // Skips the first 4800 samples, which is 100 ms or five packets.
  for (std::size_t i = 4800; i < out.size(); ++i) sum += double(out[i]) * out[i];
  EXPECT_NEAR(std::sqrt(sum / double(out.size() - 4800)), 0.354, 0.05);
  EXPECT_FALSE((*dec)->conceal_lost());
  EXPECT_FALSE((*dec)->recover_lost(packets[0]));
}

TEST(Opus, CorruptAndEmptyPackets) {
  OpusCodecFactory factory;
  auto dec = factory.create_decoder(16000);
  ASSERT_TRUE(dec);
  EncodedAudioPacket empty;
  ASSERT_TRUE((*dec)->decode(empty));  // a missing packet is concealed
  EXPECT_EQ((*dec)->drain_frames().size(), 1u);
  EncodedAudioPacket bad;
  // A code-3 packet claiming 63 frames of 60 ms is invalid.
  bad.payload = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFB, 0xFF});
  // The refused packet must not queue a frame, unlike the empty one above, which produced one.
  auto r = (*dec)->decode(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "opus decode: InvalidPacket");
  EXPECT_TRUE((*dec)->drain_frames().empty());
}

}  // namespace
}  // namespace vorla_framework::media::runtime::codec::audio
