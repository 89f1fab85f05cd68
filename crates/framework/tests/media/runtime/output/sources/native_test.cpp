/*
 * Tests the list of displays and windows offered for capture. The labelling and ordering rules are
 * checked on hand-made entries, while the other tests run the real enumerator and so assert only
 * what holds whatever the machine shows.
 */
#include "vorla_framework/media/runtime/output/sources/native.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "vorla_framework/media/runtime/input/video/source/screen/native.hpp"

namespace vorla_framework::media::runtime::output::sources {
namespace {

using capture::screen::DisplayInfo;
using capture::screen::WindowInfo;

TEST(ScreenSources, LabelsSortsAndDropsDuplicates) {
  std::vector<DisplayInfo> displays(2);
  displays[0].name = "HDMI-1";
  displays[0].monitor = 90;
  displays[0].width = 1920;
  displays[0].height = 1080;
  displays[1].monitor = 70;  // unnamed
  std::vector<WindowInfo> windows(3);
  // Handles are given in descending order, so an unsorted result would fail.
  windows[0] = {"Notes", "editor", 500, 0, 0, 640, 480, false};
  windows[1] = {"  Terminal ", "", 300, 0, 0, 80, 24, true};
  windows[2] = {"Notes again", "editor", 500, 0, 0, 1, 1, false};  // the same handle
  const auto out = screen_sources(displays, windows);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (ScreenSourceInfo{"Display 70", 70, 0, 0, ScreenSourceKind::Display}));
  EXPECT_EQ(out[1], (ScreenSourceInfo{"HDMI-1", 90, 1920, 1080, ScreenSourceKind::Display}));
  // Without an application name the title stands alone, its spaces kept; for handle 500 the first
  // entry wins.
  EXPECT_EQ(out[2], (ScreenSourceInfo{"  Terminal ", 300, 80, 24, ScreenSourceKind::Window}));
  EXPECT_EQ(out[3], (ScreenSourceInfo{"editor — Notes", 500, 640, 480, ScreenSourceKind::Window}));
}

TEST(ScreenSources, ThumbnailNoticeIsReArmedByEachListing) {
  NativeScreenSourceEnumerator e;
  (void)e.list_sources();
  EXPECT_FALSE(e.thumbnails_unavailable());
  // This call is what raises the notice, even though it returns nothing; the next listing clears
  // it.
  EXPECT_TRUE(e.thumbnails().empty());
  EXPECT_TRUE(e.thumbnails_unavailable());
  (void)e.list_sources();
  EXPECT_FALSE(e.thumbnails_unavailable());
}

TEST(ScreenSources, AWaylandSessionListsNothingAndRefusesToCapture) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  NativeScreenSourceEnumerator e;
  // Listing succeeds with an empty list, so only the attempt to open, even with an arbitrary id,
  // reports why nothing can be captured.
  auto listed = e.list_sources();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto opened = input::video::source::screen::native::NativeScreenSource().open_screen_source(1, false, 0, 0, 30);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, MediaErrorKind::NotSupported);
  EXPECT_EQ(opened.error().text, "screen capture is not available in a Wayland session");
  ::unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace vorla_framework::media::runtime::output::sources
