#pragma once
// The dissolve's particle texture: the bytes of a 512 x 512 RGB PNG picture
// of a soft wisp on black, drawn at build time by vorla_dissolve_wisp
// (crates/framework/tools/dissolve_wisp.cpp). Static; never freed.

#include <cstdint>
#include <span>

namespace vorla_framework::motion::detail {

std::span<const uint8_t> dissolve_wisp_png();

}  // namespace vorla_framework::motion::detail
