/*
 * Suppresses noise in fixed hops of samples with a two-stage neural network, and leaves the audio
 * unchanged until the network is ready. Each process_hop first calls progress, which moves
 * weights_state_ from Requested through Building to Settled. Parsing and building run on a spawned
 * thread that is polled, so a hop doesn't wait for them. A failure on the way settles into
 * passthrough for the life of the processor.
 */
#include "vorla_framework/media/processing/audio/dtln/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "module_log.hpp"
#include "base/check.hpp"
#include "vorla_framework/media/processing/npz.hpp"

namespace vorla_framework::media::processing::audio::dtln::processor {

namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::core::audio::dtln::processor")

struct WantedArray {
  const char* name;
  std::size_t count;
};
// The order is a contract: from_npz stores the arrays in this sequence, and build_stage1 and
// build_stage2 pick them by index. Index 8, for example, is model2_encoder_weight. Moving an entry
// means changing those indices too.
const WantedArray kArrays[22] = {
    {"model1_lstm1_weight_ih", 131584}, {"model1_lstm1_weight_hh", 65536}, {"model1_lstm1_bias", 512},
    {"model1_lstm2_weight_ih", 65536},  {"model1_lstm2_weight_hh", 65536}, {"model1_lstm2_bias", 512},
    {"model1_dense_weight", 32896},     {"model1_dense_bias", 257},        {"model2_encoder_weight", 131072},
    {"model2_encoder_bias", 256},       {"model2_inst_norm_gamma", 256},   {"model2_inst_norm_beta", 256},
    {"model2_lstm1_weight_ih", 131072}, {"model2_lstm1_weight_hh", 65536}, {"model2_lstm1_bias", 512},
    {"model2_lstm2_weight_ih", 65536},  {"model2_lstm2_weight_hh", 65536}, {"model2_lstm2_bias", 512},
    {"model2_dense_weight", 32768},     {"model2_dense_bias", 256},        {"model2_decoder_weight", 131072},
    {"model2_decoder_bias", 512},
};

}  // namespace

// Fails on an archive that can't be parsed, a missing entry, a wrong element count or all-zero
// core weights, so a returned DtlnWeights has all its arrays at the expected sizes.
base::Result<DtlnWeights, ModelError> DtlnWeights::from_npz(std::span<const std::uint8_t> bytes) {
  auto archive = npz::NpzArchive::parse(bytes);
  if (!archive) return base::Err{ModelError::from_archive("dtln weights", archive.error())};
  DtlnWeights w;
  w.arrays.reserve(22);
  for (const auto& wanted : kArrays) {
    auto entry = archive->get(wanted.name);
    if (!entry) return base::Err{ModelError::from_archive("dtln weights", entry.error())};
    const auto& e = **entry;
    // Entries are read as 32-bit floats, so a payload of 1028 bytes counts as 257 elements.
    const std::size_t count = e.payload.size() / 4;
    if (count != wanted.count) {
      return base::Err{ModelError{ModelError::Kind::wrong_shape,
                                  fmt::format("dtln weights: entry '{}' has {} elements (shape {}), expected {}",
                                              wanted.name, count, npz::format_shape(e.shape), wanted.count)}};
    }
    w.arrays.push_back(npz::read_f32_le(e.payload));
  }
  const auto all_zero = [](const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
  };
  // These are the first weight matrices of the two stages. Both must be zero for the archive to be
  // refused.
  if (all_zero(w.arrays[0]) && all_zero(w.arrays[8])) {
    return base::Err{ModelError{
        ModelError::Kind::placeholder,
        "dtln weights: the core weight matrices are all zero \u2014 that is a placeholder archive, not a trained model "
        "(a zeroed DTLN masks every frame with sigmoid(0)=0.5)"}};
  }
  return w;
}

