// Local tracks on the engine's world: publish requests from the call's
// establishment, completion on the reply, the user's toggle, the mirror of
// the toggle into the capture thread and the microphone's attachment.

#include <gtest/gtest.h>

#include <optional>

#include "quon_engine/features/call/session/participant/track/local/enable.hpp"
#include "quon_engine/features/call/view.hpp"
#include "../../support.hpp"

namespace quon_engine::features::call::session::participant::track::local {
namespace {

namespace te = track::entity;
namespace prim = ::fenk_protocol::entity::primitives;
using ConnectionState = ::fenk_protocol::entity::state::app::connection::ConnectionState;

class LocalTracks : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build(app);
    w().resource<lifecycle::SessionRequests>().send = [this](const lifecycle::SessionRequests::Build& b) {
      sent.push_back(b(next_id));
      return next_id++;
    };
    runner = std::make_unique<ecs::ManualRunner>(app);
    w().get_mut<ConnectionState>(shell(app))->set_status(2);
    runner->update();
    auto state = w().get_mut<CallSessionState>(shell(app));
    state->set<std::uint64_t>(CallSessionState::CALL_ID, 100);
    state->set<std::uint8_t>(6, 3);
    w().get_mut<CallView>(shell(app))->set<std::uint8_t>(14, 1);  // microphone wanted
    w().spawn(CallSession::new_(100), session::entity::Anonymous{});
    w().spawn(CallSessionParticipant::new_(5, 100, 1, 0x10, 3, prim::string::FixedString<48>{}), te::Local{});
    mic = w().spawn(CallSessionTrack::new_(20, 100, 0, 0, 5, 0), te::Local{}, metrics::TrackMetrics{});
  }
  ecs::World& w() { return app.world(); }
  std::uint32_t tag(std::size_t i) { return prim::le::load<std::uint32_t>(sent.at(i).bytes().data() + 2); }
  PublishReply publish_reply(std::size_t i, std::uint64_t track, std::uint8_t enabled) {
    auto r = *PublishReply::parse(sent.at(i));
    r.template set<std::uint64_t>(34, track);
    r.template set<std::uint8_t>(42, enabled);
    return r;
  }

  ecs::App app;
  std::unique_ptr<ecs::ManualRunner> runner;
  std::vector<prim::SharedBytes> sent;
  std::uint64_t next_id = 1;
  ecs::Entity mic;
};

TEST_F(LocalTracks, PublishThenToggleTheMicrophone) {
  w().trigger(event::PublishTracks{100, 5});
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    auto req = *PublishReply::parse(sent[kind]);
    EXPECT_EQ(req.u64(17), 100u);
    EXPECT_EQ(req.u64(25), 5u);
    EXPECT_EQ(req.u8(33), kind);
    EXPECT_EQ(req.u8(42), kind == 0 ? 1 : 0) << "the wanted byte of CallView goes with each kind";
  }

  // A reply for a track whose push has not come yet is parked.
  const std::size_t parked = w().resource<pending::Deferred>().entries.size();
  w().trigger(publish_reply(1, 999, 0));
  EXPECT_EQ(w().resource<pending::Deferred>().entries.size(), parked + 1);

  w().trigger(publish_reply(0, 20, 1));
  EXPECT_TRUE(w().has<te::LocalTrackPublished>(mic));
  EXPECT_TRUE(w().has<te::Enabled>(mic));
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::PipelineHandle>(mic)) << "the enabled microphone was not attached";
  ASSERT_TRUE(w().has<te::CaptureWanted>(mic));
  EXPECT_TRUE(w().get<te::CaptureWanted>(mic)->wanted->load());

  // Off: the room is told, capture pauses, the pipeline stays.
  const std::size_t before = sent.size();
  w().trigger(common::event::TrackEnabledSetIntent{{}, false, 0});
  EXPECT_FALSE(w().has<te::Enabled>(mic));
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(tag(before), TrackStateRequest::TAG);
  EXPECT_EQ(TrackStateRequest::parse(sent[before])->u8(41), 0);
  EXPECT_EQ(w().get<CallView>(shell(app))->u8(14), 0);
  runner->update();
  EXPECT_FALSE(w().get<te::CaptureWanted>(mic)->wanted->load());
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));

  // On again: the same pipeline resumes.
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 0});
  runner->update();
  EXPECT_TRUE(w().get<te::CaptureWanted>(mic)->wanted->load());
  EXPECT_EQ(TrackStateRequest::parse(sent.back())->u8(41), 1);
}

