// The voice room view and the channel call's track requests, over a call
// entity tree built as the call session builds it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../log_capture.hpp"
#include "../../../record_builder.hpp"
#include "../../../recording_transport.hpp"
#include "ecs/app/app.hpp"
#include "quon_engine/features/dashboard/voice.hpp"

namespace quon_engine::features::dashboard::voice {
namespace {

namespace tr = ::vorla_framework::transport;
namespace pe = call::session::participant::entity;
using call::session::pending::ChannelPublishEcho;
using call::session::pending::Deferred;
using fenk_protocol::entity::primitives::le::load;
using quon_engine::testing::record;
using Recording = quon_engine::testing::RecordingTransport;
using Name = ::fenk_protocol::entity::primitives::string::FixedString<48>;
using call::session::participant::track::event::PublishTracks;
using call::session::participant::track::event::SetTrackState;

constexpr std::uint64_t CALL = 900;
// Track kinds, in the order in which they are published. A kind of 3 also appears below, as a data
// track that the view passes over.
constexpr std::uint8_t AUDIO = 0, VIDEO = 1, SCREEN = 2;

// Counts how often VoiceRoom was marked as changed, which is how the tests notice a write that
// stores equal values.
struct Changes {
  int count = 0;
};
void count_changes(ecs::Query<ecs::Entity, ecs::Changed<VoiceRoom>> changed, ecs::ResMut<Changes> c) {
  for (ecs::Entity e : changed) {
    (void)e;
    ++c->count;
  }
}
struct EnabledSets {
  // Whole events are kept, so a test can check both the kind and the requested state.
  std::vector<common::event::TrackEnabledSetIntent> seen;
};
void on_enable(ecs::On<common::event::TrackEnabledSetIntent> e, ecs::ResMut<EnabledSets> s) { s->seen.push_back(e.event()); }

class VoiceViewTest : public ::testing::Test {
 protected:
  VoiceViewTest() : transport_(std::make_shared<Recording>()) {
    app_.insert_resource(tr::TransportService(transport_));
    app_.init_resource<client_transport::RequestId>();
    app_.init_resource<Deferred>();
    app_.init_resource<Changes>();
    app_.init_resource<EnabledSets>();
    auto state = CallSessionState::default_();
    // The same value that control_test.cpp names IN_CALL. The client is in the call from the
    // start, without a join.
    state.set_status_code(3);
    state.set_call_id(CALL);
    shell_ = w().spawn(AppShell{}, DashboardView::default_(), std::move(state), CallView::default_(), VoiceRoom{});
    w().spawn(common::account::Account{}, AccountSessionState::new_(/*account_id=*/6, /*session_id=*/14));
    // The room key ties this call to room 3/7. The view and the track requests get their server
    // and channel from it.
    call_ = w().spawn(CallSession::new_(CALL), room_key(3, 7));
    add_voice_rooms(app_);
    app_.add_systems(ecs::PostUpdate, ecs::system<&count_changes>());
    app_.add_observer<&on_enable>();
  }
  ecs::World& w() { return app_.world(); }
  // The user id is derived as id + 1000, so participant 1 shows up as user 1001. `call` changes
  // the record only: the relation still points at call_, which is how a participant naming another
  // call can be attached to this one.
  ecs::Entity participant(std::uint64_t id, std::string_view name, std::uint8_t roster = 0x10, std::uint64_t call = CALL) {
    const ecs::Entity e = w().spawn(
        CallSessionParticipant::new_(id, call, id + 1000, roster, 3, Name::from_str_or_empty(name)),
        pe::ParticipantOf(call_));
    w().flush();
    return e;
  }
  // A remote track (`enabled` from the record) or a local one (enabled by
  // the CallView switch of its kind); audio tracks carry a level.
  ecs::Entity track(ecs::Entity owner, std::uint64_t id, std::uint8_t kind, bool enabled, bool local = false) {
    // The owner's id is read from its record, so `owner` must be an entity made by participant().
    const std::uint64_t owner_id = w().get<CallSessionParticipant>(owner)->participant_id();
    const ecs::Entity e =
        w().spawn(CallSessionTrack::new_(id, CALL, kind, 0, owner_id, enabled ? 1 : 0), te::TrackOf(owner));
    if (local) w().insert(e, te::Local{});
    // Only audio tracks get a level, so set_level() on a track of another kind would dereference
    // null.
    if (kind == AUDIO) w().insert(e, AudioLevel{});
    w().flush();
    return e;
  }
  // Stores through the pointer that the component holds, so the component itself is not replaced.
  // The view has to read the value again on each update to notice it.
  void set_level(ecs::Entity t, float v) { w().get<AudioLevel>(t)->level->store(v); }
  const VoiceRoom& room() { return *w().get<VoiceRoom>(shell_); }
  std::vector<std::vector<std::uint8_t>> take() { return std::exchange(transport_->sent, {}); }

