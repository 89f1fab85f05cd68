// Two quon-call-headless processes see each other through the test service:
// each camera is the pattern camera, which draws its frame counter and the
// steady-clock time of each capture into the picture (1280 x 720 at 30 fps);
// each client reads the pictures its remote video track presents. The
// numbers read back show that the pictures arrive in order, whole, at about
// the camera's rate, and how long the path from capture to presentation is;
// with the counters of both sides they show that nothing the sender sent
// was lost on the way.
// A peer that cannot decode HEVC makes the sender fall back to H.264. A
// shared screen reaches the other side the same way. With
// a lossy relay (reset video streams), the receiver recovers at the
// next key frame and its pictures never stop for longer than a group of
// pictures.
#include <algorithm>

#include "call_fixture.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::uint64_t sequence = 0;
  std::uint32_t counter = 0, captured = 0, shown = 0, width = 0, height = 0;
};

// The "video" lines of `c` since `*from`, for the track other than none.
std::vector<Seen> seen_pictures(HeadlessClient& c, std::size_t* from, std::size_t wanted) {
  std::vector<Seen> out;
  const auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (out.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    const auto line = c.wait_report("video", {}, 5s, from);
    if (!line) continue;
    const auto number = [&](const char* name) { return std::uint32_t(std::stoul(line->at(name))); };
    Seen s;
    s.sequence = std::stoull(line->at("sequence"));
    s.counter = number("counter");
    s.captured = number("captured");
    s.shown = number("shown");
    s.width = number("width");
    s.height = number("height");
    out.push_back(s);
  }
  return out;
}

struct Figures {
  std::size_t pictures = 0, unread = 0, missing = 0, longest_missing_run = 0, backwards = 0, full_size = 0;
  double fps = 0, median_ms = 0, longest_gap_ms = 0;
};

Figures figures(const std::vector<Seen>& seen) {
  Figures f;
  f.pictures = seen.size();
  if (seen.size() < 2) return f;
  std::vector<std::uint32_t> latencies;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    if (s.width == 1280 && s.height == 720) ++f.full_size;
    latencies.push_back(s.shown - s.captured);  // modulo 2^32
    if (i == 0) continue;
    const Seen& p = seen[i - 1];
    f.unread += s.sequence - p.sequence - 1;  // presented, but replaced before the reader looked
    if (s.counter <= p.counter) {
      ++f.backwards;
    } else {
      f.missing += s.counter - p.counter - 1;
      f.longest_missing_run = std::max<std::size_t>(f.longest_missing_run, s.counter - p.counter - 1);
    }
    f.longest_gap_ms = std::max(f.longest_gap_ms, double(s.shown - p.shown));
  }
  std::sort(latencies.begin(), latencies.end());
  f.median_ms = latencies[latencies.size() / 2];
  const double span_ms = double(seen.back().shown - seen.front().shown);
  f.fps = span_ms > 0 ? double(seen.size() - 1) * 1000.0 / span_ms : 0;
  return f;
}

void print(const char* who, const Figures& f) {
  std::printf("%s: %zu pictures (%zu more presented but not read), %zu missing (at most %zu in a row), %zu out of order, %zu at 1280x720, %.1f fps, capture to "
              "presentation median %.0f ms, longest gap %.0f ms\n",
              who, f.pictures, f.unread, f.missing, f.longest_missing_run, f.backwards, f.full_size, f.fps, f.median_ms, f.longest_gap_ms);
}

// The "counts" report of a client: its pattern camera's pictures drawn,
// the records its local video tracks sent, and for its remote video tracks
// the records that arrived, the sequence numbers skipped among them and the
// pictures presented.
struct Counts {
  std::uint64_t drawn = 0, sent = 0, received = 0, gaps = 0, presented = 0;
};

Counts counts(HeadlessClient& c) {
  std::size_t from = c.line_count();
  c.send("counts");
  Counts out;
  const auto counted = [](const Fields& f) {
    return f.topic == "drawn" || f.topic == "sent" || f.topic == "received" || f.topic == "counted";
  };
  while (auto line = c.wait_fields(counted, WAIT, &from)) {
    const auto number = [&](const char* name) { return std::stoull(line->at(name)); };
    if (line->topic == "counted") break;
    if (line->topic == "drawn") out.drawn = number("frames");
    if (line->topic == "sent") out.sent += number("frames");
    if (line->topic == "received") {
      out.received += number("frames");
      out.gaps += number("dropped");
      out.presented += number("presented");
    }
  }
  return out;
}

// The pictures of the camera counters drawn between two "counts" reports,
// as far as the receiver read them, with the counts of both sides.
struct Window {
  std::vector<Seen> seen;  // of the counters sender0.drawn .. sender1.drawn - 1 only
  Counts sender0, sender1, receiver0, receiver1;
};

