#pragma once
// Resizing pictures for capture and for the call's video preprocessing:
// packed 4-byte pictures (BGRA or RGBA) scaled with libswscale's bilinear
// filter. One scaler keeps its context between calls, so a stream of
// pictures of one size pays the set-up once.
//
// Thread: one scaler belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

struct SwsContext;

namespace vorla_framework::media::runtime::capture {

class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // `src` holds sw x sh pixels in rows of `stride` bytes; the result dw x dh
  // pixels in rows of dw x 4 bytes, the channel order kept. Empty when a
  // size is zero, the source is shorter than its rows or the filter cannot
  // be set up.
  std::vector<std::uint8_t> scale(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t sw,
                                  std::uint32_t sh, std::uint32_t dw, std::uint32_t dh);

  // A BGRA or RGBA CPU frame scaled to dw x dh, its timestamps and flags
  // kept; nothing for another format or when `scale` gives nothing.
  std::optional<input::VideoFrame> scale_frame(const input::VideoFrame& frame, std::uint32_t dw, std::uint32_t dh);

 private:
  SwsContext* ctx_ = nullptr;
};

}  // namespace vorla_framework::media::runtime::capture
