#pragma once
// Coverage accumulation of the analytic fill: the 8-bit coverage mask of a
// fill's clipped bounding box, the two accumulators that collect strip
// coverage (a small 2D tile, or a one-row run buffer), and the exact area of
// one trapezoid strip between a left and a right edge.
//
// Writes outside the mask, the tile or the row are dropped silently;
// coverage never exceeds 255. One accumulator serves one fill on the calling
// thread.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace quon_raster::path_raster::scan::path_aaa {

struct IntRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Row-major 8-bit coverage of (width x height) pixels at (left, top).
// Every write replaces the value.
struct CoverageMask {
  std::vector<uint8_t> pixels;
  int32_t left = 0, top = 0, width = 0, height = 0;

  CoverageMask() = default;
  CoverageMask(int32_t l, int32_t t, int32_t w, int32_t h);

  uint8_t at(int32_t x, int32_t y) const;
  void set_pixel(int32_t x, int32_t y, uint8_t a) {
    const int64_t r = static_cast<int64_t>(y) - top;
    const int64_t c = static_cast<int64_t>(x) - left;
    if (r < 0 || r >= height || c < 0 || c >= width) return;
    pixels[static_cast<size_t>(r * width + c)] = a;
  }
  void set_span(int32_t x, int32_t y, int32_t n);
  void set_runs(int32_t x, int32_t y, std::span<const uint8_t> values, std::span<const int16_t> runs);
  void set_anti_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t left_alpha,
                     uint8_t right_alpha);

 private:
  uint8_t* row_ptr(int32_t y);
};

// Fat rectangle: exact coverage of an axis-aligned rectangle at least three
// pixel columns wide, written straight into the mask.
void cover_fat_rect(CoverageMask& mask, float left, float top, float right, float bottom);

// One row of coverage as runs: runs[i] > 0 at a run start gives its length,
// values[i] its coverage; a run length of 0 ends the row.
struct CoverageRuns {
  std::vector<int16_t> runs;
  std::vector<uint8_t> values;
};

enum class AccumulatorMode { Tile, Rows };

class CoverageAccumulator {
 public:
  // bounds: the path's bounds rounded outward; clip: the fill rectangle.
  CoverageAccumulator(AccumulatorMode mode, CoverageMask& target, IntRect bounds, IntRect clip);

  AccumulatorMode mode() const { return mode_; }
  CoverageMask& target() { return *target_; }

  // Tile mode.
  void tile_add(int32_t x, int32_t y, uint32_t a) {
    const int64_t i = tile_index(x, y);
    if (i < 0 || i >= static_cast<int64_t>(tile_.size())) return;
    const uint32_t v = tile_[static_cast<size_t>(i)] + a;
    tile_[static_cast<size_t>(i)] = static_cast<uint8_t>(v > 255u ? 255u : v);
  }
  // tile_add of `a` to n pixels from (x, y) on.
  void tile_add_span(int32_t x, int32_t y, int32_t n, uint8_t a) {
    if (n <= 0) return;
    int64_t i = tile_index(x, y);
    int64_t end = i + n;
    i = std::max<int64_t>(i, 0);
    end = std::min<int64_t>(end, static_cast<int64_t>(tile_.size()));
    for (; i < end; ++i) {
      const uint32_t v = tile_[static_cast<size_t>(i)] + static_cast<uint32_t>(a);
      tile_[static_cast<size_t>(i)] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
  }
  void tile_set(int32_t x, int32_t y, uint8_t a) {
    const int64_t i = tile_index(x, y);
    if (i < 0 || i >= static_cast<int64_t>(tile_.size())) return;
    tile_[static_cast<size_t>(i)] = a;
  }

  // Rows mode; rows must arrive in increasing order for coverage to add up.
  void add_pixel(int32_t x, int32_t y, uint8_t a);
  void add_span(int32_t x, int32_t y, int32_t n, uint8_t a);
  void add_values(int32_t x, int32_t y, std::span<const uint8_t> list);
  void flush_row();

  // Hands everything still buffered to the target. Call once, after the walk.
  void finish();

  // Scratch for sloped strips, reused across strips of one fill.
  std::vector<uint8_t>& scratch_values() { return scratch_values_; }
  std::vector<uint8_t>& scratch_excluded() { return scratch_excluded_; }
  std::vector<int16_t>& scratch_runs() { return scratch_runs_; }

 private:
  // Index of pixel (x, y) in the tile: one byte of slack before the first row.
  int64_t tile_index(int32_t x, int32_t y) const {
    return (static_cast<int64_t>(y) - tile_top_) * tile_stride_ + (static_cast<int64_t>(x) - tile_left_) + 1;
  }
  void enter_row(int32_t y);
  int32_t split_runs(int32_t x, int32_t n);
  void reset_row();

  AccumulatorMode mode_;
  CoverageMask* target_;
  // Tile mode.
  std::vector<uint8_t> tile_;
  int32_t tile_left_ = 0, tile_top_ = 0, tile_stride_ = 0, tile_height_ = 0;
  IntRect tile_clip_;
  // Rows mode.
  CoverageRuns row_;
  int32_t row_left_ = 0, row_width_ = 0, row_top_ = 0, current_y_ = 0, hint_ = 0;

  std::vector<uint8_t> scratch_values_, scratch_excluded_;
  std::vector<int16_t> scratch_runs_;
};

// Coverage formulas (results truncated to u8).
inline uint8_t trapezoid_alpha(int32_t a, int32_t b) { return static_cast<uint8_t>(static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)) >> 9); }

