// Real-time factor (processing time / audio time) of the microphone chain's
// stages on 10 ms frames of 48 kHz speech-like noise, each beside speexdsp's
// nearest equivalent on the same frames in the same run:
//   resampler 48k->16k        vs speex_resampler (quality 5)
//   AGC (loudness gain)       vs speex_preprocess with AGC only
//   AEC                       vs speex_echo (100 ms tail) + preprocess
//   NS front end + DTLN       vs speex_preprocess denoise
//   VAD (energy, Silero, TEN) vs speex_preprocess VAD
//   whole chain AEC+NS+AGC+VAD (goal: rtf <= 0.1)
// Counters: rtf (ours), baseline_rtf (speexdsp), ratio = rtf / baseline_rtf.

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "vorla_framework/media/processing/audio/aec.hpp"
#include "vorla_framework/media/processing/audio/dtln/processor.hpp"
#include "vorla_framework/media/processing/dsp/resampler.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/processing/processor/audio/auto_gain.hpp"
#include "vorla_framework/media/processing/processor/audio/echo/cancellation/webrtc.hpp"
#include "vorla_framework/media/processing/processor/audio/noise/suppression.hpp"
#include "vorla_framework/media/processing/audio/vad/detector.hpp"
#include "test_support.hpp"

namespace {

namespace rt = vorla_framework::media::runtime;
namespace mp = vorla_framework::media::processing;
using mp::InMemoryModelAssets;

constexpr std::uint32_t kRate = 48000;
// Ten milliseconds at kRate: 48000 * 0.01 = 480. The literal 0.01 in measure_rtf, report and
// BM_MicrophoneChain states the same duration, so the rate, the frame size and that literal must
// change together.
constexpr std::size_t kFrame = 480;
constexpr std::size_t kFrames = 500;  // 5 s of audio

// Built on the first call and kept for the life of the program, so spans into it stay valid. The
// fixed seed gives every benchmark and its baseline the same samples within a run.
const std::vector<float>& audio() {
  static const std::vector<float> a = [] {
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> v(kFrame * kFrames);
    float lp = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const float t = static_cast<float>(i) / kRate;
      // One-pole low-pass: each sample moves a quarter of the way towards the new noise value,
      // which takes the edge off the white noise.
      lp += 0.25f * (n(rng) - lp);
      // The half-rectified 3.7 Hz sine gates the noise into syllable-like bursts: about 135 ms of
      // sound, then about 135 ms of exact silence, so the stages meet both.
      v[i] = 0.2f * std::max(0.0f, std::sin(6.2831853f * 3.7f * t)) * lp;
    }
    return v;
  }();
  return a;
}

// Wraps after the last frame, because the library may ask for far more than 500 iterations and
// some callers look 7 frames ahead: i = 507 gives frame 7, samples 3360 to 3839. The view is
// read-only; a caller that needs to modify samples must copy them.
std::span<const float> frame_at(std::size_t i) { return std::span<const float>(audio()).subspan((i % kFrames) * kFrame, kFrame); }

// RTF of `fn` over every frame of the test audio, by wall clock.
double measure_rtf(const std::function<void(std::size_t)>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kFrames; ++i) fn(i);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 500 frames of 0.01 s are 5 s of audio, so a pass that takes 0.05 s yields 0.01.
  return secs / (kFrames * 0.01);
}

// Counts one iteration as one 10 ms frame, so the timed step must consume exactly one. For
// example, 1000 iterations in 0.5 s cover 10 s of audio and give an rtf of 0.05. A ratio of 0
// means there was no usable baseline.
void report(benchmark::State& state, double ours_secs, double baseline_rtf) {
  const double audio_secs = static_cast<double>(state.iterations()) * 0.01;
  const double rtf = ours_secs / audio_secs;
  state.counters["rtf"] = rtf;
  state.counters["baseline_rtf"] = baseline_rtf;
  state.counters["ratio"] = baseline_rtf > 0 ? rtf / baseline_rtf : 0.0;
}

// Times the whole loop with its own clock, since the counters need total seconds. The library may
// call a benchmark function several times while it looks for an iteration count, so whatever
// precedes this call, the baseline included, is repeated but stays out of our figure.
template <class F>
void run(benchmark::State& state, double baseline_rtf, F&& per_frame) {
  std::size_t i = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) per_frame(i++);
  report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), baseline_rtf);
}

// --- speexdsp baselines ------------------------------------------------------

std::vector<spx_int16_t> to_i16(std::span<const float> f) {
  std::vector<spx_int16_t> s(f.size());
  // Clamping comes before scaling because converting a float outside the 16-bit range is
  // undefined. 1.5 becomes 32767, -1 becomes -32767 and 0.5 becomes 16383, as the cast truncates.
  for (std::size_t i = 0; i < f.size(); ++i) s[i] = static_cast<spx_int16_t>(std::clamp(f[i], -1.0f, 1.0f) * 32767.0f);
  return s;
}

