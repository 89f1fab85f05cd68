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

  // What the source's fourth byte is: kept as alpha, or padding (an X
  // server's B, G, R, X pixels) that comes out as an opaque 255.
  enum class FourthByte { Alpha, Padding };

  // As `scale`, into `dst` (at least dw x dh x 4 bytes, rows of dw x 4).
  // False when `scale` would give nothing or `dst` is too short.
  bool scale_into(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t sw, std::uint32_t sh,
                  std::span<std::uint8_t> dst, std::uint32_t dw, std::uint32_t dh,
                  FourthByte fourth = FourthByte::Alpha);

  // A BGRA or RGBA CPU frame scaled to dw x dh, its timestamps and flags
  // kept; nothing for another format or when `scale` gives nothing.
  std::optional<input::VideoFrame> scale_frame(const input::VideoFrame& frame, std::uint32_t dw, std::uint32_t dh);

 private:
  SwsContext* ctx_ = nullptr;
};

}  // namespace vorla_framework::media::runtime::capture
