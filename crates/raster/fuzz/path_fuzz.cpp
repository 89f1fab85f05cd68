/*
 * Turns arbitrary bytes into a path, a fill rule and a clip, then fills the path three times:
 * anti-aliased, aliased, and through the analytic converter directly. Reader hands out the bytes
 * in order, and CheckingBlitter stands in for a real target: it stores no pixels and traps as soon
 * as a call leaves the clip or carries a malformed row.
 */
#include "path_fuzz.hpp"

#include <cstring>
#include <limits>

#include "quon_raster/path_raster/fill.hpp"
#include "quon_raster/path_raster/scan/path_aaa.hpp"

namespace quon_raster::testing {

using namespace path_raster;

namespace {

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool done() const { return i_ >= n_; }
  // Past the end this keeps giving 0, so callers need no length check. A verb cut off by the end
  // of the input gets NaN for its remaining coordinates, as coord() maps selector 0 to SPECIAL[0].
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  float raw_float() {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u = (u << 8) | byte();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  // Mostly ordinary coordinates, with NaN, infinities, huge, tiny and
  // fixed-point boundary values mixed in.
  float coord() {
    static constexpr float SPECIAL[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 8.4e37f, 1.0e-40f, -1.0e-30f,
        8191.99f, 8192.0f, -8192.0f, 16384.5f, 2048.25f, 0.0f, -0.0f, 1.0f / 4096.0f};
    const uint8_t sel = byte();
    if (sel < 16) return SPECIAL[sel];
    if (sel < 48) return raw_float();
    // A value in [-64, 192) with 1/16 pixel steps: small shapes near the clip.
    const int v = (static_cast<int>(sel) << 8 | byte()) & 0xFFF;
    // With sel = 0x34 and a next byte of 0x80, v is 0x480 = 1152, which gives 72 - 64 = 8.0.
    return static_cast<float>(v) / 16.0f - 64.0f;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

// Checks every row against the clip and the run encoding.
class CheckingBlitter final : public Blitter {
 public:
  explicit CheckingBlitter(IRect clip) : clip_(clip) {}
  void blit_h(int32_t x, int32_t y, int32_t width) override {
    if (width <= 0 || !inside(x, y) || !inside(x + width - 1, y)) __builtin_trap();
  }
  void blit_anti_h(int32_t x, int32_t y, std::span<const uint8_t> values,
                   std::span<const uint16_t> runs) override {
    if (runs.size() != values.size() + 1 || values.empty()) __builtin_trap();
    size_t i = 0;
    // Five pixels as runs of 3 and 2 take i through 0, 3 and 5, where the closing 0 sits. The
    // bound check comes before the next read of runs[i], so an overlong run traps instead of
    // reading past the end.
    while (runs[i] != 0) {
      i += runs[i];
      if (i > values.size()) __builtin_trap();
    }
    if (i != values.size()) __builtin_trap();
    if (!inside(x, y) || !inside(x + static_cast<int32_t>(values.size()) - 1, y)) __builtin_trap();
  }

 private:
  bool inside(int64_t x, int64_t y) const {
    return x >= clip_.x && x < static_cast<int64_t>(clip_.x) + clip_.width && y >= clip_.y &&
           y < static_cast<int64_t>(clip_.y) + clip_.height;
  }
  IRect clip_;
};

}  // namespace

void run_path_fuzz(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t flags = in.byte();
  const FillRule rule = (flags & 1) ? FillRule::EvenOdd : FillRule::NonZero;
  IRect clip{static_cast<int32_t>(in.byte()) - 64, static_cast<int32_t>(in.byte()) - 64,
             1 + in.byte(), 1 + in.byte()};
  if (flags & 2) {
    // Large and far-away targets exercise tiling.
    // A float outside int32's range (or NaN) has no int value: it lands at 0.
    const float far = in.raw_float();
    const bool fits = far > -2147483648.0f && far < 2147483648.0f;
    // The mask folds negative values into 0 to 524287 as well: -1 becomes 524287. A width of 9000
    // exceeds MAX_TILE, so one tile cannot hold the clip.
    clip.x = (fits ? static_cast<int32_t>(far) : 0) & 0x7FFFF;
    clip.width = 9000;
    clip.height = 2;
  }

  Path path;
  size_t verbs = 0;
  while (!in.done() && verbs < 256) {
    ++verbs;
    switch (in.byte() % 5) {
      case 0: path.move_to(in.coord(), in.coord()); break;
      case 1: path.line_to(in.coord(), in.coord()); break;
      case 2: path.quad_to(in.coord(), in.coord(), in.coord(), in.coord()); break;
      case 3: path.cubic_to(in.coord(), in.coord(), in.coord(), in.coord(), in.coord(), in.coord()); break;
      default: path.close(); break;
    }
  }

  CheckingBlitter checker(clip);
  fill_path(path, rule, true, clip, checker);
  fill_path(path, rule, false, clip, checker);
  // The analytic converter on its own, without the fill's rejections.
  const IRect small{clip.x, clip.y, std::min(clip.width, 8191), std::min(clip.height, 8191)};
  // This clip can be narrower than the first, 8191 instead of 9000 pixels, so it needs its own
  // checker.
  CheckingBlitter small_checker(small);
  scan::path_aaa::fill_path_analytic(path, rule, small, small_checker);
}

}  // namespace quon_raster::testing
