#pragma once
// The video benches' input: BGRA pictures wrapped as captured frames.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace quon_bench {

// The `index`-th captured frame at 30 fps of `pixels`, tightly packed BGRA
// of `width` x `height`.
inline vorla_framework::media::runtime::input::VideoFrame bgra_frame(std::vector<std::uint8_t> pixels,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     int index) {
  namespace in = vorla_framework::media::runtime::input;
  in::VideoFrame f;
  f.width = width;
  f.height = height;
  f.format = in::PixelFormat::Bgra;
  f.timestamp_us = std::int64_t{index} * 33'333;
  f.captured = true;
  f.data = in::cpu_frame_data({std::move(pixels)}, {std::size_t{width} * 4});
  return f;
}

}  // namespace quon_bench
