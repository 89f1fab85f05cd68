/*
 * Loads a segmentation network through OpenCV and turns small RGBA images into a smoothed mask of
 * values between 0 and 1. build_segmenter_model checks, parses and test-runs the file, and infer
 * then feeds the resulting network and merges each output into the mask held by the model.
 * SegmenterSlot drives the loading without waiting on the asset: callers repeat ensure_model,
 * which moves from requesting the file to building and finally to a ready model. A failed load or
 * build is remembered and not tried again.
 */
#include "vorla_framework/media/processing/processor/video/segmentation/mask.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "module_log.hpp"
#include "onnx_check.hpp"

namespace vorla_framework::media::processing::processor::video::segmentation::mask {

namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::processor::video::segmentation::mask")

// OpenCV reports failures as exceptions; they never leave this file.
std::string engine_message(const std::exception& e) {
  // Prefer OpenCV's short description; msg is the fuller formatted text, used when err is empty.
  if (auto* cv_error = dynamic_cast<const cv::Exception*>(&e)) return cv_error->err.empty() ? cv_error->msg : cv_error->err;
  return e.what();
}
// Row-major order of batch, rows, columns, channels, which is why infer can write interleaved RGB
// straight through.
const std::vector<int> kInputShape = {1, static_cast<int>(MASK_ROWS), static_cast<int>(MASK_COLS), 3};
}  // namespace

// The parsed network, filled in by build_segmenter_model and run by infer.
struct SegmenterModel::Plan {
  cv::dnn::Net net;
};

SegmenterModel::SegmenterModel() : mask_(MASK_SIZE, 0.0f) {}
SegmenterModel::SegmenterModel(SegmenterModel&&) noexcept = default;
SegmenterModel& SegmenterModel::operator=(SegmenterModel&&) noexcept = default;
SegmenterModel::~SegmenterModel() = default;

// Failures up to and including parsing are reported as malformed, later ones as build_failed, and
// the message prefix names the stage. OpenCV calls sit in try blocks so that a bad model comes
// back as an error value.
base::Result<SegmenterModel, ModelError> build_segmenter_model(std::span<const std::uint8_t> bytes) {
  using Kind = ModelError::Kind;
  const auto fail = [](Kind kind, std::string message) { return base::Err{ModelError{kind, std::move(message)}}; };
  // OpenCV copies each stored tensor by its dims, whatever the file holds:
  // a damaged file is refused before it gets there.
  if (auto checked = onnx::check_tensors(bytes); !checked) {
    return fail(Kind::malformed, fmt::format("segmenter parse: {}", checked.error()));
  }
  auto plan = std::make_shared<SegmenterModel::Plan>();
  try {
    plan->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (plan->net.empty()) return fail(Kind::malformed, "segmenter parse: the file holds no network");
  } catch (const std::exception& e) {
    return fail(Kind::malformed, fmt::format("segmenter parse: {}", engine_message(e)));
  }
  try {
    // The input is bound by position on every run (one float input of
    // [1, 144, 256, 3]); here only check that there is a graph to feed.
    if (plan->net.getUnconnectedOutLayers().empty()) {
      return fail(Kind::build_failed, "segmenter input fact: the network has no output");
    }
  } catch (const std::exception& e) {
    return fail(Kind::build_failed, fmt::format("segmenter input fact: {}", engine_message(e)));
  }
  try {
    plan->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    plan->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const std::exception& e) {
    return fail(Kind::build_failed, fmt::format("segmenter optimize: {}", engine_message(e)));
  }
  // Planning happens on the first forward pass: run it once on a zero input
  // so that a network that cannot run fails here, on the builder thread.
  try {
    cv::Mat zero(kInputShape, CV_32F, cv::Scalar(0));
    // The network is run directly here, not through infer, so this trial output never enters mask_
    // and primed_ stays unset for the first real image.
    plan->net.setInput(zero);
    cv::Mat out = plan->net.forward();
    if (out.empty()) return fail(Kind::build_failed, "segmenter plan: the network produced no output");
  } catch (const std::exception& e) {
    return fail(Kind::build_failed, fmt::format("segmenter plan: {}", engine_message(e)));
  }
  SegmenterModel model;
  model.plan_ = std::move(plan);
  return model;
}