  ecs::App app_;
  std::shared_ptr<Recording> transport_;
  ecs::Entity shell_, call_;
};

TEST_F(VoiceViewTest, TheLevelIsQuantisedAndSpeakingNeedsMoreThanFive) {
  struct Row {
    float raw;
    bool speaking;
    std::uint8_t level;
  };
  // The raw level is rounded and clamped to 0 to 255, then shown as the nearest multiple of 25, at
  // most 100: 37.4 becomes 37 and shows 25, 37.6 becomes 38 and shows 50. Speaking is judged apart
  // from that, so 12 counts as speaking with a shown level of 0.
  const Row rows[] = {{5, false, 0}, {12, true, 0}, {13, true, 25}, {37.4f, true, 25}, {37.6f, true, 50},
                      {88, true, 100}, {250, true, 100}, {300, true, 100}, {-3, false, 0}};
  const ecs::Entity p = participant(1, "Ada");
  const ecs::Entity audio = track(p, 11, AUDIO, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    set_level(audio, row.raw);
    app_.update();
    // Guards the index below: on an empty list it would read out of bounds.
    ASSERT_EQ(room().participants.size(), 1u);
    const VoiceParticipant& e = room().participants[0];
    EXPECT_EQ(e.speaking, row.speaking);
    EXPECT_EQ(e.level, row.level);
    EXPECT_FALSE(e.muted);
    EXPECT_EQ(e.audio_state, 1);
  }
  // The counter is wider than the argument on purpose. A std::uint8_t would wrap from 255 to 0 and
  // the loop would never end.
  for (unsigned raw = 0; raw <= 255; ++raw) {  // the formula over the whole range
    const unsigned expected = raw >= 88 ? 100 : raw >= 63 ? 75 : raw >= 38 ? 50 : raw >= 13 ? 25 : 0;
    EXPECT_EQ(shown_level(static_cast<std::uint8_t>(raw)), expected) << raw;
  }
}

TEST_F(VoiceViewTest, EntriesFollowTheTracksOfEachPresentParticipant) {
  const ecs::Entity ada = participant(1, "Ada");
  const ecs::Entity bo = participant(2, "Bo");
  const ecs::Entity me = participant(3, "Me");
  // Neither this participant nor the next gets an entry: one has a roster value of 0, the other
  // belongs to call 77. That leaves three of the five.
  participant(4, "Gone", /*roster=*/0);
  participant(5, "Elsewhere", 0x10, /*call=*/77);
  const ecs::Entity ada_audio = track(ada, 11, AUDIO, /*enabled=*/false);
  // Loud but disabled: the entry must still come out muted, not speaking and at level 0.
  set_level(ada_audio, 200);
  // A disabled video track leaves the camera entry empty. The enabled share below does appear, as
  // 13.
  track(ada, 12, VIDEO, /*enabled=*/false);
  track(ada, 13, SCREEN, /*enabled=*/true);
  track(bo, 21, VIDEO, true);
  track(bo, 22, 3, true);  // data: nothing
  // Both local records say disabled while the CallView switches set below say on, so the result
  // shows which of the two is used.
  track(me, 31, AUDIO, /*enabled=*/false, /*local=*/true);
  track(me, 32, VIDEO, false, /*local=*/true);
  auto v = w().get_mut<CallView>(shell_);
  v->set_microphone(1);
  v->set_camera(1);
  app_.update();
  const VoiceRoom& r = room();
  EXPECT_EQ(r.call, CALL);
  EXPECT_EQ(r.server, 3u);
  EXPECT_EQ(r.channel, 7u);
  EXPECT_FALSE(r.microphone_muted);
  EXPECT_TRUE(r.camera_on);
  EXPECT_FALSE(r.screen_share_on);
  ASSERT_EQ(r.participants.size(), 3u);
  const VoiceParticipant expected_ada{11, std::nullopt, 13, "Ada", 1001, false, true, 1, 0};
  // Bo has no audio track, which gives muted and an audio state of 2. Ada's disabled track also
  // gives muted, but with state 1.
  const VoiceParticipant expected_bo{std::nullopt, 21, std::nullopt, "Bo", 1002, false, true, 2, 0};
  // Local tracks take the CallView switches, not their records.
  const VoiceParticipant expected_me{31, 32, std::nullopt, "Me", 1003, false, false, 1, 0};
  EXPECT_EQ(r.participants[0], expected_ada);
  EXPECT_EQ(r.participants[1], expected_bo);
  EXPECT_EQ(r.participants[2], expected_me);
}

TEST_F(VoiceViewTest, TheViewIsWrittenOnlyWhenItChanges) {
  const ecs::Entity p = participant(1, "Ada");
  const ecs::Entity audio = track(p, 11, AUDIO, true);
  // 40 is shown as 50, and so is 41, while 70 is shown as 75. Only the last step may therefore
  // write the view again.
  set_level(audio, 40);
  app_.update();
  app_.update();
  app_.update();
  // Three updates and one write: the later two found nothing different to store.
  EXPECT_EQ(w().resource<Changes>().count, 1);
  set_level(audio, 41);  // the same shown level
  app_.update();
  EXPECT_EQ(w().resource<Changes>().count, 1);
  set_level(audio, 70);
  app_.update();
  EXPECT_EQ(w().resource<Changes>().count, 2);
  EXPECT_EQ(room().participants[0].level, 75);

  // A participant joins, another leaves: every entry keeps its own tracks.
  const ecs::Entity bo = participant(2, "Bo");
  track(bo, 21, VIDEO, true);
  track(bo, 22, AUDIO, false);
  app_.update();
  ASSERT_EQ(room().participants.size(), 2u);
  EXPECT_EQ(room().participants[1].name, "Bo");
  EXPECT_EQ(room().participants[1].camera_track, 21u);
  EXPECT_EQ(room().participants[1].audio_track, 22u);
  EXPECT_EQ(room().participants[0].audio_track, 11u);
  // Bo moves from index 1 to index 0 and must bring tracks 21 and 22 along, not take over Ada's
  // 11.
  w().despawn(p);
  w().flush();
  app_.update();
  ASSERT_EQ(room().participants.size(), 1u);
  EXPECT_EQ(room().participants[0].name, "Bo");
  EXPECT_EQ(room().participants[0].camera_track, 21u);
  EXPECT_EQ(room().participants[0].audio_track, 22u);
  EXPECT_TRUE(room().participants[0].muted);
  // Taken after the join and the leave, which both wrote the view. Only the difference from here
  // on matters.
  const int before = w().resource<Changes>().count;
  app_.update();
  EXPECT_EQ(w().resource<Changes>().count, before);

  w().despawn(call_);
  app_.update();
  // Without the call entity the view falls back to its default, although the session state still
  // names the call. That costs one write, and the next update adds none.
  EXPECT_EQ(room(), VoiceRoom{});
  EXPECT_EQ(w().resource<Changes>().count, before + 1);
  app_.update();
  EXPECT_EQ(w().resource<Changes>().count, before + 1);
}

TEST_F(VoiceViewTest, TheLocalTracksArePublishedIntoTheChannelCall) {
  // Of the three switches only the microphone is on, so the first request alone carries a 1 in its
  // last byte.
  w().get_mut<CallView>(shell_)->set_microphone(1);
  w().trigger(PublishTracks{CALL, 55});
  const auto sent = take();
  ASSERT_EQ(sent.size(), 3u);
  // The requests come in the order of the kinds, so `kind` is both the index and the value
  // expected at byte 65.
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    const auto& r = sent[kind];
    EXPECT_EQ(r.size(), 75u);
    EXPECT_EQ(load<std::uint32_t>(r.data() + 2), PublishReply::TAG);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 17), 14u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 25), 6u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 33), 3u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 41), 7u);
    EXPECT_EQ(load<std::uint64_t>(r.data() + 49), CALL);
    // The participant id from the event, 55. The server and channel above it are not in the event
    // and come from the call's room key.
    EXPECT_EQ(load<std::uint64_t>(r.data() + 57), 55u);
    EXPECT_EQ(r[65], kind);
    EXPECT_EQ(r[74], kind == 0 ? 1 : 0);
  }

  // The track id 66 takes the place at byte 57 that held the participant in a publish, and the new
  // state follows in byte 65.
  w().trigger(SetTrackState{true, CALL, 55, 66});
  const auto state = take();
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].size(), 66u);
  EXPECT_EQ(load<std::uint64_t>(state[0].data() + 33), 3u);
  EXPECT_EQ(load<std::uint64_t>(state[0].data() + 49), CALL);
  EXPECT_EQ(load<std::uint64_t>(state[0].data() + 57), 66u) << "the second value is not sent";
  EXPECT_EQ(state[0][65], 1);

  w().despawn(call_);  // no channel call: the anonymous observers serve these
  w().trigger(PublishTracks{CALL, 55});
  w().trigger(SetTrackState{true, CALL, 55, 66});
  // The same two events as above, with unchanged ids, so the missing call entity is the only
  // reason that nothing is sent.
  EXPECT_TRUE(take().empty());
}

