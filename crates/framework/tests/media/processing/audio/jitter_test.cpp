/*
 * Scripts pushes and pops against the jitter buffer and checks which outcome each pop gives: a
 * packet, a recovery, a concealment or a wait. Most tests use a small packet type of their own
 * whose media time is 20 ms per sequence number. One helper feeds packets in step with media time,
 * so jitter stays zero, and another pops until a wait and writes the outcomes as a string. Tests
 * about jitter push by hand with chosen arrival times, and the last one runs the codec's own
 * packet type.
 */
#include "vorla_framework/media/processing/audio/jitter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace jb = vorla_framework::media::processing::audio::jitter;

struct Timescale {
  // One tick is 1/1000 s, so pts values read directly as milliseconds.
  std::uint32_t num = 1, den = 1000;
};
// An aggregate filled by position in packet(), so the field order matters.
struct Packet {
  std::uint64_t sequence = 0;
  std::int64_t pts = 0;
  Timescale timescale;
  std::uint8_t voice_level = 1;
  std::shared_ptr<const std::vector<std::uint8_t>> payload;
};
using Buffer = jb::BasicJitterBuffer<Packet>;

// The single payload byte holds the sequence number (cut to 8 bits), and sequence 5 gets pts 100.
Packet packet(std::uint64_t seq, std::uint8_t voice = 1) {
  return Packet{seq, static_cast<std::int64_t>(seq) * 20, {}, voice,
                std::make_shared<const std::vector<std::uint8_t>>(1, static_cast<std::uint8_t>(seq))};
}

// Pushes packets 20 ms apart (media times 20 ms apart) so the jitter stays 0.
void push_all(Buffer& b, const std::vector<std::uint64_t>& seqs, std::uint8_t voice = 1) {
  // A gap in the sequence also moves the arrival: 2 then 5 is 60 ms apart on both clocks, which
  // gives no deviation.
  for (auto s : seqs) b.push(packet(s, voice), 1000 + s * 20);
}

// Pops until `Wait` and writes each outcome as "P1", "R4", "C", "W".
std::string drain(Buffer& b, int max = 32) {
  std::string out;
  // Stopping at max leaves no "W" at the end, so a test can halt halfway through a gap.
  for (int i = 0; i < max; ++i) {
    auto o = b.pop();
    if (!out.empty()) out += ' ';
    if (auto* p = std::get_if<jb::PopPacket<Packet>>(&o)) out += "P" + std::to_string(p->packet.sequence);
    else if (auto* r = std::get_if<jb::PopRecover<Packet>>(&o)) out += "R" + std::to_string(r->packet.sequence);
    else if (std::holds_alternative<jb::PopConceal>(o)) out += "C";
    else {
      out += "W";
      break;
    }
  }
  return out;
}

TEST(JitterBuffer, Construction) {
  // A frame length of 0 is raised to 1.
  Buffer zero(0);
  EXPECT_EQ(zero.frame_ms(), 1u);
  Buffer b(20);
  EXPECT_EQ(b.frame_ms(), 20u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_FALSE(b.next_sequence());
  EXPECT_FALSE(b.has_last_arrival());
  EXPECT_EQ(b.jitter_ms(), 0.0f);
  EXPECT_EQ(b.concealed_ms(), 0u);
  EXPECT_EQ(b.delivered() + b.recoveries() + b.concealed() + b.late() + b.trimmed() + b.overflowed() + b.resynced() +
                b.resets(),
            0u);
}

TEST(JitterBuffer, PopScripts) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> seqs;
    std::uint8_t voice;
    const char* expected;
  };
  // The number after R is the packet the recovery draws on, not the missing one. With 1, 2, 5
  // queued, 3 is concealed, 4 is recovered from 5 (R5), and 5 itself then plays as P5.
  const Case cases[] = {
      {"first pop delivers any head", {7}, 1, "P7 W"},
      {"one gap recovered", {1, 2, 4, 5}, 1, "P1 P2 R4 P4 P5 W"},
      {"silent packets trim first", {1, 2, 4, 5}, 0, "P2 R4 P4 P5 W"},
      {"two missing: conceal then recover", {1, 2, 5}, 1, "P1 P2 C R5 P5 W"},
  };
  for (const auto& c : cases) {
    Buffer b(20);
    push_all(b, c.seqs, c.voice);
    EXPECT_EQ(drain(b), c.expected) << c.what;
  }
  // The third case again, to see that the missing P1 was counted as a trim.
  Buffer silent(20);
  push_all(silent, {1, 2, 4, 5}, 0);
  drain(silent);
  EXPECT_EQ(silent.trimmed(), 1u);
}