// After `warm_up` pictures (the stream is running), counts both sides, reads
// `pictures` more, counts again and reads on until the receiver has the last
// picture drawn before the second count.
Window counted_window(HeadlessClient& sender, HeadlessClient& receiver, std::size_t* at, std::size_t warm_up,
                      std::size_t pictures) {
  Window w;
  seen_pictures(receiver, at, warm_up);
  w.sender0 = counts(sender);
  w.receiver0 = counts(receiver);
  std::vector<Seen> seen = seen_pictures(receiver, at, pictures);
  w.sender1 = counts(sender);
  w.receiver1 = counts(receiver);
  while (!seen.empty() && seen.back().counter + 1 < w.sender1.drawn) {
    auto more = seen_pictures(receiver, at, 1);
    if (more.empty()) break;
    seen.push_back(more.front());
  }
  for (const Seen& s : seen) {
    if (s.counter >= w.sender0.drawn && s.counter < w.sender1.drawn) w.seen.push_back(s);
  }
  return w;
}

// Where the pictures of a window that the receiver never read went. Those
// the sender never sent: its capture hands the encoder only the newest frame
// at each tick, so a tick that runs late behind the camera's cadence skips
// one (a key frame takes 25-45 ms to encode here against a 33 ms tick, and a
// thread that a loaded machine stalls skips as many as the stall lasts), and
// its load control thins the rate under load. Those the receiver got but did
// not present: its playout clock collapses late pictures, and its queues
// hold a few more or fewer at the second count than at the first. Those
// presented but replaced before the reader looked. And the records lost on
// the way, which the receiver sees as skipped sequence numbers.
struct Accounting {
  std::size_t drawn = 0, missing = 0, not_sent = 0, not_presented = 0, unread = 0, lost = 0;
};

Accounting account(const Window& w) {
  Accounting a;
  a.drawn = w.sender1.drawn - w.sender0.drawn;
  a.missing = a.drawn - std::min(a.drawn, w.seen.size());
  const std::size_t sent = w.sender1.sent - w.sender0.sent;
  a.not_sent = a.drawn - std::min(a.drawn, sent);
  const std::size_t received = w.receiver1.received - w.receiver0.received;
  const std::size_t presented = w.receiver1.presented - w.receiver0.presented;
  a.not_presented = received - std::min(received, presented);
  for (std::size_t i = 1; i < w.seen.size(); ++i) a.unread += w.seen[i].sequence - w.seen[i - 1].sequence - 1;
  a.lost = w.receiver1.gaps;
  return a;
}

void print(const char* who, const Accounting& a) {
  std::printf("%s: of %zu pictures drawn %zu were not read: %zu not sent, %zu received but not presented, %zu "
              "presented but not read; %zu records lost on the way\n",
              who, a.drawn, a.missing, a.not_sent, a.not_presented, a.unread, a.lost);
}

// Loss-free: no record is lost on the way, and every picture the receiver
// did not read is one the sender never sent, the receiver did not present or
// the reader missed. A picture inside a pipeline at a count is counted on
// one side of it and not yet on the other; on a loaded machine the sender's
// and the receiver's queues can each hold a few at either of the two counts.
void check_accounted(const char* who, const Accounting& a) {
  EXPECT_EQ(a.lost, 0u) << who << ": records the sender sent never arrived";
  EXPECT_LE(a.missing, a.not_sent + a.not_presented + a.unread + 8)
      << who << ": pictures that were sent and presented are missing";
}

// Loss-free, yet not every counter arrives (see `Accounting`). A lost part
// of the stream would cut the rest of a group of pictures (up to a second of
// them); runs of up to two thirds of a second are taken for stalls of a
// loaded machine. The rate floor sits well above one picture per group (key
// frames alone) and well below the thinnest step, which a loaded machine
// reaches.
void check_loss_free(const char* who, const Figures& f) {
  EXPECT_LE(f.longest_missing_run, 20u) << who;
  EXPECT_GE(f.full_size, f.pictures * 9 / 10) << who << ": the pictures were not 1280x720";
  EXPECT_GT(f.fps, 4.0) << who;
  EXPECT_LT(f.fps, 45.0) << who;
  EXPECT_LT(f.median_ms, 1000.0) << who;
}

TEST_F(TwoClients, SeeEachOtherThroughTheService) {
  auto a_client = client("a", {"--synthetic-camera", "--read-video"});
  auto b_client = client("b", {"--synthetic-camera", "--read-video"});
  HeadlessClient& a = *a_client;
  HeadlessClient& b = *b_client;
  std::size_t a_at = 0, b_at = 0;
  a.send("camera on");
  a.send("create");
  const auto created = in_call(a, &a_at);
  ASSERT_TRUE(created) << a.transcript();
  b.send("join " + created->code);
  ASSERT_TRUE(in_call(b, &b_at)) << b.transcript();

  // B sees A: about 150 pictures (five seconds) after the first 30.
  const Window at_b = counted_window(a, b, &b_at, 30, 150);
  ASSERT_GE(at_b.seen.size(), 140u) << a.transcript() << b.transcript();
  const Figures ab = figures(at_b.seen);
  print("A to B", ab);
  print("A to B", account(at_b));
  EXPECT_EQ(ab.backwards, 0u) << "pictures were presented out of order";
  check_loss_free("A to B", ab);
  check_accounted("A to B", account(at_b));

  // B's camera goes on: A sees B while B still sees A.
  b.send("camera on");
  const Window at_a = counted_window(b, a, &a_at, 30, 150);
  ASSERT_GE(at_a.seen.size(), 140u) << a.transcript() << b.transcript();
  const Figures ba = figures(at_a.seen);
  print("B to A", ba);
  print("B to A", account(at_a));
  EXPECT_EQ(ba.backwards, 0u);
  check_loss_free("B to A", ba);
  check_accounted("B to A", account(at_a));
  const auto still_b = seen_pictures(b, &b_at, 60);
  EXPECT_GE(still_b.size(), 60u) << "B stopped seeing A once its own camera was on";
}

