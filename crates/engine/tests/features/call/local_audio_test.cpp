// The local audio pipeline: its stage rules as tables, and the body ticked
// by hand over a scripted microphone session with the real Opus encoder.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "../../log_capture.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "quon_engine/features/call/session/participant/track/local/audio.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::audio {
namespace {

namespace media = ::fenk_protocol::entity::relay::media;
namespace rt = ::vorla_framework::media::runtime;
using rt::codec::audio::OpusCodecFactory;

// Checks the local microphone pipeline in two layers. The first tests call the rule functions
// directly with tables: level, rebuild wait, stale thinning, watchdog and stage choice. The
// fixture tests then build a whole body and tick it by hand on the test's thread, so time is
// counted in ticks of 10 ms of tone. Audio runs from the scripted session through the processing
// to the tap and on to a real Opus encoder, and the send callback parses each record into a list.
// Shared atomics and cells let a test change the microphone, the toggle and the settings between
// ticks.
TEST(LocalAudioRules, BatchLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::uint8_t level;
  };
  // Levels stay within 1 to 255, so an empty, silent or NaN batch reads 1 and not 0. For the 1/64
  // constant the root is 1/8, and 510 / 8 = 63.75 becomes 63. Full scale would give 510 and is
  // held at 255.
  const Case cases[] = {
      {"empty batch", {}, 1},
      {"silence", std::vector<float>(480, 0.0f), 1},
      {"a NaN sample", {0.5f, nan, 0.5f}, 1},
      {"full scale clamps", std::vector<float>(480, 1.0f), 255},
      {"1/64 constant: 510 x sqrt(1/64), truncated", std::vector<float>(480, 0.015625f), 63},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_level(c.samples), c.level) << c.what;
}

TEST(LocalAudioRules, RebuildWaitsAndStaleThinning) {
  // Indexed by deaths - 1: the first death is retried without a wait, and from the fourth on the
  // wait stays at 100.
  const std::uint32_t waits[] = {0, 10, 50, 100, 100};
  for (std::uint32_t deaths = 1; deaths <= 5; ++deaths) EXPECT_EQ(rebuild_wait(deaths), waits[deaths - 1]);

  // Each frame's timestamp is its index, so the survivors of the thinning can be told by number.
  auto batches = [](std::size_t n) {
    std::vector<AudioFrame> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i].timestamp = i;
    return v;
  };
  auto hundred = batches(100);
  // A backlog of exactly 100 is left whole; thinning starts at 101.
  EXPECT_EQ(thin_stale(hundred), 0u);
  EXPECT_EQ(hundred.size(), 100u);
  auto stale = batches(101);
  // The return value is the number dropped from the front: 101 - 30 = 71, so timestamps 71 to 100
  // remain.
  EXPECT_EQ(thin_stale(stale), 71u);
  ASSERT_EQ(stale.size(), 30u);
  EXPECT_EQ(stale.front().timestamp, 71u) << "the newest 30 are kept";
}

TEST(LocalAudioRules, WatchdogFiresAtThe300thEmptyTickAndPausesWhileWarming) {
  CaptureWatchdog dog;
  for (int i = 0; i < 299; ++i) ASSERT_FALSE(dog.empty_tick(false)) << i;
  // The count stands at 299 here, so a warming tick that counted would be the 300th and would
  // fire. The next ordinary tick is the one that does.
  EXPECT_FALSE(dog.empty_tick(true)) << "a warming session does not count";
  EXPECT_TRUE(dog.empty_tick(false));
  EXPECT_FALSE(dog.empty_tick(false)) << "it fires once";
  // Arming puts the count back to zero, so a session armed again has the full 300 ticks before it.
  dog.arm();
  EXPECT_EQ(dog.empty_ticks(), 0u);
}