inline uint8_t triangle_alpha(int32_t a, int32_t d) {
  const uint32_t ua = static_cast<uint32_t>(a) >> 11;
  const uint32_t ud = static_cast<uint32_t>(d) >> 11;
  return static_cast<uint8_t>(((ua * ua * ud) >> 8) & 255u);
}

inline uint8_t scale_alpha(uint32_t a, uint8_t full) { return static_cast<uint8_t>((a * full) >> 8); }

class DenseSums;

// Arguments shared by the strip operations: pixel row y, the coverage of a
// fully covered pixel in this strip, and whether the strip may share pixels
// with a neighbouring trapezoid (crowded pieces are always accumulated).
// With `dense` set the trapezoids go to its cell sums instead, by their
// sides from `top` to `bottom` (Q16.16).
struct StripContext {
  CoverageAccumulator* acc = nullptr;
  int32_t y = 0;
  uint8_t full = 255;
  bool tile = false;
  bool crowded = false;
  DenseSums* dense = nullptr;
  int32_t top = 0, bottom = 0;

  bool opaque() const { return full == 255 && !crowded; }
};

// Strip pieces; opaque pieces are written straight into the mask in Rows
// mode (replace) and into the tile in Tile mode (set), others accumulate.
inline void put_single(const StripContext& s, int32_t x, uint8_t a) {
  CoverageAccumulator& acc = *s.acc;
  if (s.tile) {
    if (s.opaque()) acc.tile_set(x, s.y, a);
    else acc.tile_add(x, s.y, scale_alpha(a, s.full));
  } else {
    if (s.opaque()) acc.target().set_pixel(x, s.y, a);
    else acc.add_pixel(x, s.y, scale_alpha(a, s.full));
  }
}

inline void put_pair(const StripContext& s, int32_t x, uint8_t a1, uint8_t a2) {
  CoverageAccumulator& acc = *s.acc;
  if (s.tile) {
    acc.tile_add(x, s.y, a1);
    acc.tile_add(static_cast<int32_t>(static_cast<uint32_t>(x) + 1u), s.y, a2);
  } else if (s.opaque()) {
    acc.target().set_pixel(x, s.y, a1);
    acc.target().set_pixel(static_cast<int32_t>(static_cast<uint32_t>(x) + 1u), s.y, a2);
  } else {
    acc.add_pixel(x, s.y, a1);
    acc.add_pixel(static_cast<int32_t>(static_cast<uint32_t>(x) + 1u), s.y, a2);
  }
}

inline void put_span(const StripContext& s, int32_t x, int32_t n) {
  CoverageAccumulator& acc = *s.acc;
  if (s.tile) {
    acc.tile_add_span(x, s.y, n, s.full);
  } else if (s.opaque()) {
    acc.target().set_span(x, s.y, n);
  } else {
    acc.add_span(x, s.y, n, s.full);
  }
}

// Area between a left edge (x at the strip top ul, bottom ll, inverse slope
// dl) and a right edge (ur, lr, dr) within one strip.
void cover_trapezoid_row(const StripContext& s, int32_t ul, int32_t ur, int32_t ll, int32_t lr,
                         int32_t dl, int32_t dr);
void cover_sloped_row(const StripContext& s, int32_t ul, int32_t ur, int32_t ll, int32_t lr,
                      int32_t dl, int32_t dr);

}  // namespace quon_raster::path_raster::scan::path_aaa
