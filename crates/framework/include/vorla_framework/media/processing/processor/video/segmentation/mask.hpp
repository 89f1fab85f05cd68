#pragma once
// The person-segmentation network of the camera background effect: a
// lazily loaded ONNX model ("vorla/models/selfie_segmenter_landscape.onnx")
// that scores a 144 x 256 grid for a 256 x 144 RGBA thumbnail, with a
// half-and-half exponential average over inferences.
//
// `SegmenterSlot` requests the file once, builds the network on a builder
// thread ("vorla-seg-build") once the bytes are ready so that the video
// thread never stalls on parsing and planning (frames pass through
// meanwhile), releases the file from the store after a successful build, and
// gives up for good when the file failed to load or the network failed to
// build (one error line).
// Thread: the slot and model belong to the local video pipeline's thread; the
// builder shares only the bytes and a one-result channel, and the slot joins
// it when it goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/processing/model_builder.hpp"
#include "vorla_framework/media/processing/model_error.hpp"

namespace vorla_framework::media::processing::processor::video::segmentation::mask {

inline constexpr const char* SEGMENTER_PATH = "vorla/models/selfie_segmenter_landscape.onnx";
inline constexpr std::size_t MASK_ROWS = 144;
inline constexpr std::size_t MASK_COLS = 256;
inline constexpr std::size_t MASK_SIZE = MASK_ROWS * MASK_COLS;       // 36,864
inline constexpr std::size_t THUMBNAIL_BYTES = MASK_SIZE * 4;         // 147,456

class SegmenterModel {
 public:
  SegmenterModel(SegmenterModel&&) noexcept;
  SegmenterModel& operator=(SegmenterModel&&) noexcept;
  ~SegmenterModel();

  // Updates and returns the smoothed mask (36,864 values in [0, 1]).
  base::Result<std::span<const float>, std::string> infer(std::span<const std::uint8_t> thumbnail);
  std::span<const float> mask() const { return mask_; }
  bool primed() const { return primed_; }

  struct Plan;

 private:
  friend base::Result<SegmenterModel, ModelError> build_segmenter_model(std::span<const std::uint8_t> bytes);
  SegmenterModel();
  std::vector<float> mask_;
  std::shared_ptr<Plan> plan_;
  bool primed_ = false;
};

// Parses, fixes the input to [1, 144, 256, 3] float, optimises and plans the
// network. The file's stored tensors are checked before the inference engine
// reads it: one whose data does not match its dims and type is refused.
// Errors: "segmenter parse: {}" (`malformed`); "segmenter input fact: {}",
// "segmenter optimize: {}", "segmenter plan: {}" (`build_failed`).
base::Result<SegmenterModel, ModelError> build_segmenter_model(std::span<const std::uint8_t> bytes);

class SegmenterSlot {
 public:
  explicit SegmenterSlot(std::shared_ptr<processing::ModelAssetStore> assets,
                         ThreadSpawner spawner = spawn_builder_thread);
  ~SegmenterSlot();
  SegmenterSlot(SegmenterSlot&&) noexcept;
  SegmenterSlot& operator=(SegmenterSlot&&) noexcept;

  // The model, or null when none is available for this frame (still loading
  // or building, or `failed()`).
  SegmenterModel* ensure_model();
  bool failed() const { return failed_; }

 private:
  void take_model(SegmenterModel model);

  std::optional<SegmenterModel> model_;
  std::shared_ptr<processing::ModelAssetStore> assets_;
  std::shared_ptr<processing::AssetEntry> pending_;
  ThreadSpawner spawner_;
  bool failed_ = false;
  ModelBuilder<SegmenterModel> builder_;  // last: joined first
};

}  // namespace vorla_framework::media::processing::processor::video::segmentation::mask
