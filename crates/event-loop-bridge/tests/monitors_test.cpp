/*
 * Tests that a monitor pass brings the table and the world's monitor entities into line with what
 * the event loop reports. The fixture keeps world, loop and table across passes, so a test changes
 * the reported monitors, runs a pass and compares. Entities are matched to monitors through the
 * table, which is why a monitor that stays plugged in keeps its entity.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace event_loop_bridge::monitors {
namespace {

namespace sp = ecs::std_plugins;
namespace wn = windowing;

wn::MonitorHandle monitor(uint64_t id) {
  wn::MonitorInfo i;
  i.id = id;
  i.name = "screen " + std::to_string(id);
  i.size = {1920, 1080};
  // Comes out as a scale factor of 1.5, that is 144 / 96.
  i.dpi = 144.0;
  i.video_modes = {{{1920, 1080}, 32, 60000}};
  return wn::MonitorHandle(std::move(i));
}

class MonitorPass : public ::testing::Test {
 protected:
  void pass() {
    ecs::CommandQueue queue;
    ecs::Commands commands(queue, world);
    refresh_monitors(loop, commands, table);
    // Spawns and despawns are only queued until this point; without it the world would not show
    // the pass's result.
    queue.apply(world);
  }
  ecs::World world;
  wn::FakeEventLoop loop;
  BridgeMonitors table;
};

TEST_F(MonitorPass, SpawnsOncePerMonitorAndDespawnsTheUnplugged) {
  loop.set_monitors({monitor(1), monitor(2)}, monitor(1));
  pass();
  ASSERT_EQ(table.entries.size(), 2u);
  // Copied out, because the later passes change the table.
  const ecs::Entity first = table.entries[0].second, second = table.entries[1].second;
  const sp::Monitor* m = world.get<sp::Monitor>(first);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "screen 1");
  EXPECT_EQ(m->scale_factor, 1.5);
  ASSERT_EQ(m->video_modes.size(), 1u);
  EXPECT_EQ(m->video_modes[0].refresh_rate_millihertz, 60000u);
  EXPECT_NE(world.get<sp::PrimaryMonitor>(first), nullptr);
  EXPECT_EQ(world.get<sp::PrimaryMonitor>(second), nullptr);

  pass();  // nothing new
  EXPECT_EQ(table.entries.size(), 2u);

  testing::LogCapture logs("event_loop_bridge::system");
  loop.set_monitors({monitor(2)}, std::nullopt);
  pass();
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].second, second);
  EXPECT_FALSE(world.contains(first));
  EXPECT_EQ(logs.count("info Monitor removed " + entity_text(first)), 1u);

  // Plugged back in: a new entity, and no primary marker without a primary.
  loop.set_monitors({monitor(2), monitor(1)}, std::nullopt);
  pass();
  ASSERT_EQ(table.entries.size(), 2u);
  // Monitor 1 has its old id again but is not tied to its old entity, which was despawned.
  EXPECT_NE(table.entries[1].second, first);
  EXPECT_EQ(world.get<sp::PrimaryMonitor>(table.entries[1].second), nullptr);
}

}  // namespace
}  // namespace event_loop_bridge::monitors
