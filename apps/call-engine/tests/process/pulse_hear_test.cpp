// Three quon-call-headless processes in one call: A speaks, B and C (who
// joins last) listen. First with the synthetic devices (A's synthetic
// microphone, B's and C's recording outputs), then through the PulseAudio
// server of scripts/test-env, each client on sinks of its own: A's
// microphone is the monitor of a "mouth" sink the test plays clicks into,
// B's and C's outputs are "ear" sinks whose monitors the test records; the
// clients find them only through PULSE_SOURCE and PULSE_SINK, so their
// default devices must be opened without a name. The clicks date the path
// from A's mouth to each ear; p50 and p95 per listener are printed for both
// paths, with how far the late joiner is behind B. Audio must arrive at
// both ears on both paths.
#include "call_fixture.hpp"
#include "pulse_call.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;
namespace pc = pulse_call;

struct Listener {
  double p50 = 0, p95 = 0;
  std::size_t clicks = 0;
};

// Figures over the delays; prints them.
Listener figures(const char* path, const char* who, const std::vector<std::int64_t>& delays) {
  Listener l{pc::quantile_ms(delays, 0.5), pc::quantile_ms(delays, 0.95), delays.size()};
  std::printf("%s, A to %s: mouth-to-ear over %zu clicks: p50 %.1f ms, p95 %.1f ms (", path, who, l.clicks, l.p50,
              l.p95);
  for (const auto d : delays) std::printf(" %.0f", double(d) / 1e6);
  std::printf(" )\n");
  return l;
}

// A monitor's frames dated from reads of 1 ms that return as the pieces
// holding them come: every block gets the time its first frame reached the
// source, however the pieces lie against the blocks and whenever a read
// returned late. Dating a block by its own read would be late by what
// `per_read_lateness_ms` tells.
TEST(EarDating, EveryBlockGetsTheTimeItsFirstFrameCame) {
  struct Piece {
    std::size_t frames;
    std::int64_t late_ns;  // after its last frame came, when its reads returned
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    double per_read_lateness_ms;
  };
  const auto pieces = [](std::size_t n, std::size_t frames) { return std::vector<Piece>(n, Piece{frames, 0}); };
  const auto with = [](std::vector<Piece> p, std::size_t at, Piece changed) {
    p.insert(p.begin() + std::ptrdiff_t(at), changed);
    return p;
  };
  const Case cases[] = {
      {"5 ms pieces", pieces(40, 240), 0.0},
      {"10 ms pieces half a block off the blocks", with(pieces(20, 480), 0, {240, 0}), 5.0},
      {"a piece this thread was late for", with(pieces(40, 240), 7, {240, 3'000'000}), 0.0},
      {"a late sink catching up with 15 ms at once", with(pieces(40, 240), 9, {720, 10'000'000}), 0.0},
  };
  constexpr std::int64_t ORIGIN = 5'000'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pc::SourceRead> reads;
    std::size_t frames = 0;
    for (const Piece& p : c.pieces) {
      const std::int64_t came = ORIGIN + pc::frame_ns(frames + p.frames) + p.late_ns;
      for (std::size_t read = 0; read < p.frames; read += pc::Ear::PIECE) {
        reads.push_back({came, frames + std::min(read + pc::Ear::PIECE, p.frames)});
      }
      frames += p.frames;
    }
    const std::vector<float> samples(frames, 0.0f);
    const auto blocks = pc::dated_blocks(samples, reads, pc::Ear::ORIGIN_WINDOW_NS);
    ASSERT_EQ(blocks.size(), frames / BLOCK);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(blocks[k].at_ns, ORIGIN + pc::frame_ns(k * BLOCK)) << "block " << k;
    }
    EXPECT_DOUBLE_EQ(pc::per_read_lateness_ms(frames, reads, pc::Ear::ORIGIN_WINDOW_NS), c.per_read_lateness_ms);
  }
}

class ThreeListeners : public TwoClients {
 protected:
  // A creates the call with its microphone on, B joins, then C; returns
  // once C sees A's tracks.
  void join_all(HeadlessClient& a, HeadlessClient& b, HeadlessClient& c) {
    std::size_t a_at = 0, b_at = 0, c_at = 0;
    a.send("mic on");
    a.send("create");
    const auto created = in_call(a, &a_at);
    ASSERT_TRUE(created) << a.transcript();
    b.send("join " + created->code);
    ASSERT_TRUE(in_call(b, &b_at)) << b.transcript();
    ASSERT_TRUE(b.wait_report("tree", {{"local", "1"}, {"remotes", created->participant + ":3"}}, WAIT, &b_at))
        << b.transcript();
    // C joins while A already speaks to B.
    std::this_thread::sleep_for(2s);
    c.send("join " + created->code);
    ASSERT_TRUE(in_call(c, &c_at)) << c.transcript();
    ASSERT_TRUE(c.wait_report("tree", {{"local", "1"}}, WAIT, &c_at)) << c.transcript();
  }

  static constexpr double LISTEN_S = 8.0;
};

