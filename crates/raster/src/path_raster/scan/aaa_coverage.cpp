/*
 * Turns strips of a shape, bounded by a left and a right edge, into 8-bit coverage in a mask. The
 * strip functions work out how much of each pixel column lies between the edges, then write it
 * straight to the mask or add it to an accumulator. In Rows mode the accumulator holds one
 * scanline as runs and flushes it when y changes; in Tile mode it holds a whole buffer that
 * finish() copies out. finish() must therefore follow the last strip, and in Rows mode a scanline
 * has to be completed before moving to another.
 */
#include "path_raster/scan/aaa_coverage.hpp"

#include <algorithm>
#include <cstddef>

#include "path_raster/analytic_fixed.hpp"
#include "path_raster/scan/dense_coverage.hpp"

namespace quon_raster::path_raster::scan::path_aaa {

using namespace analytic_fixed;

namespace {

// Longest strip handled by the sloped-row path; the walk never produces
// more than the clip width (at most 16383 pixels).
constexpr int32_t MAX_SLOPED_LEN = 1 << 15;

// Rounding can make the excluded parts add up to slightly more than the strip's alpha; stopping at
// 0 keeps the byte from wrapping to nearly opaque.
uint8_t sat_sub_u8(uint8_t v, uint8_t e) { return v > e ? static_cast<uint8_t>(v - e) : 0; }
// Stops at 255 for the same reason when strips sharing a pixel are summed.
uint8_t add_u8(uint8_t v, uint32_t a) { return static_cast<uint8_t>(std::min<uint32_t>(255u, v + a)); }

}  // namespace

// ---- CoverageMask -----------------------------------------------------------

CoverageMask::CoverageMask(int32_t l, int32_t t, int32_t w, int32_t h)
    : pixels(static_cast<size_t>(std::max(0, w)) * static_cast<size_t>(std::max(0, h)), 0),
      left(l),
      top(t),
      width(std::max(0, w)),
      height(std::max(0, h)) {}

// Returns null for a row outside the mask, which the span and run writers take as nothing to draw.
// The 64-bit difference cannot overflow for extreme y.
uint8_t* CoverageMask::row_ptr(int32_t y) {
  const int64_t r = static_cast<int64_t>(y) - top;
  if (r < 0 || r >= height) return nullptr;
  return pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
}

uint8_t CoverageMask::at(int32_t x, int32_t y) const {
  const int64_t r = static_cast<int64_t>(y) - top;
  const int64_t c = static_cast<int64_t>(x) - left;
  if (r < 0 || r >= height || c < 0 || c >= width) return 0;
  return pixels[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)];
}

void CoverageMask::set_span(int32_t x, int32_t y, int32_t n) {
  uint8_t* row = row_ptr(y);
  if (row == nullptr || n <= 0) return;
  const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(x) - left);
  const int64_t c1 = std::min<int64_t>(width, static_cast<int64_t>(x) - left + n);
  if (c0 < c1) std::fill(row + c0, row + c1, uint8_t{255});
}

// Lengths and values are read at the index where a run starts, and a length of 0 ends the list.
// With x = 10 and runs 1, 3, -, -, 0, values[1] fills pixels 11 to 13. Runs of value 0 are
// skipped, so they leave the mask as it was; others overwrite it.
void CoverageMask::set_runs(int32_t x, int32_t y, std::span<const uint8_t> values,
                            std::span<const int16_t> runs) {
  uint8_t* row = row_ptr(y);
  if (row == nullptr) return;
  size_t i = 0;
  while (i < runs.size()) {
    const int32_t r = runs[i];
    if (r <= 0) break;
    if (i < values.size() && values[i] != 0) {
      const int64_t start = static_cast<int64_t>(x) + static_cast<int64_t>(i) - left;
      const int64_t c0 = std::max<int64_t>(0, start);
      const int64_t c1 = std::min<int64_t>(width, start + r);
      if (c0 < c1) std::fill(row + c0, row + c1, values[i]);
    }
    i += static_cast<size_t>(r);
  }
}

