#pragma once
// Streaming two-stage noise suppressor of the DTLN kind on 16 kHz mono audio:
// 512-sample frames advancing by 128-sample hops. Stage 1 masks the magnitude
// spectrum (two LSTMs and a sigmoid layer); stage 2 refines the time frame in
// a learned 256-dimensional encoding; overlap-add assembles the output, 384
// samples (24 ms) late.
//
// The weights ("vorla/models/dtln_weights.npz") are requested from the asset
// store at creation and built on a thread "vorla-dtln-build" that the
// processor owns and joins when it goes; until
// a model arrives, and for good when the weights are missing or unusable,
// `process_hop` returns its input unchanged (no delay). The mode goes to the
// media statistics: 1 loading, 2 active, 3 passthrough for good.
// Thread: used by the pipeline's processing thread only; the builder shares
// only the bytes it owns and a one-result channel polled without blocking.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/dsp/stft.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/processing/model_builder.hpp"
#include "vorla_framework/media/processing/model_error.hpp"
#include "vorla_framework/media/processing/brisendo_nn/layers.hpp"
#include "vorla_framework/media/processing/stats.hpp"

namespace vorla_framework::media::processing::audio::dtln::processor {

inline constexpr const char* DTLN_WEIGHTS_PATH = "vorla/models/dtln_weights.npz";
inline constexpr std::size_t HOP = 128;
inline constexpr std::size_t FRAME = 512;
inline constexpr std::size_t LATENCY = 384;

struct DtlnWeights {
  // The 22 arrays in table order.
  std::vector<std::vector<float>> arrays;
  // Errors read "dtln weights: {}": the archive reader's text (its kind
  // carried over), a wrong element count (`wrong_shape`) or all-zero core
  // matrices (`placeholder`).
  static base::Result<DtlnWeights, ModelError> from_npz(std::span<const std::uint8_t> bytes);
};

struct DtlnModel {
  brisendo_nn::Lstm s1_lstm1{257, 128}, s1_lstm2{128, 128};
  brisendo_nn::Dense s1_mask{128, 257};
  brisendo_nn::Dense s2_encoder{512, 256};
  brisendo_nn::InstanceNorm s2_norm{256};
  brisendo_nn::Lstm s2_lstm1{256, 128}, s2_lstm2{128, 128};
  brisendo_nn::Dense s2_mask{128, 256};
  brisendo_nn::Dense s2_decoder{256, 512};
};

void build_stage1(const DtlnWeights& w, DtlnModel& model);
void build_stage2(const DtlnWeights& w, DtlnModel& model);

class DtlnProcessor {
 public:
  // The mode goes to `stats`, which must outlive the processor.
  DtlnProcessor(std::shared_ptr<processing::ModelAssetStore> store, std::shared_ptr<stats::MediaStats> stats,
                processing::ThreadSpawner spawner = processing::spawn_builder_thread);
  ~DtlnProcessor();
  DtlnProcessor(const DtlnProcessor&) = delete;
  DtlnProcessor& operator=(const DtlnProcessor&) = delete;

  // Exactly 128 samples, replaced in place; else stops with
  // "DTLN streaming requires 128 sample hops".
  void process_hop(std::span<float> samples);

  std::uint8_t mode() const { return mode_; }
  bool has_model() const { return model_ != nullptr; }

 private:
  void progress();
  void settle_passthrough();

  struct Requested {
    std::shared_ptr<processing::AssetEntry> slot;
  };
  struct Building {};
  struct Settled {};
  std::variant<Requested, Building, Settled> weights_state_;
  dsp::stft::Stft stft_;
  std::vector<float> window_;
  std::vector<float> frame_;
  std::vector<float> ola_;
  std::unique_ptr<DtlnModel> model_;
  // The layers' outputs of one hop, kept so that a hop allocates nothing.
  struct Scratch {
    std::vector<float> h_a = std::vector<float>(128), h_b = std::vector<float>(128);
    std::vector<float> mask1 = std::vector<float>(257), y1 = std::vector<float>(FRAME);
    std::vector<float> e = std::vector<float>(256), n = std::vector<float>(256), mask2 = std::vector<float>(256);
    std::vector<float> d = std::vector<float>(FRAME);
  };
  Scratch scratch_;
  std::uint8_t mode_ = 1;
  std::uint32_t ola_count_ = 0;
  std::shared_ptr<processing::ModelAssetStore> store_;
  std::shared_ptr<stats::MediaStats> stats_;
  processing::ThreadSpawner spawner_;
  processing::ModelBuilder<std::unique_ptr<DtlnModel>> builder_;  // last: joined first
};

}  // namespace vorla_framework::media::processing::audio::dtln::processor
