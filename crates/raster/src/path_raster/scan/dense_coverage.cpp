#include "path_raster/scan/dense_coverage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "path_raster/analytic_fixed.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

using analytic_path::AnalyticPath;
using analytic_path::PathSegment;
using analytic_path::PointF;
using analytic_path::SegmentKind;
using namespace analytic_fixed;

namespace {

// Positions are in 1/256 pixel; a cell's sum for a fully covered pixel is
// 2 * 256 * 256 (twice the area, so the mean of two x fractions needs no halving).
constexpr int32_t ONE = 256;
constexpr int32_t FULL = 2 * ONE * ONE;
// Sums of the other sign (or beyond FULL) smaller than this are rounding.
constexpr int32_t SLACK = FULL / 64;
// Each line adds at most FULL to a pixel's sum: with at most this many the
// true sums fit int32, so the wrapped ones are exact.
constexpr uint32_t MAX_LINES = 8192;
// Curves become chords no farther than this from the curve, in pixels.
constexpr float CURVE_TOLERANCE = 1.0f / 8.0f;
constexpr int MAX_CHORDS = 64;

// 2^24 / d rounded, for d up to eight pixels in 1/256 pixel: quotients by
// d become a multiply and a shift.
constexpr int RECIPROCAL_BITS = 24;
constexpr int64_t RECIPROCAL_MAX = 8 * ONE;
constexpr std::array<int32_t, RECIPROCAL_MAX + 1> make_reciprocals() {
  std::array<int32_t, RECIPROCAL_MAX + 1> t{};
  for (int64_t d = 1; d <= RECIPROCAL_MAX; ++d) {
    t[static_cast<size_t>(d)] = static_cast<int32_t>(((int64_t{1} << RECIPROCAL_BITS) + d / 2) / d);
  }
  return t;
}
constexpr std::array<int32_t, RECIPROCAL_MAX + 1> RECIPROCALS = make_reciprocals();

// n^4 for n up to MAX_CHORDS (exact in float: below 2^24).
constexpr std::array<float, MAX_CHORDS + 1> make_fourth_powers() {
  std::array<float, MAX_CHORDS + 1> t{};
  for (int n = 0; n <= MAX_CHORDS; ++n) t[static_cast<size_t>(n)] = static_cast<float>(n * n * n * n);
  return t;
}
constexpr std::array<float, MAX_CHORDS + 1> FOURTH_POWERS = make_fourth_powers();

// |p0 - 2 p1 + p2|^2, the squared second difference of three control points.
inline float second_difference(const PointF& p0, const PointF& p1, const PointF& p2) {
  const float dx = p0.x - 2.0f * p1.x + p2.x;
  const float dy = p0.y - 2.0f * p1.y + p2.y;
  return dx * dx + dy * dy;
}

// Chords of a curve whose squared second derivative is at most `strain`.
// A chord of 1/n of the curve strays at most |B''| / (8 n^2): n^4 must reach
// (|B''| / (8 tolerance))^2.
inline int chord_count(float strain) {
  const float need = strain / (64.0f * CURVE_TOLERANCE * CURVE_TOLERANCE);
  int n = 1;
  while (n < MAX_CHORDS && FOURTH_POWERS[static_cast<size_t>(n)] < need) ++n;
  return n;
}

PointF curve_at(const PathSegment& s, float t) {
  const float u = 1.0f - t;
  if (s.kind == SegmentKind::Quadratic) {
    const float a = u * u, b = 2.0f * u * t, c = t * t;
    return {a * s.pts[0].x + b * s.pts[1].x + c * s.pts[2].x, a * s.pts[0].y + b * s.pts[1].y + c * s.pts[2].y};
  }
  const float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
  return {a * s.pts[0].x + b * s.pts[1].x + c * s.pts[2].x + d * s.pts[3].x,
          a * s.pts[0].y + b * s.pts[1].y + c * s.pts[2].y + d * s.pts[3].y};
}

// Device positions to cells of the buffer, in 1/256 pixel from the
// rectangle's corner and clamped into it: x truncated, path points' y to
// the nearest quarter row (halves up), chord points' y truncated.
struct CellGrid {
  int32_t origin_x, origin_y, max_x, max_y;

