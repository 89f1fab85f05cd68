#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <string>

#include "test_support.hpp"
#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/processing/processor/audio/echo/cancellation/webrtc.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace mp = vorla_framework::media::processing;
using mp::audio::aec::AecReferenceBuffer;
using mp::audio::aec::ReferenceTap;
namespace ec = mp::processor::audio::echo::cancellation::webrtc;

TEST(AecReferenceBuffer, CapacityOverrunAndChunks) {
  EXPECT_EQ(AecReferenceBuffer(48000, 1, 300).capacity(), 14400u);
  EXPECT_EQ(AecReferenceBuffer(48000, 1, 0).capacity(), 1u);
  AecReferenceBuffer ring(48000, 1, 300);
  std::vector<float> block(15000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 1000) / 1000.0f;
  ring.write(block);
  auto chunks = ring.read(480);
  EXPECT_EQ(ring.read_total(), 15000u - 0u);
  ASSERT_EQ(chunks.size(), 15u);
  EXPECT_EQ(chunks[0][0], block[7800]);  // jumped to 7,200 behind the writer
  EXPECT_TRUE(ring.read(480).empty());
  ring.write(std::vector<float>(100, 0.1f));
  EXPECT_TRUE(ring.read(480).empty());  // a short backlog copies nothing
  EXPECT_EQ(ring.read_total(), 15000u);
}

TEST(AecReferenceBuffer, SessionsPlayingTogetherAreMixedNotAppended) {
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  ReferenceTap a(ring), b(ring);
  // Two remote participants each play 10 ms per tick; the reference must hold
  // 10 ms per tick, their sum.
  for (int tick = 0; tick < 5; ++tick) {
    a.write(std::vector<float>(480, 0.25f), 48000, 1);
    b.write(std::vector<float>(480, 0.5f), 48000, 1);
  }
  EXPECT_EQ(ring->written_total(), 5u * 480u);
  auto chunks = ring->read(480);
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_FLOAT_EQ(chunks[4][100], 0.75f);
  // The sum is clamped; other rates and stereo are converted first.
  ReferenceTap c(ring), d(ring);
  c.write(std::vector<float>(480, 0.9f), 48000, 1);
  d.write(std::vector<float>(320, 0.9f), 16000, 2);  // 160 stereo frames -> ~480 mono at 48 kHz
  auto mixed = ring->read(480);
  ASSERT_FALSE(mixed.empty());
  EXPECT_EQ(mixed[0][300], 1.0f);
}

TEST(ReferenceFrameQueue, CutsFrames) {
  ec::ReferenceFrameQueue q(160);
  const std::size_t expected_frames[] = {0, 1, 1, 2};
  const std::size_t expected_pending[] = {100, 40, 140, 80};
  for (int i = 0; i < 4; ++i) {
    q.push(std::vector<float>(100, static_cast<float>(i)));
    EXPECT_EQ(q.size(), expected_frames[i]);
    EXPECT_EQ(q.pending(), expected_pending[i]);
  }
}

// A canceller that records what it is given and subtracts nothing.
struct Recorder final : ec::EchoCanceller {
  std::size_t *renders, *captures;
  Recorder(std::size_t* r, std::size_t* c) : renders(r), captures(c) {}
  base::Result<void, ec::EchoError> analyze_render(std::span<const float>) override {
    ++*renders;
    return base::ok;
  }
  base::Result<void, ec::EchoError> process_capture(std::span<const float> in, std::span<float> out) override {
    ++*captures;
    std::copy(in.begin(), in.end(), out.begin());
    return base::ok;
  }
};