// Here w counts just the opaque columns between the two side pixels, so w + 2 columns are touched.
void CoverageMask::set_anti_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t left_alpha,
                                 uint8_t right_alpha) {
  for (int64_t r = y; r < static_cast<int64_t>(y) + h; ++r) {
    const auto ry = static_cast<int32_t>(r);
    set_pixel(x, ry, left_alpha);
    set_span(wadd(x, 1), ry, w);
    set_pixel(wadd(wadd(x, w), 1), ry, right_alpha);
  }
}

// Covers an axis-aligned rectangle at least three pixel columns wide as a top row, a block of
// middle rows and a bottom row. For x from 1.25 to 5.5 and y from 2.5 to 4.25, the side fractions
// are 0.75 and 0.5 and the top fraction is 0.5, so the top row gets 96, 128, 128, 128, 64. The
// middle row gets 192, then 255 three times, then 128.
void cover_fat_rect(CoverageMask& mask, float left, float top, float right, float bottom) {
  const int32_t l = floor_to_i32(left), t = floor_to_i32(top);
  const int32_t r = ceil_to_i32(right), b = ceil_to_i32(bottom);
  if (t == b) return;
  const int64_t w64 = static_cast<int64_t>(r) - l;
  // Narrower shapes have no separate left, middle and right columns, and run lengths are 16-bit.
  if (w64 < 3 || w64 > 32767) return;
  const auto w = static_cast<int32_t>(w64);
  std::vector<int16_t> runs(static_cast<size_t>(w) + 1, 0);
  runs[0] = 1;
  runs[1] = static_cast<int16_t>(w - 2);
  runs[static_cast<size_t>(w - 1)] = 1;
  runs[static_cast<size_t>(w)] = 0;
  const float pl = static_cast<float>(l + 1) - left;
  const float pr = right - static_cast<float>(r - 1);
  const int64_t rows = static_cast<int64_t>(b) - t;
  // In a single row both ends fall in the same pixel, so the fraction is the rectangle's own
  // height.
  const float pt = (rows == 1 ? bottom : static_cast<float>(t + 1)) - top;
  const float pb = bottom - static_cast<float>(b - 1);
  auto conv = [](float v) {
    return static_cast<uint8_t>(std::clamp(sat_f32_to_i32(v * 256.0f), 0, 255));
  };
  std::vector<uint8_t> values(static_cast<size_t>(w), 0);
  values[0] = conv(pl * pt);
  values[1] = conv(pt);
  values[static_cast<size_t>(w - 1)] = conv(pt * pr);
  mask.set_runs(l, t, values, runs);
  if (rows > 2) {
    mask.set_anti_rect(l, t + 1, w - 2, static_cast<int32_t>(rows - 2), conv(pl), conv(pr));
  }
  if (rows >= 2) {
    values[0] = conv(pl * pb);
    values[1] = conv(pb);
    values[static_cast<size_t>(w - 1)] = conv(pr * pb);
    mask.set_runs(l, b - 1, values, runs);
  }
}

// ---- CoverageAccumulator ------------------------------------------------------

