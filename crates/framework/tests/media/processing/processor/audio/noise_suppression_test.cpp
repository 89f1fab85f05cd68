#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"

#include <cmath>
#include <numbers>

#include "model_archives.hpp"
#include "test_support.hpp"
#include "vorla_framework/media/processing/audio/dtln/processor.hpp"
#include "vorla_framework/media/processing/processor/audio/noise/suppression.hpp"
#include "vorla_framework/media/processing/stats.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace mp = vorla_framework::media::processing;
namespace ns = mp::processor::audio::noise::suppression;
namespace dtln = mp::audio::dtln::processor;
using mp::InMemoryModelAssets;
using mp::stats::MediaStats;
using namespace test_support;

// ---------------------------------------------------------------------------
// Gate

TEST(SpeechGate, GainCurveOpeningHoldAndRelease) {
  EXPECT_EQ(ns::gate::SpeechGate::gain(0.5f), 0.5f);
  EXPECT_EQ(ns::gate::SpeechGate::gain(0.25f), 0.15625f);
  ns::gate::SpeechGate g;
  g.reset(48000, 0);
  // Speech for one block, then none: hold 40 ms, close over 80 ms, then zeros.
  std::vector<float> block(480, 0.5f);
  g.set_speech(1);
  g.process(block);
  g.set_speech(0);
  std::vector<float> out;
  for (int i = 0; i < 20; ++i) {
    std::vector<float> b(480, 0.5f);
    g.process(b);
    out.insert(out.end(), b.begin(), b.end());
  }
  EXPECT_EQ(out[1919], 0.5f);                   // still open through the hold
  EXPECT_LT(out[1920 + 1920], 0.5f);            // closing
  EXPECT_EQ(out[1920 + 3840 + 10], 0.0f);       // closed 120 ms after the last speech block
  // No decision opens fully within 5 ms.
  g.set_speech(2);
  std::vector<float> open(250, 0.5f);
  g.process(open);
  EXPECT_EQ(g.position(), 1.0f);
}

TEST(SpeechGate, SpeechLevelAndAlarm) {
  LogCapture logs("vorla_framework::media::runtime::processor::audio::noise::suppression::gate");
  auto stats = std::make_shared<MediaStats>();
  ns::gate::SpeechGate g(stats);
  g.reset(16000, 0);
  g.set_speech(1);
  std::vector<float> zeros(160, 0.0f);
  g.process(zeros);
  EXPECT_EQ(g.speech_level(), 0.0f);
  std::vector<float> b(160, 0.1f);
  g.process(b);
  EXPECT_NEAR(g.speech_level(), 0.01f, 1e-8f);
  // Loud audio with no speech for a long stretch: the alarm after about 3.3 s, once.
  g.set_speech(0);
  int fired_at = -1;
  for (int i = 0; i < 600; ++i) {
    std::vector<float> loud(160, 0.1f);
    g.process(loud);
    if (fired_at < 0 && g.alarm() == 1) fired_at = i;
  }
  EXPECT_GE(fired_at, 320);
  EXPECT_LE(fired_at, 340);
  EXPECT_EQ(logs.count("speech gate destroyed 3000 ms more audio above"), 1u);
  EXPECT_EQ(stats->snapshot().noise_gate_state, 2);
}

TEST(Biquad, FourKilohertzDesign) {
  const auto q = ns::suppressor::Biquad::highpass(4000.0f, 16000.0f);
  EXPECT_NEAR(q.b0, 0.29289320f, 1e-7f);
  EXPECT_NEAR(q.b1, -0.58578640f, 1e-7f);
  EXPECT_NEAR(q.a2, 0.17157288f, 1e-7f);
  EXPECT_NEAR(q.a1, 5.1211074e-08f, 1e-12f);
}

// ---------------------------------------------------------------------------
// DTLN

