#pragma once
// Where a fill's coverage goes. The fill calls its blitter on the caller's
// thread, row by row in increasing y (or with all its rows in one
// blit_coverage_rows call), never for a row without coverage (such rows are
// flagged uncovered there) and never outside the clip it was given.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quon_raster::path_raster {

class Blitter {
 public:
  virtual ~Blitter() = default;

  // Pixels [x, x + width) of row y are fully covered (fills without anti-aliasing).
  virtual void blit_h(int32_t x, int32_t y, int32_t width) = 0;

  // One anti-aliased row starting at x: runs[i] > 0 at a run start gives its
  // length and values[i] its coverage (255 = fully covered); runs[n] = 0
  // ends the row. values holds one byte per pixel, runs one entry per pixel plus one.
  virtual void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                           std::span<const uint16_t> runs) = 0;

  // One anti-aliased row starting at x with one coverage byte per pixel.
  // By default encoded as maximal runs for blit_anti_h; blitters that can
  // take the bytes as they are override it.
  virtual void blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage);

  // Rows y, y + 1, ... (one per byte of `covered`), each `width` coverage
  // bytes from x, row-major in `rows`; a row whose `covered` byte is 0 has
  // no coverage and is skipped. By default one blit_coverage_row per covered
  // row; blitters that take a fill's rows cheaper in one call override it.
  virtual void blit_coverage_rows(int32_t x, int32_t y, int32_t width, std::span<const uint8_t> rows,
                                  std::span<const uint8_t> covered);

 private:
  std::vector<uint16_t> runs_;  // blit_coverage_row's encoding, kept between rows
};

// Writes coverage into an 8-bit mask (replacing), for glyph bitmaps.
// Pixels outside the mask are ignored.
class MaskBlitter final : public Blitter {
 public:
  MaskBlitter(int32_t left, int32_t top, int32_t width, int32_t height);

  void blit_h(int32_t x, int32_t y, int32_t width) override;
  void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                   std::span<const uint16_t> runs) override;
  void blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage) override;
  void blit_coverage_rows(int32_t x, int32_t y, int32_t width, std::span<const uint8_t> rows,
                          std::span<const uint8_t> covered) override;

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Coverage at device pixel (x, y); 0 outside the mask.
  uint8_t at(int32_t x, int32_t y) const;
  std::span<const uint8_t> pixels() const { return pixels_; }
  // Hands the pixels over, leaving the blitter without them.
  std::vector<uint8_t> release_pixels() && { return std::move(pixels_); }
  // How many blitter calls arrived (all kinds; each covered row of
  // blit_coverage_rows counts as one).
  uint32_t calls() const { return calls_; }
  void clear();

 private:
  void write(int64_t x, int32_t y, int64_t n, uint8_t v);

  int32_t left_, top_, width_, height_;
  std::vector<uint8_t> pixels_;
  uint32_t calls_ = 0;
};

}  // namespace quon_raster::path_raster