CoverageAccumulator::CoverageAccumulator(AccumulatorMode mode, CoverageMask& target, IntRect bounds,
                                         IntRect clip)
    : mode_(mode), target_(&target) {
  if (mode_ == AccumulatorMode::Tile) {
    const int64_t bw = std::max<int64_t>(0, static_cast<int64_t>(bounds.right) - bounds.left);
    const int64_t bh = std::max<int64_t>(0, static_cast<int64_t>(bounds.bottom) - bounds.top);
    // The buffer spans the full bounds; the clip is applied in finish(), not while adding.
    tile_.assign(static_cast<size_t>(bw * bh + 2), 0);
    tile_left_ = bounds.left;
    tile_top_ = bounds.top;
    tile_stride_ = static_cast<int32_t>(bw);
    tile_height_ = static_cast<int32_t>(bh);
    tile_clip_ = IntRect{std::max(bounds.left, clip.left), std::max(bounds.top, clip.top),
                         std::min(bounds.right, clip.right), std::min(bounds.bottom, clip.bottom)};
  } else {
    row_left_ = std::max(bounds.left, clip.left);
    const int64_t w = std::min(bounds.right, clip.right) - static_cast<int64_t>(row_left_);
    // Run lengths are int16_t, so the row cannot be wider than 32767.
    row_width_ = static_cast<int32_t>(std::clamp<int64_t>(w, 0, 32767));
    row_top_ = std::max(bounds.top, clip.top);
    // A y just above the first row means that no row is open, and flush_row() then writes nothing.
    current_y_ = wsub(row_top_, 1);
    row_.runs.assign(static_cast<size_t>(row_width_) + 2, 0);
    row_.values.assign(static_cast<size_t>(row_width_) + 2, 0);
    reset_row();
  }
}

void CoverageAccumulator::reset_row() {
  std::fill(row_.values.begin(), row_.values.end(), uint8_t{0});
  std::fill(row_.runs.begin(), row_.runs.end(), int16_t{0});
  // An empty row is one run of value 0 over the full width, closed by a 0 length.
  row_.runs[0] = static_cast<int16_t>(row_width_);
  row_.runs[static_cast<size_t>(row_width_)] = 0;
}

void CoverageAccumulator::enter_row(int32_t y) {
  if (y != current_y_) {
    // Flushing overwrites the mask, so coming back to a row already flushed would replace its
    // coverage, not add to it.
    flush_row();
    current_y_ = y;
  }
}

// Makes run boundaries at x and x + n (both within [0, row_width]), searching
// from hint_, which is a run start not after x.
int32_t CoverageAccumulator::split_runs(int32_t x, int32_t n) {
  // In a row of 10 pixels held as one run, x = 3 and n = 4 give runs of 3, 4 and 3 starting at 0,
  // 3 and 7. The value is copied to the new start because the slots inside a run are not kept up
  // to date. The result, x + n, serves as the next hint, so calls moving rightwards do not search
  // from the start again.
  int16_t* runs = row_.runs.data();
  uint8_t* values = row_.values.data();
  auto boundary_at = [&](int32_t from, int32_t pos) {
    int32_t i = from;
    while (i < pos) {
      const int32_t r = runs[i];
      if (r <= 0) break;
      if (i + r > pos) {
        runs[i] = static_cast<int16_t>(pos - i);
        runs[pos] = static_cast<int16_t>(i + r - pos);
        values[pos] = values[i];
        return pos;
      }
      i += r;
    }
    return i;
  };
  const int32_t at_x = boundary_at(std::min(hint_, x), x);
  boundary_at(at_x, x + n);
  return x + n;
}

void CoverageAccumulator::add_pixel(int32_t x, int32_t y, uint8_t a) {
  enter_row(y);
  const int64_t rx = static_cast<int64_t>(x) - row_left_;
  // The hint helps only when moving right; a step back has to search from the row's start.
  if (rx < hint_) hint_ = 0;
  if (rx < 0 || rx + 1 > row_width_) return;
  const auto ix = static_cast<int32_t>(rx);
  hint_ = split_runs(ix, 1);
  row_.values[static_cast<size_t>(ix)] = add_u8(row_.values[static_cast<size_t>(ix)], a);
}