TEST(DtlnWeights, RulesOnTheArchive) {
  auto arrays = dtln_arrays();
  auto zero = arrays;
  std::fill(zero[0].data.begin(), zero[0].data.end(), 0.0f);
  std::fill(zero[8].data.begin(), zero[8].data.end(), 0.0f);
  auto placeholder = dtln::DtlnWeights::from_npz(make_npz(zero));
  ASSERT_FALSE(placeholder);
  EXPECT_EQ(placeholder.error().kind, mp::ModelError::Kind::placeholder);
  EXPECT_EQ(placeholder.error().message.rfind("dtln weights: the core weight matrices are all zero", 0), 0u);
  zero[8].data[5] = 1.0f;
  EXPECT_TRUE(dtln::DtlnWeights::from_npz(make_npz(zero)));
  auto short_bias = arrays;
  short_bias[7] = {"model1_dense_bias", {256}, std::vector<float>(256, 0.1f)};
  auto short_error = dtln::DtlnWeights::from_npz(make_npz(short_bias)).error();
  EXPECT_EQ(short_error.kind, mp::ModelError::Kind::wrong_shape);
  EXPECT_EQ(short_error.message,
            "dtln weights: entry 'model1_dense_bias' has 256 elements (shape [256]), expected 257");
  auto no_bias = arrays;
  no_bias.erase(no_bias.begin() + 7);
  auto missing = dtln::DtlnWeights::from_npz(make_npz(no_bias)).error();
  EXPECT_EQ(missing.kind, mp::ModelError::Kind::missing_weights);
  EXPECT_EQ(missing.archive, mp::npz::NpzError::Kind::missing_entry);
  EXPECT_EQ(missing.message.rfind("dtln weights: npz: no entry 'model1_dense_bias' (archive has: [", 0), 0u);
  auto transposed = arrays;
  transposed[8].shape = {256, 512};
  EXPECT_TRUE(dtln::DtlnWeights::from_npz(make_npz(transposed)));
}

TEST(DtlnProcessor, PassthroughUntilTheModelThenOverlapAdd) {
  auto stats = std::make_shared<MediaStats>();
  auto store = std::make_shared<InMemoryModelAssets>();
  dtln::DtlnProcessor p(store, stats, run_here);
  EXPECT_EQ(stats->snapshot().suppressor_mode, 1u);
  EXPECT_TRUE(store->is_wanted(dtln::DTLN_WEIGHTS_PATH));
  auto x = random_values(128, 0.3f, 8);
  auto y = x;
  p.process_hop(y);
  EXPECT_EQ(y, x);
  store->provide(dtln::DTLN_WEIGHTS_PATH, make_npz(dtln_arrays()));
  p.process_hop(y);  // starts the builder (here: runs it at once)
  EXPECT_FALSE(p.has_model());
  EXPECT_EQ(p.mode(), 1);
  p.process_hop(y);  // the next hop takes the model and runs it
  EXPECT_TRUE(p.has_model());
  EXPECT_EQ(p.mode(), 2);
  EXPECT_EQ(stats->snapshot().suppressor_mode, 2u);
  EXPECT_FALSE(store->holds(dtln::DTLN_WEIGHTS_PATH));

  LogCapture logs("vorla_framework::media::runtime::core::audio::dtln::processor");
  auto failed = std::make_shared<InMemoryModelAssets>();
  dtln::DtlnProcessor q(failed, stats, inline_only);
  failed->fail(dtln::DTLN_WEIGHTS_PATH);
  std::vector<float> h(128, 0.1f);
  q.process_hop(h);
  EXPECT_EQ(q.mode(), 3);
  EXPECT_EQ(logs.count("DTLN weights 'vorla/models/dtln_weights.npz' unavailable"), 1u);
  auto nothread = std::make_shared<InMemoryModelAssets>();
  dtln::DtlnProcessor r(nothread, stats, inline_only);
  nothread->provide(dtln::DTLN_WEIGHTS_PATH, make_npz(dtln_arrays()));
  r.process_hop(h);
  EXPECT_EQ(r.mode(), 3);
  EXPECT_EQ(logs.count("DTLN weight builder thread could not start"), 1u);
}

TEST(DtlnProcessor, WrongHopLengthPanics) {
  dtln::DtlnProcessor p(std::make_shared<InMemoryModelAssets>(), std::make_shared<MediaStats>(), inline_only);
  std::vector<float> x(127);
  QUON_EXPECT_PANIC(p.process_hop(x), "DTLN streaming requires 128 sample hops");
}