double speex_resampler_rtf() {
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, kRate, 16000, 5, &err);
  std::vector<float> out(kFrame);
  const double rtf = measure_rtf([&](std::size_t i) {
    auto in = frame_at(i);
    // Both lengths are in-out arguments: speexdsp overwrites them with the samples consumed and
    // written, so they are set afresh for every frame. At 3:1 a frame yields about 160 samples,
    // well within the buffer.
    spx_uint32_t in_len = kFrame, out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_float(st, 0, in.data(), &in_len, out.data(), &out_len);
  });
  speex_resampler_destroy(st);
  return rtf;
}

double speex_preprocess_rtf(bool denoise, bool agc, bool vad) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
  int on = 1, off = 0;
  // All three switches are set explicitly, so that no library default adds work to a baseline
  // meant to cover only the chosen features.
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, denoise ? &on : &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, agc ? &on : &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, vad ? &on : &off);
  const double rtf = measure_rtf([&](std::size_t i) {
    // speex_preprocess_run works in place on 16-bit samples, so each frame gets its own converted
    // copy. That conversion counts towards the baseline's time.
    auto s = to_i16(frame_at(i));
    speex_preprocess_run(st, s.data());
  });
  speex_preprocess_state_destroy(st);
  return rtf;
}

double speex_echo_rtf() {
  // The tail length is in samples: 48000 / 10 = 4800, or 100 ms.
  SpeexEchoState* echo = speex_echo_state_init(kFrame, kRate / 10);
  int rate = kRate;
  // The echo state assumes 8 kHz until told otherwise.
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pp = speex_preprocess_state_init(kFrame, kRate);
  speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<spx_int16_t> out(kFrame);
  const double rtf = measure_rtf([&](std::size_t i) {
    // The far end runs 7 frames ahead, so the microphone repeats it 70 ms later: call 3 plays
    // frame 10 and call 10 records frame 10. That delay lies inside the 100 ms tail, which gives
    // the canceller an echo it can model.
    auto far = to_i16(frame_at(i + 7));
    auto mic = to_i16(frame_at(i));
    speex_echo_cancellation(echo, mic.data(), far.data(), out.data());
    speex_preprocess_run(pp, out.data());
  });
  // The preprocessor holds a pointer to the echo state, so it is destroyed first.
  speex_preprocess_state_destroy(pp);
  speex_echo_state_destroy(echo);
  return rtf;
}

// --- our stages --------------------------------------------------------------

void BM_Resampler(benchmark::State& state) {
  const double base = speex_resampler_rtf();
  auto r = std::move(*mp::dsp::resampler::Resampler::downsampler(kRate, 16000));
  // DoNotOptimize keeps the result observable, so the compiler can't drop the work.
  run(state, base, [&](std::size_t i) { benchmark::DoNotOptimize(r.downsample(frame_at(i))); });
}

void BM_AutoGain(benchmark::State& state) {
  const double base = speex_preprocess_rtf(false, true, false);
  mp::processor::audio::auto_gain::AutoGainStage stage;
  mp::LiveAudioEffects fx;
  fx.auto_gain = 1;
  run(state, base, [&](std::size_t i) {
    auto s = frame_at(i);
    // The stage takes a mutable frame, so each call hands it a new copy and the shared test audio
    // stays intact. The copy and its allocation are part of the measured time.
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32({s.begin(), s.end()}), kFrame, 0, kRate,
                            rt::input::ChannelLayout::Mono};
    stage.process(f, fx);
  });
}

void BM_EchoCancellation(benchmark::State& state) {
  const double base = speex_echo_rtf();
  auto ring = std::make_shared<mp::audio::aec::AecReferenceBuffer>(kRate, 1, 300);
  mp::processor::audio::echo::cancellation::webrtc::EchoCancellationStage stage;
  stage.set_reference(ring);
  mp::LiveAudioEffects fx;
  fx.echo_cancellation = 1;
  run(state, base, [&](std::size_t i) {
    // The reference goes in before the stage runs, through the buffer it shares with this
    // function. The 7-frame lead matches speex_echo_rtf, so both cancellers face the same 70 ms
    // echo.
    ring->write(frame_at(i + 7));
    auto s = frame_at(i);
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32({s.begin(), s.end()}), kFrame, 0, kRate,
                            rt::input::ChannelLayout::Mono};
    stage.process(f, fx);
  });
}