void CoverageAccumulator::add_span(int32_t x, int32_t y, int32_t n, uint8_t a) {
  enter_row(y);
  const int64_t rx = static_cast<int64_t>(x) - row_left_;
  if (rx < hint_) hint_ = 0;
  // A span that does not lie wholly inside the row is dropped, while add_values() trims its list.
  if (rx < 0 || n <= 0 || rx + n > row_width_) return;
  const auto ix = static_cast<int32_t>(rx);
  hint_ = split_runs(ix, n);
  for (int32_t i = ix; i < ix + n;) {
    row_.values[static_cast<size_t>(i)] = add_u8(row_.values[static_cast<size_t>(i)], a);
    // Adding once at the start of a run covers the whole run; the split above ensures that no run
    // reaches past the span.
    i += std::max<int32_t>(1, row_.runs[static_cast<size_t>(i)]);
  }
}

void CoverageAccumulator::add_values(int32_t x, int32_t y, std::span<const uint8_t> list) {
  enter_row(y);
  int64_t rx = static_cast<int64_t>(x) - row_left_;
  if (rx < hint_) hint_ = 0;
  // Entries left of the row are skipped. With rx = -2, five values and a row of 10, entries 2 to 4
  // land on pixels 0 to 2.
  const int64_t skip = std::max<int64_t>(0, -rx);
  rx = std::max<int64_t>(0, rx);
  const int64_t n = std::min<int64_t>(row_width_ - rx, static_cast<int64_t>(list.size()) - skip);
  if (n <= 0) return;
  const auto ix = static_cast<int32_t>(rx);
  const auto in = static_cast<int32_t>(n);
  hint_ = split_runs(ix, in);
  // Every pixel of the range becomes a run of its own.
  for (int32_t i = ix; i < ix + in;) {
    const int32_t r = std::max<int32_t>(1, row_.runs[static_cast<size_t>(i)]);
    // Length and value are read before the inner loop overwrites the slots of this run.
    const uint8_t v = row_.values[static_cast<size_t>(i)];
    for (int32_t k = i; k < i + r && k < ix + in; ++k) {
      row_.runs[static_cast<size_t>(k)] = 1;
      row_.values[static_cast<size_t>(k)] = v;
    }
    i += r;
  }
  for (int32_t i = 0; i < in; ++i) {
    auto& v = row_.values[static_cast<size_t>(ix + i)];
    v = add_u8(v, list[static_cast<size_t>(skip + i)]);
  }
}

void CoverageAccumulator::flush_row() {
  if (mode_ != AccumulatorMode::Rows) return;
  if (current_y_ >= row_top_) {
    // Partial strips leave rounding residue: snap near-empty and near-full.
    for (int32_t i = 0; i < row_width_;) {
      const int32_t r = row_.runs[static_cast<size_t>(i)];
      if (r <= 0) break;
      uint8_t& v = row_.values[static_cast<size_t>(i)];
      // Strips of 62 summed four times give 248, which becomes 255, so thin seams do not show
      // inside a solid shape.
      if (v > 247) v = 255;
      else if (v < 8) v = 0;
      i += r;
    }
    const int16_t first = row_.runs[0];
    // A single zero run over the full width means that nothing was drawn. The row is then already
    // in its reset state.
    const bool empty = first == 0 || (row_.values[0] == 0 && row_.runs[static_cast<size_t>(first)] == 0);
    if (!empty) {
      target_->set_runs(row_left_, current_y_, row_.values, row_.runs);
      reset_row();
    }
    hint_ = 0;
  }
  current_y_ = wsub(row_top_, 1);
}