// A gap the buffer has handed out is over for good: the missing packets,
// when they come after all, count as late and leave the sequence where the
// gap left it.
TEST(JitterBuffer, APacketComingAfterItsGapWasHandedOutIsLate) {
  Buffer b(20);
  push_all(b, {1, 2, 5});
  // Three pops hand out the concealment for 3 and leave 4 still open.
  EXPECT_EQ(drain(b, 3), "P1 P2 C");
  b.push(packet(3), 100);
  EXPECT_EQ(b.late(), 1u);
  // This recovery stands in for 4, so the real 4 pushed next is late as well.
  EXPECT_EQ(drain(b, 1), "R5");
  b.push(packet(4), 120);
  EXPECT_EQ(b.late(), 2u);
  EXPECT_EQ(drain(b), "P5 W");
}

TEST(JitterBuffer, ResyncAfterLongConcealment) {
  Buffer b(20);
  push_all(b, {1});
  EXPECT_EQ(drain(b, 1), "P1");
  // Sequences 2 to 9 are missing, eight in all. After six concealments the buffer jumps to 10, so
  // 8 and 9 are neither concealed nor recovered.
  push_all(b, {10, 11, 12, 13});
  EXPECT_EQ(drain(b), "C C C C C C P10 P11 P12 P13 W");
  EXPECT_EQ(b.resynced(), 1u);
  EXPECT_EQ(b.concealed(), 6u);
}

// Distance behind is measured from the next expected sequence. After 100 is popped that is 101, so
// 71 is 30 behind and dropped, while 49 is 52 behind and taken as a new stream.
TEST(JitterBuffer, LateDuplicateResetAndOverflow) {
  Buffer b(20);
  push_all(b, {100});
  drain(b, 1);
  b.push(packet(71), 5000);  // 30 behind: late
  EXPECT_EQ(b.late(), 1u);
  EXPECT_EQ(b.size(), 0u);
  b.push(packet(49), 5020);  // 52 behind: sender restarted
  EXPECT_EQ(b.resets(), 1u);
  // The reset forgets the expected sequence but keeps the packet that caused it, so 49 is
  // delivered next.
  EXPECT_FALSE(b.next_sequence());
  EXPECT_EQ(drain(b), "P49 W");

  Buffer dup(20);
  auto first = packet(5);
  auto second = packet(5);
  second.payload = std::make_shared<const std::vector<std::uint8_t>>(1, 99);
  dup.push(first, 0);
  dup.push(second, 20);
  auto o = dup.pop();
  ASSERT_TRUE(std::holds_alternative<jb::PopPacket<Packet>>(o));
  // The later of two packets with the same sequence replaces the earlier one.
  EXPECT_EQ((*std::get<jb::PopPacket<Packet>>(o).packet.payload)[0], 99);

  Buffer full(20);
  std::vector<std::uint64_t> seqs;
  for (std::uint64_t s = 1; s <= 13; ++s) seqs.push_back(s);
  push_all(full, seqs);
  // The thirteenth packet pushes out the oldest. That also sets the expected sequence to 2 before
  // any pop, so the dropped packet does not count as a gap.
  EXPECT_EQ(full.size(), 12u);
  EXPECT_EQ(full.overflowed(), 1u);
  EXPECT_EQ(full.next_sequence(), std::optional<std::uint64_t>(2));
}