  int32_t x(float v) const { return std::clamp(static_cast<int32_t>(v * 256.0f) - origin_x, 0, max_x); }
  int32_t end_y(float v) const {
    const int32_t q = (static_cast<int32_t>(v * 256.0f) + 32) & ~63;
    return std::clamp(q - origin_y, 0, max_y);
  }
  int32_t inner_y(float v) const { return std::clamp(static_cast<int32_t>(v * 256.0f) - origin_y, 0, max_y); }
};

// The chord ends inside the quadratic p0, p1, p2 (all but p2), in cells,
// into xs and ys; returns how many (below MAX_CHORDS).
[[gnu::always_inline]] inline int quad_chords(const PointF& p0, const PointF& p1, const PointF& p2,
                                              const CellGrid& grid, int32_t* xs, int32_t* ys) {
  const int n = chord_count(4.0f * second_difference(p0, p1, p2));
  if (n == 1) return 0;  // one chord: the segment's own line
  const float step = 1.0f / static_cast<float>(n);
  // Forward differences of p0 + b t + a t^2.
  const PointF a{p0.x - 2.0f * p1.x + p2.x, p0.y - 2.0f * p1.y + p2.y};
  const PointF b{2.0f * (p1.x - p0.x), 2.0f * (p1.y - p0.y)};
  const float h2 = step * step;
  PointF p = p0;
  PointF d{b.x * step + a.x * h2, b.y * step + a.y * h2};
  const PointF dd{2.0f * a.x * h2, 2.0f * a.y * h2};
  for (int i = 1; i < n; ++i) {
    p = {p.x + d.x, p.y + d.y};
    d = {d.x + dd.x, d.y + dd.y};
    xs[i - 1] = grid.x(p.x);
    ys[i - 1] = grid.inner_y(p.y);
  }
  return n - 1;
}

// The same for the cubic s.
int cubic_chords(const PathSegment& s, const CellGrid& grid, int32_t* xs, int32_t* ys) {
  const float strain = 36.0f * std::max(second_difference(s.pts[0], s.pts[1], s.pts[2]),
                                        second_difference(s.pts[1], s.pts[2], s.pts[3]));
  const int n = chord_count(strain);
  const float step = 1.0f / static_cast<float>(n);
  for (int i = 1; i < n; ++i) {
    const PointF p = curve_at(s, static_cast<float>(i) * step);
    xs[i - 1] = grid.x(p.x);
    ys[i - 1] = grid.inner_y(p.y);
  }
  return n - 1;
}

// Resolves one row of sums (prefix sum, magnitude, 8 bits) into `out`,
// clearing the cells; widens [lo, hi] to the sums seen. Returns whether any
// pixel of the row is covered.
bool resolve_row(int32_t* row, int32_t width, bool snap, uint8_t* out, int32_t& lo, int32_t& hi) {
  int32_t sum = 0;
  int32_t any = 0;
  for (int32_t i = 0; i < width; ++i) {
    sum = wadd(sum, row[i]);
    row[i] = 0;
    lo = std::min(lo, sum);
    hi = std::max(hi, sum);
    int32_t a = std::min((sum < 0 ? -sum : sum) >> 9, 255);
    if (snap) a = a < 8 ? 0 : (a > 247 ? 255 : a);
    out[i] = static_cast<uint8_t>(a);
    any |= a;
  }
  return any != 0;
}

void resolve_rows_scalar(int32_t* cells, int32_t stride, int32_t width, int32_t height, bool snap, uint8_t* out,
                         int32_t& lo, int32_t& hi, uint8_t* covered) {
  for (int32_t r = 0; r < height; ++r) {
    int32_t* row = cells + static_cast<ptrdiff_t>(r) * stride;
    const bool any = resolve_row(row, width, snap, out + static_cast<ptrdiff_t>(r) * width, lo, hi);
    if (covered != nullptr) covered[r] = any;
    std::fill(row + width, row + stride, 0);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void resolve_rows_avx2(int32_t* cells, int32_t stride, int32_t width,
                                                       int32_t height, bool snap, uint8_t* out, int32_t& lo,
                                                       int32_t& hi, uint8_t* covered) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i max_value = _mm256_set1_epi32(255);
  const __m256i below = _mm256_set1_epi32(8);
  const __m256i above = _mm256_set1_epi32(247);
  const __m256i last_lane = _mm256_set1_epi32(7);
  __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
  const int64_t total = static_cast<int64_t>(height) * width;
  for (int32_t r = 0; r < height; ++r) {
    int32_t* row = cells + static_cast<ptrdiff_t>(r) * stride;
    uint8_t* o = out + static_cast<ptrdiff_t>(r) * width;
    // Bytes of `out` from this row's start on.
    const int64_t room = total - static_cast<int64_t>(r) * width;
    __m256i carry = zero;
    __m128i any = _mm_setzero_si128();
    // Rows are padded to whole vectors: past the row's end the sums are 0
    // (every row's lines add up to nothing), and the bytes written past it
    // land in later rows, written after. The last vector of the last row
    // writes only its own bytes.
    int32_t i = 0;
    for (; i < width; i += 8) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), zero);
      // Prefix sum: within each 128-bit half, then the low half's total
      // into the high half, then the row so far.
      x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
      x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
      __m256i low_total = _mm256_shuffle_epi32(x, 0xFF);
      low_total = _mm256_permute2x128_si256(low_total, low_total, 0x08);
      x = _mm256_add_epi32(_mm256_add_epi32(x, low_total), carry);
      carry = _mm256_permutevar8x32_epi32(x, last_lane);
      vlo = _mm256_min_epi32(vlo, x);
      vhi = _mm256_max_epi32(vhi, x);
      __m256i a = _mm256_min_epi32(_mm256_srli_epi32(_mm256_abs_epi32(x), 9), max_value);
      if (snap) {
        a = _mm256_andnot_si256(_mm256_cmpgt_epi32(below, a), a);
        a = _mm256_blendv_epi8(a, max_value, _mm256_cmpgt_epi32(a, above));
      }
      __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
      packed = _mm_packus_epi16(packed, packed);
      any = _mm_or_si128(any, packed);
      if (i + 8 <= room) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), packed);
      } else {
        auto bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(packed));
        for (int32_t k = i; k < width; ++k, bytes >>= 8) o[k] = static_cast<uint8_t>(bytes);
      }
    }
    // The spare cells past the last vector: none or one vector more, as the
    // stride is width + 2 rounded up to whole vectors.
    if (i < stride) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), zero);
    if (covered != nullptr) covered[r] = _mm_cvtsi128_si64(any) != 0;
  }
  // Lanes folded in registers, without a branch (searched through memory,
  // the eight lanes cost a branch on each sum).
  vlo = _mm256_min_epi32(vlo, _mm256_permute2x128_si256(vlo, vlo, 0x01));
  vhi = _mm256_max_epi32(vhi, _mm256_permute2x128_si256(vhi, vhi, 0x01));
  vlo = _mm256_min_epi32(vlo, _mm256_shuffle_epi32(vlo, 0x4E));
  vhi = _mm256_max_epi32(vhi, _mm256_shuffle_epi32(vhi, 0x4E));
  vlo = _mm256_min_epi32(vlo, _mm256_shuffle_epi32(vlo, 0xB1));
  vhi = _mm256_max_epi32(vhi, _mm256_shuffle_epi32(vhi, 0xB1));
  lo = std::min(lo, _mm256_cvtsi256_si32(vlo));
  hi = std::max(hi, _mm256_cvtsi256_si32(vhi));
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

