/*
 * Delivers coverage rows to a target. The Blitter methods reduce a block to rows, rows to pieces
 * and pieces to run lengths, which end in blit_anti_h. MaskBlitter stores into its own byte mask
 * instead, clipping every write to the mask and replacing what was there rather than adding to it.
 * Its call counter goes up even when clipping leaves nothing to write.
 */
#include "quon_raster/path_raster/blitter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quon_raster::path_raster {

namespace {

// Encodes `width` (> 0) coverage bytes as maximal runs: runs[i] is the
// length of the run starting at i, runs[width] = 0.
void encode_runs(const uint8_t* px, size_t width, uint16_t* runs) {
  // Only slots at run starts and the end mark are written: bytes 0 0 9 9 9 give runs[0] = 2,
  // runs[2] = 3 and runs[5] = 0. Other slots keep old contents, so a reader must step by the run
  // lengths.
  size_t start = 0;
  size_t i = 1;
  if constexpr (std::endian::native == std::endian::little) {
    // Run starts are where a byte differs from the one before: eight at a
    // time, the lowest differing byte first.
    for (; i + 8 <= width; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, px + i, 8);
      std::memcpy(&b, px + i - 1, 8);
      // Byte k is non-zero exactly when px[i + k] differs from its left neighbour; `i` starts at
      // 1, so px[i - 1] exists.
      uint64_t diff = a ^ b;
      while (diff != 0) {
        const int k = std::countr_zero(diff) >> 3;
        const size_t pos = i + static_cast<size_t>(k);
        runs[start] = static_cast<uint16_t>(pos - start);
        start = pos;
        // Clears the whole byte; a leftover bit would report the same position again and write a
        // run length of 0, the end mark.
        diff &= ~(uint64_t{0xFF} << (k * 8));
      }
    }
  }
  for (; i < width; ++i) {
    if (px[i] != px[i - 1]) {
      runs[start] = static_cast<uint16_t>(i - start);
      start = i;
    }
  }
  runs[start] = static_cast<uint16_t>(width - start);
  runs[width] = 0;
}

// Copies a row of `n` bytes; rows of a small glyph (8 to 16 bytes) as two
// overlapping words, cheaper than the library call.
inline void copy_row(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    // For 11 bytes the words cover 0..7 and 3..10; the shared bytes are written twice with equal
    // values.
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return;
  }
  std::memcpy(to, from, n);
}

}  // namespace

void Blitter::blit_coverage_rows(int32_t x, int32_t y, int32_t width, std::span<const uint8_t> rows,
                                 std::span<const uint8_t> covered) {
  const auto w = static_cast<size_t>(std::max(0, width));
  // Row r starts at byte r * w of `rows`, which must reach to the end of the last flagged row.
  for (size_t r = 0; r < covered.size(); ++r) {
    if (covered[r] != 0) blit_coverage_row(x, y + static_cast<int32_t>(r), rows.subspan(r * w, w));
  }
}

void Blitter::blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage) {
  if (coverage.empty()) return;
  // Run lengths are 16-bit: longer rows go in pieces.
  constexpr size_t PIECE = 32768;
  // 40000 bytes go out as 32768 at x and 7232 at x + 32768; equal bytes across the cut become two
  // runs.
  for (size_t from = 0; from < coverage.size(); from += PIECE) {
    const std::span<const uint8_t> piece = coverage.subspan(from, std::min(PIECE, coverage.size() - from));
    runs_.resize(piece.size() + 1);
    encode_runs(piece.data(), piece.size(), runs_.data());
    blit_anti_h(x + static_cast<int32_t>(from), y, piece, runs_);
  }
}

MaskBlitter::MaskBlitter(int32_t left, int32_t top, int32_t width, int32_t height)
    : left_(left),
      top_(top),
      width_(std::max(0, width)),
      height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void MaskBlitter::clear() {
  std::fill(pixels_.begin(), pixels_.end(), uint8_t{0});
  calls_ = 0;
}