// Needs a model that came from build_segmenter_model, since that is where plan_ is set. It changes
// the network input, mask_ and primed_ without a lock, so calls on one model must not overlap.
base::Result<std::span<const float>, std::string> SegmenterModel::infer(std::span<const std::uint8_t> thumbnail) {
  if (thumbnail.size() < THUMBNAIL_BYTES) {
    return base::Err{fmt::format("segmenter input: {} bytes < {}", thumbnail.size(), THUMBNAIL_BYTES)};
  }
  cv::Mat out;
  try {
    cv::Mat input(kInputShape, CV_32F);
    float* dst = input.ptr<float>();
    for (std::size_t i = 0; i < MASK_SIZE; ++i) {
      // Bytes are scaled to 0..1 and the fourth byte of each pixel, alpha, is skipped: pixel i
      // goes from offset 4 * i to 3 * i.
      dst[3 * i] = static_cast<float>(thumbnail[4 * i]) / 255.0f;
      dst[3 * i + 1] = static_cast<float>(thumbnail[4 * i + 1]) / 255.0f;
      dst[3 * i + 2] = static_cast<float>(thumbnail[4 * i + 2]) / 255.0f;
    }
    plan_->net.setInput(input);
  } catch (const std::exception& e) {
    return base::Err{engine_message(e)};
  }
  try {
    out = plan_->net.forward();
  } catch (const std::exception& e) {
    return base::Err{fmt::format("segmenter run: {}", engine_message(e))};
  }
  if (out.depth() != CV_32F) return base::Err{std::string("segmenter output is not 32-bit float")};
  // The values are read below as one flat array, which needs storage without gaps between rows.
  if (!out.isContinuous()) return base::Err{std::string("segmenter output not contiguous")};
  // The count is capped so that a larger output cannot write past mask_.
  const std::size_t n = std::min<std::size_t>(out.total() * static_cast<std::size_t>(out.channels()), MASK_SIZE);
  const float* values = out.ptr<float>();
  // The first result replaces the initial zeros outright. Later ones are averaged half and half
  // with the old mask to damp flicker: old 0.2 and new 0.8 give 0.5.
  const float a = primed_ ? 0.5f : 1.0f;
  for (std::size_t i = 0; i < n; ++i) mask_[i] = std::clamp(values[i], 0.0f, 1.0f) * a + mask_[i] * (1.0f - a);
  primed_ = true;
  // The view points into mask_, so the next infer call overwrites what it shows.
  return std::span<const float>(mask_);
}

SegmenterSlot::SegmenterSlot(std::shared_ptr<processing::ModelAssetStore> assets, ThreadSpawner spawner)
    : assets_(std::move(assets)), spawner_(std::move(spawner)) {}
SegmenterSlot::~SegmenterSlot() = default;
SegmenterSlot::SegmenterSlot(SegmenterSlot&&) noexcept = default;
SegmenterSlot& SegmenterSlot::operator=(SegmenterSlot&&) noexcept = default;

// The file's bytes are no longer needed once a model exists, as ensure_model returns model_ before
// it would reach the asset code.
void SegmenterSlot::take_model(SegmenterModel model) {
  assets_->release(SEGMENTER_PATH);
  pending_.reset();
  model_.emplace(std::move(model));
}

// Meant to be called repeatedly. Null means either not ready yet or failed for good, and failed_
// tells the two apart. The pointer refers to the model stored inside this slot.
SegmenterModel* SegmenterSlot::ensure_model() {
  if (failed_) return nullptr;
  if (model_) return &*model_;
  if (builder_.building()) {
    auto outcome = builder_.poll();
    // The builder is still working; a later call polls again.
    if (!outcome) return nullptr;
    if (!*outcome) {
      log().error("vorla: segmenter model failed to build: {}", outcome->error().message);
      failed_ = true;
      return nullptr;
    }
    take_model(std::move(**outcome));
    return &*model_;
  }
  // The request is made once and its handle kept, so later calls only check the state.
  if (!pending_) pending_ = assets_->get(SEGMENTER_PATH, false);
  const auto state = pending_->state();
  if (state == processing::AssetLoadState::Failed) {
    failed_ = true;
    return nullptr;
  }
  if (state != processing::AssetLoadState::Ready) return nullptr;
  processing::ModelBytes bytes = pending_->bytes();
  if (!bytes) return nullptr;
  // Building parses and plans the network: it runs on its own thread so the
  // video thread keeps passing frames meanwhile.
  if (!builder_.start(spawner_, "vorla-seg-build", [bytes]() { return build_segmenter_model(*bytes); })) {
    return nullptr;
  }
  // No thread: build here, as the audio models do.
  auto result = build_segmenter_model(*bytes);
  if (!result) {
    log().error("vorla: segmenter model failed to build: {}", result.error().message);
    failed_ = true;
    return nullptr;
  }
  take_model(std::move(*result));
  return &*model_;
}

}  // namespace vorla_framework::media::processing::processor::video::segmentation::mask
