#pragma once
// Decoded pictures from a transform's output buffer to CPU frame planes:
// copied as the transform laid them out, or converted to BGRA when the caller
// asked for BGRA and the transform produces YUV.
//
// The BGRA conversion is ours rather than libswscale's because its exact
// output is relied on: single-precision full-range BT.601 with truncation
// to bytes, the row stride inferred from the buffer length, and samples a
// short buffer does not hold read as zero luma and neutral chroma (packed
// pixels stay zero). libswscale would need the stride given and rounds
// differently, so its bytes would not match.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::codec::video {

struct CpuPicture {
  input::CpuFrameData data;
  input::PixelFormat format = input::PixelFormat::NV12;
};

// `buffer` holds the transform's picture (its current length L). Planes are
// cut to what the buffer holds: a short buffer gives short or empty planes,
// never a read past its end. Fails for a picture size beyond the decoder
// limits (8192 per side, 35,651,584 samples).
base::Result<CpuPicture, MediaError> extract_cpu_picture(std::span<const std::uint8_t> buffer, std::uint32_t width,
                                                         std::uint32_t height, input::PixelFormat produced,
                                                         std::optional<input::PixelFormat> requested);

// BT.601 full-range float conversion of an NV12 or I420 buffer into 4 x w x h
// BGRA bytes (B, G, R, 255). NV12 rows padded beyond the width are detected
// from the buffer length; unread samples count as Y 0 and neutral chroma.
// RGB24 is expanded to BGRA.
std::vector<std::uint8_t> convert_to_bgra(std::span<const std::uint8_t> buffer, std::uint32_t width,
                                          std::uint32_t height, input::PixelFormat produced);

}  // namespace vorla_framework::media::runtime::codec::video
