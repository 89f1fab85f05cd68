// The video slots' statistics records: filed per track in the media
// statistics by the main thread's presentation poll, replacing the earlier
// record, cleared with the call's statistics.

#include <gtest/gtest.h>

#include "quon_engine/features/call/session/participant/track/remote/video/playout.hpp"
#include "quon_engine/resources/media.hpp"
#include "../../support.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::call::session::participant::track::remote::present {
namespace {

namespace te = track::entity;
namespace stats = ::vorla_framework::media::processing::stats;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using rt_frame = ::vorla_framework::media::runtime::input::VideoFrame;

class SlotStats : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    runner = std::make_unique<ecs::ManualRunner>(app);
    runner->update();
  }
  ecs::World& w() { return app.world(); }
  stats::Snapshot snapshot() { return w().resource<resources::media::MediaStatsService>().stats->snapshot(); }
  ecs::Entity spawn_video(std::uint64_t id, bool remote, const te::VideoSlot& slot) {
    const ecs::Entity e = w().spawn(CallSessionTrack::new_(id, 100, 1, 0, 5, 0), slot, metrics::TrackMetrics{});
    if (remote) {
      w().insert(e, te::Remote{});
    } else {
      w().insert(e, te::Local{});
    }
    return e;
  }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
};

TEST_F(SlotStats, EachRemoteSlotIsFiledUnderItsTrackAndReplacedOnTheNextPoll) {
  te::VideoSlot presenting, silent, local;
  presenting.slot->set_size(70'000, 480);
  rt_frame f;
  f.width = 2;
  f.height = 2;
  presenting.slot->publish({1, f});
  presenting.slot->published.store(1);
  local.slot->set_size(640, 360);
  spawn_video(31, true, presenting);
  const ecs::Entity quiet = spawn_video(32, true, silent);
  spawn_video(33, false, local);
  runner->update();

  auto snap = snapshot();
  ASSERT_EQ(snap.slots.count(31), 1u);
  EXPECT_EQ(snap.slots[31], (stats::SlotRecord{1, 1, 65'535, 480, 0}));
  ASSERT_EQ(snap.slots.count(32), 1u) << "a slot that presented nothing is still filed";
  EXPECT_EQ(snap.slots[32], stats::SlotRecord{});
  EXPECT_EQ(w().get<metrics::TrackMetrics>(quiet)->width, 0) << "nothing presented: metrics untouched";
  EXPECT_EQ(snap.slots.count(33), 0u) << "a local track's slot is not the remote poll's";

  presenting.slot->set_size(1280, 720);
  presenting.slot->publish({2, f});
  presenting.slot->published.store(2);
  runner->update();
  snap = snapshot();
  EXPECT_EQ(snap.slots[31], (stats::SlotRecord{2, 2, 1280, 720, 0}));
  EXPECT_EQ(snap.slots.size(), 2u);

  w().resource<resources::media::MediaStatsService>().stats->reset_call_stats();
  EXPECT_TRUE(snapshot().slots.empty());
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::remote::present
