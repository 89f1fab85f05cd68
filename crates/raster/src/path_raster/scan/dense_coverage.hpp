#pragma once
// Dense coverage accumulation of the analytic fill: every line of the
// (flattened) path adds its signed area and cover to a cell buffer of the
// fill rectangle, one int32 per pixel plus two spare columns per row; one
// prefix sum per row then gives each pixel the integral of the winding number
// over its area, exactly (to 1/256 pixel) for straight lines.
//
// That integral is the covered area only where the winding number stays
// within {0, +1} or {0, -1}. The resolve pass checks this on the sums (no
// pixel beyond one full pixel, no coverage of both signs) and reports when
// it does not hold, so that the caller can use the row walk, which pairs
// edges by the fill rule. Overlaps that never add up to more than one pixel's
// area in any pixel go unseen and count twice.
//
// Line ends snap to quarter rows and x truncates to 1/256 pixel, as in the
// row walk; curves are flattened to chords within 1/8 pixel. A scratch
// serves one fill at a time on its thread.

#include <cstdint>
#include <vector>

#include "path_raster/analytic_path.hpp"
#include "path_raster/scan/aaa_coverage.hpp"
#include "quon_raster/path_raster/path.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

// Largest fill rectangle the dense buffer takes, in cells.
inline constexpr int64_t DENSE_MAX_CELLS = int64_t{1} << 20;

// Buffers reused from fill to fill. `cells` is all zero between fills.
struct DenseScratch {
  std::vector<int32_t> cells;
};

// The cell buffer over one fill rectangle. Sums wrap (two's complement):
// only the final per-pixel sums need to be in range.
class DenseSums {
 public:
  // Claims zeroed cells of `scratch` for `fill_rect`; ready() is false when
  // the rectangle holds more than DENSE_MAX_CELLS.
  DenseSums(DenseScratch& scratch, IntRect fill_rect);

  bool ready() const { return cells_ != nullptr; }
  IntRect rect() const { return rect_; }

  // Adds the line from (x0, y0) to (x1, y1), in 1/256 pixel from the
  // rectangle's corner and inside it: the area right of the line counts
  // +1 where the line goes down, -1 where it goes up.
  void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  // A straight piece of the left (sign +1) or right (-1) side of a covered
  // interval, in device Q16.16 from top to bottom of one strip.
  void side(int32_t x_top, int32_t x_bottom, int32_t y_top, int32_t y_bottom, int sign);

  uint32_t lines() const { return lines_; }

  // line() for this file's own loops, where it is inlined.
  void add_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  // Prefix-sums every row into 8-bit coverage in `out` (row-major over the
  // rectangle) and zeroes the cells; returns the smallest and largest sum
  // through lo and hi. Must be called once the lines are in. `vector`
  // allows the AVX2 pass where the processor has it. `covered`, when not
  // null, gets one byte per row: whether any of the row's pixels is non-zero.
  void resolve(bool snap_residue, uint8_t* out, int32_t& lo, int32_t& hi, bool vector = true,
               uint8_t* covered = nullptr);

 private:
  int32_t* cells_ = nullptr;
  int32_t stride_ = 0;
  IntRect rect_;
  uint32_t lines_ = 0;
};

// Writes the coverage of `path` inside `fill_rect` into `out` (row-major,
// width x height of the rectangle, every byte written). `snap_residue` maps
// values below 8 to 0 and above 247 to 255; `covered`, when not null, gets
// each row's flag as resolve() writes it. False when the dense sums cannot
// stand for the fill (see above) or the path is too large for them; `out` and
// `covered` are then unspecified and `scratch` stays ready for the next fill.
bool dense_fill(const analytic_path::AnalyticPath& path, IntRect fill_rect, bool snap_residue,
                DenseScratch& scratch, uint8_t* out, uint8_t* covered = nullptr);
// The same for a rasteriser path that lies inside `fill_rect` as it is.
bool dense_fill(const Path& path, IntRect fill_rect, bool snap_residue, DenseScratch& scratch, uint8_t* out,
                uint8_t* covered = nullptr);

}  // namespace quon_raster::path_raster::scan::path_aaa