uint8_t MaskBlitter::at(int32_t x, int32_t y) const {
  // 64-bit differences, since x - left_ may not fit in 32 bits.
  const int64_t c = static_cast<int64_t>(x) - left_;
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (c < 0 || c >= width_ || r < 0 || r >= height_) return 0;
  return pixels_[static_cast<size_t>(r * width_ + c)];
}

void MaskBlitter::write(int64_t x, int32_t y, int64_t n, uint8_t v) {
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (r < 0 || r >= height_) return;
  // Half-open column range; an `n` of zero or less leaves it empty.
  const int64_t c0 = std::max<int64_t>(0, x - left_);
  const int64_t c1 = std::min<int64_t>(width_, x - left_ + n);
  if (c0 >= c1) return;
  uint8_t* row = pixels_.data() + r * width_;
  std::fill(row + c0, row + c1, v);
}

void MaskBlitter::blit_h(int32_t x, int32_t y, int32_t width) {
  ++calls_;
  write(x, y, width, 255);
}

void MaskBlitter::blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage) {
  ++calls_;
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (r < 0 || r >= height_) return;
  const int64_t origin = static_cast<int64_t>(x) - left_;
  const int64_t c0 = std::max<int64_t>(0, origin);
  const int64_t c1 = std::min<int64_t>(width_, origin + static_cast<int64_t>(coverage.size()));
  if (c0 >= c1) return;
  // When the row starts left of the mask, its hidden head is skipped: with origin -3 and 10 bytes,
  // a wide enough mask gets 7 bytes, from coverage[3] on, at column 0.
  copy_row(pixels_.data() + r * width_ + c0, coverage.data() + (c0 - origin), static_cast<size_t>(c1 - c0));
}

void MaskBlitter::blit_coverage_rows(int32_t x, int32_t y, int32_t width, std::span<const uint8_t> rows,
                                     std::span<const uint8_t> covered) {
  // The columns inside the mask, the same for every row.
  const int64_t origin = static_cast<int64_t>(x) - left_;
  const int64_t c0 = std::max<int64_t>(0, origin);
  const int64_t c1 = std::min<int64_t>(width_, origin + std::max(0, width));
  const auto w = static_cast<size_t>(std::max(0, width));
  for (size_t i = 0; i < covered.size(); ++i) {
    // Unflagged rows leave the mask as it is and are not counted.
    if (covered[i] == 0) continue;
    ++calls_;
    const int64_t r = static_cast<int64_t>(y) + static_cast<int64_t>(i) - top_;
    if (r < 0 || r >= height_ || c0 >= c1) continue;
    copy_row(pixels_.data() + r * width_ + c0, rows.data() + i * w + static_cast<size_t>(c0 - origin),
             static_cast<size_t>(c1 - c0));
  }
}

void MaskBlitter::blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                              std::span<const uint16_t> runs) {
  ++calls_;
  const int64_t r = static_cast<int64_t>(y) - top_;
  if (r < 0 || r >= height_) return;
  uint8_t* row = pixels_.data() + r * width_;
  const int64_t origin = static_cast<int64_t>(x) - left_;
  size_t i = 0;
  while (i < runs.size() && runs[i] != 0 && i < values.size()) {
    const uint16_t n = runs[i];
    const int64_t c0 = std::max<int64_t>(0, origin + static_cast<int64_t>(i));
    const int64_t c1 = std::min<int64_t>(width_, origin + static_cast<int64_t>(i) + n);
    // A run wholly outside can give a negative difference, which must reach the loop: as a size
    // for memset it would turn huge.
    if (c1 - c0 > 8) {
      std::memset(row + c0, values[i], static_cast<size_t>(c1 - c0));
    } else {
      // Short runs (most of an anti-aliased row): cheaper than the call.
      for (int64_t c = c0; c < c1; ++c) row[c] = values[i];
    }
    // Steps by the unclipped length, so `i` stays on run starts.
    i += n;
  }
}

}  // namespace quon_raster::path_raster