// DTLN weights of the model's shapes (random values: the cost does not depend on them).
std::vector<std::uint8_t> dtln_archive();

void BM_NoiseSuppression(benchmark::State& state) {
  const double base = speex_preprocess_rtf(true, false, false);
  auto store = std::make_shared<InMemoryModelAssets>();
  store->provide("vorla/models/dtln_weights.npz", dtln_archive());
  mp::processor::audio::noise::suppression::NoiseSuppressionStage stage(std::make_shared<mp::stats::MediaStats>(), store, test_support::run_here);
  mp::LiveAudioEffects fx;
  fx.noise_suppression = 1;
  // Holds the speech flag on for the whole run; in BM_MicrophoneChain the voice detector sets it
  // frame by frame.
  stage.set_speech(1);
  auto process = [&](std::size_t i) {
    auto s = frame_at(i);
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32({s.begin(), s.end()}), kFrame, 0, kRate,
                            rt::input::ChannelLayout::Mono};
    stage.process(f, fx);
  };
  for (std::size_t i = 0; i < 4; ++i) process(i);  // build and install the network
  // Without this check a failed build would be reported as a very cheap network. No return is
  // needed: after SkipWithError the benchmark loop runs no iterations.
  if (!stage.suppressor() || !stage.suppressor()->dtln().has_model()) state.SkipWithError("network not built");
  run(state, base, process);
}

// One 8 ms hop (128 samples at 16 kHz) of the DTLN network with the
// shipped weights, on this thread alone. Goal: rtf (hop time / 8 ms) at
// most 0.1.
void BM_DtlnProcessHop(benchmark::State& state) {
  namespace dtln = mp::audio::dtln::processor;
  // If the file can't be opened the archive is simply empty; the has_model check below turns that
  // into a skipped benchmark.
  std::ifstream file(std::string(QUON_MODELS_DIR) + "/dtln_weights.npz", std::ios::binary);
  std::vector<std::uint8_t> archive{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto store = std::make_shared<InMemoryModelAssets>();
  store->provide(dtln::DTLN_WEIGHTS_PATH, std::move(archive));
  dtln::DtlnProcessor p(store, std::make_shared<mp::stats::MediaStats>(), test_support::run_here);
  // The test audio at a third of its rate (the network's cost does not
  // depend on what it hears).
  std::vector<float> input;
  // Keeps every third sample with no filtering: 240000 samples become 80000, or 5 s at 16 kHz.
  for (std::size_t i = 0; i < audio().size(); i += 3) input.push_back(audio()[i]);
  std::vector<float> hop(dtln::HOP);
  std::size_t at = 0;
  auto next = [&] {
    // Starts over when less than a whole hop is left. With 128-sample hops, 80000 samples hold
    // exactly 625, so the 626th call is back at the beginning.
    if (at + dtln::HOP > input.size()) at = 0;
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), dtln::HOP, hop.begin());
    at += dtln::HOP;
    p.process_hop(hop);
  };
  for (int i = 0; i < 2; ++i) next();  // build and install the network
  if (!p.has_model()) state.SkipWithError("network not built (shipped weights missing?)");
  // Timed here and not through run, because an iteration is an 8 ms hop and report assumes 10 ms.
  // 1000 hops in 0.4 s give an rtf of 0.05 and 400 us per hop.
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next();
    benchmark::DoNotOptimize(hop.data());
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["rtf"] = secs / (static_cast<double>(state.iterations()) * 0.008);
  state.counters["us_per_hop"] = 1e6 * secs / static_cast<double>(state.iterations());
}

std::vector<std::uint8_t> vad_archive(bool silero);

// Kind 0 is the energy detector, 1 Silero and 2 TEN. Kinds 0 and 2 share the same configuration;
// what sets them apart is that kind 0 leaves the store empty, so there are no weights to load.
void vad_bench(benchmark::State& state, int kind) {
  const double base = speex_preprocess_rtf(false, false, true);
  auto store = std::make_shared<InMemoryModelAssets>();
  mp::audio::vad::detector::VadConfig cfg;
  cfg.use_silero = kind == 1;
  mp::audio::vad::detector::VadDetector d(kRate, cfg, store, test_support::inline_only);
  if (kind != 0) {
    // The detector already holds this store, so weights added after its construction still reach
    // it, provided they arrive before the warm-up frames below.
    store->provide(cfg.use_silero ? "vorla/models/silero_vad_weights.npz" : "vorla/models/ten_vad_weights.npz",
                   vad_archive(cfg.use_silero));
    std::vector<float> silence(kFrame, 0.0f);
    for (int i = 0; i < 3; ++i) d.process(silence);
    if (!d.is_neural()) state.SkipWithError("neural detector not active");
  }
  run(state, base, [&](std::size_t i) { d.process(frame_at(i)); });
}
void BM_VadEnergy(benchmark::State& s) { vad_bench(s, 0); }
void BM_VadSilero(benchmark::State& s) { vad_bench(s, 1); }
void BM_VadTen(benchmark::State& s) { vad_bench(s, 2); }

