#include "vorla_framework/transport/quic/inbound.hpp"

#include <gtest/gtest.h>

#include "vorla_framework/transport/quic/datagram_queue.hpp"

namespace vorla_framework::transport::quic {
namespace {

struct Received {
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> frames;
  InboundStreams::FrameHandler handler() {
    return [this](std::uint8_t kind, std::vector<std::uint8_t> f) { frames.emplace_back(kind, std::move(f)); };
  }
};

std::vector<std::uint8_t> stream_bytes(std::uint8_t kind, std::initializer_list<std::vector<std::uint8_t>> records) {
  std::vector<std::uint8_t> out{kind};
  for (const auto& r : records) {
    auto f = framing::encode_frame(r);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(InboundStreams, KindByteDecidesTheKindOfEveryFrame) {
  for (int kind : {0, 1, 2, 3, 255}) {
    SCOPED_TRACE(kind);
    InboundStreams in;
    Received got;
    auto bytes = stream_bytes(static_cast<std::uint8_t>(kind), {{1, 2}, {}});
    // One byte at a time: the kind and every prefix arrive split.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_TRUE(in.on_data(3, {&bytes[i], 1}, i + 1 == bytes.size(), got.handler()));
    }
    ASSERT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.frames[0], (std::pair<std::uint8_t, std::vector<std::uint8_t>>{static_cast<std::uint8_t>(kind), {1, 2}}));
    EXPECT_TRUE(got.frames[1].second.empty());
    EXPECT_EQ(in.buffered(), 0u);
  }
}

TEST(InboundStreams, StreamEndingMidFrameYieldsOnlyCompleteFrames) {
  InboundStreams in;
  Received got;
  auto bytes = stream_bytes(1, {{9}});
  bytes.insert(bytes.end(), {5, 0, 0, 0, 1, 2});  // 2 of 5 bytes
  EXPECT_TRUE(in.on_data(3, bytes, true, got.handler()));
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(in.buffered(), 0u);
  EXPECT_EQ(in.reassembling(), 0u);
  // A stream that ends before any byte yields nothing.
  EXPECT_TRUE(in.on_data(7, {}, true, got.handler()));
  EXPECT_EQ(got.frames.size(), 1u);
}

TEST(InboundStreams, OversizeLengthAbandonsTheStreamOnce) {
  InboundStreams in;
  Received got;
  auto bytes = stream_bytes(1, {{4}});
  bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x01});  // 16,777,217
  EXPECT_FALSE(in.on_data(3, bytes, false, got.handler()));
  EXPECT_EQ(got.frames.size(), 1u);  // the frame before it was delivered
  std::vector<std::uint8_t> more(100, 0);
  EXPECT_TRUE(in.on_data(3, more, false, got.handler()));  // ignored, not answered twice
  EXPECT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(in.buffered(), 0u);
}

TEST(InboundStreams, ConcurrentlyReassemblingStreamsAreCapped) {
  InboundStreams in;
  Received got;
  std::vector<std::uint8_t> partial{1, 100, 0, 0, 0, 1};  // kind, length 100, one byte
  for (std::size_t i = 0; i < MAX_REASSEMBLING_STREAMS; ++i) {
    ASSERT_TRUE(in.on_data(static_cast<std::int64_t>(4 * i + 3), partial, false, got.handler()));
  }
  EXPECT_EQ(in.reassembling(), MAX_REASSEMBLING_STREAMS);
  EXPECT_FALSE(in.on_data(1003, partial, false, got.handler()));  // one too many
  EXPECT_EQ(in.reassembling(), MAX_REASSEMBLING_STREAMS);
  in.on_closed(3);
  EXPECT_TRUE(in.on_data(1007, partial, false, got.handler()));  // room again
}

TEST(InboundStreams, BufferedBytesAcrossStreamsAreCapped) {
  InboundStreams in;
  Received got;
  // Each stream holds half of a maximal frame (8 MiB and its 4-byte prefix):
  // the 64 MiB budget takes seven of them.
  std::vector<std::uint8_t> big(framing::MAX_FRAME_LEN / 2, 7);
  std::vector<std::uint8_t> head{1, 0x00, 0x00, 0x00, 0x01};  // a 16 MiB frame
  std::size_t accepted = 0;
  for (std::int64_t id = 3; id < 3 + 4 * 8; id += 4) {
    in.on_data(id, head, false, got.handler());
    if (in.on_data(id, big, false, got.handler())) ++accepted;
  }
  EXPECT_EQ(accepted, 7u);
  EXPECT_LE(in.buffered(), MAX_REASSEMBLY_BYTES);
}

TEST(DatagramQueue, FullBufferDropsTheOldest) {
  DatagramQueue q(10'000);
  std::size_t dropped = 0;
  for (std::uint8_t i = 0; i < 25; ++i) dropped += q.push(SharedBytes(std::vector<std::uint8_t>(1000, i)));
  EXPECT_EQ(q.size(), 10u);
  EXPECT_EQ(dropped, 15u);
  EXPECT_EQ(q.bytes(), 10'000u);
  EXPECT_EQ(q.front().data()[0], 15);  // the newest ten remain
  // A datagram larger than the buffer still replaces everything else.
  q.push(SharedBytes(std::vector<std::uint8_t>(20'000, 99)));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.front().data()[0], 99);
}

}  // namespace
}  // namespace vorla_framework::transport::quic
