#include "quon_raster/path_raster/blitter.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace quon_raster::path_raster {
namespace {

TEST(MaskBlitter, WritesRunsAndSpansInsideOnly) {
  MaskBlitter m(10, 20, 6, 2);
  const std::vector<uint8_t> values{40, 0, 0, 255, 0, 7, 9, 0};
  const std::vector<uint16_t> runs{3, 0, 0, 2, 0, 1, 2, 0, 0};  // 3 x 40, 2 x 255, 1 x 7, 2 x 9
  m.blit_anti_h(8, 20, values, runs);
  EXPECT_EQ(m.at(10, 20), 40);  // columns 8 and 9 fall outside
  EXPECT_EQ(m.at(11, 20), 255);
  EXPECT_EQ(m.at(12, 20), 255);
  EXPECT_EQ(m.at(13, 20), 7);
  EXPECT_EQ(m.at(14, 20), 9);
  EXPECT_EQ(m.at(15, 20), 9);
  m.blit_h(14, 21, 100);
  EXPECT_EQ(m.at(13, 21), 0);
  EXPECT_EQ(m.at(15, 21), 255);
  m.blit_h(0, 99, 5);  // another row: ignored
  EXPECT_EQ(m.calls(), 3u);
  m.clear();
  EXPECT_EQ(m.at(11, 20), 0);
}

// Keeps the runs it is handed, decoded back to one value per pixel.
class RunRecorder final : public Blitter {
 public:
  void blit_h(int32_t, int32_t, int32_t) override {}
  void blit_anti_h(int32_t x, int32_t, std::span<const uint8_t> values, std::span<const uint16_t> r) override {
    first_x = x;
    runs.assign(r.begin(), r.end());
    decoded.clear();
    size_t i = 0;
    while (i < r.size() && r[i] != 0) {
      decoded.insert(decoded.end(), r[i], values[i]);
      i += r[i];
    }
  }
  int32_t first_x = 0;
  std::vector<uint16_t> runs;
  std::vector<uint8_t> decoded;
};

TEST(Blitter, CoverageRowsReachRunBlittersAsMaximalRuns) {
  // Rows shorter and longer than eight bytes, with runs across those boundaries.
  const std::vector<std::vector<uint8_t>> rows{
      {9},
      {0, 0, 0},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},
      {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 17, 0},
      std::vector<uint8_t>(40, 128),
  };
  for (const auto& row : rows) {
    RunRecorder rec;
    rec.blit_coverage_row(5, 0, row);
    EXPECT_EQ(rec.first_x, 5);
    EXPECT_EQ(rec.decoded, row);
    ASSERT_EQ(rec.runs.size(), row.size() + 1);
    EXPECT_EQ(rec.runs.back(), 0);
    // Maximal: consecutive runs differ in value.
    size_t i = 0, prev = 0;
    while (rec.runs[i] != 0) {
      if (i > 0) {
        EXPECT_NE(row[i], row[prev]) << "run at " << i;
      }
      prev = i;
      i += rec.runs[i];
    }
  }
}

TEST(MaskBlitter, CoverageRowsAreCopiedInsideOnly) {
  MaskBlitter m(10, 20, 6, 2);
  const std::vector<uint8_t> row{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  m.blit_coverage_row(8, 21, row);   // columns 8 and 9 and past 15 fall outside
  m.blit_coverage_row(8, 22, row);   // another row: ignored
  for (int32_t x = 10; x < 16; ++x) EXPECT_EQ(m.at(x, 21), row[static_cast<size_t>(x - 8)]) << x;
  EXPECT_EQ(m.at(10, 20), 0);
  EXPECT_EQ(m.calls(), 2u);
}

// A fill's rows in one call land exactly as the covered rows one by one
// would: same columns cut to the mask, the uncovered rows left as they were,
// for row lengths around the short-row copy (8 to 16 bytes) and placements
// past each side.
TEST(MaskBlitter, CoverageRowsInOneCallMatchRowByRow) {
  struct Case {
    int32_t x, y, width;
  };
  const Case cases[] = {
      {12, 21, 1},  {12, 21, 7},  {12, 21, 8},  {12, 21, 9},  {11, 20, 15}, {11, 20, 16},
      {11, 20, 17}, {5, 21, 12},  {28, 22, 12}, {4, 20, 40},  {12, 17, 9},  {12, 23, 16},
      {-30, 21, 9}, {40, 21, 9},  {12, 30, 9},
  };
  const std::vector<uint8_t> covered{1, 0, 1, 1, 0};
  for (const Case& c : cases) {
    std::vector<uint8_t> rows(covered.size() * static_cast<size_t>(c.width));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + 1);
    MaskBlitter one(10, 20, 24, 6), each(10, 20, 24, 6);
    for (int32_t y = 20; y < 26; ++y) {  // earlier coverage the skipped rows must keep
      one.blit_h(10, y, 24);
      each.blit_h(10, y, 24);
    }
    one.blit_coverage_rows(c.x, c.y, c.width, rows, covered);
    for (size_t r = 0; r < covered.size(); ++r) {
      if (covered[r] == 0) continue;
      each.blit_coverage_row(c.x, c.y + static_cast<int32_t>(r),
                             std::span<const uint8_t>(rows).subspan(r * static_cast<size_t>(c.width),
                                                                    static_cast<size_t>(c.width)));
    }
    EXPECT_EQ(std::vector<uint8_t>(one.pixels().begin(), one.pixels().end()),
              std::vector<uint8_t>(each.pixels().begin(), each.pixels().end()))
        << c.x << ", " << c.y << ", " << c.width;
    EXPECT_EQ(one.calls(), each.calls());
  }
}

}  // namespace
}  // namespace quon_raster::path_raster