TEST_F(VoiceViewTest, APublishReplyCompletesTheLocalTrackOrWaitsForIt) {
  const std::string target = "quon_engine::features::dashboard::voice";
  // Uses the positions of the publish request: kind at 65, then the track id in bytes 66 to 73,
  // then the enabled flag at 74. The code goes low byte first into 15 and 16.
  auto reply = [](std::uint64_t track, std::uint16_t code, std::uint8_t kind, std::uint8_t enabled) {
    return PublishReply::wrap(record(PublishReply::TAG, 75, {{49, CALL}, {66, track}},
                                     {{15, static_cast<std::uint8_t>(code)},
                                      {16, static_cast<std::uint8_t>(code >> 8)},
                                      {65, kind},
                                      {74, enabled}}));
  };
  {
    quon_engine::testing::LogCapture lines({target});
    // A failed publish is only logged. The count of one parked entry checked further down shows
    // that it was not kept.
    w().trigger(reply(11, 2300, AUDIO, 1));
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{"warning channel Audio publish failed: CallNotFound"}));
  }
  w().trigger(reply(11, 0, AUDIO, 1));  // its track is not there yet: parked
  ASSERT_EQ(w().resource<Deferred>().entries.size(), 1u);
  const auto* parked = std::get_if<ChannelPublishEcho>(&w().resource<Deferred>().entries[0]);
  ASSERT_NE(parked, nullptr);
  EXPECT_EQ(parked->call_id, CALL);
  // The whole record is parked, so the kind, track id and flag are still there when the track
  // turns up.
  EXPECT_EQ(parked->reply.size(), 75u);

  const ecs::Entity me = participant(3, "Me");
  // The same id as in the reply, with a record that says disabled. The Enabled marker found below
  // therefore comes from the reply's flag.
  const ecs::Entity mic = track(me, 11, AUDIO, false, /*local=*/true);
  w().trigger(reply(11, 0, AUDIO, 1));
  w().flush();
  EXPECT_NE(w().get<te::LocalTrackPublished>(mic), nullptr);
  EXPECT_NE(w().get<te::Enabled>(mic), nullptr);
  // The one entry is the reply parked earlier. This second reply found its track and was applied
  // directly.
  EXPECT_EQ(w().resource<Deferred>().entries.size(), 1u) << "nothing more parked";
}

