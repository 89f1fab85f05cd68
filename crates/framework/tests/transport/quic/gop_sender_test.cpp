/*
 * Checks how the video sender spreads frames over streams: one stream per group, begun by a
 * keyframe and reset when the next keyframe takes over. Tests push records, set flags on in-memory
 * stream operations and call pump, the step that is handed those operations and so can open
 * streams and write. The assertions then read the recorded bytes, the way each stream ended, the
 * opening order and the captured log lines. Frames pushed between two pumps form a backlog, which
 * is how the skipping rule is provoked.
 */
#include "transport/quic/gop_sender.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../support.hpp"

namespace vorla_framework::transport::quic {
namespace {

// Streams kept in memory; writes complete at once unless a test holds them.
class FakeOps final : public GopStreamOps {
 public:
  // Reset, finish and release are recorded apart from each other, so a test can tell which of them
  // a stream met and which it did not.
  struct Stream {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> reset_code;
    bool finished = false;
    bool released = false;
  };

  // A blocked or failed open uses up no id and records no stream, so order lists successful opens
  // alone. Blocked is tested first and wins if both flags are set.
  Session::Opened open_uni() override {
    if (open_blocked) return {Session::OpenOutcome::Blocked, -1, {}};
    if (fail_open) return {Session::OpenOutcome::Failed, -1, "stream limit"};
    std::int64_t id = next_id;
    // Ids run 2, 6, 10 and so on, as QUIC numbers the unidirectional streams a client opens.
    next_id += 4;
    // Indexing creates the empty entry. The other operations use at, which throws if the sender
    // names a stream that was never opened.
    streams[id];
    order.push_back(id);
    return {Session::OpenOutcome::Opened, id, {}};
  }
  base::Result<void, Error> write(std::int64_t id, SharedBytes bytes) override {
    if (fail_writes) return base::Err{Error{ErrorKind::Stream, "connection lost"}};
    auto& s = streams.at(id);
    s.bytes.insert(s.bytes.end(), bytes.span().begin(), bytes.span().end());
    return base::ok;
  }
  // Holding affects only this answer: write stores the bytes at once even while the write is
  // reported as pending.
  bool write_pending(std::int64_t) const override { return hold_writes; }
  std::optional<std::string> write_error(std::int64_t) const override { return std::nullopt; }
  void reset(std::int64_t id, std::uint64_t code) override { streams.at(id).reset_code = code; }
  void finish(std::int64_t id) override { streams.at(id).finished = true; }
  void release(std::int64_t id) override { streams.at(id).released = true; }

  bool open_blocked = false;
  bool fail_open = false;
  bool fail_writes = false;
  bool hold_writes = false;
  std::int64_t next_id = 2;
  std::map<std::int64_t, Stream> streams;
  std::vector<std::int64_t> order;  // streams in opening order
};

SharedBytes frame_record(std::uint8_t tag) { return SharedBytes(std::vector<std::uint8_t>{tag, tag}); }

// The bytes a stream carries for the frames with these tags: kind 2, then
// each record of two bytes behind its length.
std::vector<std::uint8_t> stream_of(std::initializer_list<std::uint8_t> tags) {
  std::vector<std::uint8_t> out{2};
  // The length is four bytes, lowest first. stream_of({1, 2}) gives 2, then 2 0 0 0 1 1, then 2 0
  // 0 0 2 2.
  for (std::uint8_t t : tags) out.insert(out.end(), {2, 0, 0, 0, t, t});
  return out;
}

struct GopSenderTest : ::testing::Test {
  FakeOps ops;
  GopSender sender{77, 1};
  testing::LogCapture logs;