void BM_MicrophoneChain(benchmark::State& state) {
  // The baseline is the sum of two separate passes: echo cancellation with its own preprocessor,
  // then a preprocessor with denoise, gain and voice detection all on.
  const double base = speex_echo_rtf() + speex_preprocess_rtf(true, true, true);
  auto store = std::make_shared<InMemoryModelAssets>();
  store->provide("vorla/models/dtln_weights.npz", dtln_archive());
  store->provide("vorla/models/silero_vad_weights.npz", vad_archive(true));
  mp::audio::vad::detector::VadDetector vad(kRate, {}, store, test_support::inline_only);
  mp::processor::audio::noise::suppression::NoiseSuppressionStage ns(std::make_shared<mp::stats::MediaStats>(), store, test_support::run_here);
  mp::processor::audio::auto_gain::AutoGainStage agc;
  auto ring = std::make_shared<mp::audio::aec::AecReferenceBuffer>(kRate, 1, 300);
  mp::processor::audio::echo::cancellation::webrtc::EchoCancellationStage aec;
  aec.set_reference(ring);
  mp::LiveAudioEffects fx;
  fx.noise_suppression = fx.auto_gain = fx.echo_cancellation = 1;
  // Seconds spent per stage, indexed 0 voice detection, 1 noise suppression, 2 gain, 3 echo
  // cancellation. The counters at the end rely on this order.
  double parts[4] = {0, 0, 0, 0};
  auto timed = [&](int k, auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    parts[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto tick = [&](std::size_t i) {
    ring->write(frame_at(i + 7));
    auto s = frame_at(i);
    timed(0, [&] { vad.process(s); });
    // The detector has to run first, since its verdict on this frame steers the suppressor for the
    // same frame. Any state other than Speech counts as no speech.
    ns.set_speech(vad.state() == mp::audio::vad::detector::VadState::Speech ? 1 : 0);
    // The three remaining stages share this one frame in sequence. Building it, like the reference
    // write above, falls outside the timed parts, so the four stage figures add up to less than
    // the overall rtf.
    rt::input::AudioFrame f{std::nullopt, rt::input::SampleBuffer::f32({s.begin(), s.end()}), kFrame, 0, kRate,
                            rt::input::ChannelLayout::Mono};
    timed(1, [&] { ns.process(f, fx); });
    timed(2, [&] { agc.process(f, fx); });
    timed(3, [&] { aec.process(f, fx); });
  };
  for (std::size_t i = 0; i < 4; ++i) tick(i);
  // Drops what the warm-up frames added, or the cost of building the networks would be spread over
  // the per-stage figures.
  for (double& p : parts) p = 0;
  run(state, base, tick);
  const double audio_secs = static_cast<double>(state.iterations()) * 0.01;
  state.counters["vad_rtf"] = parts[0] / audio_secs;
  state.counters["ns_rtf"] = parts[1] / audio_secs;
  state.counters["agc_rtf"] = parts[2] / audio_secs;
  state.counters["aec_rtf"] = parts[3] / audio_secs;
  // Unlike vad_bench, this run isn't skipped when the neural detector is inactive; a 0 here warns
  // that vad_rtf doesn't describe a network.
  state.counters["neural_vad"] = vad.is_neural() ? 1 : 0;
}

}  // namespace

// Archive writers shared with the tests' layout (stored zip of .npy arrays).
#include "model_archives.hpp"

namespace {
// Defined this late because the array helpers come from the header included just above. Reopening
// the unnamed namespace in the same translation unit makes these the functions declared earlier.
std::vector<std::uint8_t> dtln_archive() { return test_support::make_npz(test_support::dtln_arrays()); }
std::vector<std::uint8_t> vad_archive(bool silero) {
  return test_support::make_npz(silero ? test_support::silero_arrays() : test_support::ten_arrays());
}
}  // namespace

// A benchmark runs only if it is registered here, and by default they run in this order.
BENCHMARK(BM_Resampler);
BENCHMARK(BM_AutoGain);
BENCHMARK(BM_EchoCancellation);
BENCHMARK(BM_NoiseSuppression);
BENCHMARK(BM_DtlnProcessHop);
BENCHMARK(BM_VadEnergy);
BENCHMARK(BM_VadSilero);
BENCHMARK(BM_VadTen);
BENCHMARK(BM_MicrophoneChain);
BENCHMARK_MAIN();
