#include "quon_raster/path_raster/blitter.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quon_raster::path_raster