TEST(LocalAudioRules, AStageRunsWhenSwitchedOnAndItsOverrideByteAllows) {
  struct Case {
    const char* what;
    bool on;
    std::uint8_t mode;
    bool device_does_it;
    bool runs;
  };
  // The switch comes first: off wins over any byte. With it on, byte 0 runs the stage unless the
  // device already does it, 1 stops it and 2 runs it even over the device.
  const Case cases[] = {
      {"off: bypassed", false, 0, false, false},
      {"off: bypassed even when forced on", false, 2, false, false},
      {"on, default mode", true, 0, false, true},
      {"on, default mode, the device does it", true, 0, true, false},
      {"on, forced off", true, 1, false, false},
      {"on, forced on over the device's own", true, 2, true, true},
  };
  for (const Case& c : cases) {
    processors::AudioEffectParameters effects;
    effects.noise_suppression_on = effects.auto_gain_on = effects.echo_cancellation_on = c.on;
    CaptureCapabilities platform;
    platform.noise_suppression = platform.auto_gain = platform.echo_cancellation = c.device_does_it;
    // All three stages get the same inputs in this table, so one row checks the rule for each of
    // them but cannot show a mix-up between stages; the two mixed cases below do that.
    EXPECT_EQ(stage_runs(effects, {c.mode, c.mode, c.mode}, platform), (StageRuns{c.runs, c.runs, c.runs})) << c.what;
  }
  // Each stage reads its own switch and byte (suppression, gain, echo).
  processors::AudioEffectParameters only_gain;
  only_gain.auto_gain_on = true;
  EXPECT_EQ(stage_runs(only_gain, {0, 0, 0}, {}), (StageRuns{false, true, false}));
  processors::AudioEffectParameters all;
  all.noise_suppression_on = all.auto_gain_on = all.echo_cancellation_on = true;
  // Every switch is on, so the bytes decide: 1 stops suppression, 0 leaves gain at its default and
  // 2 forces echo cancellation.
  EXPECT_EQ(stage_runs(all, {1, 0, 2}, {}), (StageRuns{false, true, true}));

  // Strengths are carried into the snapshot even while their switch is off: 0.3 and 8.0 arrive
  // although both stages read 0. A stage must therefore go by its flag and not by a nonzero
  // strength.
  processors::AudioEffectParameters p;
  p.noise_suppression = 0.3f;
  p.auto_gain = 8.0f;
  p.echo_cancellation_on = true;
  const LiveAudioEffects snapshot = stage_effects(p);
  EXPECT_FLOAT_EQ(snapshot.noise_suppression_strength, 0.3f);
  EXPECT_FLOAT_EQ(snapshot.auto_gain_value, 8.0f);
  EXPECT_EQ(snapshot.noise_suppression, 0);
  EXPECT_EQ(snapshot.auto_gain, 0);
  EXPECT_EQ(snapshot.echo_cancellation, 1);
}

// A microphone delivering 10 ms of a 1 kHz tone per read while `deliver` is set.
struct ScriptedMic final : rt::input::AudioCaptureSession {
  std::shared_ptr<std::atomic<bool>> deliver = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> alive;
  // Counts samples over the whole session and not per read, so the tone goes on without a jump
  // between batches.
  std::uint64_t clock = 0;
  // Counts open sessions: up here and down in the destructor, which is how the tests see that a
  // session was closed or reopened.
  explicit ScriptedMic(std::shared_ptr<std::atomic<int>> a) : alive(std::move(a)) { ++*alive; }
  ~ScriptedMic() override { --*alive; }
  std::vector<AudioFrame> read_frames() override {
    // An empty result stands for a tick without PCM. The clock does not move, so the tone later
    // resumes where it stopped.
    if (!deliver->load() || muted) return {};
    AudioFrame f;
    // 480 samples at 48 kHz are 10 ms, which is ten full periods of the 1 kHz tone. Each batch
    // therefore has the same RMS, 0.3 / sqrt(2), or about 0.212.
    std::vector<float> s(480);
    for (float& x : s) x = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * clock++ / 48000.0));
    f.samples = rt::input::SampleBuffer::f32(std::move(s));
    f.frames = 480;
    f.sample_rate = 48000;
    return {std::move(f)};
  }
  base::Result<void, rt::MediaError> start() override { return base::ok; }
  void set_gain(float) override {}
  void configure_processing(const rt::input::ProcessingSettings&) override {}
  void set_muted(bool m) override { muted = m; }
  rt::input::CaptureCapabilities platform_dsp() const override { return {}; }
  bool has_failed() const override { return false; }
  bool is_idle() const override { return false; }
  bool is_delivering() const override { return deliver->load(); }
  void set_on_frame(std::function<void()> f) override { *on_frame = std::move(f); }
  bool muted = false;
  // The hook the pipeline set, kept by the test to play a frame's arrival.
  std::shared_ptr<std::function<void()>> on_frame = std::make_shared<std::function<void()>>();
};