// Uses arrays 0 to 7, the model1 entries; build_stage2 takes the remaining 8 to 21.
void build_stage1(const DtlnWeights& w, DtlnModel& m) {
  m.s1_lstm1.load(w.arrays[0], w.arrays[1], w.arrays[2]);
  m.s1_lstm2.load(w.arrays[3], w.arrays[4], w.arrays[5]);
  m.s1_mask.load(w.arrays[6], w.arrays[7]);
}

void build_stage2(const DtlnWeights& w, DtlnModel& m) {
  m.s2_encoder.load(w.arrays[8], w.arrays[9]);
  m.s2_norm.load(w.arrays[10], w.arrays[11]);
  m.s2_lstm1.load(w.arrays[12], w.arrays[13], w.arrays[14]);
  m.s2_lstm2.load(w.arrays[15], w.arrays[16], w.arrays[17]);
  m.s2_mask.load(w.arrays[18], w.arrays[19]);
  m.s2_decoder.load(w.arrays[20], w.arrays[21]);
}


DtlnProcessor::DtlnProcessor(std::shared_ptr<processing::ModelAssetStore> store,
                             std::shared_ptr<stats::MediaStats> stats, processing::ThreadSpawner spawner)
    : stft_(FRAME),
      window_(LATENCY, 0.0f),
      frame_(FRAME, 0.0f),
      ola_(FRAME, 0.0f),
      store_(std::move(store)),
      stats_(std::move(stats)),
      spawner_(std::move(spawner)) {
  stats_->set_suppressor_mode(1);
  // The weights are only requested here; progress picks them up during later hops.
  weights_state_ = Requested{store_->get(DTLN_WEIGHTS_PATH, true)};
}

DtlnProcessor::~DtlnProcessor() = default;

// Final state: progress has no branch for Settled, so loading isn't tried again.
void DtlnProcessor::settle_passthrough() {
  mode_ = 3;
  stats_->set_suppressor_mode(3);
  weights_state_ = Settled{};
}

// Takes at most one step per call and returns at once while the load or the build is still under
// way.
void DtlnProcessor::progress() {
  if (auto* r = std::get_if<Requested>(&weights_state_)) {
    const auto state = r->slot->state();
    if (state == processing::AssetLoadState::Failed) {
      log().warn("DTLN weights '{}' unavailable \u2014 noise suppression stays a passthrough for this processor",
                 DTLN_WEIGHTS_PATH);
      settle_passthrough();
      return;
    }
    if (state != processing::AssetLoadState::Ready) return;
    processing::ModelBytes bytes = r->slot->bytes();
    if (!bytes) return;
    store_->release(DTLN_WEIGHTS_PATH);
    // The closure holds its own copy of bytes because it runs on the builder thread, after the
    // local variable and the store's entry may be gone. A returned value means the thread didn't
    // start.
    auto refused = builder_.start(spawner_, "vorla-dtln-build",
                                  [bytes]() -> base::Result<std::unique_ptr<DtlnModel>, ModelError> {
                                    auto weights = DtlnWeights::from_npz(*bytes);
                                    if (!weights) return base::Err{std::move(weights).error()};
                                    auto model = std::make_unique<DtlnModel>();
                                    build_stage1(*weights, *model);
                                    build_stage2(*weights, *model);
                                    return model;
                                  });
    if (refused) {
      log().warn("DTLN weight builder thread could not start ({}) \u2014 noise suppression stays a passthrough",
                 *refused);
      settle_passthrough();
      return;
    }
    weights_state_ = Building{};
    return;
  }
  if (std::holds_alternative<Building>(weights_state_)) {
    auto outcome = builder_.poll();
    if (!outcome) return;
    if (*outcome) {
      // process_hop tests model_, so the network takes effect in the same hop that collects it.
      model_ = std::move(**outcome);
      mode_ = 2;
      stats_->set_suppressor_mode(2);
      log().info("DTLN network built \u2014 noise suppression active (mode 2)");
      weights_state_ = Settled{};
    } else if (outcome->error().kind == ModelError::Kind::vanished) {
      log().warn("DTLN weight builder thread died \u2014 noise suppression stays a passthrough");
      settle_passthrough();
    } else {
      log().warn("DTLN weights are unusable ({}) \u2014 noise suppression stays a passthrough",
                 outcome->error().message);
      settle_passthrough();
    }
  }
}