TEST_F(ThreeListeners, HearTheSpeakerThroughTheSoundServer) {
  fs::create_directories(dir_);
  Listener synthetic_b, synthetic_c;
  {
    const fs::path b_out = dir_ / "b-output.f32", c_out = dir_ / "c-output.f32";
    auto a = client("a", {"--synthetic-mic", "--no-neural-audio"});
    auto b = client("b", {"--synthetic-mic", "--no-neural-audio", "--record-output", b_out.string()});
    auto c = client("c", {"--synthetic-mic", "--no-neural-audio", "--record-output", c_out.string()});
    join_all(*a, *b, *c);
    if (HasFatalFailure()) return;
    const std::int64_t from = now_ns() + 1'000'000'000;  // past the start of C's playout
    std::this_thread::sleep_for(std::chrono::duration<double>(LISTEN_S + 1.0));
    // Each click dated against the whole second at which A's synthetic
    // microphone made it.
    const auto clicks = [&](const fs::path& p) {
      auto blocks = read_recording(p);
      std::erase_if(blocks, [&](const Block& blk) { return blk.at_ns < from; });
      auto times = pc::click_times(blocks, CLICK_RESIDUAL);
      for (auto& t : times) t %= 1'000'000'000;
      return times;
    };
    synthetic_b = figures("synthetic devices", "B", clicks(b_out));
    synthetic_c = figures("synthetic devices", "C", clicks(c_out));
    for (auto* cl : {a.get(), b.get(), c.get()}) cl->send("quit");
  }
  ASSERT_GE(synthetic_b.clicks, 4u);
  ASSERT_GE(synthetic_c.clicks, 4u);

  if (!pc::server_available()) GTEST_SKIP() << "no PulseAudio server (run under scripts/test-env)";
  const std::string tag = std::to_string(::getpid());
  pc::NullSink a_mouth("quon_a_mouth_" + tag), a_ear("quon_a_ear_" + tag), b_ear("quon_b_ear_" + tag),
      c_ear("quon_c_ear_" + tag), quiet("quon_quiet_" + tag);
  for (const auto* s : {&a_mouth, &a_ear, &b_ear, &c_ear, &quiet}) ASSERT_TRUE(s->loaded()) << s->name();
  pc::Ear at_mouth(a_mouth.monitor()), at_b(b_ear.monitor()), at_c(c_ear.monitor());
  ASSERT_TRUE(at_mouth.listening() && at_b.listening() && at_c.listening());
  Listener pulse_b, pulse_c;
  {
    auto a = client("a", {"--no-neural-audio"}, {{"PULSE_SOURCE", a_mouth.monitor()}, {"PULSE_SINK", a_ear.name()}});
    auto b = client("b", {"--no-neural-audio"}, {{"PULSE_SOURCE", quiet.monitor()}, {"PULSE_SINK", b_ear.name()}});
    auto c = client("c", {"--no-neural-audio"}, {{"PULSE_SOURCE", quiet.monitor()}, {"PULSE_SINK", c_ear.name()}});
    pc::Mouth mouth(a_mouth.name());
    ASSERT_TRUE(mouth.playing());
    join_all(*a, *b, *c);
    if (HasFatalFailure()) return;
    const std::int64_t from = now_ns() + 1'000'000'000;
    std::this_thread::sleep_for(std::chrono::duration<double>(LISTEN_S + 1.0));
    const auto since = [&](const pc::Ear& e) {
      auto blocks = e.blocks();
      std::erase_if(blocks, [&](const Block& blk) { return blk.at_ns < from; });
      return blocks;
    };
    const auto spoken = pc::click_times(since(at_mouth), 0.5f);
    ASSERT_GE(spoken.size(), 4u) << "the mouth's monitor carries no clicks";
    pulse_b = figures("PulseAudio", "B", pc::delays(spoken, pc::click_times(since(at_b), CLICK_RESIDUAL)));
    pulse_c = figures("PulseAudio", "C", pc::delays(spoken, pc::click_times(since(at_c), CLICK_RESIDUAL)));
    for (auto* cl : {a.get(), b.get(), c.get()}) cl->send("quit");
  }
  std::printf("PulseAudio against synthetic devices, p50: B %.2f, C %.2f\n", pulse_b.p50 / synthetic_b.p50,
              pulse_c.p50 / synthetic_c.p50);
  // Audio arrives at both ears through the server.
  ASSERT_GE(pulse_b.clicks, 4u);
  ASSERT_GE(pulse_c.clicks, 4u);
  EXPECT_LT(pulse_b.p50, 500.0);
  EXPECT_LT(pulse_c.p50, 500.0);
  // Both listeners hear the same packets, so the one who joined last
  // should hear A about as soon as B does; how far apart they are is
  // reported, not checked: on a loaded machine it still swings by up to a
  // few frames from run to run. The playout's share of it (a frame a
  // bridged wait adds, kept for as long as the sender talks) is checked
  // where it is deterministic, in the remote audio pipeline's tests.
  std::printf("late joiner C against B, p50: synthetic %+.1f ms, PulseAudio %+.1f ms\n",
              synthetic_c.p50 - synthetic_b.p50, pulse_c.p50 - pulse_b.p50);
}

}  // namespace
}  // namespace quon_call_engine::testing
