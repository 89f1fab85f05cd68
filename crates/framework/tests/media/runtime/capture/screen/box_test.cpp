// A prepared screen-capture configuration boxed as a capture object.

#include <gtest/gtest.h>

#include "vorla_framework/media/runtime/capture/screen/capture.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {

// The argument is a result, so a configuration that failed to build can be handed on unchecked:
// its error comes back with the same kind and text. A good one becomes a session that keeps its
// settings and waits to be started.
TEST(BoxScreenCapture, PassesErrorsThroughAndBoxesAStoppedSession) {
  auto failed = box_screen_capture(base::Err{MediaError::invalid_config("no display")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MediaErrorKind::InvalidConfig);
  EXPECT_EQ(failed.error().text, "no display");

  ScreenCaptureConfig config;
  config.fps = 15.0;
  auto boxed = box_screen_capture(config);
  ASSERT_TRUE(boxed);
  ASSERT_NE(*boxed, nullptr);
  EXPECT_FALSE((*boxed)->is_running());
  EXPECT_EQ((*boxed)->config().fps, 15.0);
}

}  // namespace
}  // namespace vorla_framework::media::runtime::capture::screen