void resolve_rows(int32_t* cells, int32_t stride, int32_t width, int32_t height, bool snap, uint8_t* out,
                  int32_t& lo, int32_t& hi, [[maybe_unused]] bool vector, uint8_t* covered) {
#if defined(__x86_64__)
  if (vector && have_avx2()) {
    resolve_rows_avx2(cells, stride, width, height, snap, out, lo, hi, covered);
    return;
  }
#endif
  resolve_rows_scalar(cells, stride, width, height, snap, out, lo, hi, covered);
}

}  // namespace

DenseSums::DenseSums(DenseScratch& scratch, IntRect fill_rect) : rect_(fill_rect) {
  const int64_t width = static_cast<int64_t>(fill_rect.right) - fill_rect.left;
  const int64_t height = static_cast<int64_t>(fill_rect.bottom) - fill_rect.top;
  // Two spare cells per row, rounded up to whole vectors of eight.
  const int64_t stride = (width + 2 + 7) & ~int64_t{7};
  if (width <= 0 || height <= 0 || stride * height > DENSE_MAX_CELLS) return;
  const auto count = static_cast<size_t>(stride * height);
  if (scratch.cells.size() < count) scratch.cells.resize(count, 0);
  cells_ = scratch.cells.data();
  stride_ = static_cast<int32_t>(stride);
}

