/*
 * Pins down the fixed-point helpers that the edge code builds on: reciprocals, 16.16 ratios,
 * quarter snapping and conversions from float. Many cases sit at the limits, where a zero
 * denominator, a wrap-around, a NaN or a value outside int32 must still give one defined result.
 */
#include "path_raster/analytic_fixed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quon_raster::path_raster::analytic_fixed {
namespace {

// The tested entries follow 2^22 / (i - 1024): entry 0 is 4194304 / -1024 = -4096. Entry 1024
// would divide by zero and holds 0. recip takes the signed value itself, so recip(64) is 65536.
TEST(AnalyticFixed, ReciprocalTableEnds) {
  EXPECT_EQ(reciprocal_table[0], -4096);
  EXPECT_EQ(reciprocal_table[1023], -4194304);
  EXPECT_EQ(reciprocal_table[1024], 0);
  EXPECT_EQ(recip(0), 0);
  EXPECT_EQ(recip(64), 65536);
  EXPECT_EQ(recip(1), 4194304);
  EXPECT_EQ(recip(-64), -65536);
  EXPECT_EQ(recip(1024), 4096);
}

TEST(AnalyticFixed, RatioTableAndWidePaths) {
  struct Case {
    int32_t a, b, want;
  };
  const Case cases[] = {
      {64, 64, 65536},          // table: 64 * recip(64) >> 6
      {5000, 64, 5120000},      // numerator too large for the table
      {-64, 64, -65536},
      {64, -64, -65536},
      {100000, 3, 2147483647},  // i64 path saturates
      {-100000, 3, -2147483647 - 1},
      {0, 0, 2147483647},       // zero denominator: sign of the numerator
      {-1, 0, -2147483647 - 1},
      {-32768, -1, -2147483647 - 1},  // (a << 16) / b wraps rather than trapping
  };
  // 5000 / 64 is 78.125, or 5120000 in 16.16. 100000 / 3 would need 2184533333, which is past the
  // int32 maximum, so the result stops there.
  for (const Case& c : cases) EXPECT_EQ(ratio_q16(c.a, c.b), c.want) << c.a << " / " << c.b;
  EXPECT_EQ(wide_ratio(64, 64), 65536);
  // The table truncates differently from the division for some values.
  EXPECT_EQ(ratio_q16(7, 100), (7 * recip(100)) >> 6);
  EXPECT_EQ(wide_ratio(7, 100), (7 << 16) / 100);
}

// A quarter is 0x4000. Adding half of it and clearing the low 14 bits sends -0x2000 up to 0, while
// -0x2001 goes down to -0x4000.
TEST(AnalyticFixed, SnapQuarterRoundsHalvesUp) {
  EXPECT_EQ(snap_quarter(0), 0);
  EXPECT_EQ(snap_quarter(0x1FFF), 0);
  EXPECT_EQ(snap_quarter(0x2000), 0x4000);
  EXPECT_EQ(snap_quarter(-0x2000), 0);
  EXPECT_EQ(snap_quarter(-0x2001), -0x4000);
  EXPECT_EQ(snap_quarter(0x7FFFFFFF), static_cast<int32_t>(0x80000000u));  // wraps
}

TEST(AnalyticFixed, SaturatingConversions) {
  EXPECT_EQ(sat_f32_to_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(sat_f32_to_i32(3.0e9f), FIXED_MAX);
  // 2^31 is the first float past the int32 range. C++ leaves such a cast undefined, so the limit
  // has to be tested before converting.
  EXPECT_EQ(sat_f32_to_i32(2147483648.0f), FIXED_MAX);
  EXPECT_EQ(sat_f32_to_i32(-3.0e9f), FIXED_MIN);
  EXPECT_EQ(sat_f32_to_i32(std::numeric_limits<float>::infinity()), FIXED_MAX);
  EXPECT_EQ(sat_f32_to_i32(-1.7f), -1);
  EXPECT_EQ(scaled_to_fixed(256), 65536);
  EXPECT_EQ(scaled_to_fixed(-256), -65536);
  // Scaled values have 8 fraction bits, so 1.5 is 384, and scaled_to_fixed adds the other 8.
  EXPECT_EQ(to_scaled(1.5f), 384);
}

TEST(AnalyticFixed, FloorAndCeilAcrossTheRangeEdges) {
  struct Case {
    float v;
    int32_t floor, ceil;
  };
  // 8388607.5 lies just below 2^23, from where floats have no fraction left, and 2147483520 is the
  // largest float below 2^31.
  const Case cases[] = {
      {2.5f, 2, 3},           {-2.5f, -3, -2},         {-0.25f, -1, 0},
      {-0.0f, 0, 0},          {7.0f, 7, 7},            {-7.0f, -7, -7},
      {8388607.5f, 8388607, 8388608},                  {-2147483520.0f, -2147483520, -2147483520},
      {2147483520.0f, 2147483520, 2147483520},         {-3.0e9f, FIXED_MIN, FIXED_MIN},
      {2147483648.0f, FIXED_MAX, FIXED_MAX},           {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {-std::numeric_limits<float>::infinity(), FIXED_MIN, FIXED_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floor_to_i32(c.v), c.floor) << c.v;
    EXPECT_EQ(ceil_to_i32(c.v), c.ceil) << c.v;
  }
}

}  // namespace
}  // namespace quon_raster::path_raster::analytic_fixed
