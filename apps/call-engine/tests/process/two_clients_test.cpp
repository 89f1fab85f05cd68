// Two quon-call-headless processes in one call on the real test service over
// loopback QUIC, each driven only through the call screens' commands: A
// creates, B joins with A's code, each sees the other as a remote
// participant with its three published tracks; B leaves and A sees B's
// participant go; B joins again and is killed, and the service tells A of
// the departure once B's connection times out; last the service stops and A
// ends its call.
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include "call_fixture.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoClients, MeetInOneCallAndSeeEachOtherLeave) {
  auto a = client("a");
  auto b = client("b");
  std::size_t a_at = 0, b_at = 0;

  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();

  b->send("join " + created->code);
  const auto joined = in_call(*b, &b_at);
  ASSERT_TRUE(joined) << b->transcript();
  EXPECT_EQ(joined->call, created->call);
  EXPECT_EQ(joined->code, created->code);
  EXPECT_NE(joined->participant, created->participant);

  // Each sees the other, with the microphone, camera and screen tracks.
  EXPECT_TRUE(a->wait_report("tree", {{"local", "1"}, {"remotes", joined->participant + ":3"}}, WAIT, &a_at))
      << a->transcript();
  EXPECT_TRUE(b->wait_report("tree", {{"local", "1"}, {"remotes", created->participant + ":3"}}, WAIT, &b_at))
      << b->transcript();

  b->send("leave");
  EXPECT_TRUE(b->wait_report("call", {{"status", "Idle"}, {"id", "0"}, {"code", "-"}}, WAIT, &b_at)) << b->transcript();
  EXPECT_TRUE(a->wait_report("tree", {{"local", "1"}, {"remotes", "-"}}, WAIT, &a_at)) << a->transcript();

  // B comes back, then dies without a word: the service notices when its
  // connection times out and tells A.
  b->send("join " + created->code);
  const auto rejoined = in_call(*b, &b_at);
  ASSERT_TRUE(rejoined) << b->transcript();
  EXPECT_TRUE(a->wait_report("tree", {{"local", "1"}, {"remotes", rejoined->participant + ":3"}}, WAIT, &a_at))
      << a->transcript();
  b->kill_hard();
  EXPECT_TRUE(a->wait_report("tree", {{"local", "1"}, {"remotes", "-"}}, WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_report("call", {{"status", "InCall"}, {"id", created->call}}, 1s)) << "A is still in its call";

  // The service goes away: A's connection reports the loss and the call
  // ends on A's side with its tree.
  server_.reset();
  EXPECT_TRUE(a->wait_fields(
      [](const Fields& f) {
        return f.topic == "connection" && (f.at("status") == "Idle" || f.at("status") == "Failed");
      },
      WAIT, &a_at))
      << a->transcript();
  EXPECT_TRUE(a->wait_report("call", {{"status", "Idle"}, {"id", "0"}, {"code", "-"}}, WAIT, &a_at)) << a->transcript();
  EXPECT_TRUE(a->wait_report("tree", {{"local", "0"}, {"remotes", "-"}}, WAIT, &a_at)) << a->transcript();
}

// The ticks every pipeline thread of a client has run, by "TRACK KIND
// local|remote", from its "counts" report.
std::map<std::string, std::uint64_t> pipeline_ticks(HeadlessClient& c) {
  std::size_t from = c.line_count();
  c.send("counts");
  std::map<std::string, std::uint64_t> out;
  const auto counted = [](const Fields& f) { return f.topic == "ticks" || f.topic == "counted"; };
  while (auto line = c.wait_fields(counted, WAIT, &from)) {
    if (line->topic == "counted") break;
    out[line->at("track") + " " + line->at("kind") + " " + line->at("side")] = std::stoull(line->at("ticks"));
  }
  return out;
}