namespace {

// The part of a line inside one row that crosses from cell xa >> 8 to a
// later one (xa < xb), `height` high (1/256 pixel, at most 256) and signed
// by `sign`; `slope` is the line's |dy / dx| in Q16.16. Each cell the piece
// crosses gets its height times the distance from the piece's mean x to the
// cell's right side; the next cell gets the rest of the height, so a prefix
// sum over the row yields the area right of the piece.
[[gnu::noinline]] void row_span_wide(int32_t* row, int32_t xa, int32_t xb, int32_t height, int32_t sign,
                                     int64_t slope) {
  const int32_t ca = xa >> 8, cb = xb >> 8;
  // y travelled along the piece, Q16.16 of 1/256 pixel.
  int64_t travelled = static_cast<int64_t>((ca + 1) * ONE - xa) * slope;
  const int64_t per_column = slope * ONE;
  int32_t used = static_cast<int32_t>(std::min<int64_t>(height, travelled >> 16));
  const int32_t fa = (xa & 255) + ONE;
  row[ca] = wadd(row[ca], used * sign * (2 * ONE - fa));
  row[ca + 1] = wadd(row[ca + 1], used * sign * fa);
  for (int32_t c = ca + 1; c < cb; ++c) {
    travelled += per_column;
    const auto y = static_cast<int32_t>(std::min<int64_t>(height, travelled >> 16));
    const int32_t h = (y - used) * sign * ONE;
    used = y;
    row[c] = wadd(row[c], h);
    row[c + 1] = wadd(row[c + 1], h);
  }
  const int32_t h = (height - used) * sign;
  const int32_t fb = xb & 255;
  row[cb] = wadd(row[cb], h * (2 * ONE - fb));
  row[cb + 1] = wadd(row[cb + 1], h * fb);
}

// The same in either direction. Only the heights of the pieces in each
// cell matter, not their direction: the walk goes left to right. Most
// pieces that leave their cell cross one column boundary; they are summed
// here, in a leaf with few registers, and the others in row_span_wide.
// Both stay out of line: inlined, they crowd the registers of the line
// loop around them.
[[gnu::noinline]] void row_span(int32_t* row, int32_t xa, int32_t xb, int32_t height, int32_t sign,
                                int64_t slope) {
  if (xa > xb) std::swap(xa, xb);
  const int32_t ca = xa >> 8;
  if ((xb >> 8) != ca + 1) {
    row_span_wide(row, xa, xb, height, sign, slope);
    return;
  }
  const auto used = static_cast<int32_t>(
      std::min<int64_t>(height, (static_cast<int64_t>((ca + 1) * ONE - xa) * slope) >> 16));
  const int32_t fa = (xa & 255) + ONE;
  row[ca] = wadd(row[ca], used * sign * (2 * ONE - fa));
  row[ca + 1] = wadd(row[ca + 1], used * sign * fa);
  const int32_t h = (height - used) * sign;
  const int32_t fb = xb & 255;
  row[ca + 1] = wadd(row[ca + 1], h * (2 * ONE - fb));
  row[ca + 2] = wadd(row[ca + 2], h * fb);
}

// The piece of a line from (xa, ya) to (xb, yb), 0 <= ya < yb <= 256, in
// `row`; sign, dx and dy are the line's (dy > 0).
[[gnu::always_inline]] inline void add_piece(int32_t* row, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
                                             int32_t sign, int64_t dx, int64_t dy) {
  const int32_t ca = xa >> 8;
  if (ca == (xb >> 8)) {
    const int32_t h = (yb - ya) * sign;
    const int32_t f = (xa & 255) + (xb & 255);
    row[ca] = wadd(row[ca], h * (2 * ONE - f));
    row[ca + 1] = wadd(row[ca + 1], h * f);
    return;
  }
  // y per x, for the column crossings.
  const int64_t adx = dx < 0 ? -dx : dx;
  const int64_t slope = adx <= RECIPROCAL_MAX
                            ? (dy * RECIPROCALS[static_cast<size_t>(adx)]) >> (RECIPROCAL_BITS - 16)
                            : dy * 65536 / adx;
  row_span(row, xa, xb, yb - ya, sign, slope);
}

// The rows of a vertical line at x (stems: at 16 px about 30 % of a
// glyph's row pieces), from row `first` (at `row`) to `last`: every piece
// lies in one cell and adds the same two weights per unit of height.
[[gnu::noinline]] void sum_vertical_line(int32_t* row, ptrdiff_t stride, int32_t first, int32_t last, int32_t x,
                                         int32_t y0, int32_t y1, int32_t sign) {
  const int32_t c = x >> 8;
  const int32_t f = 2 * (x & 255);
  const int32_t left = sign * (2 * ONE - f), right = sign * f;
  int32_t* const end = row + static_cast<ptrdiff_t>(last - first) * stride;
  const int32_t top = ONE - (y0 - first * ONE);
  row[c] = wadd(row[c], top * left);
  row[c + 1] = wadd(row[c + 1], top * right);
  for (row += stride; row != end; row += stride) {
    row[c] = wadd(row[c], ONE * left);
    row[c + 1] = wadd(row[c + 1], ONE * right);
  }
  const int32_t bottom = y1 - last * ONE;
  end[c] = wadd(end[c], bottom * left);
  end[c + 1] = wadd(end[c + 1], bottom * right);
}

// The rows of a line more than eight pixels high (x per y by one division),
// from row `first` (at `row`) to `last`.
[[gnu::noinline]] void sum_tall_line(int32_t* row, ptrdiff_t stride, int32_t first, int32_t last, int32_t x0,
                                     int32_t y0, int32_t x1, int32_t y1, int32_t sign) {
  const int64_t dx = static_cast<int64_t>(x1) - x0;
  const int64_t dy = static_cast<int64_t>(y1) - y0;
  const int32_t x_lo = std::min(x0, x1), x_hi = std::max(x0, x1);
  const double dxdy = static_cast<double>(dx) / static_cast<double>(dy);
  int32_t xa = x0, ya = y0 - first * ONE;
  for (int32_t r = first; r < last; ++r) {
    const int32_t row_end = (r + 1) * ONE;
    const int32_t xb = std::clamp(x0 + static_cast<int32_t>(static_cast<double>(row_end - y0) * dxdy), x_lo, x_hi);
    add_piece(row, xa, ya, xb, ONE, sign, dx, dy);
    xa = xb;
    ya = 0;
    row += stride;
  }
  add_piece(row, xa, ya, x1, y1 - last * ONE, sign, dx, dy);
}

// Adds the line from (x0, y0) to (x1, y1), y0 != y1, to the rows of
// `cells`, one piece per row. Inlined (as add_piece) into the fill's one
// line loop: the common pieces then stay in registers.
[[gnu::always_inline]] inline void sum_line(int32_t* cells, ptrdiff_t stride, int32_t x0, int32_t y0, int32_t x1,
                                            int32_t y1) {
  int32_t sign = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    sign = -1;
  }
  const int32_t first = y0 >> 8, last = (y1 - 1) >> 8;
  int32_t* row = cells + first * stride;
  const int64_t dx = static_cast<int64_t>(x1) - x0;
  const int64_t dy = static_cast<int64_t>(y1) - y0;
  if (first == last) {
    add_piece(row, x0, y0 - first * ONE, x1, y1 - first * ONE, sign, dx, dy);
    return;
  }
  if (dx == 0) {
    sum_vertical_line(row, stride, first, last, x0, y0, y1, sign);
    return;
  }
  if (dy > RECIPROCAL_MAX) {
    sum_tall_line(row, stride, first, last, x0, y0, x1, y1, sign);
    return;
  }
  // x per y from the reciprocal table: x at the end of row r is
  // x0 + ((r + 1) * 256 - y0) * dx_recip >> 24, stepped row by row.
  const int32_t x_lo = std::min(x0, x1), x_hi = std::max(x0, x1);
  const int64_t dx_recip = dx * RECIPROCALS[static_cast<size_t>(dy)];
  int64_t at = static_cast<int64_t>((first + 1) * ONE - y0) * dx_recip;
  const int64_t per_row = ONE * dx_recip;
  int32_t xa = x0, ya = y0 - first * ONE;
  for (int32_t n = last - first; n > 0; --n) {
    const int32_t xb = std::clamp(x0 + static_cast<int32_t>(at >> RECIPROCAL_BITS), x_lo, x_hi);
    add_piece(row, xa, ya, xb, ONE, sign, dx, dy);
    xa = xb;
    ya = 0;
    row += stride;
    at += per_row;
  }
  add_piece(row, xa, ya, x1, y1 - last * ONE, sign, dx, dy);
}

}  // namespace