TEST(WebRtcEchoCanceller, FramingDelayAndFarEndLead) {
  std::size_t renders = 0, captures = 0;
  auto factory = [&](std::uint32_t, std::uint32_t, std::uint32_t)
      -> base::Result<std::unique_ptr<ec::EchoCanceller>, ec::EchoError> {
    return std::unique_ptr<ec::EchoCanceller>(std::make_unique<Recorder>(&renders, &captures));
  };
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  auto p = ec::aec::WebRtcEchoCanceller::create(44100, ring, 0, factory);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->capture_frame(), 441u);
  ring->write(std::vector<float>(480, 0.5f));
  std::vector<float> x(1000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * static_cast<float>(i % 100);
  auto y = x;
  p->process(y);
  for (std::size_t i = 0; i < 441; ++i) ASSERT_EQ(y[i], 0.0f);
  for (std::size_t i = 441; i < 1000; ++i) ASSERT_EQ(y[i], x[i - 441]);
  EXPECT_EQ(p->queued_output(), 323u);
  EXPECT_EQ(p->pending_capture(), 118u);
  EXPECT_TRUE(p->active());
  // Twenty reference frames at once: at most ten beyond the processed capture frames.
  ring->write(std::vector<float>(480 * 20, 0.5f));
  std::vector<float> z(441, 0.0f);
  p->process(z);
  EXPECT_EQ(p->render_fed(), p->capture_processed() + 10);
}