// Real Opus encoders, the first of which fails its push number `fail_at`.
struct FlakyOpus final : rt::codec::audio::AudioCodecFactory {
  // Pushes are counted from 1, so -1 never matches and the encoder does not fail by script.
  int fail_at = -1;
  // Mutable because create_encoder is const, yet has to know which encoder it is making.
  mutable int created = 0;
  struct Encoder final : rt::codec::audio::AudioEncoder {
    std::unique_ptr<rt::codec::audio::AudioEncoder> inner;
    int fail_at = -1, pushes = 0;
    base::Result<void, std::string> encode(const AudioFrame& f) override {
      // The failing push returns before the real encoder sees the frame, so that frame's audio is
      // not encoded by this encoder.
      if (++pushes == fail_at) return base::Err{std::string("scripted push failure")};
      return inner->encode(f);
    }
    std::vector<rt::codec::audio::EncodedAudioPacket> drain_packets() override { return inner->drain_packets(); }
  };
  base::Result<std::unique_ptr<rt::codec::audio::AudioEncoder>, rt::MediaError> create_encoder(
      std::uint32_t rate, std::uint32_t bitrate) const override {
    auto e = std::make_unique<Encoder>();
    e->inner = std::move(*OpusCodecFactory{}.create_encoder(rate, bitrate));
    // Only the first encoder takes the scripted failure. Its replacement gets -1, or it would fail
    // at the same push again.
    e->fail_at = created++ == 0 ? fail_at : -1;
    return std::unique_ptr<rt::codec::audio::AudioEncoder>(std::move(e));
  }
  base::Result<std::unique_ptr<rt::codec::audio::AudioDecoder>, rt::MediaError> create_decoder(
      std::uint32_t rate) const override {
    return OpusCodecFactory{}.create_decoder(rate);
  }
};

// The batches offered to the recorder's tap: what the processing made of
// the microphone's PCM.
struct CollectingTap final : MicrophoneTap {
  std::vector<std::vector<float>> batches;
  void offer(std::uint64_t, const AudioFrame& batch) override {
    // A batch that does not hold float samples is skipped, not recorded as empty.
    if (const auto* s = batch.samples.as_f32()) batches.push_back(*s);
  }
};

class LocalAudioBody : public ::testing::Test {
 protected:
  // Builds a body that shares the fixture's flags, cells and tap, then runs set_up on it. Flags
  // stored before this call hold from the first tick, and those stored later are seen by the
  // running body.
  std::unique_ptr<track::pipeline::PipelineBody> make(bool processing = false) {
    AudioPipelineSetup setup;
    setup.effects = effects;
    setup.modes = modes;
    setup.tap = tap;
    setup.call_id = 100;
    setup.track_id = 7;
    setup.processing = processing;
    setup.codecs = codecs;
    // The body can call this again after a failure. Each new session gets the same deliver flag
    // and hook holder, so a test's handles stay valid across a reopen.
    setup.open = [this]() -> base::Result<std::unique_ptr<rt::input::AudioCaptureSession>, std::string> {
      auto mic = std::make_unique<ScriptedMic>(alive);
      mic->deliver = deliver;
      mic->on_frame = on_frame;
      return std::unique_ptr<rt::input::AudioCaptureSession>(std::move(mic));
    };
    setup.send = [this](fenk_protocol::entity::primitives::SharedBytes b) {
      auto parsed = media::Media::parse(std::move(b));
      // A record that does not parse fails the test here, before it could reach the list.
      ASSERT_TRUE(parsed);
      sent.push_back(std::move(*parsed));
    };
    setup.wanted = wanted;
    setup.failed = failed;
    // Taken before the setup is moved into the body, after which the setup could no longer be read
    // for it.
    level = setup.level.level;
    auto body = make_audio_body(std::move(setup));
    body->set_up();
    return body;
  }
  void ticks(track::pipeline::PipelineBody& body, int n) {
    for (int i = 0; i < n; ++i) body.tick();
  }