[[gnu::always_inline]] inline void DenseSums::add_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (y0 == y1) return;
  ++lines_;
  sum_line(cells_, stride_, x0, y0, x1, y1);
}

void DenseSums::line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { add_line(x0, y0, x1, y1); }

void DenseSums::side(int32_t x_top, int32_t x_bottom, int32_t y_top, int32_t y_bottom, int sign) {
  // Q16.16 to 1/256 pixel from the rectangle's corner.
  const int64_t max_x = (static_cast<int64_t>(rect_.right) - rect_.left) * ONE;
  const int64_t max_y = (static_cast<int64_t>(rect_.bottom) - rect_.top) * ONE;
  auto rel_x = [&](int32_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>((v >> 8) - static_cast<int64_t>(rect_.left) * ONE, 0, max_x));
  };
  auto rel_y = [&](int32_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>((v >> 8) - static_cast<int64_t>(rect_.top) * ONE, 0, max_y));
  };
  const int32_t xt = rel_x(x_top), xb = rel_x(x_bottom), yt = rel_y(y_top), yb = rel_y(y_bottom);
  if (sign > 0) line(xt, yt, xb, yb);
  else line(xb, yb, xt, yt);
}

void DenseSums::resolve(bool snap_residue, uint8_t* out, int32_t& lo, int32_t& hi, bool vector,
                        uint8_t* covered) {
  lo = hi = 0;
  if (cells_ == nullptr) return;
  resolve_rows(cells_, stride_, rect_.right - rect_.left, rect_.bottom - rect_.top, snap_residue, out, lo, hi,
               vector, covered);
}

