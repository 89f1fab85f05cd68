/*
 * Checks how buffered window events leave BridgeLoopState for the world's message stores.
 * forward_window_events writes each engine event to the store of its own kind and to the general
 * WindowEvent store, passes raw events to a separate store, and leaves both buffers empty. The
 * tests fill the buffers by hand, so no loop has to run.
 */
#include <gtest/gtest.h>

#include "ecs/app/app.hpp"
#include "support.hpp"

namespace event_loop_bridge::state {
namespace {

namespace sp = ecs::std_plugins;
using testing::BridgeApp;

using testing::messages;

TEST(Forwarding, PerKindMessagesAndTheGeneralBatchKeepBufferOrder) {
  BridgeApp b;
  BridgeLoopState s(*b.app);
  const ecs::Entity win = ecs::Entity::from_bits(7);
  sp::KeyboardInput key;
  key.window = win;
  // The key sits between two motions on purpose: grouping by kind would give A, C, B in the
  // general store, while the per-kind stores would look the same either way.
  s.window_events.emplace_back(sp::CursorMoved{win, {1, 1}, std::nullopt});  // A
  s.window_events.emplace_back(key);                                          // B
  s.window_events.emplace_back(sp::CursorMoved{win, {2, 2}, std::nullopt});  // C
  s.raw_window_events.push_back({windowing::WindowId{1}, windowing::CursorMoved{{}, 1, 1}});
  forward_window_events(s);

  const auto moved = messages<sp::CursorMoved>(b.world());
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].position, (sp::Vec2{1, 1}));
  EXPECT_EQ(moved[1].position, (sp::Vec2{2, 2}));
  EXPECT_EQ(messages<sp::KeyboardInput>(b.world()).size(), 1u);
  const auto general = messages<sp::WindowEvent>(b.world());
  ASSERT_EQ(general.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<sp::CursorMoved>(general[0]));
  EXPECT_TRUE(std::holds_alternative<sp::KeyboardInput>(general[1]));
  EXPECT_TRUE(std::holds_alternative<sp::CursorMoved>(general[2]));
  EXPECT_EQ(messages<RawBridgeWindowEvent>(b.world()).size(), 1u);
  EXPECT_TRUE(s.window_events.empty());
  EXPECT_TRUE(s.raw_window_events.empty());
}

TEST(Forwarding, EmptyBuffersNeedNoStoreAndAMissingKindIsLoggedButStillGeneral) {
  // A bare world: no store at all; empty buffers touch nothing.
  ecs::App bare;
  BridgeLoopState s(bare);
  forward_window_events(s);

  BridgeApp b;
  BridgeLoopState st(*b.app);
  // Only this kind's own store goes; the general one stays, so the events below still have
  // somewhere to arrive.
  b.world().remove_resource<ecs::Messages<sp::WindowOccluded>>();
  testing::LogCapture logs("event_loop_bridge::state");
  st.window_events.emplace_back(sp::WindowOccluded{ecs::Entity::from_bits(1), true});
  st.window_events.emplace_back(sp::WindowOccluded{ecs::Entity::from_bits(1), false});
  forward_window_events(st);
  // The error is logged per event, not once per kind: two events, two lines.
  EXPECT_EQ(logs.count("error message ecs::std_plugins::WindowOccluded is not registered"), 2u);
  EXPECT_EQ(messages<sp::WindowEvent>(b.world()).size(), 2u);
}

}  // namespace
}  // namespace event_loop_bridge::state
