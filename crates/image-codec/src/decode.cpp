#include "image_codec/decode.hpp"

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs: the message codes.
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace image_codec {
namespace {

bool within_limits(uint64_t w, uint64_t h, const DecodeBudget& budget) {
  return w > 0 && h > 0 && w <= budget.max_side && h <= budget.max_side && w * h <= budget.max_pixels;
}

std::string limit_text(uint64_t w, uint64_t h, const DecodeBudget& budget) {
  return fmt::format("image of {}x{} exceeds the decode limits ({} a side, {} bytes)", w, h, budget.max_side,
                     budget.max_pixels * 4);
}

// Whether a picture within the limits claims more pixels than its image data
// pays for: more than `pixels_per_byte` times its bytes (no cap when 0).
bool too_dense(uint64_t w, uint64_t h, uint64_t data_bytes, const DecodeBudget& budget) {
  const uint64_t pixels = w * h;
  return pixels > budget.free_pixels && budget.pixels_per_byte != 0 &&
         (pixels - 1) / budget.pixels_per_byte >= data_bytes;
}

std::string dense_text(uint64_t w, uint64_t h, uint64_t data_bytes, const DecodeBudget& budget) {
  return fmt::format("{}x{} pixels from {} bytes of image data exceed {} a byte above {}", w, h, data_bytes,
                     budget.pixels_per_byte, budget.free_pixels);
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

enum class PngStep { Ok, Error, TooLarge, Short, Dense };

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

// Reads the header, checks it against the budget, sizes `out` and decodes
// into it.
PngStep read_png(const uint8_t* data, size_t size, const DecodeBudget& budget, std::vector<uint8_t>* out,
                 uint32_t* w_out, uint32_t* h_out, uint64_t* idat_out, PngError* err) {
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
  *w_out = w;
  *h_out = h;
  if (!within_limits(w, h, budget)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngStep::TooLarge;
  }
  // The rows as stored (one filter byte each) must fit in what the IDAT
  // chunks can inflate to; a picture whose data cannot hold its size is
  // refused before its buffer exists, and so is one of more pixels a byte of
  // IDAT than the budget allows.
  const uint64_t stored_rows = uint64_t{h} * (1 + png_get_rowbytes(png, info));
  const uint64_t idat = png_idat_bytes(data, size);
  *idat_out = idat;
  if (idat * MAX_DEFLATE_RATIO < stored_rows || too_dense(w, h, idat, budget)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return idat * MAX_DEFLATE_RATIO < stored_rows ? PngStep::Short : PngStep::Dense;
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

enum class JpegStep { Ok, Error, TooLarge, Cmyk, Short, Dense };

JpegStep read_jpeg(const uint8_t* data, size_t size, const DecodeBudget& budget, std::vector<uint8_t>* out,
                   uint32_t* w_out, uint32_t* h_out, uint64_t* scan_bytes_out, char* text, size_t text_size) {
  jpeg_decompress_struct cinfo;
  JpegErrorMgr err;
  ScanBudget scans{};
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
  if (!within_limits(cinfo.image_width, cinfo.image_height, budget)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::TooLarge;
  }
  // The source stands at the first scan's data: what is left is all the
  // scan data there is.
  const uint64_t scan_bytes = cinfo.src->bytes_in_buffer;
  *scan_bytes_out = scan_bytes;
  if (scan_bytes * 8 < fewest_component_blocks(cinfo)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Short;
  }
  if (too_dense(cinfo.image_width, cinfo.image_height, scan_bytes, budget)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Dense;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return JpegStep::Cmyk;
  }
  scans.pub.progress_monitor = &jpeg_on_progress;
  scans.pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  cinfo.progress = &scans.pub;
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
// exact integer overlaps, and the encoding back to sRGB by counting the
// byte thresholds, scaled by the level's weight total, that a weighted sum
// reaches: no division per pixel.

constexpr int LINEAR_BITS = 28;
constexpr uint64_t LINEAR_MAX = uint64_t{1} << LINEAR_BITS;
constexpr double LINEAR_ONE = double(LINEAR_MAX);

double srgb_to_linear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }

std::array<uint32_t, 256> srgb_to_linear_table() {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint32_t>(std::lround(srgb_to_linear(c / 255.0) * LINEAR_ONE));
  return t;
}

// The 255 linear values (in units of 2^-28, rounded up) where the sRGB byte,
// round(255 * encode(v)) clamped, steps up; the encoding is monotonic.
std::array<uint64_t, 255> srgb_steps() {
  std::array<uint64_t, 255> steps{};
  for (int k = 0; k < 255; ++k) {
    steps[k] = static_cast<uint64_t>(std::ceil(srgb_to_linear((k + 0.5) / 255.0) * LINEAR_ONE));
  }
  return steps;
}

// A weighted sum to a byte: the number of thresholds at or below the sum.
// `at[k]` is the least sum of byte k + 1 (the last entry lies above every
// sum); `start`, indexed by the sum's top bits, holds the count at the bottom
// of each bucket, and a comparison or two finishes the job.
class Quantiser {
 public:
  // `at` filled, `max_sum` the largest sum there can be; at most 2^bits
  // buckets.
  void index(uint64_t max_sum, int bits) {
    at_[255] = ~uint64_t{0};
    shift_ = std::max(0, static_cast<int>(std::bit_width(max_sum)) - bits);
    start_.resize((max_sum >> shift_) + 1);
    unsigned k = 0;
    for (uint64_t j = 0; j < start_.size(); ++j) {
      while (at_[k] <= j << shift_) ++k;
      start_[j] = static_cast<uint8_t>(k);
    }
  }
  uint64_t& at(unsigned k) { return at_[k]; }
  uint8_t operator()(uint64_t sum) const {
    unsigned k = start_[sum >> shift_];
    while (sum >= at_[k]) ++k;
    return static_cast<uint8_t>(k);
  }

 private:
  std::array<uint64_t, 256> at_{};
  std::vector<uint8_t> start_;
  int shift_ = 0;
};

// The bytes of one level whose target pixels each weigh `total`: colour
// round(255 * encode(sum / total)), alpha round(sum / total). Colour buckets
// are at most 2^16 linear units wide (the byte steps are at least 81,000
// apart), alpha buckets at most one unit.
struct LevelEncoder {
  Quantiser colour, alpha;
  LevelEncoder(uint64_t total, const std::array<uint64_t, 255>& steps) {
    for (unsigned k = 0; k < 255; ++k) {
      colour.at(k) = steps[k] * total;
      // round(a / total) > k exactly when 2a >= (2k + 1) total.
      alpha.at(k) = ((2 * k + 1) * total + 1) / 2;
    }
    colour.index(LINEAR_MAX * total, 13);
    alpha.index(255 * total, 9);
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

// The general case (an odd side): each target row first sums its source
// rows down the columns with their weights, then each target pixel sums its
// three columns of that (an unused tap weighs 0). Exact integer sums, so the
// same bytes as weighing each source pixel by the product of its overlaps.
// A column sum stays below 2^28 * h <= 2^42 and a target's below
// 2^28 * w * h <= 2^56. A source row in linear light is kept for the next
// target row, which starts with it whenever the side is odd.
void downsample(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t nw, uint32_t nh,
                const std::array<uint32_t, 256>& lin, const std::array<uint64_t, 255>& steps) {
  const std::vector<Span> xs = spans(w, nw), ys = spans(h, nh);
  const LevelEncoder encode(uint64_t{w} * h, steps);  // the weights of one target pixel add up to w * h
  const size_t stride = static_cast<size_t>(w) * 4;
  // Two spare pixels, always 0, for the unused taps past the end of a row.
  std::vector<uint64_t> columns(stride + 8);
  std::vector<uint32_t> linear[3];
  uint32_t linear_row[3] = {~0u, ~0u, ~0u};
  for (auto& l : linear) l.resize(stride);
  for (uint32_t y = 0; y < nh; ++y) {
    const Span& sy = ys[y];
    const uint32_t* rows[3];
    for (uint32_t t = 0; t < 3; ++t) {
      const uint32_t py = std::min(sy.first + t, sy.last);  // an unused tap weighs 0
      const uint32_t slot = py % 3;
      uint32_t* l = linear[slot].data();
      if (linear_row[slot] != py) {
        const uint8_t* row = src + static_cast<size_t>(py) * stride;
        for (size_t i = 0; i < stride; i += 4) {
          l[i] = lin[row[i]];
          l[i + 1] = lin[row[i + 1]];
          l[i + 2] = lin[row[i + 2]];
          l[i + 3] = row[i + 3];
        }
        linear_row[slot] = py;
      }
      rows[t] = l;
    }
    const uint64_t w0 = sy.weights[0], w1 = sy.weights[1], w2 = sy.weights[2];
    for (size_t i = 0; i < stride; ++i) columns[i] = w0 * rows[0][i] + w1 * rows[1][i] + w2 * rows[2][i];
    uint8_t* o = dst + static_cast<size_t>(y) * nw * 4;
    for (uint32_t x = 0; x < nw; ++x, o += 4) {
      const Span& sx = xs[x];
      const uint64_t* c = columns.data() + static_cast<size_t>(sx.first) * 4;
      uint64_t sum[4];
      for (int k = 0; k < 4; ++k) {
        sum[k] = sx.weights[0] * c[k] + sx.weights[1] * c[4 + k] + uint64_t{sx.weights[2]} * c[8 + k];
      }
      o[0] = encode.colour(sum[0]);
      o[1] = encode.colour(sum[1]);
      o[2] = encode.colour(sum[2]);
      o[3] = encode.alpha(sum[3]);
    }
  }
}

// The common case of `downsample`: both sides halve exactly, so each target
// is the plain mean of a 2 x 2 block. Gives the same bytes (every weight of
// the general case is nw * nh, a factor that cancels out) at a fraction of
// the cost: the weight total is the constant 4.
void halve(const uint8_t* src, uint32_t w, uint8_t* dst, uint32_t nw, uint32_t nh, const std::array<uint32_t, 256>& lin,
           const LevelEncoder& encode) {
  const size_t stride = static_cast<size_t>(w) * 4;
  for (uint32_t y = 0; y < nh; ++y) {
    const uint8_t* top = src + static_cast<size_t>(2 * y) * stride;
    const uint8_t* bottom = top + stride;
    uint8_t* o = dst + static_cast<size_t>(y) * nw * 4;
    for (uint32_t x = 0; x < nw; ++x, top += 8, bottom += 8, o += 4) {
      for (int c = 0; c < 3; ++c) {
        o[c] = encode.colour(uint64_t{lin[top[c]]} + lin[top[4 + c]] + lin[bottom[c]] + lin[bottom[4 + c]]);
      }
      o[3] = encode.alpha(uint64_t{top[3]} + top[7] + bottom[3] + bottom[7]);
    }
  }
}

bool is_png(std::span<const uint8_t> b) {
  static constexpr uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

}  // namespace

base::Result<DecodedPixels, std::string> decode_pixels(std::span<const uint8_t> bytes, const DecodeBudget& budget) {
  DecodedPixels out;
  if (is_png(bytes)) {
    PngError err{};
    uint64_t idat = 0;
    switch (read_png(bytes.data(), bytes.size(), budget, &out.rgba, &out.width, &out.height, &idat, &err)) {
      case PngStep::Ok:
        break;
      case PngStep::Short:
        return base::Err{fmt::format("decode failed (image data of {} bytes cannot hold {}x{} pixels)", idat,
                                     out.width, out.height)};
      case PngStep::Dense:
        return base::Err{fmt::format("decode failed ({})", dense_text(out.width, out.height, idat, budget))};
      case PngStep::TooLarge:
        return base::Err{fmt::format("decode failed ({})", limit_text(out.width, out.height, budget))};
      case PngStep::Error:
        return base::Err{fmt::format("decode failed ({})", err.text)};
    }
  } else if (is_jpeg(bytes)) {
    char text[JMSG_LENGTH_MAX] = {};
    uint64_t scan_bytes = 0;
    switch (read_jpeg(bytes.data(), bytes.size(), budget, &out.rgba, &out.width, &out.height, &scan_bytes, text,
                      sizeof text)) {
      case JpegStep::Ok:
        break;
      case JpegStep::Short:
        return base::Err{fmt::format("decode failed (image data of {} bytes cannot hold {}x{} pixels)", scan_bytes,
                                     out.width, out.height)};
      case JpegStep::Dense:
        return base::Err{fmt::format("decode failed ({})", dense_text(out.width, out.height, scan_bytes, budget))};
      case JpegStep::TooLarge:
        return base::Err{fmt::format("decode failed ({})", limit_text(out.width, out.height, budget))};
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
  const std::array<uint64_t, 255> steps = srgb_steps();
  const LevelEncoder quarter(4, steps);
  size_t offset = 0;
  while (w > 1 || h > 1) {
    const uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    const size_t next = offset + static_cast<size_t>(w) * h * 4;
    if (w == 2 * nw && h == 2 * nh) {
      halve(out.data() + offset, w, out.data() + next, nw, nh, lin, quarter);
    } else {
      downsample(out.data() + offset, w, h, out.data() + next, nw, nh, lin, steps);
    }
    offset = next;
    w = nw;
    h = nh;
  }
  return out;
}

base::Result<ecs::std_plugins::Image, std::string> decode_image(std::span<const uint8_t> bytes,
                                                                const DecodeBudget& budget) {
  auto pixels = decode_pixels(bytes, budget);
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