TEST(WebRtcEchoCanceller, AcceptsCommonRatesAndRefusesOthers) {
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  for (std::uint32_t rate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
    auto p = ec::aec::WebRtcEchoCanceller::create(rate, ring, 0);
    ASSERT_TRUE(p) << rate << ": " << to_string(p.error());
    std::vector<float> x(rate / 100 * 3, 0.1f);
    ring->write(std::vector<float>(1440, 0.2f));
    p->process(x);
    EXPECT_EQ(x.size(), rate / 100 * 3u);
  }
  struct Refused { std::uint32_t capture, render; const char* message; };
  for (const Refused c : {Refused{7999, 48000, "unsupported sample rate 7999 Hz"},
                          Refused{48000, 384001, "unsupported sample rate 384001 Hz"}}) {
    auto refused = ec::create_webrtc_canceller(c.capture, c.render, 0);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().kind, ec::EchoError::Kind::invalid_config);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST(EchoCancellationStage, WorksOnlyWhenItShould) {
  test_support::LogCapture logs;
  ec::EchoCancellationStage stage;
  mp::LiveAudioEffects fx;
  fx.echo_cancellation = 1;
  auto frame = [](std::vector<float> s, rt::input::ChannelLayout layout, std::uint32_t rate) {
    return rt::input::AudioFrame{std::nullopt, rt::input::SampleBuffer::f32(std::move(s)), 0, 0, rate, layout};
  };
  auto f = frame(std::vector<float>(480, 0.1f), rt::input::ChannelLayout::Mono, 48000);
  stage.process(f, fx);  // no reference: untouched
  EXPECT_EQ(f.samples.as_f32()->at(0), 0.1f);
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  ec::set_far_end_reference(stage, ring);
  EXPECT_EQ(stage.processor(), nullptr);
  auto stereo = frame({0.2f, 0.4f, 0.2f, 0.4f, 0.9f}, rt::input::ChannelLayout::Stereo, 48000);
  stage.process(stereo, fx);
  EXPECT_EQ(stereo.layout, rt::input::ChannelLayout::Mono);
  EXPECT_EQ(stereo.samples.as_f32()->size(), 2u);  // averaged, the partial group dropped
  ASSERT_NE(stage.processor(), nullptr);
  auto pcm = rt::input::AudioFrame{std::nullopt, rt::input::SampleBuffer::i16({1, 2, 3, 4}), 2, 0, 48000,
                                   rt::input::ChannelLayout::Stereo};
  stage.process(pcm, fx);
  EXPECT_EQ(pcm.layout, rt::input::ChannelLayout::Stereo);
  // Far end silent from the start: nothing logged about activation, frames one frame late.
  auto a = frame(std::vector<float>(480, 0.3f), rt::input::ChannelLayout::Mono, 48000);
  stage.process(a, fx);
  EXPECT_EQ(logs.count("render signal detected"), 0u);
  // A refused rate logs per frame and passes the frame.
  auto bad = frame(std::vector<float>(10, 0.3f), rt::input::ChannelLayout::Mono, 1000);
  stage.process(bad, fx);
  stage.process(bad, fx);
  EXPECT_EQ(logs.count("echo cancellation unavailable for 1000Hz capture: Processing error: Failed to create AEC: "),
            2u);
  EXPECT_EQ(bad.samples.as_f32()->at(0), 0.3f);
  // Far end plays, then stops: one activation line, one bypass line with 500 ms.
  ec::EchoCancellationStage s2;
  s2.set_reference(ring);
  for (int i = 0; i < 60; ++i) {
    if (i < 5) ring->write(std::vector<float>(480, 0.2f));
    auto g = frame(std::vector<float>(480, 0.0f), rt::input::ChannelLayout::Mono, 48000);
    s2.process(g, fx);
  }
  EXPECT_EQ(logs.count("AEC: render signal detected (peak=0.20000), activating echo cancellation"), 1u);
  EXPECT_EQ(logs.count("AEC: render signal silent for 500ms, bypassing echo cancellation"), 1u);
}

TEST(EchoCancellationStage, ReportedLatencyBecomesTheDelayHint) {
  struct Hinted final : ec::EchoCanceller {
    std::vector<std::uint32_t>* hints;
    explicit Hinted(std::vector<std::uint32_t>* h) : hints(h) {}
    base::Result<void, ec::EchoError> analyze_render(std::span<const float>) override { return base::ok; }
    base::Result<void, ec::EchoError> process_capture(std::span<const float> in, std::span<float> out) override {
      std::copy(in.begin(), in.end(), out.begin());
      return base::ok;
    }
    void set_delay_hint_ms(std::uint32_t ms) override { hints->push_back(ms); }
  };
  std::vector<std::uint32_t> created, updated;
  auto factory = [&](std::uint32_t, std::uint32_t, std::uint32_t hint)
      -> base::Result<std::unique_ptr<ec::EchoCanceller>, ec::EchoError> {
    created.push_back(hint);
    return std::unique_ptr<ec::EchoCanceller>(std::make_unique<Hinted>(&updated));
  };
  mp::LiveAudioEffects fx;
  fx.echo_cancellation = 1;
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  const auto feed = [&](ec::EchoCancellationStage& stage) {
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32(std::vector<float>(480, 0.1f)), 480, 0,
                            48000, rt::input::ChannelLayout::Mono};
    stage.process(f, fx);
  };
  // Nothing reported: the hint stays 0.
  ec::EchoCancellationStage unknown(factory);
  unknown.set_reference(ring);
  feed(unknown);
  // Reported before the first frame: the canceller is made with the sum.
  ec::EchoCancellationStage stage(factory);
  stage.set_reference(ring);
  stage.set_reported_latency(150, 30);
  EXPECT_EQ(stage.delay_hint_ms(), 180u);
  feed(stage);
  EXPECT_EQ(created, (std::vector<std::uint32_t>{0, 180}));
  // Reported later (a device change): handed to the running canceller, not rebuilt.
  const auto* processor = stage.processor();
  stage.set_reported_latency(20, 0);
  stage.set_reported_latency(UINT32_MAX, 5);  // saturates
  feed(stage);
  EXPECT_EQ(stage.processor(), processor);
  EXPECT_EQ(created.size(), 2u);
  EXPECT_EQ(updated, (std::vector<std::uint32_t>{20, UINT32_MAX}));

  // The playback side notes its device's latency in the ring: it replaces
  // the reported output latency, the reported input latency stays.
  ec::EchoCancellationStage heard(factory);
  heard.set_reference(ring);
  heard.set_reported_latency(0, 25);
  ring->set_output_latency_ms(140);
  feed(heard);
  EXPECT_EQ(heard.delay_hint_ms(), 165u);
  EXPECT_EQ(created.back(), 165u);
  ring->set_output_latency_ms(90);
  feed(heard);
  EXPECT_EQ(heard.delay_hint_ms(), 115u);
  EXPECT_EQ(updated.back(), 115u);
  ring->set_output_latency_ms(0);  // no longer known: the last report holds
  feed(heard);
  EXPECT_EQ(heard.delay_hint_ms(), 115u);
}

// ---------------------------------------------------------------------------
// Measured cancellation: speech-like far-end noise through a simulated room.

