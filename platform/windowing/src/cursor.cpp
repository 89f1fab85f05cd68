#include <fmt/core.h>

#include "windowing/types.hpp"

namespace windowing {

Result<CustomCursorImage> CustomCursorImage::from_rgba(std::vector<uint8_t> rgba, uint16_t width, uint16_t height,
                                                       uint16_t hotspot_x, uint16_t hotspot_y) {
  if (width == 0 || height == 0 || width > MAX_SIZE || height > MAX_SIZE) {
    return base::Err{Error{fmt::format("cursor size {}x{} is outside 1..{}", width, height, MAX_SIZE)}};
  }
  if (rgba.size() != size_t(width) * height * 4) {
    return base::Err{Error{fmt::format("cursor data holds {} bytes, {}x{} rgba8 needs {}", rgba.size(), width, height,
                                       size_t(width) * height * 4)}};
  }
  if (hotspot_x >= width || hotspot_y >= height) {
    return base::Err{Error{fmt::format("cursor hotspot ({}, {}) lies outside {}x{}", hotspot_x, hotspot_y, width, height)}};
  }
  CustomCursorImage image;
  image.rgba_ = std::move(rgba);
  image.width_ = width;
  image.height_ = height;
  image.hotspot_x_ = hotspot_x;
  image.hotspot_y_ = hotspot_y;
  return image;
}

}  // namespace windowing