namespace {

uint8_t verb_code(uint8_t code) { return code; }
uint8_t verb_code(PathVerb verb) {
  static constexpr uint8_t CODES[5] = {analytic_path::VERB_MOVE, analytic_path::VERB_LINE, analytic_path::VERB_QUAD,
                                       analytic_path::VERB_CUBIC, analytic_path::VERB_CLOSE};
  const auto v = static_cast<uint8_t>(verb);
  return v < 5 ? CODES[v] : 0xFF;
}
PointF point_of(const PointF& p) { return p; }
PointF point_of(const Point& p) { return {p.x, p.y}; }

template <class Verb, class Pt>
bool fill_from(std::span<const Verb> verbs, std::span<const Pt> points, IntRect fill_rect, bool snap_residue,
               DenseScratch& scratch, uint8_t* out, uint8_t* covered) {
  DenseSums sums(scratch, fill_rect);
  if (!sums.ready()) return false;
  // The path lies inside the rectangle and within +-8191 pixels (the fill
  // brings it there), so 256 times a coordinate fits int32.
  const CellGrid grid{fill_rect.left * ONE, fill_rect.top * ONE, (fill_rect.right - fill_rect.left) * ONE,
                      (fill_rect.bottom - fill_rect.top) * ONE};

  // Contours as for_each_segment walks them: closed implicitly (a closing
  // line of no height adds nothing, so it is always drawn), a verb short of
  // points ends the walk, and a path without a move starts at (0, 0).
  size_t pi = 0;
  PointF current{}, start{};  // as given, for the curves
  int32_t sx = grid.x(0.0f), sy = grid.end_y(0.0f), cx = sx, cy = sy;
  // A segment's line ends in cells: its chords, then its end point.
  int32_t xs[MAX_CHORDS], ys[MAX_CHORDS];
  auto close_contour = [&] { sums.line(cx, cy, sx, sy); };
  for (const Verb v : verbs) {
    const uint8_t verb = verb_code(v);
    if (sums.lines() > MAX_LINES) break;
    if (verb == analytic_path::VERB_MOVE) {
      close_contour();
      if (pi + 1 > points.size()) break;
      start = current = point_of(points[pi++]);
      cx = sx = grid.x(start.x);
      cy = sy = grid.end_y(start.y);
      continue;
    }
    if (verb == analytic_path::VERB_CLOSE) {
      close_contour();
      current = start;
      cx = sx;
      cy = sy;
      continue;
    }
    const size_t n_points = verb == analytic_path::VERB_LINE    ? 1
                            : verb == analytic_path::VERB_QUAD  ? 2
                            : verb == analytic_path::VERB_CUBIC ? 3
                                                                : 0;
    if (n_points == 0) continue;  // unknown codes carry no points
    if (pi + n_points > points.size()) break;
    const PointF last = point_of(points[pi + n_points - 1]);
    int m = 0;
    if (n_points == 2) {
      m = quad_chords(current, point_of(points[pi]), last, grid, xs, ys);
    } else if (n_points == 3) {
      const PathSegment s{SegmentKind::Cubic, {current, point_of(points[pi]), point_of(points[pi + 1]), last}};
      m = cubic_chords(s, grid, xs, ys);
    }
    xs[m] = grid.x(last.x);
    ys[m] = grid.end_y(last.y);
    for (int k = 0; k <= m; ++k) {
      sums.add_line(cx, cy, xs[k], ys[k]);
      cx = xs[k];
      cy = ys[k];
    }
    current = last;
    pi += n_points;
  }
  close_contour();

  int32_t lo = 0, hi = 0;
  sums.resolve(snap_residue, out, lo, hi, true, covered);
  if (sums.lines() > MAX_LINES) return false;
  const bool positive = hi <= FULL + SLACK && lo >= -SLACK;
  const bool negative = lo >= -FULL - SLACK && hi <= SLACK;
  return positive || negative;
}

}  // namespace

bool dense_fill(const AnalyticPath& path, IntRect fill_rect, bool snap_residue, DenseScratch& scratch,
                uint8_t* out, uint8_t* covered) {
  return fill_from(std::span<const uint8_t>(path.verbs), std::span<const PointF>(path.points), fill_rect,
                   snap_residue, scratch, out, covered);
}

bool dense_fill(const Path& path, IntRect fill_rect, bool snap_residue, DenseScratch& scratch, uint8_t* out,
                uint8_t* covered) {
  return fill_from(path.verbs(), path.points(), fill_rect, snap_residue, scratch, out, covered);
}

}  // namespace quon_raster::path_raster::scan::path_aaa