std::vector<float> speech_like(std::size_t n, std::uint32_t rate, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> out(n);
  float lp = 0.0f, bp = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(rate);
    // Syllable-rate envelope (about 4 Hz) with pauses, over coloured noise.
    const float env = std::max(0.0f, std::sin(2.0f * std::numbers::pi_v<float> * 3.7f * t)) *
                      (0.6f + 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 0.45f * t));
    lp += 0.25f * (noise(rng) - lp);
    bp += 0.5f * (lp - bp);
    out[i] = 0.35f * env * (lp - 0.5f * bp);
  }
  return out;
}

// A room: the direct sound, then a decaying tail of reflections.
struct Room {
  float tail_ms = 50.0f;
  float decay_ms = 8.0f;  // the tail's amplitude falls by 1/e in this time
};

std::vector<float> room(const std::vector<float>& far, std::uint32_t rate, float delay_ms, std::uint32_t seed,
                        Room shape = {}) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const std::size_t delay = static_cast<std::size_t>(delay_ms * static_cast<float>(rate) / 1000.0f);
  const auto taps = static_cast<std::size_t>(shape.tail_ms * static_cast<float>(rate) / 1000.0f);
  const float decay = shape.decay_ms * static_cast<float>(rate) / 1000.0f;
  std::vector<float> h(taps);
  for (std::size_t k = 0; k < taps; ++k) h[k] = 0.5f * noise(rng) * std::exp(-static_cast<float>(k) / decay) * 0.15f;
  h[0] = 0.5f;
  std::vector<float> echo(far.size(), 0.0f);
  for (std::size_t i = delay; i < far.size(); ++i) {
    float s = 0.0f;
    const std::size_t src = i - delay;
    for (std::size_t k = 0; k < taps && k <= src; k += 1) s += h[k] * far[src - k];
    echo[i] = s;
  }
  return echo;
}

struct AecRun {
  double erle_db;
  double near_loss_db;          // near-end level lost in double talk (dB)
  double double_talk_erle_db;   // echo removed in double talk: echo against what is not near end
};

// `latency` is what the host audio layer reports: output and input ms;
// it is reported before the first frame, or after `report_after` frames
// when that is not 0 (to a canceller that already runs).
// ERLE is taken over the 2 s after `converge_s` seconds of convergence.
// `moved_to_ms`, when not 0, is the path's delay from `converge_s` - 3 s on
// (a playback buffer grown after an underrun).
AecRun run_room(float delay_ms, bool double_talk, std::pair<std::uint32_t, std::uint32_t> latency = {0, 0},
                std::size_t report_after = 0, std::size_t converge_s = 2, Room shape = {}, float moved_to_ms = 0.0f) {
  const std::uint32_t rate = 48000;
  const std::size_t seconds = converge_s + 4, n = rate * seconds, frame = rate / 100;
  const auto far = speech_like(n, rate, 7);
  auto echo = room(far, rate, delay_ms, 11, shape);
  if (moved_to_ms != 0.0f) {
    const auto moved = room(far, rate, moved_to_ms, 11, shape);
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>((converge_s - 3) * rate), moved.end(),
              echo.begin() + static_cast<std::ptrdiff_t>((converge_s - 3) * rate));
  }
  std::vector<float> near(n, 0.0f);
  if (double_talk) {
    const auto talk = speech_like(n, rate, 99);
    for (std::size_t i = (converge_s + 2) * rate; i < (converge_s + 3) * rate; ++i) near[i] = talk[i];
  }
  auto ring = std::make_shared<AecReferenceBuffer>(48000, 1, 300);
  ReferenceTap tap(ring);
  ec::EchoCancellationStage stage;
  stage.set_reference(ring);
  if (report_after == 0) stage.set_reported_latency(latency.first, latency.second);
  mp::LiveAudioEffects fx;
  fx.echo_cancellation = 1;
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i + frame <= n; i += frame) {
    if (report_after != 0 && i == report_after * frame) stage.set_reported_latency(latency.first, latency.second);
    tap.write(std::span<const float>(far).subspan(i, frame), rate, 1);
    std::vector<float> mic(frame);
    for (std::size_t k = 0; k < frame; ++k) mic[k] = echo[i + k] + near[i + k];
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32(std::move(mic)), frame, 0, rate,
                            rt::input::ChannelLayout::Mono};
    stage.process(f, fx);
    const auto& s = *f.samples.as_f32();
    out.insert(out.end(), s.begin(), s.end());
  }
  // Output lags one frame. ERLE over the echo-only time after convergence.
  double e_in = 0, e_out = 0;
  for (std::size_t i = converge_s * rate; i < (converge_s + 2) * rate; ++i) {
    e_in += static_cast<double>(echo[i]) * echo[i];
    e_out += static_cast<double>(out[i + frame]) * out[i + frame];
  }
  AecRun r{10.0 * std::log10(e_in / std::max(e_out, 1e-20)), 0.0, 0.0};
  if (double_talk) {
    const std::size_t from = (converge_s + 2) * rate + rate / 10, to = (converge_s + 3) * rate;
    double n_in = 0, n_out = 0, echo_in = 0;
    for (std::size_t i = from; i < to; ++i) {
      n_in += static_cast<double>(near[i]) * near[i];
      n_out += static_cast<double>(out[i + frame]) * out[i + frame];
      echo_in += static_cast<double>(echo[i]) * echo[i];
    }
    r.near_loss_db = 10.0 * std::log10(n_in / std::max(n_out, 1e-20));
    // The near end passes the canceller's band filters and block buffering
    // late (382 samples at 48 kHz besides the stage's own frame) and scaled:
    // take it out at its best lag (up to one more frame) and gain; what is
    // left is residual echo (and distortion).
    std::size_t best_lag = 0;
    double best = -1e300;
    for (std::size_t lag = 0; lag <= frame; ++lag) {
      double c = 0;
      for (std::size_t i = from; i < to; ++i) c += static_cast<double>(out[i + frame + lag]) * near[i];
      if (c > best) best = c, best_lag = lag;
    }
    const double gain = best / std::max(n_in, 1e-20);
    double rest = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double d = out[i + frame + best_lag] - gain * near[i];
      rest += d * d;
    }
    r.double_talk_erle_db = 10.0 * std::log10(echo_in / std::max(rest, 1e-20));
  }
  return r;
}