// A shares its screen (the test display): B sees it at the display's size.
TEST_F(TwoClients, SeeASharedScreen) {
  auto a = client("a");
  auto b = client("b", {"--read-video"});
  std::size_t a_at = 0, b_at = 0;
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  a->send("share");
  const auto seen = seen_pictures(*b, &b_at, 20);
  ASSERT_GE(seen.size(), 20u) << a->transcript() << b->transcript();
  std::printf("B sees A's screen at %ux%u\n", seen.back().width, seen.back().height);
  EXPECT_GT(seen.back().width, 0u);
  EXPECT_GT(seen.back().height, 0u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].sequence, seen[i - 1].sequence);
}

// The codec of a remote video track as the reader reported it last ("":
// none yet).
std::string last_codec(HeadlessClient& c) {
  std::string codec;
  std::size_t from = 0;
  while (auto line = c.wait_report("codec", {}, 0s, &from)) codec = line->at("codec");
  return codec;
}

// A sends HEVC while alone; B, who cannot decode HEVC, joins: A's encoder
// swaps to H.264, whose first picture is a key frame, and B sees A at once.
TEST_F(TwoClients, APeerWithoutHevcGetsH264) {
  auto a = client("a", {"--synthetic-camera"});
  auto b = client("b", {"--read-video", "--no-hevc-decode"});
  auto c = client("c", {"--read-video"});
  std::size_t a_at = 0, b_at = 0, c_at = 0;
  a->send("camera on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  // C can decode HEVC: it gets HEVC.
  c->send("join " + created->code);
  ASSERT_TRUE(in_call(*c, &c_at)) << c->transcript();
  ASSERT_GE(seen_pictures(*c, &c_at, 30).size(), 30u) << c->transcript();
  EXPECT_EQ(last_codec(*c), "Hevc") << "A did not send HEVC to a call that can decode it";

  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  const auto joined = std::chrono::steady_clock::now();
  const auto at_b = seen_pictures(*b, &b_at, 30);
  ASSERT_GE(at_b.size(), 30u) << "B cannot decode what A sends\n" << b->transcript();
  std::printf("B's first picture %.0f ms after its join\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - joined).count() -
                  double(at_b.back().shown - at_b.front().shown));
  EXPECT_EQ(last_codec(*b), "H264");
  // C keeps seeing A, now in H.264 too.
  EXPECT_GE(seen_pictures(*c, &c_at, 30).size(), 30u);
  EXPECT_EQ(last_codec(*c), "H264");
}

// The relay loses a tenth of the video delta frames, each with the rest of
// its group (the group's stream is reset).
class LossyVideo : public TwoClients {
 protected:
  double video_loss() const override { return 0.1; }
};

TEST_F(LossyVideo, RecoversAtTheNextKeyFrame) {
  auto a = client("a", {"--synthetic-camera"});
  auto b = client("b", {"--read-video"});
  std::size_t a_at = 0, b_at = 0;
  a->send("camera on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();

  // About ten seconds of what B sees.
  std::vector<Seen> seen;
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    auto more = seen_pictures(*b, &b_at, 1);
    seen.insert(seen.end(), more.begin(), more.end());
    if (seen.size() >= 2 && seen.back().shown - seen.front().shown >= 10'000) break;
  }
  ASSERT_GE(seen.size(), 2u) << b->transcript();
  ASSERT_GE(seen.back().shown - seen.front().shown, 10'000u) << "B stopped seeing A";
  const Figures f = figures(seen);
  std::size_t recoveries = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) recoveries += seen[i].counter > seen[i - 1].counter + 1;
  print("A to B at 10% video loss", f);
  std::printf("recovered %zu times\n", recoveries);
  EXPECT_EQ(f.backwards, 0u);
  EXPECT_GE(recoveries, 2u) << "the relay lost nothing, or B never recovered";
  EXPECT_GT(counts(*b).gaps, 0u) << "B counted none of the records the relay lost";
  // A group of pictures is a second of frames at the encoder's rate (60
  // here) while the camera delivers 30: two seconds. The playout clock may
  // stop for that long, never longer (the margin is for a loaded machine).
  EXPECT_LT(f.longest_gap_ms, 3000.0);
}

}  // namespace
}  // namespace quon_call_engine::testing