// Hands over what is still held: the open scanline in Rows mode, the buffer in Tile mode.
void CoverageAccumulator::finish() {
  if (mode_ == AccumulatorMode::Rows) {
    flush_row();
    return;
  }
  // Copy the clipped part of the tile row by row.
  for (int64_t y = tile_clip_.top; y < tile_clip_.bottom; ++y) {
    const int64_t x0 = std::max<int64_t>(tile_clip_.left, target_->left);
    const int64_t x1 = std::min<int64_t>(tile_clip_.right, static_cast<int64_t>(target_->left) + target_->width);
    const int64_t r = y - target_->top;
    if (x0 >= x1 || r < 0 || r >= target_->height) continue;
    const int64_t first = tile_index(static_cast<int32_t>(x0), static_cast<int32_t>(y));
    const int64_t last = first + (x1 - x0);  // one past
    if (first < 0 || last > static_cast<int64_t>(tile_.size())) {
      for (int64_t x = x0; x < x1; ++x) {
        const int64_t i = tile_index(static_cast<int32_t>(x), static_cast<int32_t>(y));
        if (i < 0 || i >= static_cast<int64_t>(tile_.size())) continue;
        target_->set_pixel(static_cast<int32_t>(x), static_cast<int32_t>(y), tile_[static_cast<size_t>(i)]);
      }
      continue;
    }
    // This is a plain copy, so zeros in the tile replace what the mask held there too.
    std::copy(tile_.begin() + first, tile_.begin() + last,
              target_->pixels.begin() + (r * target_->width + (x0 - target_->left)));
  }
}

// ---- strip coverage ------------------------------------------------------------

void cover_trapezoid_row(const StripContext& s, int32_t ul, int32_t ur, int32_t ll, int32_t lr,
                         int32_t dl, int32_t dr) {
  if (ul > ur) return;
  if (ll > lr) {
    // The edges cross inside the strip: meet at the middle of their overlap.
    const int64_t lo = std::max(std::min(ul, ll), std::min(ur, lr));
    const int64_t hi = std::min(std::max(ul, ll), std::max(ur, lr));
    // With upper ends at 2 and 4 and lower ends at 5 and 3, the edges overlap from 3 to 4, so both
    // lower ends become 3.5.
    ll = lr = static_cast<int32_t>((lo + hi) / 2);
  }
  if (ul == ur && ll == lr) return;
  // The dense target takes the ends as upper and lower, so it has to be served before the swaps
  // lose that order.
  if (s.dense != nullptr) {
    s.dense->side(ul, ll, s.top, s.bottom, 1);
    s.dense->side(ur, lr, s.top, s.bottom, -1);
    return;
  }
  // Flipping an edge top to bottom leaves the area beside it unchanged in each column, so the
  // cases below need to handle just one direction.
  if (ul > ll) std::swap(ul, ll);
  if (ur > lr) std::swap(ur, lr);

  // Columns from jl to jr are fully covered. With a left edge from 1.25 to 1.75 and a right edge
  // from 5.5 to 6.25, jl is 2 and jr is 5: column 1 is partial, 2 to 4 are full, and 5 and 6 share
  // the right edge.
  const int32_t jl = static_cast<int32_t>((static_cast<uint32_t>(ll) + 0xFFFFu) & ~0xFFFFu);
  const int32_t jr = fixed_floor(ur);
  // No column boundary separates the two edges, so some columns may be cut by both and they are
  // handled together.
  if (jl > jr) {
    cover_sloped_row(s, ul, ur, ll, lr, dl, dr);
    return;
  }
  if (ul < jl) {
    const int32_t n = sar(wadd(wsub(jl, ul), 0xFFFF), 16);
    if (n == 1) {
      put_single(s, sar(ul, 16), trapezoid_alpha(wsub(jl, ul), wsub(jl, ll)));
    } else if (n == 2) {
      // The edge covers a triangle in its first column and leaves a triangle uncovered in its
      // second.
      const int32_t first = wsub(wsub(jl, FIXED_ONE), ul);
      const int32_t second = wsub(wsub(ll, ul), first);
      put_pair(s, sar(ul, 16), triangle_alpha(first, dl),
               static_cast<uint8_t>(s.full - triangle_alpha(second, dl)));
    } else {
      // The other side is a vertical edge on a pixel boundary, which excludes nothing, so its
      // slope does not matter. The right part below does the same in mirror image.
      cover_sloped_row(s, ul, jl, ll, jl, dl, FIXED_MAX);
    }
  }
  if (jl < jr) put_span(s, sar(jl, 16), sar(wsub(jr, jl), 16));
  if (lr > jr) {
    const int32_t n = sar(wadd(wsub(lr, jr), 0xFFFF), 16);
    if (n == 1) {
      put_single(s, sar(jr, 16), trapezoid_alpha(wsub(ur, jr), wsub(lr, jr)));
    } else if (n == 2) {
      const int32_t first = wsub(wadd(jr, FIXED_ONE), ur);
      const int32_t second = wsub(wsub(lr, jr), FIXED_ONE);
      put_pair(s, sar(jr, 16), static_cast<uint8_t>(s.full - triangle_alpha(first, dr)),
               triangle_alpha(second, dr));
    } else {
      cover_sloped_row(s, jr, ur, jr, lr, FIXED_MAX, dr);
    }
  }
}

