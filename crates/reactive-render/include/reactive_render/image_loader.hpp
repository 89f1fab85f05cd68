#pragma once
// The image asset loader the GPU finish step registers with the asset
// server: PNG and JPEG through the framework's decoders (sRGB RGBA8 with a
// full mip chain), and KTX2 files without supercompression whose format the
// renderer samples, their levels kept as stored (mip-major).
//
// The format is recognised from the content, not the extension; anything
// that is neither PNG, JPEG nor KTX2 is a loader error. A KTX2 file in a
// compressed format the device lacks (per the compressed-format set) is
// refused. Sizes are capped before any pixel buffer is allocated: at most
// 16,384 texels a side and 512 MiB of pixel data.
//
// Pure: no state, no logging, any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/image.hpp"

namespace reactive_render {

// Bits of the compressed-format set.
inline constexpr uint32_t COMPRESSED_ASTC = 1;
inline constexpr uint32_t COMPRESSED_ASTC_HDR = 2;
inline constexpr uint32_t COMPRESSED_BC = 4;
inline constexpr uint32_t COMPRESSED_ETC2 = 8;

inline constexpr uint32_t MAX_LOADED_IMAGE_SIDE = 16'384;
inline constexpr uint64_t MAX_LOADED_IMAGE_BYTES = 512ull << 20;

// The extensions the loader is registered for.
std::vector<std::string> image_loader_extensions();

base::Result<ecs::std_plugins::Image, std::string> load_image(std::span<const uint8_t> bytes,
                                                              uint32_t compressed_formats);
base::Result<ecs::std_plugins::Image, std::string> load_ktx2(std::span<const uint8_t> bytes,
                                                             uint32_t compressed_formats);

void register_image_loader(ecs::std_plugins::AssetServer& server, uint32_t compressed_formats);

}  // namespace reactive_render