TEST(DtlnProcessor, MatchesNumpyReference) {
  if (!have_numpy()) GTEST_SKIP() << "python3 with numpy is not installed";
  const auto archive = make_npz(dtln_arrays());
  auto input = random_values(128 * 8, 0.4f, 31);
  // The processor takes its model on its second hop and runs it on that hop:
  // feed it a zero hop first (the model's first hop), after a zero hop that
  // only starts the builder and leaves the window at zero.
  std::vector<float> ref_input(128, 0.0f);
  ref_input.insert(ref_input.end(), input.begin(), input.end());
  auto ref = reference_output("dtln_ref.py", archive, ref_input);
  ASSERT_EQ(ref.size(), ref_input.size());
  ref.erase(ref.begin(), ref.begin() + 128);
  auto store = std::make_shared<InMemoryModelAssets>();
  store->provide(dtln::DTLN_WEIGHTS_PATH, archive);
  dtln::DtlnProcessor p(store, std::make_shared<MediaStats>(), run_here);
  for (int i = 0; i < 2; ++i) {
    std::vector<float> zero(128, 0.0f);
    p.process_hop(zero);
  }
  ASSERT_TRUE(p.has_model());
  float max_err = 0;
  for (std::size_t h = 0; h < 8; ++h) {
    std::vector<float> hop(input.begin() + static_cast<std::ptrdiff_t>(128 * h),
                           input.begin() + static_cast<std::ptrdiff_t>(128 * (h + 1)));
    p.process_hop(hop);
    for (std::size_t i = 0; i < 128; ++i) max_err = std::max(max_err, std::fabs(hop[i] - ref[128 * h + i]));
  }
  EXPECT_LE(max_err, 1e-5f);
}

// ---------------------------------------------------------------------------
// Front end and stage

TEST(NoiseSuppressor, SixteenKilohertzPassthroughLinesUp) {
  auto store = std::make_shared<InMemoryModelAssets>();
  auto made = ns::suppressor::NoiseSuppressor::create(16000, 1.0f, store, std::make_shared<MediaStats>(), inline_only);
  ASSERT_TRUE(made);
  auto& s = **made;
  EXPECT_EQ(s.output().size(), 640u);  // 40 ms of processed silence
  for (float v : s.output()) EXPECT_EQ(v, 0.0f);
  s.output().clear();
  // Without a model the network passes through: the output is the 80 Hz
  // high-passed input, nothing added from the (empty) high band.
  auto x = random_values(1600, 0.5f, 12);
  s.process(x);
  auto ref = ns::suppressor::Biquad::highpass(80.0f, 16000.0f);
  // The reference filter needs the warm-up's zeros first: they leave it at rest.
  ASSERT_GE(s.output().size(), 1536u);
  for (std::size_t i = 0; i < 1536; ++i) EXPECT_NEAR(s.output()[i], ref.filter(x[i]), 1e-6f) << i;
}

TEST(NoiseSuppressor, FortyEightKilohertzHopsAndClamp) {
  auto store = std::make_shared<InMemoryModelAssets>();
  auto made = ns::suppressor::NoiseSuppressor::create(48000, 1.0f, store, std::make_shared<MediaStats>(), inline_only);
  ASSERT_TRUE(made);
  auto& s = **made;
  s.output().clear();
  std::vector<float> loud(480, 2.0f);
  for (int i = 0; i < 20; ++i) {
    for (std::size_t k = 0; k < loud.size(); ++k) loud[k] = (k % 2 ? 2.0f : -2.0f);
    s.process(loud);
  }
  for (float v : s.output()) {
    ASSERT_LE(v, 1.0f);
    ASSERT_GE(v, -1.0f);
  }
  auto low = ns::suppressor::NoiseSuppressor::create(50, 1.0f, store, std::make_shared<MediaStats>(), inline_only);
  ASSERT_FALSE(low);
  EXPECT_EQ(to_string(low.error()),
            "Processing error: sample rate 50 Hz is too low to resample (10 ms is under one sample)");
}

rt::input::AudioFrame mono(std::vector<float> s, std::uint32_t rate) {
  return rt::input::AudioFrame{std::nullopt, rt::input::SampleBuffer::f32(std::move(s)), 0, 0, rate,
                               rt::input::ChannelLayout::Mono};
}

