#pragma once
// Conversion of a sample payload to 32-bit floats in the nominal range -1..1:
// F32 copied, I16 times 2^-15, I32 converted to the nearest float times 2^-31,
// Bytes -> empty. Same count, same order, interleaving unchanged.

#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::processing::audio {

std::vector<float> samples_to_f32(const runtime::input::SampleBuffer& payload);

}  // namespace vorla_framework::media::processing::audio
