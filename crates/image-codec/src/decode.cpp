#include "image_codec/decode.hpp"

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs: the message codes.
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace image_codec {
namespace {

bool within_limits(uint64_t w, uint64_t h) {
  return w > 0 && h > 0 && w <= MAX_IMAGE_SIDE && h <= MAX_IMAGE_SIDE && w * h * 4 <= MAX_IMAGE_BYTES;
}

std::string limit_text(uint64_t w, uint64_t h) {
  return fmt::format("image of {}x{} exceeds the decode limits ({} a side, {} bytes)", w, h, MAX_IMAGE_SIDE,
                     MAX_IMAGE_BYTES);
}

// ------------------------------------------------------------------- PNG
// libpng reports errors by longjmp: the code between setjmp and the end of
// the read holds no object with a destructor, and the output buffer lives in
// the caller.

struct PngInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

struct PngError {
  char text[200];
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (n > in->size - in->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

void png_on_error(png_structp png, png_const_charp msg) {
  auto* err = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(err->text, sizeof err->text, "%s", msg ? msg : "png error");
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

enum class PngStep { Ok, Error, TooLarge, Short };

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The bytes of all IDAT chunks, walking the chunks after the signature until
// IEND or the end of the data (a chunk cut short counts as far as it goes).
uint64_t png_idat_bytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t at = 8;
  while (size - at >= 8) {
    const uint32_t length = be32(data + at);
    const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
    const uint64_t present = std::min<uint64_t>(length, size - at - 8);
    if (idat) total += present;
    if (present < length || size - at - 8 - length < 4) break;
    at += 8 + size_t{length} + 4;
  }
  return total;
}

// Reads the header, checks the limits through `size_ok`, sizes `out` and
// decodes into it.
PngStep read_png(const uint8_t* data, size_t size, std::vector<uint8_t>* out, uint32_t* w_out, uint32_t* h_out,
                 uint64_t* idat_out, PngError* err) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, err, &png_on_error, &png_on_warning);
  if (!png) {
    std::snprintf(err->text, sizeof err->text, "cannot create png reader");
    return PngStep::Error;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(err->text, sizeof err->text, "cannot create png info");
    return PngStep::Error;
  }
  PngInput input{data, size, 0};
  // Rows are set after the header; kept volatile across the longjmp.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return PngStep::Error;
  }
  png_set_read_fn(png, &input, &png_read_mem);
  // Header limits are ours; libpng's own user limits stay as a second guard.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (!within_limits(w, h)) {
    *w_out = w;
    *h_out = h;
    png_destroy_read_struct(&png, &info, nullptr);
    return PngStep::TooLarge;
  }
  // The rows as stored (one filter byte each) must fit in what the IDAT
  // chunks can inflate to; a picture whose data cannot hold its size is
  // refused before its buffer exists.
  const uint64_t stored_rows = uint64_t{h} * (1 + png_get_rowbytes(png, info));
  const uint64_t idat = png_idat_bytes(data, size);
  if (idat * MAX_DEFLATE_RATIO < stored_rows) {
    *w_out = w;
    *h_out = h;
    *idat_out = idat;
    png_destroy_read_struct(&png, &info, nullptr);
    return PngStep::Short;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "unexpected row layout");

  out->resize(static_cast<size_t>(w) * h * 4);
  rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * h));
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out->data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_free(png, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  *w_out = w;
  *h_out = h;
  return PngStep::Ok;
}

// ------------------------------------------------------------------ JPEG

struct JpegErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// libjpeg-turbo reports missing or broken scan data as a warning and goes on
// with zeros: a picture of a few bytes would still cost its whole declared
// size. Those warnings end the decode; the others (extra bytes between
// markers, unknown metadata) are let through.
void jpeg_on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      jpeg_on_error(cinfo);
      break;
    default:
      ++cinfo->err->num_warnings;
  }
}

// Each scan of a progressive picture passes over every block: the scans are
// counted as they start, and their work (scans times pixels) is capped.
struct ScanBudget {
  jpeg_progress_mgr pub;
  uint64_t pixels;
};

