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
// A picture whose data cannot hold its declared size is refused before its
// buffer exists: a PNG whose IDAT chunks, inflated at deflate's best ratio,
// fall short of the declared rows, a JPEG whose scan data holds less than a
// bit for each 8 x 8 block of its smallest component (the least a Huffman-
// coded first scan takes; arithmetic-coded pictures denser than that are
// refused as well). A JPEG whose scan data runs out, hits a marker early or
// carries a broken code is refused when the decoder finds it, instead of
// being filled with grey. The scans of a progressive JPEG are capped, in
// number and in work (scans times pixels). The mip chain is built in integer
// arithmetic.
//
// Pure: no state, no logging, any thread. Failures are texts:
// "decode failed (<decoder text>)", "decode failed (image data of N bytes
// cannot hold WxH pixels)", "decoded image carries no pixels",
// "unsupported decoded image format <name>".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/image.hpp"

namespace image_codec {

inline constexpr uint32_t MAX_IMAGE_SIDE = 16'384;
inline constexpr uint64_t MAX_IMAGE_BYTES = 512ull << 20;
// Deflate's best case: a 258-byte match in two bits.
inline constexpr uint64_t MAX_DEFLATE_RATIO = 1032;
inline constexpr uint64_t MAX_JPEG_SCANS = 500;
// Scans times pixels: 32 scans of the largest picture.
inline constexpr uint64_t MAX_JPEG_SCAN_WORK = 32 * (MAX_IMAGE_BYTES / 4);

// Level 0 only: RGBA8, rows from the top.
struct DecodedPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

base::Result<DecodedPixels, std::string> decode_pixels(std::span<const uint8_t> bytes);

// The number of levels from width x height down to 1 x 1.
uint32_t mip_level_count(uint32_t width, uint32_t height);
// Level 0 then every smaller level, area-weighted in linear light, in one
// buffer sized before the first level is built. At most 16,384 x 16,384.
std::vector<uint8_t> build_mip_chain(uint32_t width, uint32_t height, std::span<const uint8_t> level0);

base::Result<ecs::std_plugins::Image, std::string> decode_image(std::span<const uint8_t> bytes);

}  // namespace image_codec