// The echo paths a call meets: a laptop's speakers and microphone (40-120 ms
// through the host audio layer), a desktop sound server with default buffers
// (160 ms) and Bluetooth outputs (200-250 ms). The latency the host reports
// for its output and input streams leaves out the acoustic path and the audio
// that only the device holds (20-30 ms here), or all but the playback buffer;
// the canceller finds the delay itself, with a report or without. Each row
// must reach 20 dB after its convergence time (2 s unless given; a
// reverberant room's longer tail takes the filter longer).
struct EchoPath {
  float delay_ms;
  std::pair<std::uint32_t, std::uint32_t> reported;  // output, input latency (ms)
  std::size_t report_after = 0;                      // frames; 0: before the first
  std::size_t converge_s = 2;
  Room room = {};
  float moved_to_ms = 0.0f;
};

constexpr Room REVERBERANT{150.0f, 40.0f};

const EchoPath ECHO_PATHS[] = {
    {40.0f, {0, 0}},     {80.0f, {0, 0}},    {120.0f, {0, 0}},
    {160.0f, {0, 0}},    {250.0f, {0, 0}},
    {40.0f, {20, 10}},   {120.0f, {70, 30}}, {160.0f, {110, 30}},
    {250.0f, {200, 20}},
    // Reported once the canceller runs (made without a delay).
    {160.0f, {110, 30}, 1}, {250.0f, {200, 20}, 1},
    // The playback device reports only its own buffer; the rest of the
    // path (a sound server's loopback, a Bluetooth link) is unknown.
    {40.0f, {14, 0}},    {80.0f, {14, 0}},   {120.0f, {14, 0}},
    {160.0f, {14, 0}},   {250.0f, {14, 0}},
    // A reverberant room, with and without the right delay.
    {95.0f, {0, 0}, 0, 4, REVERBERANT},  {160.0f, {0, 0}, 0, 4, REVERBERANT},
    {160.0f, {140, 0}, 0, 4, REVERBERANT}, {250.0f, {14, 0}, 0, 4, REVERBERANT},
    // The path grows (or shrinks) while the call runs; measured 3 s later.
    {80.0f, {14, 0}, 0, 6, {}, 200.0f},  {250.0f, {14, 0}, 0, 6, {}, 60.0f},
};

