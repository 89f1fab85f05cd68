#pragma once
// Pixel conversions of the media runtime, all integer code on the caller's
// thread with no state:
//  - YUV 4:2:0 to packed RGBA/BGRA (BT.601 limited range) and the frame-level
//    dispatcher `frame_to_rgba`;
//  - 32-bit pixels with an undefined fourth byte to opaque ones, `opaque_bgra`;
//  - 32-bit pixels at half their size, `half_size_32bit`;
//  - any CPU frame to a tightly packed NV12 picture for the encoders
//    (BT.601 full range), `nv12_from_frame`.
//
// Every plane is read through its stride and only within its length: a short
// plane never makes a conversion read out of bounds.
//
// Why these are ours and not libswscale's (which the benchmark measures them
// against in the same run): their exact bytes are the contract. Each output
// comes from the integer formulas below with their truncating shifts, every
// (Y, U, V) triple is tested against them, and the edges are fixed too: the
// odd last column keeps only U in a width-byte chroma row, pixels past a short
// plane read as black, and `staging` keeps the bytes a conversion does not
// write. libswscale rounds and filters chroma its own way and expects whole
// planes, so its output would differ byte for byte from what the encoders and
// the renderer receive today.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::core::video {

struct Plane {
  std::span<const std::uint8_t> data;
  std::size_t stride = 0;
};

// Writes width x height pixels, rows of width x 4 bytes, as (R, G, B, 255) or
// (B, G, R, 255) when `bgra`. Returns false and writes nothing when a plane is
// too short for the picture. A destination smaller than width x 4 x height is
// a caller error and panics.
bool i420_to_rgba(Plane y, Plane u, Plane v, std::uint32_t width, std::uint32_t height, bool bgra,
                  std::span<std::uint8_t> dst);
bool nv12_to_rgba(Plane y, Plane uv, std::uint32_t width, std::uint32_t height, bool bgra,
                  std::span<std::uint8_t> dst);

// Packed 4:2:2 (Y0, U, Y1, V per pixel pair, rows of width x 2 bytes at
// `src.stride`) to packed RGBA/BGRA with the same BT.601 limited-range
// formulas. The last column of an odd width (no pair of its own) is not
// written. Returns false and writes nothing when the plane is too short.
bool yuyv_to_rgba(Plane src, std::uint32_t width, std::uint32_t height, bool bgra, std::span<std::uint8_t> dst);

// 32-bit pixels (rows of width x 4 bytes at `src.stride`) copied to tightly
// packed rows of `dst` with the fourth byte set to 255: the B, G, R, X
// pixels of a screen grab become opaque BGRA. Returns false and writes
// nothing when the plane is too short; a short `dst` panics.
bool opaque_bgra(Plane src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst);

// A 32-bit picture at half its size, as the next level of a texture: each
// of the floor(width / 2) x floor(height / 2) pixels of `dst` (tightly
// packed rows) is the rounded mean of its 2 x 2 block, byte by byte. Returns
// false and writes nothing when the plane is too short; a short `dst`
// panics.
bool half_size_32bit(Plane src, std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dst);

// A tightly packed RGBA image of the frame, or nothing for `Rgb`, too few
// planes, or planes too short for their strides.
std::optional<std::vector<std::uint8_t>> frame_to_rgba(const input::VideoFrame& frame);

// Converts a CPU frame into `staging` as one NV12 picture: width x height luma
// bytes, then ceil(height / 2) rows of width interleaved U/V bytes. `staging`
// is resized, never cleared: bytes a conversion does not write keep their
// previous content. Errors are EncoderError with the fixed texts
// ("Missing Y plane for I420", "Missing pixel data for BGRA/RGBA", ...).
base::Result<void, MediaError> nv12_from_frame(std::vector<std::uint8_t>& staging, const input::VideoFrame& frame);

// The 32-bit formats: `red_first` for Rgba (R, G, B, A), false for Bgra.
// Pixels beyond the end of the plane read as black.
base::Result<void, MediaError> convert_rgba_to_nv12(std::vector<std::uint8_t>& staging, const input::VideoFrame& frame,
                                                    bool red_first);

// The BT.601 full-range integer formulas of the encoder input.
inline std::uint8_t rgb_to_y(int r, int g, int b) { return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8); }
inline std::uint8_t rgb_to_u(int r, int g, int b) { return static_cast<std::uint8_t>(((128 * b - 85 * g - 43 * r) >> 8) + 128); }
inline std::uint8_t rgb_to_v(int r, int g, int b) { return static_cast<std::uint8_t>(((128 * r - 107 * g - 21 * b) >> 8) + 128); }

}  // namespace vorla_framework::media::runtime::core::video