void DtlnProcessor::process_hop(std::span<float> x) {
  QUON_CHECK(x.size() == HOP, "DTLN streaming requires {} sample hops", HOP);
  progress();
  // The frame is the last LATENCY samples followed by the new hop. window_ must be copied out
  // before it is overwritten with the frame's tail. This also runs without a model, so the first
  // network frame already has real history.
  std::copy(window_.begin(), window_.end(), frame_.begin());
  std::copy(x.begin(), x.end(), frame_.begin() + LATENCY);
  std::copy(frame_.begin() + HOP, frame_.end(), window_.begin());
  if (!model_) {
    // x stays as it came in. Clearing the overlap state makes the network start from an empty sum.
    std::fill(ola_.begin(), ola_.end(), 0.0f);
    ola_count_ = 0;
    return;
  }
  DtlnModel& m = *model_;
  stft_.analyze(frame_);
  Scratch& t = scratch_;
  m.s1_lstm1.step(stft_.magnitude(), t.h_a);
  m.s1_lstm2.step(t.h_a, t.h_b);
  m.s1_mask.forward_sigmoid(t.h_b, t.mask1);
  // The floor keeps at least 1% of each bin. NaN is passed on deliberately and becomes zero in the
  // finite check after synthesis.
  for (float& v : t.mask1) v = std::isnan(v) ? v : std::max(v, 0.01f);
  stft_.synthesize(t.mask1);
  std::copy(stft_.output().begin(), stft_.output().end(), t.y1.begin());
  for (float& v : t.y1) {
    v /= 512.0f;
    if (!std::isfinite(v)) v = 0.0f;
  }
  // The second stage works on the first stage's time signal rather than its spectrum. h_a and h_b
  // can be reused because mask1 has already been computed from them.
  m.s2_encoder.forward(t.y1, t.e);
  m.s2_norm.forward(t.e, t.n);
  m.s2_lstm1.step(t.n, t.h_a);
  m.s2_lstm2.step(t.h_a, t.h_b);
  m.s2_mask.forward_sigmoid(t.h_b, t.mask2);
  for (std::size_t k = 0; k < t.e.size(); ++k) {
    const float mk = std::isnan(t.mask2[k]) ? t.mask2[k] : std::max(t.mask2[k], 0.01f);
    t.e[k] = mk * t.e[k];
  }
  m.s2_decoder.forward(t.e, t.d);
  std::vector<float>& d = t.d;
  // Limits the output to -1 to 1 and turns non-finite values into silence before they can enter
  // ola_, where they would linger over several hops.
  for (float& v : d) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  // Shift first, then add: the front hop of ola_ then holds the sum of all frames that overlap it
  // and is ready to leave.
  std::copy(ola_.begin() + HOP, ola_.end(), ola_.begin());
  std::fill(ola_.end() - HOP, ola_.end(), 0.0f);
  for (std::size_t j = 0; j < FRAME; ++j) ola_[j] += d[j];
  ola_count_ = std::min<std::uint32_t>(ola_count_ + 1, 4);
  // Makes up for overlaps missing after a start: the first frame is scaled by 4, the second by 2,
  // the third by 4/3, and from the fourth on by 1.
  const float scale = 4.0f / static_cast<float>(ola_count_);
  // The oldest hop of the frame goes out, so processed audio lags the input by LATENCY samples.
  for (std::size_t j = 0; j < HOP; ++j) x[j] = ola_[j] * scale;
}

}  // namespace vorla_framework::media::processing::audio::dtln::processor