  // Queues frames while the sender is busy, then lets it run one batch.
  void burst(std::size_t n, std::initializer_list<std::size_t> keyframes, std::uint8_t first_tag = 0) {
    ops.hold_writes = true;
    // keyframes holds positions within the burst, not tags; the two agree while first_tag is 0.
    // push is not given the operations, so all n frames are still queued when pump runs.
    for (std::size_t i = 0; i < n; ++i) {
      bool key = std::find(keyframes.begin(), keyframes.end(), i) != keyframes.end();
      sender.push(frame_record(static_cast<std::uint8_t>(first_tag + i)), key);
    }
    ops.hold_writes = false;
    sender.pump(ops);
  }
};

// Frame 1 opens stream 2 and frame 2 joins it; keyframe 3 resets stream 2 and opens stream 6.
TEST_F(GopSenderTest, GroupsStartWithTheKeyframeAndTheNextKeyframeResetsWithCode1) {
  sender.push(frame_record(1), true);
  sender.push(frame_record(2), false);
  sender.pump(ops);
  sender.push(frame_record(3), true);
  sender.pump(ops);
  ASSERT_EQ(ops.order.size(), 2u);
  const auto& first = ops.streams[ops.order[0]];
  EXPECT_EQ(first.bytes, stream_of({1, 2}));
  EXPECT_EQ(first.reset_code, GOP_RESET_CODE);  // reset even though fully written
  EXPECT_FALSE(first.finished);
  EXPECT_EQ(ops.streams[ops.order[1]].bytes, stream_of({3}));
}

// Eight queued frames do not yet count as a backlog worth skipping, although a keyframe waits at
// the end. Nine do, as the blocked-open test shows.
TEST_F(GopSenderTest, BacklogOfEightEndingInAKeyframeSkipsNothing) {
  sender.push(frame_record(100), true);
  sender.pump(ops);
  burst(8, {7});
  ASSERT_EQ(ops.order.size(), 2u);
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, stream_of({100, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ops.streams[ops.order[0]].reset_code, GOP_RESET_CODE);
  EXPECT_EQ(ops.streams[ops.order[1]].bytes, stream_of({7}));
  EXPECT_FALSE(logs.contains("video sender backlog"));
}

// Keyframes sit at positions 3 and 10. The newest one wins, so the whole group begun at 3 is
// skipped too, and 10 frames (0 to 9) are superseded.
TEST_F(GopSenderTest, BacklogOfTwelveEntersAtTheNewestKeyframe) {
  sender.push(frame_record(100), true);
  sender.pump(ops);
  burst(12, {3, 10});
  ASSERT_EQ(ops.order.size(), 2u);
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, stream_of({100}));  // frames 0-9 never written
  EXPECT_EQ(ops.streams[ops.order[0]].reset_code, GOP_RESET_CODE);
  EXPECT_EQ(ops.streams[ops.order[1]].bytes, stream_of({10, 11}));
  EXPECT_TRUE(logs.contains("video sender backlog: entering at the newest buffered keyframe"));
  EXPECT_TRUE(logs.contains("superseded=10"));
}

// Nine frames are over the limit, but the newest keyframe is at position 0 and nothing lies before
// it to skip, so no backlog line is logged either.
TEST_F(GopSenderTest, BacklogWhoseOnlyKeyframeIsFirstSkipsNothing) {
  burst(9, {0});
  ASSERT_EQ(ops.order.size(), 1u);
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, stream_of({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(logs.contains("video sender backlog"));
}

TEST_F(GopSenderTest, FramesBeforeTheFirstKeyframeAreDropped) {
  sender.push(frame_record(1), false);
  sender.push(frame_record(2), false);
  sender.push(frame_record(3), true);
  sender.pump(ops);
  ASSERT_EQ(ops.order.size(), 1u);
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, stream_of({3}));
  EXPECT_EQ(logs.count("mid-GOP frame with no stream"), 2u);
}

TEST_F(GopSenderTest, AfterAFailedWriteFramesDropUntilTheNextKeyframe) {
  sender.push(frame_record(1), true);
  sender.pump(ops);
  ops.fail_writes = true;
  sender.push(frame_record(2), false);
  sender.pump(ops);
  EXPECT_TRUE(logs.contains("video GOP write failed (rolling stream): connection lost"));
  EXPECT_TRUE(ops.streams[ops.order[0]].released);
  EXPECT_FALSE(ops.streams[ops.order[0]].reset_code);  // released, not reset
  ops.fail_writes = false;
  // The failed write left the sender without a stream. Frame 3 cannot be decoded without its
  // group's start, so it is dropped, and keyframe 4 opens the next stream.
  sender.push(frame_record(3), false);
  sender.push(frame_record(4), true);
  sender.push(frame_record(5), false);
  sender.pump(ops);
  EXPECT_TRUE(logs.contains("mid-GOP frame with no stream"));
  ASSERT_EQ(ops.order.size(), 2u);
  EXPECT_EQ(ops.streams[ops.order[1]].bytes, stream_of({4, 5}));
}

TEST_F(GopSenderTest, FailedOpenDropsTheKeyframe) {
  ops.fail_open = true;
  sender.push(frame_record(1), true);
  sender.push(frame_record(2), false);
  sender.pump(ops);
  EXPECT_TRUE(logs.contains("video GOP open_uni failed (dropped frame): stream limit"));
  // The failed keyframe is not tried again, and frame 2 may not open a stream in its place.
  EXPECT_TRUE(ops.order.empty());
}

TEST_F(GopSenderTest, BlockedOpenWaitsAndTheBacklogRuleAppliesAfterwards) {
  ops.open_blocked = true;
  sender.push(frame_record(1), true);
  // Unlike a failed open, a blocked one keeps its keyframe, and the next pump tries to open again.
  sender.pump(ops);
  for (std::uint8_t i = 2; i <= 10; ++i) sender.push(frame_record(i), i == 6);
  ops.open_blocked = false;
  sender.pump(ops);
  // The waiting keyframe goes first; the 9 frames queued meanwhile form a
  // batch that enters at its keyframe (frame 6).
  ASSERT_EQ(ops.order.size(), 2u);
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, stream_of({1}));
  EXPECT_EQ(ops.streams[ops.order[1]].bytes, stream_of({6, 7, 8, 9, 10}));
}

TEST_F(GopSenderTest, StopWritesWhatIsQueuedThenFinishes) {
  sender.push(frame_record(1), true);
  sender.pump(ops);
  ops.hold_writes = true;
  sender.push(frame_record(2), false);
  sender.pump(ops);  // frame 2 written, its write still pending
  sender.push(frame_record(3), false);
  sender.stop();
  sender.pump(ops);
  // A pending write keeps the sender from being done even after stop, so the owner must go on
  // pumping until done() is true.
  EXPECT_FALSE(sender.done());
  ops.hold_writes = false;
  sender.pump(ops);
  EXPECT_TRUE(sender.done());
  const auto& s = ops.streams[ops.order[0]];
  EXPECT_EQ(s.bytes, stream_of({1, 2, 3}));
  EXPECT_TRUE(s.finished);
  // Stopping ends the stream with a finish. A reset would let the peer discard frames that were
  // already written.
  EXPECT_FALSE(s.reset_code);
}

TEST_F(GopSenderTest, EmptyRecordIsFourZeroBytes) {
  sender.push(SharedBytes(), true);
  sender.pump(ops);
  // A record without bytes still makes a complete frame: the kind byte 2 and a length of zero,
  // with nothing behind it.
  EXPECT_EQ(ops.streams[ops.order[0]].bytes, (std::vector<std::uint8_t>{2, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vorla_framework::transport::quic
