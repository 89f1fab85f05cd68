#pragma once
// Factories of the software transforms behind the enumeration.

#include <memory>

#include "platform/media/transform.hpp"

namespace platform::media::detail {

std::unique_ptr<Transform> make_x264_transform();
std::unique_ptr<Transform> make_x265_transform();
// libavcodec's native decoder for H.264 or HEVC (by the input subtype).
std::unique_ptr<Transform> make_av_decoder_transform(const Guid& input_subtype);

}  // namespace platform::media::detail
