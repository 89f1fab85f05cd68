/*
 * Covers the hotspot arithmetic and the path from a cursor component on a window entity to the
 * cursor its fake window receives. Fixture tests change the component, call update() and then read
 * the native window's state. Both windows share one app, and with it the image assets and the
 * cache of custom cursors.
 */
#include <gtest/gtest.h>

#include "event_loop_bridge/cursor.hpp"
#include "support.hpp"

namespace event_loop_bridge::cursor {
namespace {

namespace wn = windowing;
using testing::BridgeApp;

// A mirrored coordinate is size - 1 - value: 32 - 1 - 3 = 28 across, 16 - 1 - 5 = 10 down. For a
// zero size that would be negative, hence the clamp.
TEST(CursorHotspot, MirroringAndClamping) {
  EXPECT_EQ(flipped_hotspot({3, 5}, 32, 32, true, false), (std::array<uint16_t, 2>{28, 5}));
  EXPECT_EQ(flipped_hotspot({3, 5}, 32, 16, false, true), (std::array<uint16_t, 2>{3, 10}));
  EXPECT_EQ(flipped_hotspot({3, 5}, 0, 0, true, true), (std::array<uint16_t, 2>{0, 0}));  // clamped at 0
  EXPECT_EQ(flipped_hotspot({3, 5}, 32, 32, false, false), (std::array<uint16_t, 2>{3, 5}));
}

class Cursors : public ::testing::Test {
 protected:
  // Image assets are registered before the app is finished, and the loop state is built from the
  // finished app. Spawn order fixes the native ids: 1 for the first window, 2 for the second.
  void SetUp() override {
    b.world().init_resource<sp::Assets<sp::Image>>();
    b.finish();
    s = std::make_unique<state::BridgeLoopState>(*b.app);
    first = testing::spawn_window(*s, b.loop());
    second = testing::spawn_window(*s, b.loop());
  }
  // One update, then the pending cursors are applied as the step does.
  void update() {
    b.app->update();
    apply_pending_cursors(b.loop(), b.world());
  }
  wn::FakeWindow& native(uint64_t id) { return *b.loop().window(wn::WindowId{id}); }
  sp::Assets<sp::Image>& images() { return b.world().resource<sp::Assets<sp::Image>>(); }
  // The hotspot (3, 5) lies inside even the smallest image used here, 8 x 8.
  sp::CursorIcon custom(const sp::Handle<sp::Image>& h, bool flip_x = false) {
    sp::CustomCursorImage c;
    c.image = h;
    c.flip_x = flip_x;
    c.hotspot = {3, 5};
    return sp::CursorIcon{c};
  }

  BridgeApp b;
  // Declared after the app it is built from, so it is destroyed first.
  std::unique_ptr<state::BridgeLoopState> s;
  ecs::Entity first, second;
};

TEST_F(Cursors, SystemShapesAndTheDefaultAfterRemoval) {
  b.world().insert(first, sp::CursorIcon{sp::SystemCursorIcon::Text});
  update();
  ASSERT_TRUE(native(1).state().cursor.has_value());
  EXPECT_EQ(std::get<wn::CursorIcon>(*native(1).state().cursor), wn::CursorIcon::Text);
  b.world().remove<sp::CursorIcon>(first);
  update();
  // Removal sets the default shape explicitly rather than emptying the optional.
  EXPECT_EQ(std::get<wn::CursorIcon>(*native(1).state().cursor), wn::CursorIcon::Default);
}

TEST_F(Cursors, AnImageThatArrivesLateIsRetriedWithoutAnotherChange) {
  // A reserved handle has an id but no image yet; inserting under that id later completes it.
  sp::Handle<sp::Image> h = images().reserve_handle();
  b.world().insert(first, custom(h, true));
  testing::LogCapture logs("event_loop_bridge::cursor");
  update();
  update();
  // One message per update shows that the retry happens each time, though the component was
  // inserted once.
  EXPECT_EQ(logs.count("is not loaded yet and couldn't be used. Trying again next frame."), 2u);
  EXPECT_FALSE(native(1).state().cursor.has_value());
  images().insert(h.id(), sp::Image::solid(32, 32, {255, 0, 0, 255}));
  update();
  ASSERT_TRUE(native(1).state().cursor.has_value());
  EXPECT_TRUE(std::holds_alternative<wn::CustomCursor>(*native(1).state().cursor));
  EXPECT_EQ(b.loop().custom_cursors_created(), 1u);
}

TEST_F(Cursors, ASecondWindowReusesTheCachedCursor) {
  sp::Handle<sp::Image> h = images().add(sp::Image::solid(16, 16, {0, 0, 255, 255}));
  b.world().insert(first, custom(h));
  update();
  b.world().insert(second, custom(h));
  update();
  // The second window's request comes an update later, when the first has already created the
  // cursor, so the count stays at one.
  EXPECT_EQ(b.loop().custom_cursors_created(), 1u);
  EXPECT_EQ(std::get<wn::CustomCursor>(*native(1).state().cursor),
            std::get<wn::CustomCursor>(*native(2).state().cursor));
}

TEST_F(Cursors, TheCacheIsBounded) {
  for (int i = 0; i < 70; ++i) {
    // Each pass adds a new image asset, so no pass can reuse an earlier cursor: 70 are created, 64
    // stay cached and 6 have been dropped.
    sp::Handle<sp::Image> h = images().add(sp::Image::solid(8, 8, {uint8_t(i), 0, 0, 255}));
    b.world().insert(first, custom(h));
    update();
  }
  EXPECT_EQ(b.world().resource<BridgeCustomCursorCache>().cursors.size(), 64u);
  EXPECT_EQ(b.loop().custom_cursors_created(), 70u);
}

}  // namespace
}  // namespace event_loop_bridge::cursor