void jpeg_on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* budget = reinterpret_cast<const ScanBudget*>(cinfo->progress);
  const auto scans = static_cast<uint64_t>(reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number);
  if (scans > MAX_JPEG_SCANS || scans * budget->pixels > MAX_JPEG_SCAN_WORK) {
    auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    std::snprintf(err->text, sizeof err->text, "%llu scans of %llu pixels exceed the decode work limit",
                  static_cast<unsigned long long>(scans), static_cast<unsigned long long>(budget->pixels));
    std::longjmp(err->jump, 1);
  }
}

// The fewest 8 x 8 blocks any component codes. The first scan of a picture
// codes every block of at least one component with at least one bit each
// (a DC code; a scan without one is a broken progression, refused above), so
// the scan data must hold a bit for each of them.
uint64_t fewest_component_blocks(const jpeg_decompress_struct& cinfo) {
  uint64_t fewest = ~uint64_t{0};
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    fewest = std::min(fewest, uint64_t{comp.width_in_blocks} * comp.height_in_blocks);
  }
  return fewest;
}

enum class JpegStep { Ok, Error, TooLarge, Cmyk, Short };

JpegStep read_jpeg(const uint8_t* data, size_t size, std::vector<uint8_t>* out, uint32_t* w_out, uint32_t* h_out,
                   uint64_t* scan_bytes_out, char* text, size_t text_size) {
  jpeg_decompress_struct cinfo;
  JpegErrorMgr err;
  ScanBudget budget{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = &jpeg_on_error;
  err.pub.emit_message = &jpeg_on_message;
  err.text[0] = 0;
  if (setjmp(err.jump)) {
    std::snprintf(text, text_size, "%s", err.text);
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Error;
  }
  jpeg_create_decompress(&cinfo);
  // Bounds libjpeg's own working memory (progressive coefficient buffers).
  cinfo.mem->max_memory_to_use = 1024L * 1024 * 1024;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  *w_out = cinfo.image_width;
  *h_out = cinfo.image_height;
  if (!within_limits(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::TooLarge;
  }
  // The source stands at the first scan's data: what is left is all the
  // scan data there is.
  const uint64_t scan_bytes = cinfo.src->bytes_in_buffer;
  if (scan_bytes * 8 < fewest_component_blocks(cinfo)) {
    *scan_bytes_out = scan_bytes;
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Short;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Cmyk;
  }
  budget.pub.progress_monitor = &jpeg_on_progress;
  budget.pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  cinfo.progress = &budget.pub;
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
  out->resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return JpegStep::Ok;
}

// ------------------------------------------------------------------ mips
// Integer arithmetic throughout: linear light in units of 2^-28, weights as
// exact integer overlaps, and the encoding back to sRGB by comparing a
// weighted sum with the byte thresholds scaled by the weight total.

constexpr int LINEAR_BITS = 28;
constexpr uint64_t LINEAR_MAX = uint64_t{1} << LINEAR_BITS;
constexpr double LINEAR_ONE = double(LINEAR_MAX);

double srgb_to_linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }

std::array<uint32_t, 256> srgb_to_linear_table() {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint32_t>(std::lround(srgb_to_linear(c / 255.0) * LINEAR_ONE));
  return t;
}

// Linear light back to an sRGB byte, round(255 * encode(v)) clamped: `steps`
// holds the 255 linear values (in units of 2^-28, rounded up) where the
// rounded byte steps up (the encoding is monotonic); a 4096-bucket table
// gives the byte at the bottom of a value's bucket, and at most a couple of
// comparisons finish the job (the steepest part of the curve, near 0, moves
// less than one byte per bucket). A value is a weighted sum with its weight
// total, compared without dividing.
struct LinearToSrgbByte {
  static constexpr int BUCKET_BITS = 12;
  std::array<uint64_t, 256> steps{};
  std::array<uint8_t, (1 << BUCKET_BITS) + 1> start{};
  LinearToSrgbByte() {
    for (int k = 0; k < 255; ++k) {
      steps[k] = static_cast<uint64_t>(std::ceil(srgb_to_linear((k + 0.5) / 255.0) * LINEAR_ONE));
    }
    steps[255] = LINEAR_MAX;  // above every value below 1
    int k = 0;
    for (uint64_t b = 0; b <= (uint64_t{1} << BUCKET_BITS); ++b) {
      const uint64_t v = b << (LINEAR_BITS - BUCKET_BITS);
      while (k < 255 && v >= steps[k]) ++k;
      start[b] = static_cast<uint8_t>(k);
    }
  }
  // The byte of sum / total; sum <= 2^28 * total and total <= 2^28.
  uint8_t operator()(uint64_t sum, uint64_t total) const {
    const uint64_t floor_value = sum / total;
    if (floor_value >= LINEAR_MAX) return 255;
    int k = start[floor_value >> (LINEAR_BITS - BUCKET_BITS)];
    while (sum >= steps[k] * total) ++k;
    return static_cast<uint8_t>(k);
  }
};

// One target index's source pixels along an axis and their overlaps, in
// units of 1 / dst of a source pixel: the overlaps of one target add up to
// src.
struct Span {
  uint32_t first, last;  // inclusive
  std::array<uint32_t, 3> weights;
};

std::vector<Span> spans(uint32_t src, uint32_t dst) {
  std::vector<Span> out(dst);
  for (uint32_t i = 0; i < dst; ++i) {
    const uint64_t lo = uint64_t{i} * src, hi = uint64_t{i + 1} * src;  // times dst
    Span s{};
    s.first = static_cast<uint32_t>(lo / dst);
    s.last = std::min<uint32_t>(src - 1, static_cast<uint32_t>((hi + dst - 1) / dst) - 1);
    for (uint32_t p = s.first; p <= s.last; ++p) {
      const uint64_t overlap = std::min<uint64_t>(uint64_t{p + 1} * dst, hi) - std::max<uint64_t>(uint64_t{p} * dst, lo);
      s.weights[p - s.first] = static_cast<uint32_t>(overlap);
    }
    out[i] = s;
  }
  return out;
}

void downsample(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t nw, uint32_t nh,
                const std::array<uint32_t, 256>& lin, const LinearToSrgbByte& encode) {
  const std::vector<Span> xs = spans(w, nw), ys = spans(h, nh);
  const uint64_t total = uint64_t{w} * h;  // the weights of one target pixel add up to this
  for (uint32_t y = 0; y < nh; ++y) {
    const Span& sy = ys[y];
    for (uint32_t x = 0; x < nw; ++x) {
      const Span& sx = xs[x];
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (uint32_t py = sy.first; py <= sy.last; ++py) {
        const uint64_t wy = sy.weights[py - sy.first];
        const uint8_t* row = src + static_cast<size_t>(py) * w * 4;
        for (uint32_t px = sx.first; px <= sx.last; ++px) {
          const uint64_t wgt = wy * sx.weights[px - sx.first];
          const uint8_t* p = row + static_cast<size_t>(px) * 4;
          r += wgt * lin[p[0]];
          g += wgt * lin[p[1]];
          b += wgt * lin[p[2]];
          a += wgt * p[3];
        }
      }
      uint8_t* o = dst + (static_cast<size_t>(y) * nw + x) * 4;
      o[0] = encode(r, total);
      o[1] = encode(g, total);
      o[2] = encode(b, total);
      o[3] = static_cast<uint8_t>((2 * a + total) / (2 * total));
    }
  }
}

// The common case of `downsample`: both sides halve exactly, so each target
// is the plain mean of a 2 x 2 block. Gives the same bytes (every weight of
// the general case is nw * nh, a factor that cancels out) at a fraction of
// the cost: the weight total is the constant 4, so no division is left.
void halve(const uint8_t* src, uint32_t w, uint8_t* dst, uint32_t nw, uint32_t nh, const std::array<uint32_t, 256>& lin,
           const LinearToSrgbByte& encode) {
  const size_t stride = static_cast<size_t>(w) * 4;
  for (uint32_t y = 0; y < nh; ++y) {
    const uint8_t* top = src + static_cast<size_t>(2 * y) * stride;
    const uint8_t* bottom = top + stride;
    uint8_t* o = dst + static_cast<size_t>(y) * nw * 4;
    for (uint32_t x = 0; x < nw; ++x, top += 8, bottom += 8, o += 4) {
      for (int c = 0; c < 3; ++c) {
        const uint64_t sum = uint64_t{lin[top[c]]} + lin[top[4 + c]] + lin[bottom[c]] + lin[bottom[4 + c]];
        o[c] = encode(sum, 4);
      }
      const uint32_t a = uint32_t{top[3]} + top[7] + bottom[3] + bottom[7];
      o[3] = static_cast<uint8_t>((2 * a + 4) / 8);
    }
  }
}

bool is_png(std::span<const uint8_t> b) {
  static constexpr uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

}  // namespace

base::Result<DecodedPixels, std::string> decode_pixels(std::span<const uint8_t> bytes) {
  DecodedPixels out;
  if (is_png(bytes)) {
    PngError err{};
    uint64_t idat = 0;
    switch (read_png(bytes.data(), bytes.size(), &out.rgba, &out.width, &out.height, &idat, &err)) {
      case PngStep::Ok:
        break;
      case PngStep::Short:
        return base::Err{fmt::format("decode failed (image data of {} bytes cannot hold {}x{} pixels)", idat,
                                     out.width, out.height)};
      case PngStep::TooLarge:
        return base::Err{fmt::format("decode failed ({})", limit_text(out.width, out.height))};
      case PngStep::Error:
        return base::Err{fmt::format("decode failed ({})", err.text)};
    }
  } else if (is_jpeg(bytes)) {
    char text[JMSG_LENGTH_MAX] = {};
    uint64_t scan_bytes = 0;
    switch (read_jpeg(bytes.data(), bytes.size(), &out.rgba, &out.width, &out.height, &scan_bytes, text,
                      sizeof text)) {
      case JpegStep::Ok:
        break;
      case JpegStep::Short:
        return base::Err{fmt::format("decode failed (image data of {} bytes cannot hold {}x{} pixels)", scan_bytes,
                                     out.width, out.height)};
      case JpegStep::TooLarge:
        return base::Err{fmt::format("decode failed ({})", limit_text(out.width, out.height))};
      case JpegStep::Cmyk:
        return base::Err{std::string("unsupported decoded image format Cmyk8")};
      case JpegStep::Error:
        return base::Err{fmt::format("decode failed ({})", text)};
    }
  } else {
    return base::Err{std::string("decode failed (the format could not be guessed: neither PNG nor JPEG)")};
  }
  if (out.rgba.empty()) return base::Err{std::string("decoded image carries no pixels")};
  return out;
}

uint32_t mip_level_count(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

std::vector<uint8_t> build_mip_chain(uint32_t w, uint32_t h, std::span<const uint8_t> level0) {
  size_t total = 0;
  for (uint32_t lw = w, lh = h;; lw = lw > 1 ? lw / 2 : 1, lh = lh > 1 ? lh / 2 : 1) {
    total += static_cast<size_t>(lw) * lh * 4;
    if (lw == 1 && lh == 1) break;
  }
  std::vector<uint8_t> out(total);
  std::memcpy(out.data(), level0.data(), static_cast<size_t>(w) * h * 4);
  if (w == 1 && h == 1) return out;
  const std::array<uint32_t, 256> lin = srgb_to_linear_table();
  const LinearToSrgbByte encode;
  size_t offset = 0;
  while (w > 1 || h > 1) {
    const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    const size_t next = offset + static_cast<size_t>(w) * h * 4;
    if (w == 2 * nw && h == 2 * nh) {
      halve(out.data() + offset, w, out.data() + next, nw, nh, lin, encode);
    } else {
      downsample(out.data() + offset, w, h, out.data() + next, nw, nh, lin, encode);
    }
    offset = next;
    w = nw;
    h = nh;
  }
  return out;
}

base::Result<ecs::std_plugins::Image, std::string> decode_image(std::span<const uint8_t> bytes) {
  auto pixels = decode_pixels(bytes);
  if (!pixels) return base::Err{std::move(pixels).error()};
  using namespace ecs::std_plugins;
  Image img;
  img.texture.size = {pixels->width, pixels->height, 1};
  img.texture.format = TextureFormat::Rgba8UnormSrgb;
  img.texture.dimension = TextureDimension::D2;
  img.texture.mip_level_count = mip_level_count(pixels->width, pixels->height);
  img.data = build_mip_chain(pixels->width, pixels->height, pixels->rgba);
  img.data_order = ImageDataOrder::LayerMajor;
  SamplerDescriptor s;
  s.address_mode_u = AddressMode::Repeat;
  s.address_mode_v = AddressMode::Repeat;
  s.address_mode_w = AddressMode::ClampToEdge;
  s.mag_filter = s.min_filter = s.mipmap_filter = FilterMode::Linear;
  s.lod_min_clamp = 0;
  s.lod_max_clamp = 32;
  s.anisotropy_clamp = 1;
  img.sampler.descriptor = s;
  return img;
}

}  // namespace image_codec
