// The local video pipeline's sizing and cadence rules as tables.

#include <gtest/gtest.h>

#include "quon_engine/features/call/session/participant/track/local/video.hpp"

namespace quon_engine::features::call::session::participant::track::local::pipeline::video {
namespace {

TEST(LocalVideoRules, FitFrameSize) {
  struct Case {
    const char* what;
    std::uint32_t w, h, box_w, box_h;
    Size out;
  };
  const Case cases[] = {
      {"zero side: unchanged", 0, 720, 1280, 720, {0, 720}},
      {"zero box: unchanged", 1920, 1080, 0, 720, {1920, 1080}},
      {"within one pixel: the box", 1281, 719, 1280, 720, {1280, 720}},
      {"smaller: never upscaled", 640, 480, 1280, 720, {640, 480}},
      {"same aspect, larger", 3840, 2160, 1280, 720, {1280, 720}},
      {"wider: width from the box, height rounded then even", 3840, 1600, 1280, 720, {1280, 534}},
      {"taller: height from the box", 1080, 1920, 1280, 720, {406, 720}},
      {"even side above the box: the box rounded down to even", 9, 4, 5, 2, {4, 2}},
      {"box 1 wide: 1", 9, 100, 1, 10, {1, 10}},
      {"scaled side 0: at least 2", 1, 1000, 100, 100, {2, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_frame_size(c.w, c.h, c.box_w, c.box_h), c.out) << c.what;
}

TEST(LocalVideoRules, OutputSize) {
  struct Case {
    const char* what;
    std::uint32_t w, h, box_w, box_h;
    std::uint16_t cap;
    Size out;
  };
  const Case cases[] = {
      {"no cap", 3840, 2160, 1280, 720, 0, {1280, 720}},
      {"longer side capped", 3840, 2160, 3840, 2160, 1280, {1280, 720}},
      {"capped in floating point, truncated, then made even", 1920, 1080, 1920, 1080, 999, {998, 562}},
      {"cap above the size: nothing", 640, 360, 1280, 720, 2160, {640, 360}},
      {"odd sides become even", 641, 361, 0, 0, 0, {642, 362}},
      {"zero sides become 2", 0, 0, 1280, 720, 0, {2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(output_size(c.w, c.h, c.box_w, c.box_h, c.cap), c.out) << c.what;
}

TEST(LocalVideoRules, Period) {
  using std::chrono::nanoseconds;
  const std::pair<std::uint32_t, nanoseconds> cases[] = {
      {0, nanoseconds(1'000'000'000)}, {1, nanoseconds(1'000'000'000)}, {2, nanoseconds(500'000'000)},
      {30, nanoseconds(33'333'333)},   {60, nanoseconds(16'666'666)},
  };
  for (const auto& [rate, period] : cases) EXPECT_EQ(pipeline_period(rate), period) << rate;
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local::pipeline::video
