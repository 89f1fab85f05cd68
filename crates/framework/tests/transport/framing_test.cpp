/*
 * Checks the framing in both directions: encoded bytes against ones built here, and the decoder
 * against streams cut at awkward places. A frame is a four-byte little-endian length followed by
 * the record; a control stream puts one kind byte in front. FrameDecoder buffers the chunks given
 * to push, and each decode call yields at most one frame, so a reader repeats it until the outcome
 * is no longer Frame. take and peek read from that same buffer.
 */
#include "vorla_framework/transport/framing.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "base/testing/expect_panic.hpp"

namespace vorla_framework::transport::framing {
namespace {

using Outcome = FrameDecoder::Outcome;

// Lowest byte first, built by shifts so that the host's byte order plays no part: 300 gives 44, 1,
// 0, 0.
std::vector<std::uint8_t> prefix(std::uint32_t len) {
  return {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len >> 16),
          static_cast<std::uint8_t>(len >> 24)};
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  // The values wrap after 255, so a long record repeats every 256 bytes.
  std::iota(v.begin(), v.end(), seed);
  return v;
}

TEST(Framing, ControlStreamIsKindLengthAndRecord) {
  // 300 needs the second length byte and 70000 the third, so a wrong byte order or a cut length
  // shows up.
  for (std::size_t n : {0u, 1u, 300u, 70000u}) {
    auto record = pattern(n);
    auto stream = encode_control_stream(record);
    ASSERT_EQ(stream.size(), n + 5);
    EXPECT_EQ(stream[0], KIND_CONTROL);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + 1, stream.begin() + 5), prefix(static_cast<std::uint32_t>(n)));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), stream.begin() + 5));
  }
  auto frame = encode_frame({});
  EXPECT_EQ(frame, std::vector<std::uint8_t>(4, 0));  // an empty record is four zero bytes
}

// Each case feeds the chunks in order and expects the frames decoded after
// the last chunk, then the final outcome.
struct Case {
  const char* name;
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<std::vector<std::uint8_t>> frames;
  Outcome last;
};

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Framing, DecoderCases) {
  // The bytes 7 to 16, which the case with many chunks spells out in pieces of 2, 3, 3 and 2.
  auto rec = pattern(10, 7);
  std::vector<Case> cases = {
      {"empty frame", {prefix(0)}, {{}}, Outcome::NeedMore},
      {"prefix split across chunks", {{10, 0}, {0}, cat({{0}, rec})}, {rec}, Outcome::NeedMore},
      {"record split over many chunks",
       {cat({prefix(10), {7, 8}}), {9, 10, 11}, {12, 13, 14}, {15, 16}},
       {rec},
       Outcome::NeedMore},
      {"many frames in one chunk", {cat({prefix(1), {1}, prefix(0), prefix(2), {2, 3}})}, {{1}, {}, {2, 3}},
       Outcome::NeedMore},
      {"partial frame stays buffered", {cat({prefix(3), {1, 2}})}, {}, Outcome::NeedMore},
      {"length above the limit", {prefix(MAX_FRAME_LEN + 1)}, {}, Outcome::TooLarge},
      {"frame before a too-large length is delivered", {cat({prefix(1), {9}, prefix(0xffffffffu)})}, {{9}},
       Outcome::TooLarge},
      {"short prefix needs more", {{1, 0}}, {}, Outcome::NeedMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder dec;
    std::vector<std::vector<std::uint8_t>> got;
    FrameDecoder::Decoded d;
    for (const auto& chunk : c.chunks) {
      dec.push(SharedBytes(chunk));
      // Drained after each chunk, so a partial frame has to survive until the next push. The loop
      // leaves the last outcome that is not a frame in d for the check below.
      for (d = dec.decode(); d.outcome == Outcome::Frame; d = dec.decode()) got.push_back(std::move(d.frame));
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(d.outcome, c.last);
  }
}

TEST(Framing, LargestFrameIsDeliveredAndNotOneByteMore) {
  FrameDecoder dec;
  std::vector<std::uint8_t> body(MAX_FRAME_LEN, 0xab);
  dec.push(SharedBytes(prefix(MAX_FRAME_LEN)));
  dec.push(SharedBytes(std::vector<std::uint8_t>(body.begin(), body.begin() + 1000)));
  // The prefix and 1000 bytes are buffered; they must be kept, as the next push brings only the
  // rest.
  EXPECT_EQ(dec.decode().outcome, Outcome::NeedMore);
  dec.push(SharedBytes(std::vector<std::uint8_t>(body.begin() + 1000, body.end())));
  auto d = dec.decode();
  ASSERT_EQ(d.outcome, Outcome::Frame);
  EXPECT_EQ(d.frame.size(), MAX_FRAME_LEN);
  EXPECT_EQ(dec.available(), 0u);
}

TEST(Framing, TakeDropsConsumedChunks) {
  FrameDecoder dec;
  dec.push(SharedBytes(std::vector<std::uint8_t>{1, 2}));
  dec.push(SharedBytes());  // ignored
  dec.push(SharedBytes(std::vector<std::uint8_t>{3, 4, 5}));
  std::vector<std::uint8_t> out;
  // Crosses a chunk border: all of the first chunk and one byte of the next, which leaves 4 and 5.
  dec.take(3, &out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dec.available(), 2u);
  EXPECT_EQ(dec.peek(), 4);
  QUON_EXPECT_PANIC(dec.take(3, nullptr), "FrameDecoder::take beyond the buffered bytes");
  // A null output drops the bytes instead of copying them; this empties the buffer for the peek
  // below.
  dec.take(2, nullptr);
  QUON_EXPECT_PANIC((void)dec.peek(), "FrameDecoder::peek with nothing buffered");
}

}  // namespace
}  // namespace vorla_framework::transport::framing
