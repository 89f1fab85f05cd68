#pragma once
// Image decoding: PNG and JPEG bytes to an sRGB RGBA8 engine image with a
// full mip chain built in linear light, sampled with repeat addressing and
// linear filtering.
//
// The format is recognised from the content. Every PNG layout (palette,
// grey, grey with alpha, 16 bits per channel (high byte kept), interlaced)
// and every JPEG of grey, YCbCr or RGB colour becomes RGBA8; CMYK and YCCK
// JPEGs are refused as an unsupported format. Limits, checked from the
// header before any pixel buffer is allocated: at most 16,384 pixels a side
// and 512 MiB of RGBA8 level-0 pixels.
//
// Pure: no state, no logging, any thread. Failures are texts:
// "decode failed (<decoder text>)", "decoded image carries no pixels",
// "unsupported decoded image format <name>".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/image.hpp"

namespace vorla_framework::asset::image {

inline constexpr uint32_t MAX_IMAGE_SIDE = 16'384;
inline constexpr uint64_t MAX_IMAGE_BYTES = 512ull << 20;

// Level 0 only: RGBA8, rows from the top.
struct DecodedPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

base::Result<DecodedPixels, std::string> decode_pixels(std::span<const uint8_t> bytes);

// The number of levels from width x height down to 1 x 1.
uint32_t mip_level_count(uint32_t width, uint32_t height);
// Level 0 then every smaller level, area-weighted in linear light, in one
// buffer sized before the first level is built.
std::vector<uint8_t> build_mip_chain(uint32_t width, uint32_t height, std::span<const uint8_t> level0);

base::Result<ecs::std_plugins::Image, std::string> decode_image(std::span<const uint8_t> bytes);

}  // namespace vorla_framework::asset::image
