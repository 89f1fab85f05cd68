#pragma once
// Number formats of the analytic anti-aliased fill.
//
// Positions and slopes are Q16.16 ("fixed", 1.0 = 65536 = one pixel);
// differences handed to divisions are Q26.6 ("dot6", fixed >> 10); curve
// control points are "scaled" coordinates, trunc(coordinate * 256), that is
// Q?.6 of four times the coordinate. All arithmetic is two's-complement i32
// and wraps where the algorithms say so; because signed overflow is undefined
// in C++, wrapping operations go through uint32_t here.
//
// Every helper is pure and thread-agnostic.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quon_raster::path_raster::analytic_fixed {

inline constexpr int32_t FIXED_ONE = 65536;
inline constexpr int32_t FIXED_MAX = std::numeric_limits<int32_t>::max();
inline constexpr int32_t FIXED_MIN = std::numeric_limits<int32_t>::min();

// ---- wrapping i32 arithmetic -------------------------------------------------

constexpr int32_t wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Left shift that wraps like the hardware does; n is 0..31.
constexpr int32_t wshl(int32_t a, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
// Arithmetic right shift (defined for negative values since C++20); n is 0..31.
constexpr int32_t sar(int32_t a, int n) { return a >> n; }
// |a| that wraps: |MIN| stays MIN.
constexpr int32_t wabs(int32_t a) { return a < 0 ? wneg(a) : a; }

constexpr int32_t sat_add(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  if (s > FIXED_MAX) return FIXED_MAX;
  if (s < FIXED_MIN) return FIXED_MIN;
  return static_cast<int32_t>(s);
}

// Truncation of a 64-bit value to its low 32 bits (two's complement).
constexpr int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// ---- conversions -------------------------------------------------------------

// Float to i32: truncates toward zero and saturates; NaN gives 0.
inline int32_t sat_f32_to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return FIXED_MAX;
  if (v < -2147483648.0f) return FIXED_MIN;
  return static_cast<int32_t>(v);
}
inline int32_t sat_f64_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return FIXED_MAX;
  if (v < -2147483648.0) return FIXED_MIN;
  return static_cast<int32_t>(v);
}
// Within i32's range by truncation and a correction (the baseline x86-64
// has no floor instruction); elsewhere, and for NaN, saturating as above.
inline int32_t floor_to_i32(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) {
    const auto i = static_cast<int32_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
  }
  return sat_f32_to_i32(std::floor(v));
}
inline int32_t ceil_to_i32(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) {
    const auto i = static_cast<int32_t>(v);
    return static_cast<float>(i) < v ? i + 1 : i;
  }
  return sat_f32_to_i32(std::ceil(v));
}

// A coordinate in pixels as a scaled coordinate (1/256 pixel units).
inline int32_t to_scaled(float v) { return sat_f32_to_i32(v * 256.0f); }

// Scaled coordinate to Q16.16: v * 256 while |v| < 2^21 (±8192 pixels);
// beyond that the shift wraps, which callers must rule out first.
constexpr int32_t scaled_to_fixed(int32_t v) { return sar(wshl(v, 10), 2); }

// Nearest multiple of a quarter pixel, halves rounding up.
constexpr int32_t snap_quarter(int32_t v) {
  return static_cast<int32_t>((static_cast<uint32_t>(v) + 0x2000u) & ~0x3FFFu);
}

constexpr int32_t fixed_floor(int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) & ~0xFFFFu);
}
// ceil to a whole pixel, as an integer pixel index (64-bit so MAX does not wrap).
constexpr int32_t fixed_ceil_to_int(int32_t v) {
  return static_cast<int32_t>((static_cast<int64_t>(v) + 0xFFFF) >> 16);
}

// ---- reciprocal table and divisions --------------------------------------------

namespace detail {
constexpr std::array<int32_t, 1025> make_reciprocal_table() {
  std::array<int32_t, 1025> t{};
  for (int32_t i = 0; i < 1024; ++i) t[static_cast<size_t>(i)] = 4194304 / (i - 1024);
  t[1024] = 0;
  return t;
}
}  // namespace detail

// Entry i < 1024 is trunc(2^22 / (i - 1024)); entry 1024 is 0.
inline constexpr std::array<int32_t, 1025> reciprocal_table = detail::make_reciprocal_table();

// 2^22 / m for -1024 <= m <= 1024 (the Q16.16 reciprocal of a Q26.6 value);
// recip(0) is 0. m outside the range is a programming error.
constexpr int32_t recip(int32_t m) {
  if (m >= 0) return -reciprocal_table[static_cast<size_t>(1024 - m)];
  return reciprocal_table[static_cast<size_t>(1024 + m)];
}

// a / b for Q26.6 a and b, as Q16.16; saturates, never traps.
int32_t wide_ratio(int32_t a, int32_t b);

// As wide_ratio, but small denominators (8..1023) with small numerators
// (|a| <= 4095) go through the reciprocal table and one multiply.
int32_t ratio_q16(int32_t a, int32_t b);

inline int32_t wide_ratio(int32_t a, int32_t b) {
  if (b == 0) return a >= 0 ? FIXED_MAX : FIXED_MIN;
  if (a >= -32768 && a <= 32767) {
    // (a << 16) / b in i32: the only overflowing case, MIN / -1, wraps to MIN.
    const int64_t q = static_cast<int64_t>(a * 65536) / b;
    return low32(q);
  }
  const int64_t q = static_cast<int64_t>(a) * 65536 / b;
  if (q > FIXED_MAX) return FIXED_MAX;
  if (q < FIXED_MIN) return FIXED_MIN;
  return static_cast<int32_t>(q);
}

inline int32_t ratio_q16(int32_t a, int32_t b) {
  const int64_t abs_b = b < 0 ? -static_cast<int64_t>(b) : b;
  const int64_t abs_a = a < 0 ? -static_cast<int64_t>(a) : a;
  if (abs_b >= 8 && abs_b <= 1023 && abs_a <= 4095) {
    return sar(a * recip(b), 6);
  }
  return wide_ratio(a, b);
}

}  // namespace quon_raster::path_raster::analytic_fixed