// A call whose microphones are all off costs no wake-ups: the local
// microphone's pipeline and the remote audio pipelines sleep until the
// switch turns or a packet comes, and both wake again when it does.
TEST_F(TwoClients, PipelinesSleepWhileEveryMicrophoneIsOff) {
  auto a = client("a", {"--synthetic-mic", "--no-neural-audio"});
  auto b = client("b", {"--synthetic-mic", "--no-neural-audio"});
  std::size_t a_at = 0, b_at = 0;
  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("mic on");
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  ASSERT_TRUE(a->wait_log("first encoded microphone packet queued", WAIT)) << a->log_text();
  ASSERT_TRUE(b->wait_log("first encoded microphone packet queued", WAIT)) << b->log_text();
  // Both hear each other: each has its own and the other's audio pipeline.
  const auto both = [&](HeadlessClient& c) {
    const auto t = pipeline_ticks(c);
    return std::count_if(t.begin(), t.end(), [](const auto& e) { return e.first.find(" Audio ") != std::string::npos; });
  };
  for (HeadlessClient* c : {a.get(), b.get()}) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (both(*c) < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_GE(both(*c), 2) << c->transcript();
  }
  a->send("mic off");
  b->send("mic off");
  // Once the last packets are played out, no pipeline ticks: two reports a
  // second apart agree (a pipeline ticking every 10 ms never lets them).
  for (HeadlessClient* c : {a.get(), b.get()}) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    auto last = pipeline_ticks(*c);
    bool quiet = false;
    while (!quiet && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1s);
      const auto now = pipeline_ticks(*c);
      quiet = now == last;
      last = now;
    }
    EXPECT_TRUE(quiet) << "pipelines kept ticking with every microphone off\n" << c->transcript();
  }
  // A's microphone on again: its pipeline and B's remote audio wake.
  const auto a_before = pipeline_ticks(*a), b_before = pipeline_ticks(*b);
  a->send("mic on");
  const auto woke = [](HeadlessClient& c, const std::map<std::string, std::uint64_t>& before, const char* side) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [track, ticks] : pipeline_ticks(c)) {
        const auto was = before.find(track);
        if (track.find(std::string(" Audio ") + side) != std::string::npos && was != before.end() &&
            ticks > was->second + 10) {
          return true;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  EXPECT_TRUE(woke(*a, a_before, "local")) << a->transcript();
  EXPECT_TRUE(woke(*b, b_before, "remote")) << b->transcript();
}

// An idle call (every microphone off) keeps both playback streams fed: once
// the last packets have played out, no underrun that cut sound is logged and
// no stream asks for more buffer. When A talks again, B's remote audio wakes
// and plays into the same stream. (An underrun while
// A talks on a loaded machine is the machine's, not the idle period's: it is
// printed, not checked.)
TEST_F(TwoClients, AnIdleCallKeepsThePlaybackStreamsFed) {
  auto a = client("a", {"--synthetic-mic", "--no-neural-audio"});
  auto b = client("b", {"--synthetic-mic", "--no-neural-audio"});
  std::size_t a_at = 0, b_at = 0;
  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  if (!b->wait_log("PulseAudio playback on ", WAIT)) GTEST_SKIP() << "no PulseAudio server (run under scripts/test-env)";
  ASSERT_TRUE(a->wait_log("first encoded microphone packet queued", WAIT)) << a->log_text();
  ASSERT_TRUE(a->wait_log("PulseAudio playback on ", WAIT)) << a->log_text();
  std::this_thread::sleep_for(1s);
  a->send("mic off");
  std::this_thread::sleep_for(1s);  // the last packets play out
  const char* UNDERRUN = "PulseAudio playback underrun:";
  const char* GROWN = "PulseAudio playback buffer:";
  const char* OPENED = "PulseAudio playback on ";
  const auto counts = [&](HeadlessClient& c) { return std::pair{c.log_count(UNDERRUN), c.log_count(GROWN)}; };
  const auto a_before = counts(*a), b_before = counts(*b);
  const auto b_opened = b->log_count(OPENED);
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(counts(*a), a_before) << a->log_text();
  EXPECT_EQ(counts(*b), b_before) << b->log_text();
  // A talks again.
  const auto remote_ticks = [](HeadlessClient& c) {
    std::uint64_t n = 0;
    for (const auto& [track, ticks] : pipeline_ticks(c)) n += track.find(" Audio remote") != std::string::npos ? ticks : 0;
    return n;
  };
  const auto idle_ticks = remote_ticks(*b);
  a->send("mic on");
  std::this_thread::sleep_for(3s);
  EXPECT_GT(remote_ticks(*b), idle_ticks + 100) << "B's remote audio stayed asleep\n" << b->transcript();
  EXPECT_EQ(b->log_count(OPENED), b_opened) << "B's stream was reopened\n" << b->log_text();
  std::printf("underruns that cut sound while A talked again: %zu\n", b->log_count(UNDERRUN) - b_before.first);
}

TEST_F(TwoClients, AnUnknownCodeFailsTheJoin) {
  auto b = client("b");
  b->send("join 2NEpo7TZRRr");  // a valid code that no call has
  EXPECT_TRUE(b->wait_report("call", {{"status", "Failed"}}, WAIT)) << b->transcript();
}

}  // namespace
}  // namespace quon_call_engine::testing