// A path's name: its delay, a move, the room, what is reported and when, and
// the convergence time ("40ms_reported_0ms_after_2s").
std::string echo_path_name(const EchoPath& path) {
  const std::uint32_t reported = path.reported.first + path.reported.second;
  const std::string room = path.room.tail_ms > 50.0f ? "_reverberant" : "";
  const std::string moved =
      path.moved_to_ms != 0.0f ? "_moved_to_" + std::to_string(static_cast<int>(path.moved_to_ms)) + "ms" : "";
  return std::to_string(static_cast<int>(path.delay_ms)) + "ms" + moved + room + "_reported_" +
         std::to_string(reported) + "ms" + (path.report_after != 0 ? "_late" : "") + "_after_" +
         std::to_string(path.converge_s) + "s";
}

// Test listings show a path by its name.
void PrintTo(const EchoPath& path, std::ostream* out) { *out << echo_path_name(path); }

// Each path is a test of its own: one takes seconds of audio through the
// canceller, so the table's rows run side by side.
class EchoCancellationPath : public ::testing::TestWithParam<EchoPath> {};

TEST_P(EchoCancellationPath, MeasuredErle) {
  const EchoPath& path = GetParam();
  const AecRun r =
      run_room(path.delay_ms, false, path.reported, path.report_after, path.converge_s, path.room, path.moved_to_ms);
  const std::string name = echo_path_name(path);
  RecordProperty("erle_db_" + name, std::to_string(r.erle_db));
  std::printf("aec erle on the %s path: %.1f dB\n", name.c_str(), r.erle_db);
  EXPECT_GE(r.erle_db, 20.0) << name;
}

INSTANTIATE_TEST_SUITE_P(EveryEchoPath, EchoCancellationPath, ::testing::ValuesIn(ECHO_PATHS),
                         [](const ::testing::TestParamInfo<EchoPath>& row) { return echo_path_name(row.param); });

TEST(EchoCancellationStage, ReportedLatencyReachesALongEchoPath) {
  // A Bluetooth-like output: the echo comes back 200 ms after the reference
  // is written, and the host reports 150 ms output plus 30 ms input latency.
  const AecRun r = run_room(200.0f, false, {150, 30});
  std::printf("aec erle at 200 ms echo delay with 180 ms reported: %.1f dB\n", r.erle_db);
  RecordProperty("erle_db_200ms_reported_180ms", std::to_string(r.erle_db));
  EXPECT_GE(r.erle_db, 25.0);
}

TEST(EchoCancellationStage, DoubleTalkKeepsTheNearEnd) {
  // The library's suppressor alone takes 2 to 20 dB off the near end here,
  // the most where the near end's syllables fall on the echo's (20 ms and
  // 250 ms: the talkers' syllables come every 270 ms). The paths from 160 ms
  // on are found by the canceller (only the playback buffer's 14 ms is
  // reported).
  const std::pair<float, std::uint32_t> paths[] = {{20.0f, 0},   {40.0f, 0},   {60.0f, 0},  {120.0f, 0},
                                                   {160.0f, 14}, {200.0f, 14}, {250.0f, 14}};
  for (const auto& [delay_ms, reported] : paths) {
    SCOPED_TRACE(delay_ms);
    const AecRun r = run_room(delay_ms, true, {reported, 0});
    std::printf("aec double-talk at %.0f ms: near-end level change %.2f dB, echo removed meanwhile %.1f dB (erle %.1f dB)\n",
                delay_ms, -r.near_loss_db, r.double_talk_erle_db, r.erle_db);
    const std::string at = std::to_string(static_cast<int>(delay_ms)) + "ms";
    RecordProperty("double_talk_near_loss_db_" + at, std::to_string(r.near_loss_db));
    RecordProperty("double_talk_erle_db_" + at, std::to_string(r.double_talk_erle_db));
    EXPECT_LT(std::fabs(r.near_loss_db), 2.0);
    EXPECT_GE(r.erle_db, 20.0);
  }
}

}  // namespace
