#include "windowing/cursor_image.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace windowing {

namespace engine = ecs::std_plugins;

namespace {

bool is_rgba8(engine::TextureFormat f) {
  switch (f) {
    case engine::TextureFormat::Rgba8Unorm:
    case engine::TextureFormat::Rgba8UnormSrgb:
    case engine::TextureFormat::Rgba8Snorm:
    case engine::TextureFormat::Rgba8Uint:
    case engine::TextureFormat::Rgba8Sint:
      return true;
    default:
      return false;
  }
}

uint8_t float_channel(float v) {
  if (std::isnan(v)) return 0;
  const float scaled = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);  // halves away from zero
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Truncates toward zero; negative and NaN give 0, too large saturates.
uint32_t to_u32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<std::vector<uint8_t>> cursor_image_rgba(const engine::Image& image) {
  if (!image.data) return std::nullopt;
  if (is_rgba8(image.texture.format)) return *image.data;
  if (image.texture.format != engine::TextureFormat::Rgba32Float) return std::nullopt;
  const std::vector<uint8_t>& bytes = *image.data;
  std::vector<uint8_t> out;
  out.reserve(bytes.size() / 4);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const uint32_t bits = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                          uint32_t(bytes[i + 3]) << 24;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    out.push_back(float_channel(v));
  }
  return out;
}

std::optional<std::vector<uint8_t>> cursor_image_rgba_region(const engine::Image& image, bool flip_x, bool flip_y,
                                                             CursorRect rect) {
  auto pixels = cursor_image_rgba(image);
  if (!pixels) return std::nullopt;
  const uint64_t width = to_u32(rect.max_x - rect.min_x);
  const uint64_t height = to_u32(rect.max_y - rect.min_y);
  const uint64_t x0 = to_u32(rect.min_x);
  const uint64_t y0 = to_u32(rect.min_y);
  std::vector<uint8_t> out;
  if (width == 0 || height == 0) return out;
  // The rectangle must lie inside the image and its rows inside the data;
  // otherwise the copy below would read past the end (or wrap into the
  // next row), so there is no region to give.
  const uint64_t image_width = image.texture.size.width;
  const uint64_t image_height = image.texture.size.height;
  if (x0 + width > image_width || y0 + height > image_height) return std::nullopt;
  if (((y0 + height - 1) * image_width + x0 + width) * 4 > pixels->size()) return std::nullopt;
  out.reserve(width * height * 4);
  for (uint64_t y = 0; y < height; ++y) {
    const uint64_t src_row = flip_y ? height - 1 - y : y;
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t src_col = flip_x ? width - 1 - x : x;
      const uint64_t at = ((y0 + src_row) * image_width + x0 + src_col) * 4;
      out.insert(out.end(), pixels->begin() + static_cast<std::ptrdiff_t>(at),
                 pixels->begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
  }
  return out;
}

}  // namespace windowing
