#pragma once
// `BackgroundSegmenter`: the camera background effect. Keeps the person sharp
// and blurs the rest (running-sum box blur, cost independent of the radius)
// or fills it with one colour, blending through the segmentation mask
// (bilinearly resampled from the 144 x 256 grid). The network runs on one
// composited frame in eight; the frames between reuse its latest mask. While
// the network loads frames pass untouched; after a load, build or inference
// failure the effect is disabled for the processor's life.
// A composited frame leaves as `Rgba`, one plane of stride width x 4.
// Thread: the local video pipeline's thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/processing/effects.hpp"
#include "vorla_framework/media/processing/processor/video/segmentation/mask.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::processor::video::segmentation::composite {

// The 256 x 144 RGBA thumbnail by point sampling from the top left.
std::vector<std::uint8_t> sample_model_input(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height);
// Two-pass running-sum box blur of the red, green and blue bytes (alpha kept), radius r >= 1.
void box_blur_rgba(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t r);
// background = background x (1 - w) + source x w per channel, alpha 255.
void blend_with_mask(std::span<std::uint8_t> background, std::span<const std::uint8_t> source,
                     std::span<const float> mask, std::uint32_t width, std::uint32_t height);

class BackgroundSegmenter {
 public:
  explicit BackgroundSegmenter(mask::SegmenterSlot slot);

  void process(runtime::input::VideoFrame& frame, const CameraEffectParams& params);
  void apply(runtime::input::VideoFrame& frame, std::uint32_t mode, float radius, std::uint8_t r, std::uint8_t g,
             std::uint8_t b);
  bool run_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t mode,
               float radius, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  std::uint32_t frames() const { return frames_; }
  bool disabled() const { return disabled_; }
  bool has_mask() const { return mask_.has_value(); }

 private:
  mask::SegmenterSlot slot_;
  std::optional<std::vector<float>> mask_;
  std::uint32_t frames_ = 0;
  bool disabled_ = false;
};

}  // namespace vorla_framework::media::processing::processor::video::segmentation::composite
