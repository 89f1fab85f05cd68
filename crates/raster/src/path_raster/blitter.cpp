#include "quon_raster/path_raster/blitter.hpp"

#include <algorithm>
#include <cstring>

namespace quon_raster::path_raster {

MaskBlitter::MaskBlitter(int32_t left, int32_t top, int32_t width, int32_t height)
    : left_(left),
      top_(top),
      width_(std::max(0, width)),
      height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void MaskBlitter::clear() {
  std::fill(pixels_.begin(), pixels_.end(), uint8_t{0});
  calls_ = 0;
}

uint8_t MaskBlitter::at(int32_t x, int32_t y) const {
  const int64_t c = static_cast<int64_t>(x) - left_;
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (c < 0 || c >= width_ || r < 0 || r >= height_) return 0;
  return pixels_[static_cast<size_t>(r * width_ + c)];
}

void MaskBlitter::write(int64_t x, int32_t y, int64_t n, uint8_t v) {
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (r < 0 || r >= height_) return;
  const int64_t c0 = std::max<int64_t>(0, x - left_);
  const int64_t c1 = std::min<int64_t>(width_, x - left_ + n);
  if (c0 >= c1) return;
  uint8_t* row = pixels_.data() + r * width_;
  std::fill(row + c0, row + c1, v);
}

void MaskBlitter::blit_h(int32_t x, int32_t y, int32_t width) {
  ++calls_;
  write(x, y, width, 255);
}

void MaskBlitter::blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                              std::span<const uint16_t> runs) {
  ++calls_;
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (r < 0 || r >= height_) return;
  uint8_t* row = pixels_.data() + r * width_;
  const int64_t origin = static_cast<int64_t>(x) - left_;
  size_t i = 0;
  while (i < runs.size() && runs[i] != 0 && i < values.size()) {
    const uint16_t n = runs[i];
    const int64_t c0 = std::max<int64_t>(0, origin + static_cast<int64_t>(i));
    const int64_t c1 = std::min<int64_t>(width_, origin + static_cast<int64_t>(i) + n);
    if (c0 < c1) std::memset(row + c0, values[i], static_cast<size_t>(c1 - c0));
    i += n;
  }
}

}  // namespace quon_raster::path_raster
