// Pictures reach the in-call screen's tiles in a real window: SDL under
// Xvfb (scripts/test-env), the event-loop bridge updating only on demand,
// the call UI and the renderer on lavapipe drawing the window's scene into
// its offscreen target, read back after every frame. The tiles: the local
// camera (track 20) and a remote screen share (track 21). Tracks join and
// get their slots through an external message, as the engine's records
// arrive; pictures the way the track pipelines hand them over, from another
// thread: published into the slot, then one `VideoReady`. Nothing else wakes
// the window, and once the pictures stopped it rests.
//
// One windowing loop per process: each test runs in its own process under
// CTest.


#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "incall_video_window.hpp"

namespace call::incall_video {
namespace {

// A remote screen share of a still screen sends one picture and then
// nothing: that one picture's wake-up alone brings it onto its tile.
TEST_F(InCallVideoWindow, AScreenShareOfOnePictureShowsOnItsTile) {
  start({CAMERA, SHARE});
  if (IsSkipped()) return;
  const Showing run = show_after(SHARE, [this] {
    publish(SHARE, 1, SHARE_RGB);
    wait_for([](Seen& s) { return s.shown_at.contains(SHARE); }, 5s);
  });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  ASSERT_TRUE(run.shown) << "the share's picture never reached its tile; passes since it came: "
                         << seen->passes.load() - run.before;
  EXPECT_LE(*run.shown - run.before, 4u) << "passes until the picture showed";
}

// The local camera streams at 30 frames a second: its own tile shows the
// picture within a few passes of the first frame.
TEST_F(InCallVideoWindow, TheOwnCameraShowsOnItsTileWithinAFewPassesOfItsFirstFrame) {
  start({CAMERA, SHARE});
  if (IsSkipped()) return;
  const Showing run = show_after(CAMERA, [this] { stream_camera(); });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  ASSERT_TRUE(run.shown) << "the camera's picture never reached its tile in 5 s";
  EXPECT_LE(*run.shown - run.before, 8u) << "passes from the first frame until the picture showed";
}

// The camera switched on in a call: its tile is built while the track has
// no slot (its pipeline is still opening the camera); the slot comes with
// the pipeline, then the frames.
TEST_F(InCallVideoWindow, TheOwnCameraWhosePipelineStartsAfterItsTileShowsOnIt) {
  start({SHARE}, {CAMERA});
  if (IsSkipped()) return;
  const Showing run = show_after(CAMERA, [this] {
    arrivals->write(Arrive{CAMERA, slots[CAMERA], true});
    stream_camera();
  });
  ASSERT_TRUE(run.placed) << "the tiles were never laid out";
  EXPECT_TRUE(run.shown) << "the camera's picture never reached its tile in 5 s";
}

// A remote screen share joins a call that shows the own camera's tile: the
// receiver has decoded its one picture when the engine's records of the
// track arrive. Those records' wake-up alone brings a tile with the picture.
TEST_F(InCallVideoWindow, AScreenShareThatJoinsGetsItsTileWithItsPicture) {
  start({CAMERA});
  if (IsSkipped()) return;
  bool placed = false;
  std::uint64_t before = 0;
  std::optional<std::uint64_t> shown;
  run_driven(
      [&](event_loop_bridge::testing::Display*, int, int) {
        placed = wait_for([](Seen& s) { return s.tiles == 1; }, 30s);
        settle();
        before = seen->passes.load();
        input::VideoFrame f = picture(SHARE_RGB);
        slots[SHARE]->set_size(f.width, f.height);
        slots[SHARE]->publish(output::SlotFrame{1, std::move(f)});
        arrivals->write(Arrive{SHARE, slots[SHARE]});
        wait_for([](Seen& s) { return s.shown_at.contains(SHARE); }, 5s);
        shown = shown_at(SHARE);
      },
      [] {}, [this] { settle(); });
  ASSERT_TRUE(placed) << "the camera's tile was never laid out";
  ASSERT_TRUE(shown) << "the share's picture never reached a tile; passes since it came: "
                     << seen->passes.load() - before;
}

}  // namespace
}  // namespace call::incall_video
