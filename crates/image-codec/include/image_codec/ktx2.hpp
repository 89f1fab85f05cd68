#pragma once
// The KTX2 reader: files without supercompression whose format the renderer
// samples, two-dimensional (one face or a cube of six), their levels kept as
// stored (mip-major).
//
// A file in a compressed format the device lacks (per the compressed-format
// set) is refused. Every size is checked before any pixel buffer is
// reserved: at most 16,384 texels a side and 512 MiB of pixel data, and
// every level's offset and length must lie inside the file. Failures are
// texts starting with "KTX2: ".
//
// Pure: no state, no logging, any thread.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "ecs/std_plugins/image.hpp"

namespace image_codec {

// Bits of the compressed-format set.
inline constexpr uint32_t COMPRESSED_ASTC = 1;
inline constexpr uint32_t COMPRESSED_ASTC_HDR = 2;
inline constexpr uint32_t COMPRESSED_BC = 4;
inline constexpr uint32_t COMPRESSED_ETC2 = 8;

inline constexpr uint32_t MAX_KTX2_SIDE = 16'384;
inline constexpr uint64_t MAX_KTX2_BYTES = 512ull << 20;

// Whether the bytes start with the KTX2 file identifier.
bool is_ktx2(std::span<const uint8_t> bytes);

base::Result<ecs::std_plugins::Image, std::string> load_ktx2(std::span<const uint8_t> bytes,
                                                             uint32_t compressed_formats);

}  // namespace image_codec
