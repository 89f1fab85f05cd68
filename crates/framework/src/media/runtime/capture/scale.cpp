/*
 * Resizes packed pictures of four bytes per pixel with libswscale, either into a new buffer, into
 * the caller's buffer or as a whole video frame. All three end in scale_into, which checks sizes
 * and strides before any pointer reaches the library. The scaling context is kept in ctx_ between
 * calls, so one scaler should serve one thread at a time.
 */
#include "vorla_framework/media/runtime/capture/scale.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <limits>

namespace vorla_framework::media::runtime::capture {

PictureScaler::~PictureScaler() {
  if (ctx_ != nullptr) sws_freeContext(ctx_);
}

std::vector<std::uint8_t> PictureScaler::scale(std::span<const std::uint8_t> src, std::size_t stride,
                                               std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                                               std::uint32_t dh) {
  if (dw == 0 || dh == 0) return {};
  std::vector<std::uint8_t> out(std::size_t(dw) * dh * 4);
  if (!scale_into(src, stride, sw, sh, out, dw, dh)) return {};
  return out;
}

bool PictureScaler::scale_into(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t sw,
                               std::uint32_t sh, std::span<std::uint8_t> dst, std::uint32_t dw, std::uint32_t dh,
                               FourthByte fourth) {
  // Keeps four bytes per pixel within an int, the type libswscale takes for strides.
  constexpr std::uint32_t LIMIT = std::numeric_limits<int>::max() / 4;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || sw > LIMIT || sh > LIMIT || dw > LIMIT || dh > LIMIT) return false;
  if (stride < std::size_t(sw) * 4 || stride > std::size_t(std::numeric_limits<int>::max())) return false;
  // The last row need not be padded to the stride: 1920x1080 with a stride of 8192 needs 8192 *
  // 1079 + 7680 = 8846848 bytes.
  if (src.size() < stride * (sh - 1) + std::size_t(sw) * 4) return false;
  if (dst.size() < std::size_t(dw) * dh * 4) return false;
  // The channel order stays as it is; only the size changes (and padding
  // becomes an opaque alpha).
  const AVPixelFormat in = fourth == FourthByte::Padding ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGRA;
  // Reuses the context while sizes and formats stay the same; otherwise the library frees it and
  // returns a new one, so the old pointer must be overwritten even with null.
  ctx_ = sws_getCachedContext(ctx_, int(sw), int(sh), in, int(dw), int(dh), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
  if (ctx_ == nullptr) return false;
  const std::uint8_t* src_planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int src_strides[4] = {int(stride), 0, 0, 0};
  std::uint8_t* dst_planes[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int dst_strides[4] = {int(dw * 4), 0, 0, 0};
  return sws_scale(ctx_, src_planes, src_strides, 0, int(sh), dst_planes, dst_strides) == int(dh);
}

std::optional<input::VideoFrame> PictureScaler::scale_frame(const input::VideoFrame& frame, std::uint32_t dw,
                                                            std::uint32_t dh) {
  // Both orders can go through the BGRA path, because each byte position is scaled on its own and
  // alpha is the fourth byte in both. The result keeps the frame's own format.
  if (frame.format != input::PixelFormat::Bgra && frame.format != input::PixelFormat::Rgba) return std::nullopt;
  if (frame.cpu() == nullptr) return std::nullopt;
  auto pixels = scale(frame.plane(0), frame.stride(0, std::size_t(frame.width) * 4), frame.width, frame.height, dw, dh);
  if (pixels.empty()) return std::nullopt;
  input::VideoFrame out;
  out.width = dw;
  out.height = dh;
  out.format = frame.format;
  out.timestamp_us = frame.timestamp_us;
  out.duration_us = frame.duration_us;
  out.captured = frame.captured;
  out.data = input::cpu_frame_data({std::move(pixels)}, {std::size_t(dw) * 4});
  return out;
}

}  // namespace vorla_framework::media::runtime::capture