  processors::Cell<processors::AudioEffectParameters> effects;
  processors::Cell<processors::AudioModes> modes;
  std::shared_ptr<CollectingTap> tap = std::make_shared<CollectingTap>();
  std::shared_ptr<FlakyOpus> codecs = std::make_shared<FlakyOpus>();
  std::shared_ptr<std::atomic<bool>> deliver = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::function<void()>> on_frame = std::make_shared<std::function<void()>>();
  std::shared_ptr<std::atomic<float>> level;
  std::vector<media::Media> sent;
};

TEST_F(LocalAudioBody, SendsOneOpusRecordPer20msWithTheHeaderFields) {
  auto body = make(true);  // the processing stages run too
  ticks(*body, 20);        // 200 ms: ten 20 ms packets
  ASSERT_EQ(sent.size(), 10u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const media::Media& m = sent[i];
    EXPECT_EQ(m.kind(), media::MediaKind::Audio);
    EXPECT_EQ(m.codec(), media::MediaCodec::Opus);
    EXPECT_EQ(m.frame_type(), media::FRAME_DELTA);
    // 50 packets a second, matching 20 ms each.
    EXPECT_EQ(m.rate(), 50);
    EXPECT_EQ(m.participant_id(), 100u) << "bytes 13-20 carry the call";
    EXPECT_EQ(m.track_id(), 7u);
    // Sequence goes up by one per record while the timestamp goes up by 20 ms, so the last of the
    // ten has sequence 9 and timestamp 180.
    EXPECT_EQ(m.sequence(), i);
    EXPECT_EQ(m.pts_ms(), static_cast<std::int64_t>(20 * i));
    EXPECT_FALSE(m.payload().empty());
  }
}

// The settings cell is read every tick: switching automatic gain on pulls
// the 0.3-peak tone (-13.5 dBFS RMS) under its -15 dBFS ceiling from the
// very next batch, and switching it off passes the tone untouched again.
// A captured frame is taken when it comes: the session's hook wakes the
// pipeline, which ticks at once, however soon after its last tick (frames
// come 10 ms apart, or a block's halves back to back, and none may wait for
// the next grid point). Before the pipeline is attached there is nothing to
// wake and the hook is empty. A reopened session gets the hook too.
TEST_F(LocalAudioBody, ACapturedFrameWakesThePipelineAtOnce) {
  auto body = make();
  EXPECT_TRUE(body->ticks_on_wake());
  // Zero spacing even with a 10 ms tick period: a wake is not held back to keep ticks apart.
  EXPECT_EQ(body->wake_spacing(std::chrono::milliseconds(10)), track::pipeline::Clock::duration::zero());
  EXPECT_FALSE(*on_frame) << "set before any pipeline state exists";

  auto state = std::make_shared<track::pipeline::PipelineState>();
  body->attach(state);
  ASSERT_TRUE(*on_frame);
  // The deadline is already reached when each sleep starts, so neither call really waits. The
  // first shows that no wake was pending, and the second that a wake given before the sleep is
  // still reported.
  bool woken = false;
  (void)state->sleep_until_or_woken(track::pipeline::Clock::now(), woken);
  EXPECT_FALSE(woken);
  (*on_frame)();
  (void)state->sleep_until_or_woken(track::pipeline::Clock::now(), woken);
  EXPECT_TRUE(woken) << "a frame's arrival wakes the pipeline";

  *on_frame = nullptr;
  deliver->store(false);
  // 300 ticks are the watchdog's limit, so the session is closed by the last of them.
  ticks(*body, 300);  // no PCM: the session fails and is closed
  ASSERT_EQ(alive->load(), 0);
  deliver->store(true);
  failed->store(false);
  // One tick is enough to reopen the session. The hook was emptied above, so finding it set again
  // means the new session received it.
  ticks(*body, 1);
  ASSERT_EQ(alive->load(), 1);
  EXPECT_TRUE(*on_frame) << "the reopened session wakes the pipeline too";
}

