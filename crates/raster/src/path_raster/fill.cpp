#include "quon_raster/path_raster/fill.hpp"

#include <algorithm>
#include <cmath>

#include "quon_raster/path_raster/scan/path_aaa.hpp"
#include "quon_raster/path_raster/scan/path_scan.hpp"

namespace quon_raster::path_raster {

namespace {

// Coordinates beyond this are refused: products with them overflow f32.
constexpr float MAX_COORD = 8.5e37f;
// Paths thinner than this in either direction cover nothing visible.
constexpr float MIN_EXTENT = 1.0f / 4096.0f;

// Moves a tile's output back to device coordinates.
class OffsetBlitter final : public Blitter {
 public:
  OffsetBlitter(Blitter& inner, int32_t dx, int32_t dy) : inner_(inner), dx_(dx), dy_(dy) {}
  void blit_h(int32_t x, int32_t y, int32_t width) override { inner_.blit_h(x + dx_, y + dy_, width); }
  void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                   std::span<const uint16_t> runs) override {
    inner_.blit_anti_h(x + dx_, y + dy_, values, runs);
  }
  void blit_coverage_row(int32_t x, int32_t y, std::span<const uint8_t> coverage) override {
    inner_.blit_coverage_row(x + dx_, y + dy_, coverage);
  }
  void blit_coverage_rows(int32_t x, int32_t y, int32_t width, std::span<const uint8_t> rows,
                          std::span<const uint8_t> covered) override {
    inner_.blit_coverage_rows(x + dx_, y + dy_, width, rows, covered);
  }

 private:
  Blitter& inner_;
  int32_t dx_, dy_;
};

// floor/ceil of a finite float, clamped to the i32 range. Inside it by
// truncation and a correction (the baseline x86-64 has no floor
// instruction); floats that large are whole numbers.
int64_t floor_clamped(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) {
    const auto i = static_cast<int64_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
  }
  return v < 0.0f ? -2147483648 : 2147483647;
}
int64_t ceil_clamped(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) {
    const auto i = static_cast<int64_t>(v);
    return static_cast<float>(i) < v ? i + 1 : i;
  }
  return v < 0.0f ? -2147483648 : 2147483647;
}

void fill_tile(const Path& path, FillRule rule, bool anti_alias, const IRect& clip, Blitter& blitter) {
  if (anti_alias) scan::path_aaa::fill_path_analytic(path, rule, clip, blitter);
  else scan::path_scan::fill_path_aliased(path, rule, clip, blitter);
}

}  // namespace

void fill_path(const Path& path, FillRule rule, bool anti_alias, const IRect& clip, Blitter& blitter) {
  if (path.empty()) return;
  const Rect b = path.bounds();
  const bool usable = std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) &&
                      std::isfinite(b.bottom) && b.left >= -MAX_COORD && b.top >= -MAX_COORD &&
                      b.right <= MAX_COORD && b.bottom <= MAX_COORD;
  if (!usable) return;
  if (!(b.right - b.left > MIN_EXTENT) || !(b.bottom - b.top > MIN_EXTENT)) return;

  // The target: the clip cut to the path's pixels.
  const int64_t left = std::max<int64_t>(clip.x, floor_clamped(b.left));
  const int64_t top = std::max<int64_t>(clip.y, floor_clamped(b.top));
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(clip.x) + std::max(0, clip.width),
                                          ceil_clamped(b.right));
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(clip.y) + std::max(0, clip.height),
                                           ceil_clamped(b.bottom));
  if (left >= right || top >= bottom) return;

  if (left >= 0 && top >= 0 && right <= MAX_TILE && bottom <= MAX_TILE) {
    const IRect target{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                       static_cast<int32_t>(bottom - top)};
    fill_tile(path, rule, anti_alias, target, blitter);
    return;
  }
  // Tile by tile, each with the path moved to the tile's origin.
  for (int64_t ty = top; ty < bottom; ty += MAX_TILE) {
    for (int64_t tx = left; tx < right; tx += MAX_TILE) {
      const auto w = static_cast<int32_t>(std::min<int64_t>(MAX_TILE, right - tx));
      const auto h = static_cast<int32_t>(std::min<int64_t>(MAX_TILE, bottom - ty));
      const Path moved = path.translated(-static_cast<float>(tx), -static_cast<float>(ty));
      OffsetBlitter offset(blitter, static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      fill_tile(moved, rule, anti_alias, IRect{0, 0, w, h}, offset);
    }
  }
}

}  // namespace quon_raster::path_raster