TEST_F(VoiceViewTest, MuteFlipsTheMicrophoneOnlyWithALocalAudioTrack) {
  // The switch is on already, so only the absence of a local audio track can stop the toggle.
  w().get_mut<CallView>(shell_)->set_microphone(1);
  w().trigger(common::event::VoiceMuteToggled{});
  w().flush();
  EXPECT_TRUE(w().resource<EnabledSets>().seen.empty());
  const ecs::Entity me = participant(3, "Me");
  track(me, 32, VIDEO, true, /*local=*/true);
  // Together with the local video track, this shows that one track has to be both local and audio
  // for the toggle to count.
  track(participant(4, "Other"), 41, AUDIO, true);  // remote audio does not count
  w().trigger(common::event::VoiceMuteToggled{});
  w().flush();
  EXPECT_TRUE(w().resource<EnabledSets>().seen.empty());
  track(me, 31, AUDIO, true, /*local=*/true);
  w().trigger(common::event::VoiceMuteToggled{});
  w().flush();
  ASSERT_EQ(w().resource<EnabledSets>().seen.size(), 1u);
  // The microphone was on, so the flip asks for off. The two earlier toggles left nothing behind,
  // or more than one event would have been seen.
  EXPECT_FALSE(w().resource<EnabledSets>().seen[0].enabled);
  EXPECT_EQ(w().resource<EnabledSets>().seen[0].kind, AUDIO);
}

}  // namespace
}  // namespace quon_engine::features::dashboard::voice
