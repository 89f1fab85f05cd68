/*
 * Turns raw camera samples in four pixel formats into BGRA video frames. Both forms of
 * camera_frame_to_bgra get a buffer of width x height x 4 bytes, fresh or from a pool, let
 * convert_into fill it and wrap it as a frame without copying again. A sample that cannot be
 * converted still yields a frame, all zero and not marked opaque. MJPEG goes through libjpeg,
 * whose errors come back by longjmp.
 */
#include "vorla_framework/media/runtime/capture/camera/frame.hpp"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "vorla_framework/media/runtime/capture/frame_pool.hpp"
#include "vorla_framework/media/runtime/core/video/convert.hpp"

namespace vorla_framework::media::runtime::capture::camera {
namespace {

namespace cv = core::video;

// `mgr` must stay the first member: libjpeg hands back a pointer to it, which on_jpeg_error casts
// to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process; the
// jump leads back into decode_mjpeg.
void on_jpeg_error(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(err->jump, 1);
}
// Corrupt-data warnings (a truncated picture) are not failures: the decoder
// fills what is missing.
void on_jpeg_message(j_common_ptr, int) {}

}  // namespace

std::string_view to_string(CameraPixelFormat format) {
  switch (format) {
    case CameraPixelFormat::Nv12: return "NV12";
    case CameraPixelFormat::Yuyv: return "YUYV";
    case CameraPixelFormat::Mjpeg: return "MJPEG";
    case CameraPixelFormat::Xrgb32: return "XRGB32";
  }
  return "unknown";
}

// False for empty input, a `dst` that is too small, a picture of another size or a decoding error;
// `dst` may then hold some rows already.
bool decode_mjpeg(std::span<const std::uint8_t> jpeg, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> dst) {
  if (jpeg.empty() || dst.size() < std::size_t(width) * height * 4) return false;
  // Only C objects live between setjmp and a longjmp back to it.
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  err.mgr.emit_message = on_jpeg_message;
  // Set before jpeg_create_decompress, since that call can already report an error through the
  // handler.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // The rows below are placed by `width`, so a picture of any other size would be skewed or run
  // past `dst`.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != width || info.image_height != height) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // A libjpeg-turbo extension that writes the final byte order directly, with full alpha.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    // output_scanline moves on with each row read, so it is both the loop counter and the row's
    // place in `dst`.
    JSAMPROW row = dst.data() + std::size_t(info.output_scanline) * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

namespace {

// Converts one sample into `px` (width x height x 4 bytes, any contents):
// every byte is written, all zero when the sample cannot be converted.
// True when converted: then every alpha is full.
bool convert_into(CameraPixelFormat format, std::span<const std::uint8_t> bytes, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> px) {
  const std::size_t w = width, h = height;
  bool converted = false;
  switch (format) {
    case CameraPixelFormat::Nv12: {
      // A full-size luma plane, then interleaved chroma of half that size: 640x480 needs 307200 +
      // 153600 = 460800 bytes.
      const std::size_t luma = w * h;
      converted = bytes.size() >= luma + luma / 2 &&
                  cv::nv12_to_rgba({bytes.first(luma), w}, {bytes.subspan(luma), w}, width, height, true, px);
      break;
    }
    case CameraPixelFormat::Yuyv:
      // YUYV stores pixels in pairs that share their chroma, so one column alone cannot be
      // converted.
      converted = w >= 2 && cv::yuyv_to_rgba({bytes, w * 2}, width, height, true, px);
      break;
    case CameraPixelFormat::Mjpeg:
      converted = decode_mjpeg(bytes, width, height, px);
      break;
    case CameraPixelFormat::Xrgb32:
      converted = w * h > 0 && cv::opaque_bgra({bytes, w * 4}, width, height, px);
      break;
  }
  // Clears rows a failed decode left behind, and whatever an earlier frame left in a pooled
  // buffer.
  if (!converted) std::fill(px.begin(), px.end(), 0);
  return converted;
}

input::VideoFrame bgra_frame(std::shared_ptr<std::vector<std::uint8_t>> pixels, std::uint32_t width, std::uint32_t height,
                             std::int64_t timestamp_us, bool opaque) {
  input::VideoFrame f;
  f.width = width;
  f.height = height;
  f.format = input::PixelFormat::Bgra;
  f.timestamp_us = timestamp_us;
  // One plane with packed rows; the frame shares ownership of the pixels.
  f.data = input::CpuFrameData{{std::move(pixels)}, {std::size_t(width) * 4}};
  f.captured = true;
  f.opaque = opaque;
  return f;
}

}  // namespace

input::VideoFrame camera_frame_to_bgra(CameraPixelFormat format, std::span<const std::uint8_t> bytes,
                                       std::uint32_t width, std::uint32_t height, std::int64_t timestamp_us) {
  auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 4);
  const bool converted = convert_into(format, bytes, width, height, *px);
  return bgra_frame(std::move(px), width, height, timestamp_us, converted);
}

input::VideoFrame camera_frame_to_bgra(CameraPixelFormat format, std::span<const std::uint8_t> bytes,
                                       std::uint32_t width, std::uint32_t height, std::int64_t timestamp_us,
                                       FramePool& pool) {
  // A recycled buffer may still hold an old picture, which is fine because convert_into writes
  // every byte.
  auto px = pool.acquire(std::size_t(width) * height * 4);
  const bool converted = convert_into(format, bytes, width, height, *px);
  return bgra_frame(std::move(px), width, height, timestamp_us, converted);
}

}  // namespace vorla_framework::media::runtime::capture::camera
