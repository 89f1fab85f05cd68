#pragma once
// Image decoding: PNG and JPEG bytes to an sRGB RGBA8 engine image with a
// full mip chain built in linear light, sampled with repeat addressing and
// linear filtering.
//
// The format is recognised from the content. Every PNG layout (palette,
// grey, grey with alpha, 16 bits per channel (high byte kept), interlaced)
// and every JPEG of grey, YCbCr or RGB colour becomes RGBA8; CMYK and YCCK
// JPEGs are refused as an unsupported format.
//
// Limits, checked from the header and the size of the image data (the PNG's
// IDAT chunks, the JPEG's scan data) before any pixel buffer is allocated,
// are the caller's `DecodeBudget`: at most so many pixels a side and in all,
// and beyond a free allowance at most so many pixels a byte of image data.
// Local pictures (bundled, or from disk) default to `LOCAL_DECODE_BUDGET`,
// 16,384 a side and 512 MiB of RGBA8 level-0 pixels; pictures from the
// network (avatars, banners, previews) take `NETWORK_DECODE_BUDGET`.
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
// arithmetic, without a division per pixel.
//
// Pure: no state, no logging, any thread. Failures are texts:
// "decode failed (<decoder text>)", "decode failed (image data of N bytes
// cannot hold WxH pixels)", "decode failed (image of WxH exceeds the decode
// limits (S a side, B bytes))", "decode failed (WxH pixels from N bytes of
// image data exceed P a byte above F)", "decoded image carries no pixels",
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

// What one picture may cost its caller. A picture of at most `free_pixels`
// decodes whatever its data; a larger one needs a byte of image data for
// every `pixels_per_byte` pixels (0: no such cap). A real encoder spends at
// least a few bits on each 8 x 8 block even of a flat picture (about 70
// pixels a byte for one colour); a picture of more pixels a byte than the
// budget's is mostly nothing, and costs its decoded size for a few bytes.
struct DecodeBudget {
  uint32_t max_side = 0;
  uint64_t max_pixels = 0;
  uint64_t free_pixels = 0;
  uint64_t pixels_per_byte = 0;
};

// Up to 512 MiB of level-0 pixels (16,384 x 8,192; an 8K photo takes a
// quarter of it); beyond 4096 x 4096 pixels, 128 pixels a byte.
inline constexpr DecodeBudget LOCAL_DECODE_BUDGET{MAX_IMAGE_SIDE, MAX_IMAGE_BYTES / 4, 4096 * 4096, 128};
// Up to 64 MiB of level-0 pixels (a 12-megapixel phone photo as an avatar, a
// 4K banner), 8192 a side; beyond 2048 x 2048 pixels, 128 pixels a byte.
inline constexpr DecodeBudget NETWORK_DECODE_BUDGET{8'192, 4096 * 4096, 2048 * 2048, 128};

// Level 0 only: RGBA8, rows from the top.
struct DecodedPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

base::Result<DecodedPixels, std::string> decode_pixels(std::span<const uint8_t> bytes,
                                                       const DecodeBudget& budget = LOCAL_DECODE_BUDGET);

// The number of levels from width x height down to 1 x 1.
uint32_t mip_level_count(uint32_t width, uint32_t height);
// Level 0 then every smaller level, area-weighted in linear light, in one
// buffer sized before the first level is built. At most 16,384 x 16,384.
std::vector<uint8_t> build_mip_chain(uint32_t width, uint32_t height, std::span<const uint8_t> level0);

base::Result<ecs::std_plugins::Image, std::string> decode_image(std::span<const uint8_t> bytes,
                                                                const DecodeBudget& budget = LOCAL_DECODE_BUDGET);

}  // namespace image_codec