TEST(NoiseSuppressionStage, ConstructionRequestsTheWeights) {
  auto stats = std::make_shared<MediaStats>();
  auto store = std::make_shared<InMemoryModelAssets>();
  ns::NoiseSuppressionStage first(stats, store, run_here);
  // Before any frame the weights are requested and wanted.
  EXPECT_TRUE(store->holds(dtln::DTLN_WEIGHTS_PATH));
  EXPECT_TRUE(store->is_wanted(dtln::DTLN_WEIGHTS_PATH));
  ns::NoiseSuppressionStage second(stats, store, run_here);
  EXPECT_EQ(store->get_calls(dtln::DTLN_WEIGHTS_PATH), 2u);
  // One entry, referenced by the store and this lookup only: neither stage
  // keeps it, so releasing it after the model is built frees the bytes.
  const auto entry = store->get(dtln::DTLN_WEIGHTS_PATH, true);
  EXPECT_EQ(entry.use_count(), 2);
  // The suppressor built on the first frame takes the bytes of that entry
  // (its 40 ms warm-up is enough hops to build the model here).
  store->provide(dtln::DTLN_WEIGHTS_PATH, make_npz(dtln_arrays()));
  mp::LiveAudioEffects on;
  on.noise_suppression = 1;
  auto f = mono(std::vector<float>(160, 0.0f), 16000);
  first.process(f, on);
  ASSERT_NE(first.suppressor(), nullptr);
  EXPECT_TRUE(first.suppressor()->dtln().has_model());
}

TEST(NoiseSuppressionStage, EligibilityRatesAndReports) {
  auto stats = std::make_shared<MediaStats>();
  LogCapture logs("vorla_framework::media::runtime::processor::audio::noise::suppression::suppressor");
  auto store = std::make_shared<InMemoryModelAssets>();
  ns::NoiseSuppressionStage stage(stats, store, inline_only);
  mp::LiveAudioEffects off;
  auto x = random_values(480, 0.2f, 2);
  auto f = mono(x, 48000);
  stage.set_speech(1);
  stage.process(f, off);
  stage.process(f, off);
  EXPECT_EQ(*f.samples.as_f32(), x);
  EXPECT_EQ(stage.last_reported(), std::optional<std::uint8_t>(0));
  mp::LiveAudioEffects on;
  on.noise_suppression = 1;
  auto stereo = rt::input::AudioFrame{std::nullopt, rt::input::SampleBuffer::f32(x), 0, 0, 48000,
                                      rt::input::ChannelLayout::Stereo};
  stage.process(stereo, on);
  EXPECT_EQ(*stereo.samples.as_f32(), x);
  // First 48 kHz frame: built, mode 1, the frame replaced by warm-up silence.
  auto g = mono(x, 48000);
  stage.process(g, on);
  ASSERT_NE(stage.suppressor(), nullptr);
  EXPECT_EQ(stats->snapshot().suppressor_mode, 1u);
  EXPECT_EQ(g.samples.as_f32()->size(), 480u);
  EXPECT_EQ(g.samples.as_f32()->at(100), 0.0f);
  EXPECT_EQ(stage.last_reported(), std::optional<std::uint8_t>(1));
  // 50 Hz: one warning, mode 3, untouched; remembered.
  auto slow = mono({0.3f, 0.3f}, 50);
  stage.process(slow, on);
  stage.process(slow, on);
  EXPECT_EQ(logs.count("noise suppression unavailable for 50Hz input: Processing error: sample rate 50 Hz is too low"),
            1u);
  EXPECT_EQ(stats->snapshot().suppressor_mode, 3u);
  EXPECT_EQ(slow.samples.as_f32()->at(0), 0.3f);
  EXPECT_EQ(stage.last_reported(), std::optional<std::uint8_t>(0));
  auto back = mono(x, 48000);
  stage.process(back, on);
  EXPECT_NE(stage.suppressor(), nullptr);
  stage.process(slow, on);
  EXPECT_EQ(logs.count("noise suppression unavailable for 50Hz"), 1u);
  // No decision: the gate runs but reports 0.
  stage.set_speech(2);
  auto nd = mono(x, 48000);
  stage.process(nd, on);
  EXPECT_EQ(stage.last_reported(), std::optional<std::uint8_t>(0));
  // Strength: 1 -> 0.5 primes the dry line; the frame keeps its length.
  on.noise_suppression_strength = 0.5f;
  auto st = mono(x, 48000);
  stage.process(st, on);
  EXPECT_EQ(st.samples.as_f32()->size(), 480u);
  EXPECT_EQ(stage.suppressor()->strength(), 0.5f);
}

}  // namespace