// The tone's RMS of about 0.212 lies clearly above the ceiling of 10^(-15/20), about 0.178, so one
// batch tells whether gain ran. The 2 % margin puts the limit at about 0.181, still below the
// untouched tone.
TEST_F(LocalAudioBody, AProcessorSwitchTakesEffectOnTheNextTick) {
  // Capture starts before the body is made, so the lines about the stages' starting state are
  // caught too.
  quon_engine::testing::LogCapture logs(
      {"quon_engine::features::call::session::participant::track::local::pipeline::audio"});
  auto body = make(true);
  const double tone_rms = 0.3 / std::sqrt(2.0);
  // Measures the newest batch the tap was offered, so at least one tick must have delivered audio
  // before it is called.
  auto last_rms = [&] {
    const std::vector<float>& b = tap->batches.back();
    double sum = 0;
    for (float v : b) sum += double(v) * v;
    return std::sqrt(sum / double(b.size()));
  };
  ticks(*body, 5);
  EXPECT_NEAR(last_rms(), tone_rms, 0.01) << "gain ran while switched off";

  processors::AudioEffectParameters on;
  on.auto_gain_on = true;
  on.auto_gain = 8.0f;
  effects.set(on);
  // A single tick, so the new setting has to reach the very next batch. The five ticks after it
  // check that the level stays down.
  ticks(*body, 1);
  EXPECT_LT(last_rms(), std::pow(10.0, -15.0 / 20.0) * 1.02) << "the switch waited beyond one tick";
  ticks(*body, 5);
  EXPECT_LT(last_rms(), std::pow(10.0, -15.0 / 20.0) * 1.02);

  effects.set(processors::AudioEffectParameters{});
  ticks(*body, 1);
  EXPECT_NEAR(last_rms(), tone_rms, 0.01) << "gain still ran after it was switched off";
  // Each stage is noted once at the start and after that only when its state changes: twelve ticks
  // give five lines. The comparison also fixes their order.
  const std::vector<std::string> expected = {
      "microphone processing: noise suppression bypassed track_id=7",
      "microphone processing: automatic gain bypassed track_id=7",
      "microphone processing: echo cancellation bypassed track_id=7",
      "microphone processing: automatic gain running track_id=7",
      "microphone processing: automatic gain bypassed track_id=7",
  };
  std::vector<std::string> noted;
  for (const std::string& line : logs.at("info")) {
    // Keeps lines that begin with this text, so other info lines of the module do not disturb the
    // comparison.
    if (line.rfind("microphone processing:", 0) == 0) noted.push_back(line);
  }
  EXPECT_EQ(noted, expected);
}

TEST_F(LocalAudioBody, AMutedMicrophoneSendsNothingAndItsLevelFalls) {
  auto body = make();
  ticks(*body, 10);
  const std::size_t before = sent.size();
  wanted->store(false);
  // 300 ms with the toggle off, far below the watchdog's 300 ticks. The level has to drop below 1
  // within that time.
  ticks(*body, 30);
  EXPECT_EQ(sent.size(), before) << "records went out while the toggle was off";
  EXPECT_LT(level->load(), 1.0f);
  wanted->store(true);
  ticks(*body, 10);
  EXPECT_GT(sent.size(), before) << "resuming did not send again";
}

TEST_F(LocalAudioBody, ASilentMicrophoneFailsAtThe300thTickAndIsClosed) {
  deliver->store(false);
  auto body = make();
  // One tick short of the limit: the session must still be open and unreported, which pins the
  // failure to the next tick exactly.
  ticks(*body, 299);
  EXPECT_FALSE(failed->load());
  EXPECT_EQ(alive->load(), 1);
  ticks(*body, 1);
  EXPECT_TRUE(failed->load());
  EXPECT_EQ(alive->load(), 0) << "the failed session was kept open";
}

TEST_F(LocalAudioBody, AFailedPushRebuildsTheEncoderWhoseTimestampsRestartWhileSequenceGoesOn) {
  codecs->fail_at = 7;  // the first encoder fails its 7th push
  auto body = make();
  ticks(*body, 20);
  ASSERT_GE(sent.size(), 5u);
  // The first encoder plus one replacement. A first death has a wait of 0, so the rebuild fits
  // easily within the 20 ticks.
  EXPECT_EQ(codecs->created, 2) << "the encoder was not rebuilt at the next tick";
  std::size_t restart = 0;
  // Starts at 1 because the first record has timestamp 0 anyway. A later 0 marks the new encoder's
  // first packet, while the sequence must still equal the index, with no gap or restart across the
  // rebuild.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].sequence(), i);
    if (sent[i].pts_ms() == 0) restart = i;
  }
  EXPECT_GT(restart, 0u) << "the rebuilt encoder's timestamps did not start again at 0";
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::audio
