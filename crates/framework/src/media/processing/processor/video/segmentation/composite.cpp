/*
 * Replaces the background of a video frame with a blurred copy of itself or a flat colour, keeping
 * original pixels where a segmentation mask is high. process unpacks the settings for apply, which
 * converts the frame to RGBA, passes it to run_cpu and rewrites the frame only on success. run_cpu
 * samples the image down to the model's grid, gets a mask from the slot's model, turns the buffer
 * into the background and blends a saved copy back over it. The mask is kept between frames and
 * refreshed on every eighth processed one. Once disabled_ is set, frames pass through unchanged.
 */
#include "vorla_framework/media/processing/processor/video/segmentation/composite.hpp"

#include <algorithm>
#include <cmath>

#include "module_log.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"

namespace vorla_framework::media::processing::processor::video::segmentation::composite {

namespace {
QUON_LOG_TARGET("vorla_framework::media::runtime::processor::video::segmentation::composite")
}  // namespace

// Nearest-neighbour sampling onto the mask grid, with integer division rounding down: at height
// 720, row 143 of 144 reads source row 720 * 143 / 144 = 715. There is no bounds check, so both
// dimensions must be non-zero and rgba must hold width * height * 4 bytes; run_cpu tests this
// before calling.
std::vector<std::uint8_t> sample_model_input(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height) {
  std::vector<std::uint8_t> out(mask::THUMBNAIL_BYTES);
  for (std::size_t i = 0; i < mask::MASK_ROWS; ++i) {
    const std::size_t sy = static_cast<std::size_t>(height) * i / mask::MASK_ROWS;
    for (std::size_t j = 0; j < mask::MASK_COLS; ++j) {
      const std::size_t sx = j * width / mask::MASK_COLS;
      const std::size_t src = (sy * width + sx) * 4;
      std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(src), 4,
                  out.begin() + static_cast<std::ptrdiff_t>((i * mask::MASK_COLS + j) * 4));
    }
  }
  return out;
}

// Separable box blur using a running sum, so the cost per pixel does not grow with r. Samples
// beyond an edge repeat the edge pixel, and alpha is left as it was.
void box_blur_rgba(std::span<std::uint8_t> img, std::uint32_t width, std::uint32_t height, std::uint32_t r) {
  if (width == 0 || height == 0) return;
  std::vector<std::uint8_t> tmp(img.begin(), img.end());
  const std::uint32_t span = 2 * r + 1;
  // Horizontal pass into tmp.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = img.data() + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* out = tmp.data() + static_cast<std::size_t>(y) * width * 4;
    for (int c = 0; c < 3; ++c) {
      auto at = [&](std::uint32_t x) -> std::uint32_t { return row[std::min(x, width - 1) * 4 + c]; };
      // The window at x = 0 covers -r to r; the r positions left of the image all count as pixel
      // 0. With r = 1 and a row of 10, 20, 30 the sum starts at 10 + 10 + 20 = 40 and gives 13.
      std::uint32_t sum = r * at(0);
      for (std::uint32_t k = 0; k <= r; ++k) sum += at(k);
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x * 4 + c] = static_cast<std::uint8_t>(sum / span);
        sum += at(x + r + 1);
        // The leftmost sample leaves the window, clamped to pixel 0 while the window still
        // overhangs the edge. In the same row the sum goes 40 + 30 - 10 = 60, giving 20.
        sum -= at(x > r ? x - r : 0);
      }
    }
  }
  // Vertical pass back into the image.
  for (std::uint32_t x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      auto at = [&](std::uint32_t y) -> std::uint32_t {
        return tmp[(static_cast<std::size_t>(std::min(y, height - 1)) * width + x) * 4 + c];
      };
      std::uint32_t sum = r * at(0);
      for (std::uint32_t k = 0; k <= r; ++k) sum += at(k);
      for (std::uint32_t y = 0; y < height; ++y) {
        img[(static_cast<std::size_t>(y) * width + x) * 4 + c] = static_cast<std::uint8_t>(sum / span);
        sum += at(y + r + 1);
        sum -= at(y > r ? y - r : 0);
      }
    }
  }
}

namespace {
// The two mask cells around output pixel `i` of `n` (pixel centres mapped onto
// `cells` mask cells) and the weight of the second.
struct MaskTap {
  std::size_t first, second;
  float weight;
};
// With 256 cells over 1280 pixels, pixel 4 maps to 4.5 * 0.2 - 0.5 = 0.4, so it mixes cells 0 and
// 1 with weight 0.4. Pixel 0 maps to -0.4 and clamps to cell 0 with weight 0; at the far end both
// taps are the last cell.
MaskTap mask_tap(std::uint32_t i, std::uint32_t n, std::size_t cells) {
  const float last = static_cast<float>(cells - 1);
  const float v = (static_cast<float>(i) + 0.5f) * static_cast<float>(cells) / static_cast<float>(n) - 0.5f;
  const float first = std::clamp(std::floor(v), 0.0f, last);
  const auto index = static_cast<std::size_t>(first);
  return {index, std::min<std::size_t>(index + 1, cells - 1), std::clamp(v - first, 0.0f, 1.0f)};
}
}  // namespace

