#pragma once
// Camera pictures to 8-bit BGRA frames. Every frame a camera delivers is
// `Bgra`, width x height as negotiated, one zero-filled plane of width x 4
// bytes per row, alpha 255 where a picture was converted.
//
//  - NV12 (width x height luma bytes, then chroma rows of width bytes) and
//    YUYV go through the BT.601 limited-range conversions of the media core;
//    a sample too short for its format leaves the frame all zero.
//  - MJPEG is decoded with libjpeg-turbo straight to BGRA; a picture whose
//    size differs from the negotiated one, or that cannot be decoded at all,
//    leaves the frame all zero (a truncated one decodes as far as it goes).
//  - XRGB32 (B, G, R, X in memory) is copied with alpha set.
//
// Pure functions on the caller's thread (the pooled one on the pool's
// producer thread); never read outside `bytes`.

#include <cstdint>
#include <span>
#include <string_view>

#include "vorla_framework/media/runtime/capture/frame_pool.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"

namespace vorla_framework::media::runtime::capture::camera {

enum class CameraPixelFormat : std::uint8_t { Nv12, Yuyv, Mjpeg, Xrgb32 };

std::string_view to_string(CameraPixelFormat format);  // "NV12", "YUYV", "MJPEG", "XRGB32"

input::VideoFrame camera_frame_to_bgra(CameraPixelFormat format, std::span<const std::uint8_t> bytes,
                                       std::uint32_t width, std::uint32_t height, std::int64_t timestamp_us);
// The same into a buffer of `pool` (the screen capture's recycled buffers),
// so a steady camera touches the same few buffers instead of allocating
// and zero-filling one per frame.
input::VideoFrame camera_frame_to_bgra(CameraPixelFormat format, std::span<const std::uint8_t> bytes,
                                       std::uint32_t width, std::uint32_t height, std::int64_t timestamp_us,
                                       FramePool& pool);

// Decodes a JPEG of exactly width x height into `dst` (width x 4 bytes per
// row); false when it is not one.
bool decode_mjpeg(std::span<const std::uint8_t> jpeg, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> dst);

}  // namespace vorla_framework::media::runtime::capture::camera
