#pragma once
// The image asset loader the GPU finish step registers with the asset
// server: PNG and JPEG through the image decoder (sRGB RGBA8 with a full mip
// chain), and KTX2 files through the KTX2 reader (`image_codec`), whose
// contracts, limits and failure texts hold here unchanged.
//
// The format is recognised from the content, not the extension; anything
// that is neither PNG, JPEG nor KTX2 is a loader error.
//
// Pure: no state, no logging, any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/asset_server.hpp"
#include "ecs/std_plugins/image.hpp"
#include "image_codec/ktx2.hpp"

namespace reactive_render {

// The compressed-format set and the KTX2 reader, as the loader passes them on.
using image_codec::COMPRESSED_ASTC;
using image_codec::COMPRESSED_ASTC_HDR;
using image_codec::COMPRESSED_BC;
using image_codec::COMPRESSED_ETC2;
using image_codec::load_ktx2;

inline constexpr uint32_t MAX_LOADED_IMAGE_SIDE = image_codec::MAX_KTX2_SIDE;
inline constexpr uint64_t MAX_LOADED_IMAGE_BYTES = image_codec::MAX_KTX2_BYTES;

// The extensions the loader is registered for.
std::vector<std::string> image_loader_extensions();

base::Result<ecs::std_plugins::Image, std::string> load_image(std::span<const uint8_t> bytes,
                                                              uint32_t compressed_formats);

void register_image_loader(ecs::std_plugins::AssetServer& server, uint32_t compressed_formats);

}  // namespace reactive_render