TEST_F(LocalTracks, AFailedCaptureWalksTheToggleBack) {
  w().trigger(event::PublishTracks{100, 5});
  w().trigger(publish_reply(0, 20, 1));
  runner->update();
  ASSERT_TRUE(w().has<track::pipeline::CaptureFailed>(mic));
  const std::size_t before = sent.size();
  // What the pipeline's failure report (or a panic on its thread) leaves.
  w().get<track::pipeline::CaptureFailed>(mic)->failed->store(true);
  runner->update();
  EXPECT_FALSE(w().has<te::Enabled>(mic));
  EXPECT_FALSE(w().has<track::pipeline::PipelineHandle>(mic)) << "the failed pipeline was kept";
  EXPECT_EQ(w().get<CallView>(shell(app))->u8(14), 0) << "the user's switch still shows on";
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(TrackStateRequest::parse(sent.back())->u8(41), 0);
  // Switching on again attaches a fresh pipeline.
  w().trigger(common::event::TrackEnabledSetIntent{{}, true, 0});
  runner->update();
  EXPECT_TRUE(w().has<track::pipeline::PipelineHandle>(mic));
}

TEST_F(LocalTracks, AToggleBeforePublishIsAppliedWhenThePublishCompletes) {
  w().trigger(event::PublishTracks{100, 5});
  w().trigger(common::event::TrackEnabledSetIntent{{}, false, 0});  // not published yet
  EXPECT_EQ(w().get<CallView>(shell(app))->u8(14), 0);
  w().trigger(publish_reply(0, 20, 1));  // published on, but the user turned it off meanwhile
  runner->update();
  EXPECT_TRUE(w().has<te::LocalTrackPublished>(mic));
  EXPECT_FALSE(w().has<te::Enabled>(mic));
}

// A switched-on share is told to the room once its pipeline has sent a frame
// past the count noted when it was switched on; other kinds never are.
TEST_F(LocalTracks, ALiveShareIsAnnouncedOnceItSentAFrame) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::optional<std::uint32_t> baseline;  // ShareAwaitingFrames
    std::uint32_t sent;                     // TrackMetrics frames
    bool announced;
  };
  const Case cases[] = {
      {"as many frames as the baseline", 2, 7, 7, false},
      {"one frame past the baseline", 2, 7, 8, true},
      {"no baseline, nothing sent", 2, std::nullopt, 0, false},
      {"no baseline, one frame sent", 2, std::nullopt, 1, true},
      {"a camera", 1, std::nullopt, 50, false},
      {"a microphone", 0, 0, 50, false},
  };
  std::uint64_t track_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::TrackMetrics m;
    m.frames = c.sent;
    const ecs::Entity e = w().spawn(CallSessionTrack::new_(++track_id, 100, c.kind, 0, 5, 1), te::Local{}, m,
                                    te::Enabled{},
                                    track::pipeline::PipelineHandle(std::make_shared<track::pipeline::PipelineState>(),
                                                                    track::pipeline::JoinHandle{}));
    if (c.baseline) w().insert(e, te::ShareAwaitingFrames{*c.baseline});
    const std::size_t before = sent.size();
    runner->update();
    EXPECT_EQ(w().has<te::ShareAnnounced>(e), c.announced);
    ASSERT_EQ(sent.size(), before + (c.announced ? 1 : 0));
    if (c.announced) {
      EXPECT_FALSE(w().has<te::ShareAwaitingFrames>(e));
      auto req = *TrackStateRequest::parse(sent.back());
      EXPECT_EQ(req.u64(33), track_id);
      EXPECT_EQ(req.u8(41), 1);
      // Announced once, whatever the counters do next.
      w().get_mut<metrics::TrackMetrics>(e)->frames += 10;
      runner->update();
      EXPECT_EQ(sent.size(), before + 1);
    }
    w().despawn(e);
  }
}

}  // namespace
}  // namespace quon_engine::features::call::session::participant::track::local
