/*
 * Checks voice activity detection from the bottom up: the energy detector, the neural wrapper, the
 * two neural models, and the detector that starts on energy and later moves to a model. The
 * wrapper is tested with a scripted model that returns listed probabilities, so its state machine
 * can be followed frame by frame without real weights. The models run on generated weight archives
 * and are compared with numpy reference scripts when numpy is installed. The detector tests put
 * weights into an in-memory store and keep calling process, since that is where loading moves
 * forward and where the switch happens.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <thread>

#include "model_archives.hpp"
#include "test_support.hpp"
#include "vorla_framework/media/processing/audio/vad/detector.hpp"
#include "vorla_framework/media/processing/audio/vad/energy.hpp"
#include "vorla_framework/media/processing/audio/vad/silero/processor.hpp"
#include "vorla_framework/media/processing/audio/vad/ten.hpp"

namespace {

namespace vad = vorla_framework::media::processing::audio::vad;
using vad::detector::NeuralVad;
using vad::detector::VadConfig;
using vad::detector::VadDetector;
using vad::detector::VadState;
using vad::energy::EnergyVad;
using vorla_framework::media::processing::InMemoryModelAssets;
using vorla_framework::media::processing::ModelError;
using NpzKind = vorla_framework::media::processing::npz::NpzError::Kind;
using namespace test_support;

// The phase starts at zero on each call, so two tones played in a row do not join smoothly. amp is
// the peak value.
std::vector<float> tone(std::size_t n, float freq, float amp, std::uint32_t rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amp * std::sin(2.0f * std::numbers::pi_v<float> * freq * static_cast<float>(i) / static_cast<float>(rate));
  return v;
}

// ---------------------------------------------------------------------------
// Energy detector

TEST(EnergyVad, FramingAndCounts) {
  const VadConfig cfg;
  // A frame is 30 ms at any of these rates: 44100 * 0.03 = 1323.
  for (auto [rate, frame] : {std::pair{16000u, 480u}, {44100u, 1323u}, {48000u, 1440u}}) {
    EXPECT_EQ(EnergyVad(rate, cfg).frame(), frame);
  }
  EnergyVad e(16000, cfg);
  // In time, these counts are 270 ms to start, 420 ms to end and 120 ms to pause.
  EXPECT_EQ(e.start_frames(), 9u);
  EXPECT_EQ(e.end_frames(), 14u);
  EXPECT_EQ(e.pause_frames(), 4u);
  VadConfig zero = cfg;
  zero.speech_start_ms = 0;
  // A zero duration still needs one frame.
  EXPECT_EQ(EnergyVad(16000, zero).start_frames(), 1u);
}

TEST(EnergyVad, SilenceLowToneAndPauseTiming) {
  const VadConfig cfg;
  EnergyVad silent(48000, cfg);
  silent.process(std::vector<float>(48000, 0.0f));
  EXPECT_EQ(silent.state(), VadState::Silence);
  // The floor stops at 1e-6 on digital silence and does not reach zero.
  EXPECT_EQ(silent.noise_floor(), 1e-6f);
  EXPECT_EQ(silent.level(), 0.0f);

  // A loud 40 Hz tone crosses zero too rarely to be voiced.
  EnergyVad low(48000, cfg);
  // One quiet frame sets a low noise floor, so the tone after it is far above the floor and only
  // its crossing rate can keep it from counting as speech. A 30 ms frame holds 1.2 cycles of 40
  // Hz, which is two or three zero crossings.
  low.process(std::vector<float>(1440, 0.001f));
  low.process(tone(48000, 40.0f, 0.8f, 48000));
  EXPECT_EQ(low.state(), VadState::Silence);

  // Quiet floor, then a voiced tone: speech after nine frames; then the 4th
  // unvoiced frame pauses and the 14th ends it.
  EnergyVad e(16000, cfg);
  // Exactly one frame, reused below as the unvoiced frame, so each process call in the loop moves
  // the detector by one frame.
  auto quiet = random_values(480, 0.001f, 3);
  e.process(quiet);
  // Nine frames are just enough to confirm speech, so the last frame of this call is the
  // confirming one.
  auto loud = tone(480 * 9, 300.0f, 0.3f, 16000);
  auto r = e.process(loud);
  ASSERT_EQ(e.state(), VadState::Speech);
  ASSERT_TRUE(r.speech_started);
  // The quiet frame and eight loud ones come before the confirming frame, so it begins at 270 ms.
  // The first loud frame was at 30 ms.
  EXPECT_EQ(r.speech_started->time_ms, 30u * 9);  // clock before the confirming frame
  for (int i = 1; i <= 14; ++i) {
    auto rr = e.process(quiet);
    if (i < 4) {
      EXPECT_EQ(e.state(), VadState::Speech) << i;
    }
    if (i == 4) {
      EXPECT_EQ(e.state(), VadState::Pause);
      EXPECT_TRUE(rr.speech_paused);
    }
    if (i == 14) {
      EXPECT_EQ(e.state(), VadState::Silence);
      ASSERT_TRUE(rr.speech_ended);
      // The end report gives the clock after the confirming frame, 300 ms, which is one frame
      // later than the time_ms reported at the start.
      EXPECT_EQ(rr.speech_ended->start_ms, 300u);
    }
  }
}

// ---------------------------------------------------------------------------
// Neural wrapper with a scripted model

struct ScriptedModel final : vad::detector::VadModel {
  std::deque<float> probs;
  std::size_t len;
  // Handed back by takes_raw_level. When true, the wrapper leaves the level alone; when false, it
  // applies its pre-gain.
  bool raw;
  // Not owned and may be null. When set, it collects all samples the model receives, after
  // resampling and gain, and must outlive the model.
  std::vector<float>* seen;
  ScriptedModel(std::size_t frame_len, bool raw_level, std::vector<float>* record = nullptr)
      : len(frame_len), raw(raw_level), seen(record) {}
  vad::detector::ModelOutput process(std::span<const float> frame) override {
    if (seen) seen->insert(seen->end(), frame.begin(), frame.end());
    // Once the script runs out, the model answers without a probability, as a real model may while
    // warming up.
    if (probs.empty()) return vad::detector::NoProbability{};
    const float p = probs.front();
    probs.pop_front();
    return p;
  }
  // A reset leaves the remaining script in place.
  void reset() override {}
  // Fixed at 16 kHz, so wrapping at another input rate brings in the resampler.
  std::uint32_t sample_rate() const override { return 16000; }
  std::size_t frame_len() const override { return len; }
  bool takes_raw_level() const override { return raw; }
};

// Builds a wrapper around a scripted model. The default empty script suits tests that only look at
// frame sizes, counts or gain.
std::unique_ptr<NeuralVad> wrap(std::uint32_t rate, std::size_t len, bool raw, const VadConfig& cfg = {},
                                std::vector<float> probs = {}, std::vector<float>* seen = nullptr) {
  auto m = std::make_unique<ScriptedModel>(len, raw, seen);
  // The script has to be filled in before the model's ownership moves into the wrapper.
  m->probs.assign(probs.begin(), probs.end());
  auto v = NeuralVad::create(rate, std::move(m), cfg);
  EXPECT_TRUE(v);
  return std::move(*v);
}

TEST(NeuralVad, ChunksFrameCountsAndPreGain) {
  struct Case { std::uint32_t rate; std::size_t len; std::uint64_t chunk; bool resampler; };
  // The chunk is the model's frame length counted in input samples, cut to a whole number: 256 *
  // 44100 / 16000 = 705.6 gives 705, and 512 gives 1411.2, so 1411.
  for (const Case c : {Case{16000, 512, 512, false}, Case{48000, 256, 768, true}, Case{48000, 512, 1536, true},
                       Case{44100, 256, 705, true}, Case{44100, 512, 1411, true}}) {
    auto v = wrap(c.rate, c.len, c.len == 512);
    EXPECT_EQ(v->chunk(), c.chunk) << c.rate << "/" << c.len;
    EXPECT_EQ(v->has_resampler(), c.resampler);
  }
  // Frames of 512 samples last 32 ms, so 8, 13 and 4 frames are 256, 416 and 128 ms. Frames of 256
  // last 16 ms, and 16, 25 and 7 of them are 256, 400 and 112 ms. The counts follow the frame
  // length so that the timing stays close between models.
  auto silero = wrap(16000, 512, true);
  EXPECT_EQ((std::array{silero->start_frames(), silero->end_frames(), silero->pause_frames()}),
            (std::array<std::uint64_t, 3>{8, 13, 4}));
  auto ten = wrap(16000, 256, false);
  EXPECT_EQ((std::array{ten->start_frames(), ten->end_frames(), ten->pause_frames()}),
            (std::array<std::uint64_t, 3>{16, 25, 7}));
  // The gain lifts the peak to 0.3: 0.3 / 0.05 = 6. A peak of 0.002 would need 150 and is capped
  // at 100. A peak of 0.2 is left alone, and so are near silence and zero, which avoids boosting
  // noise or dividing by zero.
  EXPECT_FLOAT_EQ(ten->pre_gain(0.05f), 6.0f);
  EXPECT_EQ(ten->pre_gain(0.002f), 100.0f);
  EXPECT_EQ(ten->pre_gain(0.2f), 1.0f);
  EXPECT_EQ(ten->pre_gain(1e-4f), 1.0f);
  EXPECT_EQ(ten->pre_gain(0.0f), 1.0f);
  // A model that takes the raw level gets gain 1 at the same peak.
  EXPECT_EQ(silero->pre_gain(0.05f), 1.0f);

  // Non-finite samples reach the model as 0; a short batch waits.
  std::vector<float> seen;
  auto rec = wrap(16000, 256, false, {}, {}, &seen);
  std::vector<float> batch(200, 0.01f);
  batch[3] = NAN;
  batch[4] = INFINITY;
  rec->process(batch);
  EXPECT_TRUE(seen.empty());
  // 200 + 56 samples complete the first 256-sample frame.
  rec->process(std::vector<float>(56, 0.01f));
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen[3], 0.0f);
  EXPECT_EQ(seen[4], 0.0f);
  EXPECT_FLOAT_EQ(seen[0], 0.01f);  // the infinite peak of that batch means gain 1
  rec->process(std::vector<float>(256, 0.01f));
  EXPECT_FLOAT_EQ(seen[256], 0.01f * 30.0f);  // peak 0.01 -> gain 30
}

TEST(NeuralVad, Hysteresis) {
  VadConfig cfg;  // 512-sample frames: start 8, end 13, pause 4
  // Onset survives five below frames; the sixth returns to silence.
  std::vector<float> p = {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f};
  auto v = wrap(16000, 512, true, cfg, p);
  // The samples can be zeros here, because the script alone decides each frame.
  v->process(std::vector<float>(512 * 7, 0.0f));
  EXPECT_EQ(v->state(), VadState::Onset);
  v->process(std::vector<float>(512, 0.0f));
  EXPECT_EQ(v->state(), VadState::Onset);
  // One above frame and then six below, one more than the run that onset survived above.
  auto v2 = wrap(16000, 512, true, cfg, {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  v2->process(std::vector<float>(512 * 7, 0.0f));
  EXPECT_EQ(v2->state(), VadState::Silence);

  // Eight above frames start speech at the clock of the first; pause, resume, end.
  std::vector<float> run(8, 0.9f);
  for (int i = 0; i < 4; ++i) run.push_back(0.3f);    // below 0.45: pause at the 4th
  // Also clears the count of below frames. Without that, the end would come nine frames later
  // instead of thirteen.
  run.push_back(0.5f);                                 // above 0.45 in pause: speech, silently
  for (int i = 0; i < 13; ++i) run.push_back(0.3f);   // end at the 13th
  auto s = wrap(16000, 512, true, cfg, run);
  vad::detector::VadReport r;
  std::vector<VadState> states;
  for (std::size_t i = 0; i < run.size(); ++i) {
    auto rr = s->process(std::vector<float>(512, 0.0f));
    // Each call returns a fresh report, so events are gathered here before a later, empty report
    // replaces them.
    if (rr.speech_started) r.speech_started = rr.speech_started;
    if (rr.speech_ended) r.speech_ended = rr.speech_ended;
    states.push_back(s->state());
  }
  EXPECT_EQ(states[7], VadState::Speech);
  ASSERT_TRUE(r.speech_started);
  // Speech is dated back to its first frame, unlike EnergyVad, which reports the confirming frame.
  EXPECT_EQ(r.speech_started->time_ms, 0u);  // eight frames back from the confirming frame's clock
  EXPECT_EQ(states[11], VadState::Pause);
  EXPECT_EQ(states[12], VadState::Speech);
  // Index 24 is the twelfth below frame since the resume, one short of the end.
  EXPECT_EQ(states[24], VadState::Pause);
  EXPECT_EQ(states[25], VadState::Silence);
  ASSERT_TRUE(r.speech_ended);

  // Threshold 0.2: the speaking threshold is 0.1, not 0.05; start within one frame.
  VadConfig low = cfg;
  low.threshold = 0.2f;
  // 20 ms fits in one 32 ms frame, so the first frame above the threshold starts speech at once.
  low.speech_start_ms = 20;
  auto l = wrap(16000, 512, true, low, {0.25f, 0.09f});
  auto first = l->process(std::vector<float>(512, 0.0f));
  EXPECT_EQ(l->state(), VadState::Speech);
  ASSERT_TRUE(first.speech_started);
  EXPECT_EQ(first.speech_started->time_ms, 0u);
  l->process(std::vector<float>(512, 0.0f));
  EXPECT_EQ(l->state(), VadState::Speech);  // one below frame: silence count 1 < pause 4
}

// ---------------------------------------------------------------------------
// Models

TEST(TenVad, MelPointsFeaturesAndFirstProbability) {
  // 42 edges give 40 triangular bands, as each band spans three neighbouring points. The first
  // band uses bins 0, 2 and 5, so its weight is 0 at bin 0 and peaks at 1 on bin 2, which the
  // filterbank checks below rely on.
  const std::array<std::uint32_t, 42> expected = {0,   2,   5,   9,   12,  16,  19,  24,  28,  33,  38,  43,  48,  54,
                                                   61,  67,  75,  82,  90,  99,  108, 118, 128, 139, 151, 163, 176, 190,
                                                   205, 221, 238, 256, 275, 296, 317, 340, 365, 391, 418, 448, 479, 512};
  EXPECT_EQ(vad::ten::TenVad::mel_bin_points(), expected);
  auto ten = vad::ten::TenVad::create(make_npz(ten_arrays()));
  ASSERT_TRUE(ten) << ten.error().message;
  auto& m = **ten;
  EXPECT_EQ(m.filterbank(0, 0), 0.0f);
  EXPECT_EQ(m.filterbank(0, 2), 1.0f);
  std::vector<float> zeros(256, 0.0f);
  // The first four frames give no probability; the fifth is the first to produce one.
  for (int f = 1; f <= 5; ++f) {
    auto out = m.process(zeros);
    EXPECT_EQ(std::holds_alternative<float>(out), f == 5) << f;
  }
  // A feature row is 41 wide, 40 bands and then pitch, so 82 begins the third row and 82 + 40 is
  // its pitch. Silence has pitch 0, which normalises to (0 - 92.3569) / 115.21369 = -0.80161.
  EXPECT_NEAR(m.features()[82], -2.8702f, 1e-4f);
  EXPECT_NEAR(m.features()[82 + 40], -0.80161f, 1e-4f);
  // A period of exactly 80 samples: pitch 200 Hz.
  m.reset();
  // One long buffer is sliced into frames because 256 is not a multiple of 80. Building each frame
  // afresh would break the period at every frame border.
  std::vector<float> pulse(256 * 5, 0.0f);
  for (std::size_t i = 0; i < pulse.size(); i += 80) pulse[i] = 1.0f;
  for (int f = 0; f < 5; ++f) m.process(std::span<const float>(pulse).subspan(256 * f, 256));
  // 16000 / 80 = 200 Hz, normalised with the same mean and deviation as above.
  EXPECT_NEAR(m.features()[122], (200.0f - 92.3569f) / 115.21369f, 1e-5f);
  auto bad = vad::ten::TenVad::create(make_npz({}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ModelError::Kind::missing_weights);
  // The error carries two levels: the model's own kind and the archive's more exact reason.
  EXPECT_EQ(bad.error().archive, NpzKind::missing_entry);
  // rfind with position 0 tests only the start of the message, so text after it may vary.
  EXPECT_EQ(bad.error().message.rfind("ten weights: npz: no entry 'const_fold_opt__178' (archive has: [])", 0), 0u);
}

TEST(SileroVad, WindowRulesAndErrors) {
  auto w = vad::silero::processor::SileroWeights::from_npz(make_npz(silero_arrays()));
  ASSERT_TRUE(w) << w.error().message;
  // Both processors use the same weights but keep their own context and LSTM state, so b serves as
  // an untouched reference for a.
  vad::silero::processor::SileroProcessor a(*w), b(*w);
  // A frame shorter than 512 samples is refused without touching the context.
  EXPECT_TRUE(std::holds_alternative<vad::detector::NoProbability>(a.process(std::vector<float>(511, 0.1f))));
  EXPECT_EQ(a.context()[0], 0.0f);
  auto long_frame = random_values(1024, 0.5f, 9);
  // Only the first 512 of the 1024 samples are used, so the result equals b's single window
  // exactly.
  const float p1 = std::get<float>(a.process(long_frame));
  const float p2 = b.run_window(std::span<const float>(long_frame).first(512));
  EXPECT_EQ(p1, p2);
  // The last of the 64 context samples is the last sample of the window, and it goes in front of
  // the next window.
  EXPECT_EQ(a.context()[63], long_frame[511]);
  const float again = a.run_window(std::span<const float>(long_frame).first(512));
  EXPECT_NE(again, p1);  // context and LSTM state moved on
  a.reset();
  // After a reset the very same value comes back, so nothing of the earlier windows is left.
  EXPECT_EQ(a.run_window(std::span<const float>(long_frame).first(512)), p1);

  auto arrays = silero_arrays();
  arrays.pop_back();  // no decoder.bias
  auto missing = vad::silero::processor::SileroWeights::from_npz(make_npz(arrays));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ModelError::Kind::missing_weights);
  EXPECT_EQ(
      missing.error().message.rfind("silero weights: npz: no entry 'decoder.bias' (archive has: [\"stft_basis\"", 0), 0u);
  auto flat = silero_arrays();
  // 258 * 256 holds as many values as 258 * 1 * 256, yet it is refused: the shape itself must
  // match, not just the element count.
  flat[0].shape = {258, 256};
  auto shape = vad::silero::processor::SileroWeights::from_npz(make_npz(flat));
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().kind, ModelError::Kind::wrong_shape);
  EXPECT_EQ(shape.error().archive, NpzKind::wrong_shape);
  EXPECT_EQ(shape.error().message, "silero weights: npz entry 'stft_basis': shape [258, 256], expected [258, 1, 256]");
  auto junk = vad::silero::processor::SileroWeights::from_npz(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind, ModelError::Kind::malformed);
  EXPECT_EQ(junk.error().archive, NpzKind::not_an_archive);
}

TEST(NeuralModels, ForwardPassesMatchNumpyReference) {
  // The comparison needs python3 with numpy, so it is skipped, not failed, on machines without
  // them.
  if (!have_numpy()) GTEST_SKIP() << "python3 with numpy is not installed";
  {
    const auto archive = make_npz(silero_arrays());
    auto input = random_values(512 * 6, 0.5f, 21);
    const auto ref = reference_output("silero_ref.py", archive, input);
    ASSERT_EQ(ref.size(), 6u);
    vad::silero::processor::SileroProcessor m(*vad::silero::processor::SileroWeights::from_npz(archive));
    float max_err = 0;
    // The windows must run in order through one processor, because context and LSTM state carry
    // over from each to the next.
    for (std::size_t i = 0; i < 6; ++i)
      max_err = std::max(max_err, std::fabs(m.run_window(std::span<const float>(input).subspan(512 * i, 512)) - ref[i]));
    EXPECT_LE(max_err, 1e-5f);
  }
  {
    const auto archive = make_npz(ten_arrays());
    auto input = random_values(256 * 12, 0.3f, 22);
    const auto ref = reference_output("ten_ref.py", archive, input);
    ASSERT_EQ(ref.size(), 12u);
    auto m = vad::ten::TenVad::create(archive);
    ASSERT_TRUE(m);
    float max_err = 0;
    for (std::size_t i = 0; i < 12; ++i) {
      auto out = (*m)->process(std::span<const float>(input).subspan(256 * i, 256));
      // The reference writes NaN for frames without a probability, so the warm-up frames must
      // agree too, not only the values.
      ASSERT_EQ(std::holds_alternative<float>(out), !std::isnan(ref[i])) << i;
      if (auto* p = std::get_if<float>(&out)) max_err = std::max(max_err, std::fabs(*p - ref[i]));
    }
    EXPECT_LE(max_err, 1e-5f);
  }
}

// ---------------------------------------------------------------------------
// Detector and its loader


TEST(VadDetector, StaysOnEnergyWhenWeightsFail) {
  LogCapture logs;
  auto store = std::make_shared<InMemoryModelAssets>();
  // The store is still empty, so the detector starts on energy and waits for weights.
  VadDetector d(16000, VadConfig{}, store);
  EXPECT_EQ(d.loader_state(), VadDetector::LoaderState::AwaitingWeights);
  d.process(std::vector<float>(160, 0.0f));
  EXPECT_EQ(d.loader_state(), VadDetector::LoaderState::AwaitingWeights);
  store->fail(vad::detector::SILERO_WEIGHTS_PATH);
  // Further calls after the failure must neither ask the store again nor log again, which the two
  // counts below check.
  for (int i = 0; i < 3; ++i) d.process(std::vector<float>(160, 0.0f));
  EXPECT_EQ(d.loader_state(), VadDetector::LoaderState::Settled);
  EXPECT_FALSE(d.is_neural());
  EXPECT_EQ(logs.count("VAD weights 'vorla/models/silero_vad_weights.npz' unavailable \u2014 staying on the energy detector"), 1u);
  EXPECT_EQ(store->get_calls(vad::detector::SILERO_WEIGHTS_PATH), 1u);

  auto bad_store = std::make_shared<InMemoryModelAssets>();
  VadDetector bad(16000, VadConfig{}, bad_store, inline_only);
  // The weights arrive after construction and are picked up by the next process call, which with
  // inline_only also finishes the build.
  bad_store->provide(vad::detector::SILERO_WEIGHTS_PATH, {1, 2, 3});
  bad.process(std::vector<float>(160, 0.0f));
  EXPECT_EQ(bad.loader_state(), VadDetector::LoaderState::Settled);
  EXPECT_EQ(logs.count("VAD weights failed to build (silero weights: npz: 3 bytes is not a zip archive) \u2014 staying on the energy detector"), 1u);

  // A builder that ends without a result.
  auto gone_store = std::make_shared<InMemoryModelAssets>();
  VadDetector gone(16000, VadConfig{}, gone_store, drop_unrun);
  gone_store->provide(vad::detector::SILERO_WEIGHTS_PATH, make_npz(silero_arrays()));
  gone.process(std::vector<float>(160, 0.0f));
  gone.process(std::vector<float>(160, 0.0f));
  EXPECT_EQ(gone.loader_state(), VadDetector::LoaderState::Settled);
  EXPECT_EQ(logs.count("VAD weight builder vanished \u2014 staying on the energy detector"), 1u);
}

TEST(VadDetector, SwitchesToNeuralOnlyInSilenceAndKeepsTheClock) {
  auto store = std::make_shared<InMemoryModelAssets>();
  VadConfig cfg;
  // Chooses the TEN weights over the Silero ones.
  cfg.use_silero = false;
  VadDetector d(16000, cfg, store, inline_only);
  // Drive the energy detector into speech first.
  d.process(random_values(480, 0.001f, 5));
  // Ten loud frames, one more than the nine needed to start speech.
  d.process(tone(480 * 10, 300.0f, 0.3f, 16000));
  ASSERT_EQ(d.state(), VadState::Speech);
  store->provide(vad::detector::TEN_WEIGHTS_PATH, make_npz(ten_arrays()));
  d.process(tone(480, 300.0f, 0.3f, 16000));
  // The model is built but held back while speech is running. Swapping now would cut the current
  // segment, since the new detector would not know of it.
  EXPECT_EQ(d.loader_state(), VadDetector::LoaderState::Ready);
  EXPECT_FALSE(store->holds(vad::detector::TEN_WEIGHTS_PATH));  // released after taking the bytes
  // Speech ends after 14 unvoiced frames, so 20 leave some room for the switch.
  for (int i = 0; i < 20 && !d.is_neural(); ++i) {
    d.process(random_values(480, 0.001f, 6));
    if (!d.is_neural()) {
      EXPECT_NE(d.loader_state(), VadDetector::LoaderState::Settled);
    }
  }
  EXPECT_TRUE(d.is_neural());
  EXPECT_EQ(d.loader_state(), VadDetector::LoaderState::Settled);
}

TEST(VadDetector, BuilderThreadDeliversTheModel) {
  auto store = std::make_shared<InMemoryModelAssets>();
  store->provide(vad::detector::SILERO_WEIGHTS_PATH, make_npz(silero_arrays()));
  VadDetector d(48000, VadConfig{}, store);
  // The model is built on another thread, so the test polls for it, sleeping 2 ms a turn for up to
  // about a second. The input is silence, because the switch waits for silence.
  for (int i = 0; i < 500 && !d.is_neural(); ++i) {
    d.process(std::vector<float>(480, 0.0f));
    if (!d.is_neural()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(d.is_neural());
  // Called directly, a failed build comes back as a media error that keeps the model's message.
  auto built = vad::detector::build_vad_detector(true, std::vector<std::uint8_t>{1}, 16000, VadConfig{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, vorla_framework::media::runtime::MediaErrorKind::ProcessingError);
  EXPECT_EQ(to_string(built.error()), "Processing error: silero weights: npz: 1 bytes is not a zip archive");
}

// Voice activity on synthesised speech (espeak-ng rendered, sox to 16 kHz).
TEST(VadDetector, EnergyDetectorFollowsSpokenWords) {
  const std::string dir = temp_dir();
  // sox adds 1 s of silence before the words and 1.5 s after, and writes raw 32-bit floats that
  // can be read without a header.
  const std::string cmd = "espeak-ng -w " + dir + "/s.wav 'hello there, this is a call test' >/dev/null 2>&1 && "
                          "sox " + dir + "/s.wav -r 16000 -c 1 -b 32 -e floating-point -t raw " + dir +
                          "/s.f32 pad 1 1.5 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "espeak-ng or sox is not installed";
  auto speech = read_floats(dir + "/s.f32");
  // The padding alone is 2.5 s, so more than 3 s means that speech was really rendered. It also
  // gives at least 300 states, which keeps the unsigned subtraction below from wrapping.
  ASSERT_GT(speech.size(), 16000u * 3);
  // A little background noise so the floor is not digital silence.
  auto noise = random_values(speech.size(), 0.002f, 4);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] += noise[i];
  auto store = std::make_shared<InMemoryModelAssets>();
  // No weights are ever put into the store, so the energy detector does all the work here.
  VadDetector d(16000, VadConfig{}, store);
  std::vector<VadState> states;
  // Steps of 160 samples are 10 ms, so the states run at 100 per second and 0.9 s is index 90. A
  // shorter tail is dropped.
  for (std::size_t i = 0; i + 160 <= speech.size(); i += 160) {
    d.process(std::span<const float>(speech).subspan(i, 160));
    states.push_back(d.state());
  }
  const auto at = [&](double seconds) { return states[static_cast<std::size_t>(seconds * 100)]; };
  EXPECT_EQ(at(0.9), VadState::Silence);  // leading second of noise
  bool spoke = false;
  // Looks only between the two stretches of padding.
  for (std::size_t i = 100; i < states.size() - 150; ++i) spoke = spoke || states[i] == VadState::Speech;
  EXPECT_TRUE(spoke);
  // Ending speech takes 14 frames, 420 ms, which fits well within the 1.5 s tail.
  EXPECT_EQ(states.back(), VadState::Silence);  // trailing 1.5 s: the speech ended
}

}  // namespace
