#pragma once
// Engine images from raw BGRA pixels (8 bits per channel, rows top to
// bottom, no row padding), as screen and window captures deliver them.
//
// The size check runs in 128-bit arithmetic, so dimensions whose
// width × height × 4 would wrap 64 bits can never match a short buffer.
// Refusals are values: "BGRA image dimensions must be non-zero", or "BGRA
// image has {} bytes; expected {} for {}x{}" with the true product. The
// pixels are released on refusal.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ecs/std_plugins/image.hpp"

namespace vorla_framework::widgets::image {

// A 2D, single-layer, 8-bit BGRA sRGB image holding `pixels` as they are.
base::Result<ecs::std_plugins::Image, std::string> image_from_bgra(uint32_t width, uint32_t height,
                                                                   std::vector<uint8_t> pixels);

}  // namespace vorla_framework::widgets::image
