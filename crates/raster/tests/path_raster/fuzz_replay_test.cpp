// Replays the fuzz entry on deterministic pseudo-random inputs, so every
// test run covers the hostile paths the libFuzzer target explores.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "path_fuzz.hpp"

namespace quon_raster::testing {
namespace {

TEST(FuzzReplay, RandomVerbStreamsNeverEscapeTheClip) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 400);
  std::vector<uint8_t> data;
  for (int i = 0; i < 3000; ++i) {
    data.resize(static_cast<size_t>(len(rng)));
    for (uint8_t& b : data) b = static_cast<uint8_t>(byte(rng));
    run_path_fuzz(data.data(), data.size());
  }
  SUCCEED();
}

}  // namespace
}  // namespace quon_raster::testing