// Expects both edges ordered so that ul <= ll and ur <= lr. Columns start at the strip's full
// alpha; the area left of the left edge is subtracted, then the area right of the right edge, so a
// column crossed by both loses both parts.
void cover_sloped_row(const StripContext& s, int32_t ul, int32_t ur, int32_t ll, int32_t lr,
                      int32_t dl, int32_t dr) {
  const int32_t left = sar(ul, 16);
  const int32_t right = static_cast<int32_t>((static_cast<int64_t>(lr) + 0xFFFF) >> 16);
  const int64_t len64 = static_cast<int64_t>(right) - left;
  if (len64 == 1) {
    put_single(s, left, trapezoid_alpha(wsub(ur, ul), wsub(lr, ll)));
    return;
  }
  if (len64 < 1 || len64 > MAX_SLOPED_LEN) return;
  const auto len = static_cast<int32_t>(len64);
  const uint8_t full = s.full;

  // The buffers belong to the accumulator and are reused, so their contents last only until the
  // next sloped row.
  std::vector<uint8_t>& values = s.acc->scratch_values();
  std::vector<uint8_t>& excluded = s.acc->scratch_excluded();
  std::vector<int16_t>& runs = s.acc->scratch_runs();
  values.assign(static_cast<size_t>(len), full);
  excluded.assign(static_cast<size_t>(len) + 1, 0);
  runs.assign(static_cast<size_t>(len) + 1, 1);
  runs[static_cast<size_t>(len)] = 0;

  auto set_excluded = [&](int64_t i, uint8_t v) {
    if (i >= 0 && i <= len) excluded[static_cast<size_t>(i)] = v;
  };
  auto subtract_excluded = [&](int64_t from, int64_t to) {
    from = std::max<int64_t>(0, from);
    to = std::min<int64_t>(len, to);
    for (int64_t i = from; i < to; ++i) {
      values[static_cast<size_t>(i)] = sat_sub_u8(values[static_cast<size_t>(i)], excluded[static_cast<size_t>(i)]);
    }
  };

  // Left edge: the part of each column left of it.
  const int32_t l_end = static_cast<int32_t>((static_cast<int64_t>(ll) + 0xFFFF) >> 16);
  // Two columns need just a triangle each. For an edge from 1.5 to 2.25, the triangles are 0.5 and
  // 0.25 wide.
  if (static_cast<int64_t>(left) + 2 == l_end) {
    const int32_t col = wshl(wadd(left, 1), 16);
    const int32_t first = wsub(col, ul);
    const int32_t second = wsub(ll, col);
    values[0] = sat_sub_u8(values[0], static_cast<uint8_t>(full - triangle_alpha(first, dl)));
    values[1] = sat_sub_u8(values[1], triangle_alpha(second, dl));
  } else {
    const int32_t l = ul & 0xFFFF;
    const int32_t r = wsub(ll, fixed_floor(ul));
    const int32_t k = sar(wadd(r, 0xFFFF), 16);
    if (k == 1) {
      // The mean of the two offsets is the excluded width. From 0.25 to 0.75, 65536 >> 9 gives
      // 128, half of a pixel.
      set_excluded(0, scale_alpha(static_cast<uint32_t>(sar(wadd(l, r), 9)), full));
    } else if (k > 1) {
      // Walks back from the edge's far end, where the excluded area is smallest. An edge from 0.5
      // to 3.5 with dl = 21845 excludes 10 in column 3, then 85 and 170 in columns 2 and 1. The
      // start h + dl / 2 is the mean height over a whole column, and it grows by dl per column.
      const int32_t last = wsub(r, wshl(k - 1, 16));
      const int32_t h = low32((static_cast<int64_t>(last) * dl) >> 16);
      set_excluded(k - 1, static_cast<uint8_t>((static_cast<int64_t>(last) * h) >> 25));
      int32_t a = sat_add(h, sar(dl, 1));
      for (int32_t i = k - 2; i >= 1; --i) {
        set_excluded(i, static_cast<uint8_t>(sar(a, 8) & 255));
        a = sat_add(a, dl);
      }
      set_excluded(0, static_cast<uint8_t>(full - triangle_alpha(wsub(FIXED_ONE, l), dl)));
    }
    subtract_excluded(0, static_cast<int64_t>(l_end) - left);
    // Cleared so that the right edge does not subtract the left edge's areas again.
    std::fill(excluded.begin(), excluded.end(), uint8_t{0});
  }

  // Right edge: the part of each column right of it.
  const int32_t u_right = sar(ur, 16);
  if (static_cast<int64_t>(u_right) + 2 == right) {
    const int32_t col = wshl(wadd(u_right, 1), 16);
    const int32_t first = wsub(col, ur);
    const int32_t second = wsub(lr, col);
    values[static_cast<size_t>(len - 2)] = sat_sub_u8(values[static_cast<size_t>(len - 2)], triangle_alpha(first, dr));
    values[static_cast<size_t>(len - 1)] = sat_sub_u8(values[static_cast<size_t>(len - 1)],
                                                      static_cast<uint8_t>(full - triangle_alpha(second, dr)));
  } else {
    const int64_t t = std::max<int64_t>(0, static_cast<int64_t>(u_right) - left);
    const int32_t l = ur & 0xFFFF;
    const int32_t r = wsub(lr, fixed_floor(ur));
    const int32_t k = sar(wadd(r, 0xFFFF), 16);
    if (k == 1) {
      // 131072 is two pixels, so this is the mean of the widths to the right of the edge's two
      // ends.
      set_excluded(t, scale_alpha(static_cast<uint32_t>(sar(wsub(wsub(131072, l), r), 9)), full));
    } else if (k > 1) {
      // The mirror case walks forward: the area right of the edge starts as a small triangle and
      // grows until the last column keeps just a triangle.
      const int32_t first = wsub(FIXED_ONE, l);
      const int32_t h = low32((static_cast<int64_t>(first) * dr) >> 16);
      set_excluded(t, static_cast<uint8_t>((static_cast<int64_t>(first) * h) >> 25));
      int32_t a = sat_add(h, sar(dr, 1));
      for (int32_t i = 1; i <= k - 2; ++i) {
        set_excluded(t + i, static_cast<uint8_t>(sar(a, 8) & 255));
        a = sat_add(a, dr);
      }
      set_excluded(t + k - 1, static_cast<uint8_t>(full - triangle_alpha(wsub(r, wshl(k - 1, 16)), dr)));
    }
    subtract_excluded(static_cast<int64_t>(u_right) - left, len);
  }

  CoverageAccumulator& acc = *s.acc;
  // Tile and partial strips are added, since others may share the pixels. An opaque strip is
  // written directly, past the row accumulator.
  if (s.tile) {
    for (int32_t i = 0; i < len; ++i) acc.tile_add(wadd(left, i), s.y, values[static_cast<size_t>(i)]);
  } else if (s.opaque()) {
    acc.target().set_runs(left, s.y, values, runs);
  } else {
    acc.add_values(left, s.y, values);
  }
}

}  // namespace quon_raster::path_raster::scan::path_aaa