TEST(JitterBuffer, JitterEstimateSetsTheWait) {
  // Arrivals deviating 30 ms from media time give a 30 ms estimate: target 47.
  Buffer b(20);
  b.push(packet(1), 1000);
  b.push(packet(2), 1050);  // arrival delta 50, media delta 20
  // The first deviation is taken whole: |50 - 20| = 30.
  EXPECT_FLOAT_EQ(b.jitter_ms(), 30.0f);
  EXPECT_EQ(b.target_ms(), 47u);
  // Popping 1 and 2 makes 3 the expected sequence, so 4 opens a gap.
  drain(b, 2);
  b.push(packet(4), 1100);
  b.push(packet(5), 1120);
  EXPECT_TRUE(std::holds_alternative<jb::PopWait>(b.pop()));  // 40 ms behind the gap < 47
  b.push(packet(6), 1140);
  EXPECT_TRUE(std::holds_alternative<jb::PopRecover<Packet>>(b.pop()));  // 60 ms waits

  // Clock going backwards is a zero delta; deviations cap at 1000.
  Buffer c(20);
  c.push(packet(1), 5000);
  c.push(packet(2), 4000);
  // Arrival delta 0 against media delta 20 deviates by 20. The next arrival is 5000 ms on, a
  // deviation of 4980, which is capped.
  EXPECT_FLOAT_EQ(c.jitter_ms(), 20.0f);
  c.push(packet(3), 9000);
  EXPECT_FLOAT_EQ(c.jitter_ms(), 1000.0f);
}

TEST(JitterBuffer, HighJitterTrimsSilenceDownToTargetPlusSlack) {
  Buffer b(20);
  b.push(packet(1, 0), 0);
  b.push(packet(2, 0), 120);  // deviation 100 -> target 120
  // These arrivals are 20 ms apart like their media times, so they add no new deviation.
  for (std::uint64_t s = 3; s <= 11; ++s) b.push(packet(s, 0), 120 + (s - 2) * 20);
  ASSERT_EQ(b.target_ms(), 120u);
  ASSERT_EQ(b.size(), 11u);
  auto o = b.pop();
  // A single pop does all the trimming: 11 packets less 3 leaves 8, or 160 ms, which is 40 ms
  // above the target.
  EXPECT_EQ(b.trimmed(), 3u);
  ASSERT_TRUE(std::holds_alternative<jb::PopPacket<Packet>>(o));
  EXPECT_EQ(std::get<jb::PopPacket<Packet>>(o).packet.sequence, 4u);

  Buffer speech(20);
  speech.push(packet(1, 0), 0);
  speech.push(packet(2, 5), 120);
  for (std::uint64_t s = 3; s <= 11; ++s) speech.push(packet(s, 0), 120 + (s - 2) * 20);
  speech.pop();
  EXPECT_EQ(speech.trimmed(), 1u);  // stops at the head carrying speech
}

TEST(JitterBuffer, RecoverSharesThePayload) {
  Buffer b(20);
  push_all(b, {1, 3});
  drain(b, 1);
  auto o = b.pop();
  ASSERT_TRUE(std::holds_alternative<jb::PopRecover<Packet>>(o));
  auto copy = std::get<jb::PopRecover<Packet>>(o).packet.payload;
  auto delivered = b.pop();
  ASSERT_TRUE(std::holds_alternative<jb::PopPacket<Packet>>(delivered));
  // Comparing pointers shows that both outcomes refer to one payload and no bytes were copied.
  EXPECT_EQ(copy.get(), std::get<jb::PopPacket<Packet>>(delivered).packet.payload.get());
}

}  // namespace

namespace {

TEST(JitterBuffer, ReceivedAudioPackets) {
  namespace codec = vorla_framework::media::runtime::codec::audio;
  // The same gap logic on the codec's packet type, whose 1/1000 time base makes timestamps
  // milliseconds.
  jb::JitterBuffer b(20);
  for (std::uint64_t s : {1u, 2u, 4u}) {
    codec::EncodedAudioPacket p;
    p.sequence = s;
    p.timestamp = s * 20;
    p.time_base_num = 1;
    p.time_base_den = 1000;
    p.level = 3;
    b.push(p, 100 + s * 20);
  }
  EXPECT_TRUE(std::holds_alternative<jb::PopPacket<codec::EncodedAudioPacket>>(b.pop()));
  EXPECT_TRUE(std::holds_alternative<jb::PopPacket<codec::EncodedAudioPacket>>(b.pop()));
  EXPECT_TRUE(std::holds_alternative<jb::PopRecover<codec::EncodedAudioPacket>>(b.pop()));
  // -7 * 1000 / 3 is -2333.3; rounding down would give -2334.
  EXPECT_EQ(jb::media_time_ms(-7, 1, 3), -2333);  // truncated toward zero
}

}  // namespace