// Scales the mask up bilinearly and mixes src over bg in place: weight 1 gives src, weight 0
// leaves bg. For example bg 100, src 200 and weight 0.25 give 125. The result is made opaque.
void blend_with_mask(std::span<std::uint8_t> bg, std::span<const std::uint8_t> src, std::span<const float> m,
                     std::uint32_t width, std::uint32_t height) {
  const auto at = [&](std::size_t row, std::size_t col) { return m[row * mask::MASK_COLS + col]; };
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto [y0, y1, ty] = mask_tap(y, height, mask::MASK_ROWS);
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [x0, x1, tx] = mask_tap(x, width, mask::MASK_COLS);
      const float top = at(y0, x0) * (1.0f - tx) + at(y0, x1) * tx;
      const float bottom = at(y1, x0) * (1.0f - tx) + at(y1, x1) * tx;
      const float w = std::clamp(top * (1.0f - ty) + bottom * ty, 0.0f, 1.0f);
      const std::size_t p = (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float o = static_cast<float>(bg[p + c]) * (1.0f - w) + static_cast<float>(src[p + c]) * w;
        bg[p + c] = static_cast<std::uint8_t>(std::clamp(std::round(o), 0.0f, 255.0f));
      }
      bg[p + 3] = 255;
    }
  }
}

BackgroundSegmenter::BackgroundSegmenter(mask::SegmenterSlot slot) : slot_(std::move(slot)) {}

void BackgroundSegmenter::process(runtime::input::VideoFrame& frame, const CameraEffectParams& params) {
  // The cast truncates, so 0.5 becomes 127, and values above 1 clamp to 255.
  auto byte = [](float c) { return static_cast<std::uint8_t>(std::clamp(c * 255.0f, 0.0f, 255.0f)); };
  apply(frame, params.mode, params.blur_radius, byte(params.fill[0]), byte(params.fill[1]), byte(params.fill[2]));
}

void BackgroundSegmenter::apply(runtime::input::VideoFrame& frame, std::uint32_t mode, float radius, std::uint8_t r,
                                std::uint8_t g, std::uint8_t b) {
  if (mode == 0 || disabled_ || frame.cpu() == nullptr || frame.width == 0 || frame.height == 0) return;
  auto rgba = runtime::core::video::frame_to_rgba(frame);
  if (!rgba) return;
  // The work happens on a converted copy, so returning here leaves the caller's frame as it came
  // in.
  if (!run_cpu(*rgba, frame.width, frame.height, mode, radius, r, g, b)) return;
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  frame.format = runtime::input::PixelFormat::Rgba;
  frame.data = runtime::input::CpuFrameData{{std::make_shared<const std::vector<std::uint8_t>>(std::move(*rgba))}, {stride}};
}

bool BackgroundSegmenter::run_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t mode, float radius, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (height == 0 || width == 0 || mode == 0 || disabled_) return false;
  if (rgba.size() < static_cast<std::size_t>(width) * height * 4) return false;
  // frames_ advances only when a mask was available, so frame 0 infers, 1 to 7 reuse its mask and
  // 8 infers again. A reused mask still fits after a change of frame size because it is stored on
  // the fixed grid.
  if (frames_ % 8 != 0 && mask_) {
    ++frames_;
  } else {
    const auto thumbnail = sample_model_input(rgba, width, height);
    mask::SegmenterModel* model = slot_.ensure_model();
    if (model == nullptr) {
      // A model that is still loading also gives null; only a lasting slot failure disables the
      // effect, otherwise the next frame asks again.
      disabled_ = slot_.failed();
      return false;
    }
    auto result = model->infer(thumbnail);
    if (!result) {
      log().warn("cpu segmenter inference failed: {}", result.error());
      disabled_ = true;
      return false;
    }
    // infer returns a view of the model's own buffer, so the values are copied out.
    mask_.emplace(result->begin(), result->end());
    ++frames_;
  }
  const std::size_t n = static_cast<std::size_t>(width) * height * 4;
  // Keep the original pixels: the code below overwrites rgba with the background before blending.
  const std::vector<std::uint8_t> source(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(n));
  if (mode == 2) {
    for (std::size_t p = 0; p < n; p += 4) {
      rgba[p] = r;
      rgba[p + 1] = g;
      rgba[p + 2] = b;
      rgba[p + 3] = 255;
    }
  } else {
    // NaN is tested first because std::max would pass it through to the integer cast. The radius
    // ends up between 1 and 4096 with its fraction dropped, so 7.9 blurs with 7.
    const float rad = std::isnan(radius) ? 1.0f : std::max(radius, 1.0f);
    box_blur_rgba(rgba.first(n), width, height, static_cast<std::uint32_t>(std::min(rad, 4096.0f)));
  }
  blend_with_mask(rgba.first(n), source, *mask_, width, height);
  return true;
}

}  // namespace vorla_framework::media::processing::processor::video::segmentation::composite
